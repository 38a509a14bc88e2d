/*
 * Draws a Lua list of drawing operations onto a juce::Graphics. The list is flat: an operation
 * code, then as many argument entries as argumentCount gives for it, with the list's field n as
 * the total count. executeDrawingOperations runs the work inside lua_pcall through runProtected,
 * so a Lua error becomes a printed message and a false result. executeDrawingOperationsUnprotected
 * walks the list, pushes each operation's arguments above a fixed stack base and hands them,
 * wrapped in Arguments, to Executor::perform. The Executor's origin, clip rectangle and clip stack
 * carry over between operations of one list, and the graphics state saved at the start is restored
 * when the list ends.
 */
#include "editor/drawing_operations.h"

#include "editor/bitmaps.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "editor/painter_object.h"
#include "lua/script_limits.h"
#include "platform/convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv {

// Reads a number as a colour packed 0xRRGGBBAA and rotates it into JUCE's 0xAARRGGBB. For example,
// 0x11223344 becomes 0x44112233, so alpha is 0x44 and red, green and blue are 0x11, 0x22 and 0x33.
juce::Colour packedColour(lua_Number value)
{
    // Truncates, then wraps into 32 bits. fmod keeps the sign, so -1 stays -1 here.
    const double wrapped = std::fmod(std::trunc(value), 4294967296.0);
    // A negative remainder is moved up by 2^32, so -1 gives 0xFFFFFFFF, which is opaque white
    // after the rotation.
    const auto v = static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
    return juce::Colour((v << 24) | (v >> 8));
}

// A nil field leaves `colour` as the caller set it. Anything other than a real number, including a
// numeric string, raises a type error that names the field's stack slot.
void readOptionalColour(lua_State* state, int table, const char* key, juce::Colour& colour)
{
    lua_getfield(state, table, key);
    if (!lua_isnil(state, -1)) {
        if (lua_type(state, -1) != LUA_TNUMBER)
            luaL_typerror(state, lua_gettop(state), "number");
        colour = packedColour(lua_tonumber(state, -1));
    }
    // Pops the field on the nil path and the number path alike, so the table's index stays valid
    // for the next key.
    lua_pop(state, 1);
}

namespace {

// Arguments of the operation being executed: argument k (1-based) sits at stack index base + k.
class Arguments {
public:
    Arguments(lua_State* state, int base) : state_(state), base_(base) {}

    // lua_tonumber gives 0 for a nil, a missing trailing argument or a non-numeric value, so such
    // arguments read as zero.
    lua_Number number(int k) const { return lua_tonumber(state_, base_ + k); }
    float real(int k) const { return static_cast<float>(number(k)); }
    // Huge or negative-huge values clamp to the int range instead of overflowing.
    int integer(int k) const { return platform::saturatingCast<int>(number(k)); }
    bool isNumber(int k) const { return lua_type(state_, base_ + k) == LUA_TNUMBER; }
    int index(int k) const { return base_ + k; }
    // Four integers red, green, blue, alpha from argument k; only their low 8 bits count.
    juce::Colour colour(int k) const
    {
        // Masking keeps the low byte: 256 gives 0, 300 gives 44 and -1 gives 255.
        const auto channel = [this](int j) { return static_cast<juce::uint8>(integer(j) & 0xFF); };
        return juce::Colour(channel(k), channel(k + 1), channel(k + 2), channel(k + 3));
    }
    juce::Colour packed(int k) const { return packedColour(number(k)); }
    // Raises a Lua error when the argument is neither a string nor a number.
    juce::String text(int k) const { return juce::String::fromUTF8(luaL_checkstring(state_, base_ + k)); }
    lua_State* state() const { return state_; }

private:
    lua_State* state_;
    int base_;
};

// Holds the state that lasts across one list. `origin` is the sum of all 2020 offsets, and `clip`
// is the current 2010 clip in unshifted coordinates, so both can be put back after a
// graphics-state restore discards them.
struct Executor {
    Executor(lua_State* s, juce::Graphics& graphics) : state(s), g(graphics) {}

    lua_State* state;
    juce::Graphics& g;
    juce::Point<int> origin{0, 0};
    juce::Rectangle<int> clip{0, 0, 20000, 20000};
    std::vector<juce::Rectangle<int>> clipStack;

