#pragma once
// DirectParameter: a value in its own units limited to [min, max], with no MIDI mapping: the
// MIDI-value setters take the value itself. Modules use it for plain numbers and flags they set up
// field by field (value, id, min, max, name; then changed = true); a range of +-1.7e38 means
// unbounded. It is also the parameter behind the direct parameter proxy.
//
// Setters are real-time safe; texts and clones allocate (control thread).

#include "parameters/parameter.h"

#include <cstdint>
#include <string>

class DirectParameter : public Parameter {
public:
    float value = 0.0f;
    std::int32_t id = 0;
    float min = 0.0f;     // lowest value a setter accepts
    float max = 0.0f;     // highest value a setter accepts
    std::string name;
    bool changed = false; // set by every effective setter

    DirectParameter() = default;
    DirectParameter(const DirectParameter&) = default;
    DirectParameter& operator=(const DirectParameter&) = default;

    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }

    void setMidiValue(std::int32_t m) override { setValue(static_cast<float>(m)); }
    std::int32_t getMidiValue() const override;
    // Nothing when x equals the stored value; otherwise stores x limited to [min, max] and sets
    // `changed`. Text reaches here too, so it is limited as well.
    void setValue(float x) override;
    float getValue() const override { return value; }
    void setMidiFloat(float x) override { setValue(x); }
    float getMidiFloat() const override { return value; }
    float getPlainValue() const override { return value; }

    std::unique_ptr<Parameter> clone() const override;
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override;
};
