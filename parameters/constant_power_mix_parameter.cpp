/*
 * Implements the dry/wet mix: each setter maps the amount to two gain targets through gain(), a
 * quarter of the amount for wet and a quarter of its complement for dry, and keeps midiValue in
 * step. init puts both gains at rest, setValue and setMidiFloat let them glide, and text input
 * snaps them.
 */
#include "parameters/constant_power_mix_parameter.h"

#include "platform/convert.h"
#include "platform/text.h"

namespace {

// The dry gain at amount 0, which setValue targets directly when x is negative or not a number.
constexpr float kFullDryGain = 0.9743092f; // gain(0.25)

// Limits to 0 .. 1; a value that is not a number counts as 0.
float unitRange(float a)
{
    return a > 1.0f ? 1.0f : (a > 0.0f ? a : 0.0f);
}

void rest(ParameterSmoothValue& record, float value)
{
    record.current = value;
    record.target = value;
    record.remaining = 0;
}

} // namespace

void ConstantPowerMixParameter::init(std::int32_t newId, float initialAmount, float newMaxAmount,
                                     std::int32_t steps, const char* newName)
{
    name = newName ? newName : "";
    id = newId;
    dryGain.steps = steps;
    wetGain.steps = steps;
    amount = unitRange(initialAmount);
    rest(dryGain, gain((1.0f - amount) / 4.0f));
    rest(wetGain, gain(amount / 4.0f));
    maxAmount = newMaxAmount;
    midiValue = initialAmount * 127.0f;
}

std::int32_t ConstantPowerMixParameter::getMidiValue() const
{
    // A value from 63.5 up to 64 reports as the centre 64 instead of truncating to 63.
    if (midiValue >= 63.5f && midiValue < 64.0f)
        return 64;
    return platform::saturatingCast<std::int32_t>(midiValue);
}

void ConstantPowerMixParameter::retarget()
{
    wetGain.setTarget(gain(amount / 4.0f));
    // 0.25 - amount / 4 equals (1 - amount) / 4, the same dry law that init uses.
    dryGain.setTarget(gain(0.25f - amount / 4.0f));
}

void ConstantPowerMixParameter::setMidiFloat(float x)
{
    midiValue = x;
    const float n = (x > 63.5f && x <= 64.0f) ? 0.5f : x * 0.007874016f;
    amount = unitRange(maxAmount * n);
    retarget();
}

void ConstantPowerMixParameter::setValue(float x)
{
    if (x > maxAmount)
        x = maxAmount;
    // Negative and NaN input both fail this test and take the all-dry targets.
    if (!(x >= 0.0f)) {
        amount = 0.0f;
        wetGain.setTarget(0.0f);
        dryGain.setTarget(kFullDryGain);
    } else {
        amount = x < 1.0f ? x : 1.0f;
        retarget();
    }
    // A zero maxAmount has no MIDI scale; the MIDI value stays at 0 instead of 0/0.
    float midi = maxAmount != 0.0f ? amount / maxAmount * 127.0f : 0.0f;
    if (midi >= 63.5f && midi < 64.0f)
        midi = 64.0f;
    midiValue = midi;
}

void ConstantPowerMixParameter::setValueFromText(const char* text)
{
    setValue(static_cast<float>(platform::parseDouble(text ? text : "")));
    // Snapping after setValue makes a loaded value take effect at once instead of gliding there.
    dryGain.snap();
    wetGain.snap();
}

std::string ConstantPowerMixParameter::getDisplayText() const
{
    return platform::formatToString("%d%%", platform::saturatingCast<int>(getPlainValue() * 100.0f));
}

std::unique_ptr<Parameter> ConstantPowerMixParameter::clone() const
{
    return std::make_unique<ConstantPowerMixParameter>(*this);
}

std::unique_ptr<Parameter> ConstantPowerMixParameter::cloneAs(std::int32_t newId, const char* newName) const
{
    auto copy = std::make_unique<ConstantPowerMixParameter>(*this);
    copy->id = newId;
    copy->name = newName ? newName : "";
    return copy;
}
