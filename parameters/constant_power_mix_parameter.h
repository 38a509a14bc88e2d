#pragma once
// ConstantPowerMixParameter: a dry/wet mix amount from 0 (all dry) to 1 (all wet) that keeps two
// smoothed gains computed by a fixed cubic law, whose sum of powers stays near constant across the
// mix. The module multiplies the dry and the processed signal by the gains' `current` values and
// ticks both records per sample; StandardModule collects both records and its reset snaps them.
// The gains are computed once per setter call, never per sample.
//
// Setters are real-time safe; init, texts and clones allocate (control thread).

#include "parameters/parameter.h"

#include <cstdint>
#include <string>

class ConstantPowerMixParameter : public Parameter {
public:
    std::int32_t id = 0;
    std::string name;
    float amount = 0.0f;            // 0 all dry .. 1 all wet
    ParameterSmoothValue dryGain;   // glide only; its range fields are unused
    ParameterSmoothValue wetGain;
    float midiValue = 0.0f;         // 0 .. 127
    float maxAmount = 0.0f;         // the amount MIDI value 127 stands for

    // The gain at e = amount / 4 (0 .. 0.25): G(0) = 0, G(0.25) = 0.9743092. Single precision, in
    // this order of operations.
    static float gain(float e) { return (e * e * 20.785267f + 10.392633f) * e + e * e * (-31.177902f); }

    ConstantPowerMixParameter() = default;
    ConstantPowerMixParameter(const ConstantPowerMixParameter&) = default;
    ConstantPowerMixParameter& operator=(const ConstantPowerMixParameter&) = default;

    // Sets the mix up with both gains at rest on `initialAmount` (limited to 0 .. 1) and glides of
    // `steps` steps; the MIDI value is initialAmount x 127, unlimited. Control thread.
    void init(std::int32_t newId, float initialAmount, float newMaxAmount, std::int32_t steps,
              const char* newName);

    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(std::int32_t m) override { setMidiFloat(static_cast<float>(m)); }
    std::int32_t getMidiValue() const override;
    // Limits x to 0 .. maxAmount and to at most 1; the gains glide to the new targets.
    void setValue(float x) override;
    float getValue() const override { return amount; }
    // amount <- maxAmount x (x / 127, exactly 0.5 for 63.5 < x <= 64), limited to 0 .. 1; every
    // call retargets the gains.
    void setMidiFloat(float x) override;
    float getMidiFloat() const override { return midiValue; }
    // setValue, then both gains snap to their targets.
    void setValueFromText(const char* text) override;
    // The amount as a whole percentage: 0.5 shows "50%".
    std::string getDisplayText() const override;

    std::unique_ptr<Parameter> clone() const override;
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override;

    int getSmootherCount() const override { return 2; }
    // The dry gain for index 0, the wet gain for any other index.
    ParameterSmoothValue* getSmoother(int index) override { return index == 0 ? &dryGain : &wetGain; }

private:
    void retarget();
};
