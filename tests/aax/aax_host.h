/*
 * Provides host-side objects that the AAX wrapper tests hand to the wrapper and then inspect.
 * HostController answers a fixed sample rate and stem format and logs every parameter callback
 * into events; while echo is set, it applies posted values back to the effect. HostMidiNode and
 * HostTransportNode supply the MIDI packets and transport state that a render reads.
 * HostCollection and HostDescriptor record everything the plug-in registers while describing
 * itself, including its process and creation procedures. Block owns one render's buffers and
 * builds a context that points into them, so it must outlive each render call.
 */
#pragma once
// The host's side of our AAX-style interface, for the AAX wrapper's tests: a controller that answers
// the sample rate and stem format and echoes posted parameter changes back, MIDI and transport nodes,
// a view container, a collection with its effect descriptors, and one render context per block.

#include "sdk/aax/aax.h"

#include <memory>
#include <string>
#include <vector>

namespace aaxtest {

struct ParameterEvent {
    std::string kind; // "post", "changed", "touch", "release"
    std::string identifier;
    double value = 0.0;
};

class HostController : public aax::Controller {
public:
    float rate = 48000.0f;
    std::int32_t stemFormat = aax::kStemFormatStereo;
    bool echo = true; // apply posted changes at once
    std::vector<ParameterEvent> events;

    aax::AAX_Result sampleRate(float* value) const override
    {
        *value = rate;
        return aax::kResultSuccess;
    }
    aax::AAX_Result outputStemFormat(std::int32_t* format) const override
    {
        *format = stemFormat;
        return aax::kResultSuccess;
    }
    void postSetValue(aax::AAX_CEffectParameters& effect, const char* id, double value) override
    {
        // The post is logged before the echo, so a test sees "post" ahead of anything the echoed
        // update causes.
        events.push_back({"post", id, value});
        // With echo set, the value reaches the effect within the post call itself, as if the host
        // confirmed it at once.
        if (echo)
            effect.updateParameterNormalizedValue(id, value);
    }
    void parameterChanged(const char* id, double value) override { events.push_back({"changed", id, value}); }
    void touched(const char* id) override { events.push_back({"touch", id, 0.0}); }
    void released(const char* id) override { events.push_back({"release", id, 0.0}); }

    // Copies of the events of one kind, in the order they arrived.
    std::vector<ParameterEvent> eventsOf(const std::string& kind) const
    {
        std::vector<ParameterEvent> found;
        for (const auto& e : events)
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }
};

class HostMidiNode : public aax::MidiNode {
public:
    std::vector<aax::MidiPacket> packets_;
    aax::MidiStream stream{};

    // Builds a three-byte packet stamped with its frame in the block; packets stay in insertion
    // order and are never sorted by frame.
    void add(std::uint32_t frame, unsigned char status, unsigned char data1, unsigned char data2, bool immediate = false)
    {
        aax::MidiPacket packet{};
        packet.timestamp = frame;
        packet.length = 3;
        packet.data[0] = status;
        packet.data[1] = data1;
        packet.data[2] = data2;
        packet.immediate = immediate ? 1 : 0;
        packets_.push_back(packet);
    }
    const aax::MidiStream* packets() const override
    {
        // packets() is const in the interface, so the cached stream is refreshed through
        // const_cast. The stream points into packets_, so packets added later need another call.
        auto* self = const_cast<HostMidiNode*>(this);
        self->stream.packetCount = static_cast<std::uint32_t>(packets_.size());
        // An empty list gives packet count 0 with a null packet pointer.
        self->stream.packets = packets_.empty() ? nullptr : packets_.data();
        return &stream;
    }
};

class HostTransport : public aax::Transport {
public:
    bool playing = false;
    double tempo = 120.0;
    aax::AAX_Result isPlaying(bool* value) const override
    {
        *value = playing;
        return aax::kResultSuccess;
    }
    aax::AAX_Result currentTempo(double* value) const override
    {
        *value = tempo;
        return aax::kResultSuccess;
    }
};

class HostTransportNode : public aax::TransportNode {
public:
    HostTransport state;
    bool present = true;
    // Clearing present makes transport() return null, as for a host without transport.
    const aax::Transport* transport() const override { return present ? &state : nullptr; }
};

class HostViewContainer : public aax::ViewContainer {
public:
    std::int32_t kind = aax::kViewContainerWindow;
    void* window = nullptr;
    // Every requested size is kept in order, so tests can check each resize.
    std::vector<aax::ViewSize> sizes;
    std::int32_t type() const override { return kind; }
    void* nativeView() const override { return window; }
    aax::AAX_Result setViewSize(const aax::ViewSize& size) override
    {
        sizes.push_back(size);
        return aax::kResultSuccess;
    }
};

struct Component {
    aax::AlgorithmDescription description;
    aax::ProcessProcedure process = nullptr;
};

class HostDescriptor : public aax::EffectDescriptor {
public:
    std::vector<std::string> names;
    std::vector<std::uint32_t> categories;
    std::vector<Component> components;
    aax::CreateEffectParametersProcedure createEffect = nullptr;
    aax::CreateGUIProcedure createGUI = nullptr;
    // addName records the name even when it answers a failure code.
    aax::AAX_Result failName = 0; // what addName answers

