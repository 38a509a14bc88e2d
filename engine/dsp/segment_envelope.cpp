/*
 * Runs a multi-segment envelope at block rate. Each segment has a level, a time and a shape;
 * process turns gate edges into startGate or startRelease, then advances sample by sample, jumping
 * to the next segment through advanceFrom whenever samplesLeft reaches 0. Sustain, loops and an
 * optional retrigger fade decide which segment comes next. Segments whose time times skipRate is
 * under 1 are passed over, and their levels are taken on the way. The setters for the running
 * segment re-aim the glide from where the value stands, so an edit never makes a jump.
 */
#include "engine/dsp/segment_envelope.h"

#include "engine/fast_math.h"
#include "platform/convert.h"

namespace dsp {

// Steps of 0 or below land on `to` at once. Otherwise the segment moves in equal steps: from 0 to
// 1 in 4 steps gives step 0.25.
void LineSegment::start(std::int32_t steps, float to)
{
    target = to;
    if (steps <= 0) {
        value = to;
        remaining = 0;
        return;
    }
    step = (to - value) / static_cast<float>(steps);
    remaining = steps;
}

// The step count is `length` truncated, but the curve coefficient is taken from the unrounded
// length.
void CurveSegment::startOvershooting(float length, float to)
{
    target = to;
    const std::int32_t steps = platform::saturatingCast<std::int32_t>(length);
    if (steps <= 0) {
        value = to;
        remaining = 0;
        return;
    }
    k = segment_curve::coefficient(length);
    kMinus1 = k - 1.0f;
    aim = segment_curve::aim(value, to);
    remaining = steps;
}

void CurveSegment::startOnto(std::int32_t steps, float to, float rate)
{
    target = to;
    if (steps <= 0) {
        value = to;
        remaining = 0;
        return;
    }
    k = rate / static_cast<float>(steps);
    kMinus1 = k - 1.0f;
    aim = to;
    remaining = steps;
}

} // namespace dsp

namespace {

// Values below this count as silent for the retrigger fade (compared in double precision).
constexpr double kFadeThreshold = 0.0001;

} // namespace

// The level is scaled by 2^(a·levelModulationDepth) and the time by 2^(−b·timeModulationDepth).
// With both depths at 1 and a = b = 1, a 0.5 level over 0.2 s becomes 1.0 over 0.1 s. Shape 1 is
// the curve and any other shape is linear. A length under one sample lands on the level at once.
void SegmentEnvelope::Segment::computeRate(SegmentEnvelope& envelope, float a, float b) const
{
    const float modulatedLevel = fast_exp2(a * levelModulationDepth) * level;
    const float modulatedTime = time * fast_exp2(-(b * timeModulationDepth));
    const float exactLength = envelope.sampleRate * modulatedTime;
    const std::int32_t length = platform::saturatingCast<std::int32_t>(exactLength);
    envelope.linear = shape != 1;
    envelope.samplesLeft = length;
    envelope.target = modulatedLevel;
    if (length <= 0) {
        envelope.segmentDuration = 0.0f;
        envelope.samplesLeft = 0;
        envelope.value = modulatedLevel;
        return;
    }
    envelope.segmentDuration = modulatedTime;
    if (envelope.linear) {
        envelope.increment = (modulatedLevel - envelope.value) / static_cast<float>(length);
    } else {
        envelope.curveCoefficient = dsp::segment_curve::coefficient(exactLength);
        envelope.curveFeedback = envelope.curveCoefficient - 1.0f;
        envelope.curveTarget = dsp::segment_curve::aim(envelope.value, modulatedLevel);
    }
}

// A negative or NaN time is refused. Only the first segment added with makeSustain while none is
// marked becomes the sustain segment; its index is count() taken before the push.
bool SegmentEnvelope::addSegment(float level, float time, std::int32_t shape, bool makeSustain)
{
    if (!(time >= 0.0f))
        return false;
    Segment segment;
    segment.shape = shape;
    segment.level = level;
    segment.time = time;
    if (makeSustain && sustainSegment < 0) {
        segment.sustainMark = true;
        sustainSegment = count();
    }
    segments.push_back(segment);
    return true;
}

