/*
 * Implements control-side editing of the MIDI map and the Lua object that exposes it. Edits never
 * rewrite a link the audio thread may be reading. Prepare clears a link's ready flag, fill swaps
 * in a finished copy, remove only sets flags, and compact unlinks flagged links. Every unlinked
 * link goes to the retired list along with the walk epoch read after its unlinking, and collect
 * frees it once that epoch shows no walk can still be on it. The Lua methods check their
 * arguments, call these functions, and raise Lua errors on bad input or failed allocation.
 */
#include "lua/midi_map.h"

#include <new>

// ---- Links and the map ----

MidiLink* midiLinkInit(int control, int channel, int parameter)
{
    // nothrow new turns an allocation failure into a null return instead of an exception. The
    // member initialisers give zero values and cleared flags.
    auto* link = new (std::nothrow) MidiLink;
    if (!link)
        return nullptr;
    link->control = control;
    link->channel = channel;
    link->parameter = parameter;
    return link;
}

void midiLinkRemove(MidiLink* link)
{
    // Only the flag changes, so a walk standing on the link keeps a valid next pointer. The link
    // stays in its list until midi_links_compact.
    if (link)
        link->removed.store(1, std::memory_order_release);
}

MidiMap* midi_links_new()
{
    return new (std::nothrow) MidiMap;
}

void midi_links_free(MidiMap* map)
{
    if (!map)
        return;
    // Links are freed without any epoch check, so nothing may walk the map meanwhile. Retired
    // links are already out of the lists, so each link is deleted once.
    for (auto& list : map->lists) {
        MidiLink* link = list.load();
        while (link) {
            MidiLink* next = link->next.load();
            delete link;
            link = next;
        }
    }
    for (const MidiMap::Retired& retired : map->retired)
        delete retired.link;
    delete map;
}

namespace {

bool validControl(int control)
{
    // There are 130 lists: 0-127 for controllers, 128 for channel pressure and 129 for pitch bend.
    // Anything else is rejected before it is used to index lists.
    return control >= 0 && control < kMidiMapControls;
}

// Adds unlinked links to the retired list. Their unlinking stores came first, so a walk that
// begins after the epoch read here cannot reach them.
void retire(MidiMap* map, MidiLink* link)
{
    // The read is sequentially consistent, so it follows the caller's unlinking stores in the
    // single total order.
    const std::uint64_t epoch = map->walkEpoch.load(std::memory_order_seq_cst);
    map->retired.push_back({link, epoch});
}

// The link whose next pointer leads to `link`, or null when `link` heads the list.
MidiLink* predecessorOf(MidiMap* map, MidiLink* link)
{
    MidiLink* previous = nullptr;
    // This is a linear walk from the head. The link must sit in the list of its own control, as
    // links from midi_links_prepare do.
    for (MidiLink* current = map->lists[link->control].load(); current && current != link;
         current = current->next.load())
        previous = current;
    return previous;
}

} // namespace

MidiLink* midi_links_prepare(MidiMap* map, int control, int channel, int parameter)
{
    if (!map || !validControl(control))
        return nullptr;
    // An existing match is reused even when marked removed, so each list gets at most one link per
    // channel and parameter from here.
    for (MidiLink* link = map->lists[control].load(); link; link = link->next.load()) {
        if (link->channel == channel && link->parameter == parameter) {
            link->ready.store(0, std::memory_order_release);
            return link;
        }
    }
    MidiLink* link = midiLinkInit(control, channel, parameter);
    if (!link)
        return nullptr;
    // The new link points at the old head before becoming the head, so a walk that reaches it
    // still sees the rest of the list.
    link->next.store(map->lists[control].load(), std::memory_order_relaxed);
    map->lists[control].store(link, std::memory_order_seq_cst);
    return link;
}

MidiLink* midi_links_fill(MidiMap* map, MidiLink* link, const float values[128])
{
    if (!map || !link || !values || !validControl(link->control))
        return nullptr;
    // The reachable link is never written. A full copy with the values, ready and the same next
    // pointer is built first, then swapped in with one store.
    MidiLink* filled = midiLinkInit(link->control, link->channel, link->parameter);
    if (!filled)
        return nullptr;
    for (int k = 0; k < 128; ++k)
        filled->values[k] = values[k];
    filled->ready.store(1, std::memory_order_relaxed);
    filled->next.store(link->next.load(), std::memory_order_relaxed);
    if (MidiLink* previous = predecessorOf(map, link))
        previous->next.store(filled, std::memory_order_seq_cst);
    else
        map->lists[link->control].store(filled, std::memory_order_seq_cst);
    // The old link keeps its next pointer, so a walk on it still reaches the rest of the list.
    retire(map, link);
    midi_links_collect(map);
    return filled;
}