    aax::AAX_Result addName(const char* name) override
    {
        names.emplace_back(name);
        return failName;
    }
    aax::AAX_Result addCategory(std::uint32_t category) override
    {
        categories.push_back(category);
        return aax::kResultSuccess;
    }
    aax::AAX_Result addComponent(const aax::AlgorithmDescription& description, aax::ProcessProcedure process) override
    {
        components.push_back({description, process});
        return aax::kResultSuccess;
    }
    aax::AAX_Result addEffectParametersProcedure(aax::CreateEffectParametersProcedure create) override
    {
        createEffect = create;
        return aax::kResultSuccess;
    }
    aax::AAX_Result addGUIProcedure(aax::CreateGUIProcedure create) override
    {
        createGUI = create;
        return aax::kResultSuccess;
    }
};

class HostCollection : public aax::Collection {
public:
    std::vector<std::unique_ptr<HostDescriptor>> descriptors;
    std::vector<std::pair<std::string, HostDescriptor*>> effects;
    std::string manufacturer;
    std::vector<std::string> packageNames;
    std::uint32_t packageVersion = 0;
    bool giveDescriptors = true;
    aax::AAX_Result failName = 0; // what the descriptors' addName answers

    aax::EffectDescriptor* newDescriptor() override
    {
        // With giveDescriptors false, the collection refuses a descriptor by returning null.
        if (!giveDescriptors)
            return nullptr;
        descriptors.push_back(std::make_unique<HostDescriptor>());
        // A descriptor copies failName when it is created, so set failName before the descriptors
        // are made.
        descriptors.back()->failName = failName;
        return descriptors.back().get();
    }
    aax::AAX_Result addEffect(const char* bundle, aax::EffectDescriptor* descriptor) override
    {
        effects.emplace_back(bundle, static_cast<HostDescriptor*>(descriptor));
        return aax::kResultSuccess;
    }
    aax::AAX_Result setManufacturerName(const char* name) override
    {
        manufacturer = name;
        return aax::kResultSuccess;
    }
    aax::AAX_Result addPackageName(const char* name) override
    {
        packageNames.emplace_back(name);
        return aax::kResultSuccess;
    }
    aax::AAX_Result setPackageVersion(std::uint32_t version) override
    {
        packageVersion = version;
        return aax::kResultSuccess;
    }
};

// One block's buffers and context for one instance.
struct Block {
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    std::int32_t length = 0;
    aax::RenderContext context{};

    // channels: 2 for stereo, 1 for mono. Inputs hold `inputLevel`, outputs start at `outputFill`.
    Block(int frames, int channels, float inputLevel = 0.0f, float outputFill = 7.0f)
        : inputs(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames), inputLevel)),
          outputs(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames), outputFill)),
          length(frames)
    {
        // The pointer arrays refer to the channel vectors' storage, so a copied Block would still
        // point at the original's buffers.
        for (auto& channel : inputs)
            inputPointers.push_back(channel.data());
        for (auto& channel : outputs)
            outputPointers.push_back(channel.data());
        // The context points into this Block's own vectors, so it is valid only while the Block
        // lives.
        context.inputs = inputPointers.data();
        context.outputs = outputPointers.data();
        // bufferLength points at length, so changing length before render changes the frame count
        // the procedure sees.
        context.bufferLength = &length;
    }

    // Renders through the process procedure as the platform does.
    void render(aax::AAX_CInstrumentParameters* effect, const aax::MidiNode* midi, const aax::TransportNode* transport)
    {
        context.inputMidi = midi;
        context.transport = transport;
        context.effect = effect;
        // A batch of one context, passed as a begin and end pair: batch and batch + 1.
        aax::RenderContext* batch[] = {&context};
        aax::AAX_CInstrumentParameters::processProcedure(batch, batch + 1);
    }
};

} // namespace aaxtest
