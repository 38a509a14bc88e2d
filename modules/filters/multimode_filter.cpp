/*
 * Filters one audio input through a multimode filter whose cutoff and Q follow six modulation
 * inputs, measured in octaves. The types are low-pass, band-pass, notch and high-pass, plus two
 * three-formant vowel types, with an optional second section in series and an output waveshaper.
 * process forms the cutoff and Q modulation sums on every sample and runs update about every 31
 * samples. Between updates the RampedBiquad sets are advanced sample by sample toward the targets
 * that the last update aimed. A sudden modulation jump fades the input out and delays the update,
 * which then snaps the coefficients and fades the input back in. An instance in slave mode takes ω
 * and modulation from its master's per-block history, linked through dispatch, while notify turns
 * parameter changes into glide targets.
 */
#include "modules/filters/multimode_filter.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/ramped_biquad.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_pattern.h"
#include "engine/dsp/modulated_biquad.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

using modulated_biquad::Response;

using namespace pm_multimode_filter;

// One history entry is written per update within a block; at 31 samples per update, 512 entries
// cover 15872 samples, and later updates overwrite the last entry.
constexpr int kHistoryLength = 512;
// countdown is set to this value and the update fires once it falls below zero, so updates come
// every 31st sample.
constexpr std::int32_t kUpdatePeriod = 30;
// Glides step once per update, so a full glide takes 200 · 31 = 6200 samples.
constexpr std::int32_t kGlideLength = 200;
constexpr float kJump = 0.07692308f;  // 1/13 octave
// Modulation sums beyond ±64 octaves mean nothing; a sum that is not a number counts as −64.
constexpr float kWidestModulation = 64.0f;

using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;
using Quad = Parameter_T<QuadDriver, ParameterFloatValue>;

// --- The vowel table: three formants, 128 rows of frequency (Hz) and level ---

struct Vowels {
    float f[3][128];
    float g[3][128];
    Vowels()
    {
        // Each row holds three formant frequencies and then their three levels; the anchors land
        // on table rows 1, 15, 29, … 113.
        static const float anchors[9][6] = {
            {270, 2290, 3010, 0.63f, 0.063f, 0.05f}, {390, 1990, 2550, 0.71f, 0.071f, 0.045f},
            {530, 1840, 2480, 0.79f, 0.14f, 0.063f}, {650, 1720, 2410, 0.89f, 0.25f, 0.089f},
            {660, 1090, 2440, 0.89f, 0.56f, 0.04f},  {570, 840, 2410, 1.0f, 0.45f, 0.02f},
            {440, 1020, 2240, 0.89f, 0.25f, 0.02f},  {300, 870, 2240, 0.71f, 0.11f, 0.0071f},
            {640, 1190, 2390, 0.89f, 0.89f, 0.045f},
        };
        for (int a = 0; a < 9; ++a) {
            const int row = 1 + 14 * a;
            for (int j = 0; j < 3; ++j) {
                float fStep = 0.0f;
                float gStep = 0.0f;
                if (a < 8) {
                    // A frequency moves in whole hertz (the step rounded down), a level exactly.
                    fStep = std::floor((anchors[a + 1][j] - anchors[a][j]) / 14.0f);
                    gStep = (anchors[a + 1][3 + j] - anchors[a][3 + j]) / 14.0f;
                } else {
                    // The last anchor has no successor, so fixed steps carry it from row 113 to
                    // row 126.
                    static const float lastF[3] = {-11.0f, 11.0f, -58.0f};
                    static const float lastG[3] = {-0.0235714f, -0.0507143f, 0.0039286f};
                    fStep = lastF[j];
                    gStep = lastG[j];
                }
                // The bound stops the last anchor at row 126 (113 + 13); rows 0 and 127 are filled
                // afterwards.
                for (int k = 0; k < 14 && row + k <= 126; ++k) {
                    f[j][row + k] = anchors[a][j] + static_cast<float>(k) * fStep;
                    g[j][row + k] = anchors[a][3 + j] + static_cast<float>(k) * gStep;
                }
            }
        }
        // The end rows copy their neighbours, so any row from 0 to 127 is defined.
        for (int j = 0; j < 3; ++j) {
            f[j][0] = f[j][1];
            g[j][0] = g[j][1];
            f[j][127] = f[j][126];
            g[j][127] = g[j][126];
        }
    }
};

