// What the delays, the comb, the multimode filter and the wahs do: delay times from parameters,
// clocks and tempo measured with an impulse, the ping-pong's pan gains and its run on memory
// that the multi-effect owns, the comb's base delay, the vowel formants and the master link of the
// multimode filter, and the wahs' on/off switch.

#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/signals.h"

#include "engine/engine_tables.h"
#include "engine/sync_port.h"
#include "modules/filters/comb.h"
#include "modules/filters/fixed_filters.h"
#include "modules/effects/gliding_delay.h"
#include "modules/filters/multimode_filter.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/tempo_delay.h"
#include "modules/effects/wah.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kBlock = 256;

// Renders `total` samples in blocks of 256; input port k at sample n is input(k, n). Returns every
// output, one vector per output port.
using Input = std::function<float(int port, long n)>;
std::vector<std::vector<float>> render(ModuleHarness& h, long total, const Input& input)
{
    module_record* r = h.record();
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(r->output_count));
    for (long done = 0; done < total; done += kBlock) {
        const int n = static_cast<int>(std::min<long>(kBlock, total - done));
        for (int k = 1; k <= r->input_count; ++k)
            for (int i = 0; i < n; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = input(k, done + i);
        h.process(n);
        for (int k = 1; k <= r->output_count; ++k)
            outputs[static_cast<std::size_t>(k - 1)].insert(outputs[static_cast<std::size_t>(k - 1)].end(),
                                                            h.out(k).begin(), h.out(k).begin() + n);
    }
    return outputs;
}

// A unit impulse on `port` at sample `at`, everything else silent.
Input impulse(int port, long at)
{
    return [=](int k, long n) { return k == port && n == at ? 1.0f : 0.0f; };
}

// The samples from `from` on at which the signal is not 0.
std::vector<long> nonZeroFrom(const std::vector<float>& signal, long from)
{
    std::vector<long> at;
    for (long n = from; n < static_cast<long>(signal.size()); ++n)
        if (signal[static_cast<std::size_t>(n)] != 0.0f)
            at.push_back(n);
    return at;
}

int answer(ModuleHarness& h, int id)
{
    parameter_event e{};
    EXPECT_EQ(h.get(id, e), 0) << "parameter " << id;
    return e.midi_value;
}

// --- static_delay and sync_delay ---

TEST(GlidingDelay, TheTimeParameterSetsTheTargetAndTheDelaySettlesAtTheGlidedValue)
{
    // After the one-second glide about 0.19 % of the jump is left, and the delay stays there.
    struct Case {
        int time;
        double target;
    };
    for (const Case& c : {Case{127, 220500}, Case{64, 55996}, Case{20, 5468}}) {
        ModuleHarness h(create_static_delay("44100 1024 d"), kBlock);
        ASSERT_TRUE(h);
        h.applyMidi(1, c.time);
        EXPECT_EQ(answer(h, 1), c.time);
        const long at = 45000;
        const auto out = render(h, at + static_cast<long>(c.target) + 10, impulse(1, at))[0];
        const std::vector<long> echo = nonZeroFrom(out, at);
        ASSERT_EQ(echo.size(), 1u) << "time " << c.time;
        EXPECT_EQ(out[static_cast<std::size_t>(echo[0])], 1.0f);
        const double delay = static_cast<double>(echo[0] - at);
        EXPECT_NEAR(delay, c.target * (1.0 - std::exp(-6.2831855)), 0.0005 * c.target + 2.0) << "time " << c.time;
    }
}

TEST(GlidingDelay, SyncDelayGlidesToSixtyTwoClockPeriodsTimesTheDivision)
{
    // A clock rising every 100 samples from the first sample: 62 edges measure 6,100 samples at
    // sample 6,100 (the first period counts from creation). The clock then stops, so the glide ends
    // undisturbed; the longest division does not fit in 5 seconds and is held there.
    struct Case {
        int steps;
        double target;
        int inRange;
    };
    for (const Case& c : {Case{20, 6100, 1}, Case{17, 12200, 1}, Case{23, 3050, 1}, Case{1, 220500, 0}}) {
        ModuleHarness h(create_sync_delay("44100 1024 d"), kBlock);
        ASSERT_TRUE(h);
        h.applyMidi(1, c.steps);
        const long at = 6100 + 44200;
        const auto out = render(h, at + static_cast<long>(c.target) + 10, [&](int k, long n) {
            if (k == 1)
                return n <= 6100 && n % 100 < 50 ? 1.0f : 0.0f;
            return n == at ? 1.0f : 0.0f;
        })[0];
        const std::vector<long> echo = nonZeroFrom(out, at);
        ASSERT_EQ(echo.size(), 1u) << "steps " << c.steps;
        EXPECT_NEAR(static_cast<double>(echo[0] - at), c.target * (1.0 - std::exp(-6.2831855)),
                    0.0005 * c.target + 2.0)
            << "steps " << c.steps;
        ASSERT_FALSE(h.listener.reports.empty());
        EXPECT_EQ(h.listener.reports.back(), (RecordingListener::Report{'i', 2, c.inRange}));
    }
}

