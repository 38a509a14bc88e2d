#pragma once
// GuitarCabinet2Module ("guitar_cabinet_2", 1 in / 1 out): the second guitar cabinet, brighter and
// with a higher low cut than "guitar_cabinet", and no early reflections. With "OpenClosed" on
// "Open" the input loses half of a 1.06 ms delayed, 887 Hz low-passed copy of itself (the open
// back's cancellation); "Closed" leaves that copy out. Then a 96 Hz high-pass (Q 1.39), a +12 dB
// high shelf at 6401 Hz, a first-order and a second-order (Q 0.758) low-pass at 3500 Hz. All
// coefficients and the delay are fixed by the sample rate at creation; at low rates the
// second-order sections' frequencies are held at 0.45 of the rate, the first-order ones at a plain
// pass. While "OnOff" is "Off" the output copies the input and nothing advances.
//
// process and reset run on the audio thread (no allocation, no lock); initParameters on the
// control thread.

#include "engine/dsp/negated_ring.h"
#include "engine/dsp/ramped_biquad.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"

#include <cstdint>
#include <iosfwd>

class GuitarCabinet2Module : public StandardModule {
public:
    static constexpr const char* typeId = "guitar_cabinet_2";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kRingLength = 4096;  // a power of two: indices wrap with a mask

    enum Id : std::int32_t { kOpenClosedId = 1, kOnOffId = kOnOffParameterId };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // The ring cleared, every section on its coefficients with cleared memory; the ring positions
    // stay.
    void reset() override;

    EnumParameter onOff;
    EnumParameter openClosed;
    dsp::NegatedRing<kRingLength> ring;  // the negated input
    float ringRate = 44100.0f;
    RampedBiquad backLowPass;   // L1: first order, 887 Hz, on the delayed copy
    RampedBiquad highPass;      // H: 96 Hz
    RampedBiquad shelf;         // S: +12 dB above 6401 Hz
    RampedBiquad lowPass2;      // P: second order, 3500 Hz
    RampedBiquad lowPass1;      // L2: first order, 3500 Hz
};