// The table is a function-local static built on first call and shared by every instance and by
// pm_multimode_filter_formant.
const Vowels& vowels()
{
    static const Vowels table;
    return table;
}

// --- State ---

struct FilterState {
    float sampleRate = 0.0f;
    Switch onOff;
    Exponential cutoff;
    Exponential resonance;
    Square kbdCutoff;
    Switch kbdCutoffInv;
    Square lfoCutoff;
    Switch lfoCutoffInv;
    Quad envCutoff;
    Switch envCutoffInv;
    Square kbdQ;
    Switch kbdQInv;
    Square lfoQ;
    Switch lfoQInv;
    Square envQ;
    Switch envQInv;
    Switch type;
    Switch resp;
    Switch drive;
    Switch slaveMode;
    DirectParameter cutoffModulator;
    DirectParameter lfoCutoffModulator;
    DirectParameter envCutoffModulator;

    // Section types use only sets[0]; the formant types use one set per formant.
    RampedBiquad sets[3];
    // Samples left until the next update; a value of zero makes the next sample update.
    std::int32_t countdown = 0;
    float omega = 0.0f;
    LinearRamp cutoffGlide;
    LinearRamp cutoffMidiGlide;
    LinearRamp resonanceGlide;
    LinearRamp resonanceMidiGlide;
    // The previous sample's cutoff and Q modulation sums, compared against the current ones to
    // detect a jump.
    float previousR = 0.0f;
    float previousX = 0.0f;
    // Signal memory: inputs, set 1 outputs, the 24 dB second section's outputs, sets 2 and 3.
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
    float q1 = 0.0f, q2 = 0.0f;
    float f21 = 0.0f, f22 = 0.0f;
    float f31 = 0.0f, f32 = 0.0f;
    // Memory of the bright formant's high-pass; reset leaves it as it is.
    float highPassState = 0.0f;
    float hpB0 = 0.0f, hpB1 = 0.0f, hpA1 = 0.0f;
    // Formant gains as held at the block start or at the last update, so formantPath uses fixed
    // gains while the coefficients ramp.
    float formantGain[3] = {1.0f, 1.0f, 1.0f};
    // The master this instance follows, and the slaves that follow it (an intrusive list through
    // nextSlave), so that either side can cut the link when it goes.
    FilterState* master = nullptr;
    FilterState* firstSlave = nullptr;
    FilterState* nextSlave = nullptr;
    // Number of updates so far in the current block, capped at 512; process sets it to zero at
    // each block start.
    std::int32_t historyIndex = 0;
    // The ω and effective modulation of each update in the block; a slave reads the entry at its
    // own update's position.
    std::array<float, kHistoryLength> omegaHistory{};
    std::array<float, kHistoryLength> modulationHistory{};
    // Input gain from 0 to 1. A target of 0 marks a pending jump, which the next update answers by
    // snapping the coefficients and fading back in.
    LinearRamp fade;

    FilterState() = default;
    FilterState(const FilterState&) = delete;
    FilterState& operator=(const FilterState&) = delete;
    // The instance leaves its master's list and clears the master pointer of each slave, so no
    // link points to destroyed state.
    ~FilterState()
    {
        unlink();
        for (FilterState* slave = firstSlave; slave;) {
            FilterState* next = slave->nextSlave;
            slave->master = nullptr;
            slave->nextSlave = nullptr;
            slave = next;
        }
    }

