#pragma once
// LinearIntParameter: a whole-number parameter built on a linear float parameter. Any value it is
// given is cut to a whole number toward zero and written back to the inner parameter, while range,
// MIDI mapping, display and the changed flag come from the inner parameter. getMidiValue keeps the
// MIDI value that was asked for; getMidiFloat and the display follow the whole number. Modules use
// it for values that move in whole steps, such as gains in whole decibels.
//
// Setters are real-time safe; init, texts and clones allocate (control thread).

#include "parameters/parameter_t.h"

#include <cstdint>
#include <string>

class LinearIntParameter : public Parameter {
public:
    // Range, driver, normalized and MIDI value, unit and `changed`; unnamed, id equal to the outer id.
    Parameter_T<LinearDriver, ParameterFloatValue> inner;
    std::string name;
    std::int32_t id = 0;
    float midiValue = 0.0f;     // the MIDI value as last given or computed, before the whole-number step
    std::int32_t intValue = 0;  // the whole-number value modules read

    LinearIntParameter() = default;
    LinearIntParameter(const LinearIntParameter&) = default;
    LinearIntParameter& operator=(const LinearIntParameter&) = default;

    // The set-up modules perform: outer id and name, the inner parameter over the range (refused
    // ranges as in Parameter_T::init), then the whole-number step once. Control thread.
    bool init(std::int32_t newId, float minimum, float maximum, float defaultValue, const char* newName,
              std::int32_t unit);

    // midiValue <- inner MIDI value; intValue <- inner value truncated; inner value <- intValue.
    void takeWholeNumber();

    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(std::int32_t m) override;
    std::int32_t getMidiValue() const override;
    void setValue(float x) override;
    float getValue() const override { return static_cast<float>(intValue); }
    void setMidiFloat(float x) override;
    float getMidiFloat() const override { return inner.driver.midiValue; }
    std::string getDisplayText() const override { return inner.getDisplayText(); }

    std::unique_ptr<Parameter> clone() const override;
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override;

    std::int32_t getUnit() const override { return inner.unit; }
};