    // Restoring then saving again drops the clip and origin set since the last save, so `area`
    // replaces the earlier clip instead of narrowing it. The restore also undoes setOrigin, which
    // is why the origin is put back when asked.
    void replaceClip(const juce::Rectangle<int>& area, bool moveOrigin)
    {
        g.restoreState();
        g.saveState();
        g.reduceClipRegion(area);
        if (moveOrigin)
            g.setOrigin(origin);
    }

    // Dotted line of 1 x 1 pixels along x (horizontal) or y. A dash and gap that use up no length
    // would never end: such a line draws nothing.
    void dottedLine(int x, int y, int length, juce::Colour colour, int dash, int gap, bool horizontal)
    {
        g.setColour(colour);
        // The colour is still set on this early return. A negative gap that does not outweigh the
        // dash still consumes length each round and so ends.
        if (length <= 0 || std::max(dash, 0) + gap < 1)
            return;
        // With dash 2, gap 1 and length 5, pixels are drawn at offsets 0, 1, 3 and 4. The gap's
        // subtraction then takes `remaining` below zero and ends the loop.
        int p = horizontal ? x : y;
        // The count is long long so that subtracting a large gap cannot overflow.
        long long remaining = length;
        while (remaining > 0) {
            if (dash >= 1) {
                for (int drawn = 0; drawn < dash && remaining > 0; ++drawn) {
                    if (horizontal)
                        g.fillRect(p, y, 1, 1);
                    else
                        g.fillRect(x, p, 1, 1);
                    ++p;
                    --remaining;
                }
            }
            p += gap;
            remaining -= gap;
        }
    }

    void roundedOutline(float x, float y, float w, float h, juce::Colour colour, float t, float corner)
    {
        g.setColour(colour);
        // With no corner, the plain stroked rectangle of thickness t is drawn.
        if (corner <= 0.0f) {
            g.drawRect(juce::Rectangle<float>(x, y, w, h), t);
            return;
        }
        // The software renderer: a ring of width t clipped out of a filled rounded rectangle.
        const float inner = std::max(0.0f, corner - t / 2.0f);
        juce::Path ring;
        // Under even-odd filling, the outer rectangle minus the inset shape leaves only the band
        // of width t. Filling the rounded rectangle through that clip draws the outline.
        ring.setUsingNonZeroWinding(false);
        ring.addRectangle(x, y, w, h);
        if (inner > 0.0f)
            ring.addRoundedRectangle(x + t, y + t, w - 2 * t, h - 2 * t, inner);
        else
            ring.addRectangle(x + t, y + t, w - 2 * t, h - 2 * t);
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(ring);
        g.fillRoundedRectangle(x, y, w, h, corner);
    }

    void linearGradient(const Arguments& a, int coordinates, juce::Rectangle<float> box, float corner, bool rounded)
    {
        // The default gradient runs vertically from the box's top-left to its bottom-left.
        float x1 = box.getX(), y1 = box.getY(), x2 = box.getX(), y2 = box.getBottom();
        // Only the coordinates given as numbers replace the defaults. A 251 list with just
        // argument 16 set moves only the end's y.
        if (a.isNumber(coordinates) || a.isNumber(coordinates + 1) || a.isNumber(coordinates + 2) ||
            a.isNumber(coordinates + 3)) {
            x1 = a.isNumber(coordinates) ? a.real(coordinates) : x1;
            y1 = a.isNumber(coordinates + 1) ? a.real(coordinates + 1) : y1;
            x2 = a.isNumber(coordinates + 2) ? a.real(coordinates + 2) : x2;
            y2 = a.isNumber(coordinates + 3) ? a.real(coordinates + 3) : y2;
        }
        g.setGradientFill(juce::ColourGradient(a.colour(5), x1, y1, a.colour(9), x2, y2, false));
        if (rounded)
            g.fillRoundedRectangle(box, corner);
        else
            g.fillRect(box);
    }

    // The bitmap argument's record; a record that is gone raises "<what>: invalid image provided at
    // operation <position>.".
    BitmapRecord& bitmap(const Arguments& a, int k, const char* what, int position)
    {
        // luaL_error does not return, so the dereference below is reached only with a record.
        BitmapRecord* record = checkBitmap(state, a.index(k));
        if (!record)
            luaL_error(state, "%s: invalid image provided at operation %d.", what, position);
        return *record;
    }

