/*
 * Turns six per-string MIDI channels (indices 0..5), strum controllers on channel index 6 and the
 * keyswitch channel into per-string control signals. Outputs are rendered lazily: apply writes
 * each affected output from its last written sample up to the event's time before changing state.
 * process then completes to the block's end only the outputs flagged, ramping, or all of them when
 * the block grew. In "Trigger" mode rewriteTriggerEvents first replaces pressure with an envelope
 * sampled once per tick. A rendered fret pitch or left-hand mute refreshes the chord display.
 */
#include "modules/strumming/midi_to_cv.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/parameter_table.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>

namespace {

// One semitone as 1/12 of an octave; the pitch outputs are in octaves.
constexpr float kSemitone = 0.0833333f;          // the engine's semitone in octaves
constexpr float kSlideSemitone = 0.083333336f;
constexpr float kIntonation[11] = {0.0f,          0.0058333334f, 0.0033333334f, 0.0016666667f,
                                   0.00083333335f, 0.00066666666f, 0.00041666668f, 0.00025f,
                                   0.00016666666f, 0.000125f,      0.000083333332f};

const char* const kBendRanges[] = {"0 semitone", "1 semitone", "2 semitones", "3 semitones", "4 semitones",
                                   "5 semitones", "6 semitones", "7 semitones", "8 semitones", "9 semitones",
                                   "10 semitones", "11 semitones", "1 octave", nullptr};
const char* const kThresholds[] = {"0", "16", "32", "48", "64", "80", "96", "112", nullptr};

float sign(float x)
{
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

float vibratoShape(float g)
{
    // Comes to about 0 at g = 0 and at g = 1, so the phase wrapping from 1 to 0 makes no jump.
    return (((-48.754105f * g + 121.88526f) * g - 85.31969f) * g + 6.094263f) * g * g + 6.094263f * g;
}

} // namespace

float asymmetric_exp_shape(float x)
{
    // Both sides pass through 0; x = 1 gives about 0.56 and x = −1 about −2.30.
    if (x > 0.0f)
        return x * fast_exp2(-0.83332998f * x);
    if (x < 0.0f)
        return x * fast_exp2(-1.2000048f * x);
    return 0.0f;
}

// --- Set-up ---

void PluckettMidiToCvModule::initParameters(std::istream&)
{
    const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    // One tick is a millisecond of samples, at least 1: 48 at 48000 Hz.
    tickLength = std::max<std::int32_t>(1, static_cast<std::int32_t>(0.001f * rate));
    nextTick = tickLength;
    lastPressure = 0;
    afterTouchEnvelope.segments.clear();
    afterTouchEnvelope.addSegment(1.0f, 0.1f, 0, false);
    afterTouchEnvelope.addSegment(0.0f, 0.3f, 0, false);
    afterTouchEnvelope.freeRun = true;
    afterTouchEnvelope.retriggerFade = false;
    afterTouchEnvelope.startLevel = 0.0f;
    // The envelope steps once per tick, so its rate is ticks per second: 48000 / 48 = 1000.
    const float tickRate = static_cast<float>(static_cast<std::int32_t>(rate) / tickLength);
    afterTouchEnvelope.sampleRate = tickRate > 0.0f ? tickRate : 1.0f;
    afterTouchEnvelope.skipRate = afterTouchEnvelope.sampleRate;
    afterTouchEnvelope.reset();

    for (StringState& s : strings) {
        s = StringState{};
        // Bend glides over 5 ms (240 samples at 48000 Hz), vibrato depth over 1 ms.
        s.bend.length = static_cast<std::int32_t>(rate / 200.0f);
        s.vibratoDepth.length = static_cast<std::int32_t>(rate / 1000.0f);
    }

    for (int i = 0; i < kStrings; ++i)
        display[i].init(kFirstDisplayId + i, 0.0f, 6.0f, 5.0f, "", 0);
    pitchBendRange.initWithItemList(kPitchBendRangeId, 1, "pitch_bend_range", kBendRanges);
    pitchWheelMode.initWithItems(kPitchWheelModeId, 0, "pitch_wheel_mode", "Bend", "Slide", "Tremolo Bar", nullptr);
    afterTouchThreshold.initWithItemList(kAfterTouchThresholdId, 0, "after_touch_threshold", kThresholds);
    afterTouchMode.initWithItems(kAfterTouchModeId, 0, "after_touch_mode", "Continuous", "Trigger", nullptr);
    parameters_init({
        {afterTouchDepthParameter, kAfterTouchDepthId, 0.0f, 2.0f, 1.0f, "after_touch_depth", UnitMidiPercent},
        {vibratoDepth, kVibratoDepthId, 0.0f, 0.5f, 0.0f, "vibrato_depth", UnitMidiPercent},
        {vibratoSpeed, kVibratoSpeedId, 3.0f, 7.0f, 5.0f, "vibrato_speed", UnitHertz},
        {fineTune, kFineTuneId, -0.5f, 0.5f, 0.0f, "fine_tune", UnitNumber},
        {afterTouchAttack, kAfterTouchAttackId, 0.0f, 1.0f, 0.2f, "after_touch_attack", UnitNumber},
        {afterTouchDecay, kAfterTouchDecayId, 0.0f, 1.0f, 0.2f, "after_touch_decay", UnitNumber},
        {lowestFret, kLowestFretId, 0.0f, 25.0f, 25.0f, "", UnitMidiValue},
    });

    for (auto& d : display)
        addParameter(&d, kParameterDisplayOnly);
    addParameter(&pitchBendRange, 0);
    addParameter(&pitchWheelMode, 0);
    addParameter(&afterTouchDepthParameter, 0);
    addParameter(&vibratoDepth, 0);
    addParameter(&vibratoSpeed, 0);
    addParameter(&fineTune, 0);
    addParameter(&afterTouchThreshold, 0);
    addParameter(&afterTouchMode, 0);
    addParameter(&afterTouchAttack, 0);
    addParameter(&afterTouchDecay, 0);
    addParameter(&lowestFret, kParameterDisplayOnly);
    setMidiInput(1);
}

bool PluckettMidiToCvModule::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityVoiceTimeSaver)
        return false;
    ports = va_arg(arguments, StringEventPortList*);
    return true;
}

