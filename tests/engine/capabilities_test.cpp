// The capability vocabulary: codes, their ordered names, and which of them scripts may send.

#include "engine/capabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each code from 0 up to kCapabilityNameCount − 1 must give the same name three ways: straight
// from the table, through capabilityName, and back to the code through capabilityCode. Inserting
// or reordering a name anywhere in the vocabulary therefore breaks this test.
TEST(Capabilities, NamesAreInCodeOrderWithAnEndMarker)
{
    const char* const expected[] = {
        "midi_in", "midi_out", "audio_in", "audio_out", "audio_send", "start_stop_send",
        "poly_cpu_time_saver", "cpu_time_saver", "host_sync", "virtual_sync_input", "master_filter",
        "wrapped_effects", "can_stop_voice", "wake_up", "wrap_module", "wrap_preset",
        "module_proxy_declaration", "pointer", "module_mode", "data_buffer", "proxy_modulator",
        "proxy_poly_modulator", "proxy_multi_modulator", "proxy_mixed_modulator", "multi_pointer",
    };
    // This fails at compile time if the vocabulary gains or loses a name while the expected list
    // here stays the same.
    static_assert(std::size(expected) == kCapabilityNameCount);
    for (int code = 0; code < kCapabilityNameCount; ++code) {
        EXPECT_STREQ(kCapabilityNames[code], expected[code]) << code;
        EXPECT_STREQ(capabilityName(code), expected[code]) << code;
        EXPECT_EQ(capabilityCode(expected[code]), code) << expected[code];
    }
    // The table holds one slot past the last name, and that slot is a null pointer, so the table
    // can be walked until null.
    EXPECT_EQ(kCapabilityNames[kCapabilityNameCount], nullptr);
}

TEST(Capabilities, CodesWithoutANameAndTextsOutsideTheList)
{
    // Display buffer and generic data are codes with no entry in the name table, so they give null
    // just like codes outside the table's range.
    EXPECT_EQ(capabilityName(kCapabilityDisplayBuffer), nullptr);
    EXPECT_EQ(capabilityName(kCapabilityGenericData), nullptr);
    EXPECT_EQ(capabilityName(-1), nullptr);
    EXPECT_EQ(capabilityName(1000), nullptr);
    // Lookup is exact. Different case, a trailing space, a plural, or the text of an unnamed code
    // all give −1.
    for (const char* text : {"", "MIDI_IN", "midi_in ", "pointers", "display_buffer"})
        EXPECT_EQ(capabilityCode(text), -1) << '"' << text << '"';
}

TEST(Capabilities, ScriptsSendTheMasterFilterAndCodes16To24Only)
{
    struct Case {
        const char* name;
        std::int32_t code;  // -1: setCapability raises "Unknown capability: <name>"
    };
    const Case cases[] = {
        {"midi_in", -1},
        {"audio_in", -1},
        {"audio_out", -1},
        {"poly_cpu_time_saver", -1},
        {"host_sync", -1},
        {"virtual_sync_input", -1},
        {"master_filter", 10},
        {"wrapped_effects", -1},
        {"wrap_preset", -1},
        {"module_proxy_declaration", 16},
        {"pointer", 17},
        {"module_mode", 18},
        {"data_buffer", 19},
        {"proxy_modulator", 20},
        {"proxy_poly_modulator", 21},
        {"proxy_multi_modulator", 22},
        {"proxy_mixed_modulator", 23},
        {"multi_pointer", 24},
        {"no_such_capability", -1},
    };
    // For each name, scriptCapabilityCode must give the listed code or −1, and isScriptCapability
    // on the general code must agree. For example, master_filter gives 10 and is accepted, while
    // host_sync has a code but is refused for scripts.
    for (const Case& c : cases) {
        EXPECT_EQ(scriptCapabilityCode(c.name), c.code) << c.name;
        EXPECT_EQ(isScriptCapability(capabilityCode(c.name)), c.code >= 0) << c.name;
    }
    EXPECT_FALSE(isScriptCapability(kCapabilityDisplayBuffer));
    EXPECT_FALSE(isScriptCapability(-1));
}

TEST(Capabilities, TheErrorNamesTheCapability)
{
    EXPECT_EQ(unknownCapabilityError("audio_out"), "Unknown capability: audio_out");
    EXPECT_EQ(unknownCapabilityError("midi_in"), "Unknown capability: midi_in");
    // Format directives in the name are copied into the message as they are, not interpreted.
    EXPECT_EQ(unknownCapabilityError("%s%n"), "Unknown capability: %s%n");
}

} // namespace
