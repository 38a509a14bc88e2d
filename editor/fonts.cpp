/*
 * Lua bindings that let editor scripts build fonts, measure text and assemble custom typefaces. A
 * font reaches Lua as a userdata holding one pointer to a heap FontRecord under kFontMeta, and its
 * __gc deletes that record; custom typefaces use the same single-pointer pattern around a
 * reference-counted JUCE CustomTypeface. createFont resolves a default family number, a family
 * name or a font file in the working directory, and can rescale the size to the ink height of a
 * sample string. luaopen_guiutil exposes this as the `guiutil` module, while registerFontFunctions
 * puts the font functions into the table on top of the stack and adds the font methods to the
 * metatable.
 */
#include "editor/fonts.h"

#include "editor/lua_interface.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdio>

namespace orv {
namespace {

constexpr const char* kFontMeta = "LuaComponent.font";

// Half of ascent minus descent, e.g. ascent 12 and descent 3 give 4.5.
float centringOffsetOf(const juce::Font& font)
{
    return 0.5f * (font.getAscent() - font.getDescent());
}

// A non-number reads as 0, which createFont's switch then rejects.
int integerArgument(lua_State* state, int index)
{
    return platform::saturatingCast<int>(lua_tonumber(state, index));
}

// A font from a font file at the given height; the centring offset is taken at JUCE's height for
// fonts made from data (14), or at 12 for the fallback when the file cannot be read.
FontRecord fontFromFile(const juce::File& file, float height)
{
    juce::MemoryBlock data;
    FontRecord record;
    if (!file.loadFileAsData(data) || data.getSize() == 0) {
        std::fprintf(stderr, "LuaComponent createFontFromFile: could not load font data from %s\n",
                     file.getFullPathName().toRawUTF8());
        record.font = juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    } else {
        juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
        record.font = typeface ? juce::Font(typeface) : juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f,
                                                                    juce::Font::plain);
    }
    // Taken before setHeight, so it reflects the font as loaded (14, or the fallback's 12), not
    // the requested height.
    record.centringOffset = centringOffsetOf(record.font);
    // A zero or negative height becomes 0.1; anything above 10000 becomes 10000.
    record.font.setHeight(juce::jlimit(0.1f, 10000.0f, height));
    return record;
}

FontRecord makeFont(const juce::String& name, bool fromFile, float height, int style)
{
    // The name is resolved against the working directory, as createFont does when it decides
    // fromFile.
    if (fromFile)
        return fontFromFile(juce::File::getCurrentWorkingDirectory().getChildFile(name), height);
    FontRecord record;
    record.font = juce::Font(name, height, style);
    record.centringOffset = centringOffsetOf(record.font);
    return record;
}

void pushFont(lua_State* state, const FontRecord& record)
{
    // The slot is nulled before the metatable attaches __gc, so if the allocation below throws,
    // collectFont deletes a null pointer instead of garbage.
    auto** slot = static_cast<FontRecord**>(lua_newuserdata(state, sizeof(FontRecord*)));
    *slot = nullptr;
    luaL_getmetatable(state, kFontMeta);
    lua_setmetatable(state, -2);
    *slot = new FontRecord(record);
}

juce::GlyphArrangement arrange(const juce::String& text, const juce::Font& font, float width,
                               juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    // The first baseline sits at the ascent, so the top of the first line lies at y = 0.
    glyphs.addJustifiedText(font, text, 0.0f, font.getAscent(), width, justification);
    return glyphs;
}

int createFont(lua_State* state)
{
    // With no arguments, the result is JUCE's default font.
    if (lua_gettop(state) == 0) {
        FontRecord record;
        record.centringOffset = centringOffsetOf(record.font);
        pushFont(state, record);
        return 1;
    }
    juce::String name;
    if (lua_type(state, 1) == LUA_TNUMBER) {
        switch (integerArgument(state, 1)) {
        case 1: name = juce::Font::getDefaultSansSerifFontName(); break;
        case 2: name = juce::Font::getDefaultSerifFontName(); break;
        case 3: name = juce::Font::getDefaultMonospacedFontName(); break;
        default: luaL_argerror(state, 1, "expected integer between 1 and 3, or string");
        }
    } else {
        name = juce::String::fromUTF8(luaL_checkstring(state, 1));
    }
    int style = 0;
    if (lua_type(state, 2) == LUA_TNUMBER) {
        // Casting to unsigned makes a negative value huge, so -1 fails the check just as 8 does. A
        // non-number second argument leaves the style plain.
        const auto flags = static_cast<unsigned>(integerArgument(state, 2));
        if (flags > 7)
            luaL_argerror(state, 2, "expected a combination of style flags 0, 1, 2 and 4");
        style = static_cast<int>(flags);
    }
    float size = static_cast<float>(luaL_optnumber(state, 3, 15.0));
    // Only a string argument naming an existing file loads a font file; numeric family choices
    // never do.
    const bool fromFile = lua_type(state, 1) == LUA_TSTRING && name.isNotEmpty() &&
                          juce::File::getCurrentWorkingDirectory().getChildFile(name).existsAsFile();
    // A sample string turns the size into an ink height. The sample's outline is measured at 15,
    // and the size is scaled so the sample's glyphs stand size units tall. Example: size 10 with a
    // sample 11 high at 15 gives 10 * 15 / 11 ≈ 13.6. A sample with no visible ink counts as 7
    // high.
    if (lua_type(state, 4) == LUA_TSTRING) {
        const FontRecord measuring = makeFont(name, fromFile, 15.0f, style);
        juce::Path outline;
        arrange(juce::String::fromUTF8(lua_tostring(state, 4)), measuring.font, 1000000.0f,
                juce::Justification::topLeft)
            .createPath(outline);
        float g = outline.getBounds().getHeight();
        if (g == 0.0f)
            g = 7.0f;
        size = size * 15.0f / g;
    }
    const FontRecord record = makeFont(name, fromFile, size, style);
    luaL_optnumber(state, 5, 0.0);
    pushFont(state, record);
    return 1;
}

int measureText(lua_State* state)
{
    const juce::String text = juce::String::fromUTF8(luaL_checkstring(state, 1));
    const float width = static_cast<float>(luaL_checknumber(state, 2));
    const juce::Justification justification = checkJustification(state, 3);
    FontRecord* record = checkFont(state, 4);
    // checkFont itself raises for a wrong type; this catches a slot whose record is gone.
    if (!record)
        luaL_argerror(state, 4, "bad font");
    const bool outlineBox = lua_toboolean(state, 5) != 0;
    const lua_Number lineHeight = luaL_optnumber(state, 6, 0.0);
    const juce::GlyphArrangement glyphs = arrange(text, record->font, width, justification);
    // The arguments are dropped before the results are pushed, so the returned values start at
    // stack index 1.
    lua_settop(state, 0);
    // With outlineBox set, the result is the ink bounds of the glyph outlines (x, y, width,
    // height), not the layout box.
    if (outlineBox) {
        juce::Path outline;
        glyphs.createPath(outline);
        const juce::Rectangle<float> box = outline.getBounds();
        lua_pushnumber(state, box.getX());
        lua_pushnumber(state, box.getY());
        lua_pushnumber(state, box.getWidth());
        lua_pushnumber(state, box.getHeight());
        return 4;
    }
    // The layout box gives the right edge rounded up and a height snapped to whole lines. Example:
    // right edge 101.3 and bottom 34.2 with line height 15 give 34.2 / 15 + 0.5 = 2.78, floored to
    // 2 lines, so the result is 102 and 30.
    const juce::Rectangle<float> box = glyphs.getBoundingBox(0, -1, false);
    // A missing or non-positive line height falls back to the font's height.
    const double lh = lineHeight > 0 ? lineHeight : record->font.getHeight();
    const double lines = std::floor((box.getY() + box.getHeight()) / lh + 0.5);
    lua_pushinteger(state, static_cast<lua_Integer>(std::ceil(box.getX() + box.getWidth())));
    lua_pushinteger(state, static_cast<lua_Integer>(std::ceil(lines * lh)));
    return 2;
}

// The font field of a table argument: null when missing or not a userdata.
FontRecord* fontField(lua_State* state, int table)
{
    lua_getfield(state, table, "font");
    // Only a userdata is checked, so a missing or non-userdata field gives null, while a userdata
    // of another kind still raises in checkFont.
    FontRecord* record = lua_type(state, -1) == LUA_TUSERDATA ? checkFont(state, lua_gettop(state)) : nullptr;
    lua_pop(state, 1);
    return record;
}

int getTextWidth(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TTABLE);
    lua_getfield(state, 1, "text");
    const bool isText = lua_type(state, -1) == LUA_TSTRING;
    const juce::String text = isText ? juce::String::fromUTF8(lua_tostring(state, -1)) : juce::String();
    lua_pop(state, 1);
    // The font is read only when text is a string; otherwise the width is 0.
    FontRecord* record = isText ? fontField(state, 1) : nullptr;
    lua_pushnumber(state, record ? juce::Font(record->font).getStringWidthFloat(text) : 0.0);
    return 1;
}

