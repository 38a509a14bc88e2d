// The brass record: construction, the note tables, the reactions to parameter changes and the
// diagnostic dumps.

#include "brass_fixture.h"

#include "tests/support/module_checks.h"

#include "engine/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace brass_test;

namespace {

std::vector<std::string> listedNames(module_record* record)
{
    std::vector<std::string> names;
    for (parameter_node* node = record->parameters->first; node; node = node->next)
        names.emplace_back(node->parameter->getName());
    return names;
}

// Walks the record's parameter list from `first` along `next` until null and keeps each name in
// list order, so callers can check positions as well as names.
TEST(BrassConstruction, RecordPortsNamesAndParameterList)
{
    // Checks the record as built from an init line of rate, a second field and instance name: type
    // and instance names, seven inputs, two outputs, the rate, the list order and which parameters
    // are hidden or never written.
    ModuleHarness h(create_brass("44100 1 horn"));
    ASSERT_TRUE(h);
    module_record* r = h.record();
    EXPECT_STREQ(r->type_name, "brass");
    EXPECT_STREQ(r->instance_name, "horn");
    EXPECT_EQ(r->input_count, 7);
    EXPECT_EQ(r->output_count, 2);
    EXPECT_EQ(state(h).sample_rate, 44100.0f);
    const std::vector<std::string> names = listedNames(r);
    ASSERT_EQ(names.size(), 107u);
    EXPECT_EQ(names.front(), "reset_instrument");
    EXPECT_EQ(names[6], "tube_radius");
    EXPECT_EQ(names[38], "reed_baU");
    EXPECT_EQ(names.back(), "register_hole");
    // A node counts as hidden only when its flags are exactly both bits together; a node with just
    // one of them is not counted.
    int hidden = 0;
    for (parameter_node* node = r->parameters->first; node; node = node->next)
        if (node->flags == (kParameterNotRead | kParameterNotWritten))
            ++hidden;
    EXPECT_EQ(hidden, 23);
    // The written text must leave out every hidden name; "reed_mu " carries its trailing space so
    // that only that name followed by its value matches.
    const std::string text = h.write("");
    for (const char* unwritten : {"reset_instrument", "reed_frequency", "U_a", "gamma_meter", "note_selector",
                                  "length_correction_plus", "reed_mu "})
        EXPECT_EQ(text.find(unwritten), std::string::npos) << unwritten;
    // Each written parameter sits on its own line as a leading space, the name, a space and the
    // value.
    EXPECT_NE(text.find(" tube_radius 0.007\n"), std::string::npos) << text;
    // Array parameters are listed but never written as text.
    EXPECT_EQ(text.find("reed_baU"), std::string::npos);
}

// Scripts and stored texts address the parameters by these numbers: every parameter keeps its id.
TEST(BrassConstruction, EveryParameterKeepsItsId)
{
    // Fixes the numeric id of every parameter by name, so renumbering any one fails here.
    ModuleHarness h(create_brass("44100 1 horn"));
    ASSERT_TRUE(h);
    const std::pair<int, const char*> ids[] = {
        {1, "reset_instrument"}, {134, "tuning_reset"}, {2, "tune_instrument"}, {37, "dump_instrument"},
        {52, "impedance"}, {54, "corresp_table"}, {4, "tube_radius"}, {3, "tube_theta_degree"},
        {5, "tube_extremity"}, {6, "radiation_losses"}, {10, "tube_radius_rad"}, {47, "piston"}, {48, "pitchbase"},
        {82, "pitchtrack_wait"}, {80, "tuning_param_first_step"}, {81, "transient_nb_periods"}, {9, "burger_coef"},
        {8, "overblow_note"}, {7, "tube_losses_gain"}, {40, "embouchure_radius"}, {39, "embouchure_length"},
        {41, "embouchure_conicity"}, {43, "loss_embouchure"}, {136, "breath_sensitivity"}, {42, "cup_radius"},
        {45, "embouchure_gain"}, {44, "loss_embouchure_rad"}, {46, "localized_variables"}, {13, "reed_frequency"},
        {14, "reed_freq"}, {49, "frequency_shift"}, {50, "freq_shift"}, {19, "reed_quality_factor"}, {20, "reed_Q"},
        {21, "reed_gain"}, {22, "reed_opening"}, {23, "reed_viscosity"}, {24, "U_a"}, {25, "reed_baU"},
        {107, "zeta_tuning"}, {26, "reed_flow_inertia"}, {27, "reed_phase_lag"}, {28, "reed_deph"}, {29, "mode"},
        {38, "choc"}, {133, "tuning_done_led"}, {83, "breath"}, {142, "breath_tune"}, {111, "tuning_variable"},
        {79, "mod_wheel"}, {59, "coarse"}, {69, "full_range"}, {53, "strong_reed"}, {35, "z_cor"},
        {31, "intepolation_time"}, {141, "legato_intepolation_time"}, {74, "attack1_time"}, {91, "attack_mod"},
        {76, "attack2_time"}, {75, "sustain_time"}, {77, "release_time"}, {138, "release_time_auto"},
        {137, "sustain_time_auto"}, {30, "hole_closing_time"}, {51, "reed_slide_time"}, {33, "noise_gain"},
        {139, "vibrato_gain_gamma"}, {140, "vibrato_gain_zeta"}, {34, "noise_color"}, {11, "reed_H"},
        {12, "reed_height"}, {15, "reed_W"}, {65, "reed_width"}, {16, "reed_mu"}, {127, "vel_ref"},
        {129, "gamma_ref"}, {17, "reed_mass"}, {128, "vel_ref_tuning"}, {132, "tuning_done"},
        {130, "gamma_ref_tuning"}, {131, "baU_pitch"}, {18, "Psi"}, {32, "zeta"}, {55, "gamma_coef"},
        {56, "gamma_selector"}, {95, "gamma_min"}, {93, "gamma_min_selector"}, {96, "gamma_max"},
        {94, "gamma_max_selector"}, {73, "gamma_meter"}, {58, "note_corresp_table"}, {57, "note_selector"},
        {60, "pitch_tracking"}, {61, "pitch_tracking_bp_Q"}, {62, "pitch_tracking_bp_width"},
        {63, "pitch_detected"}, {64, "correct_pitch"}, {67, "length_correction_minus"},
        {66, "length_correction_plus"}, {68, "length_correction"}, {85, "tube_D"}, {86, "reg_D"},
        {70, "transient_filter"}, {71, "tr_filter_Q"}, {72, "tuning_switch"}, {36, "ap"}, {78, "register_hole"},
    };
    // The table must have exactly `kParameterCount` entries, so a parameter added without an entry
    // here makes the test fail.
    ASSERT_EQ(std::size(ids), static_cast<std::size_t>(brass::kParameterCount));
    for (const auto& [id, name] : ids) {
        // Looks each parameter up by its name and compares the id it reports with the id in the
        // table.
        const parameter_node* node = module_find_parameter_by_name(h.record(), name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->parameter->getId(), id) << name;
    }
}

// Checks the tables and values a freshly built record holds before any event or block has run.
TEST(BrassConstruction, StateAfterConstruction)
{
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    // Equal temperament with A4 = 440 Hz at note 69; the period table holds the reciprocal of each
    // frequency.
    EXPECT_DOUBLE_EQ(s.note_freq[69], 440.0);
    EXPECT_DOUBLE_EQ(s.note_period[69], 1.0 / 440.0);
    // Index 65536 holds tanh(1) and index 0 holds 0, which pins the tanh table's scale at two
    // points.
    EXPECT_DOUBLE_EQ(s.tanh_table[65536], std::tanh(1.0));
    EXPECT_EQ(s.tanh_table[0], 0.0);
    EXPECT_EQ(s.current_note, 60);
    EXPECT_DOUBLE_EQ(s.zeta_value, 0.211352);
    EXPECT_EQ(s.brass_state, 108);
    for (int n = 0; n < brass::kNotes; ++n) {
        EXPECT_EQ(s.tuning_done_data[n], 1);
        EXPECT_EQ(s.gamma_coef_data[n], 1.0f);
        // The lip stays at 649.2283 Hz up to note 71 and follows the note a major third above it
        // from note 72 on.
        EXPECT_EQ(s.reed_freq_data[n], std::max(649.2283f, static_cast<float>(s.note_freq[n] * 1.2599210498948732)));
        EXPECT_EQ(s.reed_mass_data[n], 0.0231f);
        EXPECT_EQ(s.note_corresp_table_data[n], n);
    }
    // Defaults are stored as given, even below their range.
    EXPECT_EQ(s.pitch_detected.value(), 0.0f);
    // Only index 100 of the first delay line is sampled.
    EXPECT_EQ(s.delay_lines[0][100], 0.0);
}

TEST(BrassConstruction, GammaTimeAndSampleRate)
{
    // Built at 48000 so that the later change of rate can be told apart from the construction
    // rate.
    ModuleHarness h(make(48000));
    brass::BrassState& s = state(h);
    // 10 × 48000 / 1000 = 480 samples, both returned and stored in `N_gamma`.
    EXPECT_EQ(brass::set_gamma_time(s, 10), 480.0);
    EXPECT_EQ(s.N_gamma, 480);
    // Changing the rate afterwards updates `sample_rate` only; `fs` keeps the 48000 it was built
    // with.
    h.record()->set_sample_rate(h.record(), 96000);
    EXPECT_EQ(s.sample_rate, 96000.0f);
    EXPECT_EQ(s.fs, 48000.0);
}

TEST(BrassConstruction, BadInitLinesAreRefused)
{
    // Each line lacks a usable rate: it is empty, has no number where the rate goes, or gives a
    // rate that is zero, negative or NaN.
    module_checks::expect_init_lines_refused(create_brass, {"", "horn", "0 1 horn", "-44100 1 horn", "nan 1 x"},
                                             "brass");
}

// --- Note tables ---

struct Geometry {
    const char* name;
    void (*apply)(ModuleHarness&);
};

// Several setups send reset_instrument first because the reset gives the bore a mouthpiece, which
// the default lacks (identity taps and no mouthpiece delays, as the shape test below checks).
const Geometry kGeometries[] = {
    {"Default", [](ModuleHarness&) {}},
    {"CoupledCone", [](ModuleHarness& h) { h.applyMidi(brass::kResetInstrumentId, 1); }},
    {"CoupledCylinder",
     [](ModuleHarness& h) {
         h.applyMidi(brass::kResetInstrumentId, 1);
         h.applyValue(brass::kTubeThetaDegreeId, 0);
     }},
    {"BareCone", [](ModuleHarness& h) { h.applyValue(brass::kTubeThetaDegreeId, 2.5f); }},
    {"RadiationLosses", [](ModuleHarness& h) { h.applyMidi(brass::kRadiationLossesId, 1); }},
    {"ClosedEnd", [](ModuleHarness& h) { h.applyMidi(brass::kTubeExtremityId, 1); }},
    {"LocalizedMouthpiece",
     [](ModuleHarness& h) {
         h.applyMidi(brass::kResetInstrumentId, 1);
         h.applyMidi(brass::kLocalizedVariablesId, 1);
     }},
    {"ConicalMouthpiece",
     [](ModuleHarness& h) {
         h.applyMidi(brass::kResetInstrumentId, 1);
         h.applyValue(brass::kEmbouchureConicityId, 10);
     }},
};

struct TableCase {
    int rate;
    Geometry geometry;
};

class BrassTables : public ::testing::TestWithParam<TableCase> {};

// Every table of every note must stay finite and every delay must fit the delay lines, for each
// geometry at each rate.
TEST_P(BrassTables, EveryNoteHasFiniteTablesAndDelaysThatFitTheLines)
{
    ModuleHarness h(make(GetParam().rate));
    GetParam().geometry.apply(h);
    const brass::BrassState& s = state(h);
    for (int n = 0; n < brass::kNotes; ++n) {
        SCOPED_TRACE("note " + std::to_string(n));
        EXPECT_GT(s.bore_length[n], 0.0);
        EXPECT_GE(s.bore_delay[n], 1);
        // Bore and register delays both stay in the range 1 to 8186 samples.
        EXPECT_LE(s.bore_delay[n], 8186);
        EXPECT_GE(s.register_delay[n], 1);
        EXPECT_LE(s.register_delay[n], 8186);
        EXPECT_TRUE(std::isfinite(s.ae[n]) && std::isfinite(s.be[n]));
        // The two end coefficients of each note are complementary and always sum to 1.
        EXPECT_DOUBLE_EQ(s.ae[n] + s.be[n], 1.0);
        for (int j = 0; j < 6; ++j)
            ASSERT_TRUE(std::isfinite(s.ac[n][j]) && std::isfinite(s.acD[n][j]) && std::isfinite(s.bc[n][j]) &&
                        std::isfinite(s.bcD[n][j]));
        for (int j = 0; j < 5; ++j)
            ASSERT_TRUE(std::isfinite(s.band_pass_a[n][j]) && std::isfinite(s.band_pass_b[n][j]));
        for (int j = 0; j < 3; ++j)
            ASSERT_TRUE(std::isfinite(s.low_pass_a[n][j]) && std::isfinite(s.pitch_band_pass_b[n][j]));
        EXPECT_TRUE(std::isfinite(s.zeta_per_note[n]));
        // Some loss at the far end: the reflection never amplifies.
        EXPECT_LT(std::fabs(s.acD[n][0]) + std::fabs(s.acD[n][1]), 2.5) << GetParam().geometry.name;
    }
    for (int j = 0; j < 5; ++j)
        EXPECT_TRUE(std::isfinite(s.mouthpiece_tap_a[j]) && std::isfinite(s.mouthpiece_tap_b[j]));
}

// Three rates times eight geometries give 24 cases.
std::vector<TableCase> tableCases()
{
    std::vector<TableCase> cases;
    for (int rate : {44100, 48000, 96000})
        for (const Geometry& g : kGeometries)
            cases.push_back({rate, g});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesAndGeometries, BrassTables, ::testing::ValuesIn(tableCases()),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             // Names a case as the geometry then the rate, for example
                             // "ClosedEndAt96000".
                             return std::string(info.param.geometry.name) + "At" + std::to_string(info.param.rate);
                         });