    void unlink()
    {
        if (!master)
            return;
        // The pointer-to-pointer walk removes this instance from the master's list whether it is
        // the head or further on.
        for (FilterState** p = &master->firstSlave; *p; p = &(*p)->nextSlave) {
            if (*p == this) {
                *p = nextSlave;
                break;
            }
        }
        master = nullptr;
        nextSlave = nullptr;
    }

    // Unlinking first keeps an instance in at most one list; a null master leaves it unlinked, and
    // a new slave goes to the head of the list.
    void follow(FilterState* newMaster)
    {
        unlink();
        if (!newMaster)
            return;
        master = newMaster;
        nextSlave = newMaster->firstSlave;
        newMaster->firstSlave = this;
    }
};

FilterState& stateOf(module_record* record)
{
    return *module_state_as<FilterState>(record);
}

float sumOrLimit(float v)
{
    return limit_or_low(v, -kWidestModulation, kWidestModulation);
}

// An inverter switch above 0 negates the amount.
float amount(float value, const Switch& inverter)
{
    return getValueAsInt(inverter) > 0 ? -value : value;
}

// The modulated frequency and Q targets of the section responses (types 0 to 3).
void aimSections(FilterState& s, int type, float omega, float r, float x)
{
    const float q = s.resonanceGlide.current;
    // With resp 1 two sections run in series, so low-pass and high-pass design each section with
    // √q; band-pass and notch keep q.
    const float perSection = getValueAsInt(s.resp) == 1 ? std::sqrt(q) : q;
    switch (type) {
    case 0: modulated_biquad::setLowPassModulated(s.sets[0], omega, r, perSection, x); break;
    case 1: modulated_biquad::setBandPassModulated(s.sets[0], omega, r, q, x); break;
    case 2: modulated_biquad::setModulated(s.sets[0], Response::Notch, omega, r, q, x); break;
    // Type 3, and any other value, gives a high-pass.
    default: modulated_biquad::setHighPassModulated(s.sets[0], omega, r, perSection, x); break;
    }
}

void aimFormants(FilterState& s, float r, float x)
{
    const float formantQ = getValueAsInt(s.resp) == 1 ? 45.0f : 20.0f;
    // The resonance MIDI glide picks the vowel row, and Q modulation moves 64 rows per unit; for
    // example 20 + 64 · 0.0078 gives p = 20.5.
    const float p = limit_or_low(s.resonanceMidiGlide.current + 64.0f * x, 0.0f, 126.9f);
    const int k = static_cast<int>(p);
    const float t = p - static_cast<float>(k);
    // A cutoff MIDI value of 127 with no modulation gives no shift; 64 gives 2^(−0.496), about
    // 0.71; 0 gives one octave down.
    const float shift = fast_exp2(sumOrLimit(s.cutoffMidiGlide.current / 127.0f - 1.0f + r));
    const Vowels& v = vowels();
    for (int j = 0; j < 3; ++j) {
        // Interpolates between rows k and k + 1; p ≤ 126.9 keeps k + 1 within 127.
        const float frequency = (1.0f - t) * v.f[j][k] + t * v.f[j][k + 1];
        const float level = (1.0f - t) * v.g[j][k] + t * v.g[j][k + 1];
        const float w = modulated_biquad::limitOmega(shift * dsp::kTwoPiF * frequency / s.sampleRate);
        // These are standard band-pass coefficients with unity peak, where the width follows
        // formantQ; the last target is the level scaled by 8·√Q.
        const float alpha = std::sin(w) * 0.5f / formantQ;
        const float targets[RampedBiquad::kCoefficientCount] = {
            alpha, 0.0f, -alpha, 1.0f + alpha, -2.0f * std::cos(w), 1.0f - alpha, level * 8.0f * std::sqrt(formantQ)};
        modulated_biquad::aim(s.sets[j], targets);
    }
}