// --- Effective settings ---

int PluckettMidiToCvModule::wheelMode() const
{
    // Keyswitch keys override the setting: 15 and 16 pick Tremolo Bar, 17 and 18 Slide; in
    // bendRange 15 and 17 give 2 semitones, 16 and 18 give 12.
    if (key(15) || key(16))
        return kTremoloBar;
    if (key(17) || key(18))
        return kSlide;
    return std::clamp<std::int32_t>(pitchWheelMode.store.value, 0, 2);
}

int PluckettMidiToCvModule::bendRange() const
{
    if (key(15) || key(17))
        return 2;
    if (key(16) || key(18))
        return 12;
    return std::clamp<std::int32_t>(pitchBendRange.store.value, 0, 12);
}

float PluckettMidiToCvModule::afterTouchDepth() const
{
    return key(19) ? 2.0f : limit_or_low(afterTouchDepthParameter.store.value, 0.0f, 2.0f);
}

float PluckettMidiToCvModule::vibratoDepthSetting() const
{
    // Keys 20, 21 and 22 each set a fixed depth and their own rate of 3.5, 4.6 or 6 Hz.
    if (key(20) || key(21) || key(22))
        return 0.125f;
    return limit_or_low(vibratoDepth.store.value, 0.0f, 0.5f);
}

float PluckettMidiToCvModule::vibratoRate() const
{
    if (key(20))
        return 3.5f;
    if (key(21))
        return 4.6f;
    if (key(22))
        return 6.0f;
    return limit_or_low(vibratoSpeed.store.value, 3.0f, 7.0f);
}

