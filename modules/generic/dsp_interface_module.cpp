/*
 * Wraps a synth made by a factory in a graph module. dispatch takes the factory, creates the synth
 * once and builds one DirectParameter per synth parameter; notify forwards changes of those
 * parameters to the synth. process runs the synth while the smoothed volume is above zero or still
 * moving, and applies the fade per sample. Otherwise it clears the outputs or passes the inputs
 * through. sampleRatePending links the two paths so that the synth's sample rate is set once each
 * time the module falls into bypass.
 */
#include "modules/generic/dsp_interface_module.h"

#include "synth/sub_synth.h"
#include "engine/sync_port.h"
#include "engine/vocabulary.h"
#include "parameters/direct_setup.h"
#include "platform/text.h"
#include "synth/orv_dsp_interface.h"

#include <algorithm>
#include <cstring>
#include <string>

void OrvDSPInterfaceModule::initParameters(std::istream&)
{
    createFunction = nullptr;
    destroyFunction = nullptr;
    dsp = nullptr;
    silentBypass = true;
    sampleRatePending = true;
    // The fade length is a tenth of a second in samples, e.g. 4410 at 44100 Hz. The volume has id
    // 0, below the ids of the synth parameters.
    setUpDirectSmooth(volume, 0, "Volume", -kDirectUnbounded, kDirectUnbounded, 1.0f,
                      static_cast<std::int32_t>(static_cast<float>(sampleRate) * 0.1f));
    addParameter(&volume, 0);
    hostInfo = nullptr;
    outputsCleared = false;
    setMidiInput(kMidiPort);
    setMidiOutput(kMidiPort);
}

void OrvDSPInterfaceModule::onDestroy()
{
    if (destroyFunction && dsp)
        destroyFunction(dsp);
    dsp = nullptr;
    params.clear();
}

std::int32_t OrvDSPInterfaceModule::canDo(std::int32_t code)
{
    return code == kCapabilityPointer || code == kCapabilityModuleMode || code == kCapabilitySyncInput ? 1 : 0;
}

bool OrvDSPInterfaceModule::dispatch(std::int32_t code, std::va_list arguments)
{
    switch (code) {
    case kCapabilityPointer: {
        const auto* setup = va_arg(arguments, const SubSynthSetup*);
        // Only the first setup that yields a synth takes effect; later setups, and setups without
        // a create function, are answered true and ignored.
        if (dsp || !setup || !setup->create)
            return true;
        createFunction = setup->create;
        destroyFunction = setup->destroy;
        dsp = createFunction(setup->initText, setup->state, setup->registry);
        if (!dsp)
            return true;
        // The synth's count is capped at 65535 parameters. Each gets id i + 1 and starts at the
        // synth's current value for it.
        const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(dsp->getParameterCount(), 65535));
        params.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            auto parameter = std::make_unique<DirectParameter>();
            const std::string name = "Param" + std::to_string(i + 1);
            setUpDirect(*parameter, i + 1, name.c_str(), -kDirectUnbounded, kDirectUnbounded,
                        dsp->getParameter(static_cast<std::uint64_t>(i)));
            addParameter(parameter.get(), 0);
            params.push_back(std::move(parameter));
        }
        return true;
    }
    case kCapabilityModuleMode: {
        const char* text = va_arg(arguments, const char*);
        if (!text)
            return false;
        // Any other mode text is refused, and the bypass mode stays as it was.
        if (std::strcmp(text, "silent_bypass") == 0)
            silentBypass = true;
        else if (std::strcmp(text, "passthrough_bypass") == 0)
            silentBypass = false;
        else
            return false;
        return true;
    }
    case kCapabilitySyncInput:
        // A null port is kept as given, and process then uses the default transport.
        hostInfo = va_arg(arguments, CSyncInputPort*);
        return true;
    default: return false;
    }
}

