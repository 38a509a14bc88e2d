#pragma once
// Synth buffers: how a Lua-defined module's signal blocks (512 samples, Synth::kBlockSize) appear
// in Lua. A buffer indexes samples from 1 (buffer[k], buffer[k] = v) and offers whole-block
// arithmetic as methods: Add(number | buffer [, gain]), Init([value]), Copy(buffer),
// Multiply(number | buffer). Any other method name raises "Unknown buffer method: %s".
//
// A buffer is a small full userdata of the registry metatable "LUA_SYNTH_BUFFER_TYPE" naming one
// port of one Lua-defined module. It reaches that port's block only while that module's process
// function runs on the calling thread (SynthBufferScope); at any other time every use raises an
// error. So a script can neither forge a buffer from another light userdata nor keep one past the
// life of the graph's buffers, and an index outside 1..512 raises an error instead of touching
// memory next to the block. The module pointer is only compared, never followed, unless it is the
// module running now.
//
// Threads: the thread that runs the graph; nothing here allocates except pushSynthBuffer.

#include "engine/module.h"

#include <lua.hpp>

#include <cstdint>

inline constexpr const char* kSynthBufferType = "LUA_SYNTH_BUFFER_TYPE";

// Samples of every buffer.
inline constexpr int kSynthBufferLength = 512;

struct synth_buffer {
    module_record* module;  // the Lua-defined module whose port this is
    std::int32_t port;      // 1-based
    std::uint8_t output;    // 1 for an output port
};

// Pushes a new buffer for the port. Creates the metatable on first use. Control thread, or the
// processing thread when a script replaced a buffer of its tables.
synth_buffer* pushSynthBuffer(lua_State* L, module_record* module, int port, bool output);
// The buffer at the index when it is one; null otherwise. Stack unchanged.
synth_buffer* toSynthBuffer(lua_State* L, int index);
// The block the buffer reaches now: the port's samples while its module is the one running on
// this thread, else null.
float* synthBufferSamples(const synth_buffer* buffer);

// Marks `module` as the module whose process function runs on this thread, for the scope's life
// (the previous mark comes back afterwards). Real-time safe.
class SynthBufferScope {
public:
    explicit SynthBufferScope(module_record* module);
    ~SynthBufferScope();
    SynthBufferScope(const SynthBufferScope&) = delete;
    SynthBufferScope& operator=(const SynthBufferScope&) = delete;

private:
    module_record* previous_;
};
