/*
 * Runs the two amplifier chains and maps the level parameters onto them for both amplifier types.
 * Each chain runs its filter sections and smoothers sample by sample. The oversampled shapers work
 * on whole blocks, so a piece passes back and forth through the scratch arrays a_ and b_, at most
 * kMaxFrames frames at a time. notify turns a level id into whole decibels plus modulation and
 * then into a gain target or a filter design. OnOff and Channel changes reset only the chain that
 * is now selected. setUp must run before process, because it builds every design for the module's
 * rate.
 */
#include "modules/strumming/guitar_amplifier.h"

#include "engine/dsp/bypass.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kShaperOffset = 0.017f;  // in front of every Asym3 pass, removed by the 20 Hz high-pass
// 20·log10(0.316228) ≈ -10 dB, the fixed cut in front of channel 2's first shaper.
constexpr float kChannel2InputGain = 0.316228f;
// With the default Channel2Drive of 20 dB (gain 10), the second shaper sees 10 · 10 = 100 times
// its input.
constexpr float kChannel2DriveScale = 10.0f;
// ±120 dB is a linear gain between 1e-6 and 1e6.
constexpr float kLevelLimit = 120.0f;  // dB either way

struct LevelRow {
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
};

// Row i becomes parameter firstId + i and is read back through Level i, so the rows must follow
// the Level enum order.
constexpr LevelRow kLevelRows[GuitarAmplifierChains::kLevelCount] = {
    {"Channel1Drive", -10.0f, 30.0f, 0.0f}, {"Channel1Punch", -12.0f, 12.0f, -10.0f},
    {"Channel1Level", -20.0f, 10.0f, 0.0f}, {"Channel2Drive", 0.0f, 60.0f, 20.0f},
    {"Channel2Growl", -12.0f, 12.0f, 0.0f}, {"Channel2Level", -60.0f, 0.0f, 0.0f},
    {"EqLow", -18.0f, 18.0f, 0.0f},         {"EqHigh", -18.0f, 18.0f, 0.0f},
};

inline float firstOrder(RampedBiquad& s, float x)
{
    return s.tickFirstOrder(x);
}

// Zero second-order terms reduce the biquad to one pole and one zero.
void setFirstOrder(RampedBiquad& s, float b0, float b1, float a0, float a1, bool immediate)
{
    s.setCoefficients(b0, b1, 0.0f, a0, a1, 0.0f, immediate);
}

// First-order high-pass with the plain (untangented) design variable K = π·f/fs.
void setDcBlocker(RampedBiquad& s, float frequency)
{
    // At 44100 Hz and 20 Hz, k ≈ 0.001425 and the pole (1 - k)/(1 + k) ≈ 0.99715; the numerator 1,
    // -1 puts a zero at 0 Hz.
    const float k = dsp::kPiF * frequency / s.sampleRate;
    setFirstOrder(s, 1.0f, -1.0f, 1.0f + k, k - 1.0f, true);
}

// Gain at 0 Hz, 1 at high frequencies, mid-point at f.
void setLowShelf(RampedBiquad& s, float frequency, float gain, bool immediate)
{
    const float k = std::tan(dsp::kPiF * frequency / s.sampleRate);
    // At z = 1 the response is 2·root·k / (2k/root) = gain, and at z = -1 it is 2/2 = 1, so a gain
    // of 1 leaves the section flat; a gain of 0 would divide by zero.
    const float root = std::sqrt(gain);
    setFirstOrder(s, root * k + 1.0f, root * k - 1.0f, k / root + 1.0f, k / root - 1.0f, immediate);
}

// 1 at 0 Hz, gain at high frequencies, mid-point at f.
void setHighShelf(RampedBiquad& s, float frequency, float gain, bool immediate)
{
    const float k = std::tan(dsp::kPiF * frequency / s.sampleRate);
    const float root = std::sqrt(gain);
    // At z = 1 the response is 2·root·k / 2·root·k = 1, and at z = -1 it is 2·gain/2 = gain.
    setFirstOrder(s, gain + root * k, root * k - gain, root * k + 1.0f, root * k - 1.0f, immediate);
}

