// Reading Standard MIDI files: slots and tempo map, bar-rounded lengths, the merged playing order,
// tempo and meter at the start, and damaged or hostile files, which give an error and never read
// outside the bytes they came in.

#include "tests/modules/sequencers/smf_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace smf;

// The bytes in an allocation of exactly their size, so that the sanitizers catch any read past them.
bool readExact(MidiFileData& data, const Bytes& bytes, MidiFileReadReport* report = nullptr)
{
    // An empty input still gets a one-byte block so the pointer owns a real allocation, but read
    // is then handed nullptr with a size of zero, so the empty case tests a null pointer and not a
    // stray byte.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() > 0 ? bytes.size() : 1]);
    if (!bytes.empty())
        std::memcpy(exact.get(), bytes.data(), bytes.size());
    return data.read(bytes.empty() ? nullptr : exact.get(), bytes.size(), report);
}

// One event as nextTrackEvent hands it out: the playing position right after the call, the slot it
// came from, its status and first data byte; the defaulted equality lets whole vectors be compared
// in EXPECT_EQ.
struct Handed {
    std::uint32_t tick;
    std::int32_t slot;
    int status;
    int data1;
    bool operator==(const Handed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Handed& h)
{
    // Status is printed in hex and std::dec turns the stream back to decimal for data1 and
    // anything printed after it.
    return out << "{" << h.tick << ", slot " << h.slot << ", 0x" << std::hex << h.status << std::dec << ", " << h.data1
               << "}";
}

// Drains the playing copy by calling nextTrackEvent until it returns false. The position lives in
// the object, so a later call goes on where the last one stopped; the tests with several bounds
// rely on that.
std::vector<Handed> everyEvent(MidiFileData& playing, std::uint32_t until = MidiFileData::kNoEvent)
{
    std::vector<Handed> out;
    const MidiFileEvent* event = nullptr;
    std::int32_t slot = 0;
    while (playing.nextTrackEvent(until, event, slot))
        out.push_back({playing.position, slot, event->status, event->data1});
    return out;
}

// --- Lengths ---

struct LengthCase {
    const char* name;
    std::uint16_t resolution;
    int meterTick;  // -1: no time signature
    int numerator;
    int denominatorPower;
    // The tick where the end-of-track event stands; length is the bar-rounded value read should
    // derive from it.
    std::uint32_t longest;
    std::uint32_t length;
};

void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FileLength, IsTheEndOfTheBarThatHoldsTheLongestTrack)
{
    const LengthCase& c = GetParam();
    Bytes body;
    std::uint32_t at = 0;
    if (c.meterTick >= 0) {
        append(body, meter(static_cast<std::uint32_t>(c.meterTick), c.numerator, c.denominatorPower));
        at = static_cast<std::uint32_t>(c.meterTick);
    }
    // The end of track stands at the longest tick; deltas above 28 bits are split over text events.
    std::uint32_t left = c.longest - at;
    // For the largest case, 4294967280 is exactly sixteen times 0x0FFFFFFF. The loop runs fifteen
    // times, because it stops once left equals 0x0FFFFFFF, and the end of track carries the last
    // 0x0FFFFFFF.
    while (left > 0x0FFFFFFF) {
        append(body, ev(0x0FFFFFFF, {0xFF, 0x01, 0x00}));
        left -= 0x0FFFFFFF;
    }
    append(body, endOfTrack(left));
    MidiFileData data;
    ASSERT_TRUE(readExact(data, cat({header(0, 1, c.resolution), chunk("MTrk", body)})));
    EXPECT_EQ(data.maxTrackLength(), c.longest);
    EXPECT_EQ(data.length, c.length);
}