void midi_links_remove(MidiMap* map, int control, int channel, int parameter)
{
    if (!map || !validControl(control))
        return;
    for (MidiLink* link = map->lists[control].load(); link; link = link->next.load()) {
        if (link->channel == channel && link->parameter == parameter && !link->removed.load()) {
            midiLinkRemove(link);
            return;
        }
    }
}

void midi_links_remove_parameter(MidiMap* map, int parameter)
{
    if (!map)
        return;
    for (auto& list : map->lists)
        for (MidiLink* link = list.load(); link; link = link->next.load())
            if (link->parameter == parameter)
                midiLinkRemove(link);
}

void midi_links_remove_all(MidiMap* map)
{
    if (!map)
        return;
    for (auto& list : map->lists)
        for (MidiLink* link = list.load(); link; link = link->next.load())
            midiLinkRemove(link);
}

void midi_links_compact(MidiMap* map)
{
    if (!map)
        return;
    // Retiring waits until every list is unlinked, so each recorded epoch is read after all of
    // this pass's unlinking stores.
    std::vector<MidiLink*> unlinked;
    for (auto& list : map->lists) {
        MidiLink* previous = nullptr;
        MidiLink* link = list.load();
        while (link) {
            MidiLink* next = link->next.load();
            if (link->removed.load()) {
                // The unlinked link keeps its next pointer, so a walk standing on it goes on.
                if (previous)
                    previous->next.store(next, std::memory_order_seq_cst);
                else
                    list.store(next, std::memory_order_seq_cst);
                unlinked.push_back(link);
            } else {
                previous = link;
            }
            link = next;
        }
    }
    for (MidiLink* link : unlinked)
        retire(map, link);
    midi_links_collect(map);
}

void midi_links_collect(MidiMap* map)
{
    if (!map || map->retired.empty())
        return;
    // Example: a link retired at epoch 4 is freed at once. One retired at 7, while a walk ran, is
    // kept while now is 7 and freed once now has moved on.
    const std::uint64_t now = map->walkEpoch.load(std::memory_order_seq_cst);
    // Kept entries are moved to the front in their order, then the vector is cut to that count.
    std::size_t kept = 0;
    for (const MidiMap::Retired& retired : map->retired) {
        // Even: no walk ran when it was unlinked. Changed: the walk that ran then has ended.
        if (retired.epoch % 2 == 0 || retired.epoch != now)
            delete retired.link;
        else
            map->retired[kept++] = retired;
    }
    map->retired.resize(kept);
}

// ---- The Lua type ----

