#pragma once
// Parameter_T: the parameter over a mapping driver (drivers.h) and a value store (value_stores.h,
// smooth_value.h). The driver converts between MIDI value and normalized value, the store between
// normalized value and value; Parameter_T adds the identity, the display unit and the changed flag.
//
// Modules hold these by value and read `driver` and `store` directly on the audio thread (or
// through the inline accessors below); the virtual slots serve the engine. The setters are
// real-time safe; init, the texts and the clones allocate (control thread).

#include "parameters/drivers.h"
#include "parameters/parameter.h"
#include "parameters/value_stores.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

template <typename Driver, typename Store>
class Parameter_T : public Parameter {
public:
    static constexpr bool kIntegerStore = std::is_same_v<Store, ParameterIntValue>;
    static constexpr bool kSmoothStore = std::is_same_v<Store, ParameterSmoothValue>;

    std::int32_t id = 0;     // number within the module: events, lists and notifications use it
    std::string name;        // as written in module state text; empty means not written
    std::int32_t unit = 0;   // ParameterUnit of the display text
    bool changed = false;    // set by effective MIDI-value setters; cleared by whoever reads it
    Driver driver;
    Store store;
    float lowest = 0.0f;     // smaller of the bounds given to init (untruncated)
    float highest = 0.0f;    // larger of the bounds given to init (untruncated)

    Parameter_T() = default;
    Parameter_T(const Parameter_T&) = default;
    Parameter_T& operator=(const Parameter_T&) = default;

    // True when the store and driver accept the range (min and max finite and unequal for the
    // float, zero and smoothing stores; max/min positive, finite and not 1 for the exponential
    // driver; any range for the integer store).
    static bool acceptsRange(float minimum, float maximum)
    {
        if (!Driver::acceptsRange(minimum, maximum))
            return false;
        if constexpr (kIntegerStore)
            return true;
        else
            return std::isfinite(minimum) && std::isfinite(maximum) && minimum != maximum;
    }

    // Sets the parameter up; control thread, inside the module's parameter set-up. The default is
    // not clamped, except one that is not a finite number (an init text's "inf" or "nan"): that is
    // held to the range, not-a-number to the minimum. `changed` is left as it was. A range the curve cannot map (see acceptsRange)
    // is refused: the answer is false and the range collapses to the default alone (every MIDI
    // value gives the default, normalized and MIDI values stay 0), so that no conversion divides
    // by zero or yields a value that is not a number.
    bool init(std::int32_t newId, float minimum, float maximum, float defaultValue,
              const char* newName, std::int32_t newUnit)
    {
        id = newId;
        name = newName ? newName : "";
        unit = newUnit;
        const bool accepted = acceptsRange(minimum, maximum);
        if (accepted && !std::isfinite(defaultValue))
            defaultValue = std::isnan(defaultValue) ? minimum
                           : defaultValue > 0.0f    ? std::max(minimum, maximum)
                                                    : std::min(minimum, maximum);
        if (!accepted)
            minimum = maximum = std::isfinite(defaultValue) ? defaultValue : 0.0f;
        store.init(minimum, maximum);
        driver.init(minimum, maximum);
        if constexpr (kIntegerStore) {
            store.value = platform::saturatingCast<std::int32_t>(defaultValue);
            driver.setNormalized(store.normalizedOfValue());
        } else if constexpr (kSmoothStore) {
            // A plain smoothed instance starts at 0 and rises to its default over 1000 steps,
            // while its MIDI and normalized values show the default at once.
            store.current = 0.0f;
            store.target = 0.0f;
            store.step = 0.0f;
            store.remaining = 0;
            store.steps = 1000;
            if (defaultValue != 0.0f) {
                store.target = defaultValue;
                store.remaining = 1000;
                store.step = 0.001f * defaultValue;
            }
            driver.setNormalized(normalizedOf(defaultValue));
        } else {
            driver.setNormalized(store.setValue(defaultValue));
        }
        lowest = minimum < maximum ? minimum : maximum;
        highest = minimum < maximum ? maximum : minimum;
        return accepted;
    }

    // --- Inline reads for modules (no virtual call) ---
    float midiValue() const { return driver.midiValue; }
    std::int32_t midiValueInt() const { return driver.getMidiValue(); }
    float value() const { return store.getValue(); }
    float normalized() const { return driver.normalized; }

