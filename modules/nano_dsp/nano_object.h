#pragma once
// NanoObject: the struck-object stereo effect as one flat object. Each input is band-limited
// around the chosen pitch (high-pass at half the pitch, low-pass at 64 times it, both moved by the
// tone), gated, expanded, fed into a modal resonator (beam, circular membrane or plate), brought to
// the input's level by an envelope matcher, mixed with the dry signal, amplified and limited. A
// bypass switch crossfades the input around all of it within one call.
//
// Every block is a member; their connections are pointers set once by prepare. The owner
// allocates the object, calls reset, then prepare (or tonkelPrepare) with the sample rate, links
// its parameter values into the twelve object controls and then, per chunk of at most
// kBlockCapacity frames, sets input1/input2, calls process and copies output1/output2.
//
// reset/prepare/snapControls on the control thread; process on the audio thread (no allocation,
// no lock, no system call).

#include "modules/nano_dsp/nano_blocks.h"
#include "modules/nano_dsp/nano_limiter.h"
#include "modules/nano_dsp/nano_stages.h"
#include "modules/nano_dsp/tonkel_gain_block.h"

#include <cstdint>

namespace nano {

// Indices of the object controls (also the synth wrapper's parameter order).
enum NanoObjectControl : std::int32_t {
    kTonkelType,
    kTonkelPitch,
    kTonkelMaterial,
    kTonkelPosition,
    kTonkelTone,
    kTonkelDecay,
    kTonkelMix,
    kTonkelBypass,
    kSyncTempo,
    kSyncPlaying,
    kSyncPlayingPosition,
    kSyncReset,
    kNanoObjectControlCount
};

struct NanoObject {
    const float* input1 = nullptr;
    const float* input2 = nullptr;
    float output1[kBlockCapacity] = {};
    float output2[kBlockCapacity] = {};
    NanoControl controls[kNanoObjectControlCount];
    NanoOutputValue limiterActiveOut;  // "kLimiterActive"
    NanoOutputValue limiterClipOut;    // "kLimiterClip"

    // The blocks; index 0 is the left chain, 1 the right.
    NanoSignalAdder adder[2];
    NanoInputSelector typeSelector;
    NanoConstantSource mixer[2];
    NanoExpander expander[2];
    NanoHighPassStage highPass[2];
    tonkel::GainBlock outputGain[2];
    NanoValue pitchOctave;
    tonkel::GainBlock inputGain[2];
    NanoLimiter limiter;
    NanoTwoInputOp highPassToneFactor;
    NanoEnvelopeMatcherStage envelopeMatcher[2];
    NanoThreeInputOp highPassCutoff;
    NanoTimeSaver timeSaver[2];
    NanoValue highPassTone;
    NanoLowPassStage lowPass[2];
    NanoValue lowPassTone;
    NanoTwoInputOp lowPassToneFactor;
    NanoSelector bypass[2];
    NanoResonatorStage resonator[2];
    NanoTwoInputOp pitchRatio;
    NanoThreeInputOp lowPassCutoff;
    NanoRmsMeter meter[2];

    // Clears everything to the record defaults. Control thread.
    void reset();
    // Names and sets up every control and block for the rate and wires the graph. Control thread.
    void prepare(float sampleRate);
    // Moves every block control to its target and resets the limiter; the object controls are
    // left to the owner. Control thread.
    void snapControls();
    // n samples (1 .. kBlockCapacity; more are cut) from input1/input2 into output1/output2.
    void process(std::uint32_t n);
};

// The entry both owners call: prepare, then both object inputs at the default buffer.
void tonkelPrepare(NanoObject& object, float sampleRate);

} // namespace nano