TEST(BrassTableShapes, BareCylinderMouthpieceOverblowAndClosedEnd)
{
    // The default record is the bare cylinder of the test's name: no mouthpiece, an apex distance
    // of 1e10 and a bore whose overblow note is 69.
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    // No mouthpiece: identity taps, no delays.
    EXPECT_EQ(s.mouthpiece_tap_a[0], 1.0);
    EXPECT_EQ(s.mouthpiece_tap_b[0], 1.0);
    EXPECT_EQ(s.mouthpiece_tap_a[1] + s.mouthpiece_tap_b[4], 0.0);
    EXPECT_EQ(s.norm_emb, 1.0);
    EXPECT_EQ(s.apex_distance, 1e10);
    // A longer bore for a lower note; at and above the overblow note the bore plays its second
    // resonance (three times as long) and the register path a third of it.
    EXPECT_GT(s.bore_delay[40], s.bore_delay[60]);
    EXPECT_EQ(s.register_delay[60], s.bore_delay[60]);
    // From note 69 the bore is about three times as long; one semitone higher that still leaves 3
    // / 1.0595 ≈ 2.83 times note 68's delay, hence more than double.
    EXPECT_GT(s.bore_delay[69], 2 * s.bore_delay[68]);
    // Two samples of slack allow for rounding of both delays.
    EXPECT_NEAR(s.register_delay[80], s.bore_delay[80] / 3.0, 2.0);
    const double open0 = s.acD[60][0], open1 = s.bcD[60][1];
    h.applyMidi(brass::kTubeExtremityId, 1);
    // Closing the far end flips the sign of its reflection taps and keeps their magnitude.
    EXPECT_DOUBLE_EQ(s.acD[60][0], -open0);
    EXPECT_DOUBLE_EQ(s.bcD[60][1], -open1);
    // Localised mouthpiece delays are fixed.
    h.applyMidi(brass::kResetInstrumentId, 1);
    h.applyMidi(brass::kLocalizedVariablesId, 1);
    // These two mouthpiece delays are 2 and 4 samples and do not depend on the note.
    EXPECT_EQ(s.mouthpiece_delay[1], 2);
    EXPECT_EQ(s.mouthpiece_delay[3], 4);
    // Back to no mouthpiece: the coupled taps are gone.
    h.applyValue(brass::kEmbouchureLengthId, 0);
    for (int n = 0; n < brass::kNotes; ++n)
        EXPECT_EQ(s.ac[n][5] + s.bc[n][5] + s.acD[n][4] + s.bcD[n][4], 0.0);
}

