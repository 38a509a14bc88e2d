// What every type of the drum family must do, as one table over the types: creation by type id
// through synthGraph.add; runs of any length from 1 to 1024 frames, each writing exactly its frames
// and giving the same result; parameter text that survives a round trip under a foreign locale;
// parameter sweeps and values that are not numbers keeping the output finite; full-scale noise with
// the parameters at their extremes staying finite and below +24 dBFS; a pitched type sounding at the
// note asked across its range; and creation texts the module cannot use refused or still making a
// working module.

#include "tests/modules/drums/drum_module_rig.h"
#include "tests/modules/drums/drum_sound_files.h"
#include "tests/support/case_names.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/module_checks.h"
#include "tests/support/signals.h"

#include "engine/module.h"
#include "engine/vocabulary.h"
#include "modules/drums/drum_noise_generator.h"
#include "modules/drums/drum_noise_source.h"
#include "modules/drums/drum_resonator.h"
#include "modules/drums/drum_sound_player.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/parameter.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using drum_test::Event;
using drum_test::Rendered;
using drum_test::Rig;

constexpr int kRate = 44100;
constexpr float kPlus24dBFS = 15.848932f;  // 10^(24/20)

// How a pitched type is asked for a note: through a parameter in semitones or an input in octaves
// above middle C.
struct Pitch {
    int parameter = -1;          // the pitch parameter (semitones), or -1
    int inlet = 0;               // the pitch input (octaves above middle C), or 0
    double hzAtZero = 0.0;       // the frequency at a setting of 0
    std::vector<double> settings = {};
};

struct DrumType {
    const char* id;
    const char* fields;  // the module's own creation fields: port counts where they come from the text
    int inputs;
    int outputs;
    bool midiIn;         // input 1 carries MIDI
    bool audioOut;       // output 1 and up carry audio (not MIDI, not control signals)
    bool portsFromText;  // the port counts are the two numbers of `fields`
    int hostChannels;    // the host output channels it fills (dispatch code 3)
    // The test signal on input `inlet` at frame n in the block checks.
    float (*signal)(long n, int inlet) = nullptr;
    // Makes a fresh module sound in the checks and fixes its random seed; null: nothing to do.
    void (*prepare)(module_record*) = nullptr;
    // Largest difference allowed between renders in runs of different lengths, relative to the peak,
    // after the first `settleFrames` frames; 0: the same to the bit, events included. A type that
    // aims its glides at the start of each run (level and filter glides from their start values)
    // follows a slower curve in short runs until they arrive, and lands a few float steps apart.
    double blockTolerance = 0.0;
    long settleFrames = 0;
    // Parameters whose value is by definition a gain on the output (a volume, a velocity or LFO depth
    // of the level): at the ends of their ranges they scale the output as asked, so the level bound
    // is checked with them at their defaults.
    std::vector<int> levelParameters = {};
    Pitch pitch = {};
};

// Failure messages name the case, not its bytes.
void PrintTo(const DrumType& type, std::ostream* os)
{
    *os << type.id;
}

void setValue(module_record* record, int id, float value)
{
    parameter_event e{};
    e.kind = kParameterEventValue;
    e.parameter_id = id;
    e.value = value;
    record->apply_parameter_event(record, &e);
}

void setMidiValue(module_record* record, int id, std::int32_t value)
{
    parameter_event e{};
    e.kind = kParameterEventMidiValue;
    e.parameter_id = id;
    e.midi_value = value;
    record->apply_parameter_event(record, &e);
}

template <typename Module>
Module& objectOf(module_record* record)
{
    return *static_cast<Module*>(module_state(record));
}

void prepareNoiseSource(module_record* record)
{
    objectOf<pellavin::NoiseSource>(record).noise.state = 12345u;
    setValue(record, pellavin::NoiseSource::kDelay, 0.002f);
    setValue(record, pellavin::NoiseSource::kAttack, 0.002f);
    setValue(record, pellavin::NoiseSource::kDensity, 20000.0f);
}