// No meter means 4/4, so a bar is 4 × 96 = 384 ticks and 500 rounds up to 768. In 6/8 at 480, a
// bar is 6 × 240 = 1440. A 3/4 bar at 96 is 288 ticks counted from tick 100, so the bars end at
// 388 and then 676. For the last case the next multiple of 384 above 4294967280 is 4294967424,
// which does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileLength,
    ::testing::Values(LengthCase{"NoMeterRoundsUpToA384TickBar", 96, -1, 0, 0, 500, 768},
                      LengthCase{"ThreeFourAlreadyWhole", 480, 0, 3, 2, 1440, 1440},
                      LengthCase{"SixEightBarOf1440", 480, 0, 6, 3, 1000, 1440},
                      LengthCase{"BarsCountFromALateTimeSignature", 96, 100, 3, 2, 500, 676},
                      LengthCase{"EmptyFileHasLengthZero", 96, -1, 0, 0, 0, 0},
                      LengthCase{"NumeratorZeroKeepsTheLongest", 96, 0, 0, 2, 500, 500},
                      LengthCase{"DenominatorPowerOutOfRangeKeepsTheLongest", 96, 0, 4, 40, 500, 500},
                      LengthCase{"RoundingPastFourGigaticksKeepsTheLongest", 96, -1, 0, 0, 4294967280u, 4294967280u}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// --- Slots, tempo map and playing order ---

TEST(MidiFileData, FormatOneFeedsTheConductorAndTheFirstTrackIntoSlotZero)
{
    const Bytes conductor = cat({tempo(0, 600000), meter(0, 3, 2)});
    const Bytes first = cat({tempo(0, 500000), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0})});
    const Bytes second = cat({ev(0, {0x91, 62, 90}), ev(96, {0x81, 62, 0})});
    // The third track's events fall at ticks 48, 96 and 196, which makes it the longest at 196.
    const Bytes third = cat({ev(48, {0x92, 64, 80}), ev(48, {0x82, 64, 0}), ev(100, {0xB2, 7, 100})});
    MidiFileData data;
    ASSERT_TRUE(readExact(data, file(1, 96, {conductor, first, second, third})));
    // Four tracks are declared but there are three slots, because the conductor has no slot of its
    // own and feeds slot 0.
    EXPECT_EQ(data.slotCount, 3);
    EXPECT_EQ(data.multiTrack, 1);
    // One entry per declared track, filled by slot: slot 0 holds track 1's length.
    EXPECT_EQ(data.trackLengths, (std::vector<std::uint32_t>{96, 96, 196, 0}));
    ASSERT_EQ(data.tempoMap.size(), 3u);  // two from the conductor, one from track 1
    EXPECT_EQ(data.tempoMap[0].microsecondsPerQuarter, 600000u);
    EXPECT_EQ(data.tempoMap[1].kind, TempoMapEntry::kTimeSignature);
    EXPECT_EQ(data.tempoMap[2].microsecondsPerQuarter, 500000u);
    EXPECT_EQ(data.length, 288u);  // 196 rounded up to a 3/4 bar of 288 ticks

    // Equal ticks: the lower slot first; one slot in file order.
    std::unique_ptr<MidiFileData> playing = data.copy();
    EXPECT_EQ(everyEvent(*playing), (std::vector<Handed>{{0, 0, 0x90, 60},
                                                         {0, 1, 0x91, 62},
                                                         {48, 2, 0x92, 64},
                                                         {96, 0, 0x80, 60},
                                                         {96, 1, 0x81, 62},
                                                         {96, 2, 0x82, 64},
                                                         {196, 2, 0xB2, 7}}));
    // Only events before `until` come out; rewind starts over.
    playing->rewind();
    // The bound is exclusive: the events at ticks 0, 0 and 48 come out and the three at 96 stay.
    EXPECT_EQ(everyEvent(*playing, 96).size(), 3u);
    // This continues from tick 48 and yields the three events at tick 96.
    EXPECT_EQ(everyEvent(*playing, 97).size(), 3u);
    EXPECT_EQ(everyEvent(*playing, 50).size(), 0u);  // the position is already past 50
    // With no bound, only the control change at 196 is left.
    EXPECT_EQ(everyEvent(*playing).size(), 1u);
}