// --- Parameter notifications ---

TEST(BrassNotify, LoadedTextRescalesTunedDelaysToTheRate)
{
    // At 44100 the tuned delay is the stored 100 plus the correction 2, that is 102; at 48000 it
    // is 111, about 102 × 48000 / 44100.
    for (const auto& [rate, expected] : {std::pair{48000, 111}, std::pair{44100, 102}}) {
        ModuleHarness h(make(rate));
        brass::BrassState& s = state(h);
        // Writes the per-note arrays directly, then reads a text so that the text path is what
        // recomputes the delay and fills the copies.
        s.tube_D_data[60] = 100;
        s.length_correction_data[60] = 2;
        // A stored text ends with a closing brace.
        h.read(" tube_radius 0.007\n}");
        EXPECT_EQ(s.tuned_delay[60], expected) << rate;
        EXPECT_EQ(s.tube_D_copy[60], 100);
        EXPECT_EQ(s.length_correction_copy[60], 2);
    }
}

TEST(BrassNotify, PerNoteEditsFollowCoarseAndFullRange)
{
    // The record starts on note 60, so a single-note edit lands on row 60.
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    // Clears every tuning mark so that the test can see which rows an edit marks.
    std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 0);
    h.applyValue(brass::kReedMuId, 0.05f);
    // Without full_range, a reed_mu edit writes only the current note's reed mass and marks only
    // that note as tuned.
    EXPECT_EQ(s.reed_mass_data[60], 0.05f);
    EXPECT_EQ(s.reed_mass_data[59], 0.0231f);
    EXPECT_EQ(s.tuning_done_data[60], 1);
    EXPECT_EQ(s.tuning_done_data[59], 0);
    // With full_range, the edit reaches every note from 0 to 127 and marks them all.
    h.applyMidi(brass::kFullRangeId, 1);
    h.applyValue(brass::kReedMuId, 0.06f);
    EXPECT_EQ(s.reed_mass_data[0], 0.06f);
    EXPECT_EQ(s.reed_mass_data[127], 0.06f);
    EXPECT_EQ(s.tuning_done_data[3], 1);
    // With coarse on, the reed_mu edit leaves the reed mass alone.
    h.applyMidi(brass::kCoarseId, 1);
    h.applyValue(brass::kReedMuId, 0.07f);
    EXPECT_EQ(s.reed_mass_data[60], 0.06f);
}