void holdFormantGains(FilterState& s)
{
    for (int j = 0; j < 3; ++j)
        s.formantGain[j] = s.sets[j].ramps[RampedBiquad::kG].current;
}

// A coefficient update: glides, ω and the effective modulation (from the master in slave mode),
// the targets, and the fade-in after a jump.
void update(FilterState& s, int type, bool formant, float r, float x)
{
    s.cutoffGlide.advance();
    s.cutoffMidiGlide.advance();
    s.resonanceGlide.advance();
    s.resonanceMidiGlide.advance();

    // Past 512 updates in a block, the last entry is reused.
    const std::int32_t index = s.historyIndex < kHistoryLength ? s.historyIndex : kHistoryLength - 1;
    float omega = 0.0f;
    float effective = r;
    if (getValueAsInt(s.slaveMode) != 0 && s.master) {
        omega = s.master->omegaHistory[static_cast<std::size_t>(index)];
        effective = r + s.master->modulationHistory[static_cast<std::size_t>(index)];
        if (!formant) {
            const std::int32_t m = s.cutoff.getMidiValue();
            // A slave's own cutoff becomes an octave offset: MIDI 96 gives +1, 0 gives −2, and 127
            // gives +2.
            effective += m == 127 ? 2.0f : static_cast<float>(m - 64) * 0.03125f;
        }
    } else {
        omega = dsp::kTwoPiF * s.cutoffGlide.current / s.sampleRate;
    }
    s.omega = omega;
    // A slave writes its history too, so a slave of this slave can read it.
    s.omegaHistory[static_cast<std::size_t>(index)] = omega;
    s.modulationHistory[static_cast<std::size_t>(index)] = effective;
    if (s.historyIndex < kHistoryLength)
        ++s.historyIndex;

    if (formant) {
        // Gains are captured before the new targets are aimed, so the gains used up to here stay
        // in force.
        holdFormantGains(s);
        aimFormants(s, effective, x);
    } else {
        aimSections(s, type, omega, effective, x);
    }
    // The pending fade-out or the start-up fade means no ramp from the old coefficients is wanted.
    if (s.fade.target == 0.0f) {
        for (int j = 0; j < (formant ? 3 : 1); ++j)
            modulated_biquad::snap(s.sets[j]);
        // 1/300 s of fade-in; at 48 kHz this is 160 samples.
        s.fade.length = platform::saturatingCast<std::int32_t>(0.0033333334f * s.sampleRate);
        s.fade.setTarget(1.0f);
    }
    s.countdown = kUpdatePeriod;
}

float sectionPath(FilterState& s, float x)
{
    const RampedBiquad& set = s.sets[0];
    const float gain = set.ramps[RampedBiquad::kG].current;
    float y = 0.0f;
    if (getValueAsInt(s.resp) == 1) {
        const float first = modulated_biquad::section(set, x, s.x1, s.x2, s.y1, s.y2) + dsp::kAntiDenormalF;
        // The second section takes the first section's output times the gain, and uses the first
        // section's output history as its input history.
        y = modulated_biquad::section(set, gain * first, s.y1, s.y2, s.q1, s.q2) + dsp::kAntiDenormalF;
        s.y2 = s.y1;
        s.y1 = first;
        s.q2 = s.q1;
        s.q1 = y;
    } else {
        y = modulated_biquad::section(set, x, s.x1, s.x2, s.y1, s.y2) + dsp::kAntiDenormalF;
        s.y2 = s.y1;
        s.y1 = y;
    }
    s.x2 = s.x1;
    s.x1 = x;
    // The gain is applied once more at the output.
    return gain * y;
}

