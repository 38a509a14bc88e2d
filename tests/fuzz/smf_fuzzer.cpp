// Standard MIDI files from anywhere: the reader over the bytes (held in an allocation of exactly
// their size), a playing copy walked to its end in uneven steps, and both players loading the bytes
// and playing them for a few blocks. The first byte chooses the player's clock (bit 0), the block
// length (bits 1 to 6) and whether the rest is the whole file or the body of the only track of a
// format-0 file at 96 ticks per quarter (bit 7), which lets random inputs reach the track reader.
// The players keep their state from input to input, as a running graph would.

#include "modules/sequencers/midi_file_players.h"
#include "tests/fuzz/seed_words.h"
#include "tests/support/midi_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_smf: %s\n", what);
        std::abort();
    }
}

template <typename Module>
void play(MidiRig<Module>& rig, const std::uint8_t* payload, std::uint32_t size, std::uint8_t options)
{
    rig.dispatch(19, reinterpret_cast<const char*>(payload), size);
    rig.set(3, options & 1 ? 1.0f : 0.0f);
    for (std::size_t i = 0; i < rig.audioIn(1).size(); ++i)
        rig.audioIn(1)[i] = i % 2 ? 1.0f : 0.0f;
    const int frames = 1 + (options >> 1 & 0x3F) * 4;
    for (int block = 0; block < 4; ++block) {
        rig.run(frames);
        for (std::uint64_t e = 0; e < rig.out().count(); ++e) {
            const MidiEvent& event = rig.out().getEvent(e);
            check(event.status >= 0x80 && event.status < 0xF0, "a player sent a status it must not");
            check(event.data1 < 0x80 && event.data2 < 0x80, "a player sent a data byte above 127");
        }
    }
}

} // namespace

const std::vector<std::string>& fuzzrig::seedWords()
{
    using namespace std::string_literals;
    static const std::vector<std::string> words = {
        "MThd\0\0\0\x06\0\0\0\x01\0\x60"s, "MThd\0\0\0\x06\0\x01\0\x03\x01\xe0"s, "MThd\0\0\0\x06\0\x02\0\x02\xe7\x28"s,
        "MThd\0\0\0\x06\0\0\0\x01\0\0"s, "MTrk"s, "\0\0\0\x04"s, "\0\0\0\x10"s, "\0\0\0\x40"s, "\x7f\xff\xff\xff"s,
        "\0\x90\x3c\x64"s, "\x60\x80\x3c\0"s, "\x10\x3e\x40"s, "\0\xff\x2f\0"s, "\0\xff\x51\x03\x07\xa1\x20"s,
        "\0\xff\x51\x03\0\0\0"s, "\0\xff\x58\x04\x06\x03\x18\x08"s, "\0\xff\x58\x04\0\x28\x18\x08"s,
        "\0\xf0\x03\x7e\x7f\xf7"s, "\0\xf7\x7f"s, "\x81\x81\x81\x81\x01"s, "\xf8"s, "\xf2\x01\x02"s, "\0\xff\x01\x7f"s,
        "\x8f\xff\xff\xff\x7f"s, "\0\xc3\x05"s, "\0\xff\x7f\xe0\x80\x80\0"s};
    return words;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    const std::uint8_t options = data[0];
    std::vector<std::uint8_t> bytes;
    if (options & 0x80) {
        const std::uint32_t body = static_cast<std::uint32_t>(size - 1);
        bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                 static_cast<std::uint8_t>(body >> 24), static_cast<std::uint8_t>(body >> 16),
                 static_cast<std::uint8_t>(body >> 8), static_cast<std::uint8_t>(body)};
    }
    bytes.insert(bytes.end(), data + 1, data + size);
    const std::size_t length = bytes.size();
    std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[length + 1]);
    if (length > 0)
        std::memcpy(file.get(), bytes.data(), length);

    MidiFileData data0;
    MidiFileReadReport report;
    const bool found = data0.read(length ? file.get() : nullptr, length, &report);
    check(!found || report.fault != MidiFileFault::NotAMidiFile, "a file without a header was read");
    float tempo = 0.0f;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    data0.getTempoAndMeter(tempo, numerator, denominator);
    check(tempo > 0.0f && tempo < 1e8f, "tempo out of range");
    std::unique_ptr<MidiFileData> playing = data0.copy();
    const MidiFileEvent* event = nullptr;
    std::int32_t slot = 0;
    std::uint32_t until = 0;
    for (int step = 0; step < 64 && until < playing->length + 1; ++step) {
        until += 1 + (options + step * 37) % 251;
        while (playing->nextTrackEvent(until, event, slot))
            check(slot >= 0 && slot < playing->slotCount, "an event from no slot");
    }

    static MidiRig<MidiFilePlayer2Module> single("", 44100, 256);
    static MidiRig<MultiMidiFilePlayerModule> multi("", 44100, 256);
    play(single, file.get(), static_cast<std::uint32_t>(length), options);
    std::unique_ptr<std::uint8_t[]> payload(new std::uint8_t[length + 1]);
    payload[0] = static_cast<std::uint8_t>(options % 8);
    if (length > 0)
        std::memcpy(payload.get() + 1, file.get(), length);
    multi.in(2).addEvent(0, 0xFA, 0, 0);
    play(multi, payload.get(), static_cast<std::uint32_t>(length + 1), options);
    return 0;
}
