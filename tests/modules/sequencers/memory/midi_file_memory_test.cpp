// Reading a MIDI file allocates no more than the file's own bytes can justify: lengths declared in a
// file (chunk lengths, system-exclusive lengths, track counts) are held to what the file holds, for
// the reader and for the multi player that re-reads its saved sequences when its text loads.

#include "modules/sequencers/midi_file_data.h"
#include "modules/sequencers/midi_file_players.h"
#include "tests/modules/sequencers/smf_bytes.h"
#include "tests/realtime/audio_thread_counters.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace {

using namespace smf;

constexpr long long kMegabyte = 1 << 20;

// A 74-byte file whose one track chunk declares nearly 4 GiB and holds a system-exclusive event
// declaring about 2 GiB.
Bytes hugeSystemExclusive()
{
    Bytes body = cat({ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}), ev(0, {0xF0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F})});
    while (body.size() < 74 - 22)
        body.push_back(0x7F);
    return cat({header(0, 1, 96), chunk("MTrk", body, 0xFFFFFFF0)});
}

// A file that declares 65,535 tracks and holds one.
Bytes manyTracksDeclared()
{
    return cat({header(2, 65535, 96), chunk("MTrk", cat({ev(0, {0x90, 60, 100}), endOfTrack()}))});
}

// A meta event of about 256 MB in a chunk that declares as much.
Bytes hugeMeta()
{
    return cat({header(0, 1, 96), chunk("MTrk", cat({ev(0, {0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F})}), 0x10000000)});
}

struct HostileCase {
    const char* name;
    Bytes bytes;
};

const HostileCase kHostile[] = {
    {"SystemExclusiveOfTwoGigabytes", hugeSystemExclusive()},
    {"SixtyFiveThousandTracksDeclared", manyTracksDeclared()},
    {"MetaEventOfTwoHundredMegabytes", hugeMeta()},
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsRefusedWithinAMegabyte)
{
    const Bytes& bytes = GetParam().bytes;
    MidiFileData data;
    MidiFileReadReport report;
    audio_thread::resetCounts();
    {
        audio_thread::Armed counting;
        data.read(bytes.data(), bytes.size(), &report);
    }
    EXPECT_NE(report.fault, MidiFileFault::None);
    EXPECT_LT(audio_thread::counts().bytes, kMegabyte) << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(HostileFile, ThatTheMultiPlayerSavedIsRestoredWithinAMegabyte)
{
    for (const HostileCase& c : kHostile) {
        MidiRig<MultiMidiFilePlayerModule> saving{"", 44100, 256};
        Bytes payload{0};
        append(payload, c.bytes);
        saving.module().loadedSequence[0].setStringData(payload.data(), payload.size());
        std::ostringstream text;
        saving.record()->write_parameters(saving.record(), text, "  ");

        MidiRig<MultiMidiFilePlayerModule> restored{"", 44100, 256};
        std::istringstream in(text.str() + "}");
        audio_thread::resetCounts();
        {
            audio_thread::Armed counting;
            restored.record()->read_parameters(restored.record(), in);
        }
        EXPECT_LT(audio_thread::counts().bytes, kMegabyte) << c.name;
        restored.run(256);
    }
}

} // namespace
