/*
 * Implements a five-segment envelope module on a segment envelope: attack, decay, a timed sustain,
 * release, and a fifth segment that the loop modes use. initParameters builds the segments and
 * registers the parameters. notify turns each parameter change, including a time parameter's
 * auto-modulator, into segment levels, times and shapes, and applyLoopMode rebuilds the segment
 * layout when the loop choice changes. process turns the gate input into a gate, with an optional
 * legato memory, and writes the envelope to all three outputs. canDo answers the stop-voice
 * capability with 1 once the envelope's current segment is -1.
 */
#include "modules/modulation/pm_vadsr2.h"

#include "engine/dsp/limit.h"
#include "engine/parameter_table.h"
#include "engine/fast_math.h"
#include "engine/vocabulary.h"

namespace {

// Segment 2 holds the sustain level for its timed duration. Its time is 0 in the AD and ADR loops
// and when free running, so the envelope passes straight through it.
constexpr std::int32_t kSustainSegmentIndex = 2;
constexpr std::int32_t kSegmentCount = 5;
// Gate thresholds and the legato memory's decay per sample.
constexpr float kGateThreshold = 0.1f;
// In legato, the memory shrinks by this factor each sample after the gate falls.
constexpr float kGateMemoryHold = 0.95f;
// A new attack without legato first fades to 0 over this many seconds.
constexpr float kRetriggerFadeSeconds = 0.001f;
constexpr float kSustainTimeMin = 0.1f;
constexpr float kSustainTimeMax = 1000.0f;

std::int32_t indexOf(const EnumParameter& choice)
{
    return static_cast<std::int32_t>(choice.getValue());
}

// 1 (exponential) for "Exp", 0 (linear) for "Lin".
std::int32_t shapeOf(const EnumParameter& curve)
{
    // Any other index, out-of-range ones included, counts as linear.
    return indexOf(curve) == 1 ? 1 : 0;
}

// V(p) × 2^M(p): a time with its automatic modulation in octaves.
float modulatedTime(const PmVadsr2Module::TimeParameter& p)
{
    // Example: 0.5 s with a modulator of 1 gives 0.5 × 2 = 1 s; a modulator of -1 gives 0.25 s.
    return p.getValue() * fast_exp2(p.modulator.getValue());
}

void initCurve(EnumParameter& p, std::int32_t id, const char* name)
{
    p.initWithItems(id, 1, name, "Lin", "Exp", nullptr);
}

void initSwitch(EnumParameter& p, std::int32_t id, const char* name, std::int32_t defaultIndex)
{
    p.initWithItems(id, defaultIndex, name, "Off", "On", nullptr);
}

} // namespace

std::int32_t PmVadsr2Module::loopMode() const
{
    return indexOf(loop);
}

float PmVadsr2Module::attackTime() const
{
    return modulatedTime(attack);
}

float PmVadsr2Module::sustainTimeClamped() const
{
    const float t = modulatedTime(sustainTime);
    // The negated test also sends NaN to the minimum: 0.05 → 0.1, NaN → 0.1, 2000 → 1000.
    if (!(t > kSustainTimeMin))
        return kSustainTimeMin;
    return t < kSustainTimeMax ? t : kSustainTimeMax;
}