void prepareNoise(module_record* record)
{
    objectOf<pellavin::Noise>(record).generator.seed(12345u);
    setValue(record, pellavin::Noise::kDensity, 30000.0f);
}

// The sample player's sound: one second of a 441 Hz sine at full scale, in the samples folder of
// the suite's scratch user data folder.
const char* const kToneFile = "checklist/tone.wav";

void preparePlayer(module_record* record)
{
    ASSERT_EQ(drum_test::loadPath(record, kToneFile).accepted, 1);
    setValue(record, pellavin::SoundPlayer::kLength, 1.0f);
    setValue(record, pellavin::SoundPlayer::kAttack, 0.001f);
    setValue(record, pellavin::SoundPlayer::kRelease, 0.01f);
    setValue(record, pellavin::SoundPlayer::kVoiceCount, 6.0f);
}

// A loud, changing tone, different on every input.
float changingTone(long n, int inlet)
{
    return static_cast<float>(1.3 * std::sin(0.002 * static_cast<double>(n) * static_cast<double>(n % 997 + inlet)) *
                              std::exp(-0.0003 * static_cast<double>(n % 4000)));
}

// The envelope's: input 1 a gate high for 300 of every 1000 frames, its choke a short pulse now and
// then, its velocity a slow tone.
float envelopeSignal(long n, int inlet)
{
    if (inlet == 1)
        return n % 1000 < 300 ? 1.0f : 0.0f;
    if (inlet == 3)
        return n % 2500 == 2400 ? 1.0f : 0.0f;
    return static_cast<float>(std::sin(0.001 * static_cast<double>(n)));
}

// The gate high for 300 of every 1000 frames on input 1, the other inputs steady (controls that a
// type reads at run starts then do not depend on where a run starts).
float noiseSourceSignal(long n, int inlet)
{
    static const float steady[] = {0.0f, 0.3f, 0.8f, 0.2f, 0.5f};
    return inlet == 1 ? (n % 1000 < 300 ? 1.0f : 0.0f) : steady[inlet - 1];
}

float noiseSignal(long, int inlet)
{
    static const float steady[] = {0.9f, 0.5f, 0.3f};
    return steady[inlet - 1];
}

float playerSignal(long n, int inlet)
{
    static const float steady[] = {0.0f, 0.5f, 0.0f};
    return inlet == 1 ? (n % 1000 < 300 ? 1.0f : 0.0f) : steady[inlet - 1];
}

// The resonator's: the trigger high for 300 of every 1000 frames, a short burst of excitation at each
// rise, the pitch of A drifting by half an octave, the pitch of B the same, every other input a slow
// modulation.
float resonatorSignal(long n, int inlet)
{
    if (inlet == 1)
        return n % 1000 < 300 ? 1.0f : 0.0f;
    if (inlet == 2)
        return n % 1000 < 8 ? static_cast<float>(0.8 * std::sin(1.7 * static_cast<double>(n))) : 0.0f;
    if (inlet == 6)
        return static_cast<float>(0.5 * std::sin(0.0007 * static_cast<double>(n)));
    return static_cast<float>(0.6 * std::sin(0.0013 * static_cast<double>(n) + inlet));
}

using NS = pellavin::NoiseSource;
using NZ = pellavin::Noise;
using SP = pellavin::SoundPlayer;

