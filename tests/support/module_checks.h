#pragma once
// Checks that every record-based module type passes, shared by the family tables: the same signal
// whatever the block length, parameter text written the same under a comma locale, parameter
// sweeps and values that are not numbers leaving the output finite, and init lines that cannot be
// read refused with a message.

#include "tests/support/module_harness.h"

#include "engine/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <clocale>
#include <functional>
#include <initializer_list>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace module_checks {

// While it lives, the C++ streams and (where the machine has one) the C library write a decimal
// comma; the C locale comes back at its end.
class CommaLocale {
public:
    CommaLocale() : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct)))
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_ALL, name))
                break;
    }
    ~CommaLocale()
    {
        std::locale::global(previous_);
        std::setlocale(LC_ALL, "C");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

private:
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::locale previous_;
};

// Inlet k's sample n of a test signal.
using InletSignal = std::function<float(long n, int inlet)>;

// Runs one block of n frames starting at sample `start` (the default: the module's block process);
// a family hook for what the engine does around a block (MIDI in, dispatches).
using BlockRunner = std::function<void(ModuleHarness& h, long start, int n)>;

// Renders `total` samples in blocks of `block` on a harness over `record` (taken over; null gives
// an empty result), feeding every inlet from `signal`; `prepare` runs once before the first
// block. Returns every output, output-major.
inline std::vector<float> render_in_blocks(module_record* record, int block, long total, const InletSignal& signal,
                                           const std::function<void(ModuleHarness&)>& prepare = {},
                                           const BlockRunner& run = {})
{
    ModuleHarness h(record, block);
    if (!h)
        return {};
    if (prepare)
        prepare(h);
    if (run)
        return h.renderInBlocks(total, signal, [&](long done, int n) { run(h, done, n); });
    return h.renderInBlocks(total, signal);
}

// Each line is refused: no record, and an engine message that mentions `mentioned` (any message
// when it is empty).
inline void expect_init_lines_refused(module_record* (*create)(const char*), std::initializer_list<const char*> lines,
                                      const std::string& mentioned = "")
{
    for (const char* line : lines) {
        engine_message_format("%s", "");
        module_record* record = create(line);
        EXPECT_EQ(record, nullptr) << "\"" << line << "\"";
        module_free_tree(record);
        EXPECT_NE(std::string(engine_message()), "") << "\"" << line << "\"";
        EXPECT_NE(std::string(engine_message()).find(mentioned), std::string::npos)
            << "\"" << line << "\": " << engine_message();
    }
}

// Renders the same input at 1024 frames a block and at each of `blocks`, through `render(block)`
// (which answers everything the module put out, as one vector), and expects every sample to be
// the same. The reference must be finite. A module without outputs renders nothing to compare.
template <typename Render>
void expect_same_signal_at_every_block_length(Render render, std::initializer_list<int> blocks = {1, 7, 64, 333, 1000})
{
    const std::vector<float> reference = render(1024);
    for (std::size_t i = 0; i < reference.size(); ++i)
        ASSERT_TRUE(std::isfinite(reference[i])) << "sample " << i;
    for (int block : blocks) {
        const std::vector<float> other = render(block);
        ASSERT_EQ(other.size(), reference.size()) << "block " << block;
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(other[i], reference[i]) << "block " << block << " sample " << i;
    }
}

// The harness's parameter sweep (panel range, values that are not numbers, extremes), then the
// module's text read back with every value replaced by each of `texts`, running `runsPerText`
// times after each. `run(what)` renders one block and checks what came out.
template <typename Run>
void sweep_parameters_and_odd_values(ModuleHarness& h, const std::vector<int>& ids,
                                     std::initializer_list<const char*> texts, int runsPerText, Run run)
{
    h.sweepParameters(ids, run);
    for (const char* text : texts) {
        h.read(h.everyValueAs(text));
        for (int i = 0; i < runsPerText; ++i)
            run(std::string("text ") + text);
    }
}


