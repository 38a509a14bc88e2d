// Every module type of this build under the harshest input a script can give it: every parameter at
// the bottom, then at the top of its panel range, and full-scale noise on every input (audio,
// modulation, pitch and gate alike) for ten seconds at 44.1 and at 96 kHz (one second for the step
// sequencers, which have no recursion). Whatever the model, its output must stay finite and below
// +24 dBFS, or, where a gain or resonance at the extremes is louder by design, steady. Types are
// created from the init text their catalogue entry gives by default, or, for types the catalogue
// does not describe, from a text of their own.

#include "modules/module_types.h"

#include "tests/support/case_names.h"
#include "tests/support/module_harness.h"

#include "catalogue/type_entry.h"
#include "catalogue/catalogue.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kSeconds = 10.0;
// Step sequencers have no recursion in their signal path and render slowly with every parameter at
// its end: one second shows all they can do.
constexpr double kBriefSeconds = 1.0;
constexpr const char* kBriefTypes[] = {"sequencer", "sequencer_dg", "sequencer_dg_s", "sequencer_sg", "sequencer_sg_s",
                                       "sequencer_cv_s"};

double secondsFor(const std::string& id)
{
    for (const char* brief : kBriefTypes)
        if (id == brief)
            return kBriefSeconds;
    return kSeconds;
}
// +24 dBFS as a linear amplitude.
const float kCeiling = static_cast<float>(std::pow(10.0, 24.0 / 20.0));
// Parameter ids probed for an answer: the module ids in use, and the on/off id.
constexpr int kLastProbedId = 300;
// A parameter end at or beyond this stands for "no limit".
constexpr float kNoLimit = 1e30f;

// Types whose output at the extremes of their settings is louder than +24 dBFS by design, with
// full-scale noise coming in: a gain, a boost or a resonance the model asks for, not a runaway. For
// these the output must stay finite and steady: its power over the last three seconds at most
// kGrowthDecibels above its power over seconds two to four.
struct LoudByDesign {
    const char* id;
    const char* why;
};
constexpr LoudByDesign kLoudByDesign[] = {
    // Gains, amplifiers and mixers whose gain goes above +24 dB, and control signals scaled up.
    {"plain_gain", "gain"}, {"mono_gain", "gain"}, {"stereo_gain", "gain"},
    {"stereo_mix_with_gain", "gain"}, {"mixer_with_gain_2", "gain"}, {"mixer_with_gain_3", "gain"},
    {"mixer_with_gain_4", "gain"}, {"stereo_mixer_with_gain_2", "gain"}, {"double_stereo_mixer", "gain"},
    {"double_stereo_mixer_with_vu_meter", "gain"}, {"stereo_volume_with_side_chain", "gain"},
    {"pm_amp", "amplifier"}, {"pm_amp_fv2", "amplifier"}, {"gtr_amp", "amplifier"},
    {"pick_up", "pickup gain"}, {"guitar_pickup", "pickup gain"},
    {"mallet_post_polyphony_mixer", "gain"}, {"velorix_mallet_post_polyphony_mixer", "gain"},
    {"brightmere_post_polyphony_mixer", "gain"}, {"brightmere_3_resonator_mixer", "gain"},
    {"pluckett_string_mixer", "gain"}, {"pluckett_2_string_mixer", "gain"},
    {"pellavin_mixer", "gain"}, {"pellavin_resonator_mixer", "gain"}, {"pellavin_noise", "volume"},
    {"DirectModulationMatrixModule", "modulation amounts"}, {"direct_midi_to_cv_basic", "control scaling"},
    {"direct_sync_lfo", "control scaling"}, {"mallet_pitch_modulator", "control scaling"},
    // Equalisers at their highest boost.
    {"eq_3band", "boost"}, {"eq_band", "boost"}, {"orv_equalizer", "boost"}, {"bowlane_equalizer", "boost"},
    {"pluckett_eq", "boost"}, {"channel_eq", "boost"},
    // Resonant filters, combs and delay loops at their highest resonance or feedback.
    {"lowpass2", "resonance"}, {"bandpass2", "resonance"}, {"vlowpass2", "resonance"},
    {"vhighpass2", "resonance"}, {"vlowpass4", "resonance"}, {"vbandpass2", "resonance"},
    {"fv3_multimode_filter", "resonance"}, {"bx3_multimode_filter", "resonance"}, {"comb", "feedback"},
    {"flanger", "feedback"}, {"sync_ping_pong_delay", "feedback"}, {"auto_wah", "resonance"},
    {"tube4", "resonance"}, {"flute_resonator", "resonance"},
    // Exciters whose output is a force, and bodies and strings that noise drives at their loudest.
    {"fk_mallet", "force"}, {"orv_mallet", "force"}, {"plectre", "force"}, {"noise_mallet", "force"},
    {"string", "modal body"}, {"beam", "modal body"}, {"marimba", "modal body"}, {"membrane", "modal body"},
    {"plate", "modal body"}, {"fork", "tine"}, {"guitar_string", "string"}, {"guitar_string_qx1", "string"},
    {"electric_guitar_string", "string"}, {"string_machine", "string"},
};
constexpr double kGrowthDecibels = 6.0;

