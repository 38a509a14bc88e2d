/*
 * Tests the Lua class binding through a fixture that binds Account, a Painter/Waveform pair and
 * helper modules into the state each test's LuaFixture creates. Each test runs script text and
 * compares results or error texts. Three global counters track construction and destruction of
 * Account and Guard. They show which objects Lua owns, which it only points at, and whether errors
 * unwind through C++ frames. ConversionTest binds small echo functions under "as" to show how each
 * declared C++ parameter type converts Lua values and how results come back.
 */
#include "lua/binding/lua_binding.h"

#include "binding_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using binding_test::LuaFixture;
using LuaIntf::ClassBinding;
using LuaIntf::LuaRef;
using LuaIntf::ModuleBinding;

// Globals rather than fixture members, so bound lambdas without captures can reach them. Each
// ClassBindingTest constructor resets them to zero.
int accountsAlive = 0;
int accountsDestroyed = 0;
int guardsDestroyed = 0;

// Both constructors count, so a copy the binding might make shows up as one more live account.
class Account {
public:
    Account(std::string name, double balance) : name_(std::move(name)), balance_(balance) { ++accountsAlive; }
    Account(const Account& other) : name_(other.name_), balance_(other.balance_) { ++accountsAlive; }
    ~Account()
    {
        --accountsAlive;
        ++accountsDestroyed;
    }

    void deposit(double amount) { balance_ += amount; }
    double balance() const { return balance_; }
    const std::string& name() const { return name_; }
    void withdraw(double amount)
    {
        // The runtime_error thrown here reaches scripts as a Lua error: the script position
        // followed by this text, as ExceptionsBecomeLuaErrorsWithTheirText expects.
        if (amount > balance_)
            throw std::runtime_error("insufficient funds");
        balance_ -= amount;
    }
    // Pushes its own results.
    int statement(lua_State* state)
    {
        // Leaves two values on the stack, the name and the balance. The returned 2 tells the
        // binding how many of them Lua receives.
        lua_pushlstring(state, name_.data(), name_.size());
        lua_pushnumber(state, balance_);
        return 2;
    }
    // The vector result reaches Lua as a table indexed from 1, so h[1] is 1.5, as the first test
    // checks.
    std::vector<float> history() const { return {1.5f, -2.0f, 4.25f}; }

private:
    std::string name_;
    double balance_;
};

// Destroyed while the frame that holds it unwinds.
struct Guard {
    // Each destruction counts. ErrorsUnwindThroughLiveCppObjects uses this to see that both a
    // thrown exception and a Lua error run local destructors.
    ~Guard() { ++guardsDestroyed; }
};

// A polymorphic base and a class derived from it at the same address.
class Painter {
public:
    // The virtual destructor makes Painter polymorphic. DerivedClassesReachTheirBaseMembers
    // expects a Painter pointer to a Waveform to be pushed as the derived class.
    virtual ~Painter() = default;
    virtual bool needsUpdate() const { return false; }
};

class Waveform : public Painter {
public:
    Waveform(int width, int height) : width_(width), height_(height) {}
    // True only for a positive area: createWaveform(2, 3) gives 6 and true, createWaveform(0, 3)
    // gives 0 and false.
    bool needsUpdate() const override { return width_ * height_ > 0; }
    int width() const { return width_; }

private:
    int width_;
    int height_;
};

// Never bound, so bank.unregistered returning a pointer to it yields the unknown-class error text.
class Unregistered {};

