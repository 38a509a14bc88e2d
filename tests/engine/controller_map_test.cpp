// The controller map: module slots, MIDI learn entries and their ranges, and the map's text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "engine/controller_map.h"
#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "platform/debug.h"
#include "text_test_support.h"

namespace {

using namespace text_test;

// This deleter lets unique_ptr release the map through midi_map_free, so each test frees its map
// on every exit, including a failed ASSERT.
struct MapDeleter {
    void operator()(controller_map* map) const { midi_map_free(map); }
};
using Map = std::unique_ptr<controller_map, MapDeleter>;

// Renders the map's text form into a string so tests can compare it whole; a map with no entries
// gives the empty string.
std::string save(const controller_map* map)
{
    std::ostringstream out;
    midi_map_save(map, out);
    return out.str();
}

// root "synth" > { "lead" (knob), "rack" (container) > { "bass" (knob), "fx" (container) > { "echo" } } }
struct Graph {
    Tree root;
    // These are pointers into the tree under root, so tests can address modules directly.
    module_record* lead;
    module_record* rack;
    module_record* bass;
    module_record* echo;

    // Children are made before the containers that take them, and root ends up holding the top
    // container. Ids 600 to 603 go to lead, rack, bass and echo in that order, while fx and synth
    // keep whatever id their constructors gave them.
    Graph()
    {
        echo = knob_new("knob", "echo");
        module_record* fx = container_new("fx", {echo});
        bass = knob_new("bass_type", "bass");
        rack = container_new("rack", {bass, fx});
        lead = knob_new("knob", "lead");
        root.reset(container_new("synth", {lead, rack}));
        int id = 600;
        for (module_record* m : {lead, rack, bass, echo})
            m->module_id = static_cast<std::uint32_t>(id++);
    }
};

// --- Entries and ranges --------------------------------------------------------------------------

TEST(ControllerMap, EntriesMapTheControllerValueIntoTheirRange)
{
    Map map(midi_map_new());
    Graph g;
    const struct {
        float min, max, v, expected;
    } cases[] = {
        {0.2f, 0.8f, 0, 25.4f},
        {0.2f, 0.8f, 127, 101.6f},
        {0.0f, 1.0f, 64, 64.0f},
        {0.8f, 0.2f, 0, 101.6f - 0.3f},  // an inverted range lands 0.3 lower
        {0.8f, 0.2f, 127, 25.4f - 0.3f},
    };
    // Each case clears the map and adds one entry on channel 1, controller 7. For a forward range
    // the result is 127·min + (max − min)·v. For example, 0.2..0.8 gives 25.4 at v = 0 and 101.6
    // at v = 127.
    for (const auto& c : cases) {
        midi_map_clear(map.get());
        midi_map_add_checked(map.get(), g.lead, 1, 1, 7, c.min, c.max);
        const controller_map_entry* e = midi_map_first(map.get(), 1, 7);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(midi_map_entry_value(e, c.v), c.expected, 1e-4f) << c.min << ".." << c.max << " v=" << c.v;
        EXPECT_EQ(midi_map_entry_key(e), 1);
        EXPECT_EQ(midi_map_entry_module(e), g.lead);
        // Besides the module pointer, the entry keeps the module's numeric id, which is 600 for
        // lead.
        EXPECT_EQ(e->module_id, 600);
    }
    // Each accessor takes null and returns zero or null.
    EXPECT_EQ(midi_map_entry_value(nullptr, 64), 0.0f);
    EXPECT_EQ(midi_map_entry_key(nullptr), 0);
    EXPECT_EQ(midi_map_entry_module(nullptr), nullptr);
    EXPECT_EQ(midi_map_entry_next(nullptr), nullptr);
    EXPECT_EQ(midi_map_first(nullptr, 1, 7), nullptr);
}

TEST(ControllerMap, LearnAddsOnlyInRangeAndNewestFirst)
{
    Map map(midi_map_new());
    Graph g;
    // Channels outside 1..17 and controllers that are negative or above 129 are dropped without
    // notice, and so is a null module. Channel 17 and controller 129 themselves are accepted
    // further down.
    const struct { int channel, controller; } refused[] = {{0, 7}, {18, 7}, {-1, 7}, {1, 130}, {1, -1}};
    for (const auto& r : refused)
        midi_map_add_checked(map.get(), g.lead, 1, r.channel, r.controller, 0, 1);
    midi_map_add_checked(map.get(), nullptr, 1, 1, 7, 0, 1);
    EXPECT_EQ(save(map.get()), "");
    EXPECT_EQ(midi_map_first(map.get(), 18, 7), nullptr);
    EXPECT_EQ(midi_map_first(map.get(), 1, 130), nullptr);

    midi_map_add_checked(map.get(), g.lead, 1, 17, 129, 0, 1);
    midi_map_add_checked(map.get(), g.bass, 2, 17, 129, 0, 1);
    // Two entries on one channel and controller form a list. midi_map_first heads it with the
    // newest entry (bass), and midi_map_entry_next leads to the older one; the saved text keeps
    // that order.
    const controller_map_entry* first = midi_map_first(map.get(), 17, 129);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(midi_map_entry_module(first), g.bass);
    EXPECT_EQ(midi_map_entry_module(midi_map_entry_next(first)), g.lead);
    const std::string text = save(map.get());
    EXPECT_LT(text.find("bass"), text.find("lead"));

    // contains matches module and key together, so lead under key 2 is absent.
    EXPECT_EQ(midi_map_contains(map.get(), g.lead, 1), 1);
    EXPECT_EQ(midi_map_contains(map.get(), g.lead, 2), 0);
    // Removal returns 1 only when an entry with that module, key, channel and controller exists. A
    // repeat, or a call with another channel, returns 0.
    EXPECT_EQ(midi_map_remove(map.get(), g.lead, 1, 17, 129), 1);
    EXPECT_EQ(midi_map_remove(map.get(), g.lead, 1, 17, 129), 0);
    EXPECT_EQ(midi_map_remove(map.get(), g.lead, 1, 18, 129), 0);
    EXPECT_EQ(midi_map_contains(map.get(), g.lead, 1), 0);

    // replace moves bass's entry from key 2 on channel 17, controller 129 to key 3 on channel 2,
    // controller 10, with range 0.5..1, and leaves nothing on the old controller.
    midi_map_replace(map.get(), g.bass, 2, 17, 129, 3, 2, 10, 0.5f, 1.0f);
    EXPECT_EQ(midi_map_first(map.get(), 17, 129), nullptr);
    ASSERT_NE(midi_map_first(map.get(), 2, 10), nullptr);
    EXPECT_EQ(midi_map_entry_key(midi_map_first(map.get(), 2, 10)), 3);
    midi_map_replace(map.get(), g.bass, 3, 2, 10, 3, 99, 10, 0, 1);  // out of range: removed only
    EXPECT_EQ(midi_map_contains(map.get(), g.bass, 3), 0);
}

TEST(ControllerMap, LearningTakesOnlySparesAndRemovalsWaitForTheCollection)
{
    Map map(midi_map_new());
    Graph g;
    // No spare: learning adds nothing (it may not allocate where it runs).
    EXPECT_EQ(midi_map_add_learned(map.get(), g.lead, 1, 1, 7, 0, 1), 0);
    EXPECT_EQ(midi_map_first(map.get(), 1, 7), nullptr);

    // Reserving puts preallocated entries on the map's spare list. midi_map_add_learned fills the
    // list head instead of allocating, so the first learned entry is that very spare.
    midi_map_reserve_spares(map.get(), 2);
    controller_map_entry* spare = map->spare.load();
    EXPECT_EQ(midi_map_add_learned(map.get(), g.lead, 1, 1, 7, 0.2f, 0.8f), 1);
    EXPECT_EQ(midi_map_first(map.get(), 1, 7), spare);  // the spare itself, filled in
    // 0.2 × 127 = 25.4 shows that the range was written into the spare.
    EXPECT_FLOAT_EQ(midi_map_entry_value(spare, 0), 25.4f);
    EXPECT_EQ(midi_map_add_learned(map.get(), g.bass, 2, 1, 7, 0, 1), 1);
    // Both reserved spares are now in use, so a third learn returns 0.
    EXPECT_EQ(midi_map_add_learned(map.get(), g.echo, 3, 1, 7, 0, 1), 0);  // none left
    EXPECT_EQ(midi_map_add_learned(map.get(), g.echo, 3, 18, 7, 0, 1), 0);
    midi_map_reserve_spares(map.get(), 2);
    EXPECT_EQ(midi_map_add_learned(map.get(), g.echo, 3, 18, 7, 0, 1), 0);  // refused, spare kept
    EXPECT_NE(map->spare.load(), nullptr);

    // Removed entries are unlinked at once and freed by the collection.
    EXPECT_EQ(midi_map_remove_all(nullptr, map.get(), g.lead, 1), 1);
    EXPECT_EQ(midi_map_contains(map.get(), g.lead, 1), 0);
    // The unlinked entry, here the former spare, waits on the retired list until midi_map_collect
    // frees it. Bass's entry is not touched by any of this.
    EXPECT_EQ(map->retired.load(), spare);
    midi_map_collect(map.get());
    EXPECT_EQ(map->retired.load(), nullptr);
    EXPECT_EQ(midi_map_contains(map.get(), g.bass, 2), 1);
}

TEST(ControllerMap, RangeEndsMoveOneAtATime)
{
    Map map(midi_map_new());
    Graph g;
    midi_map_add_checked(map.get(), g.lead, 1, 1, 7, 0.2f, 0.8f);
    midi_map_add_checked(map.get(), g.lead, 1, 5, 20, 0.2f, 0.8f);
    midi_map_add_checked(map.get(), g.lead, 2, 1, 7, 0.2f, 0.8f);  // another key: untouched

    midi_map_set_range_max(map.get(), g.lead, 1, 0.995f);  // 1.01 × 0.995 is limited to 1
    // Both key-1 entries now reach 127 at v = 127 and still give 25.4 at v = 0. On channel 1,
    // controller 7, the key-2 entry was added last and heads the list, so the key-1 entry is its
    // successor.
    for (const controller_map_entry* e : {midi_map_first(map.get(), 5, 20), midi_map_entry_next(midi_map_first(map.get(), 1, 7))}) {
        EXPECT_NEAR(midi_map_entry_value(e, 0), 25.4f, 1e-4f);
        EXPECT_EQ(static_cast<int>(midi_map_entry_value(e, 127)), 127);
    }
    // The key-2 entry keeps its maximum of 0.8, which gives 101.6.
    EXPECT_NEAR(midi_map_entry_value(midi_map_first(map.get(), 1, 7), 127), 101.6f, 1e-4f);


    // Moving the minimum keeps the maximum (up to the 0.4 rounding bias of the moved end).
    Map fresh(midi_map_new());
    midi_map_add_checked(fresh.get(), g.lead, 1, 1, 7, 0.2f, 0.8f);
    const controller_map_entry* e = midi_map_first(fresh.get(), 1, 7);
    midi_map_set_range_min(fresh.get(), g.lead, 1, 0.5f);
    // A minimum of 0.5 gives 0.5 × 127 = 63.5, plus the 0.4 bias, for 63.9. At v = 127 the
    // unchanged 0.8 gives 101.6 + 0.4 = 102.0.
    EXPECT_NEAR(midi_map_entry_value(e, 0), 63.9f, 1e-3f);
    EXPECT_NEAR(midi_map_entry_value(e, 127), 102.0f, 1e-3f);
    midi_map_set_range_min(fresh.get(), g.lead, 1, -3.0f);  // limited to 0
    EXPECT_NEAR(midi_map_entry_value(e, 0), 0.4f, 1e-4f);
    midi_map_set_range_max(fresh.get(), g.lead, 1, 0.5f);
    EXPECT_NEAR(midi_map_entry_value(e, 0), 0.4f, 1e-4f);
    // A maximum of 0.5 is stored as 0.5 × 1.01 = 0.505, the same factor that took 0.995 past 1
    // above. So v = 127 gives 127 × 0.505 + 0.4 ≈ 64.54.
    EXPECT_NEAR(midi_map_entry_value(e, 127), 127.0f * 0.505f + 0.4f, 1e-3f);
}

TEST(ControllerMap, RemovingAllReleasesTheirMidiChannels)
{
    Map map(midi_map_new());
    Graph g;
    std::unique_ptr<midi_input_state, void (*)(midi_input_state*)> midi(midi_state_new(), midi_state_free);
    // The graph took one reference on channel 5 for the one learned entry of list 6.
    ASSERT_EQ(midi_state_set_channel(midi.get(), 5), 1);
    midi_map_add_checked(map.get(), g.bass, 4, 6, 1, 0, 1);
    midi_map_add_checked(map.get(), g.bass, 5, 6, 1, 0, 1);  // another key stays
    ASSERT_NE(midi_state_get_channel_state(midi.get(), 5), nullptr);
    // When given a MIDI state, remove_all releases the channel reference of the removed entry.
    // After bass's key-4 entry goes, the channel-5 state is gone, while the key-5 entry on the
    // same channel and controller stays.
    EXPECT_EQ(midi_map_remove_all(midi.get(), map.get(), g.bass, 4), 1);
    EXPECT_EQ(midi_state_get_channel_state(midi.get(), 5), nullptr);
    EXPECT_EQ(midi_map_contains(map.get(), g.bass, 5), 1);
    // A second call finds nothing to remove and returns 0.
    EXPECT_EQ(midi_map_remove_all(midi.get(), map.get(), g.bass, 4), 0);
}

TEST(ControllerMap, ApplyingAControllerReachesVoicesAndTheListener)
{
    Map map(midi_map_new());
    Graph g;
    module_record* copy = knob_new("knob", "lead");
    // The copy has its own Tree, so it is released when the test ends.
    Tree ownCopy(copy);
    module_enslave(g.lead, copy);
    module_set_listed(copy, 0);
    midi_map_add_checked(map.get(), g.lead, 1, 3, 74, 0.0f, 1.0f);
    RecordingListener listener;
    // With range 0..1, the entry's value equals the controller value, so 100 reaches the gain of
    // lead and of its enslaved copy, while the listener gets a single report.
    EXPECT_EQ(midi_map_apply_controller(map.get(), 3, 74, 100, &listener), 1);
    for (module_record* m : {g.lead, copy})
        EXPECT_FLOAT_EQ(knob(m).gain.getMidiFloat(), 100.0f);
    ASSERT_EQ(listener.reports.size(), 1u);
    EXPECT_EQ(listener.reports[0].kind, "int");
    EXPECT_EQ(listener.reports[0].value, 100);
    // Once lead itself is unlisted, the same controller changes nothing and the call returns 0. A
    // controller with no entry also returns 0.
    module_set_listed(g.lead, 0);
    EXPECT_EQ(midi_map_apply_controller(map.get(), 3, 74, 50, &listener), 0);
    EXPECT_EQ(midi_map_apply_controller(map.get(), 3, 75, 50, &listener), 0);
}

// --- The map's text --------------------------------------------------------------------------------

class ControllerMapText : public CommaDecimalLocale {};

TEST_F(ControllerMapText, LinesNameContainersAroundTheModule)
{
    Map map(midi_map_new());
    Graph g;
    midi_map_add_checked(map.get(), g.lead, 1, 1, 7, 0.2f, 0.8f);
    midi_map_add_checked(map.get(), g.bass, 3, 2, 7, 0.0f, 1.0f);
    midi_map_add_checked(map.get(), g.echo, 2, 17, 128, 1.0f, 0.25f);
    // Each line holds the module name, key, channel, controller, minimum and maximum, followed by
    // a trailing space. A module below the root is wrapped in one "{ name … }" pair per enclosing
    // container, except the root. The decimals use a point even under the comma locale set by the
    // fixture.
    EXPECT_EQ(save(map.get()),
              "lead 1 1 7 0.2 0.8 \n"
              "{ rack bass 3 2 7 0 1 } \n"
              "{ rack { fx echo 2 17 128 1 0.25 } } \n");
}

TEST_F(ControllerMapText, SaveAndLoadRoundTrip)
{
    Graph g;
    Map map(midi_map_new());
    midi_map_add_checked(map.get(), g.lead, 1, 1, 7, 0.2f, 0.8f);
    midi_map_add_checked(map.get(), g.lead, 2, 1, 7, 0.125f, 0.5f);
    midi_map_add_checked(map.get(), g.bass, 3, 2, 7, 0.0f, 1.0f);
    midi_map_add_checked(map.get(), g.echo, 2, 17, 129, 1.0f, 0.0f);
    const std::string text = save(map.get());

    Graph other;
    Map loaded(midi_map_new());
    midi_map_add_checked(loaded.get(), other.lead, 9, 9, 9, 0, 1);  // replaced by the load
    std::istringstream in(text);
    std::uint32_t mask = 0xFFFF;
    EXPECT_EQ(midi_map_load(loaded.get(), other.root.get(), in, &mask), 1);
    // The mask is overwritten, not merged. It gets one bit per channel in use, at bit channel − 1,
    // so channels 1, 2 and 17 give bits 0, 1 and 16.
    EXPECT_EQ(mask, (1u << 0) | (1u << 1) | (1u << 16));
    // Names are resolved against the other graph, so the text comes back identical and echo's
    // entry points at the other graph's echo.
    EXPECT_EQ(save(loaded.get()), text);
    EXPECT_EQ(midi_map_contains(loaded.get(), other.lead, 9), 0);
    EXPECT_EQ(midi_map_entry_module(midi_map_first(loaded.get(), 17, 129)), other.echo);

    controller_map_lists a, b;
    midi_map_to_lists(map.get(), a);
    midi_map_to_lists(loaded.get(), b);
    EXPECT_EQ(a.types, b.types);
    EXPECT_EQ(a.paths, b.paths);
    EXPECT_EQ(a.keys, b.keys);
    EXPECT_EQ(a.minima, b.minima);
    EXPECT_EQ(a.maxima, b.maxima);
}

TEST(ControllerMap, ListsGiveEachEntryWithItsPathUpToTheRoot)
{
    Map map(midi_map_new());
    Graph g;
    midi_map_add_checked(map.get(), g.lead, 1, 1, 7, 0.2f, 0.8f);
    midi_map_add_checked(map.get(), g.echo, 2, 17, 128, 0.5f, 0.25f);
    controller_map_lists lists;
    midi_map_to_lists(map.get(), lists);
    ASSERT_EQ(lists.types.size(), 2u);
    EXPECT_EQ(lists.types[0], "knob");
    // A path runs from the module up to the root and includes the root, whereas the saved text
    // leaves the root out.
    EXPECT_EQ(lists.paths[0], (std::vector<std::string>{"lead", "synth"}));
    EXPECT_EQ(lists.paths[1], (std::vector<std::string>{"echo", "fx", "rack", "synth"}));
    EXPECT_EQ(lists.keys, (std::vector<int>{1, 2}));
    EXPECT_EQ(lists.channels, (std::vector<int>{1, 17}));
    EXPECT_EQ(lists.controllers, (std::vector<int>{7, 128}));
    EXPECT_NEAR(lists.minima[1], 0.5f, 1e-6f);
    EXPECT_NEAR(lists.maxima[1], 0.25f, 1e-6f);
}

TEST(ControllerMap, LoadingStopsOnBrokenText)
{
    const struct {
        const char* text;
        int result;
        int entries;     // entries that made it into the map
        std::uint32_t mask;
    } cases[] = {
        {"", 1, 0, 0},
        {"lead 1 1 7 0 1\n}", 0, 1, 1},                        // unmatched "}"
        {"nobody 1 1 7 0 1\nlead 1 2 7 0 1\n", 1, 1, 2},         // unknown module: nothing added
        {"lead 1 18 7 0 1\nlead 1 0 7 0 1\nlead 1 1 130 0 1\n", 1, 0, 0},  // out of range
        {"{ rack bass 1 1 7 0 1 }", 1, 1, 1},
        {"lead 1 1 7 0 1\nlead 1 1", 1, 1, 1},                 // truncated line: the end of the input
        {"lead 1 1 7 0 1\nlead x 1 7 0 1\nlead 1 2 7 0 1\n", 0, 1, 1},  // no number where one belongs
        {"lead 1 1 7 0,5 1\n", 0, 0, 0},                        // a decimal comma is no number
        {"lead 1 1 7 0 1 {", 1, 1, 1},
        {"{ rack { fx", 1, 0, 0},
        {"{ rack { fx echo 1 3 3 0 1 } } } lead 1 1 1 0 1", 0, 1, 4},
        {"lead", 1, 0, 0},
        {"rack 1 1 7 0 1\n", 1, 0, 0},                         // a container is no entry target
    };
    // Each case loads into a fresh graph and map. Result 0 marks a stray closing brace, or a word
    // or decimal comma where a number belongs. Unknown modules, container targets, out-of-range
    // channels or controllers, and truncated input still give 1. Entries read before a failure
    // stay in the map, and their channels stay in the mask.
    for (const auto& c : cases) {
        Graph g;
        Map map(midi_map_new());
        std::istringstream in(c.text);
        std::uint32_t mask = 0;
        EXPECT_EQ(midi_map_load(map.get(), g.root.get(), in, &mask), c.result) << c.text;
        controller_map_lists lists;
        midi_map_to_lists(map.get(), lists);
        EXPECT_EQ(static_cast<int>(lists.keys.size()), c.entries) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
}

// --- Module slots ------------------------------------------------------------------------------

TEST(ModuleSlots, IdsComeFromTheCounterAndEventsReachEveryVoice)
{
    Map map(midi_map_new());
    // The id counter of a new map starts at 1, and a null map gives 0.
    EXPECT_EQ(next_module_id(map.get()), 1);
    EXPECT_EQ(next_module_id(map.get()), 2);
    EXPECT_EQ(next_module_id(nullptr), 0);

    Graph g;
    module_record* copyA = knob_new("knob", "lead");
    module_record* copyB = knob_new("knob", "lead");
    Tree ownA(copyA), ownB(copyB);
    module_enslave(g.lead, copyA);
    module_enslave(g.lead, copyB);
    // Ids up to 4095 are accepted as slots; 4096 is refused further down. A slot that was never
    // set gives null.
    EXPECT_EQ(module_slot_set(map.get(), g.lead, 600), 1);
    EXPECT_EQ(module_slot_set(map.get(), g.bass, 4095), 1);
    EXPECT_EQ(module_slot_get(map.get(), 600), g.lead);
    EXPECT_EQ(module_slot_get(map.get(), 4095), g.bass);
    EXPECT_EQ(module_slot_get(map.get(), 601), nullptr);

    parameter_event event{};
    event.kind = kParameterEventMidiFloat;
    event.parameter_id = 1;
    event.module_id = 600;
    event.midi_float = 63.5f;
    // Broadcasting finds the slot from event.module_id and applies the event to lead and to both
    // enslaved copies.
    module_slot_broadcast(map.get(), &event);
    for (module_record* m : {g.lead, copyA, copyB})
        EXPECT_FLOAT_EQ(knob(m).gain.getMidiFloat(), 63.5f);

    // A chained module of the same slot receives the event too.
    EXPECT_EQ(module_slot_add(map.get(), g.echo, 600), 1);
    event.midi_float = 10.0f;
    module_slot_broadcast(map.get(), &event);
    EXPECT_FLOAT_EQ(knob(g.echo).gain.getMidiFloat(), 10.0f);
    // copyB still receives the event, so adding echo to the slot chains it after lead rather than
    // replacing lead.
    EXPECT_FLOAT_EQ(knob(copyB).gain.getMidiFloat(), 10.0f);

    event.module_id = -1;  // no slot: nothing happens
    module_slot_broadcast(map.get(), &event);
}

TEST(ModuleSlots, AnOwnedTextReachesEveryVoiceAndIsFreedOnce)
{
    Graph g;
    module_record* copyA = knob_new("knob", "lead");
    module_record* copyB = knob_new("knob", "lead");
    Tree ownA(copyA), ownB(copyB);
    module_enslave(g.lead, copyA);
    module_enslave(g.lead, copyB);
    parameter_event event{};
    event.kind = kParameterEventText;
    event.parameter_id = 4;
    event.text = static_cast<char*>(std::malloc(6));
    std::memcpy(event.text, "Hello", 6);
    // With owns_text set, the voices take over the malloc'd buffer, so the test never frees it
    // itself.
    event.owns_text = 1;
    module_apply_event_to_voices(g.lead, &event);
    for (module_record* m : {g.lead, copyA, copyB})
        EXPECT_EQ(knob(m).label.value, "Hello");
    EXPECT_EQ(event.text, nullptr);  // freed by the master, the last to receive it
}

TEST(ModuleSlots, IdsBeyondTheSlotsAreRefusedWithAMessage)
{
    Map map(midi_map_new());
    Graph g;
    std::string debugText;
    // The sink captures debug output for checking, and it is cleared at the end so that later
    // tests don't write into this local string.
    platform::setDebugOutputSink([&](std::string_view text) { debugText += text; });
    EXPECT_EQ(module_slot_set(map.get(), g.lead, 4096), 0);
    EXPECT_NE(debugText.find("4096"), std::string::npos);
    EXPECT_NE(debugText.find("lead"), std::string::npos);
    // The refusal message also stays available through engine_message.
    EXPECT_NE(std::string(engine_message()).find("4096"), std::string::npos);
    debugText.clear();
    // module_slot_add refuses out-of-range ids in the same way and names the id.
    EXPECT_EQ(module_slot_add(map.get(), g.lead, 70000), 0);
    EXPECT_NE(debugText.find("70000"), std::string::npos);
    platform::setDebugOutputSink({});
    EXPECT_EQ(module_slot_get(map.get(), 4096), nullptr);
    // A null map refuses any slot, even a valid id.
    EXPECT_EQ(module_slot_set(nullptr, g.lead, 1), 0);
}

} // namespace
