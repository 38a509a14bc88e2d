/*
 * Keeps a process-wide store that maps names to bitmap records, each with an editable flag and an
 * optional text, and exposes it to Lua together with two functions that render drawing commands
 * into an editable bitmap. addCachedBitmap and getCachedBitmap carry the editable flag across
 * components: the flag is recorded from the caching component's view and marked again on the
 * fetching component. renderGCOnBitmap draws at another resolution and scales the result into the
 * bitmap. renderGCOnBluredBitmap draws at the bitmap's size and then blurs.
 */
#include "editor/cached_bitmaps.h"

#include "editor/bitmaps.h"
#include "editor/drawing_operations.h"
#include "editor/image_resampler.h"
#include "editor/lua_component.h"
#include "editor/lua_interface.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace orv {
namespace {

// The store: created empty at start, never emptied.
struct Store {
    std::mutex lock;
    std::set<const BitmapRecord*> records; // every record ever cached (null included)
    std::map<std::string, BitmapRecord*> names;
    // Keyed by record, so a record cached under two names has one flag, the one set last.
    std::map<const BitmapRecord*, bool> editable;
    // Texts are kept per name and survive a later entry for that name that brings no text.
    std::map<std::string, std::string> texts;
};

Store& store()
{
    static Store* const instance = new Store; // outlives every editor, including those ending at exit
    return *instance;
}

constexpr const char* kBitmapMeta = "LuaComponent.bitmap";

// The record of a bitmap object at the index; null for any other value or a freed record.
BitmapRecord* bitmapOrNull(lua_State* state, int index)
{
    // lua_getmetatable pushes nothing when it fails, so only the path that compares has two values
    // to pop.
    if (lua_type(state, index) != LUA_TUSERDATA || !lua_getmetatable(state, index))
        return nullptr;
    luaL_getmetatable(state, kBitmapMeta);
    const bool isBitmap = lua_rawequal(state, -1, -2) != 0;
    lua_pop(state, 2);
    return isBitmap ? checkBitmap(state, index) : nullptr;
}

BitmapRecord* editableBitmapArgument(lua_State* state, LuaComponent* main, int index)
{
    BitmapRecord* record = bitmapOrNull(state, index);
    // A freed record and a bitmap this component may not edit raise the same argument error.
    if (!record || !isEditableBitmap(main, record))
        luaL_argerror(state, index, "Expected editable bitmap object created with createBitmap.");
    return record;
}

int addCachedBitmapLua(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    std::size_t length = 0;
    const char* name = luaL_checklstring(state, 1, &length);
    BitmapRecord* record = nullptr;
    // Nil caches the name without a bitmap.
    if (!lua_isnil(state, 2))
        record = checkBitmap(state, 2); // raises Lua's type error naming "LuaComponent.bitmap"
    std::optional<std::string> text;
    if (!lua_isnoneornil(state, 3)) {
        std::size_t textLength = 0;
        const char* bytes = luaL_checklstring(state, 3, &textLength);
        text.emplace(bytes, textLength);
    }
    // The flag comes from the calling component, so a bitmap that this component cannot edit is
    // cached as not editable.
    addCachedBitmap(std::string(name, length), record, record && isEditableBitmap(main, record), text);
    return 0;
}

int getCachedBitmapLua(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    std::size_t length = 0;
    const char* name = luaL_checklstring(state, 1, &length);
    const std::optional<CachedBitmap> entry = findCachedBitmap(std::string(name, length));
    // Returns no values at all when the name was never cached; otherwise three: the bitmap or nil,
    // the text or nil, and true.
    if (!entry)
        return 0;
    if (entry->record) {
        // Marking the record editable for this component lets a component other than the one that
        // cached it paint into the bitmap.
        if (entry->editable)
            markEditable(main, entry->record);
        pushBitmap(state, entry->record);
    } else {
        lua_pushnil(state);
    }
    if (entry->text)
        lua_pushlstring(state, entry->text->data(), entry->text->size());
    else
        lua_pushnil(state);
    lua_pushboolean(state, 1);
    return 3;
}

void drawScaled(juce::Graphics& g, const juce::Image& image, int width, int height)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image, 0, 0, width, height, 0, 0, image.getWidth(), image.getHeight());
}

