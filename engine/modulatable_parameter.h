#pragma once
// Modulatable parameters: an ordinary parameter P that carries its auto-modulator beside it, a
// smoothed, unbounded offset that is set by id or name like any module parameter while P keeps the
// value the user set. The modulator becomes a module parameter of its own (id plus
// kAutoModulatorIdOffset, name plus kAutoModulatorSuffix; engine/vocabulary.h) the moment
// module_add_parameter registers P.
//
// How modules use it: the effective value is P's value plus the modulator's current value, limited
// to P's lowest..highest, for linear and direct mappings; P's value times 2^modulator (octaves),
// limited likewise, for the exponential driver; the direct parameter proxy adds it without limits.
// A module that glides P ticks the modulator's record too (getSmoother(1)).
//
// Also here: ModulationMatrixParameter, a bipolar modulation amount -Range..Range centred on MIDI
// value 63.5.
//
// Threads: registration belongs on the control thread; setters and reads are real-time safe.

#include "engine/vocabulary.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/parameter.h"
#include "platform/convert.h"

#include <cstdint>
#include <memory>
#include <string>


// The part of a modulatable parameter through which the engine finds its modulator; reached from a
// Parameter by dynamic_cast.
class ModulatableParameterInterface {
public:
    DirectSmoothParameter modulator;  // the auto-modulator: an unscaled smoothed offset
    bool parameterSmoothed = false;   // P has a smoother of its own; set at registration
    bool modulatorRegistered = false; // the modulator was prepared for a module; set at registration

    ModulatableParameterInterface() = default;
    virtual ~ModulatableParameterInterface() = default;
    ModulatableParameterInterface(const ModulatableParameterInterface&) = delete;
    ModulatableParameterInterface& operator=(const ModulatableParameterInterface&) = delete;

    // The extended parameter P.
    virtual Parameter* getParameter() = 0;
    // 0 when P is not smoothed; when it is, 2 once the modulator is registered, 1 before.
    virtual int getSmootherCount() const = 0;
    // P not smoothed: the modulator's record whatever the index. P smoothed: index 0 P's own
    // record, any other index the modulator's.
    virtual ParameterSmoothValue* getSmoother(int index) = 0;

    // Registration, as module_add_parameter performs it once P is listed: names and numbers the
    // modulator after P, gives it P's glide length (0 when P jumps), puts it at rest on 0 with an
    // unbounded range, and returns it so that it is added with P's flags. Control thread.
    Parameter* prepareModulator();
};

// The auto-modulator's present offset: octaves for an exponential mapping, units for a linear one.
// Any thread; real-time safe.
inline float modulator_offset(const ModulatableParameterInterface& parameter)
{
    return parameter.modulator.smoother.current;
}

// P extended by its auto-modulator: the interface's fields followed by a complete P. Every
// operation of P stays P's own except the smoother queries, which answer as the interface does;
// clone and cloneAs of the P part give a plain P.
template <typename P>
class ModulatableParameter : public ModulatableParameterInterface, public P {
public:
    ModulatableParameter() = default;

    Parameter* getParameter() override { return this; }

    int getSmootherCount() const override
    {
        if (!isSmoothed())
            return 0;
        return modulatorRegistered ? 2 : 1;
    }

    ParameterSmoothValue* getSmoother(int index) override
    {
        if (isSmoothed() && index == 0)
            return P::getSmoother(0);
        return &modulator.smoother;
    }

private:
    bool isSmoothed() const { return P::getSmootherCount() != 0; }
};

// A bipolar modulation amount from -Range to Range, with MIDI value 63.5 as its centre. No
// changed flag and no set-up: the owning module writes the four fields directly (for example value
// 0 with MIDI value 63.5). Setters limit their input instead of refusing it and never notify.
template <int Range>
class ModulationMatrixParameter : public Parameter {
public:
    std::int32_t id = 0;
    std::string name;
    float value = 0.0f;      // -Range .. Range
    float midiValue = 0.0f;  // 0 .. 127

    ModulationMatrixParameter() = default;
    ModulationMatrixParameter(const ModulationMatrixParameter& other) = default;
    ModulationMatrixParameter& operator=(const ModulationMatrixParameter&) = default;

    std::int32_t getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }

    void setMidiValue(std::int32_t m) override { setMidiFloat(static_cast<float>(m)); }
    std::int32_t getMidiValue() const override { return platform::saturatingCast<std::int32_t>(midiValue); }
    void setValue(float x) override
    {
        value = x < -kRange ? -kRange : (x > kRange ? kRange : x);
        midiValue = value * kMidiPerUnit + 63.5f;
    }
    float getValue() const override { return value; }
    void setMidiFloat(float x) override
    {
        midiValue = x < 0.0f ? 0.0f : (x > 127.0f ? 127.0f : x);
        value = (midiValue - 63.5f) * kUnitsPerMidi;
    }
    float getMidiFloat() const override { return midiValue; }
    float getPlainValue() const override { return value; }

    std::unique_ptr<Parameter> clone() const override
    {
        return std::make_unique<ModulationMatrixParameter>(*this);
    }
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override
    {
        auto copy = std::make_unique<ModulationMatrixParameter>(*this);
        copy->id = newId;
        copy->name = newName ? newName : "";
        return copy;
    }

    std::int32_t getUnit() const override { return UnitPlain; }

private:
    static constexpr float kRange = static_cast<float>(Range);
    // 2 Range / 127 and its inverse, in single precision (0.15748031 and 6.35 for Range 10).
    static constexpr float kUnitsPerMidi = static_cast<float>(2.0 * Range / 127.0);
    static constexpr float kMidiPerUnit = static_cast<float>(127.0 / (2.0 * Range));
};