const std::vector<DrumType>& drumTypes()
{
    static const std::vector<DrumType> types = {
        {"pellavin_dispatcher", "1 8", 1, 8, true, false, true, 0, changingTone},
        {"pellavin_midi_polyphony_manager", "", 1, 4, true, false, false, 0, changingTone},
        {"pellavin_midi_to_cv", "", 1, 6, true, false, false, 0, changingTone},
        {"pellavin_envelope", "", 3, 1, false, true, false, 0, envelopeSignal},
        {"pellavin_mixer", "3 8", 3, 8, false, true, true, 0, changingTone},
        {"pellavin_resonator_mixer", "", 3, 1, false, true, false, 0, changingTone},
        {"pellavin_mono_limiter", "", 1, 1, false, true, false, 0, changingTone},
        {"pellavin_mono_vu_meter", "", 1, 0, false, false, false, 0, changingTone},
        {"pellavin_multi_output", "2 0", 2, 0, false, false, true, 2, changingTone},
        {"pellavin_mono_time_saver", "4 0", 4, 0, false, false, true, 0, changingTone},
        {"pellavin_noise_source", "", 5, 1, false, true, false, 0, noiseSourceSignal, prepareNoiseSource, 1e-4, 1000,
         {NS::kVolumePitchMod, NS::kVolumeVelMod, NS::kVolumeLfoMod, NS::kMixVolume}},
        {"pellavin_noise", "", 3, 1, false, true, false, 0, noiseSignal, prepareNoise, 0.0, 0,
         {NZ::kVolumeVelMod, NZ::kVolumeLfoMod}},
        {"pellavin_sound_player", "", 3, 2, false, true, false, 0, playerSignal, preparePlayer, 0.0, 0,
         {SP::kVolume1, SP::kVolume2, SP::kVelocity},
         Pitch{SP::kPitch, 0, 441.0, {-24.0, -12.0, -7.0, -1.0, 0.0, 3.0, 12.0, 24.0}}},
        {"pellavin_resonator", "", 7, 1, false, true, false, 0, resonatorSignal, nullptr, 0.0, 0, {},
         Pitch{-1, 6, 261.6255653005986, {-3.0, -1.5, 0.0, 1.25, 2.5, 4.0}}},
    };
    return types;
}

// The rows with a pitch.
std::vector<DrumType> pitchedTypes()
{
    std::vector<DrumType> pitched;
    for (const DrumType& type : drumTypes())
        if (type.pitch.parameter >= 0 || type.pitch.inlet > 0)
            pitched.push_back(type);
    return pitched;
}

std::string caseName(const ::testing::TestParamInfo<DrumType>& info)
{
    return case_names::fromText(info.param.id, info.index);
}

// Notes, releases, retriggers, a bend, a controller, a pressure and a tuning, on channels 1 and 10.
std::vector<Event> playedEvents()
{
    return {
        {3, 0x90, 36, 100},   {40, 0x90, 38, 127},  {41, 0xB0, 7, 90},   {200, 0xE0, 127, 127},
        {333, 0x80, 36, 0},   {334, 0x90, 36, 64},  {500, 0xA0, 60, 80}, {700, 0x90, 37, 20},
        {701, 0x99, 40, 90},  {1000, 0x90, 38, 0},  {1024, 0x90, 60, 90}, {1030, 0x90, 60, 91},
        {1500, 0xF0, 0x80, 60, 0.25f}, {2047, 0xE0, 0, 32}, {2048, 0x89, 40, 0}, {3000, 0x90, 61, 127},
        {3100, 0x80, 61, 100}, {4000, 0x90, 36, 5},
    };
}

// Full-scale white noise, the same for a given frame and input whatever the run length.
float fullScaleNoise(long n, int inlet)
{
    std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + static_cast<std::uint32_t>(inlet) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x) / 2147483648.0f - 1.0f;
}

// The two ends of a parameter's range; the MIDI range where it has no range of its own units.
std::pair<float, float> rangeOf(Parameter* p)
{
    if (auto* direct = dynamic_cast<DirectParameter*>(p))
        return {direct->min, direct->max};
    if (auto* smooth = dynamic_cast<DirectSmoothParameter*>(p))
        return {smooth->min, smooth->max};
    return {0.0f, 127.0f};
}

std::pair<float, float> rangeOf(const Rig& rig, int id)
{
    parameter_node* node = module_find_parameter_by_id(rig.record(), id);
    return node ? rangeOf(node->parameter) : std::pair<float, float>{0.0f, 127.0f};
}

