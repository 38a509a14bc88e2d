/*
 * Runs a two-segment envelope as a ramp from 0 to 1 and outputs its complement scaled by an
 * amplitude taken at each gate start, plus the gate itself as 0 or 1. process derives the gate
 * (plainly, or in legato through a decaying memory), samples the amplitude on each start and
 * records whether output 1 stayed at 0. canDo combines that flag with the envelope's idle segment
 * so a voice can be stopped. notify maps decay and release onto the two segment times.
 */
#include "modules/modulation/fvs2_filter_env.h"

#include "engine/dsp/amplitude_octaves.h"
#include "engine/fast_math.h"
#include "engine/vocabulary.h"

namespace {

constexpr float kRange = 1.7e38f;
constexpr float kGateThreshold = 0.1f;
// Each gate-off sample multiplies the legato memory by this factor. Starting from 0.95, the memory
// stays above 0.1 for 43 samples (0.95^44 ≈ 0.105, 0.95^45 ≈ 0.099), which is the longest gap that
// is bridged.
constexpr float kGateMemoryHold = 0.95f;

void initDirect(DirectParameter& p, std::int32_t id, const char* name, float value)
{
    p.id = id;
    p.name = name;
    p.min = -kRange;
    p.max = kRange;
    p.value = value;
    p.changed = true;
}

} // namespace

void FerrovoltSession2FilterEnv::initParameters(std::istream&)
{
    envelope.prepare(static_cast<float>(sampleRate));
    // The envelope rises 0 → 1 while the output falls: segment 0 the exponential decay (held at its
    // end while the gate is on), segment 1 the linear release.
    envelope.addSegment(1.0f, 1.0f, 1, true);
    envelope.addSegment(1.0f, 1.0f, 0, false);
    envelope.retriggerFade = true;
    envelope.retriggerFadeTime = 0.0f;
    envelope.startLevel = 0.0f;

    silent = false;
    silentSamples = 0;
    amplitude = 1.0f;
    gateMemory = 0.0f;

    initDirect(decay, kDecayId, "decay", 1.0f);
    initDirect(release, kReleaseId, "release", 0.1f);
    initDirect(ampMod, kAmpModId, "amp_mod", 0.0f);
    initDirect(legato, kLegatoId, "legato", 0.0f);
    addParameter(&decay, 0);
    addParameter(&release, 0);
    addParameter(&ampMod, 0);
    addParameter(&legato, 0);
}

void FerrovoltSession2FilterEnv::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == kDecayId)
        envelope.setSegmentTime(0, decay.getValue());
    else if (parameterId == kReleaseId)
        envelope.setSegmentTime(1, release.getValue());
}

void FerrovoltSession2FilterEnv::process(std::uint32_t frames)
{
    // The flags are set before the early returns, so an empty or unconnected block leaves silent
    // true with silentSamples 0.
    silent = true;
    silentSamples = 0;
    if (frames == 0)
        return;
    const float* gateIn = getInputBuffer(1);
    const float* modIn = getInputBuffer(2);
    float* out1 = getOutputBuffer(1);
    float* out2 = getOutputBuffer(2);
    if (!gateIn || !modIn || !out1 || !out2)
        return;
    // Legato is read once per block, so a change takes effect at the next block.
    const bool legatoOn = legato.getValue() > 0.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The modulation is centred: an input of 0.5 gives m = 0 and an amplitude of 1.
        const float m = modIn[i] - 0.5f;
        const float previousMemory = gateMemory;
        bool gate;
        if (legatoOn) {
            const float g = gateIn[i] + previousMemory;
            // While the gate is held the memory is 0.95, so any gate input above 0.05 keeps the
            // gate on and refills the memory.
            if (g > 1.0f) {
                gateMemory = kGateMemoryHold;
                gate = true;
            } else {
                const float h = kGateMemoryHold * g;
                // A memory below the threshold is cleared, so the next rising gate counts as a
                // fresh start.
                if (h < kGateThreshold) {
                    gateMemory = 0.0f;
                    gate = false;
                } else {
                    gateMemory = h;
                    gate = h > kGateThreshold;
                }
            }
        } else {
            // Without legato the memory is the raw input, so the start test on the next sample
            // compares the previous input with 0.1.
            gateMemory = gateIn[i];
            gate = gateIn[i] > kGateThreshold;
        }
        // The first sample of a gate takes the amplitude. "amp_mod" has no range of its own: the
        // swing it asks for is held to what a level can be, and a swing that is no number is none.
        if (previousMemory <= kGateThreshold && gate) {
            // Example: amp_mod 2 with a modulation input of 1 gives m = 0.5, one octave, so output
            // 1 starts at 2; an input of 0 gives 0.5.
            amplitude = fast_exp2(dsp::heldAmplitudeOctaves(ampMod.getValue() * m));
        }
        const float v = envelope.process(gate, m, m, 1);
        // As the envelope rises from 0 to 1, output 1 falls from the amplitude to 0.
        out1[i] = (1.0f - v) * amplitude;
        out2[i] = gate ? 1.0f : 0.0f;
        if (out1[i] != 0.0f)
            silent = false;
    }
    silentSamples = silent ? static_cast<std::int32_t>(frames) : 0;
}

void FerrovoltSession2FilterEnv::reset()
{
    envelope.reset();
    silent = false;
    silentSamples = 0;
}

std::int32_t FerrovoltSession2FilterEnv::canDo(std::int32_t code)
{
    // A voice may stop only while the envelope reports segment −1 and the last block was silent. A
    // silent block in the middle of a decay does not qualify.
    return code == kCapabilityCanStopVoice && envelope.currentSegment == -1 && silent ? 1 : 0;
}