// RBJ high-pass with a given α factor (α = factor·sin ω), ω held to the section's limits.
void setHighPass(RampedBiquad& s, float frequency, float alphaFactor)
{
    float w = dsp::kTwoPiF * frequency / s.sampleRate;
    // The clamp keeps ω inside the range the section accepts, whatever the rate.
    w = std::clamp(w, dsp::kLowestOmegaF, dsp::kHighestOmegaF);
    const float c = std::cos(w);
    const float alpha = alphaFactor * std::sin(w);
    s.setCoefficients((1.0f + c) / 2.0f, -(1.0f + c), (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha,
                      true);
}

// RBJ peaking with amplitude a (gain a²); ω is not limited.
void setPeak(RampedBiquad& s, float frequency, float alphaFactor, float a, bool immediate)
{
    const float w = dsp::kTwoPiF * frequency / s.sampleRate;
    const float c = std::cos(w);
    const float alpha = alphaFactor * std::sin(w);
    // The centre gain is a², so setLevel passes √g to get a centre gain of g.
    s.setCoefficients(1.0f + alpha * a, -2.0f * c, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * c, 1.0f - alpha / a,
                      immediate);
}

void setGain(SmoothVar& smoother, float gain, bool glide)
{
    // When not gliding, the smoother jumps straight to the target instead of ramping toward it.
    smoother.setTarget(gain);
    if (!glide)
        smoother.snap();
}

} // namespace

GuitarAmplifierChains::GuitarAmplifierChains()
{
    // Designs for 44100 Hz, so the sections hold valid coefficients before the module's setUp
    // supplies its real rate.
    setUp(44100);
}

void GuitarAmplifierChains::setUp(std::int32_t sampleRate)
{
    // A rate of 0 or below would make every design infinite; the sections then act as at 1 Hz.
    const float fs = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    for (RampedBiquad* s : {&biteHighPass, &biteLowCut, &biteShelf, &punch, &dcBlocker1, &inputHighPass2, &dcBlocker2,
                            &growlLowShelf, &growlHighShelf, &lowBoost2, &outputDcBlocker, &lowEq, &highEq})
        s->init(fs);

    setHighPass(biteHighPass, 125.0f, 1.0956935f);
    setDcBlocker(biteLowCut, 125.0f);
    // The numerator over the denominator gives 2v/2v = 1 at 0 Hz and 2·1.414214/2 ≈ √2 (+3 dB)
    // toward half the rate.
    const float v = 1.1892073f * std::tan(dsp::kPiF * 700.0f / fs);
    setFirstOrder(biteShelf, v + 1.414214f, v - 1.414214f, v + 1.0f, v - 1.0f, true);
    // a = 0.5623433 gives a² ≈ 0.3162, which is -10 dB and matches Channel1Punch's default.
    setPeak(punch, 700.0f, 0.7072136f, 0.5623433f, true);
    setDcBlocker(dcBlocker1, 20.0f);
    setHighPass(inputHighPass2, 500.0f, 0.7072136f);
    setDcBlocker(dcBlocker2, 20.0f);
    // Gain 1 keeps the growl and EQ shelves flat until setLevel designs them.
    setLowShelf(growlLowShelf, 125.0f, 1.0f, true);
    setHighShelf(growlHighShelf, 3200.0f, 1.0f, true);
    // a² ≈ 5.623, which is +15 dB at 125 Hz.
    setPeak(lowBoost2, 125.0f, 0.6045949f, 2.3713732f, true);
    setDcBlocker(outputDcBlocker, 20.0f);
    setLowShelf(lowEq, 125.0f, 1.0f, true);
    setHighShelf(highEq, 3200.0f, 1.0f, true);

    // The smoothers' length is fs/1000 samples, for example 44 at 44100 Hz.
    const std::int32_t length = sampleRate > 0 ? sampleRate / 1000 : 0;
    drive1.init(1.0f, length);
    level1.init(1.0f, length);
    // 10 is the gain of Channel2Drive's 20 dB default.
    drive2.init(10.0f, length);
    level2.init(1.0f, length);
}