TEST(BrassNotify, ButtonsCorrectionsAndMarks)
{
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    const int before = s.tuned_delay[60];
    // Each press is followed by its release; two press and release cycles add two samples to note
    // 60's delay and its stored correction.
    for (int i = 0; i < 2; ++i) {
        h.applyMidi(brass::kLengthCorrectionPlusId, 1);
        h.applyMidi(brass::kLengthCorrectionPlusId, 0);
    }
    EXPECT_EQ(s.tuned_delay[60], before + 2);
    EXPECT_EQ(s.length_correction_data[60], 2);

    std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 0);
    // Moving the overblow note to 70 marks notes 60 to 127, which is 128 − 60 = 68 rows, and none
    // below 60.
    h.applyValue(brass::kOverblowNoteId, 70);
    EXPECT_EQ(std::count(s.tuning_done_data, s.tuning_done_data + 60, 1), 0);
    EXPECT_EQ(std::count(s.tuning_done_data + 60, s.tuning_done_data + 128, 1), 68);
}

TEST(BrassNotify, ResetActsOnEventsOnly)
{
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    // The flag is set and notified as if it came from a text; the reset must then do nothing, so
    // tube_radius keeps its default.
    s.reset_instrument.setValue(1);
    brass::notify(h.record(), brass::kResetInstrumentId, kNotifyFromText);
    EXPECT_EQ(s.tube_radius.value(), 0.007f);
    s.reset_instrument.setValue(0);
    std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 0);
    // Clearing the reports first makes index 0 the reset's own first report.
    h.listener.reports.clear();
    // The same reset sent as an event rebuilds the instrument, sets every tuning mark and reports
    // its changed parameters in a fixed order.
    h.applyMidi(brass::kResetInstrumentId, 1);
    EXPECT_EQ(s.tube_radius.value(), 0.002098f);
    EXPECT_EQ(s.reed_freq_data[30], 3149.6062f);
    EXPECT_EQ(std::count(s.tuning_done_data, s.tuning_done_data + 128, 1), 128);
    ASSERT_GE(h.listener.reports.size(), 13u);
    EXPECT_EQ(h.listener.reports[0].id, brass::kTubeLossesGainId);  // first
    EXPECT_EQ(h.listener.reports[5].id, brass::kEmbouchureRadiusId);  // then the embouchure's radius and length
    EXPECT_EQ(h.listener.reports[6].id, brass::kEmbouchureLengthId);
}

