// What every module type of the resonator instruments' family must do, as one table over the
// types: creation by type id through a graph script, blocks of any length up to 1024
// giving the same signal, parameter text that survives a round trip under a comma locale, parameter
// sweeps and values that are not numbers leaving the output finite, full-scale noise on every
// input with the parameters at their extremes staying finite and below +24 dBFS, the note asked for
// where the type has one, and creation texts without a usable sample rate reported, not fatal.

#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/signals.h"

#include "engine/midi_input_state.h"
#include "engine/modulatable_parameter.h"
#include "engine/module.h"
#include "engine/module_adapter.h"
#include "engine/vocabulary.h"
#include "modules/resonator_instruments/brakka_stereo_amp.h"
#include "modules/resonator_instruments/brightmere_3_resonator.h"
#include "modules/resonator_instruments/korvel_filter.h"
#include "modules/resonator_instruments/korvel_gain.h"
#include "modules/resonator_instruments/korvel_modulation_hub.h"
#include "modules/resonator_instruments/mallet_noise_source.h"
#include "modules/resonator_instruments/resonator_mixers.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);
using orv::brightmere_3::Resonator;
using orv::brightmere_3::ResonatorMixer;

// Audio: every input carries audio (the gains, mixers, filter and amplifier).
enum class Kind { ResonatorPair, NoiseSource, Hub, Audio };

struct FamilyType {
    const char* id;
    Creator create;
    int inputs;
    int outputs;
    Kind kind;
    // Ids whose value is a gain by definition (a mix level, a resonance's peak gain): they stay at
    // their defaults while the +24 dBFS bound is checked, and go to their extremes only for the
    // finiteness check.
    std::vector<int> levels;
};

// The post-polyphony mixers' gains and the auto-modulators of the two modulatable ones.
std::vector<int> postPolyphonyMixerLevels()
{
    using Mixer = PostPolyphonyMixerBase;
    return {Mixer::kResonatorGainId, Mixer::kMalletGainId, Mixer::kNoiseGainId,
            Mixer::kMalletGainId + kAutoModulatorIdOffset, Mixer::kNoiseGainId + kAutoModulatorIdOffset};
}

const std::vector<FamilyType>& familyTypes()
{
    static const std::vector<FamilyType> types = {
        {"brightmere_3_resonator", ModuleAdapter<Resonator>::create, 8, 1, Kind::ResonatorPair, {}},
        {"mallet_noise_source", ModuleAdapter<MalletNoiseSource>::create, 5, 1, Kind::NoiseSource,
         {MalletNoiseSource::kMixVolume, MalletNoiseSource::kFilterQ, MalletNoiseSource::kFilterQ + kAutoModulatorIdOffset,
          MalletNoiseSource::kFilterBankAmp1, MalletNoiseSource::kFilterBankAmp1 + 1,
          MalletNoiseSource::kFilterBankAmp1 + 2, MalletNoiseSource::kFilterBankAmp1 + 3,
          MalletNoiseSource::kFilterBankAmp1 + 4, MalletNoiseSource::kFilterBankAmp1 + 5,
          MalletNoiseSource::kFilterBankAmp1 + 6, MalletNoiseSource::kFilterBankAmp1 + 7,
          MalletNoiseSource::kFilterBankAmp1 + 8, MalletNoiseSource::kFilterBankAmp1 + 9}},
        {"korvel_modulation_hub", ModuleAdapter<KorvelModulationHub>::create, 2, 3, Kind::Hub, {}},
        {"brightmere_3_resonator_mixer", ModuleAdapter<orv::brightmere_3::ResonatorMixer>::create, 3, 1, Kind::Audio,
         {ResonatorMixer::kMalletGainId, ResonatorMixer::kNoiseGainId,
          ResonatorMixer::kMalletGainId + kAutoModulatorIdOffset,
          ResonatorMixer::kNoiseGainId + kAutoModulatorIdOffset}},
        {"brightmere_post_polyphony_mixer", ModuleAdapter<brightmere::PostPolyphonyMixer>::create, 4, 2, Kind::Audio,
         postPolyphonyMixerLevels()},
        {"velorix_mallet_post_polyphony_mixer", ModuleAdapter<velorix::MalletPostPolyphonyMixer>::create, 4, 2,
         Kind::Audio, postPolyphonyMixerLevels()},
        {"korvel_filter", ModuleAdapter<KorvelFilter>::create, 1, 1, Kind::Audio, {}},
        {"korvel_gain", ModuleAdapter<KorvelGain>::create, 1, 1, Kind::Audio, {}},
        {"brakka_stereo_amp", ModuleAdapter<BrakkaStereoAmp>::create, 3, 2, Kind::Audio, {}},
    };
    return types;
}

