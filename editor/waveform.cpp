#include "editor/waveform.h"

#include "lua/binding/lua_binding.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orv::ui {

Waveform::Waveform(int width, int height, int count) : width_(width), height_(height), count_(count)
{
    if (count < 0)
        throw std::invalid_argument("createWaveform: the bar count must not be negative");
    values_ = SharedBuffer::make(2 * static_cast<std::uint64_t>(count));
    pairs_.assign(static_cast<std::size_t>(count), {0.0f, 0.0f});
    frame_.assign(static_cast<std::size_t>(values_.length), 0.0f);
    scratch_.assign(static_cast<std::size_t>(values_.length), 0.0f);
    gap_ = (static_cast<float>(width_) - static_cast<float>(count_) * barWidth_) / static_cast<float>(count_ + 1);
}

void Waveform::Paint(int x, int y, juce::Graphics& g)
{
    g.setColour(juce::Colour(0xFFDBDDDEu));
    // A whole frame of the module's values, or the last whole one while the module is writing.
    if (values_.snapshot(scratch_.data(), scratch_.size()))
        frame_.swap(scratch_);
    for (int i = 0; i < count_; ++i)
        pairs_[static_cast<std::size_t>(i)] = {frame_[2 * static_cast<std::size_t>(i) + 1],
                                               frame_[2 * static_cast<std::size_t>(i)]};

    // Both ends fade in over four bars; in a view of fewer than eight the two fades overlap, and a
    // view of fewer than four has only the bars it has.
    static constexpr float taper[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    auto scale = [this](int bar, float factor) {
        if (bar < 0 || bar >= count_)
            return;
        auto& pair = pairs_[static_cast<std::size_t>(bar)];
        pair.first *= factor;
        pair.second *= factor;
    };
    for (int i = 0; i < 4; ++i) {
        scale(i, taper[i]);
        scale(count_ - 1 - i, taper[i]);
    }

    const float half = static_cast<float>(height_) / 2.0f;
    const float centre = static_cast<float>(y) + half;
    float left = static_cast<float>(x) + gap_;
    for (int i = 0; i < count_; ++i) {
        const auto& [first, second] = pairs_[static_cast<std::size_t>(i)];
        // NaN counts as the centre line.
        const float a = std::clamp(std::isnan(first) ? 0.0f : first, -1.0f, 1.0f);
        const float b = std::clamp(std::isnan(second) ? 0.0f : second, -1.0f, 1.0f);
        const float ya = centre + a * half;
        const float yb = centre + b * half;
        g.fillRoundedRectangle(left, std::min(ya, yb), barWidth_, std::fabs(ya - yb), 3.0f);
        left += gap_ + barWidth_;
    }
}

void registerWaveformClasses(lua_State* state)
{
    const LuaIntf::LuaRef pluginGui =
        LuaIntf::ModuleBinding::bind(state, LuaIntf::LuaRef::globals(state), "pluginGUI").table();
    LuaIntf::ClassBinding<SharedBuffer>::bind(state, pluginGui, "SharedBuffer");
    LuaIntf::ClassBinding<Waveform>::bindDerived<PainterObject>(state, pluginGui, "createWaveform")
        .addConstructor<int, int, int>()
        .addFunction("GetValues", &Waveform::GetValues);
}

void* checkSharedBuffer(lua_State* state, int index)
{
    return LuaIntf::checkObject(state, index, LuaIntf::classKeysOf<SharedBuffer>(), false);
}

} // namespace orv::ui