    FontRecord& font(const Arguments& a, int k, int position)
    {
        FontRecord* record = checkFont(state, a.index(k));
        if (!record)
            luaL_error(state, "invalid font provided at operation %d.", position);
        return *record;
    }

    // "unknown", "left" (also when absent), "right" or "center".
    juce::Justification justificationName(const Arguments& a, int k)
    {
        static const char* const names[] = {"unknown", "left", "right", "center", nullptr};
        static const int flags[] = {0, juce::Justification::left, juce::Justification::right,
                                    juce::Justification::horizontallyCentred};
        // A missing argument counts as "left". "unknown" maps to no flags, which singleLine draws
        // like left. Any other string raises luaL_checkoption's error.
        return juce::Justification(flags[luaL_checkoption(state, a.index(k), "left", names)]);
    }

    // One line of text starting, ending or centred at startX on the baseline. (JUCE's
    // drawSingleLineText caches its layout without the justification, so the same text at the same
    // place drawn first left-aligned would stay left-aligned.)
    void singleLine(const juce::String& text, int startX, int baseline, juce::Justification justification)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(g.getCurrentFont(), text, static_cast<float>(startX), static_cast<float>(baseline));
        const int flags = justification.getOnlyHorizontalFlags();
        float shift = 0.0f;
        // The shift uses the laid-out width including trailing spaces. Centring 40-unit-wide text
        // at x 100 draws it from 80 to 120.
        if (flags == juce::Justification::right)
            shift = glyphs.getBoundingBox(0, -1, true).getWidth();
        else if (flags == juce::Justification::horizontallyCentred)
            shift = glyphs.getBoundingBox(0, -1, true).getWidth() / 2.0f;
        glyphs.draw(g, juce::AffineTransform::translation(-shift, 0.0f));
    }

