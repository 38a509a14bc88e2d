#pragma once
// OctalInverterParameter: an adaptor that turns another parameter's MIDI scale upside down (MIDI
// value m is passed on as 127 - m) and passes the value, the texts, the id and the name through
// unchanged; so an adaptor at MIDI value 100 shows its inner parameter's display at MIDI value 27.
// It deletes its inner parameter with itself when it owns it; clones always own their inner copy.
// `inner` must be set before use.
//
// Thread and real-time behaviour are those of the inner parameter's operations.

#include "parameters/parameter.h"

#include <cstdint>
#include <string>

class OctalInverterParameter : public Parameter {
public:
    Parameter* inner = nullptr;
    bool ownsInner = false;

    OctalInverterParameter() = default;
    OctalInverterParameter(Parameter* adapted, bool owns) : inner(adapted), ownsInner(owns) {}
    ~OctalInverterParameter() override;
    OctalInverterParameter(const OctalInverterParameter&) = delete;
    OctalInverterParameter& operator=(const OctalInverterParameter&) = delete;

    std::int32_t getId() const override { return inner->getId(); }
    const char* getName() const override { return inner->getName(); }
    void setMidiValue(std::int32_t m) override;
    std::int32_t getMidiValue() const override;
    void setValue(float value) override { inner->setValue(value); }
    float getValue() const override { return inner->getValue(); }
    void setMidiFloat(float x) override { inner->setMidiFloat(127.0f - x); }
    float getMidiFloat() const override { return 127.0f - inner->getMidiFloat(); }
    std::string getValueText() const override { return inner->getValueText(); }
    void setValueFromText(const char* text) override { inner->setValueFromText(text); }
    std::string getDisplayText() const override { return inner->getDisplayText(); }
    float getPlainValue() const override { return inner->getPlainValue(); }

    std::unique_ptr<Parameter> clone() const override;
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override;
};
