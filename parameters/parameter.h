#pragma once
// The interface of every module parameter. A parameter is read and set in three forms: the MIDI
// value (float on the scale 0 to 127, also read as an integer), the normalized value (0 to 1,
// derived by a mapping driver) and the value in its own units. It also has two texts: the value
// text, which is the persisted form in module state text, and the display text with units and
// choice words for editors and hosts.
//
// Parameter holds no data. The implementations (Parameter_T and the derived kinds) are held by
// value inside their module's state; clones are heap objects owned by the caller.
//
// Threads: a parameter has no lock and no atomic field. The numeric setters and getters are
// real-time safe (no allocation) and run on the thread that processes the owning module; the text
// operations, init and clones allocate and belong on a control thread.

#include "parameters/smooth_value.h"

#include <cstdint>
#include <memory>
#include <string>

// Selects the display text of a parameter (getDisplayText); see formatDisplayText.
enum ParameterUnit : std::int32_t {
    UnitMidiValue = 0,        // the MIDI value as an integer
    UnitNumber = 1,           // the value with 2, 1 or 0 decimals
    UnitMidiPercent = 2,      // the MIDI value as a percentage of 127
    UnitHertz = 3,            // value " Hz"
    UnitDecibel = 4,          // value " dB"
    UnitDecibelOff = 5,       // as UnitDecibel, "-inf dB" at MIDI value 0
    UnitPercent = 6,          // value x 100 "%"
    UnitPercentOff = 7,       // as UnitPercent, "0%" at MIDI value 0
    UnitBpm = 8,              // value " BPM"
    UnitOnOff = 9,            // "Off" / "On"
    UnitGainDecibel = 10,     // a gain factor shown in decibels
    UnitGainDecibelOff = 11,  // as UnitGainDecibel, "-inf dB" below MIDI value 1
    UnitHertzAsBpm = 12,      // a rate in Hz shown per minute
    UnitBpmAsHertz = 13,      // a rate per minute shown in Hz
    UnitSeconds = 14,         // seconds, or milliseconds below 1 s
    UnitSecondsOff = 15,      // as UnitSeconds, "0 s" at MIDI value 0
    UnitMilliseconds = 16,    // seconds shown in milliseconds
    UnitMonoStereo = 17,      // "Mono" / "Stereo"
    UnitWaveShape = 18,       // "Triangular" / "Corvane"
    UnitInternalExternal = 19,// "Internal" / "External"
    UnitPeriod = 20,          // a frequency shown as its period
    UnitMonoPoly = 21,        // "Mono" / "Poly"
    UnitPlain = 22,           // same text as UnitNumber
};

class Parameter {
public:
    Parameter() = default;
    virtual ~Parameter() = default;

    // Identity. Any thread; real-time safe.
    virtual std::int32_t getId() const = 0;
    // The name's characters; never null (empty when the parameter has no name).
    virtual const char* getName() const = 0;

    // The three faces. Audio or control thread; real-time safe (no allocation, no lock).
    virtual void setMidiValue(std::int32_t midiValue) = 0;
    virtual std::int32_t getMidiValue() const = 0;
    virtual void setValue(float value) = 0;
    virtual float getValue() const = 0;
    virtual void setMidiFloat(float midiValue) = 0;
    virtual float getMidiFloat() const = 0;

    // Texts. Control thread; they allocate.
    // Default: getValue() in general notation with six significant digits ("0.5", "1.23457e+06").
    virtual std::string getValueText() const;
    // Default: atof semantics (0 when the text holds no number; null reads as empty), then setValue
    // through the virtual slot.
    virtual void setValueFromText(const char* text);
    // Default: getPlainValue() in the general notation of getValueText.
    virtual std::string getDisplayText() const;
    // Audio or control thread; real-time safe.
    // Default: getValue(). Smoothed parameters answer the value being approached.
    virtual float getPlainValue() const;

    // A new parameter of the same concrete class, owned by the caller. Control thread; allocates.
    virtual std::unique_ptr<Parameter> clone() const = 0;
    // As clone, then the copy takes the given id and name (name must not be null).
    virtual std::unique_ptr<Parameter> cloneAs(std::int32_t id, const char* name) const = 0;

    // The glide records this parameter owns; StandardModule collects them so that its reset can
    // end every glide. Defaults: 0 and null. Any thread; real-time safe.
    virtual int getSmootherCount() const;
    virtual ParameterSmoothValue* getSmoother(int index);

    // Text-valued parameters. Defaults: false, null, and setters that do nothing. The setters of a
    // string parameter allocate (control thread); the queries are real-time safe.
    virtual bool isString() const;
    virtual const std::string* getString() const;
    virtual void setString(const std::string& text);
    virtual void setCString(const char* text);

    // The ParameterUnit that selects the display text. Default: UnitNumber. Any thread.
    virtual std::int32_t getUnit() const;

protected:
    // Protected so that no parameter is copied through the interface (which would slice it); the
    // concrete classes copy, and clone and cloneAs build on that.
    Parameter(const Parameter&) = default;
    Parameter& operator=(const Parameter&) = default;
};

// Text of a value in general notation with `significant` significant digits: plain decimals when
// the decimal exponent lies from -4 to significant - 1, else scientific with at least two exponent
// digits; trailing zeros and point dropped; full stop as separator. Any thread; allocates.
std::string formatGeneral(double value, int significant = 6);

// The display text of a value V whose MIDI value truncated toward zero is M, by unit; a unit
// outside 0 to 22 is shown as UnitNumber. Any thread; allocates.
std::string formatDisplayText(std::int32_t unit, float value, std::int32_t midi);
