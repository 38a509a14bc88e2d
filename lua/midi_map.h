#pragma once
// The MIDI map: links from MIDI controllers (control changes, channel pressure, pitch bend) to the
// instrument's parameters, each through a table of 128 target values. The synth controller owns the
// map; its scripts edit it through the Lua MIDI map type; the audio thread walks it for every
// incoming controller message.
//
// Sharing with the audio thread. A link the audio thread can reach is never changed except for its
// removed and ready flags, and is never freed while a walk may be on it:
// - a new link is filled completely, then published at the head of its list (release);
// - refilling an existing link publishes a filled copy in its place and retires the old one;
// - Compact unlinks removed links and retires them;
// - a retired link is freed only once no walk can still be on it: the audio thread counts its walks
//   in an epoch that is odd while it walks (midi_links_begin_walk / midi_links_end_walk), and a link
//   retired while no walk was running, or whose walk has ended since, is no longer reachable.
// Editing runs on the control side, one thread at a time (under the controller lock).

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

constexpr int kMidiMapControls = 130;        // 0-127 controllers, 128 channel pressure, 129 pitch bend
constexpr int kMidiMapChannelPressure = 128;
constexpr int kMidiMapPitchBend = 129;
constexpr int kMidiMapAnyChannel = 16;       // channels are 0-15 for MIDI channels 1-16

struct MidiLink {
    std::int32_t control = 0;    // 0-129, the list the link belongs to
    std::int32_t channel = 0;    // 0-15, or 16 for any channel
    std::int32_t parameter = 0;  // the parameter's number as the scripts count it, from 1
    float values[128] = {};      // the parameter value for each MIDI value
    std::atomic<MidiLink*> next{nullptr};
    std::atomic<std::uint8_t> removed{0};
    std::atomic<std::uint8_t> ready{0};  // set once the values are filled
};

struct MidiMap {
    std::atomic<MidiLink*> lists[kMidiMapControls] = {};  // newest first
    std::atomic<std::uint8_t> enabled{1};
    // Audio thread walks: odd while one runs. Incremented only by the audio thread.
    std::atomic<std::uint64_t> walkEpoch{0};
    // Unlinked links and the epoch at which they were unlinked; control side only.
    struct Retired {
        MidiLink* link;
        std::uint64_t epoch;
    };
    std::vector<Retired> retired;
};

// A new unlinked link with all values 0, not removed, not ready. Null when allocation fails.
MidiLink* midiLinkInit(int control, int channel, int parameter);
// Marks the link removed; the audio thread ignores it from then on.
void midiLinkRemove(MidiLink* link);

// Control side.
MidiMap* midi_links_new();
// Frees every link, linked or retired, and the map. Only while the audio thread cannot walk it.
void midi_links_free(MidiMap* map);
// The link of that control with the channel and parameter (removed or not), else a new one at the
// head of the list; in both cases not ready from now on until midi_links_fill. Null when the control
// is out of range or allocation fails.
MidiLink* midi_links_prepare(MidiMap* map, int control, int channel, int parameter);
// Gives a prepared link its values: publishes a ready copy in its place and retires it. Returns the
// published link; the prepared one must not be used afterwards. Null (nothing changed) when the copy
// cannot be allocated.
MidiLink* midi_links_fill(MidiMap* map, MidiLink* link, const float values[128]);
// Marks the first not-removed link of that control, channel and parameter removed.
void midi_links_remove(MidiMap* map, int control, int channel, int parameter);
// Marks every link of that parameter removed.
void midi_links_remove_parameter(MidiMap* map, int parameter);
void midi_links_remove_all(MidiMap* map);
// Unlinks every removed link, keeping the others in order, and retires them.
void midi_links_compact(MidiMap* map);
// Frees the retired links that no walk can reach any more.
void midi_links_collect(MidiMap* map);

// Audio thread, real-time safe: bracket every walk over the lists.
inline void midi_links_begin_walk(MidiMap* map) { map->walkEpoch.fetch_add(1, std::memory_order_seq_cst); }
inline void midi_links_end_walk(MidiMap* map) { map->walkEpoch.fetch_add(1, std::memory_order_seq_cst); }
inline MidiLink* midi_links_first(MidiMap* map, int control)
{
    return control >= 0 && control < kMidiMapControls ? map->lists[control].load(std::memory_order_seq_cst) : nullptr;
}
inline MidiLink* midi_link_next(MidiLink* link) { return link->next.load(std::memory_order_seq_cst); }

// ---- The Lua MIDI map type "__ORV_LUA_MIDI_MAP_TYPE__" ----

// Pushes a new object over the map (nil for a null map), creating the metatable with its methods on
// first use in the state. The object does not own the map. Returns 1. The state's thread.
int pushLuaMidiMap(lua_State* state, MidiMap* map);