// Sets parameter `id` to the `high` or low end of its range (its panel range when `panel`); an end
// that is unbounded (a gain up to 1.7e38, a modulation offset, a tuning) is taken to +-1 there, since
// a factor of 1e38 is not a level any signal can keep below a bound.
void setToEnd(Rig& rig, int id, bool high, bool panel)
{
    const auto [low, top] = rangeOf(rig, id);
    if (panel)
        rig.setMidiFloat(id, high ? 127.0f : 0.0f);
    else
        rig.set(id, high ? top : low);
    const float v = rig.value(id);
    if (std::fabs(v) >= 1e30f || (std::fabs(v) > 1.0f && (std::fabs(low) >= 1e30f || std::fabs(top) >= 1e30f)))
        rig.set(id, v < 0.0f ? -1.0f : 1.0f);
}

bool isLevel(const DrumType& type, int id)
{
    for (int level : type.levelParameters)
        if (id == level || id == level + kAutoModulatorIdOffset)
            return true;
    return false;
}

bool allFinite(const Rendered& r)
{
    for (const auto& channel : r.audio)
        for (float x : channel)
            if (!std::isfinite(x))
                return false;
    return true;
}

// Runs one run of `frames` frames with full-scale noise from frame `from` on every audio input and
// the played events on MIDI input 1; true when every audio output is finite. Adds the largest
// magnitude of the audio outputs to `peak` when given.
bool noisyRunIsFinite(Rig& rig, int frames = 64, long from = 0, float* peak = nullptr)
{
    for (int k = 1; k <= rig.inputs(); ++k)
        if (!rig.midiIn(k))
            for (int i = 0; i < frames; ++i)
                rig.in(k)[static_cast<std::size_t>(i)] = fullScaleNoise(from + i, k);
    if (rig.midiIn(1))
        for (const Event& e : playedEvents())
            if (e.time < static_cast<std::uint32_t>(frames))
                rig.send(e);
    rig.run(frames);
    for (int k = 1; k <= rig.outputs(); ++k)
        if (!rig.midiOut(k))
            for (int i = 0; i < frames; ++i) {
                const float x = rig.out(k)[static_cast<std::size_t>(i)];
                if (!std::isfinite(x))
                    return false;
                if (peak)
                    *peak = std::max(*peak, std::fabs(x));
            }
    return true;
}

class DrumChecklist : public graph_script_test::GraphScript, public ::testing::WithParamInterface<DrumType> {
protected:
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<drum_test::ScratchFolder>();
        drum_test::writeSample(*scratch, kToneFile, drum_test::floatWav(drum_test::sine(441.0, kRate, kRate)));
    }
    static void TearDownTestSuite() { scratch.reset(); }

    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &graph_script_test::interfaceRepository();
    }

    // A fresh module of the row's type, prepared, in runs of at most `block` frames.
    static std::unique_ptr<Rig> fresh(const DrumType& type, int block = 64)
    {
        auto rig = std::make_unique<Rig>(type.id, type.fields, block);
        if (*rig && type.prepare)
            type.prepare(rig->record());
        return rig;
    }

    // Renders `total` frames in runs of `block` from a fresh module; a module that fills host
    // channels gets two of `total` frames, which join the result.
    static Rendered renderAlone(const DrumType& type, int block, long total)
    {
        platform::seedRandom(1);
        const std::unique_ptr<Rig> rig = fresh(type, block);
        if (!*rig)
            return {};
        std::vector<std::vector<float>> channels(static_cast<std::size_t>(type.hostChannels),
                                                 std::vector<float>(static_cast<std::size_t>(total), 9.0f));
        std::vector<float*> pointers;
        for (auto& c : channels)
            pointers.push_back(c.data());
        if (type.hostChannels > 0)
            rig->record()->dispatch(rig->record(), kCapabilityAudioOutput, pointers.data(),
                                    static_cast<std::uint32_t>(pointers.size()));
        Rendered result = rig->render(total, block, playedEvents(), type.signal);
        for (auto& c : channels)
            result.audio.push_back(c);
        return result;
    }

    static std::unique_ptr<drum_test::ScratchFolder> scratch;
};

std::unique_ptr<drum_test::ScratchFolder> DrumChecklist::scratch;

