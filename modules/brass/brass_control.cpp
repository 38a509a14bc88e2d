// The control steps the brass process runs at the top of every sample: gate edges with the note
// change and the recall of the per-note parameters, the breath regime, the selector, the envelope
// (attack 1, attack 2, sustain, release with its zeta staircase), the automatic tuning regime that
// replaces the envelope while the tuning switch is on, and the pitch measurement with its live
// corrections. Audio thread: no allocation, no lock; parameter setters and listener reports are
// synchronous.

#include "modules/brass/brass.h"

#include "platform/convert.h"

#include <algorithm>
#include <cmath>

namespace brass {
namespace {

// The highest blowing pressure a velocity, the selector or the breath gives: at a pressure of 1
// the lips rest shut, and from a little above it (1.02 to 1.05, by note and flow) they stay shut
// however the note is attacked.
constexpr double kLipClosingPressure = 1.01;

// Converts x to an int and clamps it to 0..kNotes-1, so a negative level lands on the first table
// entry and an oversized one on the last.
int clampIndex(double x)
{
    return std::clamp(platform::saturatingCast<int>(x), 0, kNotes - 1);
}

// Reads the zeta of level j for the current note through zeta_tuning_ptr. A j outside the table,
// such as k-1 at k=0, is clamped to its nearest end.
double row(const BrassState& s, int j)
{
    return s.zeta_tuning_ptr[s.current_note][std::clamp(j, 0, kNotes - 1)];
}

// The bottom of the current note's pressure scale (level 0). Every level, index and staircase step
// below is measured between this and gmax.
double gmin(const BrassState& s)
{
    return s.gamma_min_data[s.current_note];
}
double gmax(const BrassState& s)
{
    return s.gamma_max_data[s.current_note];
}

// The pressure of level k, linear from gmin at k=0 to gmax at k=127, since 127 times the factor is
// 1. Example: gmin 0.5, gmax 1.5 and k=64 give about 1.004.
double level(const BrassState& s, int k)
{
    return gmin(s) + k * (gmax(s) - gmin(s)) * 0.007874015748031496;
}

// The loudest pressure a player blows: the highest at which every note still sounds, or the note's
// lowest level where that lies above it.
double loudestPlayed(const BrassState& s)
{
    return std::max(kLipClosingPressure, gmin(s));
}

// The pressure a player's level k blows: level(k), but no more than loudestPlayed.
double playedLevel(const BrassState& s, int k)
{
    return std::min(level(s, k), loudestPlayed(s));
}

// Index of a pressure on the note's level scale (truncated, optionally rounded).
int levelOf(const BrassState& s, double g, double round)
{
    // The inverse of level(). A pressure below gmin gives index 0, and one above gmax gives the
    // last index.
    return clampIndex((g - gmin(s)) * 127 / (gmax(s) - gmin(s)) + round);
}

// The pressure and the zeta value together; the zeta moves only as the pressure does.
bool rampPair(BrassState& s)
{
    // Arrival is judged on the pressure alone. The zeta is then snapped to its own target, so the
    // rounding its steps gather never leaves it short of that target.
    if (std::fabs(s.gamma_target - s.gamma_envelope) <= std::fabs(s.gamma_step)) {
        s.gamma_envelope = s.gamma_target;
        *s.zeta_value_ptr = s.zeta_target;
        return true;
    }
    s.gamma_envelope += s.gamma_step;
    *s.zeta_value_ptr += s.zeta_step;
    return false;
}

// Stores the value, then reports it to the listener at once, on the audio thread.
void setFloat(module_record* record, FloatParam& p, double v)
{
    p.setValue(static_cast<float>(v));
    report(record, p.id);
}

// The int parameter is also set through a float value before it is reported.
void setInt(module_record* record, IntParam& p, double v)
{
    p.setValue(static_cast<float>(v));
    report(record, p.id);
}

// The release of a note-off or of the automatic release, over `length` samples.
void startRelease(BrassState& s, double invLength, int length)
{
    // The step is proportional to the present pressure, so the release reaches 0 in `length`
    // samples. Example: envelope 1.2 with invLength 1/1000 gives a step of -0.0012, which takes
    // 1000 samples.
    s.gamma_target = 0;
    s.envelope_state = kEnvRelease;
    s.selector_state = kSelReleased;
    s.gamma_step = -invLength * s.gamma_envelope;
    const double lo = gmin(s), hi = gmax(s);
    // The level the pressure is at now, rounded to the nearest index. The zeta staircase starts
    // from here and aims first at the level below.
    int k = platform::saturatingCast<int>(127 * (s.gamma_envelope - lo) / (hi - lo) + 0.5);
    k = std::clamp(k, 0, kNotes - 1);
    s.level_index = k;
    s.zeta_target = row(s, k > 0 ? k - 1 : 0);
    // Without a level (index 0) or without pressure the staircase has one step over the release.
    int counter = length;
    // Samples per staircase step: the part of the release spent above gmin, shared over k levels.
    // Example: envelope 1.0, gmin 0.5, length 1000 and k 63 give 500/63, about 7 samples per
    // level.
    if (k > 0 && s.gamma_envelope > 0)
        counter = platform::saturatingCast<int>(length * ((s.gamma_envelope - lo) / s.gamma_envelope) / k);
    // At least 1, so the inverse and the zeta step stay finite.
    s.release_counter = std::max(counter, 1);
    s.inv_release_counter = 1.0 / s.release_counter;
    s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_release_counter;
}

void noteOff(BrassState& s)
{
    // A note-off releases over the note-off release length. It also drops the pitch tracking
    // state, so the next note starts without a verdict or a ratio from this one.
    startRelease(s, s.inv_release_len, s.release_len);
    s.pitch_signal_ok = 0;
    if (s.tuning_switch_flag)
        s.tuning_state = kTuneIdle;
    s.pitch_tracking_active = 0;
    // Restarts the silence count. It grows by one per sample once the release has reached zero,
    // and noteOn reads it to tell legato from a new phrase.
    s.silence_count = 0;
    s.pitch_ratio = 1;
}

// Sets up the first tuning pass. The tuned quantity is U_a, bounded by baU_min..baU_max and
// written to the note's reed_baU row, with a positive correction direction. The zeta is held at
// the note's value, and the pressure attacks toward the note's reference pressure over attack 1.
void startTuningPass(BrassState& s, int played)
{
    const int note = s.current_note;
    s.tuning_state = kTuneSettle;
    s.brass_state = kRampZeta;
    s.tuned_value_min = s.baU_min;
    s.tuned_value_max = s.baU_max;
    s.tuning_row_ptr = s.reed_baU_data[note];
    s.tuned_value_ptr = &s.U_a_value;
    s.tuning_direction = 1;
    s.baU_pitch_ptr = s.zeta_per_note;
    s.zeta_value = s.ramp_target = s.zeta_per_note[note];
    s.ramp_value_ptr = &s.zeta_value;
    s.ramp_step = 0;
    s.U_a_value = 0;
    s.wait_time = 0;
    s.wait_done = 0;
    s.pitch_signal_ok = 0;
    s.gamma_target = s.gamma_ref_tuning_data[note];
    s.envelope_state = kEnvAttack1;
    s.gamma_step = (s.gamma_target - s.gamma_envelope) * s.inv_attack1_len;
    clear_state(s);
    s.previous_played_note = s.played_note;
    s.played_note = played;
    s.pitch_tracking_active = 1;
}

// Turns pitch in octaves into a note number: 12 times the pitch, plus 60 and 0.5 before the
// conversion. A pitch of 0 gives note 60.
void noteOn(module_record* record, BrassState& s, float pitch, const float* velocityInput, int frames)
{
    s.pitch_verdict = kVerdictUndecided;
    const float twelve = 12.0f * pitch;
    const int n = platform::saturatingCast<int>(static_cast<double>(twelve) + 60.5);
    int interval = 0;
    // A note outside 1..127 changes neither the current note nor its parameters. The interval then
    // stays 0, so it cannot force the release below.
    if (n >= 1 && n <= 127) {
        const int m = std::clamp(s.note_corresp_table_data[n], 0, kNotes - 1);
        interval = m - s.current_note;
        setInt(record, s.note_selector, s.note_corresp_table_data[m]);
        // In coarse mode 0, every per-note parameter is recalled from note m's tables, and the
        // reed terms ramp over N_gamma samples to m's precomputed values. Otherwise, betax is
        // refreshed from the live parameters and betau is recomputed from the live reed frequency,
        // mass, height and Psi.
        if (s.coarse_mode == 0) {
            setFloat(record, s.gamma_selector, s.gamma_coef_data[m]);
            setFloat(record, s.gamma_min_selector, s.gamma_min_data[m]);
            setFloat(record, s.gamma_max_selector, s.gamma_max_data[m]);
            setFloat(record, s.frequency_shift, s.freq_shift_data[m]);
            setFloat(record, s.reed_frequency, s.reed_freq_data[m]);
            setFloat(record, s.reed_phase_lag, s.reed_deph_data[m]);
            setFloat(record, s.reed_quality_factor, s.reed_Q_data[m]);
            setFloat(record, s.reed_mu, s.reed_mass_data[m]);
            setFloat(record, s.reed_H, s.reed_height_data[m]);
            setFloat(record, s.reed_W, s.reed_width_data[m]);
            setInt(record, s.vel_ref, s.vel_ref_tuning_data[m]);
            setFloat(record, s.gamma_ref, s.gamma_ref_tuning_data[m]);
            setInt(record, s.tuning_done_led, s.tuning_done_data[m]);
            s.ramp_target = s.baU_pitch_ptr[m];
            s.ramp_step = (s.ramp_target - *s.ramp_value_ptr) * s.inv_N_gamma;
            s.betax_target = s.reed_section_term[m];
            s.betax_step = (s.betax_target - s.betax) * s.inv_N_gamma;
            s.betau_target = s.reed_stiffness_term[m];
            s.betau_step = (s.betau_target - s.betau) * s.inv_N_gamma;
        } else {
            update_betax_target(s);
            const double f = s.reed_frequency.value();
            const double t = s.reed_mu.value() * s.reed_H.value() * 1.3257000000000003e-7 * f * f * s.Psi.value();
            if (t != s.betau_target) {
                s.betau_target = t;
                s.betau_step = (t - s.betau) * s.inv_N_gamma;
            }
        }
        // Restarts the crossfade toward the new note. reed_retune takes the reed frequency just
        // recalled (or the live one in coarse mode).
        s.note_crossfade = 0;
        reed_retune(s, s.reed_frequency.value());
        s.previous_note = s.current_note;
        s.current_note = m;
    }
    // Notes at or above the overblow note take the register hole's weight. The previous weight
    // matches the current one only when the previous note was also at or above it, and is 1
    // otherwise.
    const int nob = s.overblow_note.value();
    s.register_weight = s.current_note >= nob ? s.register_hole.value() : 1;
    s.previous_register_weight = s.previous_note >= nob ? s.register_weight : 1;
    // The transient length in samples: periods times the note period divided by the sample period.
    // Example: 4 periods of a 5 ms note at 48000 Hz give 960 samples.
    s.transient_len =
        platform::saturatingCast<int>(std::floor(s.transient_nb_periods.value() * s.note_period[s.current_note] / s.inv_fs));
    s.transient_counter = 0;
    s.transient_done = 0;
    // The cursor never passes the block's last frame, so a later note-on in the same block reads
    // the frame after this one, or the last frame.
    s.velocity = velocityInput[std::min(s.velocity_cursor, frames - 1)];
    if (s.velocity_cursor < frames - 1)
        ++s.velocity_cursor;

    // At most 20 silent samples since the release ended counts as legato. After a longer silence,
    // without the mod wheel flag, the velocity takes over the level again and the selector must
    // re-find the note's level.
    if (s.silence_count <= 20) {
        s.legato_flag = 1;
    } else if (s.mod_wheel_flag) {
        s.legato_flag = 0;
    } else {
        s.velocity_mode = kVelocityLevel;
        s.selector_restart = 1;
        s.legato_flag = 0;
    }
    if (s.velocity_mode == kVelocityLevel) {
        // Velocity picks the level. Example: 0.5 gives index 63.
        const int k = clampIndex(std::floor(127 * s.velocity));
        s.level_index = k;
        s.gamma_level = playedLevel(s, k);
        if (s.legato_flag == 0) {
            // Attack 1 aims at the level scaled by inv_sustain_time and capped at gmax. Attack 2
            // then settles on gamma_level.
            s.gamma_target = std::min(s.gamma_level * s.inv_sustain_time, gmax(s));
            s.zeta_target = row(s, levelOf(s, s.gamma_target, 0));
            // 2^((64 − k)·attack_mod), the engine's fast power of two in single precision.
            const float x = static_cast<float>((64 - k) * s.attack_mod.value());
            float whole = 0.0f;
            float f = std::modf(x, &whole);
            // modf returns a negative fraction for a negative x. It is folded into 0..1 with the
            // whole part lowered by one. Example: -1.25 becomes fraction 0.75 and whole part -2.
            if (f < 0) {
                f += 1;
                whole -= 1;
            }
            const double t = 0.6931472 * f;
            const float e = static_cast<float>(
                std::ldexp(t + 1 + t * t * (0.200064 * t + 0.5), platform::saturatingCast<int>(whole)));
            // At k=64 the exponent is 0 and e=1, so the rate is plain inv_attack1_len. A zero or
            // non-finite e also falls back to that rate.
            const double rate = e > 0 && std::isfinite(e) ? s.inv_attack1_len / e : s.inv_attack1_len;
            s.gamma_step = (s.gamma_target - s.gamma_envelope) * rate;
            s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * rate;
        } else {
            // A legato note skips the attack shape: pressure and zeta move straight to the level
            // over the legato interpolation time.
            s.gamma_target = s.gamma_level;
            s.zeta_target = row(s, k);
            s.gamma_step = (s.gamma_target - s.gamma_envelope) * s.inv_legato_interp_samples;
            s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_legato_interp_samples;
        }
    } else if (s.velocity_mode == kSelectorLevel) {
        // In selector mode, a new note takes the selector's level over N_gamma samples and lets
        // the selector follow from then on.
        s.selector_state = kSelFollowing;
        const int k = s.selector_index;
        s.zeta_target = row(s, k);
        s.gamma_level = s.gamma_target = playedLevel(s, k);
        s.gamma_step = (s.gamma_target - s.gamma_envelope) * s.inv_N_gamma;
        s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_N_gamma;
    }
    // A drop of 8 or more table notes, while sound is still blowing and the target is at most 1
    // above it, forces a short release to 0 over the legato time. The envelope then re-attacks to
    // the remembered level.
    if (s.gamma_target - s.gamma_envelope <= 1 && s.gamma_envelope > 0 && interval <= -8) {
        s.reattack_level = s.gamma_target;
        s.envelope_state = kEnvRelease;
        s.gamma_target = 0;
        s.gamma_step = -s.inv_legato_interp_samples * s.gamma_envelope;
        s.reattack_pending = 1;
    } else {
        s.envelope_state = kEnvAttack1;
    }
    // With the tuning switch on, the tuning pass overrides the pressure target and the attack set
    // above.
    if (!s.tuning_switch_flag) {
        s.previous_played_note = s.played_note;
        s.played_note = n;
        s.pitch_tracking_active = 1;
    } else {
        startTuningPass(s, n);
    }
}

// Attack 2 after attack 1, then sustain; the automatic release; the release with its zeta
// staircase and the re-attack after a forced release.
void envelopeStep(BrassState& s)
{
    // Runs when the tuning switch is off. Attack 1 leads to attack 2, then to sustain. Sustain
    // ends in an automatic release unless the selector sets the level.
    switch (s.envelope_state) {
    case kEnvAttack1:
        if (rampPair(s)) {
            s.envelope_state = kEnvAttack2;
            s.gamma_target = s.gamma_level;
            s.gamma_step = (s.gamma_level - s.gamma_envelope) * s.inv_attack2_len;
            // Attack 2 takes the zeta of the level index rounded to nearest, where the attack 1
            // target was truncated.
            s.zeta_target = row(s, levelOf(s, s.gamma_level, 0.5));
            s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_attack2_len;
        }
        break;
    case kEnvAttack2:
        if (rampPair(s)) {
            s.envelope_state = kEnvSustain;
            s.sustain_counter = 0;
        }
        break;
    case kEnvSustain:
        // A saturating sample count, so a note held for a very long time cannot overflow it.
        if (s.sustain_counter < 0x7fffffff)
            ++s.sustain_counter;
        if (s.sustain_counter > s.sustain_auto_len && s.velocity_mode != kSelectorLevel) {
            startRelease(s, s.inv_release_auto_len, s.release_auto_len);
            s.silence_count = 0;
        }
        break;
    case kEnvRelease:
        // Once at 0 the state stays in release. Each further sample re-passes this test and adds
        // one silent sample to the count.
        if (std::fabs(s.gamma_target - s.gamma_envelope) <= std::fabs(s.gamma_step)) {
            s.gamma_envelope = 0;
            if (s.reattack_pending) {
                s.envelope_state = kEnvAttack1;
                s.gamma_target = s.reattack_level;
                s.zeta_target = row(s, s.level_index);
                // The envelope was just set to 0, so the step is simply the level times the rate.
                s.gamma_step = s.reattack_level * s.inv_legato_interp_samples;
                s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_legato_interp_samples;
            }
            if (s.silence_count < 0x7fffffff)
                ++s.silence_count;
            s.reattack_pending = 0;
        } else {
            s.gamma_envelope += s.gamma_step;
            *s.zeta_value_ptr += s.zeta_step;
            // The zeta staircase. Each time the pressure's rounded level reaches level_index-1,
            // the zeta restarts from row(level_index) and ramps toward the row one level lower
            // over one counter period.
            if (!s.reattack_pending) {
                int j = s.level_index - 1;
                const int at = platform::saturatingCast<int>((s.gamma_envelope - gmin(s)) / (gmax(s) - gmin(s)) * 127 + 0.5);
                if (j == at) {
                    *s.zeta_value_ptr = row(s, s.level_index);
                    if (j < 0)
                        j = 0;
                    s.zeta_target = row(s, j);
                    s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_release_counter;
                    s.level_index = j;
                }
            }
        }
        break;
    default: break;
    }
}

// The selector input (input 4): true when it started a move whose attack step ran in place of the
// envelope step.
bool selectorStep(BrassState& s, double x4)
{
    // The count only needs to tell 1 from more: it stops at 2 (a selector held inactive for hours).
    if (s.selector_count < 2)
        ++s.selector_count;
    // Only a count of exactly 1 is handled. Every handled path resets the count to 0 except a move
    // under the tuning switch, which lets the count climb to 2 and keeps the selector out from
    // then on.
    if (s.selector_count != 1)
        return false;
    // With no tracked note or an unchanged value, nothing moves.
    if (!s.pitch_tracking_active || x4 == s.selector_value_prev) {
        s.selector_count = 0;
        return false;
    }
    s.velocity_mode = kSelectorLevel;
    s.pitch_verdict = kVerdictUndecided;
    s.selector_value_prev = x4;
    s.selector_index = clampIndex(std::floor(127 * x4));
    const int idx = s.selector_index;
    // The first move after a velocity note only records which side of the note's level the
    // selector is on. It must reach that level (the Above and Below cases) before it follows, so
    // the level never jumps.
    if (s.selector_restart) {
        s.selector_restart = 0;
        s.selector_state = idx < s.level_index ? kSelBelow : idx > s.level_index ? kSelAbove : kSelFollowing;
        s.selector_count = 0;
        return false;
    }
    switch (s.selector_state) {
    case kSelAbove:
        if (idx <= s.level_index)
            s.selector_state = kSelFollowing;
        break;
    case kSelBelow:
        if (s.level_index <= idx)
            s.selector_state = kSelFollowing;
        break;
    // After a release the selector only presets the level for the next note. It starts no attack.
    case kSelReleased:
        s.level_index = idx;
        s.gamma_level = playedLevel(s, idx);
        break;
    case kSelFollowing:
        if (idx != s.level_index) {
            s.envelope_state = kEnvAttack1;
            s.zeta_target = row(s, idx);
            s.gamma_level = s.gamma_target = playedLevel(s, idx);
            s.gamma_step = (s.gamma_target - s.gamma_envelope) * s.inv_N_gamma;
            s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_N_gamma;
            s.level_index = idx;
            if (!s.tuning_switch_flag)
                s.selector_count = 0;
            return true;
        }
        break;
    default: break;
    }
    s.selector_count = 0;
    return false;
}

// --- The tuning regime ---

void resetTransient(BrassState& s)
{
    s.transient_done = 0;
    s.transient_counter = 0;
}

// Every new tuning attack clears the verdict and restarts the transient count, so no measurement
// is taken before the new pressure settles.
void attackAt(BrassState& s, double target, double rate)
{
    s.envelope_state = kEnvAttack1;
    s.gamma_target = target;
    s.gamma_step = (target - s.gamma_envelope) * rate;
    s.pitch_verdict = kVerdictUndecided;
    resetTransient(s);
}

void finishPass(module_record* record, BrassState& s, int note)
{
    s.tuning_state = kTuneIdle;
    s.tuning_done_data[note] = 0;
    setInt(record, s.tuning_done_led, 0);
}

// In the tuning regime the pressure ramps alone. Attack 1 goes straight to sustain, and a finished
// release clears the band-pass peak.
void pressureEnvelope(BrassState& s)
{
    if (s.envelope_state == kEnvAttack1) {
        if (rampTo(s.gamma_envelope, s.gamma_target, s.gamma_step))
            s.envelope_state = kEnvSustain;
    } else if (s.envelope_state == kEnvRelease) {
        s.transient_done = 0;
        if (rampTo(s.gamma_envelope, s.gamma_target, s.gamma_step)) {
            s.gamma_envelope = 0;
            s.band_pass_peak = 0;
        }
    }
}

bool verdictGiven(const BrassState& s)
{
    return s.pitch_verdict == kVerdictInTune || s.pitch_verdict == kVerdictSharp || s.pitch_verdict == kVerdictFlat;
}

void tuningStep(module_record* record, BrassState& s)
{
    // No breath noise during tuning, so it does not disturb the pitch measurement.
    s.noise_level = 0;
    const int note = s.current_note;
    // Levels above 19 ramp at fifty_over_fs, lower ones at ten_over_fs.
    const double levelRate = s.level_index > 19 ? s.fifty_over_fs : s.ten_over_fs;
    const double hi = s.gamma_max_data[note];
    double* tuningRow = s.tuning_row_ptr ? s.tuning_row_ptr : s.zeta_tuning_data[note];
    switch (s.tuning_state) {
    case kTuneSettle:
        if (s.envelope_state != kEnvSustain)
            break;
        // First, one second of sustain with a sounding pitch (wait_time counts seconds through
        // inv_fs). After that, the stage waits for an in-tune verdict.
        if (!s.wait_done) {
            resetTransient(s);
            if (s.pitch_signal_ok) {
                s.wait_time += s.inv_fs;
                if (s.wait_time > 1) {
                    s.wait_done = 1;
                    s.wait_time = 0;
                }
            }
        } else if (s.pitch_verdict == kVerdictInTune) {
            // The in-tune U_a becomes the note's baU pitch. The tuned quantity then switches to
            // the zeta (direction -1, zeta bounds, the zeta row) while U_a is held through the
            // ramp.
            s.baU_pitch_data[note] = static_cast<float>(s.U_a_value);
            s.tuned_value_min = s.zeta_min;
            s.tuned_value_max = s.zeta_max;
            s.ramp_target = static_cast<float>(s.U_a_value);
            s.ramp_step = 0;
            s.ramp_value_ptr = &s.U_a_value;
            s.baU_pitch_ptr = s.baU_pitch_data;
            s.brass_state = kRampUa;
            s.tuning_row_ptr = s.zeta_tuning_data[note];
            s.tuning_direction = -1;
            s.tuned_value_ptr = &s.zeta_value;
            s.tuning_state = kTuneRaise;
            attackAt(s, s.gamma_target + 1.0 / 127, s.fifty_over_fs);
        }
        break;
    case kTuneRaise:
        // Each verdict raises the pressure by one level step, 1/127. At gmax the stage turns to
        // lowering.
        if (s.pitch_signal_ok && verdictGiven(s)) {
            double target = s.gamma_target + 1.0 / 127;
            if (target >= hi) {
                target = hi;
                s.tuning_state = kTuneLower;
            }
            attackAt(s, target, s.fifty_over_fs);
        }
        break;
    case kTuneLower:
        if (s.pitch_signal_ok && verdictGiven(s)) {
            const double old = s.gamma_target;
            attackAt(s, old - 1.0 / 127, old < 0.4578740157480315 ? s.ten_over_fs : s.fifty_over_fs);
        } else if (!s.pitch_signal_ok) {
            // When the note stops sounding, its lowest pressure is set a little below the present
            // one. Example: gmax 1.5 and envelope 0.7 give 0.7 - 0.016·0.8 = 0.6872. The reference
            // level is then recomputed on the new scale.
            const float lo = static_cast<float>(s.gamma_envelope - 0.016 * (hi - s.gamma_envelope));
            s.gamma_min_data[note] = lo;
            const int k = clampIndex((s.gamma_ref_tuning_data[note] - lo) * 127 / (hi - lo));
            s.vel_ref_tuning_data[note] = k;
            s.reed_baU_data[note][k] = s.baU_pitch_data[note];
            s.zeta_tuning_data[note][k] = s.zeta_per_note[note];
            s.zeta_tuning_data[note][0] = s.zeta_tuning_data[note][1] = s.zeta_value;
            s.envelope_state = kEnvRelease;
            s.gamma_target = 0;
            s.gamma_step = -s.inv_release_len * s.gamma_envelope;
            s.tuning_state = kTuneSilence;
            s.transient_done = 0;
            s.wait_time = 0;
        }
        break;
    case kTuneSilence:
        s.transient_done = 0;
        // Once the release is silent, the note re-attacks at its reference level with that level's
        // zeta.
        if (s.gamma_envelope == 0) {
            const int k = std::clamp(s.vel_ref_tuning_data[note], 0, kNotes - 1);
            s.level_index = k;
            s.zeta_value = s.zeta_tuning_data[note][k];
            s.gamma_target = level(s, k);
            s.gamma_step = s.gamma_target * s.inv_attack1_len;
            s.envelope_state = kEnvAttack1;
            s.tuning_state = kTuneReattack;
            s.pitch_verdict = kVerdictUndecided;
            s.transient_counter = 0;
            s.wait_done = 0;
        }
        break;
    case kTuneReattack:
        resetTransient(s);
        if (s.envelope_state == kEnvSustain && !s.wait_done && s.pitch_signal_ok) {
            s.wait_time += s.inv_fs;
            if (s.wait_time > 1) {
                s.wait_done = 1;
                s.wait_time = 0;
                s.tuning_state = kTuneClimb;
            }
        }
        break;
    case kTuneClimb:
        // The climb goes up one level per in-tune verdict from the reference level. It turns to
        // descending when the index leaves the range from the reference level to 126.
        if (s.pitch_verdict == kVerdictInTune && s.envelope_state == kEnvSustain) {
            if (s.level_index < s.vel_ref_tuning_data[note] || s.level_index > 126)
                s.tuning_state = kTuneDescend;
            else
                ++s.level_index;
            attackAt(s, level(s, std::min(s.level_index, kNotes - 1)), levelRate);
        }
        break;
    case kTuneDescend:
        if (verdictGiven(s)) {
            const int li = std::clamp(s.level_index, 0, kNotes - 1);
            const double v = *s.tuned_value_ptr;
            // Each level's verdict stores the tuned value into the row. A value that is not
            // positive takes the value of the level above.
            tuningRow[li] = v > 0 ? v : tuningRow[std::min(li + 1, kNotes - 1)];
            --s.level_index;
            if (s.level_index < 0) {
                s.envelope_state = kEnvRelease;
                s.gamma_target = 0;
                s.gamma_step = -levelRate * s.gamma_envelope;
                s.tuning_state = kTuneIdle;
                if (s.brass_state == kRampZeta)
                    finishPass(record, s, note);
            } else {
                attackAt(s, level(s, s.level_index), s.ten_over_fs);
            }
        } else if (!s.pitch_signal_ok) {
            // If the signal dies at level 7 or below, every lower entry copies the value of level
            // level_index+1 and the pass ends. If it dies above 7, the pass starts again from the
            // settle stage.
            if (s.level_index >= 0 && s.level_index <= 7) {
                for (int j = s.level_index; j >= 0; --j)
                    tuningRow[j] = tuningRow[j + 1];
                s.envelope_state = kEnvRelease;
                s.gamma_target = 0;
                s.gamma_step = -(s.brass_state == kRampUa ? s.inv_release_len : levelRate) * s.gamma_envelope;
                finishPass(record, s, note);
                s.level_index = -1;
            } else if (s.level_index > 7) {
                s.tuning_state = kTuneSettle;
                s.level_index = std::clamp(s.vel_ref_tuning_data[note], 0, kNotes - 1);
                s.zeta_value = s.zeta_tuning_data[note][s.level_index];
                attackAt(s, level(s, s.level_index), levelRate);
            }
        }
        break;
    default: break;
    }
    pressureEnvelope(s);
}

// --- Pitch measurement ---

void correct(BrassState& s)
{
    // A secant search on the tuned value that drives the frequency error toward 0. After a restart
    // it takes one fixed first step instead, upward when the measured pitch is at or below the
    // note's, and tuning_direction reverses that for the zeta.
    double& v = *s.tuned_value_ptr;
    if (s.secant_restart) {
        s.secant_restart = 0;
        s.previous_tuned_value = v;
        const float step = static_cast<float>(s.tuning_direction * s.tuning_param_first_step.value());
        if (s.pitch_ratio <= 1)
            v += step;
        else
            v -= step;
        s.previous_frequency_error = s.frequency_error;
        return;
    }
    // Secant step: next = v - e·(v - vprev)/(e - eprev). Example: v=1, vprev=0.9, e=2 and eprev=-2
    // give 1 - 0.1·2/4 = 0.95.
    double next = v + (s.previous_tuned_value - v) * s.frequency_error / (s.frequency_error - s.previous_frequency_error);
    s.previous_tuned_value = v;
    s.previous_frequency_error = s.frequency_error;
    // Two equal errors give no secant: the next correction starts again with a fixed step.
    if (!std::isfinite(next)) {
        s.secant_restart = 1;
        return;
    }
    // A value clamped at a bound also restarts the search, since the secant slope no longer holds
    // there.
    if (next > s.tuned_value_max) {
        next = s.tuned_value_max;
        s.secant_restart = 1;
    } else if (next < s.tuned_value_min) {
        next = s.tuned_value_min;
        s.secant_restart = 1;
    }
    v = next;
}

}  // namespace

void measure_pitch(BrassState& s, double bp)
{
    if (s.period_counter < 0x7fffffff)
        ++s.period_counter;
    // In sustain, the transient of transient_len samples is waited out first. Measurement then
    // starts with a fresh secant search, crossing count and best error.
    if (s.pitch_correction_flag && s.envelope_state == kEnvSustain && s.transient_done == 0) {
        ++s.transient_counter;
        if (s.transient_counter > s.transient_len) {
            s.transient_counter = 0;
            s.transient_done = 1;
            s.secant_restart = 1;
            s.crossing_count = 0;
            s.best_error = HUGE_VAL;
        }
    }
    s.band_pass_peak = std::max(s.band_pass_peak, std::fabs(bp));
    const double previous = tap(s, 3, 1);
    if (!(bp >= 0 && previous < 0))
        return;
    if (s.band_pass_peak > s.level_threshold) {
        s.pitch_signal_ok = 1;
    } else {
        s.pitch_signal_ok = 0;
        s.pitch_verdict = kVerdictUndecided;
    }
    ++s.crossing_count;
    s.band_pass_peak = 0;
    // One measurement is ready every pitchtrack_wait+1 crossings.
    if (s.crossing_count > s.pitchtrack_wait.value()) {
        s.measure_ready = 1;
        s.crossing_count = 0;
    }
    // f is the fraction of a sample by which the linearly interpolated crossing lies before this
    // sample. Example: counter 100, previous fraction 0.3 and f 0.6 give 99.7 samples.
    const double f = bp / (bp - previous);
    s.measured_period = (s.period_counter + s.crossing_fraction - f) * s.inv_fs;
    s.crossing_fraction = f;
    s.period_counter = 0;
    const double period = s.note_period[s.current_note];
    s.pitch_ratio = period / s.measured_period;
    s.frequency_error = 1 / s.measured_period - 1 / period;
    if (!s.transient_done) {
        s.window_time = 0;
        s.window_periods = 0;
        return;
    }
    s.window_time += s.measured_period;
    ++s.window_periods;
    if (!s.measure_ready)
        return;
    const double mean = s.window_time / s.window_periods;
    s.pitch_ratio = period / mean;
    s.frequency_error = 1 / mean - 1 / period;
    const double r = s.pitch_ratio;
    // A pitch ratio above 1 means the measured period is short (sharp). A ratio within a semitone
    // but off by more than 0.0005 is corrected, and one within 0.0005 is in tune. Ratios between a
    // semitone and 1.5 (or 0.7) leave the verdict unchanged.
    const bool inWindow = (r > 1.0005 && r < 1.05946) || (r > 0.943874 && r < 0.9995);
    const bool inTune = r > 0.9995 && r < 1.0005;
    if (inWindow || inTune) {
        if (std::fabs(s.frequency_error) < s.best_error) {
            s.best_error = std::fabs(s.frequency_error);
            s.best_tuned_value = *s.tuned_value_ptr;
        }
    } else if (std::isfinite(s.best_error)) {
        // The last correction threw the note out of the window (it would stay there, as nothing
        // corrects beyond a semitone): back to the best value met, and a fresh first step.
        *s.tuned_value_ptr = s.best_tuned_value;
        s.secant_restart = 1;
    }
    if (inWindow) {
        s.pitch_verdict = kVerdictUndecided;
        correct(s);
    } else if (inTune) {
        s.pitch_verdict = kVerdictInTune;
    } else if (r > 1.5) {
        s.pitch_verdict = kVerdictSharp;
    } else if (r < 0.7) {
        s.pitch_verdict = kVerdictFlat;
    }
    s.measure_ready = 0;
    s.window_time = 0;
    s.window_periods = 0;
}

ControlOutput control_step(module_record* record, BrassState& s, const float* const* in, int i, int frames)
{
    const double x2 = in[2][i], x3 = in[3][i], x4 = in[4][i], x5 = in[5][i];
    // The vibrato factors default to 1, so they have no effect in the breath and tuning regimes.
    ControlOutput result{1, 1, in[6][i]};
    // A gate edge is a jump of more than 0.5 between consecutive samples. A falling edge ends the
    // note and a rising edge starts one.
    const double dg = x2 - s.gate_prev;
    s.gate_prev = x2;
    if (dg < -0.5)
        noteOff(s);
    else if (dg > 0.5)
        noteOn(record, s, in[0][i], in[1], frames);
    update_noise_filter(s, s.gamma_envelope);

    if (s.breath_mode == kBreathOn) {
        const double hi = gmax(s), lo = gmin(s);
        // Breath 0 means silence. Otherwise the pressure is the breath times gmax, capped at
        // loudestPlayed.
        s.gamma_target = x5 == 0 ? 0 : std::min(x5 * hi, loudestPlayed(s));
        s.gamma_step = (s.gamma_target - s.gamma_envelope) * s.inv_N_gamma;
        if (s.gamma_target > lo)
            s.zeta_target = row(s, levelOf(s, s.gamma_target, 0)) * (1 - result.flow_offset * s.breath_sensitivity.value());
        else
            s.zeta_target = row(s, 0);
        s.zeta_step = (s.zeta_target - *s.zeta_value_ptr) * s.inv_N_gamma;
        rampPair(s);
        result.flow_offset = 0;
        return result;
    }
    // A selector move runs its attack step through the envelope step below, in the same sample.
    selectorStep(s, x4);
    if (!s.tuning_switch_flag) {
        result.gv = 1 + s.vibrato_gain_gamma.value() * x3;
        result.zv = 1 + s.vibrato_gain_zeta.value() * x3;
        envelopeStep(s);
    } else {
        tuningStep(record, s);
    }
    return result;
}

}  // namespace brass
