// The plug-in's own conversion of the instrument's parameters answers what the scripts' fromNormal and
// toNormal answer, to the bit, for every parameter over its whole range and beyond; a description the
// plug-in cannot follow leaves the parameter to the scripts.

#include "plugin/value_mapping.h"

#include "lua/lua_state.h"
#include "lua/value_formatters_lua.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Out-of-range values fed to both conversions, so the scripts and the plug-in must agree on them
// too.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Loads the product's parameter scripts in a state of the test's own: `list` holds the parameters,
// indexed from 1, and `callbacks` carries the converter functions the plug-in calls.
struct InstrumentScripts : ::testing::Test {
    InstrumentScripts()
    {
        state = createLuaState(nullptr);
        setupLuaState(state, nullptr, "PRODUCT_DIRECTORY=[[tinewood]]");
        const std::string root = std::string(TW_SOURCE_DIR) + "/installation";
        const std::string path = "package.path = '" + root + "/products/tinewood/lua/shared/?.lua;" + root +
                                 "/src/lua/shared/?.lua;' .. package.path";
        // The product's shared folder comes before the general one and both before the existing
        // path, so a module found in both resolves to the product's copy.
        EXPECT_TRUE(runLuaString(state, path.c_str(), 0));
        orv::InitValueFormattersLua(state);
        EXPECT_TRUE(runLuaString(state,
                                 "require 'parameter_converter' callbacks.initializeParameterConverter() "
                                 "list = require 'tinewood_params' params = require 'params'",
                                 0));
    }
    ~InstrumentScripts() override { closeLuaState(state); }

    // The parameter count is the length of `list`, so indexes 1 to n cover every parameter.
    int count()
    {
        lua_getglobal(state, "list");
        const int n = static_cast<int>(lua_objlen(state, -1));
        lua_pop(state, 1);
        return n;
    }
    // callbacks[name](index, value) as the plug-in calls it (a float value, as the host and the store
    // hold it), or the mapping's description for value NaN and name "getParameterMapping".
    std::vector<LuaValue> call(const char* name, int index, double value, int arguments = 2)
    {
        const int top = lua_gettop(state);
        lua_getglobal(state, "callbacks");
        lua_getfield(state, -1, name);
        lua_pushinteger(state, index);
        // With one argument only the index is passed, as `getParameterMapping` takes it; the value
        // is then ignored.
        if (arguments > 1)
            lua_pushnumber(state, value);
        std::vector<LuaValue> results;
        // After the call the function's results start at top + 2, because `callbacks` still sits
        // at top + 1. A failed call leaves `results` empty, and settop drops both the table and
        // any error.
        if (lua_pcall(state, arguments, LUA_MULTRET, 0) == 0)
            for (int i = top + 2; i <= lua_gettop(state); ++i)
                results.push_back(LuaValue::fromStack(state, i));
        lua_settop(state, top);
        return results;
    }
    double number(const char* name, int index, double value)
    {
        const std::vector<LuaValue> results = call(name, index, value);
        // A failure and a non-number result both read as NaN, which `sameBits` matches with the
        // plug-in's own NaN.
        return results.empty() || results[0].kind != LuaValue::kNumber ? kNaN : results[0].number;
    }

    lua_State* state = nullptr;
};