int getMultiTextWidth(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TTABLE);
    FontRecord* record = fontField(state, 1);
    lua_getfield(state, 1, "text");
    // The text value stays below the result table, which is what gets returned. Without a font or
    // a text table, that result is empty.
    const int texts = lua_gettop(state);
    lua_newtable(state);
    if (!record || !lua_istable(state, texts))
        return 1;
    const juce::Font font(record->font);
    const int count = static_cast<int>(lua_objlen(state, texts));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(state, texts, i);
        // A non-string entry raises (numbers are converted); entries are read raw, up to the
        // length operator's count.
        const char* text = luaL_checkstring(state, -1);
        const float width = font.getStringWidthFloat(juce::String::fromUTF8(text));
        lua_pop(state, 1);
        lua_pushnumber(state, width);
        lua_rawseti(state, -2, i);
    }
    return 1;
}

int lineHeight(lua_State* state)
{
    FontRecord* record = checkFont(state, 1);
    if (!record)
        return 0;
    // Rounded up to whole pixels, unlike ExactHeight.
    lua_pushnumber(state, std::ceil(record->font.getHeight()));
    return 1;
}

int exactHeight(lua_State* state)
{
    FontRecord* record = checkFont(state, 1);
    if (!record)
        return 0;
    lua_pushnumber(state, record->font.getHeight());
    return 1;
}

