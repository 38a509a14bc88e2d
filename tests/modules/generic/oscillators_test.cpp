// The generic oscillators vco, lfo and sync_lfo: pitch and rate measured from the output, tick and
// block operation compared, the waves bounded at every parameter extreme, tempo sync, clock
// re-timing and reset.

#include "tests/support/module_harness.h"
#include "engine/dsp/poly_sine.h"
#include "engine/sync_port.h"
#include "modules/generic/lfo.h"
#include "modules/generic/vco.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string line(int rate)
{
    // For example line(48000) gives "48000 1024 osc". The first field is the sample rate used for
    // every measurement.
    return std::to_string(rate) + " 1024 osc";
}

// `total` samples of output `outlet`, in blocks of `block`, inlet 1 held at `in1`.
std::vector<float> render(ModuleHarness& h, long total, int block = 500, int outlet = 1, float in1 = 0.0f)
{
    // Example: total 2200 with block 500 runs four full blocks and one of 200. Only the first n
    // samples of the last block are kept.
    h.resize(block);
    // Inlet 1 is held at in1 for the whole render. Modules without inlets are left alone.
    if (h.record()->input_count > 0)
        h.setIn(1, in1);
    std::vector<float> out;
    for (long done = 0; done < total; done += block) {
        const int n = static_cast<int>(std::min<long>(block, total - done));
        h.process(n);
        out.insert(out.end(), h.out(outlet).begin(), h.out(outlet).begin() + n);
    }
    return out;
}

