/*
 * Runs the multimode filter: process splits a block into pieces of up to kLargestPiece frames,
 * processBlock cuts each piece into control chunks, and for each chunk readControls and
 * chunkCutoff produce the cutoff and Q exponents that drive the stage chosen by routine(). The
 * stage output is copied to the output buffer and every glide ticks once per chunk. notify and
 * reset only raise clearRequest; process consumes it at the start of the next block. Each chunk's
 * cutoff is written to baseHistory and exponentHistory, which a following fv3 filter reads through
 * master.
 */
#include "modules/filters/multimode_filters.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/module.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kUnbounded = kDirectUnbounded;
constexpr float kLowestRate = 1000.0f;
constexpr float kHighestRate = 255999.0f;
constexpr float kLowestCutoff = 20.0f;
constexpr int kLargestPiece = 1024;  // frames per pass: at most 512 chunks, the history's length
// One unit in the last place above the single-precision 0.08.
constexpr float kVowelStep = 0.080000006f;

// An unconnected control input has a null buffer and reads as 0, so it adds nothing to the control
// sums.
float sampleOf(const float* buffer, int offset)
{
    return buffer ? buffer[offset] : 0.0f;
}

} // namespace

// --- Set-up ---

void MultimodeFilter::initParameters(std::istream&)
{
    // The stages are initialised with this clamped rate, so a module created at 300000 Hz filters
    // as at 255999 Hz.
    workingRate = limit_or_low(static_cast<float>(sampleRate), kLowestRate, kHighestRate);
    setUpDirect(onOff, kOnOffId, "on_off", -kUnbounded, kUnbounded, 1.0f);
    setUpDirectSmooth(cutoff, kCutoffId, "cutoff", -kUnbounded, kUnbounded, 1000.0f, kGlideSteps);
    setUpDirectSmooth(resonance, kResonanceId, "resonance", -kUnbounded, kUnbounded, 1.0f, kGlideSteps);
    setUpDirectSmooth(kbdCutoff, kKbdCutoffId, "kbd_cutoff", -kUnbounded, kUnbounded, 0.0f, kGlideSteps);
    setUpDirectSmooth(lfoCutoff, kLfoCutoffId, "lfo_cutoff", -kUnbounded, kUnbounded, 0.0f, kGlideSteps);
    setUpDirectSmooth(envCutoff, kEnvCutoffId, "env_cutoff", -kUnbounded, kUnbounded, 0.0f, kGlideSteps);
    setUpDirectSmooth(kbdQ, kKbdQId, "kbd_Q", -kUnbounded, kUnbounded, 0.0f, kGlideSteps);
    setUpDirectSmooth(lfoQ, kLfoQId, "lfo_Q", -kUnbounded, kUnbounded, 0.0f, kGlideSteps);
    setUpDirectSmooth(envQ, kEnvQId, "env_Q", -kUnbounded, kUnbounded, 0.0f, kGlideSteps);
    setUpDirect(type, kTypeId, "type", -kUnbounded, kUnbounded, 0.0f);
    setUpDirect(resp, kRespId, "resp", -kUnbounded, kUnbounded, 0.0f);
    setUpDirect(drive, kDriveId, "drive", 0.0f, 7.0f, 0.0f);
    setUpDirect(ladderEmphasis, kLadderEmphasisId, "ladder_emphasis", 0.0f, 4.0f, 0.0f);
    setUpDirect(slaveMode, kSlaveModeId, "slave_mode", -kUnbounded, kUnbounded, 0.0f);
    setUpDirect(slaveRatio, kSlaveRatioId, "slave_ratio", -kUnbounded, kUnbounded, 0.0f);
    // Only these eleven are registered here; drive, ladderEmphasis, slaveMode and slaveRatio are
    // set up for both classes but registered only by FV3MultimodeFilter::initParameters.
    for (Parameter* p : std::initializer_list<Parameter*>{&onOff, &cutoff, &resonance, &kbdCutoff, &lfoCutoff,
                                                          &envCutoff, &kbdQ, &lfoQ, &envQ, &type, &resp})
        addParameter(p, 0);

    const MultimodeSvfStage::Response responses[4] = {MultimodeSvfStage::kLowPass, MultimodeSvfStage::kHighPass,
                                                      MultimodeSvfStage::kBandPass, MultimodeSvfStage::kNotch};
    // i % 4 picks the response and i < 4 the pole count, so svf[0..3] are two-pole and svf[4..7]
    // four-pole, each in the order low-pass, high-pass, band-pass, notch; selectedSvf depends on
    // this order.
    for (int i = 0; i < 8; ++i) {
        svf[i].setShape(responses[i % 4], i < 4 ? 2 : 4);
        svf[i].init(workingRate);
    }
    formant.init(workingRate);
    formantHighPass.init(workingRate);
    ladder.init(workingRate);
    // These two map the base cutoff in Hz and the resonance onto 0..127 positions, which the
    // formant routines read through midiValueInt.
    formantCutoffScale.init(0, 30.0f, 22000.0f, 1000.0f, nullptr, UnitMidiValue);
    formantVowelScale.init(0, 0.1f, 120.0f, 1.0f, nullptr, UnitMidiValue);
}

