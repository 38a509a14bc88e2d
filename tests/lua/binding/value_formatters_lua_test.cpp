/*
 * Tests the Lua bindings that InitValueFormattersLua installs. These are the orvValueFormatters
 * module, with get, exists and readTypedValue, and formatter objects of type
 * const_class<OrvValueFormatter>, whose ValueToString, StringToValue and SupportsStringToValue
 * call the C++ formatters. The tests compare eval and run output with exact strings, including the
 * argument errors raised by the binding layer. Later tests check that formatter objects stay owned
 * by C++, that a second initialization returns at once, and that a failed initialization is
 * reported and can be retried.
 */
#include "lua/value_formatters_lua.h"

#include "lua/binding/lua_binding.h"
#include "parameters/formatters.h"

#include "binding_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using binding_test::LuaFixture;

// A second bound class, used to pass a wrong-typed self; needsUpdate only gives it a method to
// bind.
class Painter {
public:
    virtual ~Painter() = default;
    bool needsUpdate() const { return true; }
};

class ValueFormattersLua : public LuaFixture {
protected:
    // Every test starts with the formatter bindings already registered on the state.
    ValueFormattersLua() { orv::InitValueFormattersLua(state); }
};

TEST_F(ValueFormattersLua, FormatAndParseByName)
{
    struct Case {
        const char* expression;
        const char* value;
    };
    // Numeric strings such as '440' are accepted as numbers. Unparsable text such as 'abc' yields
    // StringToValue's second argument, 0.5. The '-inf\0xyz' case gives the same 0.001 as '-inf',
    // so the text is read only up to the embedded zero byte.
    const Case cases[] = {
        {"orvValueFormatters.get('hertz'):ValueToString(440, 20, 20000, 632)", "440Hz"},
        {"orvValueFormatters.get('hertz'):ValueToString('440', 20, 20000, 632)", "440Hz"},
        {"orvValueFormatters.get('gain in decibels'):ValueToString(0.5, 0, 1, 0.5)", "-6.0dB"},
        {"orvValueFormatters.get('gain in decibels'):ValueToString(0, 0, 1, 0.5)", "-inf dB"},
        {"orvValueFormatters.get('generic linear'):ValueToString(-0.004, -1, 1, 0)", "0.00"},
        {"orvValueFormatters.get('full stereo pan'):ValueToString(-1, -1, 1, 0)", "L 100"},
        {"orvValueFormatters.get('percent normal (flex)'):ValueToString(0.25, 0, 1, 0.25)", "50.0%"},
        {"orvValueFormatters.get('percent'):StringToValue('50', 0.2, 0, 100, 50)", "0.5"},
        {"orvValueFormatters.get('gain in decibels'):StringToValue('-inf', 0.5, 0.001, 4, 1)", "0.001"},
        {"orvValueFormatters.get('gain in decibels'):StringToValue('abc', 0.5, 0.001, 4, 1)", "0.5"},
        {"orvValueFormatters.get('gain in decibels'):StringToValue('-inf\\0xyz', 0.5, 0.001, 4, 1)", "0.001"},
        {"orvValueFormatters.get('full stereo pan'):SupportsStringToValue()", "false"},
        {"orvValueFormatters.get('bipolar mix'):SupportsStringToValue()", "false"},
        {"orvValueFormatters.get('percent'):SupportsStringToValue()", "true"},
        {"orvValueFormatters.readTypedValue('1.5 kHz', 'Hz')", "1500"},
        {"orvValueFormatters.readTypedValue('-inf dB', 'dB') == -math.huge", "true"},
        {"tostring(orvValueFormatters.readTypedValue('50 %', 'dB'))", "nil"},
        {"orvValueFormatters.exists('hertz')", "true"},
        {"orvValueFormatters.exists('Hertz')", "false"},
        {"getmetatable(orvValueFormatters.get('hertz')).___type", "const_class<OrvValueFormatter>"},
        {"rawget(orvValueFormatters, '___type')", "module<orvValueFormatters>"},
        {"__orv_value_formatters_initialized", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.value) << c.expression;
}

TEST_F(ValueFormattersLua, WrongArgumentsRaiseTheLayersErrors)
{
    struct Case {
        const char* code;
        const char* error;
    };
    // Lua counts arguments without self for a colon call and with self for a dot call, so the same
    // missing value is #4 in the first case and #5 in the second.
    const Case cases[] = {
        {"orvValueFormatters.get('hertz'):ValueToString(440, 20, 20000)",
         "test:1: bad argument #4 to 'ValueToString' (number expected, got no value)"},
        {"local f = orvValueFormatters.get('hertz'); f.ValueToString(f, 440, 20, 20000)",
         "test:1: bad argument #5 to 'ValueToString' (number expected, got no value)"},
        {"orvValueFormatters.get('hertz'):ValueToString('x', 20, 20000, 632)",
         "test:1: bad argument #1 to 'ValueToString' (number expected, got string)"},
        {"orvValueFormatters.get('percent'):StringToValue({}, 0, 0, 1, 0.5)",
         "test:1: bad argument #1 to 'StringToValue' (string expected, got table)"},
        {"orvValueFormatters.get({})", "test:1: bad argument #1 to 'get' (string expected, got table)"},
        {"orvValueFormatters.exists()", "test:1: bad argument #1 to 'exists' (string expected, got no value)"},
        {"local f = orvValueFormatters.get('hertz'); f.ValueToString({}, 1, 2, 3, 4)",
         "test:1: expect userdata, got table"},
        {"local f = orvValueFormatters.get('hertz'); f.SupportsStringToValue(pluginGUI.PainterObject.make())",
         "test:1: bad argument #1 to 'SupportsStringToValue' "
         "(const_class<OrvValueFormatter> expected, got class<pluginGUI.PainterObject>)"},
        {"orvValueFormatters.get('hertz').unit = 'kHz'",
         "test:1: property 'const_class<OrvValueFormatter>.unit' is not found or not writable"},
        {"OrvValueFormatter()", "test:1: attempt to call global 'OrvValueFormatter' (a table value)"},
    };
    // Static, so the captureless make lambda can return its address and the object outlives the
    // state.
    static Painter painter;
    // Binds pluginGUI.PainterObject so that an object of another bound class can be passed as self
    // to SupportsStringToValue.
    LuaIntf::runProtected(state, [](lua_State* L) {
        const LuaIntf::LuaRef gui = LuaIntf::ModuleBinding::bind(L, LuaIntf::LuaRef::globals(L), "pluginGUI").table();
        LuaIntf::ClassBinding<Painter>::bind(L, gui, "PainterObject")
            .addFunction("NeedsUpdate", &Painter::needsUpdate)
            .addStaticFunction("make", []() -> Painter* { return &painter; });
    });
    for (const Case& c : cases)
        EXPECT_EQ(run(c.code), c.error) << c.code;
}

TEST_F(ValueFormattersLua, UnknownNamesGiveTheFallbackFormatter)
{
    // An unknown name prints a notice to stdout, so the output is captured to check it.
    testing::internal::CaptureStdout();
    // The number 42 is taken as the name '42'; no formatter has that name, so the fallback formats
    // 1.5 with two decimals.
    const std::string text = eval("orvValueFormatters.get(42):ValueToString(1.5, 0, 10, 5)");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "1.50");
    EXPECT_EQ(printed, "No formatter named '42' was defined.\n");
    testing::internal::CaptureStdout();
    // Names are case-sensitive, so 'Hertz' gets the fallback: its StringToValue returns the given
    // 0.25, and it reports no parsing support.
    EXPECT_EQ(eval("orvValueFormatters.get('Hertz'):StringToValue('3', 0.25, 0, 10, 5)"), "0.25");
    EXPECT_EQ(eval("orvValueFormatters.get('Hertz'):SupportsStringToValue()"), "false");
    // The notices from the two lookups above are captured only to keep them out of the output.
    testing::internal::GetCapturedStdout();
}

