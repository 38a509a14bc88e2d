/*
 * Implements the two consoles declared in console_mixers.h on shared controls. ConsoleControls
 * sets up and registers the eight parameters, and once per block, before any audio, turns mute and
 * solo into two fading switch targets. DoubleStereoMixer works frame by frame in one pass: it
 * recomputes weights and advances every glide only while something moves, and keeps its power
 * followers in locals during the loop. DoubleStereoMixerWithVuMeter first writes each channel's
 * balanced, gained signal into fixed buses and meters them. It then mixes the buses through the
 * switches and the master, in parts no longer than the buses.
 */
#include "modules/mixing/console_mixers.h"

#include "engine/dsp/constants.h"
#include "modules/mixing/mixing_support.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>

using mixing::Balance;
using mixing::heldGain;

// --- ConsoleControls ---

void ConsoleControls::init(std::uint32_t sampleRate)
{
    // Integer division gives 10 ms glides, for example 441 steps at 44100 Hz.
    const auto steps = static_cast<std::int32_t>(sampleRate / 100);
    setUpDirectSmooth(gain1, 0, "Gain1", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirectSmooth(gain2, 1, "Gain2", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirectSmooth(pan1, 2, "Pan1", -1.0f, 1.0f, 0.0f, steps);
    setUpDirectSmooth(pan2, 3, "Pan2", -1.0f, 1.0f, 0.0f, steps);
    setUpDirectSmooth(master, 4, "Master", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirect(mute1, 5, "Mute1", 0.0f, 1.0f, 0.0f);
    setUpDirect(mute2, 6, "Mute2", 0.0f, 1.0f, 0.0f);
    setUpDirect(solo, 7, "SoloBusState", 0.0f, 2.0f, 0.0f);
    // Mute and solo fades last 50 ms, for example 2400 frames at 48000 Hz; both switches start at
    // 1, on.
    const auto fade = platform::saturatingCast<std::int32_t>(static_cast<double>(sampleRate) * 0.05);
    switch1.init(1.0f, fade);
    switch2.init(1.0f, fade);
}

void ConsoleControls::registerWith(StandardModule& module)
{
    // Registering in this order gives the controls ids 0 to 7, ahead of any meters.
    for (Parameter* p : std::initializer_list<Parameter*>{&gain1, &gain2, &pan1, &pan2, &master, &mute1, &mute2, &solo})
        module.addParameter(p, 0);
}

void ConsoleControls::updateSwitches()
{
    // Truncated: a solo value of 1.7 selects channel 1, and 0.9 selects neither.
    const std::int32_t s = platform::saturatingCast<std::int32_t>(solo.value);
    float on1 = mute1.value == 0.0f ? 1.0f : 0.0f;
    float on2 = mute2.value == 0.0f ? 1.0f : 0.0f;
    // A solo overrides both mutes: a muted channel 1 still plays under solo 1 while channel 2 is
    // silenced.
    if (s == 1) {
        on1 = 1.0f;
        on2 = 0.0f;
    } else if (s == 2) {
        on1 = 0.0f;
        on2 = 1.0f;
    }
    // A target is set only when it differs, so an unchanged target leaves a running fade alone.
    if (on1 != switch1.target())
        switch1.setTarget(on1);
    if (on2 != switch2.target())
        switch2.setTarget(on2);
}

namespace {

// One channel's balanced, gained signal.
struct Strip {
    Balance balance;
    float gain;

    // Weights come from the current smoothed pan and gain; the callers advance the smoothers.
    Strip(const DirectSmoothParameter& pan, const DirectSmoothParameter& gainParameter)
        : balance(pan.smoother.current), gain(heldGain(gainParameter.smoother.current))
    {
    }

    float left(float l, float r) const { return balance.left(l, r) * gain; }
    float right(float l, float r) const { return balance.right(l, r) * gain; }
};

} // namespace

// --- DoubleStereoMixer ---

void DoubleStereoMixer::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    controls.init(sampleRate);
    for (PowerFollower& f : followers)
        f.init(static_cast<float>(sampleRate), 4.0f);
    meters.init(sampleRate, 9, {"Chan1LeftDB", "Chan1RightDB", "Chan2LeftDB", "Chan2RightDB"},
                {"Chan1PeakLeftDB", "Chan1PeakRightDB", "Chan2PeakLeftDB", "Chan2PeakRightDB"});
    // Controls register before the meters, whose ids start at 9, so ids stay in order.
    controls.registerWith(*this);
    meters.registerWith(*this);
}

void DoubleStereoMixer::process(std::uint32_t frames)
{
    ConsoleControls& c = controls;
    // Switch targets are refreshed once per block, before the loop reads them.
    c.updateSwitches();
    const float* in[4] = {getInputBuffer(1), getInputBuffer(2), getInputBuffer(3), getInputBuffer(4)};
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    // Decided once per block: when nothing glides and both switches rest, the weights are computed
    // once and nothing advances inside the loop.
    const bool moving = !mixing::allAtRest(*this) || !c.switch1.isSteady() || !c.switch2.isSteady();
    float peaks[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float powers[4];
    // Follower states live in locals for the block and are written back after it.
    for (int k = 0; k < 4; ++k)
        powers[k] = followers[k].state;
    Strip one(c.pan1, c.gain1);
    Strip two(c.pan2, c.gain2);
    float master = heldGain(c.master.smoother.current);
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (moving) {
            one = Strip(c.pan1, c.gain1);
            two = Strip(c.pan2, c.gain2);
            master = heldGain(c.master.smoother.current);
        }
        // The metered signals are taken before the switches and the master, so a muted channel
        // still shows its level.
        const float signal[4] = {one.left(in[0][i], in[1][i]), one.right(in[0][i], in[1][i]),
                                 two.left(in[2][i], in[3][i]), two.right(in[2][i], in[3][i])};
        const float s1 = c.switch1.current();
        const float s2 = c.switch2.current();
        outLeft[i] = (signal[0] * s1 + signal[2] * s2) * master;
        outRight[i] = (signal[1] * s1 + signal[3] * s2) * master;
        for (int k = 0; k < 4; ++k) {
            // Only the metered copy passes limit_or_low with bounds -3 and 3; the outputs above do
            // not.
            const float x = limit_or_low(signal[k], -3.0f, 3.0f);
            const float m = std::fabs(x);
            peaks[k] = m > peaks[k] ? m : peaks[k];
            const PowerFollower& f = followers[k];
            powers[k] = (dsp::kFollowerAntiDenormalF - f.kMinusOne * powers[k]) + f.k * (x * x);
        }
        // Advancing comes after the frame is written, so frame i uses the values from before this
        // step.
        if (moving) {
            mixing::advanceAll(*this);
            c.switch1.advance();
            c.switch2.advance();
        }
    }
    for (int k = 0; k < 4; ++k)
        followers[k].state = powers[k];
    // The meters get the block's final power and each signal's largest magnitude in the block.
    meters.update(*this, powers, peaks, frames);
}

void DoubleStereoMixer::processAsleep(std::uint32_t frames)
{
    meters.sleep(*this, frames);
}

void DoubleStereoMixer::reset()
{
    StandardModule::reset();
    controls.snapSwitches();
    meters.processed = true;
    meters.active = true;
}

// --- DoubleStereoMixerWithVuMeter ---

void DoubleStereoMixerWithVuMeter::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    controls.init(sampleRate);
    meters.init(sampleRate, 8, {"Channel1LeftRMS", "Channel1RightRMS", "Channel2LeftRMS", "Channel2RightRMS"},
                {"Channel1LeftClip", "Channel1RightClip", "Channel2LeftClip", "Channel2RightClip"}, -80.0f);
    controls.registerWith(*this);
    meters.registerWith(*this);
}

void DoubleStereoMixerWithVuMeter::process(std::uint32_t frames)
{
    controls.updateSwitches();
    std::uint32_t done = 0;
    do {
        // Example: a 1200-frame block runs parts of 512, 512 and 176 frames; a 0-frame block still
        // runs one empty part.
        const std::uint32_t part = frames - done < kBusLength ? frames - done : kBusLength;
        processPart(done, part);
        done += part;
    } while (done < frames);
}

namespace {

// One channel strip into its two buses: weights once, or per frame while gain or pan glides.
void runStrip(const float* left, const float* right, float* busLeft, float* busRight, std::uint32_t frames,
              DirectSmoothParameter& gain, DirectSmoothParameter& pan)
{
    // Decided per part: only this strip's gain and pan smoothers tick, and only while one of them
    // glides.
    const bool moving = gain.smoother.isGliding() || pan.smoother.isGliding();
    Strip strip(pan, gain);
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (moving)
            strip = Strip(pan, gain);
        busLeft[i] = strip.left(left[i], right[i]);
        busRight[i] = strip.right(left[i], right[i]);
        if (moving) {
            gain.smoother.tick();
            pan.smoother.tick();
        }
    }
}

} // namespace

