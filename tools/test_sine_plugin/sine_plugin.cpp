// tw_test_sine_plugin: a VST 2 instrument built only for the tests of the host tools and of the VST 2
// layer. One sine per held note, two identical outputs, two parameters, its state as a chunk.

#include "tools/test_sine_plugin/sine_plugin_protocol.h"

#include "engine/dsp/constants.h"
#include "platform/text.h"
#include "sdk/vst2/audio_effect.h"
#include "sdk/vst2/export.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

using namespace vst2;
using namespace sine_plugin;

// Sixteen simultaneous notes; when all are sounding, a seventeenth note-on takes over voices[0].
constexpr int voiceCount = 16;
// Events that arrive while the queue already holds this many are dropped.
constexpr int pendingCapacity = 512;
// The attack rises by 1/32 per sample and reaches full level after 32 samples.
constexpr int attackFrames = 32;
// A release falls from whatever the envelope is at that moment to zero over 256 samples.
constexpr int releaseFrames = 256;
// First four bytes of every chunk; setChunk rejects data that does not begin with them.
constexpr VstInt32 chunkMagic = fourCharCode('T', 'w', 'S', 'C');

// One sounding note: a false active frees the slot, and releasing switches the envelope from
// rising to falling.
struct Voice {
    bool active = false;
    bool releasing = false;
    int note = 0;
    double phase = 0.0; // cycles
    float velocity = 0.0f; // 0..1
    float envelope = 0.0f;
    float envelopeStep = 0.0f;
};

struct PendingEvent {
    VstInt32 frame; // from the start of the next block
    unsigned char bytes[3];
};

// processEvents queues MIDI in frame order. processReplacing plays that queue sample by sample,
// sums the active voices into both outputs and carries unplayed events into the next block.
// vendorSpecific lets a test trigger host calls and read back what the last block recorded.
class SinePlugin : public AudioEffectX {
public:
    explicit SinePlugin(audioMasterCallback host) : AudioEffectX(host, 1, parameterCount)
    {
        setNumInputs(0);
        setNumOutputs(2);
        isSynth();
        canProcessReplacing();
        programsAreChunks();
        setUniqueID(uniqueID);
        // Asked the way the instrument asks: read once at construction.
        getHostVendorString(hostVendor);
        getHostProductString(hostProduct);
    }

    // ---- Names and capabilities (message thread) ----

    bool getEffectName(char* text) override
    {
        copyString(text, "Tinewood Test Sine", kVstMaxEffectNameLen);
        return true;
    }
    bool getVendorString(char* text) override
    {
        copyString(text, "Tinewood", kVstMaxVendorStrLen);
        return true;
    }
    bool getProductString(char* text) override
    {
        copyString(text, "Test Sine", kVstMaxProductStrLen);
        return true;
    }
    VstInt32 getVendorVersion() override { return 0x00010000; }
    void getProgramName(char* text) override { copyString(text, "Default", kVstMaxProgNameLen); }
    VstInt32 getNumMidiInputChannels() override { return 16; }