class ClassBindingTest : public LuaFixture {
protected:
    ClassBindingTest()
    {
        // Members such as shared are built before this body runs, so resetting here drops shared
        // from accountsAlive. Only accounts created by scripts are counted.
        accountsAlive = 0;
        accountsDestroyed = 0;
        guardsDestroyed = 0;
        // All binding runs inside runProtected. A Lua error during registration comes out as
        // LuaIntf::LuaException, as ScriptValuesInPlaceOfTablesAreRefused checks.
        LuaIntf::runProtected(state, [this](lua_State* L) {
            ClassBinding<Account>::bind(L, LuaRef::globals(L), "Account")
                .addConstructor<std::string, double>()
                .addFunction("deposit", &Account::deposit)
                .addFunction("balance", &Account::balance)
                .addFunction("name", &Account::name)
                .addFunction("withdraw", &Account::withdraw)
                .addFunction("statement", &Account::statement)
                .addFunction("history", &Account::history)
                .addFunction("label", [](const Account& account, const std::string& prefix) {
                    // A free function whose first parameter is the object acts as a method. Taking
                    // const Account& keeps it callable on the read-only object returned by
                    // sharedReadOnly.
                    return prefix + account.name();
                })
                .addStaticFunction("bank", [] { return std::string("Tinewood Savings"); });

            // Classes bound into this module table take its name as a prefix, as in
            // class<pluginGUI.createWaveform>.
            const LuaRef gui = ModuleBinding::bind(L, LuaRef::globals(L), "pluginGUI").table();
            ClassBinding<Painter>::bind(L, gui, "PainterObject").addFunction("NeedsUpdate", &Painter::needsUpdate);
            // Bound as derived from Painter, so a Waveform object also answers the base's
            // NeedsUpdate.
            ClassBinding<Waveform>::bindDerived<Painter>(L, gui, "createWaveform")
                .addConstructor<int, int>()
                .addFunction("Width", &Waveform::width);

            // These functions hand out pointers to the fixture's own shared and waveform. Lua does
            // not own them, so the collector never destroys them.
            ModuleBinding::bind(L, LuaRef::globals(L), "bank")
                .addFunction("shared", [this]() -> Account* { return &shared; })
                .addFunction("sharedReadOnly", [this]() -> const Account* { return &shared; })
                .addFunction("none", []() -> Account* { return nullptr; })
                .addFunction("painter", [this]() -> Painter* { return &waveform; })
                .addFunction("unregistered", []() -> Unregistered* {
                    static Unregistered object;
                    return &object;
                })
                .addFunction("fail", [](const std::string& text, LuaRef kept) {
                    // The Guard is destroyed as the exception leaves the lambda. The LuaRef `kept`
                    // holds its argument until the converted arguments are released.
                    Guard guard;
                    throw std::invalid_argument(text);
                })
                .addFunction("raise", [](lua_State* L) {
                    // luaL_error does not return. The test counts this Guard too, so the Lua error
                    // has to unwind through this frame.
                    Guard guard;
                    return luaL_error(L, "raised while a guard is alive");
                });
        });
    }

    // Starts at a balance of 10, which the pointer and const tests rely on. width 4 is what
    // bank.painter():Width() answers.
    Account shared{"shared", 10.0};
    Waveform waveform{4, 3};
};

TEST_F(ClassBindingTest, BoundClassIsUsableFromLua)
{
    EXPECT_EQ(run("a = Account('alice', 5)\n"
                  "a:deposit(2.5)\n"
                  "assert(a:balance() == 7.5)\n"
                  "assert(a:name() == 'alice')\n"
                  "assert(a:label('to ') == 'to alice')\n"
                  "local name, balance = a:statement()\n"
                  "assert(name == 'alice' and balance == 7.5)\n"
                  "local h = a:history()\n"
                  "assert(#h == 3 and h[1] == 1.5 and h[2] == -2 and h[3] == 4.25)\n"
                  "assert(Account.bank() == 'Tinewood Savings')\n"
                  "assert(a.class == Account)\n"),
              "");
    // Only alice is counted; shared was built before the counter reset.
    EXPECT_EQ(accountsAlive, 1) << "the object lives inside its userdata";
}

