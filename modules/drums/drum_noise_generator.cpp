/*
 * Generates a drum voice's noise: a sample-and-hold source that, at each phase wrap, either draws
 * a fresh value in -1..1 or drops to 0, with the chance of a draw set by the density. Density,
 * volume, filter cutoff and Q each add envelope, velocity and LFO modulation read from inputs 1, 2
 * and 3. process writes the raw noise to output 1 and then, for a filter type from kLowPass to
 * kBand, filters it in place chunk by chunk through filterChunk. filterChunk retunes a two-section
 * cascade only when its cutoffs or Q move. notify and reset only mark the filter state for
 * clearing, and process clears it at its next block.
 */
#include "modules/drums/drum_noise_generator.h"

#include "engine/dsp/bandpass_svf.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "modules/drums/drum_control_math.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>

namespace pellavin {

namespace {

constexpr float kLowestDensity = 1.0f;
constexpr float kHighestDensity = 40000.0f;
constexpr float kPhaseStepPerHertz = 40000.0f;  // the generator ticks at up to 40 kHz ...
constexpr float kSlowestPhaseStep = 0.95f;       // ... and on at least 19 frames of 20
// Density 1 gives probability 0, and density 40000 gives (40000 - 1) times this, which is 1.
constexpr double kTickProbabilityPerDensity = 2.50006251e-05;  // 1 / 39999
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kBelowOneDouble = 1.0 - 1.0 / 9007199254740992.0;  // 1 - 2^-53
constexpr float kTwoTo32F = 4294967296.0f;
constexpr float kBelowOneFloat = 1.0f - 1.0f / 16777216.0f;          // 1 - 2^-24
constexpr float kLowestCutoff = 5.9604645e-8f;  // 2^-24 Hz
constexpr float kHighestCutoffPerHertz = 0.46f;
constexpr float kLowestFilterCutoff = 20.0f;     // types 1 to 3 never go below it
constexpr float kFollowerLowestCutoff = 0.01f;
constexpr float kFollowerHighestCutoffPerHertz = 0.5f;
constexpr float kFollowerLowestQ = 0.00001f;
constexpr float kFollowerHighestQ = 3.4028235e38f;
constexpr float kWidestBand = 10000.0f;          // octaves
constexpr std::int32_t kSmoothingSteps = 50;

// The value of a modulatable parameter that adds its modulation.
float plus(const ModulatableParameter<DirectParameter>& p)
{
    return p.value + modulator_offset(p);
}
float plus(const ModulatableParameter<DirectSmoothParameter>& p)
{
    return p.smoother.current + modulator_offset(p);
}
// The value of a modulatable parameter that its modulation scales by 2^m.
float times(const ModulatableParameter<DirectSmoothParameter>& p)
{
    return p.smoother.current * octaveFactor(modulator_offset(p));
}

std::uint32_t seedFromDevice()
{
    // Constructing or reading random_device can throw where the platform has no random source.
    try {
        std::random_device device;
        return device();
    } catch (...) {
        // No random device on this machine: the generator's own default seed.
        return std::mt19937::default_seed;
    }
}

} // namespace

void Noise::Section::set(Response response, float fs, float cutoff, float q)
{
    // The bandpass setup supplies the state update shared by all three responses; only the output
    // taps c1, c2 and e differ by response.
    BandpassSvf c;
    BandpassSvf::setup(c, fs, cutoff, q);
    a11 = c.a11;
    a12 = c.a12;
    a21 = c.a21;
    a22 = c.a22;
    b1 = c.b1;
    b2 = c.b2;
    switch (response) {
    case Response::kLowPass:
        c1 = 1.0f + c.a11;
        c2 = c.a12;
        e = c.b1;
        break;
    case Response::kHighPass: {
        const float k = c.b2 / c.d;  // tan w
        c1 = -2.0f * c.d;
        c2 = -(2.0f * k * c.d + (1.0f + c.a22) * c.k);
        e = c.d;
        break;
    }
    case Response::kBandPass:
        c1 = c.a21;
        c2 = 1.0f + c.a22;
        e = c.b2;
        break;
    }
}

float Noise::Section::tick(float x)
{
    // A tiny offset keeps the recursion away from denormal numbers on silent input.
    x += dsp::kAntiDenormalF;
    // The output uses the state before this sample's update, and both new states are computed from
    // the old ones before either is stored, since n2 needs the old s1.
    const float y = c1 * s1 + c2 * s2 + e * x;
    const float n1 = a11 * s1 + a12 * s2 + b1 * x;
    const float n2 = a21 * s1 + a22 * s2 + b2 * x;
    s1 = n1;
    s2 = n2;
    return y;
}

Noise::Noise() : generator(seedFromDevice()) {}

void Noise::initParameters(std::istream&)
{
    sampleRate = workingSampleRate(sampleRate);
    const auto rate = static_cast<float>(sampleRate);
    phase = 0.0f;
    // At 48000 Hz, 40000 / 48000 = 0.83 is raised to 0.95, so phase passes 1 on 19 frames of 20;
    // at 32000 Hz the step is 1.25.
    phaseStep = kPhaseStepPerHertz / rate;
    if (phaseStep < kSlowestPhaseStep)
        phaseStep = kSlowestPhaseStep;
    held = 0.0f;
    // Density 40000 pairs with probability 1, so the pair is consistent until process first sees
    // another density.
    lastDensity = kHighestDensity;
    tickProbability = 1.0;
    for (FilterBlock& block : blocks)
        block = FilterBlock{};

    const float u = kDirectUnbounded;
    setUpDirect(on, kOn, "on", 0.0f, 1.0f, 1.0f);
    setUpDirect(density, kDensity, "density", kLowestDensity, kHighestDensity, 1.0f);
    setUpDirect(densityEnvMod, kDensityEnvMod, "density_env_mod", -8.0f, 8.0f, 0.0f);
    setUpDirect(densityVelMod, kDensityVelMod, "density_vel_mod", -8.0f, 8.0f, 0.0f);
    setUpDirect(densityLfoMod, kDensityLfoMod, "density_lfo_mod", -8.0f, 8.0f, 0.0f);
    setUpDirect(volume, kVolume, "volume", 0.0f, u, 1.0f);
    setUpDirect(volumeVelMod, kVolumeVelMod, "volume_vel_mod", -4.0f, 4.0f, 0.0f);
    setUpDirect(volumeLfoMod, kVolumeLfoMod, "volume_lfo_mod", -4.0f, 4.0f, 0.0f);
    setUpDirect(filterType, kFilterType, "filter_type", -u, u, 0.0f);
    const std::int32_t steps = kSmoothingSteps;
    // The cutoff's top scales with the rate: 0.46 · 48000 = 22080 Hz.
    setUpDirectSmooth(filterFreq, kFilterFreq, "filter_freq", kLowestCutoff, kHighestCutoffPerHertz * rate, 10000.0f,
                      steps);
    setUpDirectSmooth(filterFreqVelMod, kFilterFreqVelMod, "filter_freq_vel_mod", -u, u, 0.0f, steps);
    setUpDirectSmooth(filterFreqLfoMod, kFilterFreqLfoMod, "filter_freq_lfo_mod", -u, u, 0.0f, steps);
    setUpDirectSmooth(filterFreqEnvMod, kFilterFreqEnvMod, "filter_freq_env_mod", -u, u, 0.0f, steps);
    setUpDirectSmooth(filterQ, kFilterQ, "filter_q", -u, u, 0.707f, steps);
    setUpDirectSmooth(filterQVelMod, kFilterQVelMod, "filter_q_vel_mod", -u, u, 0.0f, steps);
    setUpDirectSmooth(filterQLfoMod, kFilterQLfoMod, "filter_q_lfo_mod", -u, u, 0.0f, steps);
    setUpDirectSmooth(filterQEnvMod, kFilterQEnvMod, "filter_q_env_mod", -u, u, 0.0f, steps);
    setUpDirectSmooth(filterWidth, kFilterWidth, "filter_width", -u, u, 1.0f, steps);

    Parameter* const registered[] = {
        &on,         &density,          &densityEnvMod,    &densityVelMod,    &densityLfoMod, &volume,
        &volumeVelMod, &volumeLfoMod,   &filterType,       &filterFreq,       &filterFreqVelMod,
        &filterFreqLfoMod, &filterFreqEnvMod, &filterQ,    &filterQVelMod,    &filterQLfoMod, &filterQEnvMod,
        &filterWidth,
    };
    for (Parameter* p : registered)
        addParameter(p, 0);
}

void Noise::notify(std::int32_t parameterId, std::int32_t)
{
    // Only a type change clears the filter; other parameters reach the coefficients through
    // filterChunk without touching the state.
    if (parameterId == kFilterType)
        filterResetPending = true;
}

void Noise::reset()
{
    StandardModule::reset();
    filterResetPending = true;
}

double Noise::unitDouble()
{
    // Two 32-bit draws form one 64-bit fraction. Dividing by 2^64 in double can round the largest
    // draws up to exactly 1.0, which is then held just below 1.
    const double low = static_cast<double>(generator());
    const double high = static_cast<double>(generator());
    const double x = (low + high * kTwoTo32) / (kTwoTo32 * kTwoTo32);
    return x < 1.0 ? x : kBelowOneDouble;
}

void Noise::filterChunk(FilterBlock& block, std::int32_t type, float* samples, std::uint32_t count, float env,
                        float velocity, float lfo)
{
    const auto rate = static_cast<float>(sampleRate);
    // The modulation sum is in octaves: an envelope of 1 with an envelope mod of 2 and filterFreq
    // 1000 gives 4000 Hz. The !(f > 20) test also sends a not-a-number cutoff to 20 Hz.
    float f = octaveFactor(plus(filterFreqEnvMod) * env + plus(filterFreqLfoMod) * lfo +
                           plus(filterFreqVelMod) * velocity) *
              times(filterFreq);
    if (!(f > kLowestFilterCutoff))
        f = kLowestFilterCutoff;
    const float q = octaveFactor(plus(filterQEnvMod) * env + plus(filterQLfoMod) * lfo + plus(filterQVelMod) * velocity) *
                    times(filterQ);

    const float highestCutoff = kFollowerHighestCutoffPerHertz * rate;
    float cutoffs[2] = {f, f};
    // For kBand the width sets the edges in octaves around f. With f at 1000 Hz and width 1, the
    // lowpass sits at 2000 Hz and the highpass at 500 Hz, passing the band between.
    if (type == kBand) {
        const float octaves = octaveFactor(limit_or_low(plus(filterWidth), 0.0f, kWidestBand));
        const float highestEdge = kHighestCutoffPerHertz * rate;
        cutoffs[0] = limit_or_low(f * octaves, kLowestCutoff, highestEdge);
        cutoffs[1] = limit_or_low(f / octaves, kLowestCutoff, highestEdge);
    }
    const float followedQ = limit_or_low(q, kFollowerLowestQ, kFollowerHighestQ);
    // Coefficients are recomputed only when a held cutoff or Q changes or the block is stale, so a
    // steady sound costs no setup per chunk.
    bool moved = block.stale;
    for (int s = 0; s < 2; ++s) {
        const float c = limit_or_low(cutoffs[s], kFollowerLowestCutoff, highestCutoff);
        moved = moved || c != block.cutoff[s] || followedQ != block.q[s];
        block.cutoff[s] = c;
        block.q[s] = followedQ;
    }
    if (moved) {
        block.stale = false;
        switch (type) {
        case kLowPass:
        case kHighPass: {
            const Response r = type == kLowPass ? Response::kLowPass : Response::kHighPass;
            // Two identical sections run in series, each at the square root of Q, so their Qs
            // multiply back to the requested one.
            const float sectionQ = std::sqrt(followedQ);
            block.sections[0].set(r, rate, block.cutoff[0], sectionQ);
            block.sections[1].set(r, rate, block.cutoff[0], sectionQ);
            break;
        }
        case kBandPass:
            // Bandpass runs both sections at the full Q, cascading two identical bands.
            block.sections[0].set(Response::kBandPass, rate, block.cutoff[0], followedQ);
            block.sections[1].set(Response::kBandPass, rate, block.cutoff[0], followedQ);
            break;
        default:
            // The remaining type, kBand, lowpasses at the upper edge and highpasses at the lower
            // edge.
            block.sections[0].set(Response::kLowPass, rate, block.cutoff[0], followedQ);
            block.sections[1].set(Response::kHighPass, rate, block.cutoff[1], followedQ);
            break;
        }
    }
    // Filtering happens in place, with section 0 feeding section 1.
    for (std::uint32_t i = 0; i < count; ++i)
        samples[i] = block.sections[1].tick(block.sections[0].tick(samples[i]));
    // A section that overflowed (a level far beyond any signal) starts again from silence rather
    // than holding infinities for the rest of the module's life.
    for (Section& section : block.sections)
        if (!std::isfinite(section.s1) || !std::isfinite(section.s2))
            section.s1 = section.s2 = 0.0f;
    // Called once per chunk, after this chunk's coefficients have taken the smoothers' current
    // values.
    advanceSmoothers();
}

void Noise::process(std::uint32_t frames)
{
    const float* envelopeIn = getInputBuffer(1);
    const float* velocityIn = getInputBuffer(2);
    const float* lfoIn = getInputBuffer(3);
    float* out = getOutputBuffer(1);
    // An off module writes silence and leaves the phase, held value and filter state as they were.
    if (on.value == 0.0f) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = 0.0f;
        return;
    }
    // A clear pending from notify or reset zeroes every block's state and runs the base reset
    // here, on the audio thread.
    if (filterResetPending) {
        filterResetPending = false;
        StandardModule::reset();
        for (FilterBlock& block : blocks)
            for (Section& section : block.sections)
                section.s1 = section.s2 = 0.0f;
    }