// Input k of `h` over one block of `frames` frames takes signal(start + i, k), for inputs 1 to
// `inputs`.
inline void feed_inputs(ModuleHarness& h, int inputs, long start, int frames, const InletSignal& signal)
{
    for (int k = 1; k <= inputs; ++k)
        for (int i = 0; i < frames; ++i)
            h.in(k)[static_cast<std::size_t>(i)] = signal(start + i, k);
}

// Every sample of outputs 1 to `outputs` of `h` is finite; the first that is not fails the test
// (naming `what`, the output and the sample).
inline void expect_outputs_finite(ModuleHarness& h, int outputs, const std::string& what)
{
    for (int k = 1; k <= outputs; ++k)
        for (std::size_t i = 0; i < h.out(k).size(); ++i)
            ASSERT_TRUE(std::isfinite(h.out(k)[i])) << what << " output " << k << " sample " << i;
}

// What a sweep feeds and checks: the inputs fed from `signal`, the outputs checked, one block run by
// `run` (the module's block process when empty), the texts every value is replaced by and how
// many blocks run after each.
struct SweepOptions {
    int inputs = 0;
    int outputs = 1;
    InletSignal signal;
    BlockRunner run;
    std::vector<const char*> texts = {"nan", "inf", "-inf", "1e30", "-1e30", "0"};
    int runsPerText = 20;
};

// sweep_parameters_and_odd_values over `ids`, where every run feeds the next block of the inputs
// (in blocks of the harness's length, counting on from the previous) and expects every output
// sample finite.
inline void sweep_keeps_outputs_finite(ModuleHarness& h, const std::vector<int>& ids, const SweepOptions& options)
{
    const int frames = static_cast<int>(h.out(1).size());
    long done = 0;
    auto run = [&](const std::string& what) {
        feed_inputs(h, options.inputs, done, frames, options.signal);
        if (options.run)
            options.run(h, done, frames);
        else
            h.process();
        done += frames;
        expect_outputs_finite(h, options.outputs, what);
    };
    h.sweepParameters(ids, run);
    for (const char* text : options.texts) {
        h.read(h.everyValueAs(text));
        for (int i = 0; i < options.runsPerText; ++i)
            run(std::string("text ") + text);
    }
}

// A module's parameter text, written after `set` put values in (with `indent`), has no decimal
// comma, reads back into a fresh module up to its closing "}" (what follows stays unread), and that
// module writes it the same; `compared` picks what of the two texts must be the same (all of it
// when empty); `after` then checks the module that read it. `create` makes a holder of a module (a
// ModuleHarness or a family rig: anything with record()) as a std::unique_ptr; the locale is the
// caller's (CommaLocale).
struct RoundTripOptions {
    std::string what;                                          // names the case in failures
    std::function<std::string(const std::string&)> compared;  // what of the texts must match
    const char* indent = "  ";
};

template <typename Create, typename Set, typename After>
void expect_text_round_trip(Create create, Set set, After after, const RoundTripOptions& options = {})
{
    const std::string& what = options.what;
    const auto& compared = options.compared;
    const char* indent = options.indent;
    const auto write = [indent](module_record* record) {
        std::ostringstream out;
        record->write_parameters(record, out, indent);
        return out.str();
    };
    const auto first = create();
    ASSERT_TRUE(first && first->record()) << what;
    set(*first);
    const std::string written = write(first->record());
    EXPECT_EQ(written.find(','), std::string::npos) << what << "\n" << written;
    const auto again = create();
    ASSERT_TRUE(again && again->record()) << what;
    std::istringstream in(written + "}\nrest");
    again->record()->read_parameters(again->record(), in);
    std::string rest;
    std::getline(in, rest, '\0');
    EXPECT_EQ(rest, "\nrest") << what;
    if (compared)
        EXPECT_EQ(compared(write(again->record())), compared(written)) << what;
    else
        EXPECT_EQ(write(again->record()), written) << what;
    after(*again);
}

template <typename Create, typename Set>
void expect_text_round_trip(Create create, Set set, const RoundTripOptions& options = {})
{
    expect_text_round_trip(create, set, [](auto&) {}, options);
}