void FV3MultimodeFilter::initParameters(std::istream& input)
{
    MultimodeFilter::initParameters(input);
    addParameter(&drive, 0);
    addParameter(&ladderEmphasis, 0);
    addParameter(&slaveMode, 0);
    addParameter(&slaveRatio, 0);
}

// --- Notifications and commands ---

void MultimodeFilter::notify(std::int32_t parameterId, std::int32_t)
{
    // Only the flag is set here; process does the clearing at the start of its next block.
    if (parameterId == kTypeId || parameterId == kRespId)
        clearRequest = true;
}

void MultimodeFilter::reset()
{
    StandardModule::reset();
    // With the flag set, the next process clears every stage and calls StandardModule::reset again
    // before filtering.
    clearRequest = true;
}

std::int32_t FV3MultimodeFilter::canDo(std::int32_t code)
{
    return code == kCapabilityMultimodeFilter ? 1 : 0;
}

bool FV3MultimodeFilter::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityMultimodeFilter)
        return false;
    void* state = va_arg(arguments, void*);
    if (!state) {
        engine_message_format("%s: no master filter given", typeId);
        return false;
    }
    // The graph hands over the state behind the master's record header: the record tells what
    // class lives there, so another module's memory is never read as a cutoff history.
    auto* masterRecord = reinterpret_cast<module_record*>(static_cast<char*>(state) - kModuleStateOffset);
    // The class is identified by its destroy function, so a bx3 filter or any other module type
    // fails this test.
    if (masterRecord->destroy != &standard_module_destroy<FV3MultimodeFilter>) {
        engine_message_format("%s: the master filter %s is a %s, not a %s", typeId,
                              masterRecord->instance_name ? masterRecord->instance_name : "",
                              masterRecord->type_name ? masterRecord->type_name : "module", typeId);
        return false;
    }
    // The pointer is kept but only used while followed() returns it, that is, with slave_mode not
    // 0 and not NaN.
    master = static_cast<FV3MultimodeFilter*>(static_cast<StandardModule*>(state));
    return true;
}

// --- Queries ---

MultimodeFilter::Routine MultimodeFilter::routine() const
{
    const float t = type.value;
    const float past = extended ? 7.0f : 6.0f;
    // The negated test also sends NaN to low-pass. Values are truncated: -0.5 gives 0 and 5.9
    // gives 5, while 6.5 gives low-pass for bx3 and the ladder (6) for fv3.
    if (!(t > -1.0f && t < past))
        return kLowPass;
    return static_cast<Routine>(static_cast<int>(t));
}

bool MultimodeFilter::fourPoles() const
{
    // The magnitude is compared, so 0.7 gives two poles and -2 gives four.
    return std::fabs(resp.value) >= 1.0f;
}

