// Bad and dense input as a host or a preset file delivers it, through the built plug-in library:
// state chunks with values out of range or unreadable, parameter values that are not numbers, and
// MIDI offsets beyond the block. Every case asserts the documented answer, a finite output and
// every output frame written.

#include "tools/vst_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vst2;
using vsthost::PluginHost;

constexpr int kBlock = 512;

// The plug-in's saved state as {parameter id: value}, and its header line.
struct State {
    std::string header;
    std::map<std::string, double> values;
};

State readState(const std::vector<unsigned char>& chunk)
{
    State state;
    std::istringstream lines(std::string(chunk.begin(), chunk.end()));
    std::getline(lines, state.header);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string id, value;
        if (words >> id >> value)
            state.values[id] = std::strtod(value.c_str(), nullptr);
    }
    return state;
}

std::vector<unsigned char> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

struct Input : ::testing::Test {
    Input()
    {
        EXPECT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
        host.open();
        host.setSampleRate(44100.0);
        host.setBlockSize(kBlock);
        host.resume();
        initial = host.getChunk();
        header = readState(initial).header;
    }

    // Renders blocks, each output frame preset to a value the plug-in never writes; true when every
    // frame of every block was written with a finite value. `energy` adds up the squares.
    bool renderFinite(int blocks, double* energy = nullptr)
    {
        std::vector<float> left(kBlock), right(kBlock);
        for (int b = 0; b < blocks; ++b) {
            left.assign(kBlock, std::numeric_limits<float>::quiet_NaN());
            right.assign(kBlock, std::numeric_limits<float>::quiet_NaN());
            host.process(left.data(), right.data(), kBlock);
            for (int i = 0; i < kBlock; ++i) {
                if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                    return false;
                if (energy)
                    *energy += double(left[i]) * left[i] + double(right[i]) * right[i];
            }
        }
        return true;
    }

    void playChord()
    {
        host.sendMidi({{0, {0x90, 48, 100}}, {0, {0x90, 60, 110}}, {0, {0x90, 67, 90}}, {0, {0x90, 84, 127}}});
    }

    PluginHost host;
    std::vector<unsigned char> initial;
    std::string header;
};

// One line per case on top of a valid header. Finite values land within their parameter's range;
// values that are not finite numbers are skipped, so the parameter keeps what it had, as does every
// parameter the state does not name.
TEST_F(Input, ChunkValuesAreCheckedBeforeTheyReachTheEngine)
{
    const State before = readState(initial);
    struct Case {
        const char* name;
        const char* id;
        const char* value;
        double kept;  // NaN: the value before
    };
    constexpr double kBefore = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"velocity curve far below", "velocityCurve", "-100", 0.0},
        {"bell huge", "bell", "1e30", 4.0},
        {"damper noise huge", "damperNoise", "1e30", 1.0},
        {"pickup offset huge", "pickupOffset", "1e9", 2.0},
        {"pickup distance huge", "pickupDistance", "5e15", 2.0},
        {"fine tune huge", "fineTune", "5e6", 50.0},
        {"fine tune plus infinity", "fineTune", "inf", kBefore},
        {"fine tune minus infinity", "fineTune", "-inf", kBefore},
        {"bell NaN", "bell", "nan", kBefore},
        {"volume beyond double", "volume", "1e999", kBefore},
        {"polyphony huge", "polyphony", "1e+09", 64.0},
        {"polyphony fractional", "polyphony", "7.6", 8.0},
        {"choice beyond its texts", "tremoloMode", "9", 2.0},
        {"not a number", "bell", "loud", kBefore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(host.setChunk(initial), static_cast<VstIntPtr>(initial.size()));
        const std::vector<unsigned char> chunk = bytes(header + "\n" + c.id + " " + c.value + "\n");
        EXPECT_EQ(host.setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
        const State after = readState(host.getChunk());
        ASSERT_EQ(after.values.count(c.id), 1u);
        EXPECT_EQ(after.values.at(c.id), std::isnan(c.kept) ? before.values.at(c.id) : c.kept);
        for (const auto& [id, value] : before.values)
            if (id != c.id)
                EXPECT_EQ(after.values.at(id), value) << id << " is not named by the state";
        playChord();
        EXPECT_TRUE(renderFinite(8));
    }
    // A good state afterwards sounds as it did: the earlier ones left nothing behind.
    ASSERT_EQ(host.setChunk(initial), static_cast<VstIntPtr>(initial.size()));
    EXPECT_EQ(host.getChunk(), initial);
    double energy = 0.0;
    playChord();
    EXPECT_TRUE(renderFinite(8, &energy));
    EXPECT_GT(energy, 0.0);
}

