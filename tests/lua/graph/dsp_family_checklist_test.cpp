// The module checklist over the shared-DSP class modules and the generic envelopes and sources:
// each type is created by its id through synthGraph.add and renders in the graph; its record
// renders blocks of 1 to 1024 frames; its parameter text round-trips in the C locale whatever the
// global locale; sweeps of every parameter and NaN or infinite values keep the output finite; and
// unreadable creation texts either still make a working module (types without arguments of their
// own) or are refused with an error (types whose init line carries numbers).

#include "tests/support/graph_script_fixture.h"
#include "tests/support/record_calls.h"

#include "engine/ports.h"
#include "modules/modal/mallet.h"
#include "parameters/parameter.h"
#include "platform/text.h"

#include <cmath>
#include <ostream>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace graph_script_test {
namespace {

// A parameter of a record module that keeps plain values: its panel index and its saved-text key.
struct PanelParameter {
    int index;
    const char* key;
};

struct FamilyType {
    const char* id;
    int inputs;
    int outputs;
    // Record modules with hand-written parameters list them here; class modules register
    // Parameter objects, which the tests find in the record's list.
    std::vector<PanelParameter> panel = {};
    bool refusesUnreadableText = false;
    // Types that need a sample rate above 0 refuse a line without one and take any other.
    bool needsSampleRate = false;
    bool hasNoParameters = false;
};

// Failure messages name the case, not its bytes.
void PrintTo(const FamilyType& c, std::ostream* os)
{
    *os << c.id;
}

const std::vector<PanelParameter> kAdsrPanel = {
    {1, "attack"}, {2, "decay"}, {3, "sustain"}, {4, "release"}, {5, "linear"}};
const std::vector<PanelParameter> kAdarPanel = {{1, "attack"}, {4, "release"}, {5, "linear"}, {20, "mode"}};
const std::vector<PanelParameter> kVadsrPanel = {{1, "attack"},    {2, "decay"},       {3, "sustain"},
                                                 {4, "release"},   {5, "linear"},      {6, "attack_mod"},
                                                 {7, "decay_mod"}, {8, "sustain_mod"}, {9, "release_mod"}};
const std::vector<PanelParameter> kVadarPanel = {{1, "attack"},     {4, "release"},     {5, "linear"},
                                                 {6, "attack_mod"}, {9, "release_mod"}, {20, "mode"}};

const FamilyType kFamily[] = {
    {"korvel_filter", 1, 1},
    {"bx3_multimode_filter", 7, 1},
    {"fv3_multimode_filter", 7, 1},
    {"eq_band", 1, 1},
    {"magic_eq", 1, 1},
    {"pluckett_eq", 1, 1},
    {"channel_eq", 2, 2},
    {"brakka_stereo_amp", 3, 2},
    {"brightmere_3_resonator_mixer", 3, 1},
    {"brightmere_post_polyphony_mixer", 4, 2},
    {"velorix_mallet_post_polyphony_mixer", 4, 2},
    {"direct_sync_lfo", 3, 1},
    {"fk_stereo_lfo", 0, 2},
    {"bx3_voltage_vibrato", 2, 1},
    {"impulse_delay", 1, 1},
    {"brakka_noise_source", 4, 1},
    {"guitar_cabinet", 1, 2},
    {"mono_time_saver", 4, 0},
    {"adsr", 1, 1, kAdsrPanel, true},
    {"adar", 1, 1, kAdarPanel, true},
    {"vadsr", 5, 1, kVadsrPanel, true},
    {"vadar", 3, 1, kVadarPanel, true},
    {"noise", 0, 1},
    {"constant", 0, 1, {}, true},
    {"vcs", 2, 1, {{1, "coarse_tune"}, {2, "fine_tune"}, {3, "range"}, {5, "pitch_mod1"}, {6, "pitch_mod2"}}},
    {"vco", 3, 1,
     {{1, "coarse"}, {2, "fine"}, {3, "range"}, {4, "wave_type"}, {5, "freq_mod1"}, {6, "freq_mod2"},
      {7, "pulse_width"}, {8, "pulse_width_mod"}}, false, true},
    {"lfo", 0, 1, {{1, "frequency"}, {2, "wave_type"}, {7, "sync_on_off"}}, false, true},
    {"sync_lfo", 2, 3,
     {{1, "clock_source_param"}, {2, "tempo_coarse_param"}, {3, "tempo_fine_param"}, {4, "steps_param"},
      {5, "wave_type_param"}, {6, "wave_polarity_param"}, {7, "pulse_width_param"}, {9, "reset"}}, false, true},
    // Modulation sources, pitch modules and matrices.
    {"one_sample_pitch_wheel_source", 1, 1},
    {"brakka_midi_modulation_source", 1, 3, {}, false, false, true},
    {"bowlane_pitch_wheel_handler", 2, 4},
    {"brightmere_2_velocity_adapter", 1, 1, {}, false, false, true},
    {"brakka_custom_lfo", 3, 1},
    {"brakka_pitch_module", 4, 1},
    {"mallet_pitch_modulator", 5, 4},
    {"param_modulation_matrix", 1, 0},
    {"bw3_param_modulation_matrix", 1, 0},
    {"generic_param_modulation_matrix_4_4", 1, 0},
    {"generic_param_modulation_matrix_8_4", 1, 0},
    {"DirectModulationMatrixModule", 0, 0, {}, false, false, true},
    // Gains, mixers, selectors, meters, audio input and capture.
    {"stereo_gain", 2, 2},
    {"mono_gain_volume_cc7", 2, 1},
    {"scaler_module", 1, 1, {}, false, false, true},
    {"res_2_input_mod", 2, 1, {}, false, false, true},
    {"mixer_with_gain_2", 2, 1},
    {"mixer_with_gain_3", 3, 1},
    {"mixer_with_gain_4", 4, 1},
    {"res_mixer", 5, 2, {}, false, false, true},
    {"stereo_mix_with_gain", 4, 2},
    {"stereo_mixer_with_gain_2", 4, 2},
    {"mallet_post_polyphony_mixer", 4, 2},
    {"double_stereo_mixer", 4, 2},
    {"double_stereo_mixer_with_vu_meter", 4, 2},
    {"stereo_multi_selector", 0, 2},
    {"smooth_stereo_selector", 20, 2},
    {"korvel_stereo_crossfade", 2, 2},
    {"object", 2, 2},
    {"multichannel_audio_in", 0, 16, {}, false, false, true},
    {"repeating_gate_signal", 0, 1, {}, false, false, true},
    {"waveform", 4, 0, {}, false, false, true},
    {"mono_vu_meter", 1, 0},
    {"stereo_vu_meter", 2, 0},
    {"mini_vu_meter", 2, 0},
    {"fast_vu_meter", 2, 0, {}, false, false, true},
    {"level_rms", 1, 0},
    // The guitar-strum engine.
    {"pluckett_midi_to_cv", 1, 42},
    {"pluckett_chord_detector", 1, 1},
    {"pluckett_2_chord_detector", 1, 1},
    {"pluckett_auto_chord", 1, 1},
    {"pluckett_auto_chord_immediate_refresh", 1, 1},
    {"pluckett_string_mixer", 6, 1},
    {"pluckett_2_string_mixer", 7, 1},
    {"pluckett2_low_cut", 1, 1},
    {"pluckett_slow_rms", 1, 0, {}, false, false, true},
    {"dist_waveshaper", 1, 1},
    {"guitar_cabinet_2", 1, 1},
    {"pluckett_2_strummer", 1, 1},
    {"pluckett_keyswitch", 1, 2},
    {"pluckett_2_keyswitch", 1, 2},
    {"pluckett_mode_keyswitch", 2, 3},
    {"pluckett_sort_keyswitch", 1, 1, {}, false, false, true},
    {"guitar_amplifier", 1, 1},
    {"guitar_amplifier_fv3", 1, 1},
    {"dist_waveshaper_with_tone", 1, 1},
    {"guitar_spring_reverb", 1, 1},
    {"pluckett_string_mapper", 1, 1, {}, false, false, true},
    {"pluckett_side_chain_mixer", 4, 2},
    {"pluckett_tone_modulation_amount", 7, 6},
    {"multi_effect", 2, 2},
    {"module_reorderer", 12, 4},
};

// The text the graph host writes for a type when the script gives none: the catalogue's defaults.
std::string defaultArguments(const char* id);

ModuleCreator creatorOf(const char* id)
{
    CModuleType* type = interfaceRepository().findModuleType(id);
    return type ? type->getCreator() : nullptr;
}

std::string defaultArguments(const char* id)
{
    const std::string list = LuaSynth::writeParameterList(interfaceRepository().findModuleType(id));
    return list.empty() ? list : list + " ";
}

// A record made by a type's creator with 1024-frame buffers the test owns; inputs carry a sine of
// amplitude 0.9 (it crosses every gate threshold), outputs start at a sentinel.
class RecordRig {
public:
    static constexpr int kFrames = 1024;
    static constexpr float kSentinel = 7.0f;