void DoubleStereoMixerWithVuMeter::processPart(std::uint32_t offset, std::uint32_t frames)
{
    ConsoleControls& c = controls;
    // Inputs and outputs are offset to the part, while the buses always start at index 0.
    auto in = [this, offset](int port) { return getInputBuffer(port) + offset; };
    runStrip(in(1), in(2), buses[0], buses[1], frames, c.gain1, c.pan1);
    runStrip(in(3), in(4), buses[2], buses[3], frames, c.gain2, c.pan2);
    const float* const signals[4] = {buses[0], buses[1], buses[2], buses[3]};
    // Metering sees the buses before mute, solo and master.
    meters.process(*this, signals, frames);

    float* outLeft = getOutputBuffer(1) + offset;
    float* outRight = getOutputBuffer(2) + offset;
    // The master is read every frame, but it ticks, together with the switches, only while one of
    // them moves.
    const bool moving = c.master.smoother.isGliding() || !c.switch1.isSteady() || !c.switch2.isSteady();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float master = heldGain(c.master.smoother.current);
        const float s1 = c.switch1.current();
        const float s2 = c.switch2.current();
        outLeft[i] = (buses[0][i] * s1 + buses[2][i] * s2) * master;
        outRight[i] = (buses[1][i] * s1 + buses[3][i] * s2) * master;
        if (moving) {
            c.master.smoother.tick();
            c.switch1.advance();
            c.switch2.advance();
        }
    }
}

void DoubleStereoMixerWithVuMeter::processAsleep(std::uint32_t frames)
{
    meters.sleep(*this, frames);
}

void DoubleStereoMixerWithVuMeter::reset()
{
    StandardModule::reset();
    controls.snapSwitches();
    meters.clear();
    meters.processed = true;
    meters.active = true;
}