int setExtraKerningFactor(lua_State* state)
{
    FontRecord* record = checkFont(state, 1);
    const lua_Number factor = luaL_checknumber(state, 2);
    // A missing factor raises even when the font's record is gone; otherwise a gone record makes
    // this do nothing.
    if (record)
        record->font.setExtraKerningFactor(static_cast<float>(factor));
    return 0;
}

int collectFont(lua_State* state)
{
    auto** slot = static_cast<FontRecord**>(luaL_checkudata(state, 1, kFontMeta));
    // Nulling the slot leaves the userdata pointing at nothing, so later checkFont callers see
    // null rather than freed memory.
    delete *slot;
    *slot = nullptr;
    return 0;
}

// ---- guiutil: custom typefaces ----

constexpr const char* kTypefaceMeta = "LuaComponent.customTypeface";
using TypefaceHolder = juce::ReferenceCountedObjectPtr<juce::CustomTypeface>;

juce::CustomTypeface* checkTypeface(lua_State* state, int index)
{
    // A null holder, as left by collectTypeface or a failed allocation, yields null, which the
    // methods treat as a no-op.
    auto* holder = *static_cast<TypefaceHolder**>(luaL_checkudata(state, index, kTypefaceMeta));
    return holder ? holder->get() : nullptr;
}

int createCustomTypeface(lua_State* state)
{
    const char* name = luaL_checkstring(state, 1);
    FontRecord* record = checkFont(state, 2);
    if (!record)
        luaL_argerror(state, 2, "bad font");
    // Same null-first order as pushFont, so __gc never sees an uninitialised slot.
    auto** slot = static_cast<TypefaceHolder**>(lua_newuserdata(state, sizeof(TypefaceHolder*)));
    *slot = nullptr;
    luaL_getmetatable(state, kTypefaceMeta);
    lua_setmetatable(state, -2);
    *slot = new TypefaceHolder(new juce::CustomTypeface());
    (*slot)->get()->setCharacteristics(juce::String::fromUTF8(name), record->font.getAscent(), false, false, ' ');
    return 1;
}

