#include "editor/drawing_operations.h"

#include "editor/lua_component.h"
#include "editor/painter_object.h"
#include "platform/convert.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv {

juce::Colour packedColour(lua_Number value)
{
    const double wrapped = std::fmod(std::trunc(value), 4294967296.0);
    const auto v = static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
    return juce::Colour((v << 24) | (v >> 8));
}

namespace {

// Arguments of the operation being executed: argument k (1-based) sits at stack index base + k.
class Arguments {
public:
    Arguments(lua_State* state, int base) : state_(state), base_(base) {}

    lua_Number number(int k) const { return lua_tonumber(state_, base_ + k); }
    float real(int k) const { return static_cast<float>(number(k)); }
    int integer(int k) const { return platform::saturatingCast<int>(number(k)); }
    bool isNumber(int k) const { return lua_type(state_, base_ + k) == LUA_TNUMBER; }
    int index(int k) const { return base_ + k; }
    // Four integers red, green, blue, alpha from argument k; only their low 8 bits count.
    juce::Colour colour(int k) const
    {
        const auto channel = [this](int j) { return static_cast<juce::uint8>(integer(j) & 0xFF); };
        return juce::Colour(channel(k), channel(k + 1), channel(k + 2), channel(k + 3));
    }
    juce::Colour packed(int k) const { return packedColour(number(k)); }

private:
    lua_State* state_;
    int base_;
};

struct Executor {
    Executor(lua_State* s, juce::Graphics& graphics) : state(s), g(graphics) {}

    lua_State* state;
    juce::Graphics& g;
    juce::Point<int> origin{0, 0};
    juce::Rectangle<int> clip{0, 0, 20000, 20000};
    std::vector<juce::Rectangle<int>> clipStack;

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
        if (length <= 0 || std::max(dash, 0) + gap < 1)
            return;
        int p = horizontal ? x : y;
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
        if (corner <= 0.0f) {
            g.drawRect(juce::Rectangle<float>(x, y, w, h), t);
            return;
        }
        // The software renderer: a ring of width t clipped out of a filled rounded rectangle.
        const float inner = std::max(0.0f, corner - t / 2.0f);
        juce::Path ring;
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
        float x1 = box.getX(), y1 = box.getY(), x2 = box.getX(), y2 = box.getBottom();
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

    // Performs one operation; false for an unknown code.
    bool perform(int code, const Arguments& a, int position)
    {
        const auto box = [&a] { return juce::Rectangle<float>(a.real(1), a.real(2), a.real(3), a.real(4)); };
        switch (code) {
        case 0:
            replaceClip({a.integer(1), a.integer(2), a.integer(3), a.integer(4)}, false);
            return true;
        case 10:
            return true;
        case 100:
            g.setColour(a.colour(5));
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
        case 270: {
            g.setColour(a.colour(5));
            juce::Path pie;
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
        case 2000:
            clipStack.push_back(clip);
            return true;
        case 2001:
            if (!clipStack.empty()) {
                clip = clipStack.back();
                replaceClip(clip, true);
            }
            return true;
        case 2010: {
            const juce::Rectangle<int> wanted(origin.x + a.integer(1), origin.y + a.integer(2), a.integer(3),
                                              a.integer(4));
            const int left = std::max(clip.getX(), wanted.getX());
            const int top = std::max(clip.getY(), wanted.getY());
            const int right = std::min(clip.getRight(), wanted.getRight());
            const int bottom = std::min(clip.getBottom(), wanted.getBottom());
            clip = right - left < 0 || bottom - top < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left, bottom - top);
            replaceClip(clip, true);
            return true;
        }
        case 2020: {
            const juce::Point<int> delta(a.integer(1), a.integer(2));
            g.setOrigin(delta);
            origin += delta;
            return true;
        }
        default:
            (void)position;
            return false;
        }
    }
};

// The number of arguments that follow each code; -1 for an unknown code.
int argumentCount(int code)
{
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

struct ProtectedRun {
    LuaComponent* component;
    juce::Graphics* g;
};

int runProtected(lua_State* state)
{
    auto* run = static_cast<ProtectedRun*>(lua_touserdata(state, lua_upvalueindex(1)));
    executeDrawingOperationsUnprotected(run->component, state, *run->g, 1);
    return 0;
}

} // namespace

void executeDrawingOperationsUnprotected(LuaComponent* component, lua_State* state, juce::Graphics& g, int list)
{
    if (list < 0)
        list = lua_gettop(state) + list + 1;
    if (!lua_istable(state, list))
        luaL_error(state, "the drawing operations must be a table, got %s", luaL_typename(state, list));
    if (!lua_checkstack(state, 30))
        luaL_error(state, "stack overflow");
    juce::Graphics::ScopedSaveState save(g);
    Executor executor(state, g);
    lua_getfield(state, list, "n");
    const int n = platform::saturatingCast<int>(lua_tonumber(state, -1));
    lua_pop(state, 1);
    const int base = lua_gettop(state);
    for (int i = 1; i <= n;) {
        lua_rawgeti(state, list, i);
        const int code = platform::saturatingCast<int>(lua_tonumber(state, -1));
        lua_pop(state, 1);
        const int count = argumentCount(code);
        if (count < 0) {
            std::fprintf(stderr, "UNKNOWN GC OPERATION: %d\n", code);
            break;
        }
        for (int k = 1; k <= count; ++k) {
            if (i + k <= n)
                lua_rawgeti(state, list, i + k);
            else
                lua_pushnil(state);
        }
        executor.perform(code, Arguments(state, base), i);
        lua_settop(state, base);
        i += 1 + count;
    }
}

bool executeDrawingOperations(LuaComponent* component, lua_State* state, juce::Graphics& g)
{
    ProtectedRun run{component, &g};
    lua_pushlightuserdata(state, &run);
    lua_pushcclosure(state, runProtected, 1);
    lua_pushvalue(state, -2);
    if (lua_pcall(state, 1, 0, 0) == 0)
        return true;
    const char* message = lua_tostring(state, -1);
    printScriptError((std::string("Error executing the drawing operations: ") + (message ? message : "")).c_str());
    lua_pop(state, 1);
    return false;
}

} // namespace orv