TEST(MidiFileData, FormatZeroAndSingleTrackFormatOneHaveOneSlot)
{
    for (int format : {0, 1, 2}) {
        MidiFileData data;
        ASSERT_TRUE(readExact(data, file(format, 96, {ev(10, {0x90, 60, 1})}))) << format;
        EXPECT_EQ(data.slotCount, 1) << format;
        EXPECT_EQ(data.tracks[0].size(), 1u) << format;
        // Formats 1 and 2 both set multiTrack; only format 0 leaves it at 0.
        EXPECT_EQ(data.multiTrack, format != 0 ? 1 : 0) << format;
    }
}

TEST(MidiFileData, KeepsRunningStatusRealTimeBytesAndSystemExclusive)
{
    const Bytes body = cat({ev(0, {0x90, 60, 100}),
                            ev(10, {62, 90}),                 // running status
                            ev(10, {0x80, 0xF8, 60, 0}),      // a clock byte inside a note-off
                            ev(5, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}),
                            ev(0, {0xFF, 0x01, 0x02, 'h', 'i'}),  // text: not kept, its delta counts on
                            ev(7, {0xC3, 5})});
    MidiFileData data;
    ASSERT_TRUE(readExact(data, file(0, 96, {body})));
    const std::vector<MidiFileEvent>& events = data.tracks[0];
    // Six events come from six written: the text meta is dropped, while the clock byte becomes an
    // event of its own ahead of the note-off it interrupted.
    ASSERT_EQ(events.size(), 6u);
    const int statuses[] = {0x90, 0x90, 0xF8, 0x80, 0xF0, 0xC3};
    // The clock byte takes the note-off's delta of 10, so the note-off follows at 0. The text's
    // delta of 0 is added to the program change's 7.
    const std::uint32_t deltas[] = {0, 10, 10, 0, 5, 7};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].status, statuses[i]) << i;
        EXPECT_EQ(events[i].delta, deltas[i]) << i;
    }
    EXPECT_EQ(events[1].data1, 62);
    // The payload leaves out the length byte 0x03 but keeps the closing 0xF7.
    EXPECT_EQ(events[4].payload, (std::vector<std::uint8_t>{0x7E, 0x7F, 0xF7}));
    EXPECT_EQ(events[5].data1, 5);

    // A playing copy owns copies of the payloads.
    std::unique_ptr<MidiFileData> playing = data.copy();
    EXPECT_EQ(playing->tracks[0][4].payload, events[4].payload);
    // Equal contents at different addresses show that the copy holds its own payload storage.
    EXPECT_NE(playing->tracks[0][4].payload.data(), events[4].payload.data());
}

TEST(MidiFileData, TempoAndMeterAtTickZero)
{
    struct Case {
        const char* name;
        Bytes track;
        float tempo;
        std::uint32_t numerator;
        std::uint32_t denominator;
    };
    // 600000 µs a quarter is 100 BPM and 1000000 is 60 BPM; a denominator power of 3 gives 2^3 =
    // 8.
    const Case cases[] = {
        {"nothing stated", ev(0, {0x90, 60, 1}), 120.0f, 4, 4},
        {"100 BPM in 6/8", cat({tempo(0, 600000), meter(0, 6, 3)}), 100.0f, 6, 8},
        {"later entries at tick 0 win", cat({tempo(0, 600000), meter(0, 6, 3), tempo(0, 1000000)}), 60.0f, 6, 8},
        {"an entry after tick 0 ends the walk", cat({tempo(0, 600000), tempo(96, 250000)}), 100.0f, 4, 4},
        {"a tempo of 0 is passed over", tempo(0, 0), 120.0f, 4, 4},
        {"a denominator beyond 2^31 is passed over", meter(0, 5, 40), 120.0f, 4, 4},
    };
    for (const Case& c : cases) {
        MidiFileData data;
        ASSERT_TRUE(readExact(data, file(0, 96, {c.track}))) << c.name;
        float t = 0.0f;
        std::uint32_t n = 0;
        std::uint32_t d = 0;
        data.getTempoAndMeter(t, n, d);
        EXPECT_FLOAT_EQ(t, c.tempo) << c.name;
        EXPECT_EQ(n, c.numerator) << c.name;
        EXPECT_EQ(d, c.denominator) << c.name;
    }
}