TEST(GlidingDelay, ReadsTheOlderTextFormOfBareNumbersAndRefusesRatesWithoutALine)
{
    ModuleHarness h(create_static_delay("44100 1024 d"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h.read(" 12 64 }rest"), "rest");
    EXPECT_EQ(answer(h, 1), 64);
    EXPECT_EQ(h.write(""), "time_param   64\n");

    EXPECT_EQ(create_static_delay("200000 1024 d"), nullptr);
    EXPECT_NE(std::string(engine_message()).find("192000"), std::string::npos) << engine_message();
    ModuleHarness high(create_sync_delay("200000 1024 d"));
    EXPECT_TRUE(high);
}

// --- delay ---

struct TempoDelayRig {
    ModuleHarness h{create_delay("44100 1024 0.5 0.5 d"), kBlock};
    TempoDelayRig() { h.applyMidi(tempo_delay::kOn, 1); }
};

TEST(TempoDelay, AnImpulseComesBackAfterTheFreeTimeAtTheFeedbackHeight)
{
    TempoDelayRig rig;
    const auto out = render(rig.h, 44200, impulse(1, 0))[0];
    EXPECT_EQ(nonZeroFrom(out, 0), (std::vector<long>{0, 22051, 44102}));
    EXPECT_EQ(out[22051], 0.5f);
    EXPECT_EQ(out[44102], 0.25f);

    // Panel values: (v/128)² seconds, t·rate + 1 samples rounded up.
    struct Case {
        int v;
        long delay;
    };
    for (const Case& c : {Case{64, 11026}, Case{127, 43415}, Case{32, 2758}}) {
        TempoDelayRig fresh;
        fresh.h.applyMidi(tempo_delay::kDelay, c.v);
        EXPECT_EQ(answer(fresh.h, tempo_delay::kDelay), c.v);
        const auto echo = render(fresh.h, c.delay + 10, impulse(1, 5))[0];
        EXPECT_EQ(nonZeroFrom(echo, 6), (std::vector<long>{5 + c.delay})) << "panel value " << c.v;
    }
}

TEST(TempoDelay, SyncedTheDelayIsTheNoteValueAtThePortsTempo)
{
    struct Case {
        float tempo;
        int v;         // panel value choosing the note value
        long delay;
        int division;  // what the sync value answers afterwards
    };
    // 56: one beat; 87: four beats; 127: 24 beats, halved three times to 3 to fit the line.
    for (const Case& c : {Case{120, 56, 22050, 10}, Case{90, 56, 29400, 10}, Case{120, 87, 88200, 16},
                          Case{120, 127, 66150, 14}}) {
        TempoDelayRig rig;
        OrvSyncInputPort port;
        port.current.tempo = c.tempo;
        ASSERT_EQ(rig.h.record()->can_do(rig.h.record(), kCapabilitySyncInput), 1);
        rig.h.record()->dispatch(rig.h.record(), kCapabilitySyncInput, static_cast<CSyncInputPort*>(&port));
        rig.h.applyMidi(tempo_delay::kSyncOnOff, 1);
        rig.h.applyMidi(tempo_delay::kDelay, c.v);
        const auto out = render(rig.h, kBlock + c.delay + 10, impulse(1, kBlock))[0];
        EXPECT_EQ(nonZeroFrom(out, kBlock + 1), (std::vector<long>{kBlock + c.delay})) << c.tempo << " " << c.v;
        EXPECT_EQ(answer(rig.h, tempo_delay::kSyncValue), c.division);
        EXPECT_EQ(answer(rig.h, tempo_delay::kSyncOnOff), 1);
    }
}

TEST(TempoDelay, SyncWithoutATempoSourceStaysOffAndReportsTheSwitch)
{
    for (bool plainPort : {false, true}) {
        TempoDelayRig rig;
        CSyncInputPort port;
        if (plainPort)
            rig.h.record()->dispatch(rig.h.record(), kCapabilitySyncInput, &port);
        rig.h.applyMidi(tempo_delay::kSyncOnOff, 1);
        EXPECT_EQ(answer(rig.h, tempo_delay::kSyncOnOff), 0);
        EXPECT_EQ(rig.h.listener.reports,
                  (std::vector<RecordingListener::Report>{
                      {'p', tempo_delay::kSyncOnOff, 0}, {'p', tempo_delay::kDelay, 0}, {'p', tempo_delay::kSyncValue, 0}}));
    }
    TempoDelayRig rig;
    EXPECT_EQ(rig.h.read("sync_value 0.25 }"), "");
    EXPECT_EQ(answer(rig.h, tempo_delay::kSyncValue), 4);
    rig.h.applyMidi(tempo_delay::kFeedback, 127);
    EXPECT_EQ(answer(rig.h, tempo_delay::kFeedback), 127);
    // A feedback from text that would make the echo run away is held below 1.
    rig.h.read("feedback 3 }");
    const auto out = render(rig.h, 200000, [](int, long n) { return n < 1000 ? 1.0f : 0.0f; })[0];
    for (float x : out)
        ASSERT_LT(std::fabs(x), 1000.0f);
}

// --- sync_ping_pong_delay ---

namespace ping_pong = sync_ping_pong_delay;

// A ping-pong with no feedback, no lowpass (the cutoff doubled above the top), only the wet signal.
struct PingPongRig {
    ModuleHarness h;
    explicit PingPongRig(module_record* record = create_sync_ping_pong_delay("44100 1024 p")) : h(record, kBlock)
    {
        if (h)
            h.read("feedback 0 cutoff 13962.1 dry 0 wet 1 }");
    }
};

TEST(PingPongDelay, FreeDelaysComeBackAfterTheirTime)
{
    struct Case {
        const char* text;
        long delay;
    };
    for (const Case& c : {Case{"sync 0 delay 22050", 22050}, Case{"sync 0 delay 0.75", 33075},
                          Case{"sync 0 delay 5", 220500}}) {
        PingPongRig rig;
        ASSERT_TRUE(rig.h);
        rig.h.read(std::string(c.text) + " }");
        // (The dry signal has faded out after 441 samples.)
        const auto out = render(rig.h, c.delay + 1100, impulse(2, 1000))[0];
        const std::vector<long> echo = nonZeroFrom(out, 0);
        ASSERT_EQ(echo.size(), 1u) << c.text;
        EXPECT_EQ(echo[0], 1000 + c.delay) << c.text;
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(echo[0])], 0.8525207f);
    }
}