    void checkerboard(const Arguments& a)
    {
        // Coordinates go through float before truncation, so they match the float values the
        // scripts pass.
        const auto whole = [&a](int k) { return static_cast<int>(static_cast<float>(a.number(k))); };
        const int x = whole(1), y = whole(2), w = whole(3), h = whole(4), cw = whole(13), ch = whole(14);
        const juce::Colour colourA = a.colour(5), colourB = a.colour(9);
        const float corner = a.real(15);
        // A zero corner uses JUCE's own checkerboard fill.
        if (corner == 0.0f) {
            g.fillCheckerBoard(juce::Rectangle<float>(x, y, w, h), static_cast<float>(cw), static_cast<float>(ch),
                               colourA, colourB);
            return;
        }
        // Non-positive cell sizes would never step forward in the loops below, so nothing is
        // drawn.
        if (cw <= 0 || ch <= 0)
            return;
        juce::Graphics::ScopedSaveState save(g);
        // Identical colours need no cells, just one rounded fill.
        if (colourA == colourB) {
            g.setColour(colourA);
            g.fillRoundedRectangle(juce::Rectangle<float>(x, y, w, h), corner);
            return;
        }
        const juce::Rectangle<int> visible = g.getClipBounds().getIntersection({x, y, w, h});
        if (visible.isEmpty())
            return;
        juce::Path rounded;
        rounded.addRoundedRectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                    static_cast<float>(h), corner);
        g.reduceClipRegion(rounded);
        // Starts from the cell holding the visible area's top-left, so cells clipped away are
        // never filled. With x 0, cell width 10 and visible x 25, the column is 2 and drawing
        // starts at 20.
        const int column = (visible.getX() - x) / cw;
        const int row = (visible.getY() - y) / ch;
        const juce::Point<int> start(x + column * cw, y + row * ch);
        // The parity keeps the pattern anchored at (x, y): every cell whose column plus row is
        // even gets colourA, whichever cell drawing starts from.
        const int parity = (column ^ row) & 1;
        // Each pass fills one colour in alternate cells. The row counter m shifts the first cell
        // by one width on every other row.
        for (int pass = 0; pass < 2; ++pass) {
            g.setColour(pass == parity ? colourA : colourB);
            int m = pass;
            for (int cy = start.y; cy < visible.getBottom(); cy += ch, ++m)
                for (int cx = start.x + (m & 1) * cw; cx < visible.getRight(); cx += 2 * cw)
                    g.fillRect(cx, cy, cw, ch);
        }
    }

    void colourField(const Arguments& a)
    {
        const int w = static_cast<int>(a.number(3));
        const int h = static_cast<int>(a.number(4));
        if (w <= 0 || h <= 0)
            return;
        // Only the hue of argument 5's colour is used. Saturation rises from 0 at the left edge,
        // and brightness falls from 1 at the top towards 0 at the bottom. In a 100-wide field,
        // column 50 has saturation 0.5.
        const float hue = a.colour(5).getHue();
        juce::Image field(juce::Image::ARGB, w, h, false);
        for (int j = 0; j < h; ++j)
            for (int k = 0; k < w; ++k)
                field.setPixelAt(k, j, juce::Colour(hue, static_cast<float>(k) / static_cast<float>(w),
                                                    1.0f - static_cast<float>(j) / static_cast<float>(h), 1.0f));
        g.drawImageAt(field, static_cast<int>(a.number(1)), static_cast<int>(a.number(2)));
    }

    void laidOutText(const Arguments& a, int position)
    {
        const juce::String text = a.text(8);
        const int x = a.integer(1);
        const float y = a.real(2), width = a.real(3);
        const juce::Colour colour = a.colour(4);
        const juce::Justification justification = checkJustification(state, a.index(9));
        const FontRecord& record = font(a, 10, position);
        // Arguments 12 to 14 must be numbers or nil and argument 14 a string or nil, or a Lua
        // error is raised.
        const float height = static_cast<float>(luaL_optnumber(state, a.index(11), 0.0));
        luaL_optnumber(state, a.index(12), 0.0);
        luaL_optnumber(state, a.index(13), 0.0);
        luaL_optstring(state, a.index(14), "");
        const bool fitted = lua_toboolean(state, a.index(16)) != 0;
        const float horizontalScale = static_cast<float>(luaL_optnumber(state, a.index(17), 1.0));
        // The empty-text return comes after all argument checks, so a malformed operation raises
        // even when nothing would be drawn.
        if (text.isEmpty())
            return;
        g.setColour(colour);
        juce::GlyphArrangement glyphs;
        if (!fitted) {
            // Unfitted text has its first baseline at y plus the font's ascent, justified across
            // `width`.
            glyphs.addJustifiedText(record.font, text, static_cast<float>(x), y + record.font.getAscent(), width,
                                    justification);
            glyphs.draw(g);
        } else if (horizontalScale == 1.0f) {
            glyphs.addFittedText(record.font, text, static_cast<float>(x), y, width, height, justification, 1, 1.0f);
            glyphs.draw(g);
        } else {
            // The text is laid out at x 0 so that the horizontal scale stretches it from its own
            // left edge before it is moved to x - 0.4.
            glyphs.addFittedText(record.font, text, 0.0f, y, width, height, justification, 1, 1.0f);
            glyphs.draw(g, juce::AffineTransform::scale(horizontalScale, 1.0f).translated(static_cast<float>(x) - 0.4f, 0.0f));
        }
    }

    void boxedText(const Arguments& a, int position)
    {
        const float x = a.real(1), y = a.real(2), w = a.real(3), h = a.real(4);
        const juce::String text = a.text(5);
        g.setColour(a.packed(6));
        const FontRecord& record = font(a, 7, position);
        const juce::Justification justification = justificationName(a, 8);
        g.setFont(record.font);
        juce::Graphics::ScopedSaveState save(g);
        // The clip rectangle truncates the float box, and the ScopedSaveState above removes it
        // again on return.
        g.reduceClipRegion(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
        // The anchor is ceil(x) on the left, floor(x + w) on the right and floor(x + w/2 + 0.5) in
        // the centre.
        int startX = static_cast<int>(std::ceil(x));
        if (justification.getFlags() == juce::Justification::right)
            startX = static_cast<int>(std::floor(x + w));
        else if (justification.getFlags() == juce::Justification::horizontallyCentred)
            startX = static_cast<int>(std::floor(x + 0.5f + w * 0.5f));
        // The baseline is the box's vertical middle plus the font's centring offset. y 10, h 20
        // and offset 4 give ceil(23.5) = 24.
        const int baseline = static_cast<int>(std::ceil(y - 0.5f + (h * 0.5f + record.centringOffset)));
        singleLine(text, startX, baseline, justification);
    }

    // Performs one operation; false for an unknown code.
    bool perform(int code, const Arguments& a, int position)
    {
        // Most shape operations take x, y, width and height as arguments 1 to 4.
        const auto box = [&a] { return juce::Rectangle<float>(a.real(1), a.real(2), a.real(3), a.real(4)); };
        switch (code) {
        case 0:
            replaceClip({a.integer(1), a.integer(2), a.integer(3), a.integer(4)}, false);
            return true;
        case 10:
            return true;
        case 20: {
            const BitmapRecord& record = bitmap(a, 1, "ReduceClippingArea", position);
            g.saveState();
            g.saveState();
            g.reduceClipRegion(record.image, juce::AffineTransform::translation(static_cast<float>(a.integer(2)),
                                                                                 static_cast<float>(a.integer(3))));
            return true;
        }
        case 30: {
            // Even-odd filling of the current clip bounds plus the area gives a clip with the area
            // cut out, rounded when argument 5 is positive.
            juce::Path excluded;
            excluded.setUsingNonZeroWinding(false);
            excluded.addRectangle(g.getClipBounds().toFloat());
            const juce::Rectangle<float> area(static_cast<float>(a.integer(1)), static_cast<float>(a.integer(2)),
                                              static_cast<float>(a.integer(3)), static_cast<float>(a.integer(4)));
            if (a.real(5) > 0.0f)
                excluded.addRoundedRectangle(area, a.real(5));
            else
                excluded.addRectangle(area);
            g.saveState();
            g.saveState();
            g.reduceClipRegion(excluded);
            return true;
        }
        case 100:
            g.setColour(a.colour(5));
            // Argument 9 is the line thickness.
            g.drawLine(a.real(1), a.real(2), a.real(3), a.real(4), a.real(9));
            return true;
        case 110:
        case 120:
            dottedLine(a.integer(1), a.integer(2), a.integer(3), a.colour(4), a.integer(8), a.integer(9), code == 110);
            return true;
        case 150:
            g.setColour(a.colour(3));
            g.fillRect(a.integer(1), a.integer(2), 1, 1);
            return true;
        case 200:
            g.setColour(a.colour(5));
            g.drawRect(box(), a.real(9));
            return true;
        case 210:
            roundedOutline(a.real(1), a.real(2), a.real(3), a.real(4), a.colour(5), a.real(9), a.real(10));
            return true;
        case 220: {
            const float t = a.real(11);
            g.setColour(a.colour(5));
            juce::Path arc;
            // The arc's box is inset by half the stroke width so the stroke stays inside the given
            // box. Arguments 9 and 10 are angles in radians.
            arc.addArc(a.real(1) + t / 2, a.real(2) + t / 2, a.real(3) - t, a.real(4) - t, a.real(9), a.real(10), true);
            g.strokePath(arc, juce::PathStrokeType(t));
            return true;
        }
        case 250:
            g.setColour(a.colour(5));
            g.fillRect(box());
            return true;
        case 251:
            linearGradient(a, 13, box(), 0.0f, false);
            return true;
        case 260:
            g.setColour(a.colour(5));
            if (a.real(9) > 0.0f)
                g.fillRoundedRectangle(box(), a.real(9));
            else
                g.fillRect(box());
            return true;
        case 261:
            linearGradient(a, 14, box(), a.real(13), true);
            return true;
        case 262:
            colourField(a);
            return true;
        case 263:
            checkerboard(a);
            return true;
        case 300: {
            const BitmapRecord& record = bitmap(a, 1, "DrawImage", position);
            // Argument 10 is an opacity from 0 to 255. The next call takes a destination rectangle
            // (arguments 2 to 5), then a source rectangle (arguments 6 to 9).
            g.setOpacity(static_cast<float>(a.integer(10)) / 255.0f);
            g.drawImage(record.image, a.integer(2), a.integer(3), a.integer(4), a.integer(5), a.integer(6),
                        a.integer(7), a.integer(8), a.integer(9));
            return true;
        }
        case 310: {
            const BitmapRecord& record = bitmap(a, 1, "FillImageAlpha", position);
            g.setColour(a.colour(10));
            // The final true uses the image's alpha as a mask painted in argument 10's colour.
            g.drawImage(record.image, a.integer(2), a.integer(3), a.integer(4), a.integer(5), a.integer(6),
                        a.integer(7), a.integer(8), a.integer(9), true);
            return true;
        }
        case 410:
            laidOutText(a, position);
            return true;
        case 270: {
            g.setColour(a.colour(5));
            juce::Path pie;
            // Zero inner thickness gives a solid pie slice between the two angles.
            pie.addPieSegment(box(), a.real(9), a.real(10), 0.0f);
            g.fillPath(pie);
            return true;
        }
        case 500: {
            ui::PainterObject* painter = ui::checkPainterObject(state, a.index(1));
            painter->Paint(a.integer(2), a.integer(3), g);
            return true;
        }
        case 1100:
            g.setColour(a.packed(5));
            g.drawLine(a.real(1), a.real(2), a.real(3), a.real(4), a.real(6));
            return true;
        case 1250:
            g.setColour(a.packed(5));
            g.fillRect(box());
            return true;
        case 1260:
            g.setColour(a.packed(5));
            g.fillRoundedRectangle(box(), a.real(6));
            return true;
        case 1300: {
            // The same check as the other image operations: a bitmap whose record is gone is never read.
            const BitmapRecord& record = bitmap(a, 3, "DrawImage", position);
            const float s = record.scale;
            g.setOpacity(a.real(4));
            // The image is scaled by its record's scale, and its origin is scaled with it. With
            // scale 2, originX 3 and x 10, it is placed at 16.
            g.drawImageTransformed(record.image, juce::AffineTransform::scale(s).translated(
                                                     s * record.originX + a.real(1), s * record.originY + a.real(2)));
            return true;
        }
        case 1400: {
            const juce::String text = a.text(3);
            g.setColour(a.packed(4));
            g.setFont(font(a, 5, position).font);
            singleLine(text, static_cast<int>(a.number(1)), static_cast<int>(a.number(2)), justificationName(a, 6));
            return true;
        }
        case 1405:
            boxedText(a, position);
            return true;
        case 2000:
            // Saves the Executor's clip rectangle, not the graphics state. 2001 pops it.
            clipStack.push_back(clip);
            return true;
        case 2001:
            // A pop with nothing pushed is ignored.
            if (!clipStack.empty()) {
                clip = clipStack.back();
                replaceClip(clip, true);
            }
            return true;
        case 2010: {
            // The wanted area is given relative to the current origin and converted to the
            // unshifted coordinates that `clip` is kept in.
            const juce::Rectangle<int> wanted(origin.x + a.integer(1), origin.y + a.integer(2), a.integer(3),
                                              a.integer(4));
            const int left = std::max(clip.getX(), wanted.getX());
            const int top = std::max(clip.getY(), wanted.getY());
            const int right = std::min(clip.getRight(), wanted.getRight());
            const int bottom = std::min(clip.getBottom(), wanted.getBottom());
            // No overlap gives an empty clip that hides all later drawing. With clip (0, 0, 100,
            // 100) and a wanted area from x 105, left exceeds right.
            clip = right - left < 0 || bottom - top < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left, bottom - top);
            replaceClip(clip, true);
            return true;
        }
        case 2020: {
            const juce::Point<int> delta(a.integer(1), a.integer(2));
            // JUCE's setOrigin is relative to the current origin, so `origin` accumulates the same
            // sum.
            g.setOrigin(delta);
            origin += delta;
            return true;
        }
        default:
            return false;
        }
    }
};