TEST(MidiFileData, TimeCodeDivisionIsTakenAsTicksAndEmptyChunksArePassedOver)
{
    MidiFileData data;
    MidiFileReadReport report;
    // 0xE728 has its top bit set, which in a Standard MIDI file marks a time-code division, yet it
    // is kept as a plain tick count. The header declares three tracks; the XYZW chunk is skipped,
    // and the empty MTrk is reported but yields no events.
    const Bytes bytes = cat({header(1, 3, 0xE728), chunk("MTrk", {}), chunk("XYZW", {1, 2, 3}),
                             chunk("MTrk", cat({ev(5, {0x90, 1, 2}), endOfTrack()})),
                             chunk("MTrk", cat({ev(7, {0x91, 1, 2}), endOfTrack()}))});
    // read still succeeds with a fault in the report, so a fault does not by itself make read
    // return false.
    ASSERT_TRUE(readExact(data, bytes, &report));
    EXPECT_EQ(data.resolution, 0xE728);
    EXPECT_EQ(report.fault, MidiFileFault::NoEndOfTrack);  // the empty chunk
    EXPECT_EQ(report.track, 0);
    ASSERT_EQ(data.slotCount, 2);
    EXPECT_EQ(data.tracks[0].size(), 1u);
    EXPECT_EQ(data.tracks[1].size(), 1u);
}

TEST(MidiFileData, ClearLeavesAnEmptyFileOf384TicksPerQuarter)
{
    MidiFileData data;
    ASSERT_TRUE(readExact(data, file(1, 96, {tempo(0, 500000), ev(10, {0x90, 60, 1})})));
    data.clear();
    EXPECT_TRUE(data.tracks.empty());
    EXPECT_TRUE(data.tempoMap.empty());
    EXPECT_TRUE(data.trackLengths.empty());
    // Clearing sets the resolution to 384 rather than 0, and the empty copy below plays nothing.
    EXPECT_EQ(data.resolution, 384);
    EXPECT_EQ(data.length, 0u);
    EXPECT_EQ(data.slotCount, 0);
    std::unique_ptr<MidiFileData> playing = data.copy();
    EXPECT_TRUE(everyEvent(*playing).empty());
}

TEST(MidiFileData, WritesVariableLengthQuantities)
{
    // Seven bits go in each byte, most significant first, with the top bit set on every byte but
    // the last. For example, 0x80 becomes 0x81 0x00, and 0xFFFFFFFF needs five bytes, the first of
    // which, 0x8F, carries the top four bits.
    const std::pair<std::uint32_t, Bytes> cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& [value, bytes] : cases) {
        Bytes out;
        writeVarLen(out, value);
        EXPECT_EQ(out, bytes) << value;
    }
}

// --- Damaged and hostile files ---

struct DamagedCase {
    const char* name;
    Bytes bytes;
    bool found;               // read's result
    MidiFileFault fault;
    std::size_t keptInSlot0;  // events of slot 0 that survive
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, GivesAnErrorAndKeepsWhatCameBeforeTheDamage)
{
    const DamagedCase& c = GetParam();
    MidiFileData data;
    MidiFileReadReport report;
    // The result and the fault are checked separately because several damaged files still return
    // true.
    EXPECT_EQ(readExact(data, c.bytes, &report), c.found);
    EXPECT_EQ(report.fault, c.fault) << report.text();
    // Every damaged case must produce a readable message.
    EXPECT_FALSE(report.text().empty());
    // When the header is refused, no slot exists at all, so zero events are counted.
    const std::size_t kept = data.tracks.empty() ? 0 : data.tracks[0].size();
    EXPECT_EQ(kept, c.keptInSlot0);
    // Whatever was read plays without trouble.
    std::unique_ptr<MidiFileData> playing = data.copy();
    // The copy must play exactly the kept events of slots 0 and 1, no more, no fewer.
    EXPECT_EQ(everyEvent(*playing).size(), kept + (data.tracks.size() > 1 ? data.tracks[1].size() : 0));
}

// A note-on and its note-off 96 ticks later, with no end-of-track event of its own.
const Bytes kNote = cat({ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0})});

