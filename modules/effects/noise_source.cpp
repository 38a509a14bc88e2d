/*
 * Generates the noise voice. Per sample, the envelope follows the gate, and a uniform noise sample
 * passes filter1 (and filter2 for type 3). It is then scaled by the envelope, an optional
 * volume-modulation factor and the smoothed volume, and added to input 4. Filter and envelope
 * settings change through notify, which rederives only the affected part. The sample loop also
 * calls setFilters when modulation moves cutoffFactor, and notify's calls reuse the last factor
 * that the loop computed.
 */
#include "modules/effects/noise_source.h"

#include "engine/parameter_table.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "platform/random.h"

namespace {

// random15 is taken as 0..32767, so r·2/32767 − 1 spans −1 to 1.
constexpr float kNoiseScale = 6.1037019e-05f;  // 2 / 32767
constexpr float kLowestCutoff = 50.0f;
constexpr float kHighestCutoff = 18000.0f;
constexpr float kButterworthQ = 0.707f;
constexpr float kGateThreshold = 0.5f;
// Display units of the parameters (their texts on the panel).
constexpr std::int32_t kUnitGain = 10;
constexpr std::int32_t kUnitAmount = 22;
constexpr std::int32_t kUnitHertz = 3;
constexpr std::int32_t kUnitSeconds = 14;

// The parameter's value within its range; a value that is not a number reads as the low end.
template <typename P>
float valueOf(const P& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

} // namespace

void BrakkaNoiseSource::initParameters(std::istream&)
{
    const auto rate = static_cast<float>(sampleRate);
    envelope.sampleRate = rate;
    envelope.skipRate = rate;
    // The decay segment is the held one, so its level, replaced by sustain_amp when that parameter
    // is registered and on each change, is the sustain.
    envelope.addSegment(1.0f, 0.2f, 0, false);  // attack
    envelope.addSegment(1.0f, 2.0f, 0, true);   // decay, held as the sustain segment
    envelope.addSegment(0.0f, 2.2f, 0, false);  // release
    filter1.init(rate);
    filter2.init(rate);
    // At 48 kHz the reload is 480; with the post-decrement test, one evaluation happens every 481
    // frames.
    cutoffCountdown = cutoffCountdownReload = static_cast<std::int32_t>(sampleRate / 100);
    // A factor of 1 leaves filter_freq unscaled until modulation is set.
    cutoffFactor = 1.0f;

    // Every object is set up before the first registration: each registration notifies, and the
    // filter set-up reads several of them.
    onOff.initWithItems(kOnOffId, 1, "on_off", "Off", "On", nullptr);
    parameters_init({
        {volume, kVolumeId, 0.001f, 1.0f, 0.1f, static_cast<std::int32_t>(sampleRate / 100), "volume", kUnitGain},
        {volumeMod, kVolumeModId, -1.0f, 1.0f, 0.0f, "volume_mod", kUnitAmount},
    });
    filterType.initWithItems(kFilterTypeId, 0, "filter_type", "Lowpass", "Highpass", "Bandpass", "LP+HP", nullptr);
    parameters_init({
        {filterFreq, kFilterFreqId, 50.0f, 18000.0f, 1000.0f, "filter_freq", kUnitHertz},
        {filterFreqMod, kFilterFreqModId, -1.0f, 1.0f, 1.0f, "filter_freq_mod", kUnitAmount},
    });
    // The envelope-to-cutoff amount is filled in by hand: value 0, MIDI value 63.5 (the midpoint
    // of 0..127); process holds its value to −10..10.
    filterEnvToFreqMod.id = kFilterEnvToFreqModId;
    filterEnvToFreqMod.name = "filter_env_to_freq_mod";
    filterEnvToFreqMod.value = 0.0f;
    filterEnvToFreqMod.midiValue = 63.5f;
    parameters_init({
        {filterQ, kFilterQId, 0.2f, 3.0f, 0.707f, "filter_Q", kUnitAmount},
        {filterWidth, kFilterWidthId, 0.5f, 9.0f, 1.0f, "filter_width", kUnitAmount},
        {attackTime, kAttackId, 0.0005f, 20.0f, 0.2f, "attack_time", kUnitSeconds},
        {decayTime, kDecayId, 0.002f, 60.0f, 2.0f, "decay_time", kUnitSeconds},
        {sustainAmp, kSustainId, 0.0f, 1.0f, 0.0f, "sustain_amp", kUnitGain},
        {releaseTime, kReleaseId, 0.002f, 60.0f, 2.0f, "release_time", kUnitSeconds},
    });

    Parameter* const registered[] = {&onOff,      &volume,      &volumeMod,   &filterType, &filterFreq,
                                     &filterFreqMod, &filterEnvToFreqMod, &filterQ, &filterWidth, &attackTime,
                                     &decayTime,  &sustainAmp,  &releaseTime};
    for (Parameter* p : registered)
        addParameter(p, 0);
}

void BrakkaNoiseSource::setFilters()
{
    // The factor can carry f outside 50..18000 for types 0 to 2; only type 3 holds its cutoffs to
    // that band here.
    const float f = cutoffFactor * valueOf(filterFreq);
    switch (filterType.store.value) {
    case kHighpass: filter1.setHighPass(f, valueOf(filterQ), true); break;
    case kBandpass: filter1.setBandPass(f, valueOf(filterQ), true); break;
    case kLowAndHighPass: {
        // e = 2^(width/2) splits the width evenly: width 1 at 1000 Hz gives 1414 Hz and 707 Hz,
        // and width 9 gives e ≈ 22.6, held to 18000 and 50 Hz.
        const float e = fast_exp2(0.5f * valueOf(filterWidth));
        filter1.setLowPass(limit_or_low(f * e, kLowestCutoff, kHighestCutoff), kButterworthQ, true);
        filter2.setHighPass(limit_or_low(f / e, kLowestCutoff, kHighestCutoff), kButterworthQ, true);
        break;
    }
    // Type 0 and any other stored value take the low-pass.
    default: filter1.setLowPass(f, valueOf(filterQ), true); break;
    }
}

void BrakkaNoiseSource::notify(std::int32_t parameterId, std::int32_t)
{
    switch (parameterId) {
    case kFilterTypeId:
    case kFilterFreqId:
    case kFilterQId:
    // These four reshape the filters at once, keeping the cutoff factor that process last
    // computed.
    case kFilterWidthId: setFilters(); break;
    case kAttackId: envelope.setSegmentTime(0, valueOf(attackTime)); break;
    case kDecayId: envelope.setSegmentTime(1, valueOf(decayTime)); break;
    case kSustainId: envelope.setSegmentLevel(1, valueOf(sustainAmp)); break;
    case kReleaseId: envelope.setSegmentTime(2, valueOf(releaseTime)); break;
    // Turning off clears the envelope and filters, so the voice restarts from idle when turned on;
    // turning on needs nothing here.
    case kOnOffId:
        if (onOff.store.value == 0)
            resetSignal();
        break;
    // Volume and the modulation amounts are read in process and need no work here.
    default: break;
    }
}

void BrakkaNoiseSource::resetSignal()
{
    envelope.reset();
    filter1.reset();
    filter2.reset();
}

void BrakkaNoiseSource::reset()
{
    resetSignal();
    StandardModule::reset();
}

void BrakkaNoiseSource::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* cutoffIn = getInputBuffer(2);
    const float* volumeIn = getInputBuffer(3);
    const float* audioIn = getInputBuffer(4);
    float* out = getOutputBuffer(1);
    if (onOff.store.value == 0) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = audioIn[i];
        return;
    }
    // The amounts and filter type are read once per block, so changes take effect at the next
    // block.
    const float freqMod = valueOf(filterFreqMod);
    const float envToFreq = limit_or_low(filterEnvToFreqMod.value, -10.0f, 10.0f);
    const float volumeModAmount = valueOf(volumeMod);
    const bool twoFilters = filterType.store.value == kLowAndHighPass;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float e = envelope.process(gateIn[i] > kGateThreshold, 0.0f, 0.0f, 1);
        const float x = static_cast<float>(platform::random15()) * kNoiseScale - 1.0f;
        if (cutoffCountdown-- < 1) {
            cutoffCountdown = cutoffCountdownReload;
            // Skipped only when both amounts are zero and the factor is already 1; after
            // modulation is removed, one more pass computes 2⁰·2⁰ = 1 and restores the plain
            // cutoff.
            if (freqMod != 0.0f || envToFreq != 0.0f || cutoffFactor != 1.0f) {
                // Both terms are octaves: input 2 at 1 with filter_freq_mod 1 doubles the cutoff,
                // and envelope 1 with amount −2 quarters it.
                cutoffFactor = fast_exp2(cutoffIn[i] * freqMod) * fast_exp2(envToFreq * e);
                setFilters();
            }
        }
        float y = filter1.tickWithoutOffset(x);
        if (twoFilters)
            y = filter2.tick(y);
        float s = e * y;
        // Input 3 at 1 with volume_mod 1 doubles the level; the exponential is skipped when either
        // is zero.
        if (volumeModAmount != 0.0f && volumeIn[i] != 0.0f)
            s *= fast_exp2(volumeIn[i] * volumeModAmount);
        // The volume glide's current value is held to 0..highest, and input 4 is added after all
        // scaling.
        out[i] = s * limit_or_low(volume.store.current, 0.0f, volume.highest) + audioIn[i];
        // Smoothers advance once per processed sample and not at all while off.
        advanceSmoothers();
    }
}
