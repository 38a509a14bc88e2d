#pragma once
// orv::ui::Waveform: a painter object that shows the recent course of a signal as a row of bars, one
// per time segment, each spanning its segment's two levels. Scripts make it with
// pluginGUI.createWaveform(width, height, count) and hand its values (GetValues) to the graph module
// that fills them. Message thread; the module writes the shared floats on the audio thread.

#include "editor/painter_object.h"
#include "editor/shared_buffer.h"

#include <lua.hpp>

#include <utility>
#include <vector>

namespace orv::ui {

class Waveform : public PainterObject {
public:
    // count bars over width × height pixels; the values (2 × count floats) start at 0. Throws
    // std::invalid_argument for a negative count, std::bad_alloc when the values cannot be allocated.
    Waveform(int width, int height, int count);
    ~Waveform() override = default;

    bool NeedsUpdate() override { return true; }
    // Draws the bars with the view's top-left corner at (x, y). Allocates nothing.
    void Paint(int x, int y, juce::Graphics& g) override;

    // Pair i of the values at 2i (maximum) and 2i + 1 (minimum), pair 0 the oldest, each in −1..1.
    SharedBuffer* GetValues() { return &values_; }
    float gap() const { return gap_; }
    float barWidth() const { return barWidth_; }

private:
    int width_;
    int height_;
    int count_;
    float gap_ = 1.0f;
    float barWidth_ = 3.0f;
    SharedBuffer values_;
    std::vector<std::pair<float, float>> pairs_;
    std::vector<float> frame_;    // the last whole frame of values_
    std::vector<float> scratch_;  // where a snapshot lands before it counts as whole
};

// Registers pluginGUI.SharedBuffer and pluginGUI.createWaveform (after pluginGUI.PainterObject);
// raises Lua errors (call from a protected call).
void registerWaveformClasses(lua_State* state);

// The SharedBuffer object at the stack index; raises the binding layer's errors for another value.
void* checkSharedBuffer(lua_State* state, int index);

} // namespace orv::ui
