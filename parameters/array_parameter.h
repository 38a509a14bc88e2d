#pragma once
// ArrayParameter: gives a name and an id to a table that its module owns, so that the table is
// listed among the module's parameters. Every numeric and text operation is inert (0 and the empty
// text), so the table is never written into module state text and parameter events change nothing;
// the module reads and writes the table itself. There is no set-up operation: the module writes
// data, id and name and reserves the buffer.
//
// Clones allocate (control thread); everything else is a constant no-op.

#include "parameters/parameter.h"

#include <cstdint>
#include <string>
#include <vector>

template <typename T>
class ArrayParameter : public Parameter {
public:
    T* data = nullptr;                // the module's table; not owned, shared by clones
    std::int32_t id = 0;
    std::string name;
    std::vector<std::uint8_t> buffer; // bytes that travel with the parameter; the module's to use

    ArrayParameter() = default;
    ArrayParameter(const ArrayParameter&) = default;
    ArrayParameter& operator=(const ArrayParameter&) = default;

    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(std::int32_t) override {}
    std::int32_t getMidiValue() const override { return 0; }
    void setValue(float) override {}
    float getValue() const override { return 0.0f; }
    void setMidiFloat(float) override {}
    float getMidiFloat() const override { return 0.0f; }
    std::string getValueText() const override { return {}; }
    void setValueFromText(const char*) override {}
    std::string getDisplayText() const override { return {}; }
    float getPlainValue() const override { return 0.0f; }

    std::unique_ptr<Parameter> clone() const override { return std::make_unique<ArrayParameter>(*this); }

    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override
    {
        auto copy = std::make_unique<ArrayParameter>(*this);
        copy->id = newId;
        copy->name = newName ? newName : "";
        return copy;
    }
};

extern template class ArrayParameter<float>;
extern template class ArrayParameter<int>;