// In "Trigger" mode the threshold has already decided when the envelope starts (rewriteTriggerEvents):
// the envelope's pressure bends from 0, not from the threshold a second time.
float PluckettMidiToCvModule::aftertouchBend(int i) const
{
    // Example in Continuous with item 4: a = 64/127 ≈ 0.504; full pressure gives depth / 12, one
    // semitone at depth 1, and pressure at or below 0.504 gives none.
    const int k = afterTouchMode.store.value == 1 ? 0 : std::clamp<std::int32_t>(afterTouchThreshold.store.value, 0, 7);
    const float a = static_cast<float>(16 * k) / 127.0f;
    const float b = strings[i].pressure;
    if (!(b > a))
        return 0.0f;
    return (b - a) / (1.0f - a) * afterTouchDepth() / 12.0f;
}

float PluckettMidiToCvModule::stringBendTarget(int i) const
{
    const float wheelBend = strings[i].wheel * static_cast<float>(bendRange()) / 12.0f;
    // Only the active string follows after-touch; other strings follow the wheel only in Tremolo
    // Bar, and in Slide the wheel moves pitch through slideOffset instead.
    if (i == activeString)
        return wheelMode() == kSlide ? aftertouchBend(i) : aftertouchBend(i) + wheelBend;
    return wheelMode() == kTremoloBar ? wheelBend : 0.0f;
}

// Whole semitones of the slide for the present wheel, rounding up from .6.
float PluckettMidiToCvModule::slideOffset() const
{
    // Every string holds the same wheel, so string 0's serves for all. With range 2, wheel 0.3
    // gives 0.6 + 0.4 → 1 semitone; wheel 0.25 gives 0.9 → 0.
    const float rw = static_cast<float>(bendRange()) * strings[0].wheel;
    return sign(rw) * std::trunc(std::fabs(rw) + 0.4f);
}

float PluckettMidiToCvModule::vibratoDepthTarget() const
{
    return modWheel * vibratoDepthSetting() / 12.0f;
}

// --- Rendering ---

float* PluckettMidiToCvModule::output(int string, int k) const
{
    return getOutputBuffer(string * kOutputsPerString + k + 1);
}

void PluckettMidiToCvModule::render(int i, int k, std::int32_t upTo)
{
    StringState& s = strings[i];
    // Samples before writtenUpTo are final, so a state change made after this call takes effect
    // from the event's frame on; an end at or before it does nothing.
    const std::int32_t from = s.writtenUpTo[k];
    if (upTo <= from)
        return;
    s.writtenUpTo[k] = upTo;
    float* out = output(i, k);
    switch (k) {
    case kPalmMute:
    case kLeftHandMute:
    case kFretPitch:
    case kVelocity: {
        float value = 0.0f;
        if (k == kPalmMute) {
            value = palmMute ? 0.0f : 1.0f;
        } else if (k == kLeftHandMute) {
            value = s.leftHandMute || s.released ? 0.0f : 1.0f;
        } else if (k == kVelocity) {
            value = static_cast<float>(s.velocity) * 0.007874016f;
        } else {
            // Pitch uses the slide clamped to ±12 but the fret uses it unclamped. Note 64 with
            // slide 2 gives 4·kSemitone + 2·kSlideSemitone ≈ 0.5 octave, plus the table entry for
            // frets 1..10.
            const float c = std::clamp(s.slide, -12.0f, 12.0f);
            const int fret = s.note + static_cast<int>(std::trunc(s.slide)) - kOpenNotes[i];
            const float intonation = fret >= 1 && fret <= 10 ? kIntonation[fret] : 0.0f;
            value = static_cast<float>(s.note - 60) * kSemitone + c * kSlideSemitone + intonation;
        }
        if (out)
            std::fill(out + from, out + upTo, value);
        break;
    }
    case kRightHandTrig:
    case kLeftHandTrig: {
        // apply renders up to the event before setting pending, so the single 1.0 lands on the
        // event's frame; pending clears even without an output.
        std::uint8_t& pending = k == kRightHandTrig ? s.rightHandPending : s.leftHandPending;
        if (out) {
            std::fill(out + from, out + upTo, 0.0f);
            if (pending)
                out[from] = 1.0f;
        }
        pending = 0;
        break;
    }
    case kPitchModulation: {
        const float fine = limit_or_low(fineTune.store.value, -0.5f, 0.5f) / 12.0f;
        const bool openString = s.note == kOpenNotes[i];
        for (std::int32_t j = from; j < upTo; ++j) {
            float vibrato = 0.0f;
            // Open strings get no vibrato; the phase advances only while vibrato plays, and the
            // shape's downward half is cut to a tenth.
            if (s.vibratoDepth.current > 0.0f && !openString) {
                vibrato = vibratoShape(s.phase) * s.vibratoDepth.current;
                if (vibrato < 0.0f)
                    vibrato *= 0.1f;
                s.phase += phaseIncrement;
                if (s.phase >= 1.0f)
                    s.phase -= 1.0f;
            }
            const float y = asymmetric_exp_shape(s.bend.current + fine + vibrato);
            if (out)
                out[j] = y;
            // Both ramps advance once per written sample, so a glide's length counts rendered
            // samples.
            s.bend.advance();
            s.vibratoDepth.advance();
        }
        break;
    }
    default:
        break;
    }
}

