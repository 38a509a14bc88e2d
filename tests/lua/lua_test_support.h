#pragma once
// Small helpers shared by the Lua tests: a state that closes itself, running Lua text and reading
// its results, environment and current-folder guards, a scratch folder, and a capture of the
// debugger channel.

#include "lua/lua_state.h"
#include "platform/debug.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace luatest {

inline std::string fixturePath(const std::string& relative)
{
    return std::string(TW_SOURCE_DIR) + "/tests/lua/fixtures/" + relative;
}

// A state made as the system makes its states: createLuaState, then setupLuaState.
class ScopedState {
public:
    explicit ScopedState(const char* scriptPath = nullptr, const char* prologue = nullptr, void* owner = nullptr)
        : state_(createLuaState(owner))
    {
        setupLuaState(state_, scriptPath, prologue);
    }
    ~ScopedState() { closeLuaState(state_); }
    ScopedState(const ScopedState&) = delete;
    ScopedState& operator=(const ScopedState&) = delete;
    operator lua_State*() const { return state_; }

private:
    lua_State* state_;
};

// Runs Lua text and returns all its results; a Lua error fails the test and gives no results.
inline std::vector<LuaValue> run(lua_State* state, const std::string& code)
{
    std::vector<LuaValue> results;
    const int top = lua_gettop(state);
    if (luaL_loadstring(state, code.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
        const char* message = lua_tostring(state, -1);
        ADD_FAILURE() << "Lua error: " << (message ? message : "?") << "\nin: " << code;
        lua_settop(state, top);
        return results;
    }
    for (int index = top + 1; index <= lua_gettop(state); ++index)
        results.push_back(LuaValue::fromStack(state, index));
    lua_settop(state, top);
    return results;
}

// The first result of `return <expression>` as text (tostring), "<none>" when there is none.
inline std::string eval(lua_State* state, const std::string& expression)
{
    const std::vector<LuaValue> results = run(state, "return tostring((" + expression + "))");
    return results.empty() ? "<none>" : results[0].text;
}

// The error message that running the text raises; empty when it runs without error.
inline std::string errorOf(lua_State* state, const std::string& code)
{
    const int top = lua_gettop(state);
    std::string message;
    if (luaL_loadstring(state, code.c_str()) != 0 || lua_pcall(state, 0, 0, 0) != 0) {
        const char* text = lua_tostring(state, -1);
        message = text ? text : "<not a string>";
    }
    lua_settop(state, top);
    return message;
}

// Sets or clears an environment variable and restores it when the scope ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        if (const char* value = std::getenv(name)) {
            had_ = true;
            value_ = value;
        }
    }
    EnvGuard(const char* name, const std::string& value) : EnvGuard(name) { setenv(name, value.c_str(), 1); }
    EnvGuard(const char* name, std::nullptr_t) : EnvGuard(name) { unsetenv(name); }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw_lua_XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file (creating its folders) and returns its path.
    std::string write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::string path_;
};

// Restores the process's current folder when the scope ends.
class CwdGuard {
public:
    CwdGuard() : saved_(std::filesystem::current_path()) {}
    ~CwdGuard()
    {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }

private:
    std::filesystem::path saved_;
};

// Collects what is written to the debugger channel while it lives.
class DebugCapture {
public:
    DebugCapture()
    {
        platform::setDebugOutputSink([this](std::string_view text) { text_.append(text); });
    }
    ~DebugCapture() { platform::setDebugOutputSink({}); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

} // namespace luatest