TEST(BrassNotify, ZetaAndFlowCouplingRampOrJump)
{
    // A zeta edit either starts a ramp or writes zeta at once, depending on `ramp_value_ptr` and
    // `brass_state`.
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    s.ramp_value_ptr = &s.zeta_value;  // as a tuning pass leaves it
    // With the ramp aimed at zeta, the edit sets only `ramp_target`; `zeta_value` keeps its
    // constructed value until a ramp runs.
    h.applyValue(brass::kZetaId, 0.5f);
    EXPECT_DOUBLE_EQ(s.zeta_value, 0.211352);
    EXPECT_EQ(s.ramp_target, 0.5f);
    // With `brass_state` at 109 instead of the constructed 108, the same kind of edit writes
    // `zeta_value` directly.
    s.brass_state = 109;
    h.applyValue(brass::kZetaId, 0.6f);
    EXPECT_EQ(s.zeta_value, 0.6f);
    // A ramp that designates the flow coupling never carries it to a zeta value.
    ModuleHarness fresh(make());
    brass::BrassState& t = state(fresh);
    // A fresh record keeps its constructed ramp pointer; the edit goes to zeta and `U_a_value`
    // stays 0.
    fresh.applyValue(brass::kZetaId, 0.7f);
    EXPECT_EQ(t.zeta_value, 0.7f);
    EXPECT_EQ(t.U_a_value, 0.0);
}