using DrumPitch = DrumChecklist;

TEST_P(DrumChecklist, SynthGraphAddCreatesItByTypeIdAndTheGraphRendersIt)
{
    const DrumType& type = GetParam();
    std::string body = std::string("g.add('m', '") + type.id + "', '" + type.fields + "')\n" +
                       "g.add('out', 'stereo_audio_out')\n";
    if (!type.midiIn && type.inputs > 0)
        body += "g.add('src', 'constant', '1')\ng.connect('src', 1, 'm', 1)\n";
    if (type.audioOut)
        body += "g.connect('m', 1, 'out', 1)\n";
    build(body);
    ASSERT_EQ(buildError(), "nil");
    module_record* m = module("m");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_name, type.id);
    EXPECT_STREQ(m->instance_name, "m");
    EXPECT_EQ(m->input_count, type.inputs);
    EXPECT_EQ(m->output_count, type.outputs);
    for (int frames : {1, 2, 100, 513, 1024, 256, 256, 256, 256}) {
        render(frames);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << frames;
    }
}

TEST_P(DrumChecklist, EveryRunLengthFromOneTo1024WritesItsFramesAndGivesTheSameResult)
{
    const DrumType& type = GetParam();
    // A run writes its own frames of every audio output and no more.
    {
        constexpr float kSentinel = 7.0f;
        const std::unique_ptr<Rig> rig = fresh(type, 1024);
        ASSERT_TRUE(*rig);
        long done = 0;
        for (int n : {1, 2, 3, 64, 257, 511, 512, 1000, 1023, 1024}) {
            for (int k = 1; k <= type.outputs; ++k)
                if (!rig->midiOut(k))
                    std::fill(rig->out(k).begin(), rig->out(k).end(), kSentinel);
            for (int k = 1; k <= type.inputs; ++k)
                if (!rig->midiIn(k))
                    for (int i = 0; i < n; ++i)
                        rig->in(k)[static_cast<std::size_t>(i)] = type.signal(done + i, k);
            rig->run(n);
            done += n;
            for (int k = 1; k <= type.outputs; ++k)
                if (!rig->midiOut(k))
                    for (int i = 0; i < 1024; ++i) {
                        const float x = rig->out(k)[static_cast<std::size_t>(i)];
                        ASSERT_TRUE(i < n ? std::isfinite(x) : x == kSentinel)
                            << n << " frames, output " << k << " frame " << i;
                    }
        }
    }

    const long total = 6000;
    const Rendered reference = renderAlone(type, 1024, total);
    ASSERT_EQ(reference.audio.size(), static_cast<std::size_t>(type.outputs + type.hostChannels));
    ASSERT_TRUE(allFinite(reference));
    float peak = 0.0f;
    for (const auto& channel : reference.audio)
        for (float x : channel)
            peak = std::max(peak, std::fabs(x));
    if (type.prepare || type.pitch.inlet > 0)
        EXPECT_GT(peak, 1e-4f) << "the test signal makes the module sound";
    for (int block : {1, 2, 7, 64, 333, 1000, 1023}) {
        const Rendered other = renderAlone(type, block, total);
        if (type.blockTolerance == 0.0) {
            ASSERT_EQ(other.audio, reference.audio) << "runs of " << block;
            ASSERT_EQ(other.events, reference.events) << "runs of " << block;
            continue;
        }
        ASSERT_EQ(other.audio.size(), reference.audio.size());
        for (std::size_t k = 0; k < reference.audio.size(); ++k)
            for (std::size_t i = static_cast<std::size_t>(type.settleFrames); i < reference.audio[k].size(); ++i)
                ASSERT_LE(std::fabs(other.audio[k][i] - reference.audio[k][i]), type.blockTolerance * peak)
                    << "runs of " << block << ", output " << k + 1 << " frame " << i;
        ASSERT_EQ(other.events, reference.events) << "runs of " << block;
    }
}