const LoudByDesign* loudByDesign(const std::string& id)
{
    for (const LoudByDesign& type : kLoudByDesign)
        if (id == type.id)
            return &type;
    return nullptr;
}

struct StabilityCase {
    std::string id;
    ModuleCreator create = nullptr;
    std::string text;  // without the sample rate, which the case puts first
    double rate = 44100.0;
};

void PrintTo(const StabilityCase& c, std::ostream* out)
{
    *out << c.id << " at " << c.rate << " Hz";
}

// The init text (after the rate) that the catalogue entry gives by default.
std::string catalogueText(const catalogue::TypeEntry& entry)
{
    std::string text;
    bool first = true;
    if (entry.leading == catalogue::Leading::StandardPair) {
        text = "1024 ";
        first = false;
    }
    for (const catalogue::ParameterEntry& p : entry.parameters) {
        // With no standard pair, a leading "Sampling Rate" is the case's own rate.
        if (first && std::string_view(p.name) == "Sampling Rate") {
            first = false;
            continue;
        }
        first = false;
        text += p.kind == CParameter::kInteger ? std::to_string(p.intDefault) : case_names::number(p.realDefault);
        text += ' ';
    }
    return text + "probe";
}

bool takesRate(const catalogue::TypeEntry& entry)
{
    if (entry.leading == catalogue::Leading::StandardPair)
        return true;
    const auto* p = entry.parameters.begin();
    return p != entry.parameters.end() && std::string_view(p->name) == "Sampling Rate";
}

// Init text after the rate for the types the catalogue does not describe.
std::string ownText(const ModuleTypeRow& row)
{
    const std::string_view id(row.id);
    if (row.destroy) {
        std::string text = "1024 ";
        if (row.inputs == ModuleTypeRow::kUndeclared)
            text += id == "stereo_multi_selector" ? "1 " : "2 2 ";
        if (id == "midi_input")
            text += "0 ";
        if (id.find("modulation_matrix") != std::string_view::npos)
            text += "8 ";
        return text + "probe";
    }
    if (id == "guitar_string_qx1")
        return "1024 0 probe";
    return "1024 probe";
}

std::vector<StabilityCase> allCases()
{
    std::vector<StabilityCase> cases;
    std::vector<StabilityCase> base;
    for (const catalogue::TypeEntry* entry : catalogue::allEntries()) {
        if (!entry->creator || !takesRate(*entry))
            continue;
        base.push_back({entry->id, module_types::findCreator(entry->creator), catalogueText(*entry)});
    }
    for (const ModuleTypeRow* row : module_types::allRows())
        if (!row->catalogueKey)
            base.push_back({row->id, row->create, ownText(*row)});
    for (double rate : {44100.0, 96000.0})
        for (StabilityCase c : base) {
            c.rate = rate;
            cases.push_back(c);
        }
    return cases;
}

// Full-scale white noise, the same every run.
class Noise {
public:
    float next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(state_) / 2147483648.0 - 1.0);
    }

private:
    std::uint32_t state_ = 22222u;
};

