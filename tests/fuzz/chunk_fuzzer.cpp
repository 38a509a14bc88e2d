// effSetChunk with any bytes, then a rendered block. The first byte chooses the form: odd puts the
// plug-in's own header line in front of the rest, so the input reaches the value lines; even hands
// the bytes over as they are. Between inputs the instance keeps playing a chord, and every few
// inputs it goes back to its own first state.

#include "tests/fuzz/fuzz_rig.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzrig::Rig& r = fuzzrig::rig();
    static unsigned inputs = 0;
    if (++inputs % 16 == 0)
        r.host.setChunk(r.initialState);
    if (size == 0)
        return 0;
    std::string chunk;
    if (data[0] & 1)
        chunk = r.header + "\n";
    chunk.append(reinterpret_cast<const char*>(data + 1), size - 1);
    r.host.setChunk(std::vector<unsigned char>(chunk.begin(), chunk.end()));
    r.host.sendMidi({{0, {0x90, static_cast<unsigned char>(36 + data[0] % 61), 100}}});
    fuzzrig::renderAndCheck("chunk");
    r.host.sendMidi({{0, {0x80, static_cast<unsigned char>(36 + data[0] % 61), 0}}});
    return 0;
}