// Cycles per second of a periodic signal: its rising passes through the level halfway between its
// mean and its peak, each counted after the signal has been below its mean, over `seconds`. For
// the integrated waves (steps on a slowly settling level) the signal's steps are counted instead:
// the rises of its first difference.
double measuredFrequency(std::vector<float> x, double seconds, bool steps = false)
{
    if (steps) {
        // The loop runs from the end so each difference uses the original previous sample. Each
        // step then becomes a single spike, and x[0] has no predecessor, so it is set to 0.
        for (std::size_t i = x.size() - 1; i > 0; --i)
            x[i] -= x[i - 1];
        x[0] = 0.0f;
    }
    double mean = 0.0;
    for (float v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    const double peak = *std::max_element(x.begin(), x.end());
    // For a sine of amplitude 1 around 0 the level is 0.5. A level above the mean keeps small
    // ripples near the mean from counting.
    const double level = mean + 0.5 * (peak - mean);
    int crossings = 0;
    bool armed = false;
    for (float v : x) {
        // A crossing counts only after the signal has gone back below the mean. A wave that
        // lingers around the level is therefore counted once per cycle.
        if (v < mean)
            armed = true;
        else if (armed && v >= level) {
            ++crossings;
            armed = false;
        }
    }
    // The count can be off by one partial cycle. That is why callers allow 1/seconds of error.
    return crossings / seconds;
}

// --- vco ---

struct VcoPitchCase {
    // MIDI values for the wave type, coarse, fine and range, and the expected frequency in hertz.
    const char* name;
    int wave;
    int coarse;
    int fine;
    int range;
    double hertz;
};

// gtest prints the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const VcoPitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class VcoPitch : public ::testing::TestWithParam<VcoPitchCase> {};

TEST_P(VcoPitch, IsMeasuredFromTheOutputOnceTheGlideHasEnded)
{
    const VcoPitchCase& c = GetParam();
    const int rate = 48000;
    ModuleHarness h(create_vco(line(rate).c_str()));
    ASSERT_TRUE(h);
    h.applyMidi(vco::kWaveTypeId, c.wave);
    h.applyMidi(vco::kCoarseId, c.coarse);
    h.applyMidi(vco::kFineId, c.fine);
    h.applyMidi(vco::kRangeId, c.range);
    render(h, 2200);  // the 100-update glide: 2100 samples
    // Below 10 Hz the measurement runs 8 s. A 1 Hz wave then gives 8 crossings, and the
    // one-crossing error shrinks to 0.125 Hz.
    const double seconds = c.hertz < 10.0 ? 8.0 : 1.0;
    const std::vector<float> x = render(h, static_cast<long>(seconds * rate));
    // Waves 1 and 2 are measured by their steps (see measuredFrequency).
    const bool integrated = c.wave == 1 || c.wave == 2;
    // The tolerance is 0.3% of the target plus one crossing per measured span. For 261.63 Hz over
    // 1 s that is about 0.78 + 1 Hz.
    EXPECT_NEAR(measuredFrequency(x, seconds, integrated), c.hertz, c.hertz * 0.003 + 1.0 / seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, VcoPitch,
    ::testing::Values(VcoPitchCase{"MiddleCSine", 0, 64, 64, 2, 261.63}, VcoPitchCase{"MiddleCPulse", 1, 64, 64, 2, 261.63},
                      VcoPitchCase{"MiddleCSawtooth", 2, 64, 64, 2, 261.63},
                      VcoPitchCase{"MiddleCImpulses", 4, 64, 64, 2, 261.63},
                      VcoPitchCase{"CoarseZeroIsOneHertz", 0, 0, 64, 2, 1.0},
                      VcoPitchCase{"Coarse127IsAbout4096Hertz", 0, 127, 64, 2, 4096.0},
                      VcoPitchCase{"RangeZeroIsTwoOctavesDown", 1, 64, 64, 0, 65.41},
                      VcoPitchCase{"RangeFourIsTwoOctavesUp", 2, 64, 64, 4, 1046.5},
                      VcoPitchCase{"FineTopIsAQuarterOctaveUp", 0, 64, 127, 2, 308.1}),
    [](const ::testing::TestParamInfo<VcoPitchCase>& info) { return std::string(info.param.name); });

TEST(Vco, AnInletAtOneWithDepth64RaisesThePitchAnOctaveAndDepthZeroIgnoresIt)
{
    const int rate = 48000;
    ModuleHarness h(create_vco(line(rate).c_str()));
    h.applyMidi(vco::kWaveTypeId, 0);
    // Depth 0 is the default here. Inlet 1 at 1.0 leaves the pitch at middle C.
    EXPECT_NEAR(measuredFrequency(render(h, rate, 500, 1, 1.0f), 1.0), 261.63, 1.5);  // depth 0
    h.applyMidi(vco::kFreqMod1Id, 64);
    // These 500 samples are discarded, so the measurement starts after the depth change.
    render(h, 500, 500, 1, 1.0f);
    EXPECT_NEAR(measuredFrequency(render(h, rate, 500, 1, 1.0f), 1.0), 523.25, 2.5);
}

TEST(Vco, AfterASampleRateChangeThePitchFollowsTheConstructionRate)
{
    ModuleHarness h(create_vco("48000 1024 osc"));
    h.applyMidi(vco::kWaveTypeId, 0);
    // The module is told 96000, but a 48000-sample render still measures 261.63 Hz. Pitch is
    // worked out from the rate given at construction.
    h.record()->set_sample_rate(h.record(), 96000);
    EXPECT_NEAR(measuredFrequency(render(h, 48000), 1.0), 261.63, 1.5);
}

TEST(Vco, PanelValuesReportBackAndNineReadsTheSetFrequency)
{
    ModuleHarness h(create_vco("44100 1024 osc"));
    parameter_event e{};
    for (int id : {vco::kCoarseId, vco::kFineId, vco::kFreqMod1Id, vco::kFreqMod2Id, vco::kPulseWidthId,
                   vco::kPulseWidthModId})
        for (int v : {0, 17, 64, 100, 127}) {
            h.applyMidi(id, v);
            EXPECT_EQ(h.get(id, e), 0);
            // Readback may differ by one from the value set, from the conversion to the stored
            // value and back.
            EXPECT_NEAR(e.midi_value, v, 1) << "parameter " << id << " at " << v;
        }
    h.applyMidi(vco::kCoarseId, 64);
    h.applyMidi(vco::kFineId, 64);
    h.applyMidi(vco::kRangeId, 4);
    h.get(vco::kRangeId, e);
    EXPECT_EQ(e.midi_value, 4);
    // Coarse 64, fine 64 and range 4 give 1046.5 Hz. The readout reports it truncated to 1046, a
    // number far above the MIDI range.
    h.get(vco::kFrequencyReadoutId, e);
    EXPECT_EQ(e.midi_value, 1046);  // reported in hertz, beyond 127
    EXPECT_EQ(h.get(12, e), 0);     // every index is answered, 12 with no parameter too
    EXPECT_EQ(e.midi_value, 0);
    const RecordingListener::Report told{'p', vco::kFrequencyReadoutId, 0};
    // Setting the pitch parameters also sends a report for the frequency readout to the listener.
    EXPECT_NE(std::find(h.listener.reports.begin(), h.listener.reports.end(), told), h.listener.reports.end());
}

TEST(Vco, AWaveTypeOfFiveIsKeptAndSavedWhileThePreviousWaveSounds)
{
    ModuleHarness a(create_vco("44100 1024 osc"));
    ModuleHarness b(create_vco("44100 1024 osc"));
    a.applyMidi(vco::kWaveTypeId, 0);
    b.applyMidi(vco::kWaveTypeId, 0);
    render(a, 700);
    render(b, 700);
    // Both modules play the sine for 700 samples. Switching b to wave type 5 then leaves its
    // output identical to a's, yet the value 5 is kept and written.
    b.applyMidi(vco::kWaveTypeId, 5);
    EXPECT_EQ(render(b, 2000), render(a, 2000));
    EXPECT_NE(b.write().find(" wave_type        5\n"), std::string::npos) << b.write();
}

// The waves whose tick and block operation are the same computation.
class VcoTickAndBlock : public ::testing::TestWithParam<int> {};

TEST_P(VcoTickAndBlock, GiveTheSameOutput)
{
    // One harness runs a 300-sample block and the other 300 single ticks. Both get the same
    // parameters, including frequency and pulse-width modulation.
    ModuleHarness block(create_vco("44100 1024 osc"), 300);
    ModuleHarness single(create_vco("44100 1024 osc"), 1);
    for (ModuleHarness* h : {&block, &single}) {
        h->applyMidi(vco::kWaveTypeId, GetParam());
        h->applyMidi(vco::kFreqMod1Id, 64);
        h->applyMidi(vco::kPulseWidthId, 20);
        h->applyMidi(vco::kPulseWidthModId, 100);
    }
    for (int i = 0; i < 300; ++i)
        for (int k = 1; k <= 3; ++k)
            block.in(k)[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.003f * static_cast<float>(i * k));
    // Reseeding before each run makes the noise wave (type 3) draw the same random sequence in
    // both paths.
    platform::seedRandom(7);
    block.process();
    platform::seedRandom(7);
    for (int i = 0; i < 300; ++i) {
        for (int k = 1; k <= 3; ++k)
            single.in(k)[0] = block.in(k)[static_cast<std::size_t>(i)];
        single.record()->tick(single.record());
        // Equality is exact: the tick path must do the same float work per sample as the block
        // path.
        ASSERT_EQ(single.out(1)[0], block.out(1)[static_cast<std::size_t>(i)]) << "at " << i;
    }
}

std::string vcoWaveName(const ::testing::TestParamInfo<int>& info)
{
    // Indexed by wave type. Only 0, 3 and 4 run, since only for those waves are tick and block the
    // same computation.
    static const char* const names[] = {"Sine", "Pulse", "Sawtooth", "Noise", "ImpulseTrain"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Waves, VcoTickAndBlock, ::testing::Values(0, 3, 4), vcoWaveName);

TEST(Vco, EveryWaveStaysFiniteAndBoundedAtEveryParameterExtreme)
{
    // 5 waves × 2 coarse × 2 range × 2 widths × 2 modes give 80 runs. Fine follows coarse, so both
    // sit at the same extreme, with full frequency and pulse-width modulation.
    for (int wave = 0; wave <= 4; ++wave)
        for (int coarse : {0, 127})
            for (int range : {0, 4})
                for (int width : {0, 127})
                    for (bool tick : {false, true}) {
                        ModuleHarness h(create_vco("44100 1024 osc"), tick ? 1 : 256);
                        h.applyMidi(vco::kWaveTypeId, wave);
                        h.applyMidi(vco::kCoarseId, coarse);
                        h.applyMidi(vco::kFineId, coarse);
                        h.applyMidi(vco::kRangeId, range);
                        h.applyMidi(vco::kPulseWidthId, width);
                        h.applyMidi(vco::kFreqMod1Id, 127);
                        h.applyMidi(vco::kPulseWidthModId, 127);
                        float peak = 0.0f;
                        for (int i = 0; i < 6000; ++i) {
                            if (tick) {
                                // Inlets 1 and 3 switch between opposite values every 300 and 200
                                // samples, making the modulation jump.
                                h.setIn(1, (i / 300) % 2 ? 0.9f : -0.9f);
                                h.setIn(3, (i / 200) % 2 ? 1.0f : -1.0f);
                                h.record()->tick(h.record());
                            } else if (i % 256 == 0) {
                                h.setIn(1, (i / 256) % 2 ? 0.9f : -0.9f);
                                h.setIn(3, (i / 512) % 2 ? 1.0f : -1.0f);
                                h.process();
                            } else {
                                continue;
                            }
                            for (float v : h.out(1)) {
                                ASSERT_TRUE(std::isfinite(v)) << wave;
                                peak = std::max(peak, std::fabs(v));
                            }
                        }
                        // The per-sample sawtooth falls 1.107 steps per period and settles below 0.
                        EXPECT_LT(peak, tick && wave == 2 ? 100.0f : 4.0f) << "wave " << wave << " coarse " << coarse << " range " << range
                                              << " width " << width << (tick ? " tick" : " block");
                    }
}

TEST(Vco, NoiseStaysWithinNineTenths)
{
    ModuleHarness h(create_vco("44100 1024 osc"), 4096);
    h.applyMidi(vco::kWaveTypeId, 3);
    h.process();
    // A 4096-sample block must stay within ±0.9 and also reach below -0.8, so noise confined near
    // zero would fail.
    const auto [low, high] = std::minmax_element(h.out(1).begin(), h.out(1).end());
    EXPECT_GE(*low, -0.9f);
    EXPECT_LE(*high, 0.9f);
    EXPECT_LT(*low, -0.8f);
}

// --- lfo ---

TEST(Lfo, RatePanelSpansPointFifteenToNineteenHertzAndFiveShowsFifteenTimesIt)
{
    struct Case {
        int v;
        double hertz;
        int display;
    };
    // The readout is about fifteen times the rate: 0.15 Hz shows 2 (2.25) and 19.17 Hz shows 287
    // (287.55).
    for (const Case& c : {Case{0, 0.15, 2}, Case{127, 19.17, 287}}) {
        const int rate = 4000;
        ModuleHarness h(create_lfo(line(rate).c_str()));
        h.applyMidi(lfo::kWaveTypeId, 1);  // square
        h.applyMidi(lfo::kFrequencyId, c.v);
        parameter_event e{};
        h.get(lfo::kFrequencyReadoutId, e);
        EXPECT_EQ(e.midi_value, c.display);
        h.get(lfo::kFrequencyId, e);
        EXPECT_NEAR(e.midi_value, c.v, 1);
        // At 4000 Hz, 40 s gives only six cycles at 0.15 Hz. The tolerance is 1% plus 0.05 Hz.
        const double seconds = 40.0;
        EXPECT_NEAR(measuredFrequency(render(h, static_cast<long>(seconds * rate)), seconds), c.hertz,
                    c.hertz * 0.01 + 0.05);
    }
}

class LfoWaves : public ::testing::TestWithParam<int> {};

TEST_P(LfoWaves, TickAndBlockAgreeAndTheWaveStaysWithinOne)
{
    ModuleHarness block(create_lfo("1000 1024 l"), 700);
    ModuleHarness single(create_lfo("1000 1024 l"), 1);
    for (ModuleHarness* h : {&block, &single}) {
        h->applyMidi(lfo::kWaveTypeId, GetParam());
        // Panel value 90 sets the same rate for both harnesses. The 700 samples are one block for
        // one and 700 ticks for the other.
        h->applyMidi(lfo::kFrequencyId, 90);
    }
    // Reseeding keeps the random wave (type 3) on the same draws in both paths.
    platform::seedRandom(3);
    block.process();
    platform::seedRandom(3);
    for (int i = 0; i < 700; ++i) {
        single.record()->tick(single.record());
        const float v = block.out(1)[static_cast<std::size_t>(i)];
        ASSERT_EQ(single.out(1)[0], v) << i;
        // The triangle's running value turns on whole samples: it may pass ±1 by up to two of its
        // steps of 4 × 0.0047 (4.66 Hz at 1000 Hz) before the cycle ends.
        ASSERT_LE(std::fabs(v), 1.0001f + 8.0f * 0.0047f) << i;
    }
}

std::string lfoWaveName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Triangle", "Square", "SineShape", "Random"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Waves, LfoWaves, ::testing::Values(0, 1, 2, 3), lfoWaveName);

TEST(Lfo, ANewLfoPlaysTheTriangleWhileItsWaveTypeReadsTwo)
{
    ModuleHarness h(create_lfo("1000 1024 l"), 250);
    h.process();
    // At 1 Hz and 1000 Hz the triangle starts from +1 and falls 4 × 0.001 per sample. After 250
    // samples, a quarter cycle, it is at 0.
    EXPECT_FLOAT_EQ(h.out(1)[0], 1.0f - 4.0f * 0.001f);
    EXPECT_NEAR(h.out(1)[249], 0.0f, 1e-4f);  // a quarter cycle at 1 Hz
    parameter_event e{};
    h.get(lfo::kWaveTypeId, e);
    // The wave type reads 2 although the triangle sounds.
    EXPECT_EQ(e.midi_value, 2);
}

TEST(Lfo, LampsShowTheHalfOfTheCycleEvery2501Samples)
{
    ModuleHarness h(create_lfo("10000 1024 l"), 2501);
    h.record()->listed = 0;  // lamps are reported to the listener, listed or not
    // Each 2501-sample block contains one lamp check. Only the second block's check falls in the
    // other half of the cycle, turning lamp 3 off and lamp 4 on.
    h.process();
    EXPECT_TRUE(h.listener.reports.empty());  // phase 0.25 at the first check: lamp 3 stays
    h.process();
    const std::vector<RecordingListener::Report> second = {{'i', 3, 0}, {'i', 4, 1}};
    EXPECT_EQ(h.listener.reports, second);
}

TEST(Lfo, SyncNeedsATransportBoundPortAndThenFollowsTempoAndBeatPosition)
{
    ModuleHarness h(create_lfo("48000 1024 l"), 512);
    // The LFO says it can take a sync input.
    ASSERT_EQ(h.record()->can_do(h.record(), kCapabilitySyncInput), 1);
    CSyncInputPort plain;
    // A plain port is accepted, but switching sync on then reads back 0.
    EXPECT_EQ(h.record()->dispatch(h.record(), kCapabilitySyncInput, &plain), 1);
    h.applyMidi(lfo::kSyncOnOffId, 1);
    parameter_event e{};
    h.get(lfo::kSyncOnOffId, e);
    EXPECT_EQ(e.midi_value, 0);
    // The panel falls back.
    EXPECT_EQ(h.listener.reports.front(), (RecordingListener::Report{'p', lfo::kSyncOnOffId, 0}));

    // This port type carries transport state: 120 beats per minute, playing, and beat position
    // 5.25.
    OrvSyncInputPort port;
    port.current.tempo = 120.0f;
    port.current.playing = 1;
    port.current.position = 5.25;  // a quarter into a one-beat cycle
    h.record()->dispatch(h.record(), kCapabilitySyncInput, static_cast<CSyncInputPort*>(&port));
    h.applyMidi(lfo::kWaveTypeId, 2);  // sine shape
    h.applyMidi(lfo::kSyncOnOffId, 1);
    h.get(lfo::kSyncOnOffId, e);
    EXPECT_EQ(e.midi_value, 1);
    h.applyMidi(lfo::kFrequencyId, 70);  // one beat
    h.get(lfo::kSyncDivisionReadoutId, e);
    // Panel value 70 selects division readout 10, a one-beat cycle, and the panel reads back 72.
    EXPECT_EQ(e.midi_value, 10);
    h.get(lfo::kFrequencyId, e);
    EXPECT_EQ(e.midi_value, 72);  // the middle of the division's band of panel values
    h.process();
    const float step = 1.0f / 24000.0f;  // one beat at 120 per minute, 48000 Hz
    // The phase starts at the fraction of the beat position (0.25) and moves one step before the
    // first sample is output.
    EXPECT_NEAR(h.out(1)[0], cubic_sine(0.25f + step), 1e-5f);
    EXPECT_NEAR(h.out(1)[511], cubic_sine(0.25f + 512.0f * step), 1e-4f);
    port.current.tempo = 240.0f;  // the increment follows a tempo change
    // Doubling the tempo doubles the step, so the second block adds 512 × 2 = 1024 steps.
    h.process();
    EXPECT_NEAR(h.out(1)[511], cubic_sine(0.25f + 512.0f * step + 1024.0f * step), 1e-4f);
}

// --- sync_lfo ---

// Samples between the cycle starts of a square wave (its rises from -1 to +1).
std::vector<int> cycleLengths(const std::vector<float>& square)
{
    std::vector<int> lengths;
    // The first rise only marks a start. Each later rise adds the distance back to the previous
    // one.
    int last = -1;
    for (std::size_t i = 1; i < square.size(); ++i)
        if (square[i - 1] < 0.0f && square[i] > 0.0f) {
            if (last >= 0)
                lengths.push_back(static_cast<int>(i) - last);
            last = static_cast<int>(i);
        }
    return lengths;
}

TEST(SyncLfo, TheInternalClockGives240EdgesPerBeatAndACycleSpansItsDivision)
{
    ModuleHarness h(create_sync_lfo("48000 1024 s"));
    // Steps 24 gives 10 clock edges per cycle.
    h.applyMidi(sync_lfo::kStepsId, 24);    // 1/8 triplet: 10 edges
    h.applyMidi(sync_lfo::kWaveTypeId, 1);  // square
    const std::vector<float> clock = render(h, 48000, 512, 1);
    int rises = 0;
    for (std::size_t i = 1; i < clock.size(); ++i)
        rises += clock[i - 1] < 0.5f && clock[i] > 0.5f;
    // 240 edges per beat at 2 beats per second give 480 edges in 48000 samples, 100 samples apart.
    // Ten edges then make a 1000-sample cycle.
    EXPECT_NEAR(rises, 480, 1);  // two beats per second at 120
    const std::vector<int> lengths = cycleLengths(render(h, 20000, 512, 3));
    ASSERT_GT(lengths.size(), 10u);
    for (int n : lengths)
        EXPECT_NEAR(n, 1000, 2);
}

TEST(SyncLfo, ReTimesEachCycleToTheClockInletAndEndsItOnTheLastEdge)
{
    ModuleHarness h(create_sync_lfo("48000 1024 s"), 1);
    h.applyMidi(sync_lfo::kClockSourceId, 1);  // clock inlet
    h.applyMidi(sync_lfo::kStepsId, 24);       // 10 edges per cycle
    h.applyMidi(sync_lfo::kWaveTypeId, 1);
    std::vector<float> wave;
    auto run = [&](int spacing, int samples) {
        for (int i = 0; i < samples; ++i) {
            // The clock inlet is high for the first half of each spacing, so it rises every
            // `spacing` samples. Spacing 7 gives 3 high samples.
            h.in(1)[0] = i % spacing < spacing / 2 ? 1.0f : 0.0f;
            h.process(1);
            wave.push_back(h.out(3)[0]);
        }
    };
    run(10, 1000);
    // The number of cycles measured while edges were 10 apart, so 10 edges make 100 samples.
    const std::size_t switched = cycleLengths(wave).size();
    run(7, 1400);
    const std::vector<int> lengths = cycleLengths(wave);
    // Enough cycles must follow at spacing 7 for the last one to show the new 70-sample length.
    ASSERT_GT(lengths.size(), switched + 6);
    EXPECT_EQ(lengths[switched - 1], 100);
    EXPECT_EQ(lengths.back(), 70);
}

TEST(SyncLfo, ResetsGiveOneSampleOfOneAndRestartTheCycle)
{
    ModuleHarness h(create_sync_lfo("48000 1024 s"), 64);
    h.applyMidi(sync_lfo::kStepsId, 24);
    // 5000 samples first, so the cycle is well under way when the reset arrives.
    render(h, 5000, 64, 3);
    h.resize(64);
    h.in(2)[20] = 1.0f;
    // The reset inlet is high for two samples but gives one output pulse, at the first.
    h.in(2)[21] = 1.0f;
    h.process();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(h.out(2)[static_cast<std::size_t>(i)], i == 20 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(h.out(3)[20], 1.0f);  // the triangle starts its cycle at +1
    h.resize(64);
    h.applyMidi(sync_lfo::kResetId, 1);
    // The reset parameter gives a pulse on the step to 1. Setting 1 again while it is 1 gives
    // nothing, so the second block's first sample is 0.
    h.applyMidi(sync_lfo::kResetId, 1);  // held: no second reset
    h.process();
    h.process();
    EXPECT_EQ(h.out(2)[0], 0.0f);
    h.applyMidi(sync_lfo::kResetId, 0);
    h.applyMidi(sync_lfo::kResetId, 1);
    h.process();
    EXPECT_EQ(h.out(2)[0], 1.0f);
    // A fresh 0-to-1 step gives exactly one pulse, at the block start.
    EXPECT_EQ(std::count(h.out(2).begin(), h.out(2).end(), 1.0f), 1);
}

TEST(SyncLfo, WithoutClockEdgesTheCycleRunsOutAndTheWaveHolds)
{
    ModuleHarness h(create_sync_lfo("48000 1024 s"), 100);
    h.applyMidi(sync_lfo::kClockSourceId, 1);
    h.applyMidi(sync_lfo::kStepsId, 24);
    h.applyMidi(sync_lfo::kWaveTypeId, 2);  // sine shape
    h.setIn(1, 0.0f);
    for (int i = 0; i < 30; ++i) {
        // Thirty 10-sample blocks, each starting with an edge, set the measured increment to one
        // edge per 10 samples.
        h.resize(10);
        h.in(1)[0] = 1.0f;
        h.process();
    }
    h.resize(1000);
    h.process();  // no edges: the last increment runs the cycle to its end
    const float held = h.out(3)[999];
    h.process();
    // Without edges the phase stops at the cycle end, and every sample of the next block equals
    // the held value.
    for (float v : h.out(3))
        EXPECT_EQ(v, held);
}

TEST(SyncLfo, PulseWidthTurnsTheTriangleIntoRampsAndTheSineShapeStartsNearMinusOne)
{
    struct Case {
        int wave;
        int width;
        float atStart;
        float atQuarter;
    };
    // With edges every 10 samples and 10 edges per cycle, a cycle lasts 100 samples. Width 0 turns
    // the triangle into a ramp up from -1, width 127 into a ramp down from +1, and the sine shape
    // starts at cubic_sine(0.75).
    const Case cases[] = {{0, 0, -1.0f, -0.5f}, {0, 127, 1.0f, 0.5f}, {2, 64, cubic_sine(0.75f), cubic_sine(0.0f)}};
    for (const Case& c : cases) {
        ModuleHarness h(create_sync_lfo("48000 1024 s"), 1);
        h.applyMidi(sync_lfo::kClockSourceId, 1);
        h.applyMidi(sync_lfo::kStepsId, 24);
        h.applyMidi(sync_lfo::kWaveTypeId, c.wave);
        h.applyMidi(sync_lfo::kPulseWidthId, c.width);
        std::vector<float> wave;
        for (int i = 0; i < 400; ++i) {
            h.in(1)[0] = i % 10 < 5 ? 1.0f : 0.0f;
            h.process(1);
            wave.push_back(h.out(3)[0]);
        }
        // The cycle starting at sample 300 (the 31st edge) has its measured increment of 1/100.
        EXPECT_NEAR(wave[300], c.atStart, 1e-4f) << c.wave << " " << c.width;
        // Sample 325 is a quarter of the way into the 100-sample cycle starting at 300.
        EXPECT_NEAR(wave[325], c.atQuarter, 1e-3f) << c.wave << " " << c.width;
        for (float v : wave)
            EXPECT_LE(std::fabs(v), 1.00001f);
    }
}

TEST(SyncLfo, TickAndBlockAgreeForEveryWave)
{
    for (int wave = 0; wave <= 3; ++wave) {
        ModuleHarness block(create_sync_lfo("48000 1024 s"), 3000);
        ModuleHarness single(create_sync_lfo("48000 1024 s"), 1);
        for (ModuleHarness* h : {&block, &single}) {
            h->applyMidi(sync_lfo::kStepsId, 24);
            h->applyMidi(sync_lfo::kWaveTypeId, wave);
            h->applyMidi(sync_lfo::kWavePolarityId, 1);
        }
        for (int i = 0; i < 3000; ++i)
            block.in(2)[static_cast<std::size_t>(i)] = i == 1234 ? 1.0f : 0.0f;
        platform::seedRandom(11);
        block.process();
        platform::seedRandom(11);
        for (int i = 0; i < 3000; ++i) {
            single.in(2)[0] = block.in(2)[static_cast<std::size_t>(i)];
            single.record()->tick(single.record());
            for (int k = 1; k <= 3; ++k)
                ASSERT_EQ(single.out(k)[0], block.out(k)[static_cast<std::size_t>(i)]) << wave << " " << k << " " << i;
        }
    }
}

TEST(SyncLfo, TheOlderTextOfSevenIntegersLoadsAsTheNamedOne)
{
    ModuleHarness older(create_sync_lfo("48000 1024 s"));
    // Seven bare integers are read by position. The fourth, 30, is written back as steps 24.
    older.read("1 100 5 30 1 1 40 }");
    ModuleHarness named(create_sync_lfo("48000 1024 s"));
    // Reading the named text written by the first module must give identical text.
    named.read(older.write(" "));
    EXPECT_EQ(named.write(), older.write());
    EXPECT_EQ(older.write(),
              "clock_source_param   1\ntempo_coarse_param   100\ntempo_fine_param     5\nsteps_param          24\n"
              "wave_type_param      1\nwave_polarity_param  1\npulse_width_param    40\n");
    parameter_event e{};
    older.get(sync_lfo::kTempoCoarseId, e);
    // Tempo coarse loaded as 100 reads back as MIDI 99.
    EXPECT_EQ(e.midi_value, 99);
}

} // namespace