// Failure messages name the type, not its bytes.
void PrintTo(const FamilyType& type, std::ostream* os)
{
    *os << type.id;
}

std::string initLine(const FamilyType&, int rate = 44100)
{
    return std::to_string(rate) + " 1024 m";
}

// Every id the module registered (its automatic modulators included), in list order.
std::vector<int> registeredIds(module_record* record)
{
    std::vector<int> ids;
    for (parameter_node* node = record->parameters ? record->parameters->first : nullptr; node; node = node->next)
        ids.push_back(node->parameter->getId());
    return ids;
}

// The inputs: the resonator pair and the noise source get a gate that is high for 6000 of every
// 10000 samples, slowly moving pitch, velocity and modulation, and a click train with noise as
// excitation or audio. The hub gets small pitch offsets.
float feed(const FamilyType& type, long n, int inlet)
{
    const double t = static_cast<double>(n) / 44100.0;
    switch (type.kind) {
    case Kind::ResonatorPair:
        switch (inlet) {
        case 1: return n % 10000 < 6000 ? 1.0f : 0.0f;
        case 2: return (n % 10000 < 40 ? 0.8f : 0.0f) + static_cast<float>(0.01 * std::sin(0.37 * n));
        case 3: return static_cast<float>((n / 10000) % 5) / 12.0f - 0.25f;
        case 4: return static_cast<float>(0.02 * std::sin(2.0 * 3.14159 * 5.0 * t));
        case 5: return 0.4f + 0.1f * static_cast<float>((n / 10000) % 4);
        case 6: return static_cast<float>((n / 10000) % 3) / 12.0f;
        default: return 0.0f;
        }
    case Kind::NoiseSource:
        switch (inlet) {
        case 1: return n % 10000 < 6000 ? 1.0f : 0.0f;
        case 2: return static_cast<float>((n / 10000) % 5) / 12.0f;
        case 3: return 0.6f;
        case 4: return static_cast<float>(0.5 * std::sin(2.0 * 3.14159 * 3.0 * t));
        default: return static_cast<float>(0.1 * std::sin(2.0 * 3.14159 * 440.0 * t));
        }
    case Kind::Hub:
        return static_cast<float>(0.01 * inlet * std::sin(0.001 * n));
    case Kind::Audio:
        return static_cast<float>(0.3 * std::sin(2.0 * 3.14159 * (220.0 * inlet) * t) +
                                  0.1 * std::sin(0.37 * static_cast<double>(n) * inlet));
    }
    return 0.0f;
}

// MIDI for the hub: a note every 3000 samples (two held at a time), a bend, the pedal now and then.
struct TimedEvent {
    long time;
    int status;
    int data1;
    int data2;
};

const std::vector<TimedEvent>& hubEvents()
{
    static const std::vector<TimedEvent> events = [] {
        std::vector<TimedEvent> list;
        for (int i = 0; i < 8; ++i) {
            const long at = 100 + 3000L * i;
            list.push_back({at, 0x90, 48 + 5 * i, 100});
            list.push_back({at + 4500, 0x80, 48 + 5 * i, 0});
        }
        list.push_back({7000, 0xE0, 0, 96});
        list.push_back({12000, 0xB0, 64, 127});
        list.push_back({16000, 0xB0, 64, 0});
        std::sort(list.begin(), list.end(), [](const TimedEvent& x, const TimedEvent& y) { return x.time < y.time; });
        return list;
    }();
    return events;
}

struct StateDeleter {
    void operator()(midi_input_state* state) const { midi_state_free(state); }
};

// Hands the hub the events of [start, start + n) as the synth does once per block, then runs it.
void runHubBlock(ModuleHarness& h, long start, int n)
{
    std::unique_ptr<midi_input_state, StateDeleter> state(midi_state_new());
    for (const TimedEvent& e : hubEvents())
        if (e.time >= start && e.time < start + n)
            state->events.addEvent(static_cast<std::uint32_t>(e.time - start), static_cast<std::uint8_t>(e.status),
                                   static_cast<std::uint8_t>(e.data1), static_cast<std::uint8_t>(e.data2));
    h.record()->dispatch(h.record(), kCapabilityMidiInput, state.get(), 0);
    h.process(n);
}

// Every type starts from the same random streams.
void prepare(ModuleHarness& h, const FamilyType& type)
{
    platform::seedRandom(1);
    if (type.kind == Kind::NoiseSource)
        static_cast<MalletNoiseSource*>(module_state(h.record()))->noise.state = 12345;
}