int addGlyphs(lua_State* state)
{
    juce::CustomTypeface* typeface = checkTypeface(state, 1);
    FontRecord* record = checkFont(state, 2);
    const int a = platform::saturatingCast<int>(luaL_checknumber(state, 3));
    // With no fourth argument, the first a characters from code 0 are copied; otherwise b
    // characters starting at code a. Example: (f, 128) copies 0 to 127, and (f, 65, 26) copies 'A'
    // to 'Z'.
    const int b = platform::saturatingCast<int>(luaL_optnumber(state, 4, -1));
    if (!typeface || !record)
        return 0;
    juce::Typeface::Ptr source = record->font.getTypefacePtr();
    if (!source)
        return 0;
    if (b == -1)
        typeface->addGlyphsFromOtherTypeface(*source, 0, a);
    else
        typeface->addGlyphsFromOtherTypeface(*source, static_cast<juce::juce_wchar>(a), b);
    return 0;
}

int saveTypeface(lua_State* state)
{
    juce::CustomTypeface* typeface = checkTypeface(state, 1);
    const char* path = luaL_checkstring(state, 2);
    if (!typeface)
        return 0;
    // A file written anew: what was there before is replaced, not appended to.
    juce::FileOutputStream stream(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path)),
                                  16384);
    // If the file cannot be opened, rewound or truncated, nothing is written and the script is not
    // told.
    if (stream.openedOk() && stream.setPosition(0) && stream.truncate().wasOk())
        typeface->writeToStream(stream);
    return 0;
}

int collectTypeface(lua_State* state)
{
    auto** slot = static_cast<TypefaceHolder**>(luaL_checkudata(state, 1, kTypefaceMeta));
    delete *slot;
    *slot = nullptr;
    return 0;
}

} // namespace

int luaopen_guiutil(lua_State* state)
{
    juce::MessageManager::getInstance();
    static const luaL_Reg functions[] = {
        {"measureText", measureText},
        {"createFont", createFont},
        {"createCustomTypeface", createCustomTypeface},
        {nullptr, nullptr},
    };
    // luaL_register leaves the module table on the stack; it is what the function returns.
    luaL_register(state, "guiutil", functions);
    // Each metatable is set up only when it is first created in this state, so running this twice
    // does not replace the entries.
    if (luaL_newmetatable(state, kFontMeta)) {
        lua_pushcfunction(state, collectFont);
        lua_setfield(state, -2, "__gc");
    }
    lua_pop(state, 1);
    if (luaL_newmetatable(state, kTypefaceMeta)) {
        // The typeface metatable is its own __index, so addGlyphs and save can be called as
        // methods on the userdata.
        lua_pushvalue(state, -1);
        lua_setfield(state, -2, "__index");
        const luaL_Reg methods[] = {{"__gc", collectTypeface}, {"addGlyphs", addGlyphs}, {"save", saveTypeface}};
        for (const luaL_Reg& method : methods) {
            lua_pushcfunction(state, method.func);
            lua_setfield(state, -2, method.name);
        }
    }
    // Pops the typeface metatable, leaving the module table on top.
    lua_pop(state, 1);
    return 1;
}

FontRecord* checkFont(lua_State* state, int index)
{
    // Returns the stored pointer unchecked; it may be null, and callers test for that.
    return *static_cast<FontRecord**>(luaL_checkudata(state, index, kFontMeta));
}

juce::Justification checkJustification(lua_State* state, int index)
{
    // Only 1, 2 and 3 are accepted; luaL_argerror does not return, so the final return only
    // satisfies the compiler.
    switch (platform::saturatingCast<int>(luaL_checknumber(state, index))) {
    case 1: return juce::Justification::topLeft;
    case 2: return juce::Justification::centredTop;
    case 3: return juce::Justification::topRight;
    default: luaL_argerror(state, index, "expected justification integer 1, 2 or 3");
    }
    return juce::Justification::topLeft;
}

void registerFontFunctions(lua_State* state)
{
    // The functions are added to the table that was on top of the stack on entry, which
    // registerMetatable must not change.
    const int table = lua_gettop(state);
    registerMetatable(state, kFontMeta, {
        {"__gc", collectFont},
        {"LineHeight", lineHeight},
        {"ExactHeight", exactHeight},
        {"SetExtraKerningFactor", setExtraKerningFactor},
    });
    addFunctions(state, table, {
        {"createFont", createFont},
        {"measureText", measureText},
        {"getTextWidth", getTextWidth},
        {"getMultiTextWidth", getMultiTextWidth},
    });
}

} // namespace orv