int MultimodeFilter::chunkLength(int frames) const
{
    if (frames <= 0)
        return 0;
    // Capping at kStageBufferLength - 1 keeps the returned length, after the added one, at most
    // kStageBufferLength.
    int perMillisecond = static_cast<int>(workingRate * 0.001f);
    if (perMillisecond < 1)
        perMillisecond = 1;
    else if (perMillisecond > kStageBufferLength - 1)
        perMillisecond = kStageBufferLength - 1;
    const int chunks = (frames + perMillisecond - 1) / perMillisecond;
    // At 44100 Hz there are 44 frames per millisecond; 512 frames give ceil(512 / 44) = 12 chunks
    // and a length of ceil(512 / 12) + 1 = 44.
    return (frames + chunks - 1) / chunks + 1;
}

const MultimodeFilter* MultimodeFilter::followed() const
{
    const float mode = slaveMode.value;
    // mode == mode is false only for NaN, so a NaN slave_mode does not follow.
    return extended && master && mode != 0.0f && mode == mode ? master : nullptr;
}

// --- Processing ---

void MultimodeFilter::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (!in || !out)
        return;
    if (clearRequest) {
        clearStages();
        StandardModule::reset();
        clearRequest = false;
    }
    // Nothing is processed while off, so no glide ticks; memmove allows the input and output
    // buffers to overlap.
    if (onOff.value < 0.5f) {
        if (in != out)
            std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    for (std::uint32_t done = 0; done < frames;) {
        // Each piece restarts the chunk index at 0 in processBlock, so the histories describe the
        // chunks of the last piece.
        const std::uint32_t n = frames - done < kLargestPiece ? frames - done : kLargestPiece;
        processBlock(static_cast<int>(done), static_cast<int>(n));
        done += n;
    }
    if (extended) {
        const float kind = drive.value;
        // The drive kind is truncated, so 3.7 gives 3; NaN or values outside 0..8 give kind 0.
        multimodeDriveShape(kind >= 0.0f && kind < 8.0f ? static_cast<int>(kind) : 0, out,
                            static_cast<int>(frames));
    }
}

MultimodeFilter::Controls MultimodeFilter::readControls(int offset) const
{
    // x is indexed by port number, so x[0] and x[1] are never read.
    float x[8];
    for (int port = 2; port <= 7; ++port)
        x[port] = sampleOf(getInputBuffer(port), offset);
    Controls c;
    // The keyboard amount has no modulator offset because kbdCutoff and kbdQ are not modulatable
    // parameters.
    c.cutoffExponent = kbdCutoff.smoother.current * x[2] +
                       (lfoCutoff.smoother.current + modulator_offset(lfoCutoff)) * x[3] +
                       (envCutoff.smoother.current + modulator_offset(envCutoff)) * x[4];
    c.qExponent = kbdQ.smoother.current * x[5] + (lfoQ.smoother.current + modulator_offset(lfoQ)) * x[6] +
                  (envQ.smoother.current + modulator_offset(envQ)) * x[7];
    return c;
}

float MultimodeFilter::chunkCutoff(int index, float cutoffExponent, float& base, float& exponent)
{
    const float ownOffset = modulator_offset(cutoff);
    if (const MultimodeFilter* m = followed()) {
        // A follower ignores its own base cutoff: with master exponent 1, slave_ratio 1 and no
        // control or offset, the exponent is 2 and the cutoff is four times the master's base.
        base = m->baseHistory[index];
        exponent = cutoffExponent + ownOffset + slaveRatio.value + m->exponentHistory[index];
    } else {
        base = cutoff.smoother.current * fast_exp2(ownOffset);
        exponent = cutoffExponent;
    }
    // Both paths write the history, so a filter that follows this one reads the values it actually
    // used.
    baseHistory[index] = base;
    exponentHistory[index] = exponent;
    const float f = base * fast_exp2(exponent);
    // Base 1000 Hz with exponent -7 gives about 7.8 Hz, raised to 20 Hz.
    return f >= kLowestCutoff ? f : kLowestCutoff;
}