float formantPath(FilterState& s, float x, bool bright)
{
    // All three formant sections share the input history x1, x2 and differ only in coefficients
    // and output memory.
    const float y1 = modulated_biquad::section(s.sets[0], x, s.x1, s.x2, s.y1, s.y2);
    const float y2 = modulated_biquad::section(s.sets[1], x, s.x1, s.x2, s.f21, s.f22);
    const float y3 = modulated_biquad::section(s.sets[2], x, s.x1, s.x2, s.f31, s.f32);
    s.y2 = s.y1;
    s.y1 = y1;
    s.f22 = s.f21;
    s.f21 = y2;
    s.f32 = s.f31;
    s.f31 = y3;
    s.x2 = s.x1;
    s.x1 = x;
    // The second formant is subtracted while the other two are added.
    float v = s.formantGain[2] * y3 + s.formantGain[0] * y1 - s.formantGain[1] * y2;
    if (bright) {
        // This is a first-order high-pass in direct form II, with highPassState as its single
        // memory.
        const float h = v - s.hpA1 * s.highPassState;
        v = s.hpB0 * h + s.hpB1 * s.highPassState;
        s.highPassState = h;
    }
    return v;
}

// L − (L − 1)/d³ with d = 1 + (v − 1)/(3(L − 1)) above 1; unchanged within ±1; mirrored below −1
// with its own ceiling.
float shape(float v, float up, float down)
{
    // The value and slope match the identity at ±1. For example, with up = 2 and v = 4, d = 2,
    // giving 2 − 1/8 = 1.875, which approaches 2 as v grows.
    if (v > 1.0f) {
        const float d = 1.0f + (v - 1.0f) / (3.0f * (up - 1.0f));
        return up - (up - 1.0f) / (d * d * d);
    }
    if (v < -1.0f) {
        const float d = 1.0f + (-v - 1.0f) / (3.0f * (down - 1.0f));
        return -(down - (down - 1.0f) / (d * d * d));
    }
    return v;
}

void applyDrive(float* out, int frames, std::int32_t drive)
{
    struct Shaper {
        float preGain, up, down;
    };
    static const Shaper shapers[7] = {{1, 1, 1},          {1, 8, 8},         {1.4142135f, 4, 4}, {2, 2, 2},
                                      {1, 4, 8},          {1.4142135f, 2, 8}, {2, 1.3f, 8}};
    // Drive 0 or any value outside 1..6 leaves the output as it is.
    if (drive <= 0 || drive > 6)
        return;
    const Shaper& sh = shapers[drive];
    for (int i = 0; i < frames; ++i)
        out[i] = shape(out[i] * sh.preGain, sh.up, sh.down);
}