void PmVadsr2Module::initParameters(std::istream&)
{
    gateMemory = 0.0f;
    // The lin_exp case in notify treats a loaded version of 1 or less as one curve choice for
    // every stage.
    setVersion(2);

    envelope.prepare(static_cast<float>(sampleRate));
    envelope.addSegment(1.0f, 1.0f, 0, false);
    envelope.addSegment(0.0f, 1.0f, 0, false);
    // Only segment 2, the sustain index, is added with the last flag true.
    envelope.addSegment(0.0f, 1.0f, 0, true);
    envelope.addSegment(0.0f, 1.0f, 0, false);
    envelope.addSegment(0.0f, 1.0f, 0, false);
    // notify turns the retrigger fade on exactly when legato is off.
    envelope.retriggerFadeTime = kRetriggerFadeSeconds;

    // Every object is set up before the first registration: each registration notifies, and the
    // handlers read the other parameters.
    parameters_init({
        {attack, kAttack, 0.0001f, 30.0f, 0.1f, "attack", UnitSeconds},
        {decay, kDecay, 0.001f, 30.0f, 1.0f, "decay", UnitSeconds},
        {sustain, kSustain, 0.0f, 1.0f, 1.0f, "sustain", UnitNumber},
        {sustainTime, kSustainTime, kSustainTimeMin, kSustainTimeMax, 1000.0f, "sustain_time", UnitSeconds},
        {release, kRelease, 0.001f, 30.0f, 0.1f, "release", UnitSeconds},
        {ampMod, kAmpMod, 0.0f, 8.0f, 0.0f, "amp_mod", UnitMidiValue},
        {attackMod, kAttackMod, 0.0f, 8.0f, 0.0f, "attack_mod", UnitMidiValue},
    });
    initCurve(linExp, kLinExp, "lin_exp");
    initCurve(linExpD, kLinExpD, "lin_expD");
    initCurve(linExpS, kLinExpS, "lin_expS");
    initCurve(linExpR, kLinExpR, "lin_expR");
    initSwitch(legato, kLegato, "legato", 0);
    initSwitch(freeRun, kFreeRun, "free_run", 0);
    loop.initWithItems(kLoop, 0, "loop", "Off", "AD", "ADR", "Once", nullptr);
    initSwitch(onOff, kOnOff, "on_off", 1);
    initCurve(linExpNotSaved, kLinExpNotSaved, "lin_exp_not_saved");

    Parameter* const registered[] = {&attack, &decay, &sustain, &sustainTime, &release, &ampMod,
                                     &attackMod, &linExp, &linExpD, &linExpS, &linExpR, &legato,
                                     &freeRun, &loop, &onOff};
    for (Parameter* p : registered)
        addParameter(p, 0);
    // This curve choice is registered as not saved; a change sets every stage's shape and all four
    // saved curve choices.
    addParameter(&linExpNotSaved, kParameterNotSaved);
}

void PmVadsr2Module::mirrorCurves(std::int32_t item, bool includeAttack)
{
    // Writing and announcing each curve parameter keeps the saved choices equal to the shape just
    // applied to the segments. linExp is skipped when its own handler is the one mirroring it.
    EnvelopeCurveParameter* const curves[] = {&linExp, &linExpD, &linExpS, &linExpR};
    for (EnvelopeCurveParameter* curve : curves) {
        if (curve == &linExp && !includeAttack)
            continue;
        curve->setValue(static_cast<float>(item));
        notifyParameterChanged(curve);
    }
}

