#pragma once
// The host listener: the object that receives parameter reports from the modules of a graph
// (their `listener`) and from MIDI-learn controllers. The graph host hands the same listener to
// every module it adds; the higher layers (the Lua synth interface, the plug-in's synth wrapper
// module) implement postMessage.
//
// Threads: called wherever the module is changed (the audio thread for parameter events, the
// control thread for text loads). Implementations must not block; the base reports do not
// allocate except parameterTextChanged, which copies its text.

#include "engine/vocabulary.h"

#include <cstdint>

struct module_record;

struct OrvGuiMessage {
    std::int32_t kind;       // GuiMessageKind
    std::int32_t code;       // the parameter id for parameter reports
    std::int32_t module_id;
    union {
        std::int32_t int_value;
        float float_value;
        double double_value;
        char* text;
        struct {
            void (*function)(module_record*);
            module_record* record;
        } call;
    };
};

class OrvGuiQueueWriter {
public:
    virtual ~OrvGuiQueueWriter() = default;

    virtual void postMessage(const OrvGuiMessage& message) = 0;

    // Reads the parameter through the module's get_parameter_event and, when that fills the event,
    // posts its value: an integer MIDI value as kind 1, a float (MIDI value or value) as kind 2.
    // Text values are not posted here.
    virtual void parameterChanged(module_record* module, std::int32_t parameterId);
    virtual void parameterIntChanged(module_record* module, std::int32_t parameterId, std::int32_t value);
    virtual void parameterValueChanged(module_record* module, std::int32_t parameterId, float value);
    // Posts a kind-3 message with a heap copy of the text (nothing when the copy fails).
    virtual void parameterTextChanged(module_record* module, std::int32_t parameterId, const char* text);
};