    VstIntPtr canDo(const char* text) override
    {
        // Answers 1 only to these three exact strings and 0 to anything else.
        for (const char* yes : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo"})
            if (std::strcmp(text, yes) == 0)
                return 1;
        return 0;
    }

    bool getOutputProperties(VstInt32 index, VstPinProperties* pin) override
    {
        if (index < 0 || index >= 2)
            return false;
        platform::formatC(pin->label, sizeof pin->label, "Sine %d", index + 1);
        pin->flags = kVstPinIsActive | kVstPinIsStereo;
        return true;
    }

    // ---- Parameters (any thread) ----

    void setParameter(VstInt32 index, float value) override
    {
        // Out-of-range indexes are ignored here, and getParameter reads them as 0.
        if (index >= 0 && index < parameterCount)
            values[index].store(value);
    }
    float getParameter(VstInt32 index) override
    {
        return index >= 0 && index < parameterCount ? values[index].load() : 0.0f;
    }
    void getParameterName(VstInt32 index, char* text) override
    {
        copyString(text, index == gain ? "Gain" : index == tune ? "Tune" : "", kVstMaxParamStrLen);
    }
    void getParameterLabel(VstInt32 index, char* text) override
    {
        copyString(text, index == tune ? "cents" : "", kVstMaxParamStrLen);
    }
    void getParameterDisplay(VstInt32 index, char* text) override
    {
        char display[32] = "";
        if (index == gain)
            platform::formatC(display, sizeof display, "%.2f", 2.0 * values[gain].load());
        else if (index == tune)
            platform::formatC(display, sizeof display, "%+.0f", cents());
        copyString(text, display, kVstMaxParamStrLen);
    }

    // ---- State (message thread) ----

    VstInt32 getChunk(void** data, bool) override
    {
        const float state[2] = {values[gain].load(), values[tune].load()};
        // Twelve bytes: the magic, then gain and tune as raw floats.
        std::memcpy(chunk, &chunkMagic, 4);
        std::memcpy(chunk + 4, state, sizeof state);
        *data = chunk;
        // data points at the member buffer, which the next getChunk call overwrites.
        return sizeof chunk;
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool) override
    {
        VstInt32 magic = 0;
        // The comma expression copies the first four bytes before comparing, and it runs only once
        // the null and size checks pass; any failure returns 0 and leaves the parameters
        // unchanged.
        if (!data || size != static_cast<VstInt32>(sizeof chunk) || (std::memcpy(&magic, data, 4), magic != chunkMagic))
            return 0;
        float state[2];
        std::memcpy(state, static_cast<const unsigned char*>(data) + 4, sizeof state);
        values[gain].store(state[0]);
        values[tune].store(state[1]);
        return 1;
    }

    // ---- Tests make the plug-in call its host through these ----

    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override
    {
        const auto parameter = static_cast<VstInt32>(value);
        switch (index) {
        case testAutomate:
            beginEdit(parameter);
            setParameterAutomated(parameter, opt);
            endEdit(parameter);
            return 1;
        case testResize:
            canHostDo("sizeWindow");
            return sizeWindow(parameter, static_cast<VstInt32>(opt)) ? 1 : 0;
        case testUpdateDisplay:
            return updateDisplay() ? 1 : 0;
        case testTransport:
            if (!ptr)
                return 0;
            // Copies what the most recent processReplacing recorded; returns 0 when the test
            // passed no buffer.
            std::memcpy(ptr, &seen, sizeof seen);
            return 1;
        default:
            return 0;
        }
    }

    // ---- Audio thread ----

    void suspend() override
    {
        // Silences every voice and drops the queued events, so resuming starts from quiet.
        for (Voice& voice : voices)
            voice = Voice{};
        pendingCount = 0;
    }

    VstInt32 processEvents(VstEvents* events) override
    {
        if (!events)
            return 1;
        const VstEvent* const* list = events->events; // runs on past the two declared slots
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const VstEvent* event = list[i];
            // Null and non-MIDI entries are skipped; once the queue is full, further events are
            // lost.
            if (!event || event->type != kVstMidiType || pendingCount == pendingCapacity)
                continue;
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            // Kept in frame order; equal frames keep their arrival order.
            int at = pendingCount++;
            // Insertion sort by frame: only entries with a later frame shift up, so equal frames
            // keep their arrival order. Negative offsets sort to the front and are stored as 0.
            for (; at > 0 && pending[at - 1].frame > midi->deltaFrames; --at)
                pending[at] = pending[at - 1];
            pending[at] = {midi->deltaFrames < 0 ? 0 : midi->deltaFrames,
                           {midi->midiData[0], midi->midiData[1], midi->midiData[2]}};
        }
        return 1;
    }