TEST(BrassNotify, FrequencyShiftNeedsAStrongReed)
{
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    // With strong_reed off, a frequency shift leaves the whole lip table untouched.
    h.applyMidi(brass::kStrongReedId, 0);
    const std::vector<float> before(s.reed_freq_data, s.reed_freq_data + 128);
    h.applyValue(brass::kFrequencyShiftId, 5);
    EXPECT_EQ(std::vector<float>(s.reed_freq_data, s.reed_freq_data + 128), before);
    h.applyMidi(brass::kStrongReedId, 1);
    // With strong_reed on, only the current note 60 moves, to its note frequency minus the 6 Hz
    // shift; note 61 stays at its own note frequency.
    h.applyValue(brass::kFrequencyShiftId, 6);
    EXPECT_FLOAT_EQ(s.reed_freq_data[60], static_cast<float>(s.note_freq[60] - 6));
    EXPECT_FLOAT_EQ(s.reed_freq_data[61], static_cast<float>(s.note_freq[61]));
}

// The lips go to their notes as the lip-reed flag is switched on; restoring the value the brass
// already has, by a text or an event, keeps its lip table.
TEST(BrassNotify, StrongReedSetsTheLipsOnlyAsItIsSwitchedOn)
{
    ModuleHarness h(make());
    brass::BrassState& s = state(h);
    const std::vector<float> constructed(s.reed_freq_data, s.reed_freq_data + 128);
    // Both the text and the event carry a value the record already had, so the table built at
    // construction remains.
    h.read(" strong_reed 1\n}");
    h.applyMidi(brass::kStrongReedId, 1);
    EXPECT_EQ(std::vector<float>(s.reed_freq_data, s.reed_freq_data + 128), constructed);
    h.applyMidi(brass::kStrongReedId, 0);
    EXPECT_EQ(s.strong_reed_flag, 0);
    // A real switch from 0 to 1 sets each lip to its own note frequency, shown for note 40.
    h.applyMidi(brass::kStrongReedId, 1);
    EXPECT_EQ(s.strong_reed_flag, 1);
    EXPECT_FLOAT_EQ(s.reed_freq_data[40], static_cast<float>(s.note_freq[40]));
}