void GuitarAmplifierChains::setLevel(Level which, float decibels, bool glide)
{
    // The dB value is turned into a linear gain in double precision, for example -10 dB gives
    // 0.3162 and +20 dB gives 10.
    const auto g = static_cast<float>(std::pow(10.0, static_cast<double>(decibels) * 0.05));
    switch (which) {
    case kDrive1:
        setGain(drive1, g, glide);
        break;
    case kPunch:
        // !glide designs the section immediately; a glide ramps the coefficients.
        setPeak(punch, 700.0f, 0.7072136f, std::sqrt(g), !glide);
        break;
    case kLevel1:
        setGain(level1, g, glide);
        break;
    case kDrive2:
        setGain(drive2, g, glide);
        break;
    case kGrowl:
        setLowShelf(growlLowShelf, 125.0f, g, !glide);
        // The high shelf only boosts: at -12 dB the low shelf takes 0.251 at 0 Hz while the high
        // shelf stays flat, and at +12 dB both take 3.98.
        setHighShelf(growlHighShelf, 3200.0f, std::max(g, 1.0f), !glide);
        break;
    case kLevel2:
        setGain(level2, g, glide);
        break;
    case kEqLow:
        // The clamp spans -80 to +20 dB; within EqLow's ±18 dB it only acts on modulated values.
        setLowShelf(lowEq, 125.0f, std::clamp(g, 0.0001f, 10.0f), !glide);
        break;
    case kEqHigh:
        setHighShelf(highEq, 3200.0f, g, !glide);
        break;
    // The count is not a level; handling it lets the switch cover every enum value.
    case kLevelCount:
        break;
    }
}

void GuitarAmplifierChains::runChannel1(const float* in, float* out, std::uint32_t frames, bool bite)
{
    // The scratch arrays hold kMaxFrames samples, so for example 1200 frames run as 512, 512 and
    // 176.
    for (std::uint32_t done = 0; done < frames; done += kMaxFrames)
        channel1Piece(in + done, out + done, std::min(frames - done, kMaxFrames), bite);
}

void GuitarAmplifierChains::runChannel2(const float* in, float* out, std::uint32_t frames)
{
    for (std::uint32_t done = 0; done < frames; done += kMaxFrames)
        channel2Piece(in + done, out + done, std::min(frames - done, kMaxFrames));
}

void GuitarAmplifierChains::channel1Piece(const float* in, float* out, std::uint32_t n, bool bite)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        // A tiny constant is added so that silence does not decay into denormal values in the
        // filters.
        float u = in[i] + dsp::kAntiDenormalF;
        if (bite)
            u = firstOrder(biteShelf, firstOrder(biteLowCut, biteHighPass.tick(u)));
        u = punch.tick(u);
        // Drive advances one smoother step per sample while the shaper runs later on the whole
        // piece.
        a_[i] = drive1.current() * u + kShaperOffset;
        drive1.advance();
    }
    shaper1.process(a_, b_, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // dcBlocker1 removes shaper1's offset before the level gain, and a fresh offset is added
        // for the output shaper.
        a_[i] = level1.current() * firstOrder(dcBlocker1, b_[i]) + kShaperOffset;
        level1.advance();
    }
    outputShaper.process(a_, b_, n);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = firstOrder(highEq, firstOrder(lowEq, firstOrder(outputDcBlocker, b_[i])));
}

void GuitarAmplifierChains::channel2Piece(const float* in, float* out, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i)
        a_[i] = kChannel2InputGain * inputHighPass2.tick(in[i]) + kShaperOffset;
    shaper2A.process(a_, b_, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // No offset is added here, because shaper2B is an Asym1 shaper.
        a_[i] = kChannel2DriveScale * drive2.current() * firstOrder(dcBlocker2, b_[i]);
        drive2.advance();
    }
    shaper2B.process(a_, b_, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        float v = level2.current() * b_[i];
        level2.advance();
        v = lowBoost2.tick(firstOrder(growlHighShelf, firstOrder(growlLowShelf, v)));
        // Unlike channel 1, channel 2 applies the EQ before the output shaper, not after it.
        a_[i] = firstOrder(highEq, firstOrder(lowEq, v)) + kShaperOffset;
    }
    outputShaper.process(a_, b_, n);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = firstOrder(outputDcBlocker, b_[i]);
}

// dcBlocker1, outputDcBlocker and the shapers keep their memory; lowEq and highEq are cleared
// because both chains share them.
void GuitarAmplifierChains::resetChannel1()
{
    biteHighPass.reset();
    biteLowCut.reset();
    biteShelf.reset();
    punch.reset();
    drive1.snap();
    level1.snap();
    lowEq.reset();
    highEq.reset();
}