void process(module_record* record, int frames)
{
    FilterState& s = stateOf(record);
    // Input 1 is the audio; inputs 2..4 are the keyboard, LFO and envelope cutoff modulation;
    // inputs 5..7 are the same three for Q.
    const float* in[7];
    for (int k = 0; k < 7; ++k)
        in[k] = module_get_input_buffer(record, k + 1);
    float* out = module_get_output_buffer(record, 1);
    // Switched off, the filter passes its input straight through, and its state does not advance.
    if (getValueAsInt(s.onOff) == 0) {
        std::memcpy(out, in[0], sizeof(float) * static_cast<std::size_t>(frames));
        return;
    }
    const float kc = amount(s.kbdCutoff.value(), s.kbdCutoffInv);
    // The LFO and envelope amounts also take four times their direct modulator, which ranges from
    // −1 to 1.
    const float lc = amount(s.lfoCutoff.value() + 4.0f * s.lfoCutoffModulator.value, s.lfoCutoffInv);
    const float ec = amount(s.envCutoff.value() + 4.0f * s.envCutoffModulator.value, s.envCutoffInv);
    const float kq = amount(s.kbdQ.value(), s.kbdQInv);
    const float lq = amount(s.lfoQ.value(), s.lfoQInv);
    const float eq = amount(s.envQ.value(), s.envQInv);
    const float cm = 4.0f * s.cutoffModulator.value;
    const int type = getValueAsInt(s.type);
    const bool formant = type >= 4;
    const int sets = formant ? 3 : 1;
    // Each block starts its history from the first entry, which slaves read position by position.
    s.historyIndex = 0;
    if (formant)
        holdFormantGains(s);

    for (int i = 0; i < frames; ++i) {
        // r and x are the cutoff and Q offsets in octaves.
        const float r = sumOrLimit(kc * in[1][i] + lc * in[2][i] + cm + ec * in[3][i]);
        const float x = sumOrLimit(kq * in[4][i] + lq * in[5][i] + eq * in[6][i]);
        --s.countdown;
        bool skipUpdate = false;
        // A jump of more than 1/13 octave in one sample fades the input out over 1 ms and holds
        // the update back by three times that.
        if (std::fabs(r - s.previousR) > kJump || std::fabs(x - s.previousX) > kJump) {
            // At 48 kHz, c is 48, so the fade lasts 48 samples and the update follows 145 samples
            // later.
            const std::int32_t c = platform::saturatingCast<std::int32_t>(0.001f * s.sampleRate);
            s.fade.length = c;
            s.countdown = 3 * c;
            // Below 1000 Hz the fade has no length, so the update is skipped for this sample
            // unless the fade already sits at zero.
            if (c == 0 && s.fade.current != 0.0f)
                skipUpdate = true;
            s.fade.setTarget(0.0f);
        }
        s.previousR = r;
        s.previousX = x;
        if (!skipUpdate && s.countdown < 0)
            update(s, type, formant, r, x);
        // The fade scales only the input, so the filter keeps ringing out during a jump.
        const float input = s.fade.current * in[0][i] + dsp::kAntiDenormalF;
        out[i] = formant ? formantPath(s, input, type == 5) : sectionPath(s, input);
        for (int j = 0; j < sets; ++j)
            modulated_biquad::advance(s.sets[j]);
        s.fade.advance();
    }
    // Drive shapes the whole block after filtering.
    applyDrive(out, frames, getValueAsInt(s.drive));
}

void notify(module_record* record, int id, int)
{
    FilterState& s = stateOf(record);
    if (id == kCutoffId) {
        // The glides take the new values as targets; update steps them.
        s.cutoffGlide.setTarget(s.cutoff.value());
        s.cutoffMidiGlide.setTarget(static_cast<float>(s.cutoff.getMidiValue()));
    } else if (id == kResonanceId) {
        s.resonanceGlide.setTarget(s.resonance.value());
        s.resonanceMidiGlide.setTarget(static_cast<float>(s.resonance.getMidiValue()));
    }
}

void snapGlides(FilterState& s)
{
    // Each glide is set to the full length and jumps straight to the current parameter values.
    for (LinearRamp* glide : {&s.cutoffGlide, &s.cutoffMidiGlide, &s.resonanceGlide, &s.resonanceMidiGlide})
        glide->length = kGlideLength;
    s.cutoffGlide.jumpTo(s.cutoff.value());
    s.cutoffMidiGlide.jumpTo(static_cast<float>(s.cutoff.getMidiValue()));
    s.resonanceGlide.jumpTo(s.resonance.value());
    s.resonanceMidiGlide.jumpTo(static_cast<float>(s.resonance.getMidiValue()));
}

void restartFade(FilterState& s)
{
    s.fade.length = platform::saturatingCast<std::int32_t>(0.0033333334f * s.sampleRate);
    s.fade.jumpTo(0.0f);
}

void reset(module_record* record)
{
    FilterState& s = stateOf(record);
    snapGlides(s);
    restartFade(s);
    for (RampedBiquad& set : s.sets)
        modulated_biquad::snap(set);
    s.countdown = 0;
    // Signal memory is cleared, while highPassState, previousR and previousX keep their values.
    s.x1 = s.x2 = s.y1 = s.y2 = s.q1 = s.q2 = s.f21 = s.f22 = s.f31 = s.f32 = 0.0f;
    // The countdown is cleared too, so the next block's first sample updates and, with the fade at
    // zero, snaps the coefficients.
    s.omega = dsp::kTwoPiF * s.cutoff.value() / s.sampleRate;
}