TEST(PingPongDelay, TheFirstMeasurementOfSixtyClockPeriodsSetsTheSyncedDelayAtOnce)
{
    // Steps 20 (one beat), a clock that rises at the 100th sample and every 100 after it, for 60
    // edges only: the delay becomes the 6,000 samples since creation.
    PingPongRig rig;
    rig.h.read("sync 1 }");
    rig.h.applyMidi(ping_pong::kSteps, 20);
    const long at = 6100;
    const auto out = render(rig.h, at + 6100, [&](int k, long n) {
        if (k == 1)
            return n >= 99 && n < 6000 && (n - 99) % 100 < 50 ? 1.0f : 0.0f;
        return k == 2 && n == at ? 1.0f : 0.0f;
    })[0];
    EXPECT_EQ(nonZeroFrom(out, 0), (std::vector<long>{at + 6000}));
}

TEST(PingPongDelay, TheAngleSetsThePanGainsOfBothLines)
{
    struct Case {
        const char* how;  // an event value or a text line
        float left;
        float right;
    };
    for (const Case& c : {Case{"127", 0.0f, 0.9743092f}, Case{"0", 0.9743092f, 0.0f}, Case{"angle 0.5", 0.8525207f, 0.8525207f}}) {
        PingPongRig rig;
        rig.h.read("sync 0 delay 0.1 }");  // 4,410 samples
        if (std::string(c.how).find("angle") == 0)
            rig.h.read(std::string(c.how) + " }");
        else
            rig.h.applyMidi(ping_pong::kAngle, std::atoi(c.how));
        const auto out = render(rig.h, 5500, [](int k, long n) { return k > 1 && n == 1000 ? 1.0f : 0.0f; });
        EXPECT_NEAR(out[0][5410], c.left, 1e-6f) << c.how;
        EXPECT_NEAR(out[1][5410], c.right, 1e-6f) << c.how;
        EXPECT_EQ(nonZeroFrom(out[0], 0).size() + nonZeroFrom(out[1], 0).size(), c.left * c.right > 0 ? 2u : 1u);
    }
}

TEST(PingPongDelay, PanelValuesOfCutoffAndOnAndTheBypass)
{
    PingPongRig rig;
    rig.h.applyMidi(ping_pong::kCutoff, 127);
    EXPECT_EQ(answer(rig.h, 4), 127);
    rig.h.applyMidi(ping_pong::kCutoff, 64);
    EXPECT_EQ(answer(rig.h, 4), 63);
    EXPECT_NE(rig.h.write("").find("cutoff       485.4"), std::string::npos) << rig.h.write("");
    EXPECT_EQ(answer(rig.h, 65535), 1);
    rig.h.applyMidi(ping_pong::kOn, 0);
    EXPECT_EQ(answer(rig.h, 65535), 0);
    const auto out = render(rig.h, 300, [](int k, long n) { return static_cast<float>(k * 1000 + n); });
    for (long n = 0; n < 300; ++n) {
        EXPECT_EQ(out[0][static_cast<std::size_t>(n)], 2000.0f + static_cast<float>(n));
        EXPECT_EQ(out[1][static_cast<std::size_t>(n)], 3000.0f + static_cast<float>(n));
    }
}

