/*
 * Maps between the host's normalized values and the plain values scripts use, and keeps both in
 * step. Parameters live in a store that forwards edits to the host, and a controller caches each
 * one. Scripts rewrite a parameter's descriptor through SetParameterInfo. getParameter and
 * syncParameters compare the store value and formatter with the cached sent_ and formatters_, and
 * on a difference recompute plain_ through plainFromNormalized. setParameter goes the other way
 * through normalizedFromPlain. Indices are 0-based in C++ and 1-based in Lua.
 */
#include "plugin/multi_parameter_controller.h"

#include "lua/binding/lua_binding.h"
#include "lua/lua_state.h"
#include "lua/value_formatters_lua.h"
#include "parameters/formatters.h"
#include "sdk/vst2/audio_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// ---- Mapping ----

namespace {

float integerLow(const MultiParameterDescriptor& d)
{
    // A bipolar integer parameter starts at minus its maximum, so maximum 3 gives -3..3.
    return d.bipolar ? -d.maximum : d.minimum;
}

// The unipolar mapping of a position 0..1 onto minimum..maximum.
float curvedPlain(const MultiParameterDescriptor& d, float n)
{
    // The expm1K test also keeps the curved formula from dividing by zero. Curved, n = 0 gives
    // minimum and n = 1 gives minimum + span.
    if (d.curve == 0.0f || d.expm1K == 0.0f)
        return d.minimum + d.span * n;
    return d.minimum + d.span * static_cast<float>(std::expm1(d.k * n)) / d.expm1K;
}

float curvedPosition(const MultiParameterDescriptor& d, float p)
{
    // A zero span puts every plain value at position 0.
    const float position = d.span != 0.0f ? (p - d.minimum) / d.span : 0.0f;
    if (d.curve == 0.0f || d.k == 0.0f)
        return position;
    // Inverts curvedPlain: n = log1p(position * expm1K) / k.
    return static_cast<float>(std::log1p(position * d.expm1K)) / d.k;
}

} // namespace

float plainFromNormalized(const MultiParameterDescriptor& d, float n)
{
    if (d.integer) {
        const float low = integerLow(d);
        const float range = d.maximum - low;
        // Splits 0..1 into range + 1 equal bins and clamps so n = 1 stays in the last one. With
        // low 0 and maximum 3: n = 0.5 gives floor(2) = 2, and n = 1 gives floor(4) = 4, clamped
        // to 3.
        return low + std::min(std::floor((range + 1.0f) * n), range);
    }
    if (d.bipolar)
        return n < 0.5f ? -curvedPlain(d, 1.0f - 2.0f * n) : curvedPlain(d, 2.0f * n - 1.0f);
    return curvedPlain(d, n);
}

float normalizedFromPlain(const MultiParameterDescriptor& d, float p)
{
    if (d.integer) {
        const float low = integerLow(d);
        const float range = d.maximum - low;
        // Linear, not bin centres, yet it round-trips: with range 3, p = 2 gives 0.667, and
        // plainFromNormalized takes floor(4 * 0.667) = 2.
        return range != 0.0f ? (p - low) / range : 0.0f;
    }
    if (d.bipolar) {
        // Negative plain values land below 0.5, mirroring plainFromNormalized.
        if (p < 0.0f)
            return (1.0f - curvedPosition(d, -p)) / 2.0f;
        return (curvedPosition(d, p) + 1.0f) / 2.0f;
    }
    return curvedPosition(d, p);
}

// ---- Store ----

MultiParameterStorageVST::MultiParameterStorageVST(vst2::AudioEffectX* plugin, const std::string& hostVendor)
    : maxNameLength(hostVendor == "MAGIX" ? 8 : 64), plugin_(plugin)
{
}

void MultiParameterStorageVST::resize(std::uint64_t count)
{
    // Values and descriptors are resized together so that one index names the same parameter in
    // both.
    values_.resize(count, 0.0f);
    descriptors.resize(count);
}

float MultiParameterStorageVST::getValue(std::uint64_t index) const
{
    return index < values_.size() ? values_[index] : 0.0f;
}

std::uint64_t MultiParameterStorageVST::setValue(std::uint64_t index, float value)
{
    if (index < values_.size())
        values_[index] = value;
    return values_.size();
}