    void processReplacing(float**, float** outputs, VstInt32 frames) override
    {
        // Recorded before any audio is produced, so seen always describes the most recent block.
        const VstTimeInfo* time = getTimeInfo(kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid);
        seen.hadTime = time != nullptr;
        if (time)
            seen.time = *time;
        seen.processLevel = getCurrentProcessLevel();
        ++seen.blocks;

        float* left = outputs ? outputs[0] : nullptr;
        float* right = outputs ? outputs[1] : nullptr;
        // Phase step per Hz of note frequency: at 44100 Hz and tune 0.5 it is 1/44100, so A4
        // advances 440/44100 ≈ 0.00998 cycles per sample.
        const double ratio = std::exp2(cents() / 1200.0) / getSampleRate();
        // At the default gain of 0.5, a full-velocity voice at full envelope peaks at 0.2.
        const float level = 0.4f * values[gain].load();
        int next = 0;
        for (VstInt32 frame = 0; frame < frames; ++frame) {
            // An event is applied before the sample of its own frame. Events at equal frames are
            // applied in queue order, so a note-off queued before a note-on at the same frame
            // releases the old voice first.
            for (; next < pendingCount && pending[next].frame <= frame; ++next)
                apply(pending[next]);
            double sum = 0.0;
            for (Voice& voice : voices)
                if (voice.active)
                    sum += advance(voice, ratio);
            const float sample = level * static_cast<float>(sum);
            if (left)
                left[frame] = sample;
            if (right)
                right[frame] = sample;
        }
        // Events beyond this block move to the next one with their offsets kept.
        int kept = 0;
        // Example: with 512-frame blocks, an event queued at frame 600 moves to frame 88 of the
        // next block.
        for (; next < pendingCount; ++next) {
            pending[kept] = pending[next];
            pending[kept++].frame -= frames;
        }
        pendingCount = kept;
    }

private:
    // Tune 0..1 maps linearly to -100..+100 cents: 0.75 gives +50.
    double cents() const { return (values[tune].load() - 0.5) * 200.0; }

    void apply(const PendingEvent& event)
    {
        // The channel nibble is masked off, so all channels drive the same voices.
        const int kind = event.bytes[0] & 0xF0;
        const int note = event.bytes[1];
        // A note-on with velocity 0 fails this test and falls through to the note-off branch.
        if (kind == 0x90 && event.bytes[2] > 0) {
            // Takes the first free slot; when every slot is busy, voices[0] is overwritten
            // mid-sound.
            Voice* voice = &voices[0];
            for (Voice& candidate : voices)
                if (!candidate.active) {
                    voice = &candidate;
                    break;
                }
            *voice = Voice{true, false, note, 0.0, event.bytes[2] / 127.0f, 0.0f, 1.0f / attackFrames};
        } else if (kind == 0x80 || kind == 0x90) {
            for (Voice& voice : voices)
                if (voice.active && !voice.releasing && voice.note == note) {
                    voice.releasing = true;
                    // The step is fixed when the release starts: an envelope at 0.5 falls by
                    // 0.5/256 per sample.
                    voice.envelopeStep = -voice.envelope / releaseFrames;
                }
        }
    }

    // One sample of a voice; the phase is kept in cycles so that it never loses precision.
    double advance(Voice& voice, double ratio)
    {
        const double value = std::sin(dsp::kTwoPi * voice.phase) * voice.envelope * voice.velocity;
        // Note 69 plays 440 Hz, with each semitone a factor of 2^(1/12); ratio folds in the tune
        // and the sample rate.
        voice.phase += 440.0 * std::exp2((voice.note - 69) / 12.0) * ratio;
        voice.phase -= std::floor(voice.phase);
        voice.envelope += voice.envelopeStep;
        // The attack clamps at exactly 1 and stops rising. A release ends the voice on the first
        // sample at or below 0, after that sample has been returned.
        if (!voice.releasing && voice.envelope >= 1.0f) {
            voice.envelope = 1.0f;
            voice.envelopeStep = 0.0f;
        } else if (voice.releasing && voice.envelope <= 0.0f) {
            voice.active = false;
        }
        return value;
    }

    // Atomic because parameter calls may come from other threads while the audio thread reads the
    // values; both start at 0.5.
    std::atomic<float> values[parameterCount] = {0.5f, 0.5f};
    Voice voices[voiceCount];
    PendingEvent pending[pendingCapacity];
    int pendingCount = 0;
    // Written by processReplacing and read out by the testTransport call.
    SeenTransport seen{};
    // Backing store for getChunk, sized for the magic and two floats.
    unsigned char chunk[12] = {};
    char hostVendor[kVstMaxVendorStrLen] = "Unknown";
    char hostProduct[kVstMaxProductStrLen] = "Unknown";
};

} // namespace

extern "C" TW_VST2_EXPORT vst2::AEffect* VSTPluginMain(vst2::audioMasterCallback host)
{
    // Refuses to load without a host callback, or when the host answers the version query with 0.
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    // The plug-in is allocated on the heap and handed to the host through its AEffect.
    return (new SinePlugin(host))->getAeffect();
}

TW_VST2_MAIN_ALIAS