// Written under a global locale with a decimal comma, the text has points and reads back into a
// fresh module as the same text, leaving what follows its block unread.
TEST_P(DrumChecklist, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const DrumType& type = GetParam();
    // Values in panel units, then in the parameter's own (0.37 where its range holds it, else 37 %
    // of the way up).
    for (int setting = 0; setting < 3; ++setting) {
        module_checks::RoundTripOptions options;
        options.what = "setting " + std::to_string(setting);
        module_checks::expect_text_round_trip(
            [&] { return fresh(type); },
            [&](Rig& first) {
                for (const auto& [id, name] : first.parameters()) {
                    const auto [low, high] = rangeOf(first, id);
                    if (setting == 0)
                        first.setMidiFloat(id, 0.373f);
                    else if (setting == 1)
                        first.setMidiFloat(id, 42.0f);
                    else
                        first.set(id, low <= 0.37f && 0.37f <= high ? 0.37f : low + 0.37f * (high - low));
                }
            },
            [&](Rig& again) { EXPECT_TRUE(noisyRunIsFinite(again)) << "setting " << setting; }, options);
    }
}

TEST_P(DrumChecklist, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const DrumType& type = GetParam();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {-1.7e38f, -1e30f, -1e10f, -1.0f, 0.0f, 0.5f, 1.0f, 100.0f, 1e10f, 1e30f, 1.7e38f, kNan, kInf, -kInf};
    const std::vector<std::pair<int, std::string>> parameters = fresh(type)->parameters();
    for (const auto& [id, name] : parameters) {
        const std::unique_ptr<Rig> owned = fresh(type);
        Rig& rig = *owned;
        long n = 0;
        auto finite = [&] {
            const bool ok = noisyRunIsFinite(rig, 64, n);
            n += 64;
            return ok;
        };
        // The panel range, then the parameter's own.
        for (int midi = 0; midi <= 128; midi += 7) {
            rig.setMidiFloat(id, static_cast<float>(midi > 127 ? 127 : midi));
            ASSERT_TRUE(finite()) << name << " at " << midi;
        }
        const auto [low, high] = rangeOf(rig, id);
        for (int step = 0; step <= 16; ++step) {
            const float v = low + (high - low) * static_cast<float>(step) / 16.0f;
            rig.set(id, v);
            ASSERT_TRUE(finite()) << name << " swept to " << v;
        }
        for (float v : values) {
            for (int kind = 0; kind < 3; ++kind) {
                if (kind == 0)
                    rig.set(id, v);
                else if (kind == 1)
                    rig.setMidiFloat(id, v);
                else
                    setMidiValue(rig.record(), id, v > 0.0f ? 2147483647 : -2147483647);
                ASSERT_TRUE(finite()) << name << " = " << v << " as event kind " << kind;
            }
            rig.record()->reset(rig.record());
            ASSERT_TRUE(finite()) << name << " = " << v << " after a reset";
            rig.rest(64);
        }
        for (const char* text : {"nan", "inf", "-inf", "1e39", "-1e39", "1e30", "-1e30", "0"}) {
            rig.load(name + " " + text + " }");
            ASSERT_TRUE(finite()) << name << " loaded as " << text;
            rig.record()->reset(rig.record());
            ASSERT_TRUE(finite()) << name << " loaded as " << text << " after a reset";
        }
    }
    // Every value at once read back as each of the texts.
    const std::unique_ptr<Rig> rig = fresh(type);
    for (const char* text : {"nan", "inf", "-inf", "1e30", "-1e30", "0"}) {
        std::string body;
        for (const auto& [id, name] : parameters)
            body += name + " " + text + "\n";
        rig->load(body + "}");
        for (int run = 0; run < 20; ++run)
            ASSERT_TRUE(noisyRunIsFinite(*rig, 64, run * 64L)) << "every value " << text;
    }
}