TEST(PingPongDelay, RunsOnTheMemoryItIsGivenAndRefusesMemoryItCannotUse)
{
    constexpr std::int32_t kLength = 1 << 16;
    std::vector<float> left(kLength, 0.0f);
    std::vector<float> right(kLength, 0.0f);
    {
        PingPongRig rig(create_sync_ping_pong_delay_on_memory("44100 1024 p", left.data(), right.data(), kLength));
        ASSERT_TRUE(rig.h);
        rig.h.read("sync 0 delay 0.1 }");
        const auto out = render(rig.h, 5500, impulse(2, 1000))[0];
        EXPECT_EQ(nonZeroFrom(out, 0), (std::vector<long>{5410}));
        float held = 0.0f;
        for (float x : left)
            held += x;
        EXPECT_FLOAT_EQ(held, 0.8525207f);  // the impulse, in the caller's line
    }
    // Freed, the module left the memory to its owner (the sanitizers see any free of it).
    left[0] = 1.0f;

    struct Refused {
        float* left;
        float* right;
        std::int32_t length;
    };
    for (const Refused& r : {Refused{nullptr, right.data(), kLength}, Refused{left.data(), nullptr, kLength},
                             Refused{left.data(), right.data(), kLength - 1}, Refused{left.data(), right.data(), 0},
                             Refused{left.data(), right.data(), -kLength}}) {
        engine_message_format("%s", "");
        EXPECT_EQ(create_sync_ping_pong_delay_on_memory("44100 1024 p", r.left, r.right, r.length), nullptr);
        EXPECT_NE(std::string(engine_message()).find("sync_ping_pong_delay"), std::string::npos);
    }
}

// Every way the delay changes after audio has run silences what the lines held: neither the
// outputs nor the feedback ever read it again, and echoes of what comes in after the change
// return after the new delay. The change itself writes nothing into the lines (it may come on the
// audio thread, between two blocks), and a block touches only a few positions per sample.
TEST(PingPongDelay, ADelayChangeSilencesTheOldEchoesAndCostsTheBlockOnlyAFewPositionsPerSample)
{
    struct Case {
        const char* name;
        const char* before;                            // text read at creation
        std::function<void(ModuleHarness&)> change;
        long delay;                                    // the new delay, samples
    };
    const Case cases[] = {
        {"the delay parameter", "sync 0 delay 0.1", [](ModuleHarness& h) { h.applyMidi(ping_pong::kDelay, 0); }, 2205},
        {"a delay line of text", "sync 0 delay 0.1", [](ModuleHarness& h) { h.read("delay 0.2 }"); }, 8820},
        {"a tempo division", "sync 0 delay 0.1", [](ModuleHarness& h) { h.applyMidi(ping_pong::kSteps, 20); }, 22050},
        {"sync switched off", "sync 1 delay 0.1", [](ModuleHarness& h) { h.applyMidi(ping_pong::kSync, 0); }, 4410},
        {"switched off and on", "sync 0 delay 0.1",
         [](ModuleHarness& h) {
             h.applyMidi(ping_pong::kOn, 0);
             h.applyMidi(ping_pong::kOn, 1);
         },
         4410},
        {"a reset", "sync 0 delay 0.1", [](ModuleHarness& h) { h.record()->reset(h.record()); }, 4410},
    };
    constexpr std::int32_t kLength = 1 << 16;
    constexpr float kOld = 0.25f;  // what the lines held before the change
    const auto changedCells = [](const std::vector<float>& line) {
        return std::count_if(line.begin(), line.end(), [](float x) { return x != kOld; });
    };
    for (const Case& c : cases) {
        std::vector<float> left(kLength, 0.0f);
        std::vector<float> right(kLength, 0.0f);
        PingPongRig rig(create_sync_ping_pong_delay_on_memory("44100 1024 p", left.data(), right.data(), kLength));
        ASSERT_TRUE(rig.h) << c.name;
        rig.h.read(std::string(c.before) + " }");
        render(rig.h, kBlock, impulse(0, 0));
        std::fill(left.begin(), left.end(), kOld);
        std::fill(right.begin(), right.end(), kOld);

        c.change(rig.h);
        EXPECT_EQ(changedCells(left) + changedCells(right), 0) << c.name;
        render(rig.h, kBlock, impulse(0, 0));
        EXPECT_LE(changedCells(left), 4 * kBlock) << c.name;
        EXPECT_LE(changedCells(right), 4 * kBlock) << c.name;

        // Past a whole line's length, so that every old position has come under the read position.
        const long at = 1000;
        const auto out = render(rig.h, kLength + 2 * at, impulse(2, at));
        EXPECT_EQ(nonZeroFrom(out[0], 0), (std::vector<long>{at + c.delay})) << c.name;
        EXPECT_EQ(nonZeroFrom(out[1], 0), (std::vector<long>{})) << c.name;
    }
}