bool sameBits(double a, double b)
{
    // Comparing bytes tells -0.0 from 0.0, which == would not; NaNs count as equal whatever their
    // payload.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

TEST_F(InstrumentScripts, EveryParameterConvertsAsTheScriptsConvertIt)
{
    const int parameters = count();
    ASSERT_GT(parameters, 0);
    // 0.49999997 and 0.50000006 are the floats next to 0.5 on either side, and 1e-30 is a value
    // close to 0. The 4097 steps are rounded to float as the host holds them: step 2048, for
    // example, gives exactly 0.5.
    std::vector<double> normalized = {-1.0, -kInf, kInf, kNaN, 2.0, 1e-30, 0.49999997, 0.5, 0.50000006};
    for (int step = 0; step <= 4096; ++step)
        normalized.push_back(static_cast<float>(step / 4096.0));
    for (int index = 1; index <= parameters; ++index) {
        const ValueMapping mapping = ValueMapping::fromScript(call("getParameterMapping", index, 0.0, 1));
        ASSERT_TRUE(mapping.known()) << "parameter " << index;
        // Each range end is also tried one unit beyond.
        std::vector<double> plains = {kNaN, kInf, -kInf, -1e30, 1e30, 0.0, -1.0, 1.0, mapping.low, mapping.high,
                                      mapping.low - 1.0, mapping.high + 1.0};
        for (const double n : normalized) {
            const double script = number("fromNormal", index, n);
            const double own = mapping.plainFor(n);
            ASSERT_TRUE(sameBits(script, own)) << "parameter " << index << " from " << n << ": " << script << " and " << own;
            // The store holds floats: the plain values the host's values become, and their neighbours.
            const float stored = static_cast<float>(own);
            plains.push_back(stored);
            plains.push_back(std::nextafter(stored, kInf));
            plains.push_back(std::nextafter(stored, -kInf));
        }
        for (const double plain : plains) {
            // Rounded to float as the store holds it before either conversion sees it.
            const double value = static_cast<float>(plain);
            const double script = number("toNormal", index, value);
            const double own = mapping.normalizedFor(value);
            // A NaN from the script is also accepted when the plug-in answers 0.0.
            ASSERT_TRUE(sameBits(script, own) || (std::isnan(script) && own == 0.0))
                << "parameter " << index << " to normal " << value << ": " << script << " and " << own;
        }
    }
}

// These helpers build results as `call` would read them from the stack, so descriptions can be
// tested without a script.
LuaValue text(const char* value)
{
    LuaValue result;
    result.kind = LuaValue::kString;
    result.text = value;
    return result;
}

LuaValue number(double value)
{
    LuaValue result;
    result.kind = LuaValue::kNumber;
    result.number = value;
    return result;
}

LuaValue boolean(bool value)
{
    LuaValue result;
    result.kind = LuaValue::kBoolean;
    result.flag = value ? 1 : 0;
    return result;
}

TEST(ValueMappingDescription, OnlyWhatTheArithmeticCanFollowIsTaken)
{
    using Kind = ValueMapping::Kind;
    struct Case {
        const char* name;
        std::vector<LuaValue> results;
        Kind kind;
    };
    // `kScript` means the plug-in does not follow the description and leaves the conversion to the
    // scripts.
    const Case cases[] = {
        {"nothing", {}, Kind::kScript},
        {"an unknown curve", {text("cubic"), number(0), number(1)}, Kind::kScript},
        {"a number first", {number(1), number(0), number(1)}, Kind::kScript},
        {"linear", {text("linear"), number(-12), number(12), boolean(true)}, Kind::kLinear},
        {"linear without its end", {text("linear"), number(0)}, Kind::kScript},
        {"linear to infinity", {text("linear"), number(0), number(kInf)}, Kind::kScript},
        {"linear from NaN", {text("linear"), number(kNaN), number(1)}, Kind::kScript},
        {"exponential", {text("exponential"), number(0.001), number(2)}, Kind::kExponential},
        {"exponential from 0", {text("exponential"), number(0), number(2)}, Kind::kScript},
        {"choices", {text("choice"), number(3)}, Kind::kChoice},
        {"no choice", {text("choice"), number(0)}, Kind::kScript},
        {"half a choice", {text("choice"), number(2.5)}, Kind::kScript},
        {"choices without a count", {text("choice")}, Kind::kScript},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueMapping::fromScript(c.results).kind, c.kind) << c.name;
    // With whole values set, `plainFor` rounds to the nearest integer. For example, -12 + 24 ×
    // 0.51 = 0.24 gives 0, and -12 + 24 × 0.53 = 0.72 gives 1.
    const ValueMapping whole = ValueMapping::fromScript({text("linear"), number(-12), number(12), boolean(true)});
    EXPECT_EQ(whole.plainFor(0.51), 0.0);
    EXPECT_EQ(whole.plainFor(0.53), 1.0);
}

} // namespace
