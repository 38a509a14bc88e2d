#pragma once
// Object, "object" (left, right in / left, right out): the struck-object effect (NanoObject) as a
// module. It owns the processor through an embedded NanoDSPSynthWrapper, which cuts every block
// into equal sub-blocks of about one millisecond (sample rate / 1000 frames), so the processor's
// controls advance about once per millisecond. Its eight parameters are the wrapper's host
// parameters, written into the processor's controls at every block.
//
// Parameters (ids 1 to 8, named after the controls): kTonkelType (1 .. 3: beam, circular membrane,
// plate; default 2), kTonkelPitch (20 .. 4000 Hz), kTonkelMaterial (-3 .. 0.5), kTonkelPosition
// (0.05 .. 0.5), kTonkelTone (-1 .. 1), kTonkelDecay (0.005 .. 5 s), kTonkelMix (-1 dry .. 1 wet),
// kTonkelBypass (1 .. 2: off, on). The two choices count from 1 as the host's choices do; values
// beyond a range act as its end.
//
// initParameters allocates the processor (control thread); process runs on the audio thread (no
// allocation, no lock).

#include "modules/nano_dsp/nano_dsp_synth_wrapper.h"
#include "modules/nano_dsp/nano_object.h"
#include "engine/standard_module.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <iosfwd>

class Object : public StandardModule {
public:
    static constexpr const char* typeId = "object";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr std::int32_t kHostControls = NanoDSPSynthWrapper<nano::NanoObject>::kHostParameterCount;
    // The rates the processor runs at: a module's rate outside them is taken as the nearer end
    // (beyond a megahertz single precision puts the resonator's poles on the unit circle).
    static constexpr std::uint32_t kLowestRate = 1000;
    static constexpr std::uint32_t kHighestRate = 1000000;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // The processor keeps its state across a graph reset.
    void reset() override {}

    NanoDSPSynthWrapper<nano::NanoObject> wrapper;
    Parameter_T<LinearDriver, ParameterFloatValue> parameters[kHostControls];
};