void PmVadsr2Module::applyLoopMode()
{
    const std::int32_t mode = loopMode();
    const bool freeRunning = indexOf(freeRun) == 1;
    const float releaseTime = release.getValue();
    const std::int32_t releaseShape = shapeOf(linExpR);
    // Makes segment 3 a release to 0. This also clears its time modulation, which the Once mode
    // sets to the attack modulation.
    const auto releaseSegment3 = [&] {
        envelope.setSegmentLevel(3, 0.0f);
        envelope.setSegmentShape(3, releaseShape);
        envelope.setSegmentTime(3, releaseTime);
        envelope.setSegmentTimeModulation(3, 0.0f);
    };
    switch (mode) {
    case kLoopOff:
        envelope.setLoop(-1, -1);
        // Sustain waits its clamped time only when not free running.
        envelope.setSegmentTime(kSustainSegmentIndex, freeRunning ? 0.0f : sustainTimeClamped());
        releaseSegment3();
        envelope.setSegmentTime(4, 0.0f);
        break;
    case kLoopAD:
        envelope.setLoop(0, 2);
        // In a loop, the sustain segment takes no time, so the cycle goes straight on.
        envelope.setSegmentTime(kSustainSegmentIndex, 0.0f);
        releaseSegment3();
        envelope.setSegmentTime(4, 0.0f);
        break;
    case kLoopADR:
        // ADR: segment 4 takes the release shape and time as well.
        envelope.setLoop(0, 4);
        envelope.setSegmentTime(kSustainSegmentIndex, 0.0f);
        releaseSegment3();
        envelope.setSegmentShape(4, releaseShape);
        envelope.setSegmentTime(4, releaseTime);
        break;
    case kLoopOnce:
        envelope.setLoop(-1, -1);
        envelope.setSegmentTime(kSustainSegmentIndex, freeRunning ? 0.0f : sustainTimeClamped());
        // Once: segment 3 becomes a second attack to level 1, with the attack's shape, time and
        // time modulation, and segment 4 does the release.
        envelope.setSegmentLevel(3, 1.0f);
        envelope.setSegmentShape(3, shapeOf(linExp));
        envelope.setSegmentTime(3, attackTime());
        envelope.setSegmentTimeModulation(3, attackMod.getValue());
        envelope.setSegmentShape(4, releaseShape);
        envelope.setSegmentTime(4, releaseTime);
        break;
    // Any other loop index leaves the segments unchanged.
    default:
        break;
    }
}

void PmVadsr2Module::notify(std::int32_t parameterId, std::int32_t)
{
    const std::int32_t mode = loopMode();
    const bool once = mode == kLoopOnce;
    // In Once mode the release moves to segment 4, because segment 3 then repeats the attack.
    const std::int32_t releaseIndex = once ? 4 : 3;
    switch (parameterId) {
    case kAttack:
    // The auto-modulator's id shares the parameter's case, since both feed modulatedTime.
    case kAttack + kAutoModulatorIdOffset:
        envelope.setSegmentTime(0, attackTime());
        if (once)
            envelope.setSegmentTime(3, attackTime());
        break;
    case kDecay:
    case kDecay + kAutoModulatorIdOffset:
        envelope.setSegmentTime(1, modulatedTime(decay));
        break;
    case kSustain:
    case kSustain + kAutoModulatorIdOffset: {
        // The level is floored at 0 but not capped: sustain 0.9 with modulator 0.3 gives 1.2 as
        // the decay segment's target.
        const float level = sustain.getValue() + sustain.modulator.getValue();
        envelope.setSegmentLevel(1, level > 0.0f ? level : 0.0f);
        break;
    }
    case kSustainTime:
    case kSustainTime + kAutoModulatorIdOffset:
        // In the loop modes, or when free running, the sustain segment keeps its time of 0 and the
        // new time is not applied.
        if ((mode == kLoopOff || once) && indexOf(freeRun) == 0)
            envelope.setSegmentTime(kSustainSegmentIndex, sustainTimeClamped());
        break;
    case kRelease:
    case kRelease + kAutoModulatorIdOffset:
        envelope.setSegmentTime(releaseIndex, modulatedTime(release));
        break;
    case kAmpMod:
        // Held to its 0..8 octaves: a depth far outside (a script may send 1e10) makes a level an
        // infinity.
        for (std::int32_t k : {0, 1, 3})
            envelope.setSegmentLevelModulation(k, limit_or_low(ampMod.getValue(), 0.0f, 8.0f));
        break;
    case kAttackMod:
        envelope.setSegmentTimeModulation(0, attackMod.getValue());
        if (once)
            envelope.setSegmentTimeModulation(3, attackMod.getValue());
        break;
    case kLinExp:
        // A loaded version above 1 has its own choices for the other stages, so only the attack
        // shape changes here.
        if (getLoadedVersion() > 1) {
            envelope.setSegmentShape(0, shapeOf(linExp));
            if (once)
                envelope.setSegmentShape(3, shapeOf(linExp));
        } else {
            // A version-1 text: the one curve choice of that format governs every stage.
            for (std::int32_t k = 0; k < kSegmentCount; ++k)
                envelope.setSegmentShape(k, shapeOf(linExp));
            // false leaves linExp itself out of the mirroring, since it already holds the value.
            mirrorCurves(indexOf(linExp), false);
        }
        break;
    case kLinExpD:
        envelope.setSegmentShape(1, shapeOf(linExpD));
        break;
    case kLinExpS:
        envelope.setSegmentShape(2, shapeOf(linExpS));
        break;
    case kLinExpR:
        envelope.setSegmentShape(releaseIndex, shapeOf(linExpR));
        break;
    case kLinExpNotSaved:
        for (std::int32_t k = 0; k < kSegmentCount; ++k)
            envelope.setSegmentShape(k, shapeOf(linExpNotSaved));
        // true: all four saved curve choices take the new value.
        mirrorCurves(indexOf(linExpNotSaved), true);
        break;
    case kLegato:
        envelope.retriggerFade = legato.getValue() < 0.5f;
        break;
    case kFreeRun: {
        const bool on = indexOf(freeRun) == 1;
        envelope.freeRun = on;
        float time = 0.0f;
        // Same rule as the sustain_time case: the sustain gets a time only when not free running
        // and in Off or Once mode.
        if (!on && (mode == kLoopOff || once))
            time = sustainTimeClamped();
        envelope.setSegmentTime(kSustainSegmentIndex, time);
        break;
    }
    case kLoop:
        applyLoopMode();
        break;
    default:
        break;
    }
}