    explicit RecordRig(const char* id) : RecordRig(id, ("44100 1024 " + defaultArguments(id) + "m").c_str()) {}

    RecordRig(const char* id, const char* text) : record_(creatorOf(id)(text))
    {
        if (!record_)
            return;
        const int ports = record_->input_count + record_->output_count;
        buffers_.assign(static_cast<std::size_t>(ports), std::vector<float>(kFrames, kSentinel));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = buffers_[static_cast<std::size_t>(i)].data();
        record_->buffer_table = table;
        for (int i = 0; i < record_->input_count; ++i)
            for (int k = 0; k < kFrames; ++k)
                buffers_[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] =
                    0.9f * std::sin(0.01f * static_cast<float>(k) * static_cast<float>(i + 1));
    }
    ~RecordRig()
    {
        if (record_)
            module_free_tree(record_);
    }

    module_record* record() const { return record_; }
    std::vector<float>& output(int n) { return buffers_[static_cast<std::size_t>(record_->input_count + n - 1)]; }

    // Runs n frames; true when the first n samples of every output are finite and the rest still
    // hold the sentinel.
    bool runIsClean(int n)
    {
        for (int j = 1; j <= record_->output_count; ++j)
            std::fill(output(j).begin(), output(j).end(), kSentinel);
        record_->process(record_, n);
        for (int j = 1; j <= record_->output_count; ++j)
            for (int k = 0; k < kFrames; ++k) {
                const float v = output(j)[static_cast<std::size_t>(k)];
                if (k < n ? !std::isfinite(v) : v != kSentinel)
                    return false;
            }
        return true;
    }