int renderGCOnBitmap(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = editableBitmapArgument(state, main, 2);
    // The ratio is the bitmap's size over the surface's: 0.5 draws on a surface twice as large, 2
    // on one half as large.
    const auto ratio = static_cast<float>(luaL_optnumber(state, 3, 1.0));
    const char* filter = luaL_optstring(state, 4, "lanczos4");
    const auto gamma = static_cast<float>(luaL_optnumber(state, 5, 1.0));
    // A surface of no or endless size cannot be drawn on.
    if (!(ratio > 0.0f) || !std::isfinite(ratio))
        luaL_argerror(state, 3, "the ratio must be a positive number");
    if (!findResampleFilter(filter))
        luaL_argerror(state, 4, "unknown filter name");
    // Only the first argument is kept; the drawing routine reads it at index 1.
    lua_settop(state, 1);

    juce::Image& bitmap = record->image;
    const int w = bitmap.getWidth();
    const int h = bitmap.getHeight();
    // At ratio 1 the commands draw straight into the bitmap, with no intermediate image.
    if (ratio == 1.0f) {
        juce::Graphics g(bitmap);
        executeDrawingOperationsUnprotected(nullptr, state, g, 1);
        return 0;
    }
    // Example: a 100 × 50 bitmap at ratio 0.3 gets a 334 × 167 surface, the ceilings of 333.3 and
    // 166.7.
    const juce::Rectangle<int> surface = renderSurfaceSize(w, h, ratio);
    // Halving and quartering use JUCE's high-quality drawImage. Every other ratio goes through
    // resampleImage with the named filter and gamma, and that path has a size limit, checked next.
    const bool filtered = ratio != 0.5f && ratio != 0.25f;
    if (filtered && std::max(surface.getWidth(), surface.getHeight()) > Resampler::kMaxScanlines) {
        // What the resize would refuse is not drawn at all.
        std::fputs("Image is too large!\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    juce::Image intermediate(bitmap.getFormat(), surface.getWidth(), surface.getHeight(), true);
    {
        juce::Graphics g(intermediate);
        executeDrawingOperationsUnprotected(nullptr, state, g, 1);
    }
    juce::Graphics g(bitmap);
    if (ratio == 0.5f) {
        drawScaled(g, intermediate, w, h);
    } else if (ratio == 0.25f) {
        // Quartering is done as two halvings, passing through an image twice the bitmap's size.
        juce::Image half(bitmap.getFormat(), 2 * w, 2 * h, true);
        {
            juce::Graphics halfGraphics(half);
            drawScaled(halfGraphics, intermediate, 2 * w, 2 * h);
        }
        drawScaled(g, half, w, h);
    } else {
        g.drawImageAt(resampleImage(intermediate, w, h, filter, gamma), 0, 0);
    }
    return 0;
}

int renderGCOnBluredBitmap(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = editableBitmapArgument(state, main, 2);
    lua_settop(state, 1);
    juce::Image& bitmap = record->image;
    // A cleared image of the bitmap's size and format, so the commands draw onto transparency.
    juce::Image intermediate(bitmap.getFormat(), bitmap.getWidth(), bitmap.getHeight(), true);
    {
        juce::Graphics g(intermediate);
        executeDrawingOperationsUnprotected(nullptr, state, g, 1);
    }
    juce::ImageConvolutionKernel kernel(6);
    kernel.createGaussianBlur(3.0f);
    // Overwrites the bitmap's pixels across its whole bounds with the blurred drawing read from
    // the intermediate image, using a size-6 Gaussian kernel of radius 3.
    kernel.applyToImage(bitmap, intermediate, bitmap.getBounds());
    return 0;
}

} // namespace

void addCachedBitmap(const std::string& name, BitmapRecord* record, bool editable,
                     const std::optional<std::string>& text)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.insert(record);
    // Replacing a name leaves the old record in records and in editable.
    s.names[name] = record;
    // A null record is never editable.
    s.editable[record] = record && editable;
    if (text)
        s.texts[name] = *text;
}

std::optional<CachedBitmap> findCachedBitmap(const std::string& name)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = s.names.find(name);
    if (found == s.names.end())
        return std::nullopt;
    CachedBitmap entry;
    entry.record = found->second;
    const auto editable = s.editable.find(found->second);
    // A record missing from editable counts as not editable.
    entry.editable = editable != s.editable.end() && editable->second;
    const auto text = s.texts.find(name);
    if (text != s.texts.end())
        entry.text = text->second;
    return entry;
}

bool isCachedBitmap(const BitmapRecord* record)
{
    // Null returns false without taking the lock, even when null has been cached.
    if (!record)
        return false;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.records.count(record) != 0;
}

juce::Rectangle<int> renderSurfaceSize(int width, int height, float ratio)
{
    // Rounded up, so the surface scaled by the ratio covers the whole bitmap.
    return {platform::saturatingCast<int>(std::ceil(static_cast<float>(width) / ratio)),
            platform::saturatingCast<int>(std::ceil(static_cast<float>(height) / ratio))};
}

void registerCachedBitmapFunctions(lua_State* state)
{
    // The functions go into the table on top of the stack; its absolute index is taken before
    // anything is pushed.
    addFunctions(state, lua_gettop(state), {
        {"addCachedBitmap", addCachedBitmapLua},
        {"getCachedBitmap", getCachedBitmapLua},
        {"renderGCOnBitmap", renderGCOnBitmap},
        {"renderGCOnBluredBitmap", renderGCOnBluredBitmap},
    });
}

} // namespace orv