void PluckettMidiToCvModule::renderAndMark(int i, int k, std::int32_t upTo)
{
    render(i, k, upTo);
    // The flag makes process render the rest of the block for this output.
    strings[i].changed[k] = 1;
}

// --- Events ---

void PluckettMidiToCvModule::refreshModulationTargets()
{
    const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    // 5 Hz at 48000 Hz advances the phase by about 0.000104 per sample.
    phaseIncrement = vibratoRate() / rate;
    const bool slide = wheelMode() == kSlide;
    for (int i = 0; i < kStrings; ++i) {
        strings[i].vibratoDepth.setTarget(vibratoDepthTarget());
        strings[i].bend.setTarget(stringBendTarget(i));
        strings[i].slide = slide ? slideOffset() : 0.0f;
    }
}

void PluckettMidiToCvModule::apply(const MidiEvent& e)
{
    const int channel = midi_event::getChannel(e);
    const int type = e.status & 0xF0;
    const auto t = static_cast<std::int32_t>(e.time);
    if (channel >= 0 && channel < kStrings) {
        StringState& s = strings[channel];
        // Rendering first freezes the old values up to the event's frame; only differing values
        // flag an output, but every note-on opens the string's port.
        if (type == 0x90 && e.data2 > 0) {
            render(channel, kFretPitch, t);
            render(channel, kVelocity, t);
            render(channel, kLeftHandMute, t);
            render(channel, kPitchModulation, t);
            if (s.note != e.data1) {
                s.note = e.data1;
                s.changed[kFretPitch] = s.changed[kPitchModulation] = 1;
            }
            if (s.velocity != e.data2) {
                s.velocity = e.data2;
                s.changed[kVelocity] = 1;
            }
            if (s.released) {
                s.released = 0;
                s.changed[kLeftHandMute] = 1;
            }
            string_port_open(ports, channel);
        } else if ((type == 0x80 || type == 0x90) && e.data1 == s.note && !s.released) {
            renderAndMark(channel, kLeftHandMute, t);
            s.released = 1;
            string_port_open(ports, channel);
        } else if (type == 0xB0 && (e.data1 == 120 || e.data1 == 123)) {
            for (int i = 0; i < kStrings; ++i)
                if (!strings[i].released) {
                    renderAndMark(i, kLeftHandMute, t);
                    strings[i].released = 1;
                    string_port_open(ports, i);
                }
        }
        return;
    }
    if (channel == midi_event::kKeyswitchChannel) {
        const int changed = midi_event::updateKeyState(keys, e);
        // Only a change of keys 15..22, or the value kKeyswitchKeyCount, re-renders the pitch
        // outputs and recomputes the ramp targets.
        if ((changed >= 15 && changed <= 22) || changed == midi_event::kKeyswitchKeyCount) {
            for (int i = 0; i < kStrings; ++i) {
                renderAndMark(i, kFretPitch, t);
                renderAndMark(i, kPitchModulation, t);
            }
            refreshModulationTargets();
        }
        return;
    }
    if (channel != 6)
        return;
    const int v = e.data2;
    if (type == 0xB0) {
        const int c = e.data1;
        // Controllers 30..35 fire a right-hand trigger on strings 0..5 even at value 0; 44..49
        // fire a left-hand trigger only when nonzero, though both store the value as velocity.
        if (c >= 30 && c <= 35) {
            const int i = c - 30;
            renderAndMark(i, kRightHandTrig, t);
            renderAndMark(i, kVelocity, t);
            strings[i].rightHandPending = 1;
            strings[i].velocity = static_cast<std::uint8_t>(v);
            string_port_open(ports, i);
        } else if (c >= 44 && c <= 49) {
            const int i = c - 44;
            renderAndMark(i, kLeftHandTrig, t);
            renderAndMark(i, kVelocity, t);
            if (v != 0)
                strings[i].leftHandPending = 1;
            strings[i].velocity = static_cast<std::uint8_t>(v);
            string_port_open(ports, i);
        } else if (c == 36) {
            const std::uint8_t palm = v != 0;
            if (palm != palmMute) {
                for (int i = 0; i < kStrings; ++i)
                    renderAndMark(i, kPalmMute, t);
                palmMute = palm;
                for (int i = 0; i < kStrings; ++i)
                    string_port_open(ports, i);
            }
        } else if (c == 37 || (c >= 38 && c <= 43)) {
            const std::uint8_t muted = v != 0;
            // Controller 37 sets all strings' left-hand mute, 38..43 only string c − 38.
            const int first = c == 37 ? 0 : c - 38;
            const int last = c == 37 ? kStrings - 1 : c - 38;
            for (int i = first; i <= last; ++i)
                if (strings[i].leftHandMute != muted) {
                    renderAndMark(i, kLeftHandMute, t);
                    strings[i].leftHandMute = muted;
                    string_port_open(ports, i);
                }
        } else if (c == 53) {
            // Values above 5 pick string 5; both the old and the new active string retarget their
            // bends, since only the active one follows after-touch.
            const int next = std::min(v, 5);
            if (next != activeString) {
                const int previous = activeString;
                renderAndMark(previous, kPitchModulation, t);
                renderAndMark(next, kPitchModulation, t);
                activeString = next;
                strings[previous].bend.setTarget(stringBendTarget(previous));
                strings[next].bend.setTarget(stringBendTarget(next));
            }
        } else if (c == 1) {
            modWheel = static_cast<float>(v) / 127.0f;
            for (int i = 0; i < kStrings; ++i) {
                renderAndMark(i, kPitchModulation, t);
                strings[i].vibratoDepth.setTarget(vibratoDepthTarget());
            }
        }
        return;
    }
    if (type == 0xE0) {
        // Range −8192..8191, scaled so both ends reach ±1: −8192/8192 = −1 and 8191 ·
        // 0.00012208521 ≈ 1; data2 64 with data1 0 gives 0.
        const int b = e.data2 * 128 + e.data1 - 8192;
        const float wheel = b < 0 ? static_cast<float>(b) / 8192.0f : static_cast<float>(b) * 0.00012208521f;
        for (StringState& s : strings)
            s.wheel = wheel;
        const bool slide = wheelMode() == kSlide;
        for (int i = 0; i < kStrings; ++i) {
            StringState& s = strings[i];
            renderAndMark(i, kPitchModulation, t);
            s.bend.setTarget(stringBendTarget(i));
            const float offset = slide ? slideOffset() : 0.0f;
            // A new whole-semitone step re-renders fret, trigger and velocity up to the event, and
            // a held string not slid below its open note gets a left-hand trigger with velocity 8.
            if (offset != s.slide) {
                render(i, kFretPitch, t);
                render(i, kLeftHandTrig, t);
                render(i, kVelocity, t);
                s.slide = offset;
                s.changed[kFretPitch] = 1;
                if (!s.released && static_cast<float>(s.note) + offset >= static_cast<float>(kOpenNotes[i])) {
                    s.leftHandPending = 1;
                    s.velocity = 8;
                    s.changed[kLeftHandTrig] = s.changed[kVelocity] = 1;
                }
            }
        }
        return;
    }
    if (type == 0xD0) {
        for (int i = 0; i < kStrings; ++i) {
            strings[i].pressure = static_cast<float>(e.data1) / 127.0f;
            renderAndMark(i, kPitchModulation, t);
            strings[i].bend.setTarget(stringBendTarget(i));
        }
    }
}