std::vector<float> renderAlone(const FamilyType& type, int block, long total)
{
    module_checks::BlockRunner run;
    if (type.kind == Kind::Hub)
        run = runHubBlock;
    return module_checks::render_in_blocks(
        type.create(initLine(type).c_str()), block, total, [&](long n, int inlet) { return feed(type, n, inlet); },
        [&](ModuleHarness& h) { prepare(h, type); }, run);
}

class ResonatorFamily : public graph_script_test::GraphScript, public ::testing::WithParamInterface<FamilyType> {
protected:
    static void SetUpTestSuite() { graph_script_test::sharedRepositoryWithFactories(); }
};

TEST_P(ResonatorFamily, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const FamilyType& type = GetParam();
    expectAddedByTypeIdAndRunning(type.id, "", type.id, type.inputs, type.outputs);
    for (float x : left)
        ASSERT_TRUE(std::isfinite(x));
    owner.repository = &graph_script_test::interfaceRepository();
    build(std::string("g.add('m', '") + type.id + "')");
    EXPECT_EQ(buildError(), "nil") << "the synth interface's registry holds the type";
    ASSERT_NE(module("m"), nullptr);
    EXPECT_STREQ(module("m")->instance_name, "m");
}

TEST_P(ResonatorFamily, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const FamilyType& type = GetParam();
    const long total = 30000;
    const std::vector<float> reference = renderAlone(type, 1024, total);
    double loudest = 0.0;
    for (float x : reference)
        loudest = std::fmax(loudest, std::fabs(x));
    EXPECT_GT(loudest, 1e-3) << "the test signal makes the module sound";
    module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, total); });
}

TEST_P(ResonatorFamily, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const FamilyType& type = GetParam();
    module_checks::expect_text_round_trip(
        [&] { return std::make_unique<ModuleHarness>(type.create(initLine(type).c_str())); },
        [](ModuleHarness& first) {
            for (int id : registeredIds(first.record()))
                first.applyMidiFloat(id, 42.3f);
        });
}

TEST_P(ResonatorFamily, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const FamilyType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    module_checks::SweepOptions options;
    options.inputs = type.inputs;
    options.outputs = type.outputs;
    options.signal = [&](long n, int k) { return feed(type, n * 37, k); };
    if (type.kind == Kind::Hub)
        options.run = [](ModuleHarness& hub, long done, int n) { runHubBlock(hub, (done * 37) % 24000, n); };
    module_checks::sweep_keeps_outputs_finite(h, registeredIds(h.record()), options);
}

// Full-scale white noise on every input, every parameter at the low end of its range and then at
// the high end (a value event far beyond the range, which the module limits).
TEST_P(ResonatorFamily, FullScaleNoiseWithParametersAtTheirExtremesStaysFiniteAndBelow24dBFS)
{
    const FamilyType& type = GetParam();
    const float bound = std::pow(10.0f, 24.0f / 20.0f);
    for (bool levelsToo : {false, true}) {
        for (float extreme : {-1e30f, 1e30f}) {
            ModuleHarness h(type.create(initLine(type).c_str()), 256);
            ASSERT_TRUE(h);
            prepare(h, type);
            for (int id : registeredIds(h.record())) {
                const bool level = std::find(type.levels.begin(), type.levels.end(), id) != type.levels.end();
                if (!level || levelsToo)
                    h.applyValue(id, extreme);
            }
            float loudest = 0.0f;
            // 0.5 s stretches: the DC over the excitation after its first stretch, the fall over
            // two seconds of silent inputs.
            module_checks::ExtremesAtTheOutput extremes(type.outputs, 22050);
            for (int block = 0; block < 2 * 345; ++block) {
                const bool excited = block < 345;
                for (int k = 1; k <= type.inputs; ++k)
                    for (float& x : h.in(k))
                        x = excited ? static_cast<float>(platform::random15()) / 16383.5f - 1.0f : 0.0f;
                if (type.kind == Kind::Hub)
                    runHubBlock(h, block * 256L, 256);
                else
                    h.process();
                for (int k = 1; k <= type.outputs; ++k)
                    for (float x : h.out(k)) {
                        ASSERT_TRUE(std::isfinite(x)) << "extreme " << extreme << " block " << block;
                        loudest = std::fmax(loudest, std::fabs(x));
                        if (excited && block >= 86)
                            extremes.excited(k, x);
                        else if (!excited)
                            extremes.after(x);
                    }
            }
            if (!levelsToo) {
                EXPECT_LT(loudest, bound) << "every parameter at " << extreme;
                // The hub's outputs are pitches and levels, not audio.
                if (type.kind != Kind::Hub)
                    extremes.check("every parameter at " + std::to_string(extreme));
            }
        }
    }
}