// The parameter ids the module answers a query for.
std::vector<int> parameterIds(ModuleHarness& h)
{
    std::vector<int> ids;
    parameter_event e{};
    for (int id = 0; id <= kLastProbedId; ++id)
        if (h.record()->get_parameter_event && h.get(id, e) == 0)
            ids.push_back(id);
    if (h.record()->get_parameter_event && h.get(kOnOffParameterId, e) == 0)
        ids.push_back(kOnOffParameterId);
    return ids;
}

// The parameter object of an id, or null (a type that keeps its values without objects).
Parameter* parameterObject(module_record* record, int id)
{
    for (parameter_node* node = record->parameters ? record->parameters->first : nullptr; node; node = node->next)
        if (node->parameter && node->parameter->getId() == id)
            return node->parameter;
    return nullptr;
}

// Puts a parameter at one end of its range: the panel's 0 or 127, or, for a direct parameter (a
// value in its own units, no panel), its own lowest or highest value. An end that stands for
// "no limit" (±1.7e38) is no setting anyone plays: that parameter keeps its value.
void setToEnd(ModuleHarness& h, int id, float panel)
{
    Parameter* object = parameterObject(h.record(), id);
    if (auto* direct = dynamic_cast<DirectParameter*>(object)) {
        const float end = panel > 0.0f ? direct->max : direct->min;
        if (std::fabs(end) < kNoLimit)
            h.applyValue(id, end);
        return;
    }
    const float before = object ? object->getMidiFloat() : 0.0f;
    h.applyMidiFloat(id, panel);
    if (object && !(std::fabs(object->getValue()) < kNoLimit))
        h.applyMidiFloat(id, before);
}

class EveryModuleType : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(EveryModuleType, StaysFiniteAndBelowPlus24dBFSUnderNoiseAtItsExtremes)
{
    const StabilityCase& c = GetParam();
    const std::string text = std::to_string(static_cast<int>(c.rate)) + " " + c.text;
    ASSERT_NE(c.create, nullptr);
    for (float setting : {0.0f, 127.0f}) {
        SCOPED_TRACE("every parameter at " + std::to_string(static_cast<int>(setting)));
        ModuleHarness h(c.create(text.c_str()), 512);
        ASSERT_TRUE(h) << text;
        for (int id : parameterIds(h))
            setToEnd(h, id, setting);
        Noise noise;
        const double seconds = secondsFor(c.id);
        const long total = static_cast<long>(seconds * c.rate);
        const long second = static_cast<long>(c.rate);
        const int inputs = h.record()->input_count;
        const int outputs = h.record()->output_count;
        // The peak and the power of each whole second.
        std::vector<float> peaks(static_cast<std::size_t>(seconds), 0.0f);
        std::vector<double> powers(peaks.size(), 0.0);
        for (long done = 0; done < total; done += 512) {
            for (int k = 1; k <= inputs; ++k)
                for (float& x : h.in(k))
                    x = noise.next();
            h.process(512);
            const std::size_t which = std::min(peaks.size() - 1, static_cast<std::size_t>(done / second));
            for (int k = 1; k <= outputs; ++k)
                for (float x : h.out(k)) {
                    ASSERT_TRUE(std::isfinite(x)) << "output " << k << " at " << (done / c.rate) << " s";
                    peaks[which] = std::max(peaks[which], std::fabs(x));
                    powers[which] += static_cast<double>(x) * x;
                }
        }
        const float loudest = *std::max_element(peaks.begin(), peaks.end());
        if (const LoudByDesign* loud = loudByDesign(c.id)) {
            SCOPED_TRACE(loud->why);
            const double early = powers[1] + powers[2] + powers[3];
            const double late = powers[7] + powers[8] + powers[9];
            EXPECT_LE(10.0 * std::log10((late + 1e-30) / (early + 1e-30)), kGrowthDecibels);
        } else {
            EXPECT_LT(loudest, kCeiling) << 20.0 * std::log10(loudest) << " dBFS";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryModuleType, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<StabilityCase>& info) {
                             return case_names::fromText(info.param.id + " " + case_names::number(info.param.rate),
                                                         info.index);
                         });

} // namespace
