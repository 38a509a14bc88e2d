/*
 * Connects the MultiEffectGraph interface to a MultiEffectImp built from the engine's own modules.
 * installMultiEffectGraphFactory stores the type lookup and installs makeEngineGraph as the
 * factory. Each graph made after that fills a MultiEffectCreators from the lookup at construction
 * time and builds its MultiEffectImp in place. EngineMultiEffectGraph forwards each interface call
 * to the matching MultiEffectImp operation.
 */
#include "modules/strumming/multi_effect_graph_factory.h"

#include "modules/strumming/multi_effect.h"
#include "modules/strumming/multi_effect_graph.h"
#include "modules/effects/phaser.h"
#include "modules/effects/ping_pong_delay.h"

#include <atomic>
#include <memory>

namespace {

// Atomic because installMultiEffectGraphFactory stores it and it is read again each time a graph
// is built.
std::atomic<ModuleCreatorLookup> lookup{nullptr};

// The creator of the row with that type id; null while no family has a row for it (its slot stays
// empty).
ModuleCreator rowCreator(const char* typeId)
{
    // With no lookup stored, every row constructor comes back null and those slots stay empty.
    const ModuleCreatorLookup creatorOf = lookup.load();
    return creatorOf ? creatorOf(typeId) : nullptr;
}

MultiEffectCreators engineCreators()
{
    MultiEffectCreators c;
    c.stereoAudioIn = rowCreator("stereo_audio_in");
    c.transport = rowCreator("transport");
    c.pmSyncChorus = rowCreator("pm_sync_chorus");
    // These two are assigned directly because no row offers them, so they are set even without a
    // lookup.
    c.syncPingPongDelay = create_sync_ping_pong_delay_on_memory;
    c.phaser = create_multi_effect_phaser;
    c.autoWah = rowCreator("auto_wah");
    c.autoWahMinus20Db = rowCreator("auto_wah_minus_20_db");
    c.wah = rowCreator("wah");
    c.distortion = rowCreator("distortion");
    c.tremoloWithWaveMix = rowCreator("tremolo_with_wave_mix");
    c.effectEq3 = rowCreator("effect_eq_3");
    c.distWaveshaperWithTone = rowCreator("dist_waveshaper_with_tone");
    c.reverberator = rowCreator("reverberator");
    c.selector = rowCreator("selector2");
    c.stereoAudioOut = rowCreator("stereo_audio_out");
    return c;
}

class EngineMultiEffectGraph final : public MultiEffectGraph {
public:
    EngineMultiEffectGraph(OrvGuiQueueWriter* guiWriter, OrvSynthQueue* synthQueue, int sampleRate)
        : imp_(engineCreators(), guiWriter, synthQueue, sampleRate)
    {
    }

    Synth* synth() override { return &imp_; }
    // Writes the slot index into selector parameter 1, which processModules reads back to pick the
    // chain. There is no range check here; an out-of-range index makes processModules run no
    // effect.
    void selectSlot(int slot) override
    {
        if (imp_.selector())
            imp_.sendModuleParameter(imp_.selector(), 1, static_cast<float>(slot));
    }
    // Controls outside 1..3 are ignored.
    void applyControl(int control, int slot, float value) override
    {
        if (control == 1)
            imp_.applyEffectParam1(slot, value);
        else if (control == 2)
            imp_.applyEffectParam2(slot, value);
        else if (control == 3)
            imp_.applyEffectParam3(slot, value);
    }
    void applySync(int slot, float division) override { imp_.applyEffectSync(slot, division); }
    void resetSlot(int slot) override { imp_.resetEffect(slot); }
    void shutdown() override { imp_.shutdown(); }

    MultiEffectImp& imp() { return imp_; }

private:
    MultiEffectImp imp_;
};

std::unique_ptr<MultiEffectGraph> makeEngineGraph(OrvGuiQueueWriter* guiWriter, OrvSynthQueue* synthQueue,
                                                  int sampleRate)
{
    return std::make_unique<EngineMultiEffectGraph>(guiWriter, synthQueue, sampleRate);
}

} // namespace

void installMultiEffectGraphFactory(ModuleCreatorLookup creatorOf)
{
    // The lookup is stored before the factory is installed, so a graph made through the new
    // factory finds it.
    lookup.store(creatorOf);
    setMultiEffectGraphFactory(makeEngineGraph);
}