MultimodeSvfStage& MultimodeFilter::selectedSvf(Routine r)
{
    // The Routine order is low-pass, band-pass, notch, high-pass, and this table maps it onto the
    // svf order.
    static constexpr int kIndexOf[4] = {0, 2, 3, 1};  // low-pass, band-pass, notch, high-pass
    return svf[kIndexOf[r] + (fourPoles() ? 4 : 0)];
}

void MultimodeFilter::processBlock(int start, int frames)
{
    const float* in = getInputBuffer(1) + start;
    float* out = getOutputBuffer(1) + start;
    const Routine r = routine();
    const int length = chunkLength(frames);
    int index = 0;
    for (int pos = 0; pos < frames; pos += length, ++index) {
        const int k = frames - pos < length ? frames - pos : length;
        // Controls are sampled only at the first frame of each chunk.
        const Controls controls = readControls(start + pos);
        float base = 0.0f;
        float exponent = 0.0f;
        const float f = chunkCutoff(index, controls.cutoffExponent, base, exponent);
        const float* result = nullptr;
        switch (r) {
        case kFormant:
        case kFormantHighPass: {
            formantCutoffScale.setValue(base);
            const float position = static_cast<float>(formantCutoffScale.midiValueInt()) * 2.0f / 127.0f;
            // position runs from 0 to 2, so with exponent 0 the scale spans 135 Hz at position 0
            // to 540 Hz at 127.
            float scale = 270.0f * fast_exp2(position + exponent - 1.0f);
            // The negated test also catches NaN.
            if (!(scale >= kLowestCutoff))
                scale = kLowestCutoff;
            formantVowelScale.setValue(resonance.smoother.current * fast_exp2(modulator_offset(resonance)));
            const float vowel = static_cast<float>(formantVowelScale.midiValueInt()) + 64.0f * controls.qExponent;
            formant.cutoff.setTarget(scale);
            // A vowel position of 64 becomes (64 - 1) * kVowelStep, about 5.04.
            formant.vowelIndex.setTarget((limit_or_low(vowel, 1.0f, 126.0f) - 1.0f) * kVowelStep);
            formant.q.setTarget(fourPoles() ? 45.0f : 20.0f);
            formant.input = in + pos;
            formant.process(k);
            result = formant.output;
            if (r == kFormantHighPass) {
                // The high-pass filters the formant stage's output, not the input.
                formantHighPass.input = formant.output;
                formantHighPass.process(k);
                result = formantHighPass.output;
            }
            break;
        }
        case kLadder: {
            const float sum = controls.qExponent + modulator_offset(resonance);
            ladder.cutoff.setTarget(f);
            // ladder_emphasis 1 with a resonance sum of 5 gives 1 + 0.2 * 5 = 2, kept within 0..4.
            ladder.emphasis.setTarget(limit_or_low(ladderEmphasis.value + 0.2f * sum, 0.0f, 4.0f));
            ladder.input = in + pos;
            ladder.process(k);
            result = ladder.output;
            break;
        }
        default: {
            MultimodeSvfStage& stage = selectedSvf(r);
            stage.cutoff.setTarget(f);
            stage.q.setTarget(resonance.smoother.current * fast_exp2(modulator_offset(resonance)) *
                              fast_exp2(controls.qExponent));
            stage.input = in + pos;
            stage.process(k);
            result = stage.output;
            break;
        }
        }
        // Each stage writes into its own output buffer, so the chunk is copied to the module
        // output here.
        std::memcpy(out + pos, result, sizeof(float) * static_cast<std::size_t>(k));
        // Glides advance once per chunk rather than once per frame.
        advanceGlides();
    }
}

void MultimodeFilter::clearStages()
{
    for (MultimodeSvfStage& stage : svf)
        stage.clear();
    formant.clear();
    formantHighPass.clear();
    ladder.clear();
}

void MultimodeFilter::advanceGlides()
{
    for (ParameterSmoothValue* glide : smoothers)
        glide->tick();
}
