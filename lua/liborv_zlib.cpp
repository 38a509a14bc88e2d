// The scripts' `zlib` table: deflate and inflate of whole strings, with zlib or gzip framing.

#include "lua/liborv_tables.h"

#include <cstddef>
#include <vector>
#include <zlib.h>

namespace {

constexpr std::size_t kInflatePiece = 65536;
// Pieces of inflated output are joined whenever the stack holds this many values.
constexpr int kJoinAt = 20;

// Ends the stream however the function is left: Lua errors unwind as C++ exceptions here.
struct DeflateStream {
    z_stream stream{};
    bool open = false;
    ~DeflateStream()
    {
        if (open)
            deflateEnd(&stream);
    }
};

struct InflateStream {
    z_stream stream{};
    bool open = false;
    ~InflateStream()
    {
        if (open)
            inflateEnd(&stream);
    }
};

// compress(data, [gzip]): level 9, window bits 15, or 31 for gzip framing.
int compress(lua_State* state)
{
    std::size_t length = 0;
    const char* data = luaL_checklstring(state, 1, &length);
    if (length == 0) {
        lua_pushliteral(state, "");
        return 1;
    }
    const int windowBits = lua_toboolean(state, 2) ? 31 : 15;
    DeflateStream deflater;
    const int init = deflateInit2(&deflater.stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK)
        return luaL_error(state, "zlib initialization error %d", init);
    deflater.open = true;

    std::vector<Bytef> output(deflateBound(&deflater.stream, static_cast<uLong>(length)));
    deflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    deflater.stream.avail_in = static_cast<uInt>(length);
    deflater.stream.next_out = output.data();
    deflater.stream.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&deflater.stream, Z_FINISH);
    if (result != Z_STREAM_END)
        return luaL_error(state, "zlib deflate error %d", result);
    lua_pushlstring(state, reinterpret_cast<const char*>(output.data()), deflater.stream.total_out);
    return 1;
}

// decompress(data): a zlib or gzip stream, recognised by its header.
int decompress(lua_State* state)
{
    std::size_t length = 0;
    const char* data = luaL_checklstring(state, 1, &length);
    if (length == 0) {
        lua_pushliteral(state, "");
        return 1;
    }
    InflateStream inflater;
    const int init = inflateInit2(&inflater.stream, 47);
    if (init != Z_OK)
        return luaL_error(state, "zlib initialization error %d", init);
    inflater.open = true;
    inflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    inflater.stream.avail_in = static_cast<uInt>(length);

    const int base = lua_gettop(state);
    std::vector<Bytef> piece(kInflatePiece);
    while (true) {
        inflater.stream.next_out = piece.data();
        inflater.stream.avail_out = static_cast<uInt>(piece.size());
        // Z_BUF_ERROR: no progress was possible, the input ended before the stream did.
        const int result = inflate(&inflater.stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            return luaL_error(state, "zlib inflate error %d", result);
        luaL_checkstack(state, 2, "zlib: output too large");
        lua_pushlstring(state, reinterpret_cast<const char*>(piece.data()), piece.size() - inflater.stream.avail_out);
        if (lua_gettop(state) >= kJoinAt)
            lua_concat(state, lua_gettop(state) - base);
        if (result == Z_STREAM_END)
            break;
    }
    lua_concat(state, lua_gettop(state) - base);
    return 1;
}

} // namespace

namespace liborv {

void registerZlibTable(lua_State* state)
{
    static const luaL_Reg functions[] = {{"compress", compress}, {"decompress", decompress}, {nullptr, nullptr}};
    luaL_register(state, "zlib", functions);
    lua_pop(state, 1);
}

} // namespace liborv