void MultiParameterStorageVST::setValueAutomated(std::uint64_t index, float value)
{
    setValue(index, value);
    // Without an audio master only the stored value changes.
    if (plugin_ && plugin_->getAudioMaster())
        plugin_->callHost(vst2::audioMasterAutomate, static_cast<vst2::VstInt32>(index), 0, nullptr, value);
}

void MultiParameterStorageVST::beginEdit(std::uint64_t index)
{
    if (plugin_)
        plugin_->beginEdit(static_cast<vst2::VstInt32>(index));
}

void MultiParameterStorageVST::endEdit(std::uint64_t index)
{
    if (plugin_)
        plugin_->endEdit(static_cast<vst2::VstInt32>(index));
}

void MultiParameterStorageVST::updateDisplay()
{
    if (plugin_)
        plugin_->updateDisplay();
}

// ---- Controller ----

OrvMultiParameterController::OrvMultiParameterController(MultiParameterStorageVST* storage, bool automate)
    : storage_(storage), automate_(automate)
{
    // With no store every array is empty, so each index check below fails and every call does
    // nothing.
    const std::size_t count = storage_ ? storage_->descriptors.size() : 0;
    sent_.resize(count);
    plain_.resize(count);
    formatters_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The values seen at construction; changed() later compares the store against them.
        sent_[i] = storage_->getValue(i);
        plain_[i] = plainFromNormalized(storage_->descriptors[i], sent_[i]);
        formatters_[i] = storage_->descriptors[i].formatter;
    }
}

OrvMultiParameterController::OrvMultiParameterController(const OrvMultiParameterController& other)
    : OrvParameterControllerInterface(), storage_(other.storage_), sent_(other.sent_), plain_(other.plain_),
      formatters_(other.formatters_), automate_(other.automate_)
{
    // listener belongs to the base, which is default-constructed here, so it is copied by hand.
    listener = other.listener;
}

bool OrvMultiParameterController::changed(std::size_t index) const
{
    // No bounds check: callers validate index. A replaced formatter, as SetParameterInfo installs,
    // counts as a change even when the value is the same.
    return storage_->descriptors[index].formatter != formatters_[index] || storage_->getValue(index) != sent_[index];
}

void OrvMultiParameterController::update(std::size_t index)
{
    sent_[index] = storage_->getValue(index);
    plain_[index] = plainFromNormalized(storage_->descriptors[index], sent_[index]);
    formatters_[index] = storage_->descriptors[index].formatter;
    // The listener gets the 0-based index and the plain value.
    if (listener)
        listener->parameterChanged(static_cast<int>(index), plain_[index]);
}

float OrvMultiParameterController::getParameter(int index)
{
    if (!storage_ || index < 0 || static_cast<std::size_t>(index) >= plain_.size())
        return 0.0f;
    const auto at = static_cast<std::size_t>(index);
    // Refreshes lazily, so a read can also notify the listener.
    if (changed(at))
        update(at);
    return plain_[at];
}

void OrvMultiParameterController::setParameter(int index, float value)
{
    if (!storage_ || index < 0 || static_cast<std::size_t>(index) >= plain_.size())
        return;
    const auto at = static_cast<std::size_t>(index);
    // plain_ keeps the script's exact value even when the normalized one does not move, so
    // getParameter answers what was set.
    plain_[at] = value;
    const float normalized = normalizedFromPlain(storage_->descriptors[at], value);
    // Repeating the same value, or any value in the same integer bin, writes nothing and triggers
    // no automation call.
    if (normalized == sent_[at])
        return;
    sent_[at] = normalized;
    // Suppressed or non-automating controllers update the store silently.
    if (suppressionCount.load() == 0 && automate_)
        storage_->setValueAutomated(at, normalized);
    else
        storage_->setValue(at, normalized);
}

void OrvMultiParameterController::beginParameterChange(int index)
{
    // Edit brackets go to the host only for automatable parameters, under the same conditions as
    // automated writes.
    if (storage_ && index >= 0 && static_cast<std::size_t>(index) < storage_->descriptors.size() &&
        suppressionCount.load() == 0 && automate_ && storage_->descriptors[static_cast<std::size_t>(index)].automatable)
        storage_->beginEdit(static_cast<std::uint64_t>(index));
}