// dcBlocker2, outputDcBlocker and the shapers keep their memory.
void GuitarAmplifierChains::resetChannel2()
{
    inputHighPass2.reset();
    growlLowShelf.reset();
    growlHighShelf.reset();
    lowBoost2.reset();
    drive2.snap();
    level2.snap();
    lowEq.reset();
    highEq.reset();
}

// --- The level parameters ---

void GuitarAmplifierLevels::init(std::int32_t first)
{
    firstId = first;
    for (int i = 0; i < GuitarAmplifierChains::kLevelCount; ++i) {
        const LevelRow& row = kLevelRows[i];
        levels[i].init(first + i, row.minimum, row.maximum, row.defaultValue, row.name, UnitDecibel);
    }
}

void GuitarAmplifierLevels::registerWith(StandardModule& module)
{
    for (auto& level : levels)
        module.addParameter(static_cast<LinearIntParameter*>(&level), 0);
}

int GuitarAmplifierLevels::levelOf(std::int32_t parameterId) const
{
    // For example, with firstId 3, id 5 gives index 2, which is kLevel1.
    std::int32_t index = parameterId - firstId;
    // An auto-modulator id, firstId + kAutoModulatorIdOffset + i, maps back to level i.
    if (index >= kAutoModulatorIdOffset)
        index -= kAutoModulatorIdOffset;
    return index >= 0 && index < GuitarAmplifierChains::kLevelCount ? index : -1;
}

float GuitarAmplifierLevels::effective(int level) const
{
    const ModulatableParameter<LinearIntParameter>& p = levels[level];
    float modulation = modulator_offset(p);
    // Only NaN differs from itself.
    if (modulation != modulation)
        modulation = 0.0f;
    return limit_or_low(static_cast<float>(p.intValue) + modulation, -kLevelLimit, kLevelLimit);
}

// --- Both amplifier types ---

void GuitarAmplifierBase::setUp(const char* const channelTexts[], EnumParameter* bite, std::int32_t firstLevelId)
{
    // Designs every section for the module's rate before any parameter is registered.
    dsp.setUp(sampleRate);
    onOff.initWithItems(kOnOffId, 1, "OnOff", "Off", "On", nullptr);
    channel.initWithItemList(kChannelId, 0, "Channel", channelTexts);
    if (bite)
        bite->initWithItems(kChannelId + 1, 1, "Channel1Bite", "Off", "On", nullptr);
    levels.init(firstLevelId);
    addParameter(&onOff, 0);
    addParameter(&channel, 0);
    if (bite)
        addParameter(bite, 0);
    levels.registerWith(*this);
}

void GuitarAmplifierBase::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    // dsp::bypassed handles the Off state and reports whether the block is already done.
    if (dsp::bypassed(onOff.store.value == 0, in, out, frames))
        return;
    // The chain is chosen again on every block from the current parameter values.
    if (selectsChannel2())
        dsp.runChannel2(in, out, frames);
    else
        dsp.runChannel1(in, out, frames, selectsBite());
}

void GuitarAmplifierBase::notify(std::int32_t parameterId, std::int32_t reason)
{
    if (parameterId == kOnOffId || parameterId == kChannelId) {
        // Switching the power or the channel starts the newly selected chain from cleared section
        // memory.
        reset();
        return;
    }
    const int level = levels.levelOf(parameterId);
    if (level >= 0)
        dsp.setLevel(static_cast<GuitarAmplifierChains::Level>(level), levels.effective(level), reason == 2);
}

void GuitarAmplifierBase::reset()
{
    if (selectsChannel2())
        dsp.resetChannel2();
    else
        dsp.resetChannel1();
}

void GuitarAmplifierModule::initParameters(std::istream&)
{
    static const char* const kChannels[] = {"Channel 1", "Channel 2", nullptr};
    // Passing the bite parameter puts its id at 2, so the levels start at kFirstLevelId 3.
    setUp(kChannels, &bite, kFirstLevelId);
}

void GuitarAmplifierFv3Module::initParameters(std::istream&)
{
    static const char* const kChannels[] = {"Normal", "Bright", "Hot", nullptr};
    // Without bite, the levels start at id 2, right after Channel.
    setUp(kChannels, nullptr, kFirstLevelId);
}