// The sustain index follows the erase: it shifts down when a segment below it goes, and it is
// cleared when its own segment goes.
bool SegmentEnvelope::removeSegment(std::int32_t index)
{
    if (!valid(index))
        return false;
    segments.erase(segments.begin() + index);
    if (sustainSegment > index)
        --sustainSegment;
    else if (sustainSegment == index)
        sustainSegment = -1;
    return true;
}

// An end equal to count() is accepted; startRelease then releases into the last segment.
void SegmentEnvelope::setLoop(std::int32_t start, std::int32_t end)
{
    if ((start == -1 && end == -1) || start < 0 || end > count()) {
        loopStart = -1;
        loopEnd = -1;
        return;
    }
    loopStart = start;
    loopEnd = end;
}

void SegmentEnvelope::setSustainSegment(std::int32_t index)
{
    if (valid(sustainSegment))
        segments[static_cast<std::size_t>(sustainSegment)].sustainMark = false;
    if (index < 0) {
        sustainSegment = -1;
    } else if (index < count()) {
        sustainSegment = index;
        segments[static_cast<std::size_t>(index)].sustainMark = true;
    }
}

void SegmentEnvelope::setSegmentShape(std::int32_t index, std::int32_t shape)
{
    if (valid(index))
        segments[static_cast<std::size_t>(index)].shape = shape;
}

void SegmentEnvelope::setSegmentLevelModulation(std::int32_t index, float depth)
{
    if (valid(index))
        segments[static_cast<std::size_t>(index)].levelModulationDepth = depth;
}

void SegmentEnvelope::setSegmentTimeModulation(std::int32_t index, float depth)
{
    if (valid(index))
        segments[static_cast<std::size_t>(index)].timeModulationDepth = depth;
}

void SegmentEnvelope::endSegmentAtOnce()
{
    samplesLeft = 0;
    value = target;
}

// Only the running segment is re-timed. The elapsed time (segmentDuration −
// samplesLeft/sampleRate) is kept and the rest is sized to the new duration. For example, with 1 s
// set and 0.25 s left, a new time of 2 s leaves 1.25 s.
void SegmentEnvelope::setSegmentTime(std::int32_t index, float time)
{
    if (!valid(index))
        return;
    Segment& segment = segments[static_cast<std::size_t>(index)];
    segment.time = time;
    if (index != currentSegment)
        return;
    float newDuration = time * fast_exp2(-(timeModulation * segment.timeModulationDepth));
    if (!(newDuration > 0.0f))
        newDuration = 0.0f;
    // The new duration less the time the segment has already run.
    const float remaining = static_cast<float>(samplesLeft) / sampleRate - segmentDuration + newDuration;
    segmentDuration = newDuration;
    // A new time at or below what has already run ends the segment on its target.
    if (!(remaining > 0.0f)) {
        endSegmentAtOnce();
        return;
    }
    samplesLeft = platform::saturatingCast<std::int32_t>(remaining * sampleRate);
    if (samplesLeft <= 0) {
        endSegmentAtOnce();
        return;
    }
    if (linear) {
        increment = (target - value) / static_cast<float>(samplesLeft);
    } else {
        curveCoefficient = dsp::segment_curve::coefficient(remaining * sampleRate);
        curveFeedback = curveCoefficient - 1.0f;
        curveTarget = dsp::segment_curve::aim(value, target);
    }
}

// The level is scaled by the modulation stored at the segment's start. The glide then re-aims from
// the current value so that it still arrives when it was due to.
void SegmentEnvelope::setSegmentLevel(std::int32_t index, float level)
{
    if (!valid(index))
        return;
    Segment& segment = segments[static_cast<std::size_t>(index)];
    segment.level = level;
    if (index != currentSegment)
        return;
    target = fast_exp2(levelModulation * segment.levelModulationDepth) * level;
    samplesLeft = platform::saturatingCast<std::int32_t>((static_cast<float>(samplesLeft) / sampleRate) * sampleRate);
    if (samplesLeft <= 0) {
        endSegmentAtOnce();
        return;
    }
    if (linear) {
        increment = (target - value) / static_cast<float>(samplesLeft);
    } else {
        curveCoefficient = dsp::segment_curve::coefficient(static_cast<float>(samplesLeft));
        curveFeedback = curveCoefficient - 1.0f;
        curveTarget = dsp::segment_curve::aim(value, target);
    }
}