    void event(int kind, int id, float value) { record_event(record_, kind, id, value); }

    void load(const std::string& text) { record_load(record_, text); }

    std::string text() const { return record_text(record_); }

    // Ids and names of the registered parameters, in list order.
    std::vector<std::pair<int, std::string>> parameters() const { return record_parameters(record_); }

private:
    module_record* record_;
    std::vector<std::vector<float>> buffers_;
};

// A global locale that writes and reads "0,5" for one half.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

class ScopedCommaLocale {
public:
    ScopedCommaLocale() : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal))) {}
    ~ScopedCommaLocale() { std::locale::global(previous_); }

private:
    std::locale previous_;
};

std::string caseName(const ::testing::TestParamInfo<FamilyType>& info)
{
    return info.param.id;
}

class DspFamilyChecklist : public GraphScript, public ::testing::WithParamInterface<FamilyType> {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &interfaceRepository();
    }
};

TEST_P(DspFamilyChecklist, SynthGraphAddCreatesItByTypeIdAndTheGraphRendersIt)
{
    const FamilyType& type = GetParam();
    std::string body = std::string("g.add('m', '") + type.id + "')\ng.add('out', 'stereo_audio_out')\n";
    if (type.outputs > 0)
        body += "g.connect('m', 1, 'out', 1)\n";
    build(body);
    ASSERT_EQ(buildError(), "nil");
    module_record* m = module("m");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_name, type.id);
    EXPECT_STREQ(m->instance_name, "m");
    EXPECT_EQ(m->input_count, type.inputs);
    EXPECT_EQ(m->output_count, type.outputs);
    for (int frames : {1, 2, 100, 513, 1024}) {
        render(frames);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << frames;
    }
}

TEST_P(DspFamilyChecklist, RendersEveryBlockLengthFromOneTo1024)
{
    RecordRig rig(GetParam().id);
    ASSERT_NE(rig.record(), nullptr);
    for (int n : {1, 2, 3, 64, 257, 511, 512, 1000, 1023, 1024})
        EXPECT_TRUE(rig.runIsClean(n)) << n << " frames";
}

// Ids and names of a type's parameters: its panel list, or the Parameter objects it registers.
std::vector<std::pair<int, std::string>> parametersOf(const FamilyType& type, const RecordRig& rig)
{
    if (type.panel.empty())
        return rig.parameters();
    std::vector<std::pair<int, std::string>> result;
    for (const PanelParameter& p : type.panel)
        result.emplace_back(p.index, p.key);
    return result;
}