// A chunk that cannot be read is refused (0) and changes nothing; so is one longer than any state
// the instrument writes, however readable its lines (here: other values for every parameter, over
// and over): no parameter changes.
TEST_F(Input, UnreadableChunksAreRefusedAndLeaveTheStateAsItWas)
{
    const int count = host.numParams();
    for (int i = 0; i < count; ++i)
        host.setParameter(i, 1.0f);
    const std::vector<unsigned char> other = host.getChunk();
    std::string tooLong(other.begin(), other.end());
    const std::string otherValues = tooLong.substr(tooLong.find('\n') + 1);
    while (tooLong.size() < 32u << 20)
        tooLong += otherValues;
    ASSERT_EQ(host.setChunk(initial), static_cast<VstIntPtr>(initial.size()));

    host.setParameter(0, 0.3f);
    const std::vector<unsigned char> before = host.getChunk();
    std::vector<float> parametersBefore;
    for (int i = 0; i < count; ++i)
        parametersBefore.push_back(host.getParameter(i));
    const std::string valueLine = "bell 2\n";
    const std::string format = header.substr(0, header.find(' '));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"no header", valueLine},
        {"another product", "someone-else-state 1\n" + valueLine},
        {"a newer version", format + " 99\n" + valueLine},
        {"a header without version", format + "\n" + valueLine},
        {"binary", std::string("\0\1\2\3\xff", 5)},
        {"longer than any state", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.setChunk(bytes(c.text)), 0);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(host.getParameter(i), parametersBefore[static_cast<std::size_t>(i)]) << "parameter " << i;
        EXPECT_EQ(host.getChunk(), before);
        EXPECT_EQ(host.getParameter(0), 0.3f);
    }
    EXPECT_TRUE(renderFinite(2));
}

// A NaN from the host is ignored on every parameter: it never sticks, never sounds and never
// survives into the state; the value before it reads back.
TEST_F(Input, NaNParametersNeverStick)
{
    const int count = host.numParams();
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        host.setParameter(i, 0.5f);
        const float kept = host.getParameter(i);
        host.setParameter(i, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(host.getParameter(i), kept) << i;
        host.setParameter(i, std::numeric_limits<float>::infinity());
        EXPECT_EQ(host.getParameter(i), 1.0f) << i;
        host.setParameter(i, -std::numeric_limits<float>::infinity());
        EXPECT_EQ(host.getParameter(i), 0.0f) << i;
        host.setParameter(i, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(host.getParameter(i), 0.0f) << i;
    }
    playChord();
    EXPECT_TRUE(renderFinite(8));
    // A good state still restores every parameter.
    ASSERT_EQ(host.setChunk(initial), static_cast<VstIntPtr>(initial.size()));
    EXPECT_EQ(host.getChunk(), initial);
}

// A MIDI offset outside the block plays at the block's nearest frame: a negative one at its start,
// one beyond the block at its last frame, so the note sounds from the next block on instead of
// waiting (or piling up) for frames that never come.
TEST_F(Input, MidiOffsetsBeyondTheBlockAreBounded)
{
    struct Case {
        const char* name;
        int offset;
    };
    for (const Case& c : {Case{"negative", -5}, Case{"at the block's end", kBlock}, Case{"a second later", 44100},
                          Case{"the largest offset", std::numeric_limits<int>::max()}}) {
        SCOPED_TRACE(c.name);
        host.suspend();
        host.resume();
        host.sendMidi({{c.offset, {0x90, 72, 120}}});
        EXPECT_TRUE(renderFinite(1));
        double energy = 0.0;
        EXPECT_TRUE(renderFinite(2, &energy));
        EXPECT_GT(energy, 0.0);
        host.sendMidi({{c.offset, {0x80, 72, 0}}});
        EXPECT_TRUE(renderFinite(1));
    }
    // Thousands of far-off events per block leave nothing behind: the next block plays a note at once.
    for (int b = 0; b < 20; ++b) {
        std::vector<vsthost::MidiMessage> storm;
        for (int i = 0; i < 2000; ++i)
            storm.push_back({1000000 + i, {0xB0, 1, static_cast<unsigned char>(i & 0x7F)}});
        host.sendMidi(storm);
        ASSERT_TRUE(renderFinite(1));
    }
}

// A host's event list holds every event of the block, far past the two slots the list's type
// declares, and the plug-in reads each of them: a note that comes after silent controller events
// sounds, the last of a long list too. (The sanitizer build checks the plug-in's reads of the list.)
TEST_F(Input, EveryEventOfALongListIsRead)
{
    for (const int count : {3, 4, 64}) {
        SCOPED_TRACE(count);
        host.suspend();
        host.resume();
        std::vector<vsthost::MidiMessage> list(static_cast<std::size_t>(count - 1), {0, {0xB0, 1, 0}});
        host.sendMidi(list);
        double silence = 0.0;
        EXPECT_TRUE(renderFinite(2, &silence));
        EXPECT_LT(silence, 1e-20) << "controller events alone make no sound (the anti-denormal offsets aside)";
        list.push_back({0, {0x90, 72, 120}});
        host.sendMidi(list);
        double energy = 0.0;
        EXPECT_TRUE(renderFinite(2, &energy));
        EXPECT_GT(energy, 1e-3) << "the note at the end of the list was played";
        host.sendMidi({{0, {0x80, 72, 0}}});
        EXPECT_TRUE(renderFinite(1));
    }
}

} // namespace