// --- Aftertouch envelope ("Trigger" mode) ---

void PluckettMidiToCvModule::stepTicksBefore(std::int64_t time)
{
    while (nextTick < time) {
        if (!afterTouchEnvelope.isIdle()) {
            // Each tick reports the level before this step; ticks write nothing once the envelope
            // is idle.
            const float value = afterTouchEnvelope.value;
            afterTouchEnvelope.process(false, 0.0f, 0.0f, 1);
            const int p = std::clamp(static_cast<int>(value * 127.0f), 0, 127);
            triggerEvents_.addEvent(static_cast<std::uint32_t>(nextTick), 0xD6, static_cast<std::uint8_t>(p), 0);
        }
        nextTick += tickLength;
    }
}

void PluckettMidiToCvModule::rewriteTriggerEvents(const CMidiEventBuffer& input, std::uint32_t frames)
{
    triggerEvents_.clear();
    const int k = std::clamp<std::int32_t>(afterTouchThreshold.store.value, 0, 7);
    // Item 0 becomes 1 so that any pressure rising from 0 counts as a crossing.
    const int threshold = k == 0 ? 1 : 16 * k;
    for (std::uint64_t i = 0; i < input.count(); ++i) {
        const MidiEvent& e = input.getEvent(i);
        if (e.time >= frames)
            break;
        stepTicksBefore(e.time);
        if (e.status == 0xD6) {
            const int p = e.data1;
            // Only an upward crossing starts the envelope and writes its first level at the
            // event's time; incoming pressure events are dropped, and lastPressure carries across
            // blocks.
            if (lastPressure < threshold && p >= threshold) {
                const float value = afterTouchEnvelope.process(true, 0.0f, 0.0f, 1);
                const int q = std::clamp(static_cast<int>(value * 127.0f), 0, 127);
                triggerEvents_.addEvent(e.time, 0xD6, static_cast<std::uint8_t>(q), 0);
            }
            lastPressure = p;
            continue;
        }
        // Other events are copied after the ticks due before them, keeping time order.
        triggerEvents_.addEventCopy(e);
    }
    stepTicksBefore(frames);
    // The next tick's place in the next block. (Counted down by the block's length: a tick longer
    // than the block must not fall due in every block.)
    if (frames > 0)
        nextTick -= frames;
}