    // --- Parameter ---
    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }

    // Audio or control thread; real-time safe.
    void setMidiValue(std::int32_t m) override
    {
        if (m == driver.getMidiValue())
            return;
        if constexpr (kIntegerStore) {
            const std::int64_t limit = static_cast<std::int64_t>(platform::saturatingCast<std::int32_t>(highest))
                                       - platform::saturatingCast<std::int32_t>(lowest);
            const std::int64_t limited = m < limit ? m : limit;
            setIntegerMidi(static_cast<float>(limited), limited);
        } else {
            store.setNormalized(driver.setMidiValue(static_cast<float>(m)));
            changed = true;
        }
    }

    std::int32_t getMidiValue() const override { return driver.getMidiValue(); }

    // Audio or control thread; real-time safe. Never sets `changed`.
    void setValue(float v) override
    {
        if constexpr (kIntegerStore) {
            float r = v >= 0.0f ? std::trunc(v + 0.499f) : std::trunc(v - 0.499f);
            if (r > highest)
                r = highest;
            else if (r < lowest)
                r = lowest;
            store.value = platform::saturatingCast<std::int32_t>(r);
            driver.setNormalized(store.normalizedOfValue());
        } else {
            driver.setNormalized(store.setValue(v));
        }
    }

    float getValue() const override { return store.getValue(); }

    // Audio or control thread; real-time safe. The same MIDI value, or one that is not a number,
    // changes nothing.
    void setMidiFloat(float x) override
    {
        if (x != x)
            return;
        if constexpr (kIntegerStore) {
            x = std::trunc(x + 0.499f);
            if (x == driver.midiValue)
                return;
            const float limit = highest - lowest;
            if (x > limit)
                x = limit;
            setIntegerMidi(x, platform::saturatingCast<std::int32_t>(x));
        } else {
            if (x == driver.midiValue)
                return;
            store.setNormalized(driver.setMidiValue(x));
            changed = true;
        }
    }

    float getMidiFloat() const override { return driver.midiValue; }

    std::string getDisplayText() const override
    {
        return formatDisplayText(unit, getPlainValue(), driver.getMidiValue());
    }

    std::unique_ptr<Parameter> clone() const override { return std::make_unique<Parameter_T>(*this); }

    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override
    {
        auto copy = std::make_unique<Parameter_T>(*this);
        copy->id = newId;
        copy->name = newName ? newName : "";
        return copy;
    }

    std::int32_t getUnit() const override { return unit; }

protected:
    // (v - min) / span of the float-type stores; 0 over a collapsed range. (Member templates, so
    // that an explicit instantiation of the class leaves out the one its store cannot have.)
    template <bool IntegerStore = kIntegerStore>
    float normalizedOf(float v) const
        requires(!IntegerStore)
    {
        return store.span != 0.0f ? (v - store.min) / store.span : 0.0f;
    }

private:
    // Integer store: the MIDI value is the distance of the value from min.
    template <bool IntegerStore = kIntegerStore>
    void setIntegerMidi(float midi, std::int64_t stepsFromMin)
        requires IntegerStore
    {
        driver.setMidiValue(midi);
        store.value = store.fromMin(stepsFromMin);
        changed = true;
    }
};

// The MIDI value truncated toward zero: the engine's common read of switch positions and choice
// indices (for an integer parameter whose range starts at 0, the value itself). Audio thread.
template <typename Driver, typename Store>
inline std::int32_t getValueAsInt(const Parameter_T<Driver, Store>& parameter)
{
    return parameter.driver.getMidiValue();
}

// The twelve instances the module families use, compiled once in parameter_t.cpp.
extern template class Parameter_T<CubeDriver, ParameterFloatValue>;
extern template class Parameter_T<CubeDriver, ParameterSmoothValue>;
extern template class Parameter_T<QuadDriver, ParameterFloatValue>;
extern template class Parameter_T<QuadDriver, ParameterSmoothValue>;
extern template class Parameter_T<LinearDriver, ParameterIntValue>;
extern template class Parameter_T<LinearDriver, ParameterFloatValue>;
extern template class Parameter_T<LinearDriver, ParameterSmoothValue>;
extern template class Parameter_T<SquareDriver, ParameterFloatValue>;
extern template class Parameter_T<SquareDriver, ParameterSmoothValue>;
extern template class Parameter_T<ExponentialDriver, ParameterFloatValue>;
extern template class Parameter_T<ExponentialDriver, ParameterSmoothValue>;
extern template class Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
