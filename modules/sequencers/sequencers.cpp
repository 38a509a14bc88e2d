/*
 * Seven step-sequencer module types share one transport engine, written as templates over their
 * state structs, and each type supplies its own step record, outputs and hooks through overloads.
 * For each sample, runSample reads the sync, run and reset inputs and runs an internal or external
 * clock. While running, it starts passes, advances steps and fires each step at its pulse offset
 * within a 60-pulse step. apply and get handle the transport ids first, then the song ids of the
 * song-mode twins, then the type's step ids. State is written as named pairs with packed
 * hexadecimal pattern lines and decimal song lines. It is read back in that form or as a
 * positional list of numbers.
 */
#include "modules/sequencers/sequencers.h"

#include "engine/record_type.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/text_blocks.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <type_traits>

namespace {

// Steps per pattern; each step lasts 60 clock pulses in runSample.
constexpr int kSteps = 16;
constexpr int kPatternSlots = 33;   // 0..31 chosen and saved; 32 is a spare slot never saved
// writeParameters saves slots 0..31 only, while parseState accepts up to kPatternSlots pattern
// lines.
constexpr int kSavedPatterns = 32;
constexpr int kItemPattern = sequencer::kPatternId;  // the pattern item's code is the pattern's id
// Input threshold: the sync, run and reset inputs count as high at 0.1 or above.
constexpr float kLevel = 0.1f;
// The last step's button, lit when no other last step is chosen.
constexpr int kLastStepButtonId = sequencer::kFirstLastStepId + kSteps - 1;
// `sequencer`'s id band between the delays and the slides holds no step parameter.
constexpr int kUnusedStepBand = sequencer::kFirstStepDelayId + kSteps;

// These are the values the play-mode parameter and the saved text carry; a song entry's
// play_mode_change holds them plus one.
enum PlayMode : std::int32_t { kForward = 0, kBackward = 1, kPendulum = 2, kShuffled = 3, kRandom = 4 };

// Per-pattern playback settings. last_step is what the last-step buttons choose, while
// active_last_step is what playback uses. active_last_step takes last_step at the end of a
// forward, pendulum, shuffled or random pass, or at once while stopped. shuffle_length records the
// active_last_step the shuffle order was drawn for, so a mismatch forces a redraw.
// last_step_button holds the id of the lit button, and pattern_flag is the smooth switch set
// through the CV type's smooth parameter.
struct PatternTrailer {
    std::int32_t active_last_step = 15;
    std::int32_t last_step = 15;
    std::int32_t last_step_button = kLastStepButtonId;
    std::int32_t shuffle_length = 15;
    std::int32_t pattern_flag = 0;
};

// Sixteen step records plus the trailer: the unit printed and parsed as one "p" line and the unit
// a song entry selects.
template <typename Step>
struct SequencerPattern {
    Step steps[kSteps]{};
    PatternTrailer trailer;
};

// What every sequencer keeps beside its patterns.
struct SequencerCommon {
    // Used for the internal clock's half period and the CV glide length.
    float sample_rate = 0.0f;
    // 1 while a pass runs; 0 makes the next running sample call startPass, which is where waiting
    // pattern and play-mode requests take effect.
    std::int32_t pass_started = 0;
    // Set as if step 0 had just begun, so that the first start plays step 0 (as every start after
    // a reset does) instead of advancing past it.
    std::int32_t step_started = 1;
    // Current clock level, either toggled by the internal clock or taken from the sync input;
    // previous_clock_level finds its rising edge so start and stop can wait for it.
    std::uint8_t clock_level = 0;
    std::uint8_t previous_clock_level = 0;
    // Samples per half clock cycle, sample_rate / (8 * tempo). At 48000 Hz and 120 BPM that is 50,
    // giving 480 pulses a second and, at 60 pulses a step, 8 steps a second.
    float half_period = 0.0f;
    float clock_phase = 0.0f;
    // Pulses counted inside the current step, 0..59; fire compares it with the step's offset.
    std::int32_t pulse_count = 0;
    // Latches a high clock level so perPulse and fire run once per pulse rather than on every high
    // sample.
    std::int32_t clock_edge = 0;
    // tempo is kept equal to tempo_coarse + 0.1 * tempo_fine by tempoUpdate.
    float tempo = 120.0f;
    float tempo_coarse = 120.0f;
    float tempo_fine = 0.0f;
    // Fraction of a step: odd steps fire 60 * swing pulses late, so 0.5 delays them by half a
    // step.
    float swing = 0.0f;
    // 0 selects the internal clock; externalClock decides what the other values do.
    std::int32_t clock_source = 0;
    // The mode playing; requested_play_mode waits for the next pass start unless the sequencer is
    // stopped.
    std::int32_t play_mode = kForward;
    std::int32_t requested_play_mode = kForward;
    // 0 while moving up, 1 while moving down.
    std::int32_t pendulum_direction = 0;
    // Step numbers drawn by redrawShuffleWhenDue; reshuffle set to 1 asks for a new draw at the
    // next use.
    std::int32_t shuffle_order[kSteps]{};
    std::int32_t reshuffle = 1;
    // Position in shuffle_order of the next shuffled step.
    std::int32_t shuffle_index = 0;
    // Steps counted in a random pass; the pass ends once it exceeds active_last_step.
    std::int32_t random_count = 0;
    // 1 stops and resets at the end of each pass in pattern mode, or at the end of the song in
    // song mode.
    std::int32_t once = 0;
    // current_pattern plays, get_pattern is the one editor parameters read and write, and
    // requested_pattern waits for the next pass start.
    std::int32_t current_pattern = 0;
    std::int32_t requested_pattern = 0;
    std::int32_t get_pattern = 0;
    // The step playing, forced into 0..15 at the end of advanceStep.
    std::int32_t step = 0;
    // Values written to outputs 1, 2 and 3 each sample.
    float clock_output = 0.0f;
    float run_output = 0.0f;
    float reset_output = 0.0f;
    // Last sample's run and reset input levels, for edge detection.
    std::uint8_t previous_run_level = 0;
    std::uint8_t previous_reset_level = 0;
    // 0 stopped, 1 running; it changes only on a rising clock edge, to requested_state, while
    // state_change_pending is set.
    std::int32_t current_state = 0;
    // Set by a rising reset input or by requestStopAndReset, and served near the top of the next
    // runSample.
    std::uint8_t reset_request = 0;
    std::uint8_t state_change_pending = 0;
    std::int32_t requested_state = 0;
};

// Pattern numbers index the table directly: every writer keeps them inside it.
std::int32_t patternIndex(std::int32_t n)
{
    return std::clamp<std::int32_t>(n, 0, kPatternSlots - 1);
}

std::int32_t stepIndex(std::int32_t n)
{
    // Keeps a step number inside a pattern: 20 becomes 15 and -1 becomes 0.
    return std::clamp<std::int32_t>(n, 0, kSteps - 1);
}

std::int32_t truncated(float v)
{
    // Parameter values and scaled floats become step, gate and byte values through
    // platform::saturatingCast here.
    return platform::saturatingCast<std::int32_t>(v);
}

// ---------------------------------------------------------------------------------------------
// The three step layouts. Each type supplies its step record, its outputs and the hooks that the
// transport engine calls; the engine below is shared.

struct ValueStep {
    // 0..127; stepVoltage maps it to value / 64 - 1, so the default 64 gives 0.
    std::int32_t value = 64;
};

// CV step type: one value per step, and when the smooth flag is set, a per-sample glide toward the
// next step's value.
struct CvSequencer {
    using Step = ValueStep;
    static constexpr const char* kTypeName = "sequencer_cv";
    static constexpr int kOutputs = 5;
    // When true, readPositional reads one extra number per pattern into pattern_flag; the song
    // twin inherits it.
    static constexpr bool kHasPatternFlagInPositional = true;

    SequencerPattern<Step> patterns[kPatternSlots];
    SequencerCommon c;
    // The firing step's value, written to output 4 while smooth is off.
    float value_output = 0.0f;
    // Ramps from the firing step's value toward glide_target by glide_increment each sample for
    // glide_count samples.
    float glide_value = 0.0f;
    float glide_target = 0.0f;
    float glide_increment = 0.0f;
    std::int32_t glide_count = 0;
    // Glide length in seconds, 15 / tempo: 0.125 at 120 BPM, which is the length of one step.
    float glide_factor = 0.125f;
};

// Two gates per step. delay1 and delay2 are fractions of a step, and fire opens each gate 60 *
// delay pulses into the step.
struct DualGateStep {
    std::int32_t gate1 = 0;
    std::int32_t gate2 = 0;
    float delay1 = 0.0f;
    float delay2 = 0.0f;
};

// Dual-gate type: each gate keeps its own counter and length for openGate and countGate.
struct DgSequencer {
    using Step = DualGateStep;
    static constexpr const char* kTypeName = "sequencer_dg";
    static constexpr int kOutputs = 5;
    static constexpr bool kHasPatternFlagInPositional = false;

    SequencerPattern<Step> patterns[kPatternSlots];
    SequencerCommon c;
    float gate1_output = 0.0f;
    float gate2_output = 0.0f;
    // Pulses since the gate opened, and how many pulses it stays open.
    float gate1_counter = 0.0f;
    float gate1_length = 0.0f;
    float gate2_counter = 0.0f;
    float gate2_length = 0.0f;
};

struct GateStep {
    std::int32_t gate = 0;
};

// Single-gate type: one gate per step, fired at the swing offset.
struct SgSequencer {
    using Step = GateStep;
    static constexpr const char* kTypeName = "sequencer_sg";
    static constexpr int kOutputs = 4;
    static constexpr bool kHasPatternFlagInPositional = false;

    SequencerPattern<Step> patterns[kPatternSlots];
    SequencerCommon c;
    float gate_output = 0.0f;
    float gate_counter = 0.0f;
    float gate_length = 0.0f;
};

// Note step: note is a semitone number with 60 as 0, fine is in cents with 63 in tune, velocity is
// 0..1, delay is a fraction of a step, and gate and slide are 0 or 1.
struct MultiStep {
    std::int32_t note = 60;
    std::int32_t fine = 63;  // cents, 63 = in tune
    float velocity = 0.7874f;
    float delay = 0.0f;
    std::int32_t gate = 0;
    std::int32_t slide = 0;
};

// Note type with gate, pitch, velocity and slide outputs; delay and swing set one firing pulse per
// step.
struct MultiSequencerBase {
    using Step = MultiStep;
    static constexpr bool kHasPatternFlagInPositional = false;