// --- Block ---

void PluckettMidiToCvModule::process(std::uint32_t frames)
{
    const auto n = static_cast<std::int32_t>(frames);
    for (StringState& s : strings)
        for (std::int32_t& written : s.writtenUpTo)
            written = 0;

    const CMidiEventBuffer* input = getMidiInput(1);
    const CMidiEventBuffer* events = input;
    if (afterTouchMode.store.value == 1 && input) {
        rewriteTriggerEvents(*input, frames);
        events = &triggerEvents_;
    }
    if (events) {
        for (std::uint64_t i = 0; i < events->count(); ++i) {
            const MidiEvent& e = events->getEvent(i);
            if (e.time >= frames)
                break;
            apply(e);
        }
    }

    bool diagram = false;
    for (int i = 0; i < kStrings; ++i) {
        StringState& s = strings[i];
        for (int k = 0; k < kOutputsPerString; ++k) {
            // An output is completed when flagged in this block or the previous one, or when this
            // block is longer than the last and so has never-written samples.
            bool due = s.changed[k] || s.changedBefore[k] || frames > previousBlockLength;
            if (k == kPitchModulation)
                due = due || s.bend.isRamping() || s.vibratoDepth.current > 0.0f || s.vibratoDepth.target > 0.0f;
            if (!due)
                continue;
            render(i, k, n);
            diagram = diagram || k == kFretPitch || k == kLeftHandMute;
        }
        for (int k = 0; k < kOutputsPerString; ++k) {
            s.changedBefore[k] = s.changed[k];
            s.changed[k] = 0;
        }
    }
    previousBlockLength = frames;
    if (diagram)
        updateChordDisplay();
}