// The resonator pair rings at the asked pitch (struck by a click, 2 octaves down to 2 octaves
// up); the hub's pitch outputs carry the asked note in octaves. The noise source has no pitch.
// The rows with a pitch: the resonator pair and the hub.
std::vector<FamilyType> pitchedTypes()
{
    std::vector<FamilyType> pitched;
    for (const FamilyType& type : familyTypes())
        if (type.kind != Kind::NoiseSource && type.kind != Kind::Audio)
            pitched.push_back(type);
    return pitched;
}

class PitchedResonatorFamily : public ResonatorFamily {};

TEST_P(PitchedResonatorFamily, SoundsAtTheNoteAsked)
{
    const FamilyType& type = GetParam();
    for (int note = 36; note <= 96; note += 12) {
        const double octaves = (note - 60) / 12.0;
        ModuleHarness h(type.create(initLine(type).c_str()), 512);
        ASSERT_TRUE(h);
        if (type.kind == Kind::Hub) {
            h.read("tune_source 1 }");
            std::unique_ptr<midi_input_state, StateDeleter> state(midi_state_new());
            state->events.addEvent(0, 0x90, static_cast<std::uint8_t>(note), 90);
            h.record()->dispatch(h.record(), kCapabilityMidiInput, state.get(), 0);
            h.process(16);
            EXPECT_EQ(h.out(1)[15], 1.0f);
            EXPECT_FLOAT_EQ(h.out(2)[15], static_cast<float>(octaves)) << note;
            EXPECT_FLOAT_EQ(h.out(3)[15], static_cast<float>(octaves)) << note;
            continue;
        }
        const long total = 16384;
        const std::vector<float> out = h.renderInBlocks(total, [&](long n, int inlet) -> float {
            switch (inlet) {
            case 1: return 1.0f;
            case 2: return n == 0 ? 1.0f : 0.0f;
            case 3:
            case 6: return static_cast<float>(octaves);
            default: return 0.0f;
            }
        });
        const double asked = Resonator::kReferenceHz * std::exp2(octaves);
        const double found = test_support::partialNear(out, 2048, 8192, 44100.0, asked);
        EXPECT_NEAR(test_support::cents(found, asked), 0.0, 5.0) << "note " << note;
    }
}

// A creation text without a usable sample rate still makes a module that runs at 44100 Hz; a rate
// that was given but cannot be used is reported with the type's id.
TEST_P(ResonatorFamily, CreationTextsWithoutAUsableRateAreReportedNotFatal)
{
    const FamilyType& type = GetParam();
    struct Line {
        const char* text;
        bool reported;
    };
    const bool checksRate = type.kind == Kind::ResonatorPair || type.kind == Kind::NoiseSource;
    for (const Line& line : {Line{"", false}, Line{"m", false}, Line{"abc def m", false}, Line{"nan 1024 m", false},
                             Line{"0 1024 m", checksRate}, Line{"500 1024 m", checksRate},
                             Line{"-44100 1024 m", checksRate}, Line{"99999999 1024 m", checksRate}}) {
        engine_message_format("%s", "");
        ModuleHarness h(type.create(line.text), 256);
        ASSERT_TRUE(h) << line.text;
        const std::string message = engine_message();
        if (line.reported) {
            EXPECT_NE(message.find(type.id), std::string::npos) << line.text << ": " << message;
        }
        for (int block = 0; block < 20; ++block) {
            for (int k = 1; k <= type.inputs; ++k)
                for (int i = 0; i < 256; ++i)
                    h.in(k)[static_cast<std::size_t>(i)] = feed(type, block * 256L + i, k);
            h.process();
            for (int k = 1; k <= type.outputs; ++k)
                for (float x : h.out(k))
                    ASSERT_TRUE(std::isfinite(x)) << line.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ResonatorFamily, ::testing::ValuesIn(familyTypes()),
                         [](const ::testing::TestParamInfo<FamilyType>& info) { return std::string(info.param.id); });
INSTANTIATE_TEST_SUITE_P(Types, PitchedResonatorFamily, ::testing::ValuesIn(pitchedTypes()),
                         [](const ::testing::TestParamInfo<FamilyType>& info) { return std::string(info.param.id); });

} // namespace