// Full-scale noise on every input: every parameter together at the bottom, then the top of its
// range; every parameter at the ends of its panel range, all together and alternating; and each
// parameter alone at either end of its range. Level parameters stay at their defaults, and an
// unbounded end is taken to +-1 (setToEnd).
TEST_P(DrumChecklist, FullScaleNoiseWithParametersAtTheirExtremesStaysFiniteAndBelow24dBFS)
{
    const DrumType& type = GetParam();
    const std::vector<std::pair<int, std::string>> parameters = fresh(type)->parameters();
    auto play = [&](Rig& rig, long frames, const std::string& what) {
        float peak = 0.0f;
        for (long done = 0; done < frames; done += 512)
            ASSERT_TRUE(noisyRunIsFinite(rig, 512, done, type.audioOut ? &peak : nullptr)) << what;
        EXPECT_LT(peak, kPlus24dBFS) << what;
    };
    for (bool high : {false, true}) {
        const std::unique_ptr<Rig> rig = fresh(type, 512);
        for (const auto& [id, name] : parameters)
            if (!isLevel(type, id))
                setToEnd(*rig, id, high, false);
        const std::string what = high ? "every parameter at the top" : "every parameter at the bottom";
        play(*rig, 40 * 512, what);
        if (!type.audioOut)
            continue;
        // Then two seconds more of the noise, its DC measured, and two seconds of silent inputs, in
        // which what sounded falls (half-second stretches).
        module_checks::ExtremesAtTheOutput extremes(rig->outputs(), kRate / 2);
        for (long done = 0; done < 4L * kRate; done += 512) {
            const bool excited = done < 2L * kRate;
            if (excited) {
                ASSERT_TRUE(noisyRunIsFinite(*rig, 512, 40 * 512 + done)) << what;
            } else {
                for (int k = 1; k <= rig->inputs(); ++k)
                    std::fill(rig->in(k).begin(), rig->in(k).begin() + 512, 0.0f);
                rig->run(512);
            }
            for (int k = 1; k <= rig->outputs(); ++k)
                for (int i = 0; i < 512; ++i) {
                    const float x = rig->out(k)[static_cast<std::size_t>(i)];
                    ASSERT_TRUE(std::isfinite(x)) << what;
                    if (excited)
                        extremes.excited(k, x);
                    else
                        extremes.after(x);
                }
        }
        // The envelope's output is a level, not audio.
        extremes.check(what, std::string(type.id) == "pellavin_envelope");
    }
    for (int pattern = 0; pattern < 4; ++pattern) {
        const std::unique_ptr<Rig> rig = fresh(type, 512);
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (!isLevel(type, parameters[i].first))
                setToEnd(*rig, parameters[i].first,
                         pattern == 1 || (pattern == 2 && i % 2 == 0) || (pattern == 3 && i % 2 == 1), true);
        play(*rig, 4L * kRate, "panel pattern " + std::to_string(pattern));
    }
    for (const auto& [id, name] : parameters) {
        if (isLevel(type, id))
            continue;
        for (bool high : {false, true}) {
            const std::unique_ptr<Rig> rig = fresh(type, 512);
            setToEnd(*rig, id, high, false);
            play(*rig, kRate / 2, name + (high ? " at the top" : " at the bottom"));
        }
    }
}