int canDo(module_record*, int code)
{
    return code == kCapabilityMultimodeFilter ? 1 : 0;
}

// The state a master hands over is checked to be a multimode filter's own before it is kept.
FilterState* multimodeStateAt(void* state, const FilterState* self)
{
    if (!state || state == self)
        return nullptr;
    // The record is recovered from its state by the fixed offset of the state inside the record.
    auto* record = reinterpret_cast<module_record*>(static_cast<char*>(state) - kModuleStateOffset);
    // Only a record whose process is this function counts as a multimode filter.
    if (record->process != process)
        return nullptr;
    return static_cast<FilterState*>(state);
}

int dispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityMultimodeFilter)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    // The only argument read after the code is the master's state pointer.
    void* state = va_arg(arguments, void*);
    va_end(arguments);
    FilterState& s = stateOf(record);
    FilterState* master = multimodeStateAt(state, &s);
    // follow runs even when the state is rejected, so a failed call also removes any existing
    // master.
    s.follow(master);
    if (!master)
        engine_message_format("only another multimode filter can be its master");
    return master ? 1 : 0;
}

void setUpDirect(DirectParameter& p, int id, const char* name)
{
    // A direct modulator ranges from −1 to 1, starts at 0, and is marked as changed.
    p.value = 0.0f;
    p.id = id;
    p.min = -1.0f;
    p.max = 1.0f;
    p.name = name;
    p.changed = true;
}

// Seven inputs and one output, matching the inputs that process reads.
constexpr RecordType kMultimodeFilterType{"pm_multimode_filter", 7, 1,
    {.process = process, .dispatch = dispatch, .can_do = canDo, .reset = reset, .notify = notify}};

} // namespace

pm_multimode_formant pm_multimode_filter_formant(int row, int formant)
{
    // Rows or formants out of range give a zero frequency and a zero level.
    if (row < 0 || row > 127 || formant < 0 || formant > 2)
        return {0.0f, 0.0f};
    return {vowels().f[formant][row], vowels().g[formant][row]};
}

module_record* pm_multimode_filter_master(module_record* slave)
{
    // A null record or one of another type has no master.
    if (!slave || slave->process != process)
        return nullptr;
    FilterState* master = stateOf(slave).master;
    return master ? reinterpret_cast<module_record*>(reinterpret_cast<char*>(master) - kModuleStateOffset) : nullptr;
}