TEST_P(DspFamilyChecklist, ParameterTextRoundTripsInTheCLocale)
{
    const ScopedCommaLocale commas;
    RecordRig rig(GetParam().id);
    ASSERT_NE(rig.record(), nullptr);
    // Fractional values everywhere (MIDI value 37.3 of each parameter's own mapping).
    for (const auto& [id, name] : parametersOf(GetParam(), rig))
        rig.event(kParameterEventMidiFloat, id, 37.3f);
    const std::string written = rig.text();
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    RecordRig copy(GetParam().id);
    copy.load(written + "}");
    EXPECT_EQ(copy.text(), written);
    EXPECT_TRUE(copy.runIsClean(64));
}

TEST_P(DspFamilyChecklist, SweepsAndNonFiniteValuesOfEveryParameterKeepTheOutputFinite)
{
    const std::vector<std::pair<int, std::string>> parameters =
        parametersOf(GetParam(), RecordRig(GetParam().id));
    const bool hasNone = GetParam().hasNoParameters || GetParam().inputs == 4 ||
                         (GetParam().inputs == 0 && GetParam().outputs == 1);
    ASSERT_FALSE(parameters.empty() && !hasNone) << "no parameters";
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float values[] = {-1.7e38f, -1e30f, -1e10f, -1.0f, 0.0f, 0.5f, 1.0f, 100.0f, 1e10f, 1e30f, 1.7e38f,
                            std::numeric_limits<float>::quiet_NaN(), kInf, -kInf};
    for (const auto& [id, name] : parameters) {
        RecordRig rig(GetParam().id);
        for (int midi = 0; midi <= 128; midi += 8) {
            rig.event(kParameterEventMidiFloat, id, static_cast<float>(midi > 127 ? 127 : midi));
            ASSERT_TRUE(rig.runIsClean(64)) << name << " at MIDI value " << midi;
        }
        // Panel values far outside 0..127, as a script's setOldSchoolValue can send them.
        for (float panel : {1e10f, -1e10f, 1e30f, -1e30f}) {
            RecordRig alone(GetParam().id);
            alone.event(kParameterEventMidiFloat, id, panel);
            for (int block = 0; block < 8; ++block)
                ASSERT_TRUE(alone.runIsClean(64)) << name << " at panel value " << panel;
        }
        for (float v : values) {
            rig.event(kParameterEventValue, id, v);
            ASSERT_TRUE(rig.runIsClean(64)) << name << " = " << v;
            rig.record()->reset(rig.record());
            ASSERT_TRUE(rig.runIsClean(64)) << name << " = " << v << " after a reset";
        }
        for (const char* text : {"nan", "inf", "-inf", "1e39"}) {
            rig.load(name + " " + text + " }");
            ASSERT_TRUE(rig.runIsClean(64)) << name << " loaded as " << text;
            rig.record()->reset(rig.record());
            ASSERT_TRUE(rig.runIsClean(64)) << name << " loaded as " << text << " after a reset";
        }
    }
}

TEST_P(DspFamilyChecklist, UnreadableCreationTextsAreRefusedOrStillMakeAWorkingModule)
{
    if (GetParam().refusesUnreadableText) {
        // Types whose init line carries numbers of their own refuse a line without them.
        for (const char* text : {"", "nonsense", "44100", "44100 1024 m", "44100 1024 x y z w m"})
            EXPECT_EQ(creatorOf(GetParam().id)(text), nullptr) << text;
        build(std::string("g.add('m', '") + GetParam().id + "', 'stray words')");
        EXPECT_NE(buildError().find("Could not create module m"), std::string::npos) << buildError();
        return;
    }
    if (GetParam().needsSampleRate) {
        for (const char* text : {"", "nonsense", "0 1024 m", "-44100 1024 m", "nan 1024 m", "inf 1024 m"}) {
            engine_message_format("%s", "");
            EXPECT_EQ(creatorOf(GetParam().id)(text), nullptr) << text;
            EXPECT_NE(std::string(engine_message()), "") << text;
        }
    }
    // Types without arguments of their own: an unreadable sample rate keeps its default, an
    // absurd one is used as given without breaking the arithmetic.
    for (const char* text : {"", "nonsense", "44100", "0 1024 m", "-44100 1024 m", "1e12 x m", "4294967295 1024 m",
                             "44100 1024 stray words m"}) {
        if (GetParam().needsSampleRate && !(platform::parseDouble(text) > 0.0))
            continue;
        RecordRig rig(GetParam().id, text);
        ASSERT_NE(rig.record(), nullptr) << text;
        EXPECT_TRUE(rig.runIsClean(256)) << text;
    }
    build(std::string("g.add('m', '") + GetParam().id + "', 'stray words 3')");
    EXPECT_EQ(buildError(), "nil");
}