TEST_P(DrumChecklist, CreationTextsItCannotUseAreRefusedOrStillMakeAWorkingModule)
{
    const DrumType& type = GetParam();
    const ModuleCreator create = drum_test::creatorOf(type.id);
    ASSERT_NE(create, nullptr);
    if (type.portsFromText) {
        // Port counts it cannot have are refused.
        for (const char* text : {"44100 1024 -1 2 m", "44100 1024 2 -5 m", "44100 1024 5000 2 m", "44100 1024 2 1025 m"})
            EXPECT_EQ(create(text), nullptr) << text;
        build(std::string("g.add('m', '") + type.id + "', '-3 2')");
        EXPECT_NE(buildError().find("Could not create module m"), std::string::npos) << buildError();
        EXPECT_EQ(module("m"), nullptr);
    } else {
        // It takes nothing of its own from the text: stray words are no error.
        build(std::string("g.add('m', '") + type.id + "', 'stray words 3')");
        EXPECT_EQ(buildError(), "nil");
    }
    // A sample rate or counts that cannot be read leave defaults (no ports where the counts are
    // missing); an absurd sample rate or largest run is used as given without breaking the
    // arithmetic.
    const std::string fields = *type.fields ? std::string(type.fields) + " " : std::string();
    std::vector<std::string> texts = {"", "nonsense", "44100", "m", "abc def m",
                                      "0 1024 " + fields + "m", "-44100 1024 " + fields + "m",
                                      "nan 1024 " + fields + "m", "4294967295 1024 " + fields + "m",
                                      "4294967295 1 " + fields + "m", "1e12 x " + fields + "m"};
    if (!type.portsFromText)
        texts.push_back("44100 1024 stray words m");
    for (const std::string& text : texts) {
        Rig rig(create, text, 256);
        ASSERT_TRUE(rig) << "\"" << text << "\"";
        for (int run = 0; run < 20; ++run)
            ASSERT_TRUE(noisyRunIsFinite(rig, 256, run * 256L)) << "\"" << text << "\"";
        rig.rest(256);
        EXPECT_TRUE(noisyRunIsFinite(rig, 256)) << "\"" << text << "\"";
    }
}

// A note asked through a pitch parameter sounds with the player gated from its second run on, its
// frequency measured from the zero crossings of the first 8192 frames of the note (shorter at the
// highest pitch: the sound ends). A note asked through a pitch input is struck once, and its lowest
// partial found in the spectrum.
TEST_P(DrumPitch, SoundsAtTheNoteAskedAcrossItsRange)
{
    const DrumType& type = GetParam();
    for (double setting : type.pitch.settings) {
        if (type.pitch.parameter >= 0) {
            const std::unique_ptr<Rig> rig = fresh(type, 1024);
            rig->set(type.pitch.parameter, static_cast<float>(setting));
            std::vector<float> out;
            for (int block = 0; block < 12; ++block) {
                std::fill(rig->in(1).begin(), rig->in(1).end(), block == 0 ? 0.0f : 1.0f);
                rig->run(1024);
                if (block > 0)
                    out.insert(out.end(), rig->out(1).begin(), rig->out(1).end());
            }
            const double expected = type.pitch.hzAtZero * std::pow(2.0, setting / 12.0);
            const std::size_t span =
                static_cast<std::size_t>(std::min(8192.0, 0.9 * kRate / std::pow(2.0, setting / 12.0)));
            const double measured = test_support::risingCrossingFrequency(out, 64, span, kRate);
            EXPECT_NEAR(test_support::cents(measured, expected), 0.0, 5.0)
                << "pitch " << setting << ": " << measured << " Hz, asked " << expected << " Hz";
            continue;
        }
        const double hz = type.pitch.hzAtZero * std::pow(2.0, setting);
        const std::unique_ptr<Rig> rig = fresh(type, 256);
        const Rendered out = rig->render(32768, 256, {}, [&](long n, int inlet) {
            if (inlet == type.pitch.inlet)
                return static_cast<float>(setting);
            if (inlet == 1)
                return n >= 10 && n < 100 ? 1.0f : 0.0f;
            if (inlet == 2)
                return n == 10 ? 1.0f : 0.0f;
            return 0.0f;
        });
        const std::vector<double> spectrum = test_support::magnitudes(test_support::hannSpectrum(out.audio[0], 0, 32768));
        const double binHz = kRate / 32768.0;
        const auto bin = test_support::strongestBin(spectrum, static_cast<std::size_t>(hz * 0.94 / binHz),
                                                    static_cast<std::size_t>(hz * 1.06 / binHz));
        const double found = test_support::interpolatedBin(spectrum, bin) * binHz;
        EXPECT_NEAR(test_support::cents(found, hz), 0.0, 5.0) << "pitch " << setting << ": " << found << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DrumChecklist, ::testing::ValuesIn(drumTypes()), caseName);
INSTANTIATE_TEST_SUITE_P(PitchedTypes, DrumPitch, ::testing::ValuesIn(pitchedTypes()), caseName);

} // namespace