namespace {

constexpr const char* kTypeName = "__ORV_LUA_MIDI_MAP_TYPE__";
const char* const kControlNames[] = {"Channel Pressure", "Pitch Bend", nullptr};

MidiMap* checkMap(lua_State* state)
{
    // The userdata holds only a pointer, so the map must outlive every Lua object over it.
    return *static_cast<MidiMap**>(luaL_checkudata(state, 1, kTypeName));
}

// Argument 2: a controller number 0-127, "Channel Pressure" (128) or "Pitch Bend" (129). The numbers
// 128 and 129 name those two as well (CheckControlId(128) answers "Channel Pressure").
int readControl(lua_State* state)
{
    if (lua_isnumber(state, 2)) {
        // The number is truncated, so 12.7 selects controller 12, and 128 or 129 select channel
        // pressure or pitch bend.
        const lua_Number number = lua_tonumber(state, 2);
        if (!(number >= 0 && number < kMidiMapControls))
            luaL_argerror(state, 2, "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.");
        return static_cast<int>(number);
    }
    // With no default the argument is required. Name index 0 or 1 becomes 128 or 129.
    return kMidiMapChannelPressure + luaL_checkoption(state, 2, nullptr, kControlNames);
}

// Argument 3: nil for any channel, else a MIDI channel 1-16.
int readChannel(lua_State* state)
{
    if (lua_isnoneornil(state, 3))
        return kMidiMapAnyChannel;
    if (lua_type(state, 3) == LUA_TNUMBER) {
        const lua_Number number = lua_tonumber(state, 3);
        // Only whole numbers 1-16 pass, and they are stored as 0-15: channel 1 becomes 0.
        if (number >= 1 && number <= 16 && number == static_cast<lua_Number>(static_cast<int>(number)))
            return static_cast<int>(number) - 1;
    }
    luaL_argerror(state, 3, "Expected a MIDI channel between 1 and 16, or nil for the default channel");
    // luaL_argerror raises a Lua error and does not return.
    return 0;
}

int readParameter(lua_State* state, int index)
{
    const lua_Integer parameter = luaL_checkinteger(state, index);
    // Integers outside the 32-bit range become 0 instead of wrapping.
    return parameter < INT32_MIN || parameter > INT32_MAX ? 0 : static_cast<int>(parameter);
}

int add(lua_State* state)
{
    MidiMap* map = checkMap(state);
    const int control = readControl(state);
    const int channel = readChannel(state);
    const int parameter = readParameter(state, 4);
    const int count = lua_istable(state, 5) ? static_cast<int>(lua_objlen(state, 5)) : 0;
    if (count < 1 || count > 128)
        luaL_argerror(state, 5, "Expected list of 1 to 128 values");
    MidiLink* link = midi_links_prepare(map, control, channel, parameter);
    if (!link)
        luaL_error(state, "Internal error while creating new MIDI link");
    // The prepared link stays not ready when an element is not a number.
    float values[128];
    for (int k = 0; k < 128; ++k) {
        // This spreads count values over 128 MIDI values. With count 3, values 0-42 take element
        // 1, 43-85 element 2 and 86-127 element 3. With count 128, each value takes its own
        // element.
        const int element = k * count / 128 + 1;
        lua_rawgeti(state, 5, element);
        if (lua_type(state, -1) != LUA_TNUMBER)
            luaL_error(state, "Expected number at index %d of value list", element);
        values[k] = static_cast<float>(lua_tonumber(state, -1));
        lua_pop(state, 1);
    }
    // After a successful fill the prepared link is retired and may already be freed.
    if (!midi_links_fill(map, link, values))
        luaL_error(state, "Internal error while creating new MIDI link");
    return 0;
}

int remove(lua_State* state)
{
    MidiMap* map = checkMap(state);
    const int control = readControl(state);
    const int channel = readChannel(state);
    midi_links_remove(map, control, channel, readParameter(state, 4));
    return 0;
}

int removeByParameter(lua_State* state)
{
    MidiMap* map = checkMap(state);
    midi_links_remove_parameter(map, readParameter(state, 2));
    return 0;
}

int removeAll(lua_State* state)
{
    midi_links_remove_all(checkMap(state));
    return 0;
}

int compact(lua_State* state)
{
    midi_links_compact(checkMap(state));
    return 0;
}

int controlIdFromString(lua_State* state)
{
    checkMap(state);
    lua_pushinteger(state, kMidiMapChannelPressure + luaL_checkoption(state, 2, nullptr, kControlNames));
    return 1;
}

int checkControlId(lua_State* state)
{
    checkMap(state);
    const int control = readControl(state);
    // Example: 128 returns "Channel Pressure", and 7 returns 7.
    if (control < kMidiMapChannelPressure)
        lua_pushinteger(state, control);
    else
        lua_pushstring(state, kControlNames[control - kMidiMapChannelPressure]);
    return 1;
}

const luaL_Reg kMethods[] = {
    {"Add", add},
    {"Remove", remove},
    {"RemoveByParameter", removeByParameter},
    {"RemoveAll", removeAll},
    {"Compact", compact},
    {"ControlIdFromString", controlIdFromString},
    {"CheckControlId", checkControlId},
    {"SetEnabled", checkControlId},
    {"IsEnabled", checkControlId},
    {nullptr, nullptr},
};

} // namespace

int pushLuaMidiMap(lua_State* state, MidiMap* map)
{
    if (!map) {
        lua_pushnil(state);
        return 1;
    }
    *static_cast<MidiMap**>(lua_newuserdata(state, sizeof(MidiMap*))) = map;
    // The metatable is created and filled only once per state. Being its own __index, it serves
    // the methods to every object.
    if (luaL_newmetatable(state, kTypeName)) {
        lua_pushvalue(state, -1);
        lua_setfield(state, -2, "__index");
        luaL_register(state, nullptr, kMethods);
    }
    // No __gc is registered, so collecting the object leaves the map untouched.
    lua_setmetatable(state, -2);
    return 1;
}