Bytes truncated(Bytes bytes, std::size_t drop)
{
    // The precondition is that drop is no larger than bytes.size(); otherwise the unsigned
    // subtraction wraps around.
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// MissingTrack declares three tracks but holds one; its two events are kept even though read
// returns false. In MetaLengthOfTwoHundredMegabytes, the length E0 80 80 00 decodes to 0x60 << 21
// = 201326592. In ChannelEventPastTheChunkEnd, the note-on lacks its velocity at the chunk's end,
// and the next chunk's bytes must not be taken as that velocity.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(
        DamagedCase{"Empty", {}, false, MidiFileFault::NotAMidiFile, 0},
        DamagedCase{"BadMagic", cat({chunk("RIFF", {0, 0, 0, 1, 0, 96}), chunk("MTrk", kNote)}), false,
                    MidiFileFault::NotAMidiFile, 0},
        DamagedCase{"HeaderShorterThanSix", chunk("MThd", {0, 0, 0, 1}), false, MidiFileFault::ShortHeader, 0},
        DamagedCase{"HeaderCutShort", truncated(header(0, 1, 96), 3), false, MidiFileFault::ShortHeader, 0},
        DamagedCase{"ZeroDivision", file(0, 0, {kNote}), false, MidiFileFault::NoTimeDivision, 0},
        DamagedCase{"MissingTrack", cat({header(1, 3, 96), chunk("MTrk", cat({kNote, endOfTrack()}))}), false,
                    MidiFileFault::MissingTrack, 2},
        DamagedCase{"TrackLongerThanTheFile", cat({header(0, 1, 96), chunk("MTrk", cat({kNote, endOfTrack()}), 1000)}),
                    true, MidiFileFault::TruncatedChunk, 2},
        DamagedCase{"FileEndsInsideAnEvent", truncated(file(0, 96, {kNote}), 5), true, MidiFileFault::TruncatedChunk,
                    1},
        DamagedCase{"FileEndsInsideADeltaTime",
                    cat({header(0, 1, 96), chunk("MTrk", cat({kNote, Bytes{0x81, 0x80}}), 20)}), true,
                    MidiFileFault::TruncatedChunk, 2},
        DamagedCase{"RunningStatusAtATrackStart",
                    file(2, 96, {cat({ev(0, {60, 100}), kNote}), kNote}), true, MidiFileFault::DataWithoutStatus, 0},
        DamagedCase{"RunningStatusAfterAMetaEvent",
                    file(0, 96, {cat({ev(0, {0x90, 60, 100}), ev(0, {0xFF, 0x01, 0x00}), ev(5, {60, 0})})}), true,
                    MidiFileFault::DataWithoutStatus, 2},
        DamagedCase{"DeltaTimeOfFiveBytes",
                    file(0, 96, {cat({kNote, Bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}})}), true,
                    MidiFileFault::LongQuantity, 3},
        DamagedCase{"MetaLengthPastTheEnd", file(0, 96, {cat({kNote, ev(0, {0xFF, 0x01, 0x40, 'x'})})}), true,
                    MidiFileFault::MetaPastTrackEnd, 2},
        DamagedCase{"MetaLengthOfTwoHundredMegabytes",
                    file(0, 96, {cat({kNote, ev(0, {0xFF, 0x7F, 0xE0, 0x80, 0x80, 0x00})})}), true,
                    MidiFileFault::MetaPastTrackEnd, 2},
        DamagedCase{"SystemExclusivePastTheEnd", file(0, 96, {cat({kNote, ev(0, {0xF0, 0x7F, 1, 2})})}), true,
                    MidiFileFault::EventPastTrackEnd, 2},
        DamagedCase{"ChannelEventPastTheChunkEnd",
                    cat({header(0, 2, 96), chunk("MTrk", cat({kNote, ev(0, {0x90, 62})})),
                         chunk("MTrk", cat({kNote, endOfTrack()}))}),
                    true, MidiFileFault::EventPastTrackEnd, 2},
        DamagedCase{"NoEndOfTrack", cat({header(0, 1, 96), chunk("MTrk", kNote)}), true, MidiFileFault::NoEndOfTrack,
                    2}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

} // namespace