    // Density and its modulator are read once per block; the envelope, velocity and LFO then scale
    // it per frame, and the result is clamped again to 1..40000.
    const float baseDensity =
        limit_or_low(density.value * octaveFactor(modulator_offset(density)), kLowestDensity, kHighestDensity);
    const float level = limit_or_low(plus(volume), 0.0f, 1.0f);
    const float volumeVel = plus(volumeVelMod);
    const float volumeLfo = plus(volumeLfoMod);
    const float densityEnv = plus(densityEnvMod);
    const float densityLfo = plus(densityLfoMod);
    const float densityVel = plus(densityVelMod);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float e = envelopeIn[i];
        const float v = velocityIn[i];
        const float l = lfoIn[i];
        const float gain = octaveFactor(volumeVel * v + volumeLfo * l);
        const float c = limit_or_low(octaveFactor(densityEnv * e + densityLfo * l + densityVel * v) * baseDensity,
                                     kLowestDensity, kHighestDensity);
        // The probability is recomputed only when the clamped density changes; density 20000.5,
        // for example, gives 0.5.
        if (c != lastDensity) {
            lastDensity = c;
            tickProbability = (static_cast<double>(c) - 1.0) * kTickProbabilityPerDensity;
        }
        phase += phaseStep;
        if (phase > 1.0f) {
            phase -= 1.0f;
            // On a phase wrap the held value is redrawn: a fresh value with the tick probability,
            // otherwise 0. Between wraps it stays.
            if (unitDouble() < tickProbability) {
                // Dividing by 2^32 in float rounds draws near the top to 1.0. Those are held just
                // below 1, so held stays in -1..1 without reaching 1.
                float u = static_cast<float>(generator()) / kTwoTo32F;
                if (u >= 1.0f)
                    u = kBelowOneFloat;
                held = 2.0f * u - 1.0f;
            } else {
                held = 0.0f;
            }
        }
        out[i] = finiteLevel(e * gain * level * held);
    }

    // Types outside kLowPass..kBand leave the noise unfiltered.
    const std::int32_t type = platform::saturatingCast<std::int32_t>(filterType.value);
    if (type < kLowPass || type > kBand)
        return;
    FilterBlock& block = blocks[type - 1];
    // Chunks last about 1 ms. At 48000 Hz chunkFrames is 48, and a 128-frame block gives 3 chunks
    // of length 43 + 1 = 44, filtered as 44, 44 and 40 frames.
    const auto chunkFrames = static_cast<std::uint32_t>(static_cast<float>(sampleRate) * 0.001f);
    const std::uint32_t chunks = (frames + chunkFrames - 1) / chunkFrames;
    // An empty block gives no chunks.
    if (chunks == 0)
        return;
    const std::uint32_t chunkLength = (frames + chunks - 1) / chunks + 1;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = frames - done < chunkLength ? frames - done : chunkLength;
        // Each chunk's modulation is sampled at the chunk's first frame.
        filterChunk(block, type, out + done, count, envelopeIn[done], velocityIn[done], lfoIn[done]);
        done += count;
    }
    // The filtered signal goes through finiteLevel again, as the raw noise did.
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = finiteLevel(out[i]);
}

} // namespace pellavin