// The number of arguments that follow each code; -1 for an unknown code.
int argumentCount(int code)
{
    // Operations whose arguments run past the list's end read nil, and nil numbers read as 0.
    switch (code) {
    case 10: case 2000: case 2001: return 0;
    case 2020: return 2;
    case 20: case 500: return 3;
    case 0: case 1300: case 2010: return 4;
    case 30: case 1250: return 5;
    case 150: case 1100: case 1260: case 1400: return 6;
    case 250: case 262: case 1405: return 8;
    case 100: case 110: case 120: case 200: case 260: return 9;
    case 210: case 270: case 300: return 10;
    case 220: return 11;
    case 310: return 13;
    case 263: return 15;
    case 251: return 16;
    case 261: case 410: return 17;
    default: return -1;
    }
}

// The most arguments an operation takes.
int longestArgumentList()
{
    // Computed once by scanning every code up to 10000. The largest count listed is 17.
    static const int longest = [] {
        int most = 0;
        for (int code = 0; code <= 10000; ++code)
            most = std::max(most, argumentCount(code));
        return most;
    }();
    return longest;
}

// lua_pcall passes only Lua values, so the C++ pointers travel as a light userdata upvalue of the
// closure.
struct ProtectedRun {
    LuaComponent* component;
    juce::Graphics* g;
};