void OrvMultiParameterController::endParameterChange(int index)
{
    if (storage_ && index >= 0 && static_cast<std::size_t>(index) < storage_->descriptors.size() &&
        suppressionCount.load() == 0 && automate_ && storage_->descriptors[static_cast<std::size_t>(index)].automatable)
        storage_->endEdit(static_cast<std::uint64_t>(index));
}

void OrvMultiParameterController::syncParameters()
{
    // Without a listener the cache is not refreshed here; getParameter still refreshes on read.
    if (!listener || !storage_)
        return;
    for (std::size_t i = 0; i < plain_.size(); ++i)
        if (changed(i))
            update(i);
}

// ---- Parameter descriptions from scripts ----

namespace {

// The number field of the table, or fallback when it is absent or not a number.
float numberField(lua_State* state, int table, const char* name, float fallback)
{
    lua_getfield(state, table, name);
    // lua_isnumber also accepts strings that convert to numbers.
    const float value = lua_isnumber(state, -1) ? static_cast<float>(lua_tonumber(state, -1)) : fallback;
    lua_pop(state, 1);
    return value;
}

} // namespace

void setParameterInfoFromTable(MultiParameterStorageVST& storage, int index, lua_State* state, int table)
{
    // A relative index is made absolute because each lua_getfield below pushes and would shift it.
    table = table < 0 ? lua_gettop(state) + table + 1 : table;
    luaL_checktype(state, table, LUA_TTABLE);

    lua_getfield(state, table, "index");
    const bool indexed = lua_istable(state, -1);
    const float choices = indexed ? static_cast<float>(lua_objlen(state, -1)) : 0.0f;
    lua_pop(state, 1);
    // With an "index" table, minimum defaults to 1 and maximum to minimum plus its entry count;
    // otherwise they default to 0 and minimum + 1.
    const float minimum = numberField(state, table, "min", indexed ? 1.0f : 0.0f);
    const float maximum = numberField(state, table, "max", indexed ? minimum + choices : minimum + 1.0f);
    // The default middle sits at the midpoint, which keeps the mapping linear below.
    const float middle = numberField(state, table, "mid", minimum + (maximum - minimum) / 2.0f);

    lua_getfield(state, table, "name");
    if (!lua_isstring(state, -1))
        luaL_error(state, "parameter information needs a name");
    const std::string name = lua_tostring(state, -1);
    lua_pop(state, 1);

    lua_getfield(state, table, "canAutomate");
    // An absent canAutomate means automatable; only false or another falsy value turns it off.
    const bool automatable = lua_isnil(state, -1) || lua_toboolean(state, -1);
    lua_pop(state, 1);

    lua_getfield(state, table, "formatter");
    const std::string formatterName = lua_isstring(state, -1) ? lua_tostring(state, -1) : "";
    const bool hasFormatter = lua_isstring(state, -1) != 0;
    lua_pop(state, 1);
    const double factor = numberField(state, table, "formatterFactor", 1.0f);

    std::vector<std::string> labels;
    lua_getfield(state, table, "formatterIndex");
    if (!lua_isnil(state, -1)) {
        if (!lua_istable(state, -1))
            luaL_error(state, "formatterIndex must be a table");
        const int count = static_cast<int>(lua_objlen(state, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(state, -1, i);
            // Entries that are not strings become empty labels, so each label keeps its position.
            labels.emplace_back(lua_isstring(state, -1) ? lua_tostring(state, -1) : "");
            lua_pop(state, 1);
        }
    }
    lua_pop(state, 1);

    // The table is read and checked in full before the index is checked; an out-of-range index
    // stores nothing.
    if (index < 1 || static_cast<std::size_t>(index) > storage.descriptors.size())
        return;
    MultiParameterDescriptor& d = storage.descriptors[static_cast<std::size_t>(index - 1)];
    // Only name, range, middle and the integer and automatable flags are compared. A table that
    // differs only in formatter, factor or labels leaves the descriptor and its change count as
    // they are.
    if (d.name == name && d.minimum == minimum && d.maximum == maximum && d.middle == middle &&
        (d.integer != 0) == indexed && (d.automatable != 0) == automatable)
        return;
    d.bipolar = 0;
    d.minimum = minimum;
    d.maximum = maximum;
    d.middle = middle;
    d.span = maximum - minimum;
    // g is where middle falls in the range. With 0..1 and middle 0.25, g = 0.25, k = 2 ln 3 and
    // expm1K = 8, so curvedPlain(0.5) = 2 / 8 = 0.25, which lands the middle position on middle.
    const float g = d.span != 0.0f ? (middle - minimum) / d.span : 0.5f;
    // A middle within 0.0001 of the centre, or on or outside the ends, keeps the mapping linear.
    if (std::fabs(0.5f - g) > 0.0001f && g > 0.0f && g < 1.0f) {
        d.curve = 1.0f;
        d.k = 2.0f * std::log(1.0f / g - 1.0f);
        d.expm1K = std::expm1(d.k);
        d.inverseK = 1.0f / d.k;
    } else {
        d.curve = d.k = d.expm1K = d.inverseK = 0.0f;
    }
    d.integer = indexed ? 1 : 0;
    d.automatable = automatable ? 1 : 0;
    d.name = name;
    d.formatter = orv::getValueFormatter(hasFormatter ? formatterName.c_str() : nullptr);
    d.formatterFactor = factor;
    d.labels = std::move(labels);
    ++d.changes;
}

// ---- Lua binding ----

namespace {

using Controller = OrvMultiParameterController;

int luaIndex(int index)
{
    // Lua index 1 becomes 0; Lua index 0 becomes -1, which every method rejects.
    return index - 1;
}

} // namespace

void registerMultiParameterControllerBinding(lua_State* state, OrvMultiParameterController& controller)
{
    const int top = lua_gettop(state);
    // A per-state global keeps the class from being bound twice.
    lua_getglobal(state, "__orv_multi_parameter_controller_initialized");
    const bool done = lua_toboolean(state, -1) != 0;
    lua_settop(state, top);
    if (done)
        return;
    orv::InitValueFormattersLua(state);
    try {
        LuaIntf::runProtected(state, [&controller](lua_State* L) {
            LuaIntf::ClassBinding<Controller>::bind(L, LuaIntf::LuaRef::globals(L), "OrvMultiParameterController")
                .addFunction("BeginParameterChange", [](Controller& c, int i) { c.beginParameterChange(luaIndex(i)); })
                .addFunction("EndParameterChange", [](Controller& c, int i) { c.endParameterChange(luaIndex(i)); })
                .addFunction("SetParameter", [](Controller& c, int i, float v) { c.setParameter(luaIndex(i), v); })
                .addFunction("GetParameter", [](Controller& c, int i) { return c.getParameter(luaIndex(i)); })
                .addFunction("SyncParameters", [](Controller& c) { c.syncParameters(); })
                .addFunction("MaxNameLength", [](Controller& c) { return c.storage() ? c.storage()->maxNameLength : 0; })
                .addFunction("MaxValueLength", [](Controller& c) { return c.storage() ? c.storage()->maxValueLength : 0; })
                .addFunction("SetParameterInfo",
                             [](Controller& c, lua_State* S) -> int {
                                 // Argument 1 is the controller, 2 the 1-based index (passed on
                                 // unchanged because setParameterInfoFromTable is 1-based), 3 the
                                 // table.
                                 if (c.storage())
                                     setParameterInfoFromTable(*c.storage(), static_cast<int>(luaL_checkinteger(S, 2)),
                                                               S, 3);
                                 return 0;
                             })
                .addFunction("NotifyParameterInfoChanged", [](Controller& c) {
                    // The store's updateDisplay does nothing when it has no plug-in.
                    if (c.storage())
                        c.storage()->updateDisplay();
                });
            getLuaFunction(L, "initMultiParameterController", "callbacks");
            // The controller is the only argument, and no results are kept.
            LuaIntf::pushObjectValue<Controller>(L, controller);
            LuaIntf::callProtected(L, 1, 0);
        });
    } catch (const std::exception& error) {
        // The flag stays unset, so a later call tries the whole registration again.
        std::fprintf(stderr, "Caught exception calling Lua from OrvMultiParameterControllerLua::Init(): %s\n",
                     error.what());
        lua_settop(state, top);
        return;
    }
    lua_settop(state, top);
    // Set only after a successful call.
    lua_pushboolean(state, 1);
    lua_setglobal(state, "__orv_multi_parameter_controller_initialized");
}
