/*
 * Implements the Lua side of synth buffers. pushSynthBuffer makes a userdata naming one module
 * port and gives it the shared metatable, whose __index and __newindex resolve method names and
 * sample reads and writes. Every sample access goes through checkSamples, which asks
 * synthBufferSamples for the block. synthBufferSamples yields the block only while the buffer's
 * module equals the thread-local running module; SynthBufferScope sets that module around a
 * process call and restores the previous one afterwards. toSynthBuffer recognises buffers from C
 * without raising.
 */
#include "lua/graph/synth_buffer.h"

#include "engine/ports.h"

#include <cstring>

namespace {

// The Lua-defined module whose process function runs on this thread; null between calls.
thread_local module_record* runningModule = nullptr;

// The block of the buffer at the index; raises a Lua error when the value is no buffer or the
// buffer reaches no block now.
float* checkSamples(lua_State* L, int index)
{
    auto* buffer = static_cast<synth_buffer*>(luaL_checkudata(L, index, kSynthBufferType));
    float* samples = synthBufferSamples(buffer);
    if (!samples)
        luaL_error(L, "Synth buffer used outside its module's process function");
    return samples;
}

// The 0-based sample of the index at stack position 2; raises a Lua error outside 1..512.
int checkSampleIndex(lua_State* L)
{
    const lua_Integer k = luaL_checkinteger(L, 2);
    // Lua's 1-based index becomes C's 0-based one: buffer[1] is sample 0 and buffer[512] is sample
    // 511, while 0 and 513 raise.
    if (k < 1 || k > kSynthBufferLength)
        luaL_error(L, "Synth buffer index %d is outside 1 to %d", static_cast<int>(k), kSynthBufferLength);
    return static_cast<int>(k - 1);
}

int bufferAdd(lua_State* L)
{
    float* samples = checkSamples(L, 1);
    // A number adds the same amount to every sample. Any other value must be a live buffer, added
    // sample by sample with an optional gain that defaults to 1.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const float amount = static_cast<float>(lua_tonumber(L, 2));
        for (int i = 0; i < kSynthBufferLength; ++i)
            samples[i] += amount;
        return 0;
    }
    const float* other = checkSamples(L, 2);
    const float gain = static_cast<float>(luaL_optnumber(L, 3, 1.0));
    for (int i = 0; i < kSynthBufferLength; ++i)
        samples[i] += other[i] * gain;
    return 0;
}

int bufferInit(lua_State* L)
{
    float* samples = checkSamples(L, 1);
    const float value = static_cast<float>(luaL_optnumber(L, 2, 0.0));
    for (int i = 0; i < kSynthBufferLength; ++i)
        samples[i] = value;
    return 0;
}

int bufferCopy(lua_State* L)
{
    float* samples = checkSamples(L, 1);
    const float* other = checkSamples(L, 2);
    // Copying a block onto itself is skipped; memmove keeps the copy correct should two blocks
    // overlap.
    if (other != samples)
        std::memmove(samples, other, sizeof(float) * kSynthBufferLength);
    return 0;
}

int bufferMultiply(lua_State* L)
{
    float* samples = checkSamples(L, 1);
    // A number scales the whole block; a buffer multiplies it sample by sample, with no gain
    // argument.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const float factor = static_cast<float>(lua_tonumber(L, 2));
        for (int i = 0; i < kSynthBufferLength; ++i)
            samples[i] *= factor;
        return 0;
    }
    const float* other = checkSamples(L, 2);
    for (int i = 0; i < kSynthBufferLength; ++i)
        samples[i] *= other[i];
    return 0;
}

struct BufferMethod {
    const char* name;
    lua_CFunction function;
};

constexpr BufferMethod kMethods[] = {
    {"Add", bufferAdd},
    {"Init", bufferInit},
    {"Copy", bufferCopy},
    {"Multiply", bufferMultiply},
};

int bufferIndex(lua_State* L)
{
    // A string key is a method lookup. Only the userdata type is checked, so a method can be
    // fetched at any time, but calling it outside the process function raises in checkSamples. Any
    // other key reads a sample.
    if (lua_type(L, 2) == LUA_TSTRING) {
        luaL_checkudata(L, 1, kSynthBufferType);
        const char* name = lua_tostring(L, 2);
        for (const BufferMethod& method : kMethods) {
            if (std::strcmp(method.name, name) == 0) {
                lua_pushcfunction(L, method.function);
                return 1;
            }
        }
        return luaL_error(L, "Unknown buffer method: %s", name);
    }
    float* samples = checkSamples(L, 1);
    lua_pushnumber(L, samples[checkSampleIndex(L)]);
    return 1;
}

int bufferNewIndex(lua_State* L)
{
    float* samples = checkSamples(L, 1);
    const int k = checkSampleIndex(L);
    // The index is checked before the value, so a bad index is reported even when the value is
    // also wrong.
    samples[k] = static_cast<float>(luaL_checknumber(L, 3));
    return 0;
}

} // namespace

synth_buffer* pushSynthBuffer(lua_State* L, module_record* module, int port, bool output)
{
    auto* buffer = static_cast<synth_buffer*>(lua_newuserdata(L, sizeof(synth_buffer)));
    buffer->module = module;
    buffer->port = port;
    buffer->output = output ? 1 : 0;
    // luaL_newmetatable returns 0 when the registry already holds the name, so the handlers are
    // installed once per state.
    if (luaL_newmetatable(L, kSynthBufferType)) {
        lua_pushcfunction(L, bufferIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, bufferNewIndex);
        lua_setfield(L, -2, "__newindex");
    }
    lua_setmetatable(L, -2);
    return buffer;
}

synth_buffer* toSynthBuffer(lua_State* L, int index)
{
    void* data = lua_touserdata(L, index);
    // Light userdata and userdata without a metatable are rejected before anything stays pushed.
    // The raw comparison matches the value's metatable against the registered one, and both are
    // then popped.
    if (!data || lua_islightuserdata(L, index) || !lua_getmetatable(L, index))
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, kSynthBufferType);
    const bool isBuffer = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return isBuffer ? static_cast<synth_buffer*>(data) : nullptr;
}

float* synthBufferSamples(const synth_buffer* buffer)
{
    if (!buffer || !buffer->module || buffer->module != runningModule)
        return nullptr;
    // Output ports read the module's output block and input ports its input block, each by the
    // stored port number.
    return buffer->output ? module_get_output_buffer(buffer->module, buffer->port)
                          : module_get_input_buffer(buffer->module, buffer->port);
}

SynthBufferScope::SynthBufferScope(module_record* module) : previous_(runningModule)
{
    // previous_ holds the outer mark, so nested scopes unwind in order.
    runningModule = module;
}

SynthBufferScope::~SynthBufferScope()
{
    runningModule = previous_;
}