TEST_F(ClassBindingTest, ObjectsOwnedByLuaAreDestroyedByTheCollector)
{
    ASSERT_EQ(run("a = Account('alice', 5); b = Account('bob', 1)"), "");
    EXPECT_EQ(accountsAlive, 2);
    // Two collection passes, after which only bob remains: alive drops from 2 to 1 and destroyed
    // rises to 1.
    ASSERT_EQ(run("a = nil; collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(accountsAlive, 1);
    EXPECT_EQ(accountsDestroyed, 1);
    // Closing the state destroys bob. The fixture's destructor then skips lua_close because state
    // is null.
    closeState();
    EXPECT_EQ(accountsAlive, 0) << "closing the state destroys what is left";
}

TEST_F(ClassBindingTest, ObjectsHeldByPointerAreNotOwned)
{
    // The script's deposit of 5 lands on the fixture's own object, moving it from 10 to 15.
    ASSERT_EQ(run("s = bank.shared(); s:deposit(5)"), "");
    EXPECT_EQ(shared.balance(), 15.0) << "the script works on the system's own object";
    ASSERT_EQ(run("s = nil; collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(accountsDestroyed, 0);
    // A null pointer result reaches Lua as nil, not as an empty userdata.
    EXPECT_EQ(eval("bank.none()"), "nil");
}

TEST_F(ClassBindingTest, ConstantObjectsOfferOnlyConstantMembers)
{
    EXPECT_EQ(eval("bank.sharedReadOnly():balance()"), "10");
    EXPECT_EQ(eval("bank.sharedReadOnly():label('x ')"), "x shared");
    // A const pointer result gets the const_class metatable. That metatable allows balance and
    // label but refuses deposit with this text, so the balance stays at 10.
    EXPECT_EQ(run("bank.sharedReadOnly():deposit(1)"),
              "test:1: member function 'class<Account>.deposit' can not be access by const object");
    EXPECT_EQ(shared.balance(), 10.0);
}

TEST_F(ClassBindingTest, ExceptionsBecomeLuaErrorsWithTheirText)
{
    // The chunk is named "=test", so the message starts with "test:2:" for the withdraw on the
    // second line.
    EXPECT_EQ(run("a = Account('alice', 5)\n"
                  "a:withdraw(50)"),
              "test:2: insufficient funds");
    // pcall catches the converted exception like any Lua error. The chunk then raises a new error
    // at level 0, so no second position is added.
    EXPECT_EQ(run("local ok, message = pcall(function() Account('a', 1):withdraw(2) end)\n"
                  "assert(not ok and message == 'test:1: insufficient funds', message)\n"
                  "error('after ' .. message, 0)"),
              "after test:1: insufficient funds");
    EXPECT_EQ(eval("Account('bob', 3):balance()"), "3") << "the state stays usable";
}

TEST_F(ClassBindingTest, ErrorsUnwindThroughLiveCppObjects)
{
    // Both a thrown exception and a Lua error raised inside a bound function destroy the function's
    // locals and its converted arguments: the LuaRef argument releases its reference, so the proxy
    // it pinned can be collected.
    ASSERT_EQ(run("collected = 0\n"
                  "local function tracked()\n"
                  "  local p = newproxy(true)\n"
                  "  getmetatable(p).__gc = function() collected = collected + 1 end\n"
                  "  return p\n"
                  "end\n"
                  "assert(not pcall(bank.fail, 'bad input', tracked()))\n"
                  "assert(not pcall(bank.raise))\n"
                  "collectgarbage(); collectgarbage()"),
              "");
    // One Guard from fail and one from raise.
    EXPECT_EQ(guardsDestroyed, 2);
    // Only one proxy reached a bound function. Once its LuaRef argument was released, nothing held
    // it, and the collector ran its __gc once.
    EXPECT_EQ(eval("collected"), "1");
    // Uncaught, both errors carry the script position before their own text.
    EXPECT_EQ(run("bank.fail('bad input', nil)"), "test:1: bad input");
    EXPECT_EQ(run("bank.raise()"), "test:1: raised while a guard is alive");
}

TEST_F(ClassBindingTest, WrongObjectsGiveTheLayersErrorTexts)
{
    struct Case {
        const char* code;
        const char* error;
    };
    // Dot syntax passes the object as an ordinary first argument. A table, nil or a missing value
    // fails before any class check. Another userdata fails with the expected class named,
    // const_class for the const balance. newproxy(false) is a userdata without a metatable, and a
    // Waveform is refused as an Account. The last cases call the metamethods directly on tables
    // with a fake ___type or none.
    const Case cases[] = {
        {"local a = Account('a', 1); a.deposit({}, 5)", "test:1: expect userdata, got table"},
        {"local a = Account('a', 1); a.deposit(nil, 5)", "test:1: expect userdata, got nil"},
        {"local a = Account('a', 1); a.deposit()", "test:1: expect userdata, got no value"},
        {"local a = Account('a', 1); a.deposit(io.stdout, 5)",
         "test:1: bad argument #1 to 'deposit' (class<Account> expected, got userdata)"},
        {"local a = Account('a', 1); a.balance(newproxy(false))",
         "test:1: bad argument #1 to 'balance' (const_class<Account> expected, got userdata)"},
        {"local a = Account('a', 1); local w = pluginGUI.createWaveform(1, 1); a.balance(w)",
         "test:1: bad argument #1 to 'balance' (const_class<Account> expected, got class<pluginGUI.createWaveform>)"},
        {"local a = Account('a', 1); a:deposit('lots')",
         "test:1: bad argument #1 to 'deposit' (number expected, got string)"},
        {"local a = Account('a', 1); a.newField = 1",
         "test:1: property 'class<Account>.newField' is not found or not writable"},
        {"Account.newField = 1", "test:1: property 'static_class<Account>.newField' is not found or not writable"},
        {"bank.unregistered()",
         "test:1: unknown class, you need to register this class with lua-intf first by using LuaBinding"},
        {"local index = getmetatable(Account('a', 1)).__index\n"
         "index(setmetatable({}, {___type = 'fake'}), 'x')",
         "test:2: invalid meta table found when try to get property 'fake.x'"},
        {"local newIndex = getmetatable(Account('a', 1)).__newindex\n"
         "newIndex(setmetatable({}, {}), 'x', 1)",
         "test:2: invalid meta table found when try to set property '<unknown>.x'"},
        {"getmetatable(Account('a', 1)).__gc({})", "test:1: expect userdata, got table"},
        {"getmetatable(Account('a', 1)).__gc(pluginGUI.createWaveform(1, 1))",
         "test:1: bad argument #1 to '__gc' (class<Account> expected, got class<pluginGUI.createWaveform>)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.code), c.error) << c.code;
}

TEST_F(ClassBindingTest, TablesAreNamedAfterTheirParent)
{
    struct Case {
        const char* expression;
        const char* value;
    };
    // ___type names a table by its kind and its parent chain. Account sits in the globals, so it
    // has no prefix, while PainterObject takes pluginGUI's name. ___parent links back to that
    // parent table.
    const Case cases[] = {
        {"rawget(Account, '___type')", "static_class<Account>"},
        {"getmetatable(Account('a', 1)).___type", "class<Account>"},
        {"getmetatable(bank.sharedReadOnly()).___type", "const_class<Account>"},
        {"rawget(pluginGUI, '___type')", "module<pluginGUI>"},
        {"getmetatable(pluginGUI.createWaveform(1, 2)).___type", "class<pluginGUI.createWaveform>"},
        {"rawget(pluginGUI.PainterObject, '___type')", "static_class<pluginGUI.PainterObject>"},
        {"rawget(Account, '___parent') == _G", "true"},
        {"rawget(pluginGUI.PainterObject, '___parent') == pluginGUI", "true"},
        {"Account.nothing", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.value) << c.expression;
}

TEST_F(ClassBindingTest, ModulesAcceptNewFields)
{
    // Unlike class tables, which refuse new fields, a module table stores the assignment as a
    // plain field.
    EXPECT_EQ(run("pluginGUI.extra = 42"), "");
    EXPECT_EQ(eval("rawget(pluginGUI, 'extra')"), "42");
    EXPECT_EQ(eval("pluginGUI.missing"), "nil");
}

TEST_F(ClassBindingTest, DerivedClassesReachTheirBaseMembers)
{
    // 2*3 is positive and gives true, 0*3 gives false, through the base's virtual NeedsUpdate.
    EXPECT_EQ(eval("pluginGUI.createWaveform(2, 3):NeedsUpdate()"), "true");
    EXPECT_EQ(eval("pluginGUI.createWaveform(0, 3):NeedsUpdate()"), "false");
    EXPECT_EQ(eval("pluginGUI.createWaveform(2, 3):Width()"), "2");
    // A base pointer to a derived object is pushed as the derived class.
    EXPECT_EQ(eval("getmetatable(bank.painter()).___type"), "class<pluginGUI.createWaveform>");
    // Answers the fixture's waveform of width 4, not a new object.
    EXPECT_EQ(eval("bank.painter():Width()"), "4");
}

TEST_F(ClassBindingTest, RegisteringAgainFindsTheExistingClass)
{
    // Starts true so that the test passes only if created() reports false.
    bool created = true;
    LuaIntf::runProtected(state, [&](lua_State* L) {
        auto again = ClassBinding<Account>::bind(L, LuaRef::globals(L), "Account");
        created = again.created();
    });
    EXPECT_FALSE(created);
    // Binding again must not add a second destroy handler, so one collected account counts exactly
    // once.
    ASSERT_EQ(run("a = Account('a', 1); a = nil; collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(accountsDestroyed, 1) << "one destroy handler, one destruction";
}

TEST_F(ClassBindingTest, CallingTheDestroyHandlerItselfDestroysOnce)
{
    // After __gc is called by hand, the object no longer counts as an Account. A method call on it
    // fails as for a plain userdata, and the later collection does not destroy it again.
    EXPECT_EQ(run("a = Account('a', 1)\n"
                  "getmetatable(a).__gc(a)\n"
                  "local balance = getmetatable(Account('b', 2)).balance\n"
                  "local ok, message = pcall(balance, a)\n"
                  "assert(not ok and message:find('const_class<Account> expected, got userdata', 1, true), message)\n"
                  "a = nil; collectgarbage(); collectgarbage()"),
              "");
    EXPECT_EQ(accountsDestroyed, 2) << "a once, the second account once";
}

TEST_F(ClassBindingTest, ScriptValuesInPlaceOfTablesAreRefused)
{
    // A global holding a number blocks binding a class under that name. The Lua error raised
    // inside runProtected comes out as LuaIntf::LuaException.
    ASSERT_EQ(run("NotAClass = 5"), "");
    EXPECT_THROW(LuaIntf::runProtected(state,
                                       [](lua_State* L) {
                                           ClassBinding<Account>::bind(L, LuaRef::globals(L), "NotAClass")
                                               .addFunction("deposit", &Account::deposit);
                                       }),
                 LuaIntf::LuaException);
}

// ---- conversions --------------------------------------------------------------------------------

class ConversionTest : public LuaFixture {
protected:
    // Binds only echo functions under the module "as"; no counters are used here.
    ConversionTest()
    {
        LuaIntf::runProtected(state, [](lua_State* L) {
            ModuleBinding::bind(L, LuaRef::globals(L), "as")
                .addFunction("double", [](double v) { return v; })
                .addFunction("float", [](float v) { return v; })
                .addFunction("int", [](int v) { return v; })
                .addFunction("colour", [](std::uint32_t v) { return static_cast<double>(v); })
                .addFunction("index", [](std::uint64_t v) { return v; })
                .addFunction("bool", [](bool v) { return v; })
                .addFunction("string", [](const std::string& v) { return v; })
                .addFunction("length", [](std::string v) { return static_cast<int>(v.size()); })
                .addFunction("type", [](LuaRef v) { return v.type(); })
                .addFunction("second", [](double, LuaRef v) { return v.type(); })
                .addFunction("stateless", [](lua_State* L, double v) {
                    // A function taking lua_State* first pushes its own results and returns their
                    // count. For 2, Lua sees 4 and 6.
                    lua_pushnumber(L, v * 2);
                    lua_pushnumber(L, v * 3);
                    return 2;
                });
        });
    }
};

// Each case reads the converted value back through tostring, or the error text for a refused
// argument.
TEST_F(ConversionTest, ArgumentsAndResultsConvertByDeclaredType)
{
    struct Case {
        const char* expression;
        const char* value;
    };
    // int truncates toward zero (2.9 to 2, -2.9 to -2) and clamps 1e12 to the largest int. colour
    // wraps modulo 2^32 (-1 to 4294967295, 2^32+5 to 5) and refuses numeric strings, which double
    // and int accept. index clamps -3 to 0. bool is false only for nil, false or a missing
    // argument. float loses precision, so 0.1 no longer equals itself. Embedded zeros keep a
    // length of 3. type answers Lua's type codes: -1 for none, 0 for nil, 4 for a string, 5 for a
    // table.
    const Case cases[] = {
        {"as.double(2.5)", "2.5"},
        {"as.double('2.5')", "2.5"},
        {"as.double('x')", "error: test:1: bad argument #1 to 'double' (number expected, got string)"},
        {"as.double()", "error: test:1: bad argument #1 to 'double' (number expected, got no value)"},
        {"as.float(0.1) == 0.1", "false"},
        {"as.int(2.9)", "2"},
        {"as.int(-2.9)", "-2"},
        {"as.int('7')", "7"},
        {"as.int(1e12)", "2147483647"},
        {"as.colour(4294967295)", "4294967295"},
        {"as.colour(-1)", "4294967295"},
        {"as.colour(4294967296 + 5)", "5"},
        {"as.colour('5')", "error: test:1: bad argument #1 to 'colour' (number expected, got string)"},
        {"as.index(3.7)", "3"},
        {"as.index(-3)", "0"},
        {"as.bool(nil)", "false"},
        {"as.bool(false)", "false"},
        {"as.bool(0)", "true"},
        {"as.bool('')", "true"},
        {"as.bool()", "false"},
        {"as.string(42)", "42"},
        {"as.string({})", "error: test:1: bad argument #1 to 'string' (string expected, got table)"},
        {"as.length('a\\0b')", "3"},
        {"as.string('a\\0b') == 'a\\0b'", "true"},
        {"as.type()", "-1"},
        {"as.type(nil)", "0"},
        {"as.type({})", "5"},
        {"as.second(1, 'x')", "4"},
        {"select('#', as.stateless(2))", "2"},
        {"select(2, as.stateless(2))", "6"},
    };
    // All cases share one state, and a failure prints the expression.
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.value) << c.expression;
}

} // namespace
