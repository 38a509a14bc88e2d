#pragma once
// SyncedLfoClock: the phase accumulator of the LFO-driven modules of both families (the tremolo,
// phaser and wah records; the direct sync LFO and vibrato classes). It either runs at a free rate
// given in cycles per minute or follows a clock input: it counts the samples between rising edges of
// that input and completes one cycle in 240 · syncFactor clock periods (60 · the division length in
// beats, syncFactor being a quarter of that length).
//
// Plain data: the owner embeds it in its state, sets it up with init, writes syncFactor,
// phaseOffset, resetPending and resetOnEdge itself, and calls advance once per output sample.
//
// Robustness beyond the plain rules, so that no owner's audio ever turns into NaN or freezes:
// a sample rate that is not positive gives no advance instead of a division by zero; a rate that is
// not a number counts as 0; the per-sample step is limited to 0 .. 0.49999 also when it is not a
// number (then 0); the count of samples since the last clock edge saturates instead of overflowing
// while the clock input stands still (a transport at tempo 0).
//
// Every operation is inline and allocation-free: audio thread, or the control thread while the
// owner is not processing.

#include <cstdint>
#include <limits>

struct SyncedLfoClock {
    // Clock periods per LFO cycle per unit of syncFactor.
    static constexpr float kPeriodsPerCycle = 240.0f;
    // The largest phase step per sample: just under half a cycle, so the LFO never aliases into
    // running backwards.
    static constexpr float kMaxStep = 0.49999f;

    float sampleRate = 0.0f;      // Hz
    float phase = 0.0f;           // cycles, 0 .. 1
    float increment = 0.0f;       // cycles per sample
    float phaseOffset = 0.0f;     // phase a restart jumps to (the owner's dephase)
    float rate = 0.0f;            // free-running rate, cycles per minute
    float syncFactor = 0.0f;      // a quarter of the tempo-sync division length, in beats
    std::uint8_t resetOnEdge = 0; // a rising edge of the reset signal restarts the clock
    float lastReset = 0.0f;       // reset signal of the previous sample
    std::uint8_t resetPending = 0;// restart at the next sample
    std::uint8_t skipNextPulse = 0;// the next clock edge only restarts the count
    std::uint8_t synced = 0;      // 1 while following the clock input
    float lastSync = 0.0f;        // clock signal of the previous sample
    std::int32_t pulseCount = 0;  // samples since the last clock edge

    // Free running at 120 cycles per minute from phase 0, a restart pending so that the first
    // sample starts at phaseOffset (0). Also what a sample-rate change does.
    void init(float newSampleRate)
    {
        sampleRate = newSampleRate;
        phase = 0.0f;
        phaseOffset = 0.0f;
        rate = 120.0f;
        syncFactor = 1.0f;
        resetOnEdge = 0;
        lastReset = 0.0f;
        lastSync = 0.0f;
        resetPending = 1;
        skipNextPulse = 0;
        synced = 0;
        pulseCount = 0;
        updateIncrement();
    }

    // The free-running step: rate / 60 cycles per second, at most half the sample rate.
    void updateIncrement()
    {
        if (!(sampleRate > 0.0f)) {
            increment = 0.0f;
            return;
        }
        const float half = sampleRate / 2.0f;
        const float perSecond = rate / 60.0f;
        increment = (perSecond < half ? perSecond : half) / sampleRate;
    }

    // A negative rate (or one that is not a number) holds the phase. While synced the new rate
    // waits until sync is switched off and setRate is called again.
    void setRate(float cyclesPerMinute)
    {
        rate = cyclesPerMinute > 0.0f ? cyclesPerMinute : 0.0f;
        if (!synced)
            updateIncrement();
    }

    // Switching on from free running makes the next clock edge only start the count, so the rate
    // changes at the second edge. Switching off keeps the measured increment until setRate.
    void setSyncMode(bool on)
    {
        if (!synced && on) {
            skipNextPulse = 1;
            pulseCount = 0;
        }
        synced = on ? 1 : 0;
    }

    // One sample: `sync` the clock input, `reset` the reset input, `factor` the rate factor
    // (2^modulation in octaves). Returns the phase for this sample.
    float advance(float sync, float reset, float factor)
    {
        if (resetOnEdge && reset > 0.5f && !(lastReset > 0.5f))
            resetPending = 1;
        if (synced) {
            if (pulseCount < std::numeric_limits<std::int32_t>::max())
                ++pulseCount;
            if (sync > 0.5f && !(lastSync > 0.5f)) {
                if (skipNextPulse)
                    skipNextPulse = 0;
                else
                    increment = 1.0f / (static_cast<float>(pulseCount) * kPeriodsPerCycle * syncFactor);
                pulseCount = 0;
            }
        }
        float step = increment * factor;
        if (!(step > 0.0f))
            step = 0.0f;
        else if (step > kMaxStep)
            step = kMaxStep;
        float p = phase + step;
        if (p > 1.0f)
            p -= 1.0f;
        phase = p;
        if (resetPending) {
            phase = phaseOffset;
            resetPending = 0;
        }
        lastSync = sync;
        lastReset = reset;
        return phase;
    }
};