INSTANTIATE_TEST_SUITE_P(Types, DspFamilyChecklist, ::testing::ValuesIn(kFamily), caseName);

// What a script can send that lies far outside a setting's range: setOldSchoolValue (a panel value)
// and setInternalValue (a value) of ±1e10 and ±1e30, and init texts of such numbers. The module
// plays a gate that opens and closes on every input (so that triggers strike and gates let go), and
// its own outputs, read before anything mixes or clips them, stay finite.
struct FarValue {
    const char* id;
    const char* arguments;  // the script's argument text
    int inputs;
    const char* setter;     // "setOldSchoolValue", "setInternalValue" or "" (the text alone)
    std::vector<int> parameters;
};

const FarValue kFarValues[] = {
    {"fork", "", 3, "setOldSchoolValue", {1, 11, 14, 21, 23, 24}},
    {"mallet", "500 1", 4, "setOldSchoolValue", {mallet::kCutoffId, mallet::kMod1Id}},
    {"mallet_tw4", "", 4, "setOldSchoolValue", {1}},
    {"pick_up", "", 1, "setOldSchoolValue", {3, 7}},
    {"pm_amp", "", 7, "setOldSchoolValue", {1, 2}},
    {"pm_amp", "", 7, "setInternalValue", {2}},
    {"pm_amp_fv2", "", 7, "setOldSchoolValue", {1}},
    {"pm_voltage_vibrato", "", 2, "setOldSchoolValue", {7}},
    {"volume", "", 1, "setOldSchoolValue", {1}},
    {"slider", "", 1, "setOldSchoolValue", {1}},
    {"knob", "", 1, "setOldSchoolValue", {1}},
    {"gain", "", 1, "setOldSchoolValue", {1}},
    {"brakka_stereo_volume", "", 2, "setOldSchoolValue", {1}},
    {"gain2", "", 2, "setOldSchoolValue", {1, 3}},
    {"gain3", "", 3, "setOldSchoolValue", {1, 3}},
    {"gain4", "", 4, "setOldSchoolValue", {1, 3}},
    {"panpot", "", 2, "setOldSchoolValue", {1, 2}},
    {"mallet", "-1 -1 -1 -1 -1 -1", 4, "", {}},
    {"panpot", "1e30", 2, "", {}},
    {"scaler_module", "1e30 1e30 1e30 1e30 1e30 1e30 1e30 1e30", 1, "", {}},
};

void PrintTo(const FarValue& c, std::ostream* os)
{
    *os << c.id << " " << c.setter << " '" << c.arguments << "'";
}

class ScriptFarValues : public GraphScript, public ::testing::WithParamInterface<FarValue> {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &interfaceRepository();
    }
};

TEST_P(ScriptFarValues, KeepTheModulesOwnOutputFinite)
{
    const FarValue& c = GetParam();
    std::vector<std::string> settings;
    for (int id : c.parameters)
        for (const char* value : {"1e10", "-1e10", "1e30", "-1e30"})
            settings.push_back("g." + std::string(c.setter) + "('m', " + std::to_string(id) + ", " + value + ")\n");
    if (settings.empty())
        settings.push_back("");
    for (const std::string& setting : settings) {
        std::string body = "g.add('gate', 'repeating_gate_signal')\ng.add('m', '" + std::string(c.id) + "', '" +
                           c.arguments + "')\ng.add('out', 'stereo_audio_out')\ng.connect('m', 1, 'out', 1)\n";
        for (int k = 1; k <= c.inputs; ++k)
            body += "g.connect('gate', 1, 'm', " + std::to_string(k) + ")\n";
        build(body + setting);
        ASSERT_EQ(buildError(), "nil") << setting;
        module_record* m = module("m");
        ASSERT_NE(m, nullptr);
        for (int block = 0; block < 40; ++block) {
            render(512);
            for (int k = 1; k <= m->output_count; ++k) {
                const float* out = module_get_output_buffer(m, k);
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE(std::isfinite(out[i])) << setting << "output " << k << " block " << block;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptFarValues, ::testing::ValuesIn(kFarValues),
                         [](const ::testing::TestParamInfo<FarValue>& info) {
                             return std::string(info.param.id) + "_" + std::to_string(info.index);
                         });

} // namespace
} // namespace graph_script_test
