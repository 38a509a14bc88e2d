#pragma once
// DirectSmoothParameter: a smoothed value in its own units, with no driver and no MIDI mapping:
// every setter, the MIDI-value setters included, takes the value itself, limits it to [min, max]
// and glides to it. It is the auto-modulator of every modulatable parameter and is used directly
// by modules. There is no set-up operation: the owner writes id, min, max, name and the glide's
// steps, current and target directly.
//
// Setters are real-time safe; texts and clones allocate (control thread).

#include "parameters/parameter.h"

#include <cstdint>
#include <string>

class DirectSmoothParameter : public Parameter {
public:
    // The glide; its range fields are unused (the range is min and max below).
    ParameterSmoothValue smoother;
    std::int32_t id = 0;
    float min = 0.0f;    // lowest value a value setter accepts
    float max = 0.0f;    // highest value a value setter accepts
    std::string name;
    bool changed = false; // set by every effective setter

    DirectSmoothParameter() = default;
    DirectSmoothParameter(const DirectSmoothParameter&) = default;
    DirectSmoothParameter& operator=(const DirectSmoothParameter&) = default;

    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }

    void setMidiValue(std::int32_t m) override { setValue(static_cast<float>(m)); }
    std::int32_t getMidiValue() const override;
    void setValue(float x) override;
    float getValue() const override { return smoother.current; }
    void setMidiFloat(float x) override { setValue(x); }
    float getMidiFloat() const override { return smoother.current; }

    std::string getValueText() const override;
    // A jump to the text's number, not clamped; sets `changed`.
    void setValueFromText(const char* text) override;
    float getPlainValue() const override { return smoother.target; }

    std::unique_ptr<Parameter> clone() const override;
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override;

    int getSmootherCount() const override { return 1; }
    ParameterSmoothValue* getSmoother(int) override { return &smoother; }
};