TEST_F(ValueFormattersLua, FormatterObjectsAreNotOwnedByLua)
{
    const orv::Formatter* hertz = orv::getValueFormatter("hertz");
    // Creating and collecting a hundred Lua handles must neither free nor replace the C++
    // formatter, so the pointer stays the same and still formats.
    ASSERT_EQ(run("for i = 1, 100 do orvValueFormatters.get('hertz') end\n"
                  "collectgarbage(); collectgarbage()"),
              "");
    EXPECT_EQ(orv::getValueFormatter("hertz"), hertz);
    char buffer[16];
    hertz->valueToString(440.0, 20.0, 20000.0, 632.0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "440Hz");
}

TEST_F(ValueFormattersLua, RegistersOncePerState)
{
    // Clearing get makes a repeated registration visible, because a full registration would
    // restore get.
    ASSERT_EQ(run("orvValueFormatters.get = nil"), "");
    orv::InitValueFormattersLua(state);
    EXPECT_EQ(eval("orvValueFormatters.get"), "nil") << "the second call returns at once";
    EXPECT_EQ(lua_gettop(state), 0);
}

TEST_F(LuaFixture, FailedFormatterRegistrationIsReportedAndRetried)
{
    // A number occupying the global name the class binds to makes registration throw.
    ASSERT_EQ(run("OrvValueFormatter = 5"), "");
    testing::internal::CaptureStderr();
    orv::InitValueFormattersLua(state);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("Caught exception calling Lua from OrvMultiParameterControllerLua::Init(): ", 0), 0u)
        << printed;
    // The initialized flag is set only on success, which is what lets the next call retry.
    EXPECT_EQ(eval("__orv_value_formatters_initialized"), "nil");
    EXPECT_EQ(lua_gettop(state), 0);

    ASSERT_EQ(run("OrvValueFormatter = nil"), "");
    orv::InitValueFormattersLua(state);
    // With the name cleared, the retry registers fully and formatters work.
    EXPECT_EQ(eval("orvValueFormatters.get('bpm'):ValueToString(120, 20, 300, 120)"), "120BPM");
}

} // namespace