// The per-sample path the same way: after a change of the delay it never reads what the lines
// held, and an impulse fed in after it comes back once per pass of the line, unchanged.
TEST(PingPongDelay, TheSamplePathAfterADelayChangeReadsOnlyWhatCameInAfterIt)
{
    constexpr std::int32_t kLength = 1 << 16;
    constexpr float kOld = 0.25f;
    std::vector<float> left(kLength, 0.0f);
    std::vector<float> right(kLength, 0.0f);
    PingPongRig rig(create_sync_ping_pong_delay_on_memory("44100 1024 p", left.data(), right.data(), kLength));
    ASSERT_TRUE(rig.h);
    module_record* r = rig.h.record();
    const auto tick = [&](float x) {
        rig.h.in(2)[0] = x;
        rig.h.in(3)[0] = x;
        r->tick(r);
        return std::pair{rig.h.out(1)[0], rig.h.out(2)[0]};
    };
    rig.h.read("sync 0 delay 0.1 }");
    tick(0.0f);
    std::fill(left.begin(), left.end(), kOld);
    std::fill(right.begin(), right.end(), kOld);
    rig.h.applyMidi(ping_pong::kDelay, 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), kOld) + std::count(right.begin(), right.end(), kOld), 2 * kLength);

    std::vector<long> echoes;
    for (long n = 0; n < kLength; ++n) {
        const auto [l, rr] = tick(n == 0 ? 1.0f : 0.0f);
        if (l != 0.0f || rr != 0.0f) {
            echoes.push_back(n);
            EXPECT_EQ(l, 1.0f);
            EXPECT_EQ(rr, 1.0f);
        }
    }
    EXPECT_EQ(echoes.size(), 1u);
}

// --- comb ---

// The centre of gravity of the first echo of an impulse: the interpolated delay.
double firstEchoCentre(ModuleHarness& h, long window)
{
    const auto out = render(h, window, impulse(1, 0))[0];
    double sum = 0.0;
    double moment = 0.0;
    for (long n = 0; n < window; ++n) {
        sum += out[static_cast<std::size_t>(n)];
        moment += static_cast<double>(n) * out[static_cast<std::size_t>(n)];
    }
    return moment / sum;
}

TEST(Comb, TheBaseDelayIsThePeriodOfTheCombFrequencyLessHalfASample)
{
    // The effective delay F = rate/2^e − 0.5 is read at F + 0.5 with its fraction in 64ths.
    struct Case {
        int range;          // panel value of index 3
        int frequency;      // what index 9 answers
        double centre;      // of the first echo, samples
    };
    for (const Case& c : {Case{2, 256, 171.0 + 49.0 / 64.0 + 0.5}, Case{3, 512, 85.0 + 40.0 / 64.0 + 0.5},
                          Case{1, 128, 344.0 + 0.0 / 64.0 + 0.5 + 0.03125}}) {
        ModuleHarness h(create_comb("44100 1024 c"), kBlock);
        ASSERT_TRUE(h);
        h.applyMidi(comb::kRange, c.range);
        EXPECT_EQ(answer(h, comb::kRange), c.range);
        EXPECT_EQ(answer(h, comb::kFrequency), c.frequency);
        EXPECT_NEAR(firstEchoCentre(h, 500), c.centre, 1e-3) << "range " << c.range;
    }
}

TEST(Comb, CoarseFeedbackAndTextValues)
{
    struct Case {
        int v;
        int frequency;
    };
    for (const Case& c : {Case{0, 50}, Case{64, 261}, Case{127, 2499}}) {
        ModuleHarness h(create_comb("44100 1024 c"));
        h.applyMidi(comb::kCoarse, c.v);
        EXPECT_EQ(answer(h, comb::kCoarse), c.v);
        EXPECT_NEAR(answer(h, comb::kFrequency), c.frequency, 1) << "coarse " << c.v;
    }
    ModuleHarness h(create_comb("44100 1024 c"), kBlock);
    h.applyMidi(comb::kFeedback, 127);
    EXPECT_EQ(answer(h, comb::kFeedback), 127);
    EXPECT_NE(h.write("").find(" feedback     1\n"), std::string::npos);
    // With full feedback the echoes repeat every rate/256 samples at the same height.
    const auto out = render(h, 2000, impulse(1, 0))[0];
    double energyFirst = 0.0;
    double energyLater = 0.0;
    for (long n = 100; n < 250; ++n)
        energyFirst += out[static_cast<std::size_t>(n)] * out[static_cast<std::size_t>(n)];
    for (long n = 100 + 5 * 172; n < 250 + 5 * 172; ++n)
        energyLater += out[static_cast<std::size_t>(n)] * out[static_cast<std::size_t>(n)];
    EXPECT_GT(energyLater, 0.5 * energyFirst);

    h.read("range 1.9 }");
    EXPECT_EQ(answer(h, comb::kRange), 3);
    h.read("srate 22050 range 0 feedback 0 }");
    render(h, 1000, [](int, long) { return 0.0f; });
    EXPECT_EQ(answer(h, comb::kFrequency), 256);
    EXPECT_NEAR(firstEchoCentre(h, 300), 22050.0 / 256.0, 0.02);
}

// --- pm_multimode_filter ---

