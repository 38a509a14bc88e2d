#pragma once
// StringParameter: a parameter whose value is a byte string (any bytes, zero bytes included, with
// an explicit length): a short readout such as "120 BPM, 4/4" or a block of up to several
// kilobytes. It is read and written through the string operations; its value text, the form kept
// in module state text, is the bytes in uppercase hexadecimal. It has no changed flag.
//
// Its numeric operations are no-ops; the string setters and texts allocate (control thread).

#include "parameters/parameter.h"

#include <cstddef>
#include <cstdint>
#include <string>

class StringParameter : public Parameter {
public:
    std::int32_t id = 0;
    std::string name;
    std::string value; // the held bytes

    StringParameter() = default;
    StringParameter(const StringParameter&) = default;
    StringParameter& operator=(const StringParameter&) = default;

    // Reserves `capacity` bytes for the value, then takes the initial value and the name (a null
    // pointer gives an empty text; an unnamed parameter is not written into state text).
    void init(std::int32_t newId, unsigned capacity, const char* initialValue, const char* newName);

    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(std::int32_t) override {}
    std::int32_t getMidiValue() const override { return 0; }
    void setValue(float) override {}
    float getValue() const override { return 0.0f; }
    void setMidiFloat(float) override {}
    float getMidiFloat() const override { return 0.0f; }

    // Two uppercase hexadecimal digits per byte, high half first; empty for an empty value.
    std::string getValueText() const override;
    // Decodes pairs of hexadecimal digits (either case); an odd last character is ignored and any
    // other character counts as 0. The result replaces the value.
    void setValueFromText(const char* text) override;
    // The bytes themselves.
    std::string getDisplayText() const override { return value; }

    // A copy with the same id, name, reserved capacity and every byte of the value.
    std::unique_ptr<Parameter> clone() const override;
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override;

    bool isString() const override { return true; }
    const std::string* getString() const override { return &value; }
    void setString(const std::string& text) override { value = text; }
    void setCString(const char* text) override { value = text ? text : ""; }
    // The value <- `length` bytes from `bytes` (nothing when bytes is null).
    virtual void setStringData(const void* bytes, std::size_t length);
};