module_record* create_pm_multimode_filter(const char* line)
{
    module_init_line init;
    if (!module_read_init_line_with_rate(kMultimodeFilterType.typeId, line, init))
        return nullptr;
    module_record* record = record_type_make<FilterState>(kMultimodeFilterType, init.instance_name);
    if (!record)
        return nullptr;
    FilterState& s = stateOf(record);
    s.sampleRate = init.sample_rate;

    // Each entry gives id, minimum, maximum, default, name and unit.
    parameters_init({
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {s.cutoff, kCutoffId, 30.0f, 22000.0f, 1000.0f, "cutoff", UnitHertz},
        {s.resonance, kResonanceId, 0.1f, 120.0f, 1.0f, "resonance", UnitMidiPercent},
        {s.kbdCutoff, kKbdCutoffId, 0.0f, 4.0f, 0.0f, "kbd_cutoff", UnitNumber},
        {s.kbdCutoffInv, kKbdCutoffInvId, 0.0f, 1.0f, 0.0f, "kbd_cutoff_inv", UnitMidiValue},
        {s.lfoCutoff, kLfoCutoffId, 0.0f, 4.0f, 0.0f, "lfo_cutoff", UnitNumber},
        {s.lfoCutoffInv, kLfoCutoffInvId, 0.0f, 1.0f, 0.0f, "lfo_cutoff_inv", UnitMidiValue},
        {s.envCutoff, kEnvCutoffId, 0.0f, 16.0f, 0.0f, "env_cutoff", UnitNumber},
        {s.envCutoffInv, kEnvCutoffInvId, 0.0f, 1.0f, 0.0f, "env_cutoff_inv", UnitMidiValue},
        {s.kbdQ, kKbdQId, 0.0f, 4.0f, 0.0f, "kbd_Q", UnitNumber},
        {s.kbdQInv, kKbdQInvId, 0.0f, 1.0f, 0.0f, "kbd_Q_inv", UnitMidiValue},
        {s.lfoQ, kLfoQId, 0.0f, 4.0f, 0.0f, "lfo_Q", UnitNumber},
        {s.lfoQInv, kLfoQInvId, 0.0f, 1.0f, 0.0f, "lfo_Q_inv", UnitMidiValue},
        {s.envQ, kEnvQId, 0.0f, 4.0f, 0.0f, "env_Q", UnitNumber},
        {s.envQInv, kEnvQInvId, 0.0f, 1.0f, 0.0f, "env_Q_inv", UnitMidiValue},
        {s.type, kTypeId, 0.0f, 5.0f, 0.0f, "type", UnitMidiValue},
        {s.resp, kRespId, 0.0f, 1.0f, 1.0f, "resp", UnitMidiValue},
        {s.drive, kDriveId, 0.0f, 6.0f, 0.0f, "drive", UnitMidiValue},
        {s.slaveMode, kSlaveModeId, 0.0f, 1.0f, 0.0f, "slave_mode", UnitMidiValue},
    });
    setUpDirect(s.cutoffModulator, kCutoffModulatorId, "cutoff_modulator");
    setUpDirect(s.lfoCutoffModulator, kLfoCutoffModulatorId, "lfo_cutoff_modulator");
    setUpDirect(s.envCutoffModulator, kEnvCutoffModulatorId, "env_cutoff_modulator");
    // Parameters are added in this order.
    Parameter* const listed[] = {&s.onOff,      &s.cutoff,     &s.resonance,  &s.kbdCutoff,         &s.kbdCutoffInv,
                                 &s.lfoCutoff,  &s.lfoCutoffInv, &s.envCutoff, &s.envCutoffInv,     &s.kbdQ,
                                 &s.kbdQInv,    &s.lfoQ,       &s.lfoQInv,    &s.envQ,              &s.envQInv,
                                 &s.type,       &s.resp,       &s.drive,      &s.slaveMode,         &s.cutoffModulator,
                                 &s.lfoCutoffModulator,        &s.envCutoffModulator};
    for (Parameter* p : listed)
        module_add_parameter(record, p, 0);

    for (RampedBiquad& set : s.sets)
        set.init(init.sample_rate);
    // As after reset, the countdown of 0 makes the first sample update, and the fade starts at 0,
    // so the coefficients snap and fade in.
    snapGlides(s);
    restartFade(s);
    s.countdown = 0;
    s.omega = dsp::kTwoPiF * s.cutoff.value() / s.sampleRate;
    // The bright formant's first-order high-pass at 3 kHz with a gain of 4.1.
    // (Below 6667 Hz the corner moves to 0.45 of the rate, where the tangent stays positive.)
    const float corner = 3000.0f < 0.45f * s.sampleRate ? 3000.0f : 0.45f * s.sampleRate;
    const float k = std::tan(dsp::kPiF * corner / s.sampleRate);
    // Bilinear first-order high-pass with k = tan(π · corner / rate), scaled by 4.1; at 48 kHz, k
    // is about 0.199.
    s.hpB0 = 4.1f / (k + 1.0f);
    s.hpB1 = -4.1f / (k + 1.0f);
    s.hpA1 = (k - 1.0f) / (k + 1.0f);
    return record;
}