TEST(MultimodeFilter, TheVowelTableRunsBetweenItsAnchors)
{
    struct Row {
        int row;
        float f1, f2, f3;
        float g1, g2, g3;
    };
    const Row rows[] = {
        {0, 270, 2290, 3010, 0.63f, 0.063f, 0.05f},   {1, 270, 2290, 3010, 0.63f, 0.063f, 0.05f},
        {15, 390, 1990, 2550, 0.71f, 0.071f, 0.045f}, {71, 570, 840, 2410, 1.0f, 0.45f, 0.02f},
        {113, 640, 1190, 2390, 0.89f, 0.89f, 0.045f},
        // Row 2: one step of (390 − 270)/14 = 8 Hz, (1990 − 2290)/14 rounded down = −22 Hz,
        // (2550 − 3010)/14 rounded down = −33 Hz; levels exactly.
        {2, 278, 2268, 2977, 0.63f + 0.08f / 14, 0.063f + 0.008f / 14, 0.05f - 0.005f / 14},
        // Row 114: the tail's own steps.
        {114, 629, 1201, 2332, 0.89f - 0.0235714f, 0.89f - 0.0507143f, 0.045f + 0.0039286f},
        {127, 640 - 13 * 11, 1190 + 13 * 11, 2390 - 13 * 58, 0.89f - 13 * 0.0235714f, 0.89f - 13 * 0.0507143f,
         0.045f + 13 * 0.0039286f},
    };
    for (const Row& r : rows) {
        const float f[3] = {r.f1, r.f2, r.f3};
        const float g[3] = {r.g1, r.g2, r.g3};
        for (int j = 0; j < 3; ++j) {
            EXPECT_FLOAT_EQ(pm_multimode_filter_formant(r.row, j).frequency, f[j]) << "row " << r.row << " formant " << j;
            EXPECT_NEAR(pm_multimode_filter_formant(r.row, j).level, g[j], 2e-6f) << "row " << r.row << " formant " << j;
        }
    }
    EXPECT_EQ(pm_multimode_filter_formant(128, 0).frequency, 0.0f);
    EXPECT_EQ(pm_multimode_filter_formant(0, 3).frequency, 0.0f);
}

// The level of a sine of `hz` after the filter settles.
double level(ModuleHarness& h, double hz)
{
    const auto out = render(h, 8192, [&](int k, long n) {
        return k == 1 ? static_cast<float>(std::sin(6.283185307 * hz * static_cast<double>(n) / 44100.0)) : 0.0f;
    })[0];
    return test_support::rms(out, 4096, out.size());
}

TEST(MultimodeFilter, TheFirstFormantSitsAtTheTableFrequencyAndHalfOfItWithTheCutoffDown)
{
    for (int cutoffMidi : {127, 0}) {
        double best = 0.0;
        double bestLevel = -1.0;
        for (double hz = 100.0; hz <= 420.0; hz += 5.0) {
            ModuleHarness h(create_pm_multimode_filter("44100 1024 m"), kBlock);
            h.applyMidi(pm_multimode_filter::kTypeId, 4);
            h.applyMidi(pm_multimode_filter::kResonanceId, 0);
            h.applyMidi(pm_multimode_filter::kCutoffId, cutoffMidi);
            h.record()->reset(h.record());
            const double l = level(h, hz);
            if (l > bestLevel) {
                bestLevel = l;
                best = hz;
            }
        }
        EXPECT_NEAR(best, cutoffMidi == 127 ? 270.0 : 135.0, 10.0) << "cutoff " << cutoffMidi;
    }
}

TEST(MultimodeFilter, SwitchedOffItPassesTheInputExactlyWhateverTheDrive)
{
    ModuleHarness h(create_pm_multimode_filter("44100 1024 m"), kBlock);
    h.applyMidi(pm_multimode_filter::kDriveId, 6);
    h.applyMidi(pm_multimode_filter::kOnOffId, 0);
    const auto out = render(h, 1000, [](int k, long n) { return k == 1 ? 3.0f * std::sin(0.01f * n) : 0.5f; })[0];
    for (long n = 0; n < 1000; ++n)
        ASSERT_EQ(out[static_cast<std::size_t>(n)], 3.0f * std::sin(0.01f * n));
}

TEST(MultimodeFilter, AModulationJumpFadesTheInputOutAndBackWhileASmallStepGlides)
{
    // A low-pass at 1000 Hz passes a constant 1; the keyboard input steps by 0.1 or 0.05 octave
    // (kbd_cutoff 1 at MIDI value 64) at sample 5000. Above 1/13 octave the input fades out over
    // 1 ms, the coefficients switch 3 ms later and the input fades back in over 1/300 s.
    struct Case {
        float step;
        bool jump;
    };
    for (const Case& c : {Case{0.1f, true}, Case{0.05f, false}}) {
        ModuleHarness h(create_pm_multimode_filter("44100 1024 m"), kBlock);
        h.applyMidi(pm_multimode_filter::kKbdCutoffId, 64);
        const auto out = render(h, 6000, [&](int k, long n) { return k == 1 ? 1.0f : k == 2 && n >= 5000 ? c.step : 0.0f; })[0];
        float lowest = 10.0f;
        for (long n = 5000; n < 5300; ++n)
            lowest = std::min(lowest, out[static_cast<std::size_t>(n)]);
        if (c.jump)
            EXPECT_LT(lowest, 0.1f);
        else
            EXPECT_GT(lowest, 0.95f);
        EXPECT_NEAR(out[5999], 1.0f, 0.01f) << "step " << c.step;
    }
}

