/*
 * Holds the default text behaviour of every parameter and the unit-driven display formatting. The
 * value text round-trips through formatGeneral and parseDouble. The display text of a Parameter_T
 * comes from formatDisplayText, which picks decimals by magnitude and switches to choice words or
 * "-inf" from the MIDI value.
 */
#include "parameters/parameter.h"

#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>

std::string Parameter::getValueText() const
{
    return formatGeneral(getValue());
}

void Parameter::setValueFromText(const char* text)
{
    setValue(static_cast<float>(platform::parseDouble(text ? text : "")));
}

std::string Parameter::getDisplayText() const
{
    // Goes through getPlainValue, so a smoothed parameter shows the value it is approaching.
    return formatGeneral(getPlainValue());
}

float Parameter::getPlainValue() const
{
    return getValue();
}

int Parameter::getSmootherCount() const
{
    return 0;
}

ParameterSmoothValue* Parameter::getSmoother(int)
{
    return nullptr;
}

bool Parameter::isString() const
{
    return false;
}

const std::string* Parameter::getString() const
{
    return nullptr;
}

void Parameter::setString(const std::string&) {}

void Parameter::setCString(const char*) {}

std::int32_t Parameter::getUnit() const
{
    return UnitNumber;
}

std::string formatGeneral(double value, int significant)
{
    return platform::formatToString("%.*g", significant, value);
}

namespace {

std::string fixed(double value, int decimals, const char* suffix)
{
    return platform::formatToString("%.*f%s", decimals, value, suffix);
}

std::string integer(float value, const char* suffix)
{
    return platform::formatToString("%d%s", platform::saturatingCast<int>(value), suffix);
}

// Seconds below one shown as whole milliseconds, else seconds with 1 or 0 decimals.
std::string seconds(float s)
{
    // 0.25 gives "250 ms", 2.5 gives "2.5 s" and 150 gives "150 s".
    if (std::fabs(s) < 1.0f)
        return integer(s * 1000.0f, " ms");
    return fixed(s, std::fabs(s) < 100.0f ? 1 : 0, " s");
}

std::string decibels(float d)
{
    return fixed(d, std::fabs(d) < 10.0f ? 1 : 0, " dB");
}

std::string gainDecibels(float gain)
{
    // Zero and not-a-number have no logarithm to show. The comparison with itself is true only for
    // not-a-number.
    if (gain == 0.0f || gain != gain)
        return "-inf dB";
    // 8.685889 is 20 / ln 10, which turns the natural logarithm into 20·log10. A gain of 0.5 gives
    // -6.02, shown as "-6.0 dB".
    return decibels(8.685889f * std::log(gain));
}

} // namespace

std::string formatDisplayText(std::int32_t unit, float v, std::int32_t m)
{
    switch (unit) {
    case UnitMidiValue:
        return platform::formatToString("%d", m);
    case UnitMidiPercent:
        // 64 × 100 / 127 would read "50.4%", so the middle position is pinned to an even half.
        if (m == 64)
            return "50%";
        // 0.78740156 is 100 / 127, so m = 127 gives "100%".
        return formatGeneral(static_cast<float>(m) * 0.78740156f, 3) + "%";
    case UnitHertz:
        // 2.5 gives "2.50 Hz", 440 gives "440.0 Hz" and 12000 gives "12000 Hz".
        return fixed(v, v < 10.0f ? 2 : v < 10000.0f ? 1 : 0, " Hz");
    case UnitDecibelOff:
        if (m <= 0)
            return "-inf dB";
        [[fallthrough]];
    case UnitDecibel:
        return decibels(v);
    case UnitPercentOff:
        if (m <= 0)
            return "0%";
        [[fallthrough]];
    case UnitPercent:
        return integer(v * 100.0f, "%");
    case UnitBpm:
        return fixed(v, v < 100.0f ? 1 : 0, " BPM");
    case UnitOnOff:
        return m == 0 ? "Off" : "On";
    case UnitGainDecibel:
        return gainDecibels(v);
    case UnitGainDecibelOff:
        return m < 1 ? "-inf dB" : gainDecibels(v);
    case UnitHertzAsBpm: {
        const float perMinute = v * 60.0f;
        return fixed(perMinute, perMinute < 100.0f ? 1 : 0, " BPM");
    }
    case UnitBpmAsHertz: {
        // 0.016666668 is 1 / 60, turning a count per minute into a count per second.
        const float hertz = v * 0.016666668f;
        return fixed(hertz, hertz < 100.0f ? 1 : 0, " Hz");
    }
    case UnitSeconds:
        return seconds(v);
    case UnitSecondsOff:
        if (m == 0)
            return "0 s";
        // Unlike seconds(), only positive values below 1 switch to milliseconds; a negative value
        // stays in seconds.
        if (v > 0.0f && v < 1.0f)
            return integer(v * 1000.0f, " ms");
        return fixed(v, std::fabs(v) < 100.0f ? 1 : 0, " s");
    case UnitMilliseconds:
        return fixed(v * 1000.0f, 2, " ms");
    case UnitMonoStereo:
        return m == 0 ? "Mono" : "Stereo";
    case UnitWaveShape:
        return m == 0 ? "Triangular" : "Corvane";
    case UnitInternalExternal:
        return m == 0 ? "Internal" : "External";
    case UnitPeriod:
        // A frequency of 4 Hz has a period of 0.25 s, shown as "250 ms".
        return seconds(1.0f / v);
    case UnitMonoPoly:
        return m == 0 ? "Mono" : "Poly";
    default: // UnitNumber, UnitPlain and any unknown unit
        // 0.5 gives "0.50", 3.5 gives "3.5" and 42 gives "42".
        return fixed(v, std::fabs(v) < 1.0f ? 2 : std::fabs(v) < 10.0f ? 1 : 0, "");
    }
}