// Uses the unmodulated time, so modulation never changes which segments are skipped.
bool SegmentEnvelope::isShort(std::int32_t index) const
{
    return segments[static_cast<std::size_t>(index)].time * skipRate < 1.0f;
}

void SegmentEnvelope::startAt(std::int32_t index, float a, float b)
{
    currentSegment = index;
    segments[static_cast<std::size_t>(index)].computeRate(*this, a, b);
    levelModulation = a;
    timeModulation = b;
    fading = false;
}

void SegmentEnvelope::goIdle()
{
    currentSegment = -1;
    linear = true;
    samplesLeft = 0;
    segmentDuration = 0.0f;
    value = target;
    fading = false;
}

// The fade only runs when the value is above kFadeThreshold and the fade time is positive. It
// glides linearly to startLevel with no segment current. For example, at 0.5 and 48 kHz, a 5 ms
// fade takes 240 samples of −0.5/240 each. When it ends, process calls advanceFrom(−1), which
// starts segment 0.
void SegmentEnvelope::startGate(float a, float b)
{
    if (retriggerFade && retriggerFadeTime > 0.0f && static_cast<double>(value) > kFadeThreshold) {
        currentSegment = -1;
        linear = true;
        target = startLevel;
        samplesLeft = platform::saturatingCast<std::int32_t>(sampleRate * retriggerFadeTime);
        if (samplesLeft > 0) {
            segmentDuration = retriggerFadeTime;
            increment = (startLevel - value) / static_cast<float>(samplesLeft);
        } else {
            segmentDuration = 0.0f;
            samplesLeft = 0;
            value = startLevel;
        }
        fading = true;
        return;
    }
    // Without the fade, an idle envelope (or one that must not glide) jumps to the start level;
    // a running one starts the attack from where it stands (legato).
    if (retriggerFade || currentSegment == -1) {
        linear = true;
        samplesLeft = 0;
        target = startLevel;
        value = startLevel;
        segmentDuration = 0.0f;
    }
    fading = false;
    currentSegment = 0;
    // Starts the first segment that is not short. If short segments were skipped to reach it, it
    // starts from the level of the one just before it.
    for (std::int32_t k = 0; k < count(); ++k) {
        if (isShort(k))
            continue;
        if (k > 0) {
            value = segments[static_cast<std::size_t>(k - 1)].level;
            currentSegment = k;
        }
        segments[static_cast<std::size_t>(k)].computeRate(*this, a, b);
        return;
    }
    // Every segment is short: the value sits on the last level while segment 0 runs. Callers
    // ensure segments is not empty.
    value = segments.back().level;
    currentSegment = 0;
    segments[0].computeRate(*this, a, b);
}

void SegmentEnvelope::startRelease(float a, float b)
{
    // Holds the value where it stands, with no glide.
    const auto freeze = [this] {
        linear = true;
        samplesLeft = 0;
        target = value;
        segmentDuration = 0.0f;
    };
    if (segments.empty()) {
        if (freezeWithoutRelease)
            freeze();
        currentSegment = -1;
        return;
    }
    const std::int32_t last = count() - 1;
    std::int32_t r = last;
    // The release segment is loopEnd (clamped to the last segment) when a loop is set, otherwise
    // the one after sustain, otherwise the last.
    if (loopDefined())
        r = loopEnd < count() ? loopEnd : last;
    else if (sustainSegment >= 0)
        r = sustainSegment + 1;
    if (r >= count()) {
        // The sustain segment is the last one: there is nothing to release into.
        if (freezeWithoutRelease) {
            freeze();
        } else {
            // Without freezing, the value jumps straight to the last segment's modulated level.
            segments.back().computeRate(*this, a, b);
            linear = true;
            samplesLeft = 0;
            segmentDuration = 0.0f;
            value = target;
        }
        currentSegment = -1;
        return;
    }
    // A short release segment gives way to the next segment that runs. If there is none, the
    // search goes back, but never to the sustain segment or before it.
    if (isShort(r)) {
        std::int32_t found = -1;
        for (std::int32_t k = r + 1; k < count() && found < 0; ++k)
            if (!isShort(k))
                found = k;
        for (std::int32_t k = r - 1; k >= 0 && found < 0 && k != sustainSegment; --k)
            if (!isShort(k))
                found = k;
        if (found >= 0)
            r = found;
    }
    // A release that is already running is not restarted.
    if (currentSegment == r)
        return;
    currentSegment = r;
    segments[static_cast<std::size_t>(r)].computeRate(*this, a, b);
}