void PluckettMidiToCvModule::updateChordDisplay()
{
    // Lowest fret among held strings at or above their open note; stays 1000 when there is none.
    int lowest = 1000;
    for (int i = 0; i < kStrings; ++i) {
        const int fret = strings[i].note - kOpenNotes[i];
        if (!strings[i].released && fret >= 0)
            lowest = std::min(lowest, fret);
    }
    for (int i = 0; i < kStrings; ++i) {
        int value = 5;
        if (!strings[i].released) {
            const int f = strings[i].note - kOpenNotes[i] - lowest;
            // In open position a value is the fret offset 0..4, elsewhere the offset plus 1; 6
            // lies beyond the span, 5 marks released or below-open strings. Lowest 3 with fret 5
            // gives 5 − 3 + 1 = 3.
            if (lowest == 0 || f < 0)
                value = f > 4 ? 6 : (f >= 0 ? f : 5);
            else
                value = f + 1 >= 5 ? 6 : f + 1;
        }
        display[i].setMidiValue(value);
    }
    // 25 covers open position, no held string and a lowest fret above 24.
    lowestFret.setMidiValue(lowest >= 1 && lowest <= 24 ? lowest : 25);
    for (auto& d : display)
        notifyParameterChanged(&d);
    notifyParameterChanged(&lowestFret);
}

// --- Parameters ---

void PluckettMidiToCvModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    switch (parameterId) {
    case kVibratoSpeedId: {
        const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
        phaseIncrement = vibratoRate() / rate;
        break;
    }
    case kVibratoDepthId:
        for (StringState& s : strings) {
            s.vibratoDepth.setTarget(vibratoDepthTarget());
            // A change typed as text jumps to the new depth; other reasons glide.
            if (reason == kNotifyFromText)
                s.vibratoDepth.jumpTo(s.vibratoDepth.target);
        }
        break;
    case kFineTuneId:
        for (StringState& s : strings)
            s.changedBefore[kPitchModulation] = 1;
        break;
    case kAfterTouchModeId:
        for (StringState& s : strings)
            s.pressure = 0.0f;
        lastPressure = 0;
        break;
    default:
        break;
    }
}

void PluckettMidiToCvModule::reset()
{
    StandardModule::reset();
    modWheel = 0.0f;
    for (StringState& s : strings) {
        // With every previous-block flag set, the next block writes every output in full.
        for (std::uint8_t& flag : s.changedBefore)
            flag = 1;
        // Bends land on their targets at once and vibrato restarts from zero depth.
        s.bend.jumpTo(s.bend.target);
        s.vibratoDepth.jumpTo(0.0f);
    }
}