    SequencerPattern<Step> patterns[kPatternSlots];
    SequencerCommon c;
    // 0 or 1; it travels in bit 14 of the packed note parameter and is saved with the state.
    std::int32_t pitch_display = 0;
    float gate_count = 0.0f;
    float gate_length = 0.0f;
    float gate_output = 0.0f;
    float pitch_output = 0.0f;
    float velocity_output = 0.0f;
    float slide_output = 0.0f;
};

// --- Songs -----------------------------------------------------------------------------------
// The song-mode twins add eight songs of up to 1000 entries, each naming a pattern, its passes in
// a row, loop markers and a play-mode change.

constexpr int kSongCount = 8;
constexpr int kSongEntries = 1000;
constexpr int kLastEntry = kSongEntries - 1;
// Highest entry the editor's top row may show.
constexpr int kLastViewOffset = 990;
constexpr int kItemSong = sequencer::kSongId;  // likewise for the song item
// Plays while a song sits on an end entry; writeParameters never writes it.
constexpr std::int32_t kSilentPattern = kPatternSlots - 1;

struct SongEntry {
    std::int32_t pattern = 0;  // pattern number + 1; 0 ends the song
    std::int32_t marker = 0;   // 0 none, 1 loop start, 2 loop end
    // With marker 1, the number of times the loop section plays.
    std::int32_t loop_count = 0;
    // Passes to play the entry. applySong stores the editor value plus one, and stored 0 and 1
    // both give one pass.
    std::int32_t repeats = 0;
    std::int32_t play_mode_change = 0;  // 0 keep, 1..5 play modes 0..4
};

struct Song {
    SongEntry entries[kSongEntries]{};
    // Entry playing.
    std::int32_t position = 0;
    // Entry shown on the editor's row 0.
    std::int32_t view_offset = 0;
    // Entry of the last loop start met.
    std::int32_t loop_start = 0;
    // Loop passes wanted, and loop passes done so far.
    std::int32_t loop_target = 1;
    std::int32_t loop_cycle = 1;
    // Passes wanted at the current entry, and passes done there.
    std::int32_t repeat_target = 1;
    std::int32_t repeat_cycle = 0;
    // Highest entry the editor has written; saved song text covers entries 0..last_entry.
    std::int32_t last_entry = 0;
    // Where a reset, or the end of a song that is not once, goes.
    std::int32_t restart_entry = 0;
};

// Adds eight songs and the pattern/song mode switch to a step type; kHasSongs tells the twins
// apart at compile time.
template <typename Twin>
struct WithSongs : Twin {
    Song songs[kSongCount];
    std::int32_t mode = 0;  // 0 pattern mode, 1 song mode
    std::int32_t current_song = 0;
};

struct CvSongSequencer : WithSongs<CvSequencer> {
    static constexpr const char* kTypeName = "sequencer_cv_s";
    // One output fewer than CvSequencer, which is why writeOutputs checks output_count before
    // writing output 5.
    static constexpr int kOutputs = 4;
};

struct DgSongSequencer : WithSongs<DgSequencer> {
    static constexpr const char* kTypeName = "sequencer_dg_s";
    static constexpr int kOutputs = 5;
};

struct MultiSequencer : WithSongs<MultiSequencerBase> {
    static constexpr const char* kTypeName = "sequencer";
    // Outputs 1..3 are the transport's, 4..7 are gate, pitch, velocity and slide.
    static constexpr int kOutputs = 7;
};

struct SgSongSequencer : WithSongs<SgSequencer> {
    static constexpr const char* kTypeName = "sequencer_sg_s";
    static constexpr int kOutputs = 4;
};

template <typename S>
constexpr bool kHasSongs = requires(S& s) { s.songs; };

template <typename S>
Song& currentSong(S& s)
{
    // Clamped so the song index cannot leave the table.
    return s.songs[std::clamp<std::int32_t>(s.current_song, 0, kSongCount - 1)];
}

void clearSong(Song& g)
{
    // Blank entries have pattern 0, so a cleared song ends at entry 0; the counters are set as
    // after a reset.
    std::fill(std::begin(g.entries), std::end(g.entries), SongEntry{});
    g.position = g.view_offset = g.loop_start = 0;
    g.loop_target = g.loop_cycle = g.repeat_target = 1;
    g.repeat_cycle = g.last_entry = g.restart_entry = 0;
}

void resetSongCounters(Song& g)
{
    // Back to the restart entry with fresh counters; loop_start is kept until the next loop-start
    // entry is met.
    g.position = g.restart_entry;
    g.loop_cycle = g.loop_target = g.repeat_target = 1;
    g.repeat_cycle = 0;
}

std::int32_t minusOne(std::int32_t x)
{
    // Saturating decrement, so the lowest int32 does not overflow; get shows stored counts minus
    // one through it.
    return x == std::numeric_limits<std::int32_t>::min() ? x : x - 1;
}

std::int32_t plusOne(std::int32_t x)
{
    // Saturating increment, used for stored repeat counts and song positions.
    return x == std::numeric_limits<std::int32_t>::max() ? x : x + 1;
}

void notifySongDisplay(module_record* record)
{
    // Relies on the status ids running contiguously from kPositionId to kLoopTargetId and on the
    // row bands lying 16 ids apart; rows 0..8 of each band are reported.
    for (int id = sequencer::kPositionId; id <= sequencer::kLoopTargetId; ++id)
        module_report_parameter(record, id);
    for (int band = sequencer::kFirstRowEntryId; band <= sequencer::kFirstRowPlayModeChangeId; band += 16)
        for (int row = 0; row <= 8; ++row)
            module_report_parameter(record, band + row);
}

template <typename S>
S& stateOf(module_record* record)
{
    return *module_state_as<S>(record);
}

void display(module_record* record, int id, std::int32_t value)
{
    module_report_indicator(record, id, value);
}

template <typename S>
auto& playing(S& s)
{
    // The pattern that plays.
    return s.patterns[patternIndex(s.c.current_pattern)];
}

template <typename S>
auto& edited(S& s)
{
    // The pattern the editor shows; it differs from playing in song mode or while a requested
    // pattern waits.
    return s.patterns[patternIndex(s.c.get_pattern)];
}

// The fire offset shared by the types whose steps carry no delay: swing delays odd steps.
std::int32_t commonFireOffset(const SequencerCommon& c)
{
    // With swing 0.5, step 3 fires on pulse 30, half a step late; even steps fire on pulse 0.
    return (c.step & 1) ? truncated(60.0f * c.swing) : 0;
}

// --- Pattern notifications -------------------------------------------------------------------

void notifyPattern(module_record* record, CvSequencer&)
{
    // Reports the edited pattern's ids so the host reads them again after the pattern or its
    // lights changed.
    for (int k = 0; k < kSteps; ++k) {
        module_report_parameter(record, sequencer_cv::kFirstStepValueId + k);
        module_report_parameter(record, sequencer_cv::kFirstLastStepId + k);
        module_report_parameter(record, sequencer_cv::kFirstStepLightId + k);
    }
    module_report_parameter(record, sequencer_cv::kSmoothId);
}

void notifyPattern(module_record* record, DgSequencer&)
{
    for (int k = 0; k < kSteps; ++k) {
        module_report_parameter(record, sequencer_dg::kFirstGate1Id + k);
        module_report_parameter(record, sequencer_dg::kFirstGate2Id + k);
        module_report_parameter(record, sequencer_dg::kFirstDelay1Id + k);
        module_report_parameter(record, sequencer_dg::kFirstDelay2Id + k);
        module_report_parameter(record, sequencer_dg::kFirstLastStepId + k);
    }
}

void notifyPattern(module_record* record, SgSequencer&)
{
    for (int k = 0; k < kSteps; ++k)
        module_report_parameter(record, sequencer_sg::kFirstGateId + k);
}

void notifyPattern(module_record* record, MultiSequencerBase&)
{
    for (int k = 0; k < kSteps; ++k)
        for (int band : {sequencer::kFirstStepNoteId, sequencer::kFirstStepVelocityId, sequencer::kFirstStepDelayId,
                         sequencer::kFirstStepSlideId, sequencer::kFirstStepGateId, sequencer::kFirstLastStepId})
            module_report_parameter(record, band + k);
}

// --- Reset, stopped outputs -------------------------------------------------------------------

void onReset(module_record* record, CvSequencer& s)
{
    // Turns off the light of the step that was playing before runSample sets step to 0, and drops
    // any glide in progress.
    display(record, sequencer_cv::kFirstStepLightId + stepIndex(s.c.step), 0);
    s.glide_value = s.glide_target = 0.0f;
    s.glide_count = 0;
}

void onReset(module_record* record, DgSequencer& s)
{
    // Clears gate timing so the next openGate starts from a full 30 pulses, and reports the gate
    // ids again so their lights follow the stored gates.
    s.gate1_counter = s.gate1_length = s.gate2_counter = s.gate2_length = 0.0f;
    notifyPattern(record, s);
    s.gate1_output = s.gate2_output = 0.0f;
}

void onReset(module_record* record, SgSequencer& s)
{
    s.gate_counter = s.gate_length = 0.0f;
    notifyPattern(record, s);
    s.gate_output = 0.0f;
}

void onReset(module_record* record, MultiSequencerBase& s)
{
    s.gate_count = s.gate_length = 0.0f;
    s.gate_output = s.slide_output = 0.0f;
    notifyPattern(record, s);
}

void stoppedOutputs(MultiSequencerBase& s)
{
    // While stopped, every output of the type is held at 0; this runs on each stopped sample.
    s.gate_output = s.pitch_output = s.velocity_output = s.slide_output = 0.0f;
}

void stoppedOutputs(CvSequencer& s)
{
    s.value_output = 0.0f;
}

void stoppedOutputs(DgSequencer& s)
{
    s.gate1_output = s.gate2_output = 0.0f;
}

void stoppedOutputs(SgSequencer& s)
{
    s.gate_output = 0.0f;
}

// --- Clock source -----------------------------------------------------------------------------

// The CV types take any source but 0 as the external clock; the gate types leave the clock alone
// for sources other than 0 and 1.
template <typename S>
void externalClock(S& s, float sync, bool& internal)
{
    // Only source 0 is internal; runSample's internal clock then toggles clock_level itself.
    internal = s.c.clock_source == 0;
    // Source 2 on a gate type is neither internal nor sync, so clock_level keeps its last value
    // and no pulses arrive.
    if (std::is_base_of_v<CvSequencer, S> ? !internal : s.c.clock_source == 1)
        s.c.clock_level = sync >= kLevel;
}

// --- Gates ------------------------------------------------------------------------------------

void countGate(float& counter, float length, float& output)
{
    // Runs on every pulse before fire. It counts while the gate is open and closes the gate once
    // counter reaches length, so a fresh gate of length 30 stays high for 30 pulses, half a step.
    if (counter < length)
        counter += 1.0f;
    else
        output = 0.0f;
}

void openGate(float& counter, float& length, float& output)
{
    // length - counter is what remains of a gate still open. The new gate lasts that long or 30
    // pulses, whichever is longer, and counter restarts at 1 for the pulse it opens on.
    output = 1.0f;
    length = std::max(length - counter, 30.0f);
    counter = 1.0f;
}

// The CV type has no gate to count.
void perPulse(CvSequencer&) {}

void perPulse(DgSequencer& s)
{
    // The two gates run independently, each with its own counter.
    countGate(s.gate1_counter, s.gate1_length, s.gate1_output);
    countGate(s.gate2_counter, s.gate2_length, s.gate2_output);
}

void perPulse(MultiSequencerBase& s)
{
    countGate(s.gate_count, s.gate_length, s.gate_output);
}

void perPulse(SgSequencer& s)
{
    countGate(s.gate_counter, s.gate_length, s.gate_output);
}

// --- Firing a step ----------------------------------------------------------------------------

float stepVoltage(std::int32_t value)
{
    // 0 gives -1, 64 gives 0, and 127 gives about 0.98: one unit per 64 value steps.
    return static_cast<float>(value) * 0.015625f - 1.0f;
}

void fire(module_record* record, CvSequencer& s)
{
    // Acts only on the step's offset pulse.
    if (s.c.pulse_count != commonFireOffset(s.c))
        return;
    const int step = stepIndex(s.c.step);
    const auto& p = playing(s);
    const float now = stepVoltage(p.steps[step].value);
    // The glide target is the next step in forward order, (step + 1) mod 16, whatever the play
    // mode.
    const float next = stepVoltage(p.steps[(step + 1) % kSteps].value);
    s.glide_value = now;
    s.glide_target = next;
    // The glide lasts sample_rate * glide_factor samples: 6000 at 48000 Hz and 120 BPM, one whole
    // step.
    s.glide_count = platform::saturatingCast<std::int32_t>(s.c.sample_rate * s.glide_factor);
    // A zero count, as with sample rate 0, jumps straight to the target and avoids dividing by
    // zero.
    if (s.glide_count != 0)
        s.glide_increment = (next - now) / static_cast<float>(s.glide_count);
    else
        s.glide_value = next;
    s.value_output = now;
    // The step light is shown only when the editor shows the pattern that plays.
    if (s.c.get_pattern == s.c.current_pattern)
        display(record, sequencer_cv::kFirstStepLightId + step, 1);
}

void fire(module_record* record, DgSequencer& s)
{
    // Checked on every pulse. Each gate has its own offset, 60 * delay plus swing on odd steps, so
    // the two gates of a step can open on different pulses.
    const int step = stepIndex(s.c.step);
    const auto& p = playing(s).steps[step];
    const auto& g = edited(s).steps[step];
    const float swing = (step & 1) ? 60.0f * s.c.swing : 0.0f;
    if (s.c.pulse_count == truncated(60.0f * p.delay1 + swing)) {
        if (p.gate1 == 1)
            openGate(s.gate1_counter, s.gate1_length, s.gate1_output);
        // While the step plays, its light shows the edited gate inverted; stepEnd puts it back.
        display(record, sequencer_dg::kFirstGate1Id + step, g.gate1 != 1 ? 1 : 0);
    }
    if (s.c.pulse_count == truncated(60.0f * p.delay2 + swing)) {
        if (p.gate2 == 1)
            openGate(s.gate2_counter, s.gate2_length, s.gate2_output);
        display(record, sequencer_dg::kFirstGate2Id + step, g.gate2 != 1 ? 1 : 0);
    }
}

void fire(module_record* record, SgSequencer& s)
{
    if (s.c.pulse_count != commonFireOffset(s.c))
        return;
    const int step = stepIndex(s.c.step);
    // A step with gate 0 still updates its light but opens nothing.
    if (playing(s).steps[step].gate == 1)
        openGate(s.gate_counter, s.gate_length, s.gate_output);
    display(record, sequencer_sg::kFirstGateId + step, edited(s).steps[step].gate != 1 ? 1 : 0);
}

void fire(module_record* record, MultiSequencerBase& s)
{
    const int step = stepIndex(s.c.step);
    const MultiStep& p = playing(s).steps[step];
    const float swing = (step & 1) ? 60.0f * s.c.swing : 0.0f;
    // One offset for the whole step; a step with gate 0 still updates its light.
    if (s.c.pulse_count != truncated(60.0f * p.delay + swing))
        return;
    if (p.gate == 1) {
        s.gate_output = 1.0f;
        // Pitch in octaves around note 60: note 72 with fine 63 gives 1.0, and fine 73 adds
        // 10/1200.
        s.pitch_output = static_cast<float>(p.note - 60) / 12.0f + static_cast<float>(p.fine - 63) / 1200.0f;
        s.velocity_output = p.velocity;
        s.slide_output = static_cast<float>(p.slide);
        // A sliding note keeps the gate open across the next one.
        s.gate_length = std::max(s.gate_length - s.gate_count, p.slide == 0 ? 30.0f : 60.0f);
        // Because perPulse runs before fire on the same pulse, a gate closed by countGate and
        // reopened here stays high in the written output.
        s.gate_count = 1.0f;
    }
    display(record, sequencer::kFirstStepGateId + step, edited(s).steps[step].gate != 1 ? 1 : 0);
}

void stepEnd(module_record* record, MultiSequencerBase& s)
{
    // Runs on the step's last pulse and restores the light to the edited gate.
    const int step = stepIndex(s.c.step);
    display(record, sequencer::kFirstStepGateId + step, edited(s).steps[step].gate == 1 ? 1 : 0);
}

// --- End of a step ----------------------------------------------------------------------------

void stepEnd(module_record* record, CvSequencer& s)
{
    display(record, sequencer_cv::kFirstStepLightId + stepIndex(s.c.step), 0);
}

void stepEnd(module_record* record, DgSequencer& s)
{
    const int step = stepIndex(s.c.step);
    const auto& g = edited(s).steps[step];
    display(record, sequencer_dg::kFirstGate1Id + step, g.gate1 == 1 ? 1 : 0);
    display(record, sequencer_dg::kFirstGate2Id + step, g.gate2 == 1 ? 1 : 0);
}

void stepEnd(module_record* record, SgSequencer& s)
{
    const int step = stepIndex(s.c.step);
    display(record, sequencer_sg::kFirstGateId + step, edited(s).steps[step].gate == 1 ? 1 : 0);
}

// --- Glide and outputs ------------------------------------------------------------------------

void writeOutputs(module_record* record, CvSequencer& s, int i)
{
    // Runs every sample, so the glide moves per sample while steps change per pulse.
    if (s.glide_count != 0) {
        s.glide_value += s.glide_increment;
        --s.glide_count;
    }
    // Output 4 carries the glide when the playing pattern's smooth flag is set, and the stepped
    // value otherwise.
    module_get_output_buffer(record, 4)[i] = playing(s).trailer.pattern_flag != 0 ? s.glide_value : s.value_output;
    // The song twin has only four outputs.
    if (record->output_count >= 5)
        module_get_output_buffer(record, 5)[i] = 0.0f;
}

void writeOutputs(module_record* record, DgSequencer& s, int i)
{
    module_get_output_buffer(record, 4)[i] = s.gate1_output;
    module_get_output_buffer(record, 5)[i] = s.gate2_output;
}

void writeOutputs(module_record* record, MultiSequencerBase& s, int i)
{
    // Outputs 4..7 follow the order gate, pitch, velocity, slide.
    module_get_output_buffer(record, 4)[i] = s.gate_output;
    module_get_output_buffer(record, 5)[i] = s.pitch_output;
    module_get_output_buffer(record, 6)[i] = s.velocity_output;
    module_get_output_buffer(record, 7)[i] = s.slide_output;
}

void writeOutputs(module_record* record, SgSequencer& s, int i)
{
    module_get_output_buffer(record, 4)[i] = s.gate_output;
}

// --- Tempo ------------------------------------------------------------------------------------

template <typename S>
void tempoUpdate(S& s)
{
    // Coarse 120 with fine 5 gives tempo 120.5; half_period and, for the CV types, the glide
    // length follow it.
    s.c.tempo = s.c.tempo_coarse + 0.1f * s.c.tempo_fine;
    s.c.half_period = (30.0f * s.c.sample_rate) / (s.c.tempo * 240.0f);
    if constexpr (std::is_base_of_v<CvSequencer, S>)
        s.glide_factor = 15.0f / s.c.tempo;
}

// ---------------------------------------------------------------------------------------------
// The transport engine.

template <typename S>
void requestStopAndReset(module_record* record, S& s)
{
    // The reset is served near the top of the next runSample. The stop is a pending state change
    // that takes hold on the next rising clock edge.
    s.c.reset_request = 1;
    s.c.requested_state = 0;
    s.c.state_change_pending = 1;
    // Indicator 1 is the one runSample sets from the run input.
    display(record, 1, 0);
}

template <typename S>
void redrawShuffleWhenDue(S& s, PatternTrailer& t)
{
    // Nothing to do unless a reshuffle was requested or active_last_step moved since the last
    // draw.
    if (s.c.reshuffle != 1 && t.shuffle_length == t.active_last_step)
        return;
    // With active_last_step 7, entries are drawn from 0..7.
    const int span = stepIndex(t.active_last_step) + 1;
    for (std::int32_t& entry : s.c.shuffle_order) {
        t.shuffle_length = t.active_last_step;
        // Each entry is drawn on its own, so an order may repeat some steps and skip others.
        entry = platform::random15() % span;
    }
    s.c.reshuffle = 0;
}

// The first step of a pass in the current play mode, from the pattern whose trailer is `t`.
template <typename S>
void firstStep(S& s, PatternTrailer& t)
{
    SequencerCommon& c = s.c;
    switch (c.play_mode) {
    case kForward:
    case kPendulum:
        c.step = 0;
        break;
    // Backward starts at last_step, the chosen value, which may differ from active_last_step while
    // a change waits.
    case kBackward:
        c.step = stepIndex(t.last_step);
        break;
    case kShuffled:
        redrawShuffleWhenDue(s, t);
        c.shuffle_index = 0;
        c.step = c.shuffle_order[0];
        break;
    case kRandom:
        // random_count restarts so the new pass counts its own steps.
        c.step = platform::random15() % (stepIndex(t.active_last_step) + 1);
        c.random_count = 0;
        break;
    default:
        break;
    }
}

// A pass starts in song mode: the song moves on by one pass and its entry chooses pattern and
// play mode.
template <typename S>
void songStep(module_record* record, S& s)
{
    SequencerCommon& c = s.c;
    Song& g = currentSong(s);
    const auto entryAt = [&g](std::int32_t i) -> SongEntry& { return g.entries[std::clamp(i, 0, kLastEntry)]; };
    // Decides whether the entry plays again, the loop jumps back, or the song moves on. An entry
    // stored with repeats 3 is reached with repeat_cycle 1 and plays twice more with 2 and 3; the
    // pass after that moves on.
    if (g.repeat_cycle < g.repeat_target) {
        ++g.repeat_cycle;
    } else if (entryAt(g.position).marker == 2) {
        if (g.loop_cycle < g.loop_target) {
            ++g.loop_cycle;
            g.position = g.loop_start;
        } else {
            g.loop_cycle = g.loop_target = g.repeat_cycle = 1;
            g.position = plusOne(g.position);
        }
    } else {
        g.repeat_cycle = 1;
        g.position = plusOne(g.position);
    }
    // The song table ends after its last entry as at an end entry.
    if (g.position < 0 || g.position > kLastEntry || entryAt(g.position).pattern == 0) {
        // Once: the stop waits for the next clock edge, and position stays on the end entry, whose
        // empty pattern selects the silent slot until then.
        if (c.once == 1) {
            requestStopAndReset(record, s);
            g.position = std::clamp(g.position, 0, kLastEntry);
        } else {
            // Otherwise the song continues from the restart entry.
            g.position = std::clamp(g.restart_entry, 0, kLastEntry);
        }
    }
    const SongEntry& e = entryAt(g.position);
    // Read again on every pass, including repeats of the same entry.
    g.repeat_target = e.repeats;
    // Meeting a loop start, whether for the first time or after a jump back, sets the loop's
    // length and return point.
    if (e.marker == 1) {
        g.loop_target = e.loop_count;
        g.loop_start = g.position;
    }
    // Entry pattern n selects slot n - 1; an end entry selects the silent slot.
    const std::int32_t selected = e.pattern != 0 ? patternIndex(e.pattern - 1) : kSilentPattern;
    // firstStep runs here only when the entry changes the play mode; otherwise the pass goes on
    // from the step advanceStep wrapped to.
    if (e.play_mode_change >= 1 && e.play_mode_change <= 5) {
        c.play_mode = e.play_mode_change - 1;
        // MultiSequencer leaves requested_play_mode alone, so a later pattern-mode pass returns to
        // the mode chosen by parameter.
        if constexpr (!std::is_same_v<S, MultiSequencer>)
            c.requested_play_mode = c.play_mode;
        firstStep(s, s.patterns[selected].trailer);
        display(record, 7, c.play_mode);
    }
    if (e.pattern != 0) {
        // The editor follows the song to the pattern it plays.
        c.current_pattern = c.get_pattern = selected;
        display(record, kItemPattern, selected);
        notifyPattern(record, s);
    } else {
        // get_pattern keeps the last pattern shown, so the editor does not jump to the silent
        // slot.
        c.current_pattern = kSilentPattern;
    }
    notifySongDisplay(record);
}

// A stop that waits for the next rising clock edge (the end of a once-song or pass, a pause).
bool stopPending(const SequencerCommon& c)
{
    // True while a stop waits for its rising clock edge.
    return c.state_change_pending && c.requested_state == 0;
}

template <typename S>
void startPass(module_record* record, S& s)
{
    SequencerCommon& c = s.c;
    // In pattern mode, waiting requests for pattern and play mode take effect here, so changes
    // made while running land on a pass boundary.
    if constexpr (kHasSongs<S>) {
        if (s.mode == 1) {
            // While a stop waits for its clock edge the song does not move on: after the end of a
            // once-song the reset would otherwise take the first entry again, one pass that never
            // plays; the pass starts when the sequencer runs again.
            if (stopPending(c))
                return;
            // Set before songStep so the pass counts as started even if songStep requests a stop.
            c.pass_started = 1;
            songStep(record, s);
            return;
        }
    }
    c.pass_started = 1;
    if (c.requested_pattern != c.current_pattern) {
        c.current_pattern = c.get_pattern = patternIndex(c.requested_pattern);
        notifyPattern(record, s);
    }
    if (c.requested_play_mode != c.play_mode)
        c.play_mode = c.requested_play_mode;
    // The new pass's first step comes from the pattern that now plays.
    firstStep(s, playing(s).trailer);
}

template <typename S>
void advanceStep(module_record* record, S& s)
{
    SequencerCommon& c = s.c;
    // Runs once after each stepEnd clears step_started; setting it again keeps the following
    // samples from advancing further.
    c.step_started = 1;
    PatternTrailer& t = playing(s).trailer;
    bool passEnded = false;
    switch (c.play_mode) {
    case kForward:
        if (++c.step > t.active_last_step) {
            c.step = 0;
            // A last-step change made while running takes effect here, at the wrap.
            t.active_last_step = t.last_step;
            passEnded = true;
        }
        break;
    case kBackward:
        if (--c.step < 0) {
            // Backward wraps to last_step and leaves active_last_step unchanged.
            c.step = stepIndex(t.last_step);
            passEnded = true;
        }
        break;
    case kPendulum:
        // Both ends play twice. With active_last_step 3 the steps run 0 1 2 3 3 2 1 0 0 1…,
        // because turning round does not move and the pass ends on 0 before startPass picks step 0
        // again.
        if (c.pendulum_direction == 0) {
            if (c.step + 1 > t.active_last_step)
                c.pendulum_direction = 1;
            else
                ++c.step;
        } else if (c.step - 1 < 0) {
            c.step = 0;
            c.pendulum_direction = 0;
            t.active_last_step = t.last_step;
            passEnded = true;
        } else {
            --c.step;
        }
        break;
    case kShuffled:
        redrawShuffleWhenDue(s, t);
        // The index is read before it is incremented, and the pass ends once the index passes
        // active_last_step.
        c.step = c.shuffle_order[std::clamp<std::int32_t>(c.shuffle_index, 0, kSteps - 1)];
        if (++c.shuffle_index > t.active_last_step) {
            c.shuffle_index = 0;
            t.active_last_step = t.last_step;
            passEnded = true;
        }
        break;
    case kRandom:
        c.step = platform::random15() % (stepIndex(t.active_last_step) + 1);
        // random_count restarts at 1 here, counting the step just drawn.
        if (t.active_last_step < c.random_count) {
            t.active_last_step = t.last_step;
            passEnded = true;
            c.random_count = 1;
        } else {
            ++c.random_count;
        }
        break;
    default:
        break;
    }
    // Keeps step inside the pattern even when the trailer holds values outside 0..15.
    c.step = stepIndex(c.step);
    if (passEnded) {
        // The next running sample calls startPass.
        c.pass_started = 0;
        bool songMode = false;
        if constexpr (kHasSongs<S>)
            songMode = s.mode != 0;  // a song stops only at its end
        // In pattern mode once stops at every pass end; in song mode songStep handles it at the
        // song's end.
        if (c.once == 1 && !songMode)
            requestStopAndReset(record, s);
    }
}

// One sample of every port. Audio thread, real-time safe.
template <typename S>
void runSample(module_record* record, S& s, int i)
{
    SequencerCommon& c = s.c;
    // Input 2 is run and input 3 is reset; input 1 is read below as the sync clock.
    const bool run = module_get_input_buffer(record, 2)[i] >= kLevel;
    const bool reset = module_get_input_buffer(record, 3)[i] >= kLevel;

    // A reset is requested on the rising edge of the reset input and stays requested until served.
    if (c.reset_request != 1 && reset)
        c.reset_request = !c.previous_reset_level;
    // A change of the run input requests start or stop; a change already pending, such as one from
    // apply, is left as it is.
    if (c.state_change_pending == 0) {
        c.state_change_pending = run != (c.previous_run_level != 0);
        if (c.state_change_pending) {
            c.requested_state = run;
            display(record, 1, run);
        }
    }
    if (c.reset_request) {
        c.pulse_count = 0;
        c.pass_started = 0;
        onReset(record, s);
        if constexpr (kHasSongs<S>) {
            resetSongCounters(currentSong(s));
            notifySongDisplay(record);
        }
        c.reset_request = 0;
        // With step 0 and pass_started 0, the next running sample starts a fresh pass.
        c.step = 0;
        // The reset output is high for this one sample.
        c.reset_output = 1.0f;
    } else {
        c.reset_output = 0.0f;
    }

    bool internal = true;
    externalClock(s, module_get_input_buffer(record, 1)[i], internal);
    if (internal) {
        c.clock_phase += 1.0f;
        // Toggles once more than half_period samples have gathered; subtracting keeps the
        // remainder so the rate does not drift.
        if (c.clock_phase > c.half_period) {
            c.clock_phase -= c.half_period;
            c.clock_level = !c.clock_level;
        }
    }
    c.clock_output = c.clock_level ? 1.0f : 0.0f;
    // Start and stop take effect only on a rising clock edge.
    if (c.clock_level && c.state_change_pending && !c.previous_clock_level) {
        c.current_state = c.requested_state;
        c.state_change_pending = 0;
    }

    if (c.current_state == 0) {
        c.run_output = 0.0f;
        stoppedOutputs(s);
    } else if (c.current_state == 1) {
        c.run_output = 1.0f;
        // startPass may leave pass_started at 0 while a song waits to stop; then no step advances.
        if (c.pass_started == 0)
            startPass(record, s);
        if (c.pass_started == 1 && c.step_started == 0)
            advanceStep(record, s);
        // On the first high sample of each pulse, gates count down, the step fires if this is its
        // offset pulse, and after pulse 59 the step ends.
        if (c.clock_level && c.clock_edge == 0) {
            c.clock_edge = 1;
            perPulse(s);
            fire(record, s);
            // pulse_count runs 0..59, so each step has 60 pulses; at 120 BPM a step lasts 1/8 s.
            if (c.pulse_count > 58) {
                c.pulse_count = 0;
                c.step_started = 0;
                stepEnd(record, s);
            } else {
                ++c.pulse_count;
            }
        } else if (!c.clock_level) {
            c.clock_edge = 0;
        }
    }

    // The previous levels are stored after all edge tests of this sample.
    c.previous_clock_level = c.clock_level;
    c.previous_run_level = run;
    c.previous_reset_level = reset;
    module_get_output_buffer(record, 1)[i] = c.clock_output;
    module_get_output_buffer(record, 2)[i] = c.run_output;
    module_get_output_buffer(record, 3)[i] = c.reset_output;
    // The type's own outputs follow the three transport outputs.
    writeOutputs(record, s, i);
}

template <typename S>
void process(module_record* record, int frames)
{
    // State and buffers come from the record; each frame runs the whole engine once.
    S& s = stateOf<S>(record);
    for (int i = 0; i < frames; ++i)
        runSample(record, s, i);
}

template <typename S>
void tick(module_record* record)
{
    // Runs a single sample, written at buffer index 0.
    runSample(record, stateOf<S>(record), 0);
}

// ---------------------------------------------------------------------------------------------
// Parameters.

template <typename S>
void lastStepButton(module_record* record, S& s, int k, float v)
{
    // Buttons change the edited pattern. A press (v = 1) makes step k the last step and moves the
    // lit button; any other value goes back to step 15.
    PatternTrailer& t = edited(s).trailer;
    if (v != 1.0f) {
        t.last_step = 15;
        t.last_step_button = kLastStepButtonId;
        // Only the dual-gate and note types, and their song twins, light the default button here.
        if constexpr (std::is_base_of_v<DgSequencer, S> || std::is_base_of_v<MultiSequencerBase, S>)
            display(record, kLastStepButtonId, 1);
    } else {
        t.last_step = k;
        display(record, t.last_step_button, 0);
        t.last_step_button = sequencer::kFirstLastStepId + k;
    }
    // When stopped, the new last step applies at once; when running, advanceStep copies it at the
    // end of the pass.
    if (s.c.current_state == 0) {
        t.active_last_step = t.last_step;
        notifyPattern(record, s);
    }
}

// The type's step parameters: 0 when handled.
int applyStep(module_record* record, CvSequencer& s, int id, float v)
{
    auto& g = edited(s);
    // The sample rate arrives as a parameter too; the half period and glide length follow, as in
    // tempoUpdate.
    if (id == sequencer_cv::kSampleRateId) {
        s.c.sample_rate = v;
        s.c.half_period = (30.0f * v) / (240.0f * s.c.tempo);
        s.glide_factor = 15.0f / s.c.tempo;
    } else if (id >= sequencer_cv::kFirstStepValueId && id < sequencer_cv::kFirstStepValueId + kSteps) {
        g.steps[id - sequencer_cv::kFirstStepValueId].value = truncated(v);
    } else if (id >= sequencer_cv::kFirstLastStepId && id < sequencer_cv::kFirstLastStepId + kSteps) {
        lastStepButton(record, s, id - sequencer_cv::kFirstLastStepId, v);
    } else if (id == sequencer_cv::kSmoothId) {
        // Any positive value turns smooth on for the edited pattern.
        g.trailer.pattern_flag = v > 0.0f ? 1 : 0;
    } else {
        return 1;
    }
    return 0;
}

int applyStep(module_record* record, DgSequencer& s, int id, float v)
{
    auto& g = edited(s);
    if (id >= sequencer_dg::kFirstGate1Id && id < sequencer_dg::kFirstGate1Id + kSteps)
        g.steps[id - sequencer_dg::kFirstGate1Id].gate1 = truncated(v);
    else if (id >= sequencer_dg::kFirstGate2Id && id < sequencer_dg::kFirstGate2Id + kSteps)
        g.steps[id - sequencer_dg::kFirstGate2Id].gate2 = truncated(v);
    else if (id >= sequencer_dg::kFirstDelay1Id && id < sequencer_dg::kFirstDelay1Id + kSteps)
        g.steps[id - sequencer_dg::kFirstDelay1Id].delay1 = v * 0.0078125f;
    else if (id >= sequencer_dg::kFirstDelay2Id && id < sequencer_dg::kFirstDelay2Id + kSteps)
        g.steps[id - sequencer_dg::kFirstDelay2Id].delay2 = v * 0.0078125f;
    else if (id >= sequencer_dg::kFirstLastStepId && id < sequencer_dg::kFirstLastStepId + kSteps)
        lastStepButton(record, s, id - sequencer_dg::kFirstLastStepId, v);
    else
        return 1;
    return 0;
}

int applyStep(module_record* record, MultiSequencerBase& s, int id, float v)
{
    auto& g = edited(s);
    // The band arithmetic assumes each step band starts on a multiple of 16, so id 16 * b + k is
    // step k of band b.
    const int k = id % 16;
    const int band = id - k;
    if (id == sequencer::kPitchDisplayId) {
        s.pitch_display = truncated(v);
        for (int n = sequencer::kFirstStepNoteId; n < sequencer::kFirstStepNoteId + kSteps; ++n)
            module_report_parameter(record, n);
        return 0;
    }
    if (id < sequencer::kFirstStepNoteId || id >= sequencer::kFirstLastStepId + kSteps ||
        band == kUnusedStepBand)
        return 1;
    if (band == sequencer::kFirstLastStepId) {
        lastStepButton(record, static_cast<MultiSequencer&>(s), k, v);
        return 0;
    }
    MultiStep& step = g.steps[k];
    // Packed note: bits 0..6 hold the note, 7..13 the fine value and bit 14 pitch_display. 24508 =
    // 60 + 128 * 63 + 16384 gives note 60, fine 63 and display 1, and the display bit is shared by
    // every step.
    const auto n = static_cast<std::uint32_t>(truncated(v));
    switch (band) {
    case sequencer::kFirstStepNoteId:
        step.note = static_cast<std::int32_t>(n & 127u);
        step.fine = static_cast<std::int32_t>((n >> 7) & 127u);
        s.pitch_display = static_cast<std::int32_t>((n >> 14) & 1u);
        break;
    case sequencer::kFirstStepVelocityId:
        // The parameter value divided by 127, so 127 gives full velocity.
        step.velocity = v / 127.0f;
        break;
    case sequencer::kFirstStepDelayId:
        step.delay = v / 128.0f;
        break;
    case sequencer::kFirstStepSlideId:
        step.slide = truncated(v);
        break;
    default:
        step.gate = truncated(v);
        break;
    }
    return 0;
}

int applyStep(module_record*, SgSequencer& s, int id, float v)
{
    if (id < sequencer_sg::kFirstGateId || id >= sequencer_sg::kFirstGateId + kSteps)
        return 1;
    // Gate values are stored as given; fire opens a gate only for 1.
    edited(s).steps[id - sequencer_sg::kFirstGateId].gate = truncated(v);
    return 0;
}

// The type's step values for get: true when the id is one of them.
bool getStep(CvSequencer& s, int id, std::int32_t& value)
{
    const auto& g = edited(s);
    if (id >= sequencer_cv::kFirstStepValueId && id < sequencer_cv::kFirstStepValueId + kSteps)
        value = g.steps[id - sequencer_cv::kFirstStepValueId].value;
    else if (id >= sequencer_cv::kFirstLastStepId && id < sequencer_cv::kFirstLastStepId + kSteps)
        value = g.trailer.active_last_step == id - sequencer_cv::kFirstLastStepId ? 1 : 0;
    else if (id >= sequencer_cv::kFirstStepLightId && id < sequencer_cv::kFirstStepLightId + kSteps)
        value = 0;
    else if (id == sequencer_cv::kSmoothId)
        value = g.trailer.pattern_flag;
    else
        return false;
    return true;
}

bool getStep(DgSequencer& s, int id, std::int32_t& value)
{
    const auto& g = edited(s);
    if (id >= sequencer_dg::kFirstGate1Id && id < sequencer_dg::kFirstGate1Id + kSteps)
        value = g.steps[id - sequencer_dg::kFirstGate1Id].gate1;
    else if (id >= sequencer_dg::kFirstGate2Id && id < sequencer_dg::kFirstGate2Id + kSteps)
        value = g.steps[id - sequencer_dg::kFirstGate2Id].gate2;
    else if (id >= sequencer_dg::kFirstDelay1Id && id < sequencer_dg::kFirstDelay1Id + kSteps)
        value = truncated(g.steps[id - sequencer_dg::kFirstDelay1Id].delay1 * 128.0f);
    else if (id >= sequencer_dg::kFirstDelay2Id && id < sequencer_dg::kFirstDelay2Id + kSteps)
        value = truncated(g.steps[id - sequencer_dg::kFirstDelay2Id].delay2 * 128.0f);
    else if (id >= sequencer_dg::kFirstLastStepId && id < sequencer_dg::kFirstLastStepId + kSteps)
        value = g.trailer.active_last_step == id - sequencer_dg::kFirstLastStepId ? 1 : 0;
    else
        return false;
    return true;
}

bool getStep(MultiSequencerBase& s, int id, std::int32_t& value)
{
    const auto& g = edited(s);
    const int k = id % 16;
    const int band = id - k;
    if (id == sequencer::kPitchDisplayId) {
        value = s.pitch_display;
        return true;
    }
    if (id < sequencer::kFirstStepNoteId || id >= sequencer::kFirstLastStepId + kSteps ||
        band == kUnusedStepBand)
        return false;
    const MultiStep& step = g.steps[k];
    switch (band) {
    case sequencer::kFirstStepNoteId:
        // The inverse of applyStep's packing, masked to 15 bits.
        value = static_cast<std::int32_t>((static_cast<std::uint32_t>(step.note) + 128u * static_cast<std::uint32_t>(step.fine) +
                                           16384u * static_cast<std::uint32_t>(s.pitch_display)) &
                                          0x7fffu);
        break;
    case sequencer::kFirstStepVelocityId:
        value = truncated(step.velocity * 127.0f);
        break;
    case sequencer::kFirstStepDelayId:
        value = truncated(step.delay * 128.0f);
        break;
    case sequencer::kFirstStepSlideId:
        value = step.slide;
        break;
    case sequencer::kFirstStepGateId:
        value = step.gate;
        break;
    default:
        // The remaining band is the last-step buttons.
        value = g.trailer.active_last_step == k ? 1 : 0;
        break;
    }
    return true;
}

bool getStep(SgSequencer& s, int id, std::int32_t& value)
{
    if (id < sequencer_sg::kFirstGateId || id >= sequencer_sg::kFirstGateId + kSteps)
        return false;
    value = edited(s).steps[id - sequencer_sg::kFirstGateId].gate;
    return true;
}

// Song editing: 0 when the id is a song id. Rows r of the editor edit entry view_offset + r.
template <typename S>
int applySong(module_record* record, S& s, int id, float v)
{
    Song& g = currentSong(s);
    // Buttons act on a press only.
    const bool press = v == 1.0f;
    const std::int32_t iv = truncated(v);
    switch (id) {
    case sequencer::kModeId:
        s.mode = iv;
        return 0;
    case sequencer::kRestartEntryId:
        if (v > 0.0f) {
            // Makes the entry on the editor's top row the restart entry and moves the song there.
            g.restart_entry = g.position = g.view_offset;
            notifySongDisplay(record);
        }
        return 0;
    case sequencer::kViewUpId:
    case sequencer::kViewDownId:
        if (press) {
            // Up lowers the view offset and down raises it, kept within 0..990.
            g.view_offset = std::clamp(g.view_offset + (id == sequencer::kViewUpId ? -1 : 1), 0, kLastViewOffset);
            display(record, sequencer::kViewOffsetId, g.view_offset);
            notifySongDisplay(record);
        }
        return 0;
    case sequencer::kInsertEntryId:
        if (press) {
            // The entry at the end falls off; the song cannot grow past the table.
            std::move_backward(g.entries + g.view_offset, g.entries + kLastEntry, g.entries + kSongEntries);
            g.entries[g.view_offset] = SongEntry{};
            // last_entry grows by one, capped at the table's end.
            g.last_entry = std::min(g.last_entry + 1, kLastEntry);
            notifySongDisplay(record);
        }
        return 0;
    case sequencer::kDeleteEntryId:
        if (press) {
            // Entries below the top row move up one, and the table's last entry is blanked.
            std::move(g.entries + g.view_offset + 1, g.entries + kSongEntries, g.entries + g.view_offset);
            g.entries[kLastEntry] = SongEntry{};
            notifySongDisplay(record);
        }
        return 0;
    case sequencer::kViewOffsetId:
        g.view_offset = std::clamp(iv, 0, kLastViewOffset);
        notifySongDisplay(record);
        return 0;
    case kItemSong:
        // The song can change only while stopped.
        if (s.c.current_state == 0) {
            s.current_song = std::clamp(iv, 0, kSongCount - 1);
            notifySongDisplay(record);
        }
        return 0;
    default:
        break;
    }
    // Row r edits entry view_offset + r; rows past entry 999 are ignored.
    const int row = id % 16;
    const int band = id - row;
    if (band != sequencer::kFirstRowPatternId && band != sequencer::kFirstRowMarkerId &&
        band != sequencer::kFirstRowLoopCountId && band != sequencer::kFirstRowRepeatsId &&
        band != sequencer::kFirstRowPlayModeChangeId)
        return 1;
    const int index = g.view_offset + row;
    if (index > kLastEntry)
        return 0;  // past the song table: dropped
    SongEntry& e = g.entries[index];
    // Writing to a row lengthens the saved song to cover it.
    const auto extend = [&g, index] { g.last_entry = std::max(g.last_entry, index); };
    switch (band) {
    case sequencer::kFirstRowPatternId:
        // 0 makes an end entry; n selects pattern n - 1.
        e.pattern = std::clamp(iv, 0, kPatternSlots - 1);
        extend();
        break;
    case sequencer::kFirstRowMarkerId:
        e.marker = iv;
        // A loop start begins with loop_count 1; any other marker clears it, and the editor shows
        // the new count.
        if (iv == 1) {
            e.loop_count = 1;
            display(record, sequencer::kFirstRowLoopCountId + row, 1);
            extend();
        } else {
            e.loop_count = 0;
            display(record, sequencer::kFirstRowLoopCountId + row, 0);
        }
        break;
    case sequencer::kFirstRowLoopCountId:
        // A loop count has meaning only on a loop-start entry, and it is at least 1.
        if (e.marker != 1) {
            display(record, sequencer::kFirstRowLoopCountId + row, 0);
        } else if (v < 1.0f) {
            e.loop_count = 1;
            display(record, sequencer::kFirstRowLoopCountId + row, 1);
        } else {
            e.loop_count = iv;
        }
        break;
    case sequencer::kFirstRowRepeatsId:
        // Stored as the editor value plus one, so 0 plays the entry once.
        e.repeats = plusOne(iv);
        extend();
        break;
    default:
        e.play_mode_change = iv;
        extend();
        break;
    }
    return 0;
}

template <typename S>
bool getSong(S& s, int id, std::int32_t& value)
{
    Song& g = currentSong(s);
    switch (id) {
    case sequencer::kModeId:
        value = s.mode;
        return true;
    case sequencer::kPositionId:
        value = g.position;
        return true;
    case sequencer::kPositionPatternId:
        value = g.entries[std::clamp(g.position, 0, kLastEntry)].pattern;
        return true;
    case sequencer::kRepeatCycleId:
        // Counts are shown minus one, so an entry stored with repeats 3 reads as 2.
        value = minusOne(g.repeat_cycle);
        return true;
    case sequencer::kRepeatTargetId:
        value = minusOne(g.repeat_target);
        return true;
    case sequencer::kLoopCycleId:
        value = minusOne(g.loop_cycle);
        return true;
    case sequencer::kLoopTargetId:
        value = minusOne(g.loop_target);
        return true;
    case kItemSong:
        value = s.current_song;
        return true;
    default:
        break;
    }
    const int row = id % 16;
    const int band = id - row;
    if (band != sequencer::kFirstRowEntryId && band != sequencer::kFirstRowPatternId &&
        band != sequencer::kFirstRowMarkerId && band != sequencer::kFirstRowLoopCountId &&
        band != sequencer::kFirstRowRepeatsId && band != sequencer::kFirstRowPlayModeChangeId)
        return false;
    const int index = g.view_offset + row;
    // Rows past the table read as an empty entry, while the entry id still reports view_offset +
    // row.
    const SongEntry e = index <= kLastEntry ? g.entries[index] : SongEntry{};
    switch (band) {
    case sequencer::kFirstRowEntryId:
        value = index;
        break;
    case sequencer::kFirstRowPatternId:
        value = e.pattern;
        break;
    case sequencer::kFirstRowMarkerId:
        value = e.marker;
        break;
    case sequencer::kFirstRowLoopCountId:
        value = e.loop_count;
        break;
    case sequencer::kFirstRowRepeatsId:
        value = minusOne(e.repeats);
        break;
    default:
        value = e.play_mode_change;
        break;
    }
    return true;
}

// Audio thread, real-time safe.
template <typename S>
int apply(module_record* record, parameter_event* event)
{
    S& s = stateOf<S>(record);
    SequencerCommon& c = s.c;
    float v = 0.0f;
    // The event is read as a MIDI value; an event that gives none is refused with 1.
    if (!parameter_event_midi(event, v))
        return 1;
    const bool stopped = c.current_state == 0;
    switch (event->parameter_id) {
    case sequencer::kPlayPauseId:
        // Start and pause wait for the next rising clock edge, as run-input changes do.
        c.requested_state = truncated(v) != 0 ? 1 : 0;
        c.state_change_pending = 1;
        return 0;
    case sequencer::kStopId:
        if (v == 1.0f) {
            requestStopAndReset(record, s);
        }
        return 0;
    case sequencer::kTempoCoarseId:
        // A value v gives v + 1 BPM coarse; get reports it minus one.
        c.tempo_coarse = v + 1.0f;
        tempoUpdate(s);
        return 0;
    case sequencer::kTempoFineId:
        c.tempo_fine = v;
        tempoUpdate(s);
        return 0;
    case sequencer::kSwingId:
        // v / 254: 127 gives 0.5, half a step of delay on odd steps.
        c.swing = v * 0.003937008f;
        return 0;
    case sequencer::kPlayModeId:
        c.requested_play_mode = truncated(v);
        // While running, the new mode waits for startPass at the next pattern-mode pass.
        if (stopped)
            c.play_mode = c.requested_play_mode;
        return 0;
    case sequencer::kReshuffleId:
        // Any nonzero value asks for a new shuffle order at its next use.
        if (v != 0.0f)
            c.reshuffle = 1;
        return 0;
    case sequencer::kClockSourceId:
        c.clock_source = truncated(v);
        return 0;
    case sequencer::kOnceId:
        c.once = v > 0.0f ? 1 : 0;
        return 0;
    case sequencer::kPatternId: {
        std::int32_t mode = 0;
        if constexpr (kHasSongs<S>)
            mode = s.mode;
        c.requested_pattern = patternIndex(truncated(v));
        // In pattern mode while stopped, the pattern changes at once. While running it waits in
        // requested_pattern for startPass. In song mode only the edited pattern changes.
        if (mode == 0 && stopped) {
            c.current_pattern = c.get_pattern = c.requested_pattern;
            notifyPattern(record, s);
        } else if (mode == 1) {
            c.get_pattern = c.requested_pattern;  // song mode edits it; the song chooses what plays
            notifyPattern(record, s);
        }
        return 0;
    }
    default:
        // Song ids are tried before the type's step ids.
        if constexpr (kHasSongs<S>) {
            if (applySong(record, s, event->parameter_id, v) == 0)
                return 0;
        }
        return applyStep(record, s, event->parameter_id, v);
    }
}

// Audio or control thread.
template <typename S>
int get(module_record* record, int id, parameter_event* out)
{
    S& s = stateOf<S>(record);
    const SequencerCommon& c = s.c;
    std::int32_t value = 0;
    switch (id) {
    case sequencer::kPlayPauseId:
    case sequencer::kStopId:
        // Play/pause and stop both report whether the sequencer runs.
        value = c.current_state;
        break;
    case sequencer::kTempoCoarseId:
        value = minusOne(truncated(c.tempo_coarse));
        break;
    case sequencer::kTempoFineId:
        value = truncated(c.tempo_fine);
        break;
    case sequencer::kSwingId:
        // The inverse of apply's swing scaling.
        value = truncated(254.0f * c.swing);
        break;
    case sequencer::kPlayModeId:
        value = c.play_mode;
        break;
    case sequencer::kClockSourceId:
        value = c.clock_source;
        break;
    case sequencer::kOnceId:
        value = c.once;
        break;
    case sequencer::kPatternId:
        value = c.current_pattern;
        break;
    default:
        bool song = false;
        if constexpr (kHasSongs<S>)
            song = getSong(s, id, value);
        if (!song && !getStep(s, id, value)) {
            // An unknown id answers 0 and returns 1.
            module_fill_int_event(record, id, 0, out);
            return 1;
        }
    }
    module_fill_int_event(record, id, value, out);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// State text. Control thread.

// The packed pattern line: "p", the last-step button, the flag word, then the type's step words,
// all in lower-case hexadecimal, each followed by a blank.
class HexWriter {
public:
    // Switches the stream to lower-case hex and restores its flags when destroyed, so song lines
    // and later pairs print in decimal.
    explicit HexWriter(std::ostream& out) : out_(out), flags_(out.flags())
    {
        out_ << std::hex << std::nouppercase << std::noshowbase;
    }
    ~HexWriter() { out_.flags(flags_); }
    HexWriter& operator<<(std::uint32_t word)
    {
        out_ << word << ' ';
        return *this;
    }

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
};

// Low 8 bits only: a value outside 0..255 wraps, so 256 gives 0.
std::uint32_t byteOf(std::int32_t value)
{
    return static_cast<std::uint32_t>(value) & 0xffu;
}

// A fraction as a byte: delay 0.5 * 128 gives 64.
std::uint32_t scaledByte(float value, float scale)
{
    return byteOf(truncated(value * scale));
}

template <typename Step>
void printTrailer(std::ostream& out, HexWriter& hex, const SequencerPattern<Step>& p)
{
    const PatternTrailer& t = p.trailer;
    out << "p ";
    hex << static_cast<std::uint32_t>(t.last_step_button);
    // Flag word: active_last_step in bits 8..11, last_step in 4..7, shuffle_length in 0..3 and
    // smooth in bit 12. Values 15, 7 and 15 with smooth on give 0x1f7f.
    hex << ((static_cast<std::uint32_t>(stepIndex(t.active_last_step)) << 8) |
            (static_cast<std::uint32_t>(stepIndex(t.last_step)) << 4) |
            static_cast<std::uint32_t>(stepIndex(t.shuffle_length)) | (t.pattern_flag != 0 ? 0x1000u : 0u));
}

void printSteps(HexWriter& hex, const SequencerPattern<ValueStep>& p)
{
    // Four words of four steps each, first step in the high byte: values 64, 65, 66 and 67 give
    // 0x40414243.
    for (int k = 0; k < 4; ++k) {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word = (word << 8) | byteOf(p.steps[4 * k + b].value);
        hex << word;
    }
}

void printSteps(HexWriter& hex, const SequencerPattern<DualGateStep>& p)
{
    std::uint32_t gates = 0;
    for (int k = 0; k < 8; ++k) {
        const DualGateStep& a = p.steps[2 * k];
        const DualGateStep& b = p.steps[2 * k + 1];
        // Eight words of two steps each: step 2k's delays fill the high two bytes and step 2k+1's
        // the low two.
        hex << ((scaledByte(a.delay1, 128.0f) << 24) | (scaledByte(a.delay2, 128.0f) << 16) |
                (scaledByte(b.delay1, 128.0f) << 8) | scaledByte(b.delay2, 128.0f));
    }
    // Gate word: step s uses bit 31 - 2s for gate 1 and bit 30 - 2s for gate 2, so step 0's gate 1
    // is 0x80000000.
    for (int s = 0; s < kSteps; ++s) {
        if (p.steps[s].gate1 != 0)
            gates |= 1u << (31 - 2 * s);
        if (p.steps[s].gate2 != 0)
            gates |= 1u << (30 - 2 * s);
    }
    hex << gates;
}

void printSteps(HexWriter& hex, const SequencerPattern<MultiStep>& p)
{
    std::uint32_t flags = 0;
    for (int s = 0; s < kSteps; ++s) {
        const MultiStep& m = p.steps[s];
        // One word per step: note, fine, delay * 128 and velocity * 127, one byte each from high
        // to low; gates and slides follow in one pair-per-step word.
        hex << ((byteOf(m.note) << 24) | (byteOf(m.fine) << 16) | (scaledByte(m.delay, 128.0f) << 8) |
                scaledByte(m.velocity, 127.0f));
        if (m.gate != 0)
            flags |= 1u << (31 - 2 * s);
        if (m.slide != 0)
            flags |= 1u << (30 - 2 * s);
    }
    hex << flags;
}

void printSteps(HexWriter& hex, const SequencerPattern<GateStep>& p)
{
    std::uint32_t gates = 0;
    for (int s = 0; s < kSteps; ++s)
        if (p.steps[s].gate != 0)
            gates |= 1u << (15 - s);
    hex << gates;
}

template <typename Step>
void printPattern(std::ostream& out, const SequencerPattern<Step>& p)
{
    {
        // The writer's scope ends before the newline, so the stream has its own flags back once
        // the line is done.
        HexWriter hex(out);
        printTrailer(out, hex, p);
        printSteps(hex, p);
    }
    out << '\n';
}

// Reads one hexadecimal word; false when the stream holds none.
bool readHex(std::istream& in, std::uint32_t& word)
{
    // Read wide so a number over 32 bits is caught and turned into a failure instead of being cut.
    unsigned long long wide = 0;
    in >> std::hex >> wide;
    if (!in || wide > std::numeric_limits<std::uint32_t>::max()) {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    word = static_cast<std::uint32_t>(wide);
    return true;
}

bool parseSteps(std::istream& in, SequencerPattern<ValueStep>& p)
{
    for (int k = 0; k < 4; ++k) {
        std::uint32_t word = 0;
        if (!readHex(in, word))
            return false;
        for (int b = 0; b < 4; ++b)
            p.steps[4 * k + b].value = static_cast<std::int32_t>((word >> (24 - 8 * b)) & 0xffu);
    }
    return true;
}

bool parseSteps(std::istream& in, SequencerPattern<DualGateStep>& p)
{
    for (int k = 0; k < 8; ++k) {
        std::uint32_t word = 0;
        if (!readHex(in, word))
            return false;
        // Bytes are scaled back by 1/128 into fractions of a step.
        p.steps[2 * k].delay1 = static_cast<float>((word >> 24) & 0xffu) * 0.0078125f;
        p.steps[2 * k].delay2 = static_cast<float>((word >> 16) & 0xffu) * 0.0078125f;
        p.steps[2 * k + 1].delay1 = static_cast<float>((word >> 8) & 0xffu) * 0.0078125f;
        p.steps[2 * k + 1].delay2 = static_cast<float>(word & 0xffu) * 0.0078125f;
    }
    std::uint32_t gates = 0;
    if (!readHex(in, gates))
        return false;
    for (int s = 0; s < kSteps; ++s) {
        p.steps[s].gate1 = static_cast<std::int32_t>((gates >> (31 - 2 * s)) & 1u);
        p.steps[s].gate2 = static_cast<std::int32_t>((gates >> (30 - 2 * s)) & 1u);
    }
    return true;
}

bool parseSteps(std::istream& in, SequencerPattern<MultiStep>& p)
{
    for (MultiStep& m : p.steps) {
        std::uint32_t word = 0;
        if (!readHex(in, word))
            return false;
        // The note takes the whole top byte.
        m.note = static_cast<std::int32_t>(word >> 24);
        m.fine = static_cast<std::int32_t>((word >> 16) & 0xffu);
        m.delay = static_cast<float>((word >> 8) & 0xffu) * 0.0078125f;
        // The velocity byte is scaled by 1/127, the inverse of printing.
        m.velocity = static_cast<float>(word & 0xffu) * 0.007874016f;
    }
    std::uint32_t flags = 0;
    if (!readHex(in, flags))
        return false;
    for (int s = 0; s < kSteps; ++s) {
        p.steps[s].gate = static_cast<std::int32_t>((flags >> (31 - 2 * s)) & 1u);
        p.steps[s].slide = static_cast<std::int32_t>((flags >> (30 - 2 * s)) & 1u);
    }
    return true;
}

bool parseSteps(std::istream& in, SequencerPattern<GateStep>& p)
{
    std::uint32_t gates = 0;
    if (!readHex(in, gates))
        return false;
    for (int s = 0; s < kSteps; ++s)
        p.steps[s].gate = static_cast<std::int32_t>((gates >> (15 - s)) & 1u);
    return true;
}

// Reads one pattern line into `slot`. A line that does not start with "p" is skipped and leaves the
// slot as it was; a line whose numbers do not all read leaves the slot as it was too and the
// stream failed. False when the stream failed or ended.
template <typename Step>
bool parsePattern(std::istream& in, SequencerPattern<Step>& slot)
{
    ParameterWord word;
    if (!read_parameter_word(in, word))
        return false;
    if (std::strcmp(word.text, "p") != 0) {
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        return static_cast<bool>(in) || in.eof();
    }
    // readHex switches the stream to hex, so its flags are saved here and restored below.
    const std::ios_base::fmtflags flags = in.flags();
    // Parsed into a copy, so a line that fails part-way leaves the slot untouched.
    SequencerPattern<Step> read = slot;
    std::uint32_t button = 0;
    std::uint32_t word_flags = 0;
    const bool ok = readHex(in, button) && readHex(in, word_flags) && parseSteps(in, read);
    in.flags(flags);
    if (!ok)
        return false;
    read.trailer.last_step_button = static_cast<std::int32_t>(button);
    // Four-bit fields, so the step numbers always land in 0..15.
    read.trailer.active_last_step = static_cast<std::int32_t>((word_flags >> 8) & 0xfu);
    read.trailer.last_step = static_cast<std::int32_t>((word_flags >> 4) & 0xfu);
    read.trailer.shuffle_length = static_cast<std::int32_t>(word_flags & 0xfu);
    read.trailer.pattern_flag = (word_flags >> 12) & 1u ? 1 : 0;
    slot = read;
    return true;
}

void printLine(std::ostream& out, const char* prefix, const char* name, const char* value)
{
    // The name is left-justified in 18 columns before the value.
    char padded[19];
    platform::formatC(padded, sizeof padded, "%-18s", name);
    out << (prefix ? prefix : "") << padded << value << '\n';
}

void printInt(std::ostream& out, const char* prefix, const char* name, std::int32_t value)
{
    char text[16];
    platform::formatC(text, sizeof text, "%d", static_cast<int>(value));
    printLine(out, prefix, name, text);
}

void printFloat(std::ostream& out, const char* prefix, const char* name, float value)
{
    char text[32];
    platform::formatNumber(static_cast<double>(value), text, sizeof text);
    printLine(out, prefix, name, text);
}

// Numbers as words: the older positional list and the song lines. A word that is not a number,
// the end of the input or the closing brace (left unread) ends the list, and what was read so far
// stays.
class PositionalReader {
public:
    explicit PositionalReader(std::istream& in) : in_(in) {}

    bool integer(std::int32_t& out)
    {
        const char* text = next();
        if (!text)
            return false;
        out = platform::parseInt(text);
        return true;
    }
    bool number(float& out)
    {
        const char* text = next();
        if (!text)
            return false;
        out = static_cast<float>(platform::parseDouble(text));
        return true;
    }
    bool reachedEnd() const { return brace_; }

private:
    const char* next()
    {
        // Once stopped, every later read fails, so a chain of reads ends at the first one that
        // fails.
        if (stopped_)
            return nullptr;
        in_ >> std::ws;
        // A brace or the end of input stops the list; brace_ tells the caller that the block's end
        // was met.
        if (in_.peek() == '}' || !read_parameter_word(in_, word_)) {
            brace_ = in_.peek() == '}';
            stopped_ = true;
            return nullptr;
        }
        const char* end = nullptr;
        // A word that is not a number is consumed and stops the list.
        platform::parseDouble(word_.text, &end);
        if (end == word_.text) {
            stopped_ = true;
            return nullptr;
        }
        return word_.text;
    }

    std::istream& in_;
    ParameterWord word_;
    bool stopped_ = false;
    bool brace_ = false;
};

// --- Song text -------------------------------------------------------------------------------

bool readSong(PositionalReader& r, Song& g)
{
    std::int32_t view = 0;
    std::int32_t last = 0;
    std::int32_t restart = 0;
    // Header: view offset, last entry and restart entry, followed by five numbers for each of
    // entries 0..last_entry.
    if (!r.integer(view) || !r.integer(last) || !r.integer(restart))
        return false;
    g.view_offset = std::clamp(view, 0, kLastViewOffset);
    // -1 means an empty song, with no entry numbers after the header.
    g.last_entry = std::clamp(last, -1, kLastEntry);
    g.restart_entry = std::clamp(restart, 0, kLastEntry);
    for (int i = 0; i <= g.last_entry; ++i) {
        SongEntry& e = g.entries[i];
        if (!r.integer(e.pattern) || !r.integer(e.marker) || !r.integer(e.loop_count) || !r.integer(e.repeats) ||
            !r.integer(e.play_mode_change))
            return false;
        // Only the pattern is kept in range; the other fields are taken as read.
        e.pattern = std::clamp(e.pattern, 0, kPatternSlots - 1);
    }
    return true;
}

void printSongLine(std::ostream& out, const Song& g)
{
    // Written in decimal, matching readSong.
    out << g.view_offset << ' ' << g.last_entry << ' ' << g.restart_entry << ' ';
    for (int i = 0; i <= std::min(g.last_entry, kLastEntry); ++i) {
        const SongEntry& e = g.entries[i];
        out << e.pattern << ' ' << e.marker << ' ' << e.loop_count << ' ' << e.repeats << ' ' << e.play_mode_change
            << ' ';
    }
    out << '\n';
}

template <typename S>
void printSongs(std::ostream& out, const char* prefix, const S& s)
{
    printInt(out, prefix, "current_song", s.current_song);
    printInt(out, prefix, "mode", s.mode);
    // The song lines follow without names; parseSongs reads them from the stream right after the
    // "songs" pair.
    printInt(out, prefix, "songs", kSongCount);
    for (const Song& g : s.songs)
        printSongLine(out, g);
}

// The song keys of the named form: 1 when taken, 0 for another name, -1 when a song line did not
// read (the block is then abandoned).
template <typename S>
int parseSongs(S& s, const char* name, const char* value, std::istream& in)
{
    if constexpr (std::is_same_v<S, MultiSequencer>) {
        if (std::strcmp(name, "pitch_display") == 0) {
            s.pitch_display = platform::parseInt(value) & 1;
            return 1;
        }
    }
    if (std::strcmp(name, "current_song") == 0) {
        s.current_song = std::clamp(platform::parseInt(value), 0, kSongCount - 1);
    } else if (std::strcmp(name, "mode") == 0) {
        s.mode = platform::parseInt(value);
    } else if (std::strcmp(name, "songs") == 0) {
        for (Song& g : s.songs)
            clearSong(g);
        // Every song is cleared first, so songs the text leaves out are empty, and at most eight
        // are read.
        const int n = std::min(platform::parseInt(value), kSongCount);
        PositionalReader reader(in);
        for (int k = 0; k < n; ++k)
            if (!readSong(reader, s.songs[k]))
                return reader.reachedEnd() ? 1 : -1;
    } else {
        return 0;
    }
    return 1;
}

template <typename S>
int writeParameters(module_record* record, std::ostream& out, const char* prefix)
{
    const S& s = stateOf<S>(record);
    const SequencerCommon& c = s.c;
    if constexpr (std::is_same_v<S, MultiSequencer>)
        printInt(out, prefix, "pitch_display", s.pitch_display);
    printInt(out, prefix, "current_state", c.current_state);
    printInt(out, prefix, "clock_source", c.clock_source);
    printFloat(out, prefix, "tempo_coarse", c.tempo_coarse);
    printFloat(out, prefix, "tempo_fine", c.tempo_fine);
    printFloat(out, prefix, "swing", c.swing);
    printInt(out, prefix, "play_mode", c.play_mode);
    printInt(out, prefix, "current_pattern", c.current_pattern);
    printInt(out, prefix, "get_pattern", c.get_pattern);
    printInt(out, prefix, "once", c.once);
    // The pattern lines follow this pair without names, and parseState reads them right after it.
    printInt(out, prefix, "patterns", kSavedPatterns);
    for (int k = 0; k < kSavedPatterns; ++k)
        printPattern(out, s.patterns[k]);
    if constexpr (kHasSongs<S>)
        printSongs(out, prefix, s);
    return 0;
}

// Applies one named pair; 1 when the name is a key, 0 otherwise. -1 when a pattern line after
// "patterns" could not be read: the block is then abandoned.
template <typename S>
int parseState(S& s, const char* name, const char* value, std::istream& in)
{
    SequencerCommon& c = s.c;
    const auto is = [name](const char* key) { return std::strcmp(name, key) == 0; };
    if (is("current_state"))
        c.current_state = platform::parseInt(value);
    else if (is("clock_source"))
        c.clock_source = platform::parseInt(value);
    else if (is("tempo_coarse")) {
        c.tempo_coarse = static_cast<float>(platform::parseDouble(value));
        // Each tempo key recomputes half_period, so either order of the two keys ends consistent.
        tempoUpdate(s);
    } else if (is("tempo_fine")) {
        c.tempo_fine = static_cast<float>(platform::parseDouble(value));
        tempoUpdate(s);
    } else if (is("swing"))
        c.swing = static_cast<float>(platform::parseDouble(value));
    else if (is("play_mode"))
        c.play_mode = c.requested_play_mode = platform::parseInt(value);
    else if (is("current_pattern"))
        c.current_pattern = patternIndex(platform::parseInt(value));
    else if (is("get_pattern"))
        c.get_pattern = patternIndex(platform::parseInt(value));
    else if (is("once"))
        c.once = platform::parseInt(value);
    else if (is("patterns")) {
        // Only the table's slots are read; a larger count leaves the extra lines to be skipped as
        // unknown pairs.
        const int n = std::min(platform::parseInt(value), kPatternSlots);
        for (int k = 0; k < n; ++k)
            if (!parsePattern(in, s.patterns[k]))
                return -1;
    } else
        return 0;
    return 1;
}

bool readPositionalSteps(PositionalReader& r, SequencerPattern<ValueStep>& p)
{
    for (ValueStep& step : p.steps)
        if (!r.integer(step.value))
            return false;
    return true;
}

bool readPositionalSteps(PositionalReader& r, SequencerPattern<DualGateStep>& p)
{
    // Dual-gate positional order per step: gate1, gate2, delay1, delay2, with delays as fractions.
    for (DualGateStep& step : p.steps)
        if (!r.integer(step.gate1) || !r.integer(step.gate2) || !r.number(step.delay1) || !r.number(step.delay2))
            return false;
    return true;
}

bool readPositionalSteps(PositionalReader& r, SequencerPattern<MultiStep>& p)
{
    // Note positional order per step: gate, note, fine, delay, slide, velocity, with delay and
    // velocity as fractions.
    for (MultiStep& m : p.steps) {
        if (!r.integer(m.gate) || !r.integer(m.note) || !r.integer(m.fine) || !r.number(m.delay) ||
            !r.integer(m.slide) || !r.number(m.velocity))
            return false;
    }
    return true;
}

bool readPositionalSteps(PositionalReader& r, SequencerPattern<GateStep>& p)
{
    for (GateStep& step : p.steps)
        if (!r.integer(step.gate))
            return false;
    return true;
}

template <typename S>
bool readPositional(S& s, PositionalReader& r)
{
    // Fields come in fixed order: state, clock source, coarse and fine tempo, swing, play mode,
    // current and edited pattern. Then come the note type's pitch_display and an ignored number,
    // the song twins' current song, once, 32 patterns and, for song twins, eight songs.
    SequencerCommon& c = s.c;
    std::int32_t pattern = 0;
    std::int32_t get_pattern = 0;
    if (!r.integer(c.current_state) || !r.integer(c.clock_source) || !r.number(c.tempo_coarse) ||
        !r.number(c.tempo_fine))
        return false;
    // Tempo settles first, so a list cut short after it still leaves the clock consistent.
    tempoUpdate(s);
    if (!r.number(c.swing) || !r.integer(c.play_mode))
        return false;
    if constexpr (!std::is_same_v<S, MultiSequencer>)
        c.requested_play_mode = c.play_mode;
    if (!r.integer(pattern))
        return false;
    c.current_pattern = patternIndex(pattern);
    if (!r.integer(get_pattern))
        return false;
    c.get_pattern = patternIndex(get_pattern);
    if constexpr (std::is_same_v<S, MultiSequencer>) {
        std::int32_t unused = 0;
        if (!r.integer(s.pitch_display) || !r.integer(unused))
            return false;
    }
    if constexpr (kHasSongs<S>) {
        std::int32_t song = 0;
        if (!r.integer(song))
            return false;
        s.current_song = std::clamp(song, 0, kSongCount - 1);
    }
    if (!r.integer(c.once))
        return false;
    for (int k = 0; k < kSavedPatterns; ++k) {
        PatternTrailer& t = s.patterns[k].trailer;
        // Trailer order: last step, active last step, button id, shuffle length and, for the CV
        // layouts, the smooth flag.
        const bool ok = r.integer(t.last_step) && r.integer(t.active_last_step) && r.integer(t.last_step_button) &&
                        r.integer(t.shuffle_length) && (!S::kHasPatternFlagInPositional || r.integer(t.pattern_flag));
        // Step numbers index the pattern: keep them on it whatever the text held.
        t.last_step = stepIndex(t.last_step);
        t.active_last_step = stepIndex(t.active_last_step);
        t.shuffle_length = stepIndex(t.shuffle_length);
        if (!ok || !readPositionalSteps(r, s.patterns[k]))
            return false;
    }
    if constexpr (kHasSongs<S>) {
        // Songs are cleared first, so songs missing from the text are empty.
        for (Song& g : s.songs)
            clearSong(g);
        for (Song& g : s.songs)
            if (!readSong(r, g))
                return false;
    }
    return true;
}

template <typename S>
void notifyAfterLoad(module_record* record, S& s)
{
    // Reports the transport ids, then the edited pattern and, for the song twins, the song
    // display, so the host shows the loaded state.
    if constexpr (kHasSongs<S>) {
        static constexpr int kSongCommon[] = {sequencer::kPlayPauseId, sequencer::kClockSourceId,
            sequencer::kTempoCoarseId, sequencer::kTempoFineId, sequencer::kSwingId, sequencer::kPlayModeId,
            sequencer::kPatternId, sequencer::kSongId, sequencer::kModeId, sequencer::kOnceId};
        static constexpr int kSingleGateCommon[] = {sequencer::kPlayPauseId, sequencer::kClockSourceId,
            sequencer::kTempoCoarseId, sequencer::kTempoFineId, sequencer::kSwingId, sequencer::kPlayModeId,
            sequencer::kSongId, sequencer::kPatternId, sequencer::kModeId, sequencer::kOnceId};
        static constexpr int kMultiCommon[] = {sequencer::kPlayPauseId, sequencer::kClockSourceId,
            sequencer::kTempoCoarseId, sequencer::kTempoFineId, sequencer::kSwingId, sequencer::kPlayModeId,
            sequencer::kPitchDisplayId, sequencer::kPatternId, sequencer::kSongId, sequencer::kModeId,
            sequencer::kOnceId};
        if constexpr (std::is_same_v<S, MultiSequencer>)
            module_report_parameters(record, kMultiCommon);
        else
            module_report_parameters(record, std::is_same_v<S, SgSongSequencer> ? kSingleGateCommon : kSongCommon);
        notifyPattern(record, s);
        notifySongDisplay(record);
    } else {
        static constexpr int kCommon[] = {sequencer::kPlayPauseId, sequencer::kClockSourceId,
            sequencer::kTempoCoarseId, sequencer::kTempoFineId, sequencer::kSwingId, sequencer::kPlayModeId,
            sequencer::kPatternId, sequencer::kOnceId};
        module_report_parameters(record, kCommon);
        notifyPattern(record, s);
    }
}

template <typename S>
int readParameters(module_record* record, std::istream& in)
{
    S& s = stateOf<S>(record);
    in >> std::ws;
    // A leading digit marks the positional list; anything else is read as named pairs.
    const int next = in.peek();
    if (next >= '0' && next <= '9') {
        PositionalReader reader(in);
        readPositional(s, reader);
        // At the block's brace the block is closed; otherwise its remaining words are skipped.
        if (reader.reachedEnd())
            param_block_end(in);
        else
            module_skip_parameter_words(record, in);
    } else {
        ParameterWord name;
        ParameterWord value;
        while (read_parameter_pair(in, name, value)) {
            // Common keys are tried first, then the song keys for song twins.
            int taken = parseState(s, name.text, value.text, in);
            if constexpr (kHasSongs<S>) {
                if (taken == 0)
                    taken = parseSongs(s, name.text, value.text, in);
            }
            if (taken < 0) {
                // A pattern line that does not read ends the block: what was read so far stays.
                in.clear();
                module_skip_parameter_words(record, in);
                break;
            }
        }
    }
    // Runs whichever form was read and however far it got.
    notifyAfterLoad(record, s);
    return 0;
}

template <typename S>
int writeItem(module_record* record, std::ostream& out, const char* prefix, int code)
{
    S& s = stateOf<S>(record);
    if (code == kItemPattern) {
        // The pattern item is the one that plays, not the edited one.
        printPattern(out, playing(s));
        return 0;
    }
    if constexpr (kHasSongs<S>) {
        if (code == kItemSong) {
            const char* p = prefix ? prefix : "";
            const Song& g = currentSong(s);
            // The prefix goes before every number; each header value gets its own line, then one
            // line per entry up to last_entry.
            out << p << g.view_offset << '\n' << p << g.last_entry << '\n' << p << g.restart_entry << '\n';
            for (int i = 0; i <= std::min(g.last_entry, kLastEntry); ++i) {
                const SongEntry& e = g.entries[i];
                out << p << e.pattern << p << e.marker << p << e.loop_count << p << e.repeats << p
                    << e.play_mode_change << '\n';
            }
            return 0;
        }
    }
    return 1;
}

template <typename S>
int readItem(module_record* record, std::istream& in, int code)
{
    S& s = stateOf<S>(record);
    if (code == kItemPattern) {
        in >> std::ws;
        // A line that does not read leaves the pattern as it was and the rest of the block to
        // the caller.
        if (!parsePattern(in, playing(s)) && !in.eof())
            in.clear();
        notifyPattern(record, s);
        // Only the dual-gate song twin refreshes the song display here.
        if constexpr (std::is_same_v<S, DgSongSequencer>)
            notifySongDisplay(record);
        return 0;
    }
    if constexpr (kHasSongs<S>) {
        if (code == kItemSong) {
            // Song texts up to the block's brace (left unread), each over the same song.
            Song& g = currentSong(s);
            // The current song is cleared before reading, so entries the text does not give stay
            // empty.
            clearSong(g);
            PositionalReader reader(in);
            // Each song text read starts again at the header and overwrites the same song from
            // entry 0; reading ends when a text is cut short or the brace is met.
            while (readSong(reader, g)) {
            }
            notifySongDisplay(record);
            return 0;
        }
    }
    return 1;
}

template <typename S>
constexpr RecordType kSequencerType{S::kTypeName, 3, S::kOutputs,
    {.tick = tick<S>, .process = process<S>, .apply_parameter_event = apply<S>,
     .write_parameters = writeParameters<S>, .read_parameters = readParameters<S>,
     .write_state = writeItem<S>, .read_state = readItem<S>, .get_parameter_event = get<S>}};

template <typename S>
module_record* createSequencer(const char* line)
{
    module_init_line init;
    // Null when the init line does not read for this type name.
    if (!module_read_init_line_with_rate(S::kTypeName, line, init))
        return nullptr;
    module_record* record = record_type_make<S>(kSequencerType<S>, init.instance_name);
    if (!record)
        return nullptr;
    S& s = stateOf<S>(record);
    s.c.sample_rate = init.sample_rate;
    // sample_rate / 960, the half period for the default 120 BPM: 50 samples at 48000 Hz.
    s.c.half_period = init.sample_rate * 0.0010416667f;
    return record;
}

} // namespace

// Each factory builds one type from its init line and returns null when that fails.
module_record* create_sequencer_cv(const char* line)
{
    return createSequencer<CvSequencer>(line);
}

module_record* create_sequencer_dg(const char* line)
{
    return createSequencer<DgSequencer>(line);
}

module_record* create_sequencer_sg(const char* line)
{
    return createSequencer<SgSequencer>(line);
}

module_record* create_sequencer(const char* line)
{
    return createSequencer<MultiSequencer>(line);
}

module_record* create_sequencer_cv_s(const char* line)
{
    return createSequencer<CvSongSequencer>(line);
}

module_record* create_sequencer_dg_s(const char* line)
{
    return createSequencer<DgSongSequencer>(line);
}

module_record* create_sequencer_sg_s(const char* line)
{
    return createSequencer<SgSongSequencer>(line);
}