int runProtected(lua_State* state)
{
    // The table sits at stack index 1 because executeDrawingOperations pushed it as the closure's
    // only argument.
    auto* run = static_cast<ProtectedRun*>(lua_touserdata(state, lua_upvalueindex(1)));
    executeDrawingOperationsUnprotected(run->component, state, *run->g, 1);
    return 0;
}

} // namespace

void executeDrawingOperationsUnprotected(LuaComponent* component, lua_State* state, juce::Graphics& g, int list)
{
    // A relative index is made absolute, since the pushes below would otherwise shift what it
    // points at.
    if (list < 0)
        list = lua_gettop(state) + list + 1;
    if (!lua_istable(state, list))
        luaL_error(state, "the drawing operations must be a table, got %s", luaL_typename(state, list));
    // Leaves room for the longest argument list plus the few temporaries pushed while it is read.
    if (!lua_checkstack(state, 30))
        luaL_error(state, "stack overflow");
    juce::Graphics::ScopedSaveState save(g);
    Executor executor(state, g);
    lua_getfield(state, list, "n");
    // A missing or non-numeric n reads as 0, and nothing is drawn.
    const double declared = lua_tonumber(state, -1);
    lua_pop(state, 1);
    // The last operation's trailing arguments may be left nil, so n may run past the list's last
    // entry by that much; a count further beyond would read nothing but nils (op 0) for as long as
    // it says.
    const std::size_t entries = lua_objlen(state, list);
    // With 20 entries, n may be up to 37 (20 + 17); 38 raises.
    if (declared > static_cast<double>(entries) + longestArgumentList())
        luaL_error(state, "the drawing operations' count n (%f) is beyond the list's %d entries", declared,
                   platform::saturatingCast<int>(static_cast<double>(entries)));
    const int n = declared > 0.0 ? static_cast<int>(declared) : 0;
    // Arguments are pushed just above this base, so Arguments(base) finds argument k at base + k.
    const int base = lua_gettop(state);
    for (int i = 1; i <= n;) {
        lua_rawgeti(state, list, i);
        // A non-numeric code entry reads as 0, the clip operation.
        const int code = platform::saturatingCast<int>(lua_tonumber(state, -1));
        lua_pop(state, 1);
        const int count = argumentCount(code);
        // An unknown code stops the rest of the list, because its argument count and so the next
        // code's position are unknown.
        if (count < 0) {
            std::fprintf(stderr, "UNKNOWN GC OPERATION: %d\n", code);
            break;
        }
        for (int k = 1; k <= count; ++k) {
            // Arguments beyond n are pushed as nil rather than read, even when the table holds
            // more entries.
            if (i + k <= n)
                lua_rawgeti(state, list, i + k);
            else
                lua_pushnil(state);
        }
        executor.perform(code, Arguments(state, base), i);
        // Drops this operation's arguments so the next one again starts at base + 1.
        lua_settop(state, base);
        // Each operation is a step of the script that asked for it (lua/script_limits.h).
        script_limits::chargeSteps(state, 1 + count);
        // Stops once this operation's arguments reach n, so the index never walks past the list.
        // With n 5, an operation at 1 taking 4 arguments ends the loop.
        if (count >= n - i)
            break;
        i += 1 + count;
    }
}

bool executeDrawingOperations(LuaComponent* component, lua_State* state, juce::Graphics& g)
{
    EditorScriptCall call(state);
    ProtectedRun run{component, &g};
    lua_pushlightuserdata(state, &run);
    lua_pushcclosure(state, runProtected, 1);
    // Copies the value that was on top of the stack before the closure, which must be the
    // operation list, as the call's single argument.
    lua_pushvalue(state, -2);
    if (lua_pcall(state, 1, 0, 0) == 0)
        return true;
    // On failure, lua_pcall leaves only the error value in place of the closure and its argument.
    // Popping it leaves the stack as it was on entry.
    const char* message = lua_tostring(state, -1);
    printScriptError((std::string("Error executing the drawing operations: ") + (message ? message : "")).c_str());
    lua_pop(state, 1);
    return false;
}

} // namespace orv