TEST(MultimodeFilter, TheDriveShapesBeyondPlusMinusOneTowardItsCeilings)
{
    // A settled low-pass passes a constant; the drive follows it.
    struct Case {
        int drive;
        float in;
        float out;
    };
    const float d9 = 1.0f + 2.0f / 9.0f;
    const float d21 = 1.0f + 2.0f / 21.0f;
    for (const Case& c : {Case{4, 3.0f, 4.0f - 3.0f / (d9 * d9 * d9)}, Case{4, -3.0f, -8.0f + 7.0f / (d21 * d21 * d21)},
                          Case{3, 0.4f, 0.8f}, Case{0, 3.0f, 3.0f}}) {
        ModuleHarness h(create_pm_multimode_filter("44100 1024 m"), kBlock);
        h.applyMidi(pm_multimode_filter::kDriveId, c.drive);
        const auto out = render(h, 4000, [&](int k, long) { return k == 1 ? c.in : 0.0f; })[0];
        EXPECT_NEAR(out[3999], c.out, 2e-3f) << "drive " << c.drive << " input " << c.in;
    }
}

TEST(MultimodeFilter, ASlaveAtMidiSixtyFourFollowsItsMasterExactly)
{
    for (int type : {0, 1, 3, 4}) {
        ModuleHarness master(create_pm_multimode_filter("44100 1024 m"), kBlock);
        ModuleHarness slave(create_pm_multimode_filter("44100 1024 s"), kBlock);
        // The master's cutoff and keyboard modulation reach the slave through the histories; the
        // slave's own cutoff at MIDI value 64 adds nothing (the vowels scale with each one's own).
        master.applyMidi(pm_multimode_filter::kCutoffId, type == 4 ? 64 : 100);
        master.applyMidi(pm_multimode_filter::kKbdCutoffId, 127);
        slave.applyMidi(pm_multimode_filter::kCutoffId, 64);
        for (ModuleHarness* h : {&master, &slave})
            h->applyMidi(pm_multimode_filter::kTypeId, type);
        slave.applyMidi(pm_multimode_filter::kSlaveModeId, 1);
        ASSERT_EQ(slave.record()->can_do(slave.record(), kCapabilityMultimodeFilter), 1);
        slave.record()->dispatch(slave.record(), kCapabilityMultimodeFilter, module_state(master.record()));
        ASSERT_EQ(pm_multimode_filter_master(slave.record()), master.record());
        const Input input = [](int k, long n) { return k == 1 ? std::sin(0.05f * n) : k == 2 ? 0.3f : 0.0f; };
        // Settled (the master's jump into its modulation and its cutoff glide are over), both start
        // again from a reset.
        for (ModuleHarness* h : {&master, &slave}) {
            render(*h, 12000, input);
            h->record()->reset(h->record());
        }
        for (int block = 0; block < 40; ++block) {
            const auto a = render(master, kBlock, input)[0];
            const auto b = render(slave, kBlock, input)[0];
            ASSERT_EQ(a, b) << "type " << type << " block " << block;
        }
    }
}

TEST(MultimodeFilter, TheMasterLinkTakesOnlyAMultimodeFilterAndIsCutWhenEitherGoes)
{
    module_record* master = create_pm_multimode_filter("44100 1024 m");
    ModuleHarness slave(create_pm_multimode_filter("44100 1024 s"), kBlock);
    ModuleHarness other(create_pm_multimode_filter("44100 1024 o"), kBlock);
    ModuleHarness lowpass(create_lowpass1("44100 1024 1000 l"));
    module_record* s = slave.record();
    slave.applyMidi(pm_multimode_filter::kSlaveModeId, 1);
    other.applyMidi(pm_multimode_filter::kSlaveModeId, 1);

    s->dispatch(s, kCapabilityMultimodeFilter, module_state(lowpass.record()));
    EXPECT_EQ(pm_multimode_filter_master(s), nullptr) << "another module type";
    s->dispatch(s, kCapabilityMultimodeFilter, module_state(s));
    EXPECT_EQ(pm_multimode_filter_master(s), nullptr) << "itself";
    s->dispatch(s, kCapabilityMultimodeFilter, static_cast<void*>(nullptr));
    EXPECT_EQ(pm_multimode_filter_master(s), nullptr);

    // Two slaves of one master; the first one goes, then the master: the other is unlinked.
    {
        ModuleHarness first(create_pm_multimode_filter("44100 1024 f"), kBlock);
        first.record()->dispatch(first.record(), kCapabilityMultimodeFilter, module_state(master));
        s->dispatch(s, kCapabilityMultimodeFilter, module_state(master));
        other.record()->dispatch(other.record(), kCapabilityMultimodeFilter, module_state(master));
        EXPECT_EQ(pm_multimode_filter_master(first.record()), master);
    }
    // Relinking moves a slave from its old master's list to the new one's.
    other.record()->dispatch(other.record(), kCapabilityMultimodeFilter, module_state(s));
    EXPECT_EQ(pm_multimode_filter_master(other.record()), s);
    EXPECT_EQ(pm_multimode_filter_master(s), master);
    module_free_tree(master);
    EXPECT_EQ(pm_multimode_filter_master(s), nullptr);
    EXPECT_EQ(pm_multimode_filter_master(other.record()), s);
    const auto out = render(slave, 2000, [](int k, long n) { return k == 1 ? std::sin(0.05f * n) : 0.0f; })[0];
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
}