void SegmentEnvelope::loopCheck(std::int32_t index, bool gate, float a, float b)
{
    // With the gate held, or when free-running, reaching the loop's end restarts at loopStart. A
    // loopStart past the last segment makes the envelope idle.
    if ((gate || freeRun) && loopDefined()) {
        currentSegment = loopStart;
        if (loopStart < count())
            startAt(loopStart, a, b);
        else
            goIdle();
        return;
    }
    if (index < count())
        startAt(index, a, b);
    else
        goIdle();
}

void SegmentEnvelope::advanceFrom(std::int32_t old, bool gate, float a, float b)
{
    // True when the step from old to k reaches or passes loopEnd.
    const auto crossesLoopEnd = [this, old](std::int32_t k) { return old < loopEnd && loopEnd <= k; };
    std::int32_t k = old + 1;
    currentSegment = k;
    if (k < count() && isShort(k)) {
        // Pass over segments shorter than a sample, taking their levels, until one that runs.
        for (;;) {
            if (gate) {
                if (loopDefined() && k == loopEnd) {
                    // Already inside or past the loop's end, loopEnd simply runs; arriving from
                    // before it loops back.
                    if (old >= loopEnd)
                        startAt(k, a, b);
                    else
                        loopCheck(k, gate, a, b);  // gate is on: back to loopStart
                    return;
                }
                // A short sustain segment is still started while the gate is held, so that the
                // envelope can hold there.
                if (!loopDefined() && !freeRun && k == sustainSegment) {
                    startAt(k, a, b);
                    return;
                }
            }
            value = segments[static_cast<std::size_t>(k)].level;
            ++k;
            currentSegment = k;
            if (k >= count() || !isShort(k))
                break;
        }
    }
    if (crossesLoopEnd(k))
        loopCheck(k, gate, a, b);
    else if (k < count())
        startAt(k, a, b);
    else
        goIdle();
}

// Returns the value from before this block's steps, so the output trails the block by one block.
// The gate edges are taken once per block, at its start.
float SegmentEnvelope::process(bool gate, float a, float b, std::int32_t sampleCount)
{
    if (!previousGate && gate && !segments.empty())
        startGate(a, b);
    else if (!gate && active && !freeRun)
        startRelease(a, b);

    const float result = value;

    for (std::int32_t i = 0; i < sampleCount; ++i) {
        if (samplesLeft > 0) {
            --samplesLeft;
            if (linear)
                value += increment;
            else
                value = dsp::segment_curve::step(value, curveCoefficient, curveFeedback, curveTarget);
            continue;
        }
        // A finished segment lands exactly on its target, whatever rounding the steps built up.
        value = target;
        if (currentSegment == -1) {
            if (fading)
                advanceFrom(-1, gate, a, b);
            continue;
        }
        // A held gate keeps the value on the sustain segment's target until release. No loop and
        // no free-running may be set for this hold.
        if (!loopDefined() && !freeRun && gate && currentSegment == sustainSegment)
            continue;
        advanceFrom(currentSegment, gate, a, b);
    }

    previousGate = gate;
    // Clearing active after the first released block keeps startRelease from running again on
    // later blocks.
    active = gate || freeRun;
    return result;
}

void SegmentEnvelope::reset()
{
    currentSegment = -1;
    linear = true;
    samplesLeft = 0;
    value = 0.0f;
    segmentDuration = 0.0f;
    target = 0.0f;
    previousGate = false;
    active = false;
    fading = false;
}
