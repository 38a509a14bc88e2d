/*
 * Supplies the engine's implementation of the multi-effect graph. installMultiEffectGraphFactory
 * registers makeEngineGraph, which builds an EngineMultiEffectGraph. Its MultiEffectImp receives a
 * table of module creators filled by engineCreators: most are the engine's create_ functions, and
 * two are looked up by type id among the module-type rows. The wrapper forwards slot selection,
 * the per-slot controls, sync, reset and shutdown to the imp, so callers see only the
 * MultiEffectGraph interface.
 */
#include "lua/graph/multi_effect_factory.h"

#include "modules/strumming/multi_effect.h"
#include "lua/graph/multi_effect.h"
#include "modules/effects/distortion.h"
#include "modules/effects/phaser.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/reverberator.h"
#include "modules/effects/sync_chorus.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/wah.h"
#include "modules/generic/audio_in.h"
#include "modules/generic/audio_out.h"
#include "modules/generic/switches.h"
#include "modules/generic/transport.h"
#include "modules/module_types.h"

#include <memory>

namespace {

// A class-based effect by its type id; null while no family has a row for it (its slot stays
// empty).
ModuleCreator adaptedCreator(const char* typeId)
{
    // The lookup runs on every engineCreators call, so each new graph sees the rows registered at
    // that moment. An id with no row gives a null creator.
    const ModuleTypeRow* row = module_types::findById(typeId);
    return row ? row->create : nullptr;
}

MultiEffectCreators engineCreators()
{
    // Each field is one slot of the imp's effect chain; a field left null leaves that slot without
    // a module.
    MultiEffectCreators c;
    c.stereoAudioIn = create_stereo_audio_in;
    c.transport = create_transport;
    c.pmSyncChorus = create_pm_sync_chorus;
    c.syncPingPongDelay = create_sync_ping_pong_delay_on_memory;
    c.phaser = create_multi_effect_phaser;
    c.autoWah = create_auto_wah;
    c.autoWahMinus20Db = create_auto_wah_minus_20_db;
    c.wah = create_wah;
    c.distortion = create_distortion;
    c.tremoloWithWaveMix = create_tremolo_with_wave_mix;
    c.effectEq3 = adaptedCreator("effect_eq_3");
    c.distWaveshaperWithTone = adaptedCreator("dist_waveshaper_with_tone");
    c.reverberator = create_reverberator;
    c.selector = create_selector;
    c.stereoAudioOut = create_stereo_audio_out;
    return c;
}

class EngineMultiEffectGraph final : public MultiEffectGraph {
public:
    EngineMultiEffectGraph(OrvGuiQueueWriter* guiWriter, OrvSynthQueue* synthQueue, int sampleRate)
        : imp_(engineCreators(), guiWriter, synthQueue, sampleRate)
    {
    }

    Synth* synth() override { return &imp_; }
    void selectSlot(int slot) override
    {
        // With no selector module the slot change is dropped. Otherwise the slot number goes to
        // the selector's parameter 1 as a float, so slot 3 sends 3.0f.
        if (imp_.selector())
            imp_.sendModuleParameter(imp_.selector(), 1, static_cast<float>(slot));
    }
    void applyControl(int control, int slot, float value) override
    {
        // Controls 1 to 3 map to the slot's three effect parameters; any other control number is
        // ignored without an error.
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

void installMultiEffectGraphFactory()
{
    // makeEngineGraph keeps no state of its own, so each graph it makes owns a separate
    // MultiEffectImp built from a fresh creator table.
    setMultiEffectGraphFactory(makeEngineGraph);
}