// The scripts' "master_filter" capability reaches the filter through the graph: a lowpass named as
// master is refused with the reason and leaves the slave unlinked, another multimode filter becomes
// its master.
class MultimodeGraph : public graph_script_test::GraphScript {};

TEST_F(MultimodeGraph, TheScriptsPairAMasterFilterOnlyWithAnotherMultimodeFilter)
{
    build("g.add('m', 'pm_multimode_filter')\n"
          "g.add('s', 'pm_multimode_filter')\n"
          "g.add('lp', 'lowpass1', '1000')\n");
    ASSERT_EQ(buildError(), "nil");
    EXPECT_NE(eval("GRAPH.setCapability('s', 'master_filter', 'lp')").find("only another multimode filter"),
              std::string::npos);
    EXPECT_EQ(pm_multimode_filter_master(module("s")), nullptr);
    EXPECT_EQ(eval("GRAPH.setCapability('s', 'master_filter', 'm')"), "true");
    EXPECT_EQ(pm_multimode_filter_master(module("s")), module("m"));
    render(512);
}

// --- wah, auto_wah, auto_wah_minus_20_db ---

struct WahType {
    const char* id;
    module_record* (*create)(const char*);
    int audio;  // the audio input
};

class Wahs : public ::testing::TestWithParam<WahType> {};

TEST_P(Wahs, AnEventFadesToTheDrySignalOverFiftyMillisecondsTextSwitchesAtOnce)
{
    const WahType& type = GetParam();
    const Input input = [&](int k, long n) { return k == type.audio ? std::sin(0.07f * n) : 0.0f; };
    ModuleHarness h(type.create("44100 1024 w"), kBlock);
    ASSERT_TRUE(h);
    render(h, 4096, input);
    h.applyMidi(wah::kOnOffId, 0);
    const auto fading = render(h, 2560, [&](int k, long n) { return input(k, n + 4096); })[0];
    EXPECT_NE(fading[1000], std::sin(0.07f * (4096 + 1000)));
    for (long n = 2205; n < 2560; ++n)
        ASSERT_EQ(fading[static_cast<std::size_t>(n)], std::sin(0.07f * (4096 + n))) << n;

    ModuleHarness text(type.create("44100 1024 w"), kBlock);
    render(text, 4096, input);
    text.read("on_off 0 }");
    const auto dry = render(text, 512, input)[0];
    for (long n = 0; n < 512; ++n)
        ASSERT_EQ(dry[static_cast<std::size_t>(n)], std::sin(0.07f * n));
    // Back on from text: filtered again at once.
    text.read("on_off 1 }");
    const auto wet = render(text, 512, input)[0];
    EXPECT_NE(wet[400], std::sin(0.07f * 400));
}

TEST_P(Wahs, EveryFilterModelStaysFiniteAtTheEndsOfItsParameters)
{
    const WahType& type = GetParam();
    for (int model = 0; model <= 6; ++model) {
        for (int end : {0, 127}) {
            ModuleHarness h(type.create("44100 1024 w"), kBlock);
            const int selector = type.audio == 3 ? int{wah::kFilterSelectorId} : int{auto_wah::kFilterSelectorId};
            h.applyMidi(selector, model);
            for (int id : {wah::kCutoffId, wah::kResonanceId, wah::kDepthId})
                h.applyMidi(id, end);
            const auto out = render(h, 20000, [&](int k, long n) {
                return k == type.audio ? 4.0f * std::sin(0.3f * n) : (n % 200 < 100 ? 1.0f : 0.0f);
            })[0];
            for (float x : out)
                ASSERT_TRUE(std::isfinite(x)) << "model " << model << " at " << end;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Wahs,
                         ::testing::Values(WahType{"wah", create_wah, 3}, WahType{"auto_wah", create_auto_wah, 1},
                                           WahType{"auto_wah_minus_20_db", create_auto_wah_minus_20_db, 1}),
                         [](const ::testing::TestParamInfo<WahType>& info) { return std::string(info.param.id); });

} // namespace
