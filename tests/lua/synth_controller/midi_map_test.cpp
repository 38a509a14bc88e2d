// The scripts' MIDI map object: argument readers, spreading of value lists, removal and compaction.

#include "controller_harness.h"
#include "lua/midi_map.h"

namespace {

using luatest::errorOf;
using luatest::eval;
using luatest::run;
using luatest::ScopedState;

// Fixture that gives each test a fresh map and exposes it to the Lua state as the global `map`, so
// the scripts below call `map:Add` and the other methods on the same map the test then inspects
// through `links`.
class LuaMidiMap : public ::testing::Test {
protected:
    LuaMidiMap()
    {
        map = midi_links_new();
        pushLuaMidiMap(state, map);
        lua_setglobal(state, "map");
    }
    ~LuaMidiMap() override { midi_links_free(map); }

    // The links of one control, newest first.
    std::vector<MidiLink*> links(int control)
    {
        // Walks the raw list, so links marked removed still appear until `Compact` runs; the
        // removal test depends on this.
        std::vector<MidiLink*> found;
        for (MidiLink* link = midi_links_first(map, control); link; link = midi_link_next(link))
            found.push_back(link);
        return found;
    }

    ScopedState state;
    MidiMap* map = nullptr;
};

// One value fills all 128 slots, two split them in halves, and 128 map one to one.
TEST_F(LuaMidiMap, ValueListsSpreadOverThe128MidiValues)
{
    run(state, "map:Add(1, nil, 5, {0.5})");
    run(state, "map:Add(2, nil, 5, {10, 20})");
    std::string list = "{";
    for (int k = 0; k < 128; ++k)
        list += std::to_string(k * 2) + ",";
    run(state, "map:Add(3, nil, 5, " + list + "})");
    const MidiLink* one = links(1).at(0);
    const MidiLink* two = links(2).at(0);
    const MidiLink* full = links(3).at(0);
    for (int k = 0; k < 128; ++k) {
        EXPECT_EQ(one->values[k], 0.5f);
        // With `{10, 20}`, MIDI values 0 to 63 get 10 and 64 to 127 get 20.
        EXPECT_EQ(two->values[k], k < 64 ? 10.0f : 20.0f) << k;
        EXPECT_EQ(full->values[k], static_cast<float>(2 * k));
    }
    // `ready` is only set once the whole value list has been read.
    EXPECT_TRUE(one->ready.load());
    EXPECT_EQ(one->parameter, 5);
}

TEST_F(LuaMidiMap, ControlsAndChannelsAreReadAsTheScriptsWriteThem)
{
    run(state, "map:Add(7, nil, 1, {1}) map:Add(7, 16, 2, {1}) map:Add(7, 1, 3, {1})");
    run(state, "map:Add('Channel Pressure', nil, 4, {1}) map:Add('Pitch Bend', nil, 5, {1}) map:Add('9', nil, 6, {1})");
    // Links come newest first, so index 2 is the first `Add` (nil channel), index 1 is channel 16
    // stored as 15, and index 0 is channel 1 stored as 0.
    const std::vector<MidiLink*> seven = links(7);
    ASSERT_EQ(seven.size(), 3u);
    EXPECT_EQ(seven[2]->channel, kMidiMapAnyChannel);
    EXPECT_EQ(seven[1]->channel, 15);
    EXPECT_EQ(seven[0]->channel, 0);
    // The two named controls are stored as 128 and 129, and the string '9' is read as CC 9.
    EXPECT_EQ(links(128).at(0)->parameter, 4);
    EXPECT_EQ(links(129).at(0)->parameter, 5);
    EXPECT_EQ(links(9).at(0)->parameter, 6);

    EXPECT_EQ(eval(state, "map:CheckControlId(128)"), "Channel Pressure");
    EXPECT_EQ(eval(state, "map:CheckControlId('Pitch Bend')"), "Pitch Bend");
    EXPECT_EQ(eval(state, "map:CheckControlId(64)"), "64");
    EXPECT_EQ(eval(state, "map:IsEnabled(3)"), "3");
    // `ControlIdFromString` takes only the names, which is why '7' fails in the cases below.
    EXPECT_EQ(eval(state, "map:ControlIdFromString('Pitch Bend')"), "129");

    struct Case {
        const char* code;
        const char* error;
    };
    // Each case is checked by substring, so one message prefix covers several bad inputs:
    // out-of-range CC or channel, a wrong channel type, an empty, non-table or 129-entry list, and
    // a method called on a plain table.
    const Case cases[] = {
        {"map:CheckControlId(130)", "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'."},
        {"map:CheckControlId(-1)", "Expected a CC number between 0 and 127"},
        {"map:CheckControlId('Modulation')", "invalid option 'Modulation'"},
        {"map:ControlIdFromString('7')", "invalid option '7'"},
        {"map:Add(1, 17, 1, {1})", "Expected a MIDI channel between 1 and 16, or nil for the default channel"},
        {"map:Add(1, 0, 1, {1})", "Expected a MIDI channel between 1 and 16"},
        {"map:Add(1, 'x', 1, {1})", "Expected a MIDI channel between 1 and 16"},
        {"map:Add(1, nil, 1, {})", "Expected list of 1 to 128 values"},
        {"map:Add(1, nil, 1, 5)", "Expected list of 1 to 128 values"},
        {"local t = {} for i = 1, 129 do t[i] = 0 end map:Add(1, nil, 1, t)", "Expected list of 1 to 128 values"},
        {"map.Add({}, 1, nil, 1, {1})", "__ORV_LUA_MIDI_MAP_TYPE__ expected"},
    };
    for (const Case& c : cases)
        EXPECT_NE(errorOf(state, c.code).find(c.error), std::string::npos) << c.code << " -> " << errorOf(state, c.code);
}

TEST_F(LuaMidiMap, AFailedAddLeavesItsLinkWithoutEffectUntilAGoodOne)
{
    // The bad second value makes the `Add` fail after it has found the existing link, so the list
    // still holds one link, now not ready, until a good `Add` reuses it.
    run(state, "map:Add(20, nil, 2, {1, 2})");
    EXPECT_NE(errorOf(state, "map:Add(20, nil, 2, {1, 'two'})").find("Expected number at index 2 of value list"),
              std::string::npos);
    ASSERT_EQ(links(20).size(), 1u);
    EXPECT_FALSE(links(20)[0]->ready.load());
    run(state, "map:Add(20, nil, 2, {3})");
    ASSERT_EQ(links(20).size(), 1u);
    EXPECT_TRUE(links(20)[0]->ready.load());
    EXPECT_EQ(links(20)[0]->values[127], 3.0f);
}

TEST_F(LuaMidiMap, RemovalMarksAndCompactFrees)
{
    // Two links share control 1 and parameter 1 but differ in channel; two links share control 2
    // with parameters 1 and 3.
    run(state, "map:Add(1, nil, 1, {1}) map:Add(1, 2, 1, {1}) map:Add(2, nil, 1, {1}) map:Add(2, nil, 3, {1})");
    // Only the channel-2 link matches, and it is the newest, at index 0.
    run(state, "map:Remove(1, 2, 1)");
    EXPECT_TRUE(links(1)[0]->removed.load());
    EXPECT_FALSE(links(1)[1]->removed.load());
    // Marks every link with parameter 1 on any control: both on control 1 and the older one on
    // control 2.
    run(state, "map:RemoveByParameter(1)");
    EXPECT_TRUE(links(1)[1]->removed.load());
    EXPECT_TRUE(links(2)[1]->removed.load());
    EXPECT_FALSE(links(2)[0]->removed.load());
    // Marked links are freed only here, which empties control 1 and leaves parameter 3 on control
    // 2.
    run(state, "map:Compact()");
    EXPECT_TRUE(links(1).empty());
    ASSERT_EQ(links(2).size(), 1u);
    EXPECT_EQ(links(2)[0]->parameter, 3);

    // Add revives a removed link of the same control, channel and parameter.
    run(state, "map:Remove(2, nil, 3) map:Add(2, nil, 3, {4})");
    ASSERT_EQ(links(2).size(), 1u);
    EXPECT_FALSE(links(2)[0]->removed.load());

    run(state, "map:RemoveAll() map:Compact()");
    for (int control = 0; control < kMidiMapControls; ++control)
        EXPECT_TRUE(links(control).empty()) << control;
}

TEST(MidiLinks, RemoveMarksTheFirstOfTwoEqualLinksThenTheSecond)
{
    MidiMap* map = midi_links_new();
    // Two links with one key (the scripts cannot make these; the map tolerates them).
    for (int i = 0; i < 2; ++i) {
        MidiLink* link = midiLinkInit(5, 16, 1);
        link->ready = 1;
        // Pushes onto the head of control 5's list by hand, as `Add` cannot produce two links with
        // one key.
        link->next = map->lists[5].load();
        map->lists[5] = link;
    }
    MidiLink* newest = midi_links_first(map, 5);
    MidiLink* oldest = midi_link_next(newest);
    // Each call marks only the first unmarked match in newest-first order, so the second call
    // reaches the older link.
    midi_links_remove(map, 5, 16, 1);
    EXPECT_TRUE(newest->removed.load());
    EXPECT_FALSE(oldest->removed.load());
    midi_links_remove(map, 5, 16, 1);
    EXPECT_TRUE(oldest->removed.load());
    midi_links_free(map);
}

TEST(MidiLinks, TheSynthTableCreatesTheMapOnce)
{
    controllertest::Harness h;
    h.start();
    // The field is absent until the first `enableMIDILinks`; the second call keeps the object
    // stored by the first.
    EXPECT_EQ(h.eval("synth.midiMapController"), "nil");
    h.run("synth.enableMIDILinks() first = synth.midiMapController synth.enableMIDILinks()");
    EXPECT_EQ(h.eval("type(first)"), "userdata");
    MidiMap* map = h.controller->midiLinks();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(h.controller->enableMIDILinks(), map);
    // A script `Add` lands in the same map that the controller returns.
    h.run("synth.midiMapController:Add(1, nil, 1, {1})");
    EXPECT_NE(midi_links_first(map, 1), nullptr);
}

} // namespace