void PmVadsr2Module::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* modIn = getInputBuffer(2);
    float* out1 = getOutputBuffer(1);
    float* out2 = getOutputBuffer(2);
    float* out3 = getOutputBuffer(3);
    if (!gateIn || !modIn || !out1 || !out2 || !out3)
        return;
    // Switched off: the envelope is not advanced. Output 1 is 0, output 2 is the thresholded gate
    // and output 3 is 1.
    if (indexOf(onOff) == 0) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            out1[i] = 0.0f;
            out2[i] = gateIn[i] > kGateThreshold ? 1.0f : 0.0f;
            out3[i] = 1.0f;
        }
        return;
    }
    const bool legatoOn = indexOf(legato) == 1;
    for (std::uint32_t i = 0; i < frames; ++i) {
        bool gate;
        if (legatoOn) {
            // Example with the gate held at 1: g = 1.95 keeps the memory at 0.95. When the gate
            // falls to 0, g runs 0.95, 0.9025 and so on, shrinking by 0.95 each sample. It stays
            // above 0.1 for 44 samples, after which the memory is zeroed, so a new gate inside
            // that window reaches the envelope with no gap.
            const float g = gateIn[i] + gateMemory;
            if (g > 1.0f) {
                gateMemory = kGateMemoryHold;
                gate = true;
            } else {
                const float h = kGateMemoryHold * g;
                gateMemory = h < kGateThreshold ? 0.0f : h;
                gate = g > kGateThreshold;
            }
        } else {
            // Outside legato the memory follows the input, so switching legato on starts from the
            // current gate.
            gateMemory = gateIn[i];
            gate = gateIn[i] > kGateThreshold;
        }
        // A mod input of 0.5 means no modulation; the same offset drives both the level and the
        // time modulation.
        const float m = modIn[i] - 0.5f;
        const float v = envelope.process(gate, m, m, 1);
        out1[i] = v;
        out2[i] = v;
        out3[i] = v;
    }
}

void PmVadsr2Module::reset()
{
    StandardModule::reset();
    envelope.reset();
    // The legato memory is cleared too, so no held-over gate reaches the first block after a
    // reset.
    gateMemory = 0.0f;
}

std::int32_t PmVadsr2Module::canDo(std::int32_t code)
{
    // Only the stop-voice capability is answered, and only when the envelope's current segment is
    // -1; any other code gets 0.
    return code == kCapabilityCanStopVoice && envelope.currentSegment == -1 ? 1 : 0;
}
