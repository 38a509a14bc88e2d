// The MIDI event stream into a rendered block: every four bytes make one event (an offset, which the
// first byte spreads over the block, its neighbourhood and far beyond, then status and two data
// bytes), up to 4096 events a block. The instance keeps its voices from input to input, as a host's
// does from block to block.

#include "tests/fuzz/fuzz_rig.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzrig::Rig& r = fuzzrig::rig();
    std::vector<vsthost::MidiMessage> events;
    for (std::size_t i = 0; i + 4 <= size && events.size() < 4096; i += 4) {
        int offset = data[i];
        if (offset >= 0xF0)
            offset = offset == 0xFF ? std::numeric_limits<int>::max() : -(offset - 0xEF);
        else
            offset = offset * (fuzzrig::kBlock + 64) / 0xF0;
        events.push_back({offset, {data[i + 1], static_cast<unsigned char>(data[i + 2] & 0x7F),
                                   static_cast<unsigned char>(data[i + 3] & 0x7F)}});
    }
    r.host.sendMidi(events);
    fuzzrig::renderAndCheck("midi");
    return 0;
}