void OrvDSPInterfaceModule::notify(std::int32_t parameterId, std::int32_t)
{
    // Id n goes to synth parameter n - 1. Id 0 (the volume) and ids past the list are not
    // forwarded.
    if (dsp && parameterId > 0 && static_cast<std::size_t>(parameterId) <= params.size())
        dsp->setParameter(static_cast<std::uint64_t>(parameterId - 1),
                          params[static_cast<std::size_t>(parameterId - 1)]->getValue());
}

void OrvDSPInterfaceModule::reset()
{
    if (dsp)
        dsp->setSampleRate(static_cast<float>(sampleRate));
    volume.smoother.snap();
}

void OrvDSPInterfaceModule::process(std::uint32_t frames)
{
    const int n = static_cast<int>(frames);
    float* in[numInputs] = {};
    in[0] = getInputBuffer(1);
    in[1] = getInputBuffer(2);
    // Port 3 is MIDI, so in[2] stays null. Ports 4 to 16 are handed over only when connected and
    // are null otherwise.
    for (std::int32_t port = 4; port <= numInputs; ++port)
        if (isMidiInputConnected(port))
            in[port - 1] = getInputBuffer(port);
    float* out[2] = {getOutputBuffer(1), getOutputBuffer(2)};
    ParameterSmoothValue& gain = volume.smoother;
    // The synth runs while a fade is in progress or the volume is above zero; a volume settled at
    // zero is the bypass.
    if (dsp && (gain.current != gain.target || gain.current > 0.0f)) {
        TransportInfo transport{0, 0.0, 120.0};
        if (hostInfo) {
            transport.playing = hostInfo->current.playing;
            transport.position = hostInfo->current.position;
            transport.tempo = hostInfo->current.tempo;
        }
        dsp->process(getMidiInput(kMidiPort), getMidiOutput(kMidiPort), in, out, n, numInputs, 2, &transport);
        const auto floats = dsp->getOutputFloatCount();
        // Each output float becomes host message 10000 + index, with at most a million per block.
        for (std::uint64_t j = 0; j < floats && j < 1000000; ++j)
            sendHostMessage(10000 + static_cast<std::int32_t>(j), dsp->getOutputFloat(j));
        int i = 0;
        // The gain is applied only while it still moves. Once it reaches its target, the rest of
        // the block keeps the synth's output as written.
        for (; i < n && gain.current != gain.target; ++i) {
            for (int c = 0; c < 2; ++c) {
                if (!out[c])
                    continue;
                const float dry = in[c] ? in[c][i] : 0.0f;
                // Silent bypass scales the synth's output; passthrough crossfades, e.g. at gain
                // 0.25 a sample is 0.75 of the dry input plus 0.25 of the synth.
                out[c][i] = silentBypass ? out[c][i] * gain.current
                                         : (1.0f - gain.current) * dry + gain.current * out[c][i];
            }
            gain.tick();
        }
        // A fade into the bypass that ends inside this block: the frames after it already play what
        // the bypass plays (silence or the dry input), as the next block will, not the synth's full
        // output for the rest of the block.
        if (i > 0 && i < n && gain.current <= 0.0f) {
            for (int c = 0; c < 2; ++c) {
                if (!out[c])
                    continue;
                if (!silentBypass && in[c])
                    std::copy(in[c] + i, in[c] + n, out[c] + i);
                else
                    std::fill(out[c] + i, out[c] + n, 0.0f);
            }
        }
        sampleRatePending = false;
        outputsCleared = false;
        return;
    }
    // Bypassed: every block's frames are cleared (or passed through), whatever their number, so
    // that no stale samples remain where a block is longer than the one before.
    for (int c = 0; c < 2; ++c) {
        if (!out[c])
            continue;
        if (!silentBypass && in[c])
            std::copy(in[c], in[c] + n, out[c]);
        else
            std::fill(out[c], out[c] + n, 0.0f);
    }
    outputsCleared = silentBypass;
    // Only the first bypassed block after the synth ran sets its sample rate again. The flag then
    // blocks repeats until the synth runs once more.
    if (dsp && !sampleRatePending) {
        dsp->setSampleRate(static_cast<float>(sampleRate));
        sampleRatePending = true;
    }
}