// --- Tuning ---

// The lip sounds a bore's lowest resonance, so a position is given only the note of that resonance;
// every other note keeps its own bore. Without positions, or with one, no note leaves its bore; with
// the default seven, each position's lowest resonance lies within half a semitone of the note of its
// slot (35 down to 29), so each of those notes sounds on its own slot too.
TEST(BrassTuning, PistonsGiveAPositionOnlyTheNoteOfItsLowestResonance)
{
    // The cases are no positions on base 40, one position on base 35 and seven positions on base
    // 35.
    for (const auto& [pistons, base] : {std::pair{0, 40}, std::pair{1, 35}, std::pair{7, 35}}) {
        ModuleHarness h(make());
        brass::BrassState& s = state(h);
        h.applyValue(brass::kPistonId, static_cast<float>(pistons));
        h.applyValue(brass::kPitchbaseId, static_cast<float>(base));
        h.applyMidi(brass::kTuneInstrumentId, 1);
        // Notes 19 to 91 all keep their own bore in the correspondence table.
        for (int n = 19; n <= 91; ++n)
            EXPECT_EQ(s.note_corresp_table_data[n], n) << pistons << " pistons, note " << n;
        for (int i = 0; i < pistons; ++i) {
            // Row `i` of `tune_resonance` belongs to position `i`, and its entry 1 is taken as
            // that position's lowest resonance; positions step down a semitone each, so with seven
            // on base 35 the last is note 29.
            const double lowest = s.tune_resonance[static_cast<std::size_t>(i)][1];
            EXPECT_LT(std::fabs(cents(lowest, noteFrequency(base - i))), 50.0) << "position " << i;
        }
    }
}