// The checklist's bounds at a module's own output while every parameter sits at an end of its range:
// the mean of each output while excited (its DC) within ±0.1, and after the excitation stops, the
// power of the last stretch below the last excited stretch's (by 3 dB), below the stretch before it,
// or near silence (-90 dBFS): what sounded falls. Collect the outputs' samples with `excited` and
// `after` (in order), then `check`.
class ExtremesAtTheOutput {
public:
    // `stretch`: samples per output in a measured stretch after the stop.
    ExtremesAtTheOutput(int outputs, long stretch)
        : sums_(static_cast<std::size_t>(outputs), 0.0), stretch_(stretch), outputs_(outputs) {}

    void excited(int output, float x)
    {
        sums_[static_cast<std::size_t>(output - 1)] += x;
        excitedPower_.push_back(static_cast<double>(x) * x);
        ++counts_;
    }
    // Samples after the stop, one output after another within each block.
    void after(float x) { afterPower_.push_back(static_cast<double>(x) * x); }

    void check(const std::string& what, bool offsetByDesign = false) const
    {
        const long perOutput = counts_ / (outputs_ > 0 ? outputs_ : 1);
        if (!offsetByDesign && perOutput > 0) {
            for (std::size_t k = 0; k < sums_.size(); ++k) {
                EXPECT_LE(std::fabs(sums_[k] / static_cast<double>(perOutput)), 0.1) << what << ": the DC of output " << k + 1;
            }
        }
        const std::size_t span = static_cast<std::size_t>(stretch_ * outputs_);
        if (span == 0 || afterPower_.size() < 2 * span || excitedPower_.size() < span)
            return;
        auto mean = [&](const std::vector<double>& v, std::size_t from) {
            double sum = 0.0;
            for (std::size_t i = from; i < from + span; ++i)
                sum += v[i];
            return sum / static_cast<double>(span);
        };
        const double excited = mean(excitedPower_, excitedPower_.size() - span);
        const double last = mean(afterPower_, afterPower_.size() - span);
        const double before = mean(afterPower_, afterPower_.size() - 2 * span);
        EXPECT_TRUE(last <= 0.5 * excited || last < before || last <= 1e-9)
            << what << ": after the excitation " << 10.0 * std::log10(last + 1e-30) << " dBFS power against "
            << 10.0 * std::log10(excited + 1e-30) << " while excited and " << 10.0 * std::log10(before + 1e-30)
            << " a stretch earlier";
    }

private:
    std::vector<double> sums_;
    std::vector<double> excitedPower_;
    std::vector<double> afterPower_;
    long counts_ = 0;
    long stretch_;
    int outputs_;
};

// Renders `excitedFrames` of `signal` on inputs 1 to `inputs`, then `afterFrames` of silent inputs,
// in blocks of the harness's length, feeding `extremes` (the samples after the first `settleFrames`
// of the excitation count for the DC); answers the largest magnitude while excited, or -1 when an
// output stopped being finite (a failure names where).
inline float render_extremes(ModuleHarness& h, int inputs, int outputs, const InletSignal& signal, long excitedFrames,
                             long afterFrames, long settleFrames, ExtremesAtTheOutput& extremes)
{
    const int block = static_cast<int>(h.out(1).size());
    float peak = 0.0f;
    for (long done = 0; done < excitedFrames + afterFrames; done += block) {
        const bool excited = done < excitedFrames;
        for (int k = 1; k <= inputs; ++k)
            for (int i = 0; i < block; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = excited ? signal(done + i, k) : 0.0f;
        h.process(block);
        for (int k = 1; k <= outputs; ++k)
            for (int i = 0; i < block; ++i) {
                const float x = h.out(k)[static_cast<std::size_t>(i)];
                if (!std::isfinite(x)) {
                    ADD_FAILURE() << "output " << k << " at frame " << done + i << (excited ? "" : " after the excitation");
                    return -1.0f;
                }
                if (excited) {
                    peak = std::max(peak, std::fabs(x));
                    if (done >= settleFrames)
                        extremes.excited(k, x);
                } else {
                    extremes.after(x);
                }
            }
    }
    return peak;
}

} // namespace module_checks
