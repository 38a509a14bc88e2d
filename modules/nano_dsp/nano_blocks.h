#pragma once
// The controls and small blocks of the nano-DSP object (the struck-object effect's flat signal
// graph). A control is a ValueRamp (parameters/value_ramp.h) driven by the nano rules below: it
// reads its target from a source float at every update, clamps it (a NaN target becomes the
// minimum), glides by its mode and reports whether it changed in this update. Its `dirty` flag is
// the changed flag: set after a reset or a snap, so the first update always reports a change.
//
// Blocks are plain records without virtual operations; signal blocks hold 256-sample buffers and
// point their inputs at other blocks' buffers (or at nanoDefaultBuffer()). Every run operation is
// allocation- and lock-free: audio thread. Set-up (nanoInitControl, naming) is done by the owner
// before processing.

#include "parameters/value_ramp.h"

#include <cstdint>

namespace nano {

using NanoControl = ValueRamp;

constexpr std::uint32_t kBlockCapacity = 256;

// The program-wide silent buffer that every unconnected block input reads (never written).
const float* nanoDefaultBuffer();

// A named number a block publishes.
struct NanoOutputValue {
    const char* name = "";
    float value = 0.0f;
};

// What one update of a control yields.
struct NanoStep {
    float value;
    bool changed;
};

// Puts a control into the record defaults (unbounded, mode 0, ramp length 1, changed flag set,
// its own target as source) with a name and a start value for both current value and target.
void nanoInitControl(NanoControl& control, const char* name, float start = 0.0f);
// Sets the range, mode and start value of a named control; the target follows the start.
void nanoSetup(NanoControl& control, const char* name, float minimum, float maximum, std::int32_t mode,
               float start);

// Linking: a value different from the target becomes the clamped target (a NaN becomes the
// minimum); mode 6 recomputes its step so that the glide takes `time` updates.
void nanoLink(NanoControl& control, float value);
// One update: link from the source, move by the mode, report, clear the changed flag.
NanoStep nanoUpdate(NanoControl& control);
// Link from the source, current value = target (not made integral), changed flag set.
void nanoSnap(NanoControl& control);

// The fast power of two of the value blocks (fast_exp2).
float nanoPow2(float x);

// --- The block library's control rules (gate, expander, stages, resonator) ---
// Here a value differs from another only when it is ordered below or above it, so a NaN source
// never reaches a target.

// The level a trigger control such as kReset compares with.
constexpr float kNanoTriggerThreshold = 0.5f;

// A source that differs from the target becomes the clamped target (mode 6 recomputes its step).
void nanoRefreshTarget(NanoControl& control);
// Refresh the target, move the current value once by the mode, clear the changed flag.
void nanoRefresh(NanoControl& control);
// Refresh the target, current value = target, changed flag set.
void nanoSnapControl(NanoControl& control);
// A volume: target 1 clamped into the range, then snapped (a bound volume takes its source).
void nanoResetVolume(NanoControl& control);

// base^exponent by whole powers and a linear step for the fraction; the resonator's decay law.
float nanoFastPow(float base, float exponent);

// Port names of the library: "kIn1" .. "kIn100" (else "kUnknownIn"), "kOut1" .. "kOut100" (else
// "kUnknownOut"), and "kModInput1", "kModDepth1" .. "kModDepth32" for 0 .. 63 (else null).
const char* nanoInputPortName(std::uint32_t index);
const char* nanoOutputPortName(std::uint32_t index);
const char* nanoModulationPortName(std::uint32_t index);

// The three-way selector of the object type: the integer part of kSelector picks kIn1..kIn3;
// only the picked control is updated.
struct NanoInputSelector {
    NanoControl selector, in1, in2, in3;
    NanoOutputValue out;
    void run();
    void reset();
};

// Products of their inputs' current values.
struct NanoTwoInputOp {
    NanoControl in1, in2;
    NanoOutputValue out;
    void run();
    void reset();
};

struct NanoThreeInputOp {
    NanoControl in1, in2, in3;
    NanoOutputValue out;
    void run();
    void reset();
};

// f(target of kValue): the value is taken from the target at once, never glided.
struct NanoValue {
    enum class Function { Log2, Pow2 };
    Function function = Function::Log2;
    NanoControl value;
    NanoOutputValue out;
    void run();
    void reset();
};

// Two-channel switch: routes its input into channel 0 or 1 by kSelector, crossfading over the call
// in which the channel changes; the channel faded out is cleared at the next run.
struct NanoSelector {
    const float* input = nullptr;
    float channel[2][kBlockCapacity] = {};
    NanoControl selector;
    std::int32_t previousChannel = -1;
    void run(std::uint32_t n);
    void reset();
};

// Dry/wet mixer: kValue -1 passes input 1 only, +1 input 2 only, 0 both at full level; gain
// changes spread linearly over the call.
struct NanoConstantSource {
    const float* input1 = nullptr;
    const float* input2 = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl value;
    void run(std::uint32_t n);
    void reset();
};

// One-pole mean-square meter with integration time kIntegrationTime (seconds).
struct NanoRmsMeter {
    const float* input = nullptr;
    NanoControl integrationTime;
    NanoOutputValue average, maximum, last;
    float sampleRate = 44100.0f;
    float meanSquare = 0.0f;
    void run(std::uint32_t n);
    void reset();
};

struct NanoSignalAdder {
    const float* input1 = nullptr;
    const float* input2 = nullptr;
    float output[kBlockCapacity] = {};
    void run(std::uint32_t n);
};

} // namespace nano