TEST(BrassTuning, LipReedTuningGivesEveryNoteUpToTheReedItsOwnBore)
{
    for (int rate : {44100, 96000}) {
        ModuleHarness h(make(rate));
        brass::BrassState& s = state(h);
        h.applyMidi(brass::kStrongReedId, 0);
        // Seeds a value that the tuning must overwrite with the note's zeta (checked after the
        // loop).
        s.zeta_tuning_data[50][3] = 9;
        h.applyMidi(brass::kTuneInstrumentId, 1);
        // The reed at 2205 Hz is nearest note 97: notes 0..98 are tuned, the rest keep no delay.
        for (int n = 0; n <= 98; ++n) {
            SCOPED_TRACE("note " + std::to_string(n) + " at " + std::to_string(rate));
            EXPECT_GE(s.tube_D_data[n], 1);
            EXPECT_EQ(s.tuned_delay[n], s.bore_delay[n]);
            EXPECT_EQ(s.tube_D_copy[n], s.tube_D_data[n]);
            EXPECT_EQ(s.reg_D_data[n], s.register_delay[n]);
            // Below the overblow note 69 the register path plays the same delay as the bore.
            if (n < 69) {
                EXPECT_EQ(s.register_delay[n], s.bore_delay[n]);
            }
        }
        // Note 99 lies above the reed's reach and keeps a stored delay of 0.
        EXPECT_EQ(s.tube_D_data[99], 0);
        EXPECT_EQ(s.zeta_tuning_data[50][3], s.zeta_per_note[50]);
        // Higher notes keep shorter bores.
        EXPECT_GT(s.tube_D_data[40], s.tube_D_data[60]);
    }
}

// --- Dumps ---

std::vector<std::string> traced;

// The trace sink is a free function with no state of its own, so it collects the lines into the
// namespace-scope `traced`; it also checks that every line names the same source file and ignores
// the line number.
void collect(const char* file, int, const char* text)
{
    EXPECT_STREQ(file, "../modules/wave_guide/brass");
    traced.emplace_back(text);
}

std::size_t countOf(const std::string& text)
{
    return static_cast<std::size_t>(std::count(traced.begin(), traced.end(), text));
}

TEST(BrassDumps, EachButtonTracesItsFixedLines)
{
    ModuleHarness h(make());
    set_debug_trace_sink(collect);
    traced.clear();
    h.applyMidi(brass::kDumpInstrumentId, 1);
    // The instrument dump gives 100 + 128 + 1 + 60 × 129 = 7969 lines, with 60 "New Note" headers
    // among them.
    EXPECT_EQ(traced.size(), 100u + 128u + 1u + 60u * 129u);
    EXPECT_EQ(traced.front(), "Beginning of vorel~ V5.3 dump \n");
    EXPECT_EQ(traced[2], "A4 = 440.000000 (Hz) \n");
    EXPECT_EQ(traced[99], "---------------------------------------------- \n");
    EXPECT_EQ(countOf("--------------New Note -------- \n\n"), 60u);

    traced.clear();
    h.applyMidi(brass::kImpedanceId, 1);
    // The impedance dump of the current note 60 gives 3 framing lines plus 22050 value lines.
    ASSERT_EQ(traced.size(), 3u + 22050u);
    EXPECT_EQ(traced[1], "note_number 60 \n");
    EXPECT_EQ(traced.back(), "END IMPEDANCE  \n");

    traced.clear();
    h.applyMidi(brass::kPitchTrackingId, 1);
    // The pitch-tracking dump gives ten more lines than the impedance dump.
    EXPECT_EQ(traced.size(), 3u + 10u + 22050u);

    traced.clear();
    h.applyMidi(brass::kCorrespTableId, 1);
    // The correspondence dump gives 4 + 70 + 128 = 202 lines; its second line is "20".
    EXPECT_EQ(traced.size(), 4u + 70u + 128u);
    EXPECT_EQ(traced[1], "20 \n");
    // Removes the sink so that later tests no longer send lines into `traced`.
    set_debug_trace_sink(nullptr);
}

}  // namespace
