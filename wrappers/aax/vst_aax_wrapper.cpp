/*
 * Wraps one VST 2 instance as an AAX effect. The constructor creates the instance through the
 * loader installed by setPluginLibraryLoader, stores the wrapper in the instance's resvd1 so the
 * host callback can find it, and opens it. addParameters mirrors each instance parameter as a
 * platform parameter and then resumes the instance. renderAudio turns the host's MIDI packets and
 * transport into VST events and time info before calling processReplacing, and the chunk methods
 * move the instance's state in and out. aaxWrapperHostCallback forwards automation and edit
 * gestures from the instance back to the platform parameters.
 */
#include "wrappers/aax/vst_aax_wrapper.h"

#include "platform/float_mode.h"
#include "platform/host_barrier.h"
#include "wrappers/aax/vst_aax_wrapper_gui.h"
#include "wrappers/shared/shared_library_loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace aaxwrap {

using namespace vst2;

namespace {

// Set and cleared by the library's static loader object, and shared by every wrapper; while it is
// null, createPluginEffect answers null.
wrappers::SharedLibraryLoader* gLoader = nullptr;

constexpr std::int64_t kChunkSlack = 0x20000; // room for a state that grows between size and get requests

// The largest state a host that asked for the size of a state of `remembered` bytes has room for.
std::int64_t chunkCapacity(std::int32_t remembered) { return 2 * static_cast<std::int64_t>(remembered) + kChunkSlack; }

// Reads back the wrapper pointer the constructor stores in resvd1, and gives null for a null
// effect.
VSTAAXWrapper* wrapperOf(AEffect* effect)
{
    return effect != nullptr ? reinterpret_cast<VSTAAXWrapper*>(effect->resvd1) : nullptr;
}

// The list's pointer slots, which run on past the two that VstEvents declares.
VstEvent** slotsOf(VstEvents* list) { return list->events; }

} // namespace

void setPluginLibraryLoader(wrappers::SharedLibraryLoader* loader) { gLoader = loader; }

// Null when no loader is installed; otherwise the loader's createEffect answer, which may itself
// be null.
AEffect* createPluginEffect() { return gLoader != nullptr ? gLoader->createEffect() : nullptr; }

// ---- Parameters ----

ORV_AAX_CParameter::ORV_AAX_CParameter(std::string identifier, std::string name, float defaultValue,
                                       VSTAAXWrapper* owner, int index)
    : aax::AAX_CParameter<float>(std::move(identifier), std::move(name), defaultValue,
                                 aax::AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
                                 aax::AAX_CNumberDisplayDelegate<float, 2, 0>(), true),
      owner_(owner), index_(index)
{
}

// Updates the platform's value and also pushes it to the instance as a float.
void ORV_AAX_CParameter::updateNormalizedValue(double value)
{
    aax::AAX_CParameter<float>::updateNormalizedValue(value);
    // Also when the value did not change: the instance may have moved since.
    if (AEffect* effect = owner_ != nullptr ? owner_->effect() : nullptr)
        effect->setParameter(effect, index_, static_cast<float>(value));
}

// Uses the base update, not this class's override, so the instance's value is copied into the
// platform's parameter without being written back to the instance.
void ORV_AAX_CParameter::takeInstanceValue()
{
    if (AEffect* effect = owner_ != nullptr ? owner_->effect() : nullptr)
        aax::AAX_CParameter<float>::updateNormalizedValue(effect->getParameter(effect, index_));
}

// ---- The wrapper object ----

VSTAAXWrapper::VSTAAXWrapper()
{
    // These time info defaults hold until addParameters sets the rate and renderAudio sets tempo
    // and flags.
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = kVstPpqPosValid | kVstTempoValid;

    // Without an instance the wrapper stays empty, with no event list and no flags; the methods
    // below check effect_ before using it.
    effect_ = createPluginEffect();
    if (effect_ == nullptr)
        return;
    // One allocation holds the VstEvents header followed by kMaxEvents pointer slots. If it fails,
    // events_ stays null and MIDI is skipped.
    events_ = static_cast<VstEvents*>(
        std::calloc(1, offsetof(VstEvents, events) + kMaxEvents * sizeof(VstEvent*)));
    // Each slot gets its own VstMidiEvent, which renderAudio overwrites in place so the audio path
    // does not allocate.
    if (events_ != nullptr)
        for (int i = 0; i < kMaxEvents; ++i)
            slotsOf(events_)[i] = reinterpret_cast<VstEvent*>(new VstMidiEvent{});
    synth_ = (effect_->flags & effFlagsIsSynth) != 0;
    hasEditor_ = (effect_->flags & effFlagsHasEditor) != 0;
    // Must come before effOpen, since the host callback finds the wrapper through resvd1 during
    // any request the instance makes from open on.
    effect_->resvd1 = reinterpret_cast<VstIntPtr>(this);
    dispatch(effOpen);
}

VSTAAXWrapper::~VSTAAXWrapper()
{
    if (effect_ != nullptr) {
        // A resumed instance is suspended with effMainsChanged 0 before it is closed.
        if (resumed_) {
            dispatch(effMainsChanged, 0, 0);
            resumed_ = false;
        }
        dispatch(effClose);
        effect_ = nullptr;
        if (events_ != nullptr) {
            // renderAudio restores the slot order after each rotation, so the same kMaxEvents
            // records are here and each is deleted once.
            for (int i = 0; i < kMaxEvents; ++i)
                delete reinterpret_cast<VstMidiEvent*>(slotsOf(events_)[i]);
            std::free(events_);
            events_ = nullptr;
        }
    }
    // The parameter objects belong to the parameter manager.
    parameters_.clear();
    identifiers_.clear();
    names_.clear();
}

// Needs an instance, so callers check effect_ first.
VstIntPtr VSTAAXWrapper::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// Answers null for an index outside the parameters addParameters made; identifiers_ and
// parameters_ grow together, so the bound holds for both.
const char* VSTAAXWrapper::identifierOf(VstInt32 index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= parameters_.size())
        return nullptr;
    return identifiers_[static_cast<std::size_t>(index)].c_str();
}

// The host's calls: the wrapper's construction loads the instrument's library and allocates, its
// parameters allocate; a throw there answers the host a failure.
aax::AAX_CEffectParameters* createVSTAAXWrapper()
{
    // With nothrow new, a failed allocation answers null, and answerOrFailure turns a throw from
    // the constructor into null too.
    return platform::answerOrFailure<aax::AAX_CEffectParameters*>(nullptr,
                                                                  [] { return new (std::nothrow) VSTAAXWrapper(); });
}

aax::AAX_Result VSTAAXWrapper::createParameters()
{
    // A throw inside addParameters answers kResultNullObject instead of unwinding into the host.
    return platform::answerOrFailure(aax::kResultNullObject, [this] { return addParameters(); });
}

aax::AAX_Result VSTAAXWrapper::addParameters()
{
    // Bypass is made even without an instance, and the parameter manager takes it over.
    bypass_ = new aax::AAX_CParameter<bool>(kBypassID, "Master Bypass", false, aax::AAX_CBinaryTaperDelegate<bool>(),
                                            aax::AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
    bypass_->setNumberOfSteps(2);
    bypass_->setType(aax::kParameterTypeDiscrete);
    parameterManager().addParameter(bypass_);

    // Without an instance only bypass exists, and nothing is resumed.
    if (effect_ == nullptr)
        return aax::kResultSuccess;

    // Each identifier is the decimal index, such as "7", and identifierOf hands it back to the
    // host callback.
    for (VstInt32 i = 0; i < effect_->numParams; ++i) {
        identifiers_.push_back(std::to_string(i));
        char name[2048] = {};
        // The vendor request, with 2048 in opt, is tried first for the name; a zero answer falls
        // back to effGetParamName.
        if (dispatch(effVendorSpecific, 0x6010, i, name, 2048.0f) == 0)
            dispatch(effGetParamName, i, 0, name);
        // Terminated whatever the instance wrote into the buffer.
        name[sizeof name - 1] = 0;
        names_.emplace_back(name);
        // Each parameter starts at the instance's current value and keeps its index for addressing
        // the instance later.
        auto* parameter = new ORV_AAX_CParameter(identifiers_.back(), names_.back(),
                                                 effect_->getParameter(effect_, i), this, i);
        parameters_.push_back(parameter);
        parameterManager().addParameter(parameter);
    }

    // An instance that is already resumed is suspended first, so its rate changes only while it is
    // suspended.
    if (resumed_)
        dispatch(effMainsChanged, 0, 0);
    float rate = static_cast<float>(sampleRate_);
    // When a controller is present, its rate replaces the one already held; otherwise that rate is
    // kept.
    if (controller() != nullptr)
        controller()->sampleRate(&rate);
    sampleRate_ = rate;
    timeInfo_.sampleRate = rate;
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    // Resumes the instance and records it in resumed_ for the destructor.
    dispatch(effMainsChanged, 0, 1);
    resumed_ = true;
    return aax::kResultSuccess;
}

// ---- Rendering ----

void VSTAAXWrapper::renderAudio(aax::RenderContext* context)
{
    // Subnormals flushed to zero for the call, whatever mode the host's thread runs in.
    const platform::ScopedFlushDenormals flushDenormals;
    // When bypassed, the block outputs silence and skips the instance entirely, MIDI included.
    const bool bypassed = bypass_ != nullptr && bypass_->value();
    // A missing or negative length renders zero frames.
    const int frames = context->bufferLength != nullptr ? std::max(0, *context->bufferLength) : 0;
    const aax::Transport* transport = context->transport != nullptr ? context->transport->transport() : nullptr;
    bool playing = false;
    if (transport != nullptr)
        transport->isPlaying(&playing);
    std::int32_t stemFormat = aax::kStemFormatStereo;
    if (controller() != nullptr)
        controller()->outputStemFormat(&stemFormat);
    // The stem format the host chose, stereo or mono, decides below how the outputs are filled.
    const bool mono = aax::channelCountOf(static_cast<std::uint32_t>(stemFormat)) == 1;

    int eventCount = 0;
    // Takes at most kMaxEvents packets per block, and only when the list was allocated and the
    // host gave a MIDI node.
    if (events_ != nullptr && context->inputMidi != nullptr) {
        const aax::MidiStream* stream = context->inputMidi->packets();
        const std::uint32_t packets = stream != nullptr && stream->packets != nullptr ? stream->packetCount : 0;
        for (std::uint32_t p = 0; p < packets && eventCount < kMaxEvents; ++p) {
            const aax::MidiPacket& packet = stream->packets[p];
            auto* event = reinterpret_cast<VstMidiEvent*>(slotsOf(events_)[eventCount++]);
            *event = VstMidiEvent{};
            event->type = kVstMidiType;
            event->byteSize = sizeof(VstMidiEvent);
            // The packet's timestamp becomes the event's frame offset within this block.
            event->deltaFrames = static_cast<VstInt32>(packet.timestamp);
            event->flags = packet.immediate != 0 ? kVstMidiEventIsRealtime : 0;
            event->midiData[0] = packet.data[0];
            event->midiData[1] = packet.data[1];
            event->midiData[2] = packet.data[2];
            event->noteOffVelocity = 64;
        }
        // The mono path below delivers its events by eventCount, narrowing numEvents for each
        // piece.
        events_->numEvents = eventCount;
    }

    // Without a transport object the tempo stays the last one known (120 at first).
    if (transport != nullptr) {
        double tempo = timeInfo_.tempo;
        if (transport->currentTempo(&tempo) == aax::kResultSuccess)
            timeInfo_.tempo = tempo;
    }
    if (playing) {
        if ((timeInfo_.flags & kVstTransportPlaying) == 0)
            timeInfo_.ppqPos = 0.0;
        // The flags are replaced as a whole on every block. Playback starting from a stopped state
        // restarts ppqPos at 0.
        timeInfo_.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
    } else {
        timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = kVstTempoValid;
    }

    float* const* outputs = context->outputs;
    // Writes silence to the first output, and to the second only in stereo.
    if (bypassed || effect_ == nullptr) {
        std::fill_n(outputs[0], frames, 0.0f);
        if (!mono)
            std::fill_n(outputs[1], frames, 0.0f);
    } else {
        float* inputPointers[2] = {};
        float** inputs = nullptr;
        // A synth gets null inputs; a mono effect gets its single input channel on both of the
        // instance's inputs.
        if (!synth_) {
            inputPointers[0] = context->inputs[0];
            inputPointers[1] = mono ? context->inputs[0] : context->inputs[1];
            inputs = inputPointers;
        }
        if (!mono) {
            // In stereo, all events go out in one effProcessEvents, followed by one
            // processReplacing over the whole block.
            if (eventCount > 0)
                dispatch(effProcessEvents, 0, 0, events_);
            float* outputPointers[2] = {outputs[0], outputs[1]};
            effect_->processReplacing(effect_, inputs, outputPointers, frames);
        } else {
            // The second channel goes to the scratch buffer, so a longer block is rendered in pieces that
            // fit it; each piece gets the events that fall into it.
            int next = 0; // first event not yet delivered
            VstEvent** slots = events_ != nullptr ? slotsOf(events_) : nullptr;
            // A mono block is rendered in pieces of kMonoScratchFrames. If that were 256, 600
            // frames would render as 256, 256 and 88.
            for (int start = 0; start < frames; start += kMonoScratchFrames) {
                const int length = std::min(kMonoScratchFrames, frames - start);
                int count = 0;
                // Events are taken in list order while their offset falls before the piece's end;
                // the last piece takes all the rest. Each offset becomes relative to its piece,
                // clamped at 0.
                while (next + count < eventCount &&
                       (start + length == frames || slots[next + count]->deltaFrames < start + length)) {
                    auto* event = slots[next + count];
                    event->deltaFrames = std::max(0, event->deltaFrames - start);
                    ++count;
                }
                if (count > 0) {
                    // Deliver events [next, next + count) as the front of the list; the records stay in the block.
                    std::rotate(slots, slots + next, slots + eventCount);
                    events_->numEvents = count;
                    dispatch(effProcessEvents, 0, 0, events_);
                    std::rotate(slots, slots + (eventCount - next), slots + eventCount);
                    next += count;
                }
                // The inputs are shifted to the piece; in a mono effect, both point into the same
                // channel.
                float* pieceInputs[2] = {};
                if (inputs != nullptr) {
                    pieceInputs[0] = inputs[0] + start;
                    pieceInputs[1] = inputs[1] + start;
                }
                // The instance's second output goes to monoScratch_, which is why a piece never
                // exceeds kMonoScratchFrames.
                float* outputPointers[2] = {outputs[0] + start, monoScratch_};
                effect_->processReplacing(effect_, inputs != nullptr ? pieceInputs : nullptr, outputPointers, length);
                float* out = outputs[0] + start;
                // The output becomes the mean of both instance channels, so samples of 0.4 and 0.2
                // give 0.3.
                for (int i = 0; i < length; ++i)
                    out[i] = (monoScratch_[i] + out[i]) * 0.5f;
            }
        }
    }

    // Advances by the block in beats, frames × tempo / (60 × rate), so 512 frames at 120 BPM and
    // 48000 Hz add about 0.0213. A stopped block's advance is undone by the reset to 0 on the next
    // block.
    timeInfo_.ppqPos += frames * timeInfo_.tempo / (60.0 * sampleRate_);
}

// ---- State chunk ----

aax::AAX_Result VSTAAXWrapper::GetChunkIDFromIndex(std::int32_t index, aax::CTypeID* chunkID)
{
    // Only one chunk exists, at index 0.
    if (index != 0)
        return aax::kResultInvalidChunkIndex;
    if (chunkID != nullptr)
        *chunkID = kChunkID;
    return aax::kResultSuccess;
}

aax::AAX_Result VSTAAXWrapper::GetChunkSize(aax::CTypeID chunkID, std::uint32_t* size)
{
    if (chunkID != kChunkID)
        return aax::kResultInvalidChunkID;
    if (effect_ == nullptr)
        return aax::kResultNullObject;
    void* data = nullptr;
    // The state is requested here only for its size; the data pointer is not kept.
    const VstIntPtr stateSize = dispatch(effGetChunk, 0, 0, &data);
    // Clamping to 0 … INT32_MAX / 4 keeps the capacity within 32 bits. For example, 1000
    // remembered bytes give 2·1000 + 0x20000 = 133072.
    rememberedChunkSize_ = static_cast<std::int32_t>(std::clamp<VstIntPtr>(stateSize, 0, INT32_MAX / 4));
    if (size != nullptr)
        *size = static_cast<std::uint32_t>(chunkCapacity(rememberedChunkSize_));
    return aax::kResultSuccess;
}

aax::AAX_Result VSTAAXWrapper::GetChunk(aax::CTypeID chunkID, aax::PlugInChunk* chunk)
{
    if (chunkID != kChunkID)
        return aax::kResultInvalidChunkID;
    if (effect_ == nullptr || chunk == nullptr)
        return aax::kResultNullObject;
    void* data = nullptr;
    // The state is requested again, and it may now differ in size from what the host was told, up
    // to the capacity.
    VstIntPtr stateSize = dispatch(effGetChunk, 0, 0, &data);
    // A null data pointer makes an empty chunk.
    if (data == nullptr)
        stateSize = 0;
    // Compared without sign: a negative answer counts as too large.
    if (static_cast<std::uint64_t>(stateSize) > static_cast<std::uint64_t>(chunkCapacity(rememberedChunkSize_)))
        return aax::kResultChunkTooLarge;
    // dataSize holds the real state size, which is at most the capacity.
    chunk->dataSize = static_cast<std::int32_t>(stateSize);
    chunk->version = 1;
    chunk->manufacturerID = kManufacturerID;
    chunk->productID = static_cast<aax::CTypeID>(effect_->uniqueID);
    // The stereo plug-in ID is written whichever component is running.
    chunk->plugInID = kStereoPlugInID;
    chunk->chunkID = kChunkID;
    static constexpr char kName[] = "VST data";
    // Copies the name together with its terminating zero.
    std::memcpy(chunk->name, kName, sizeof kName);
    if (stateSize > 0)
        std::memcpy(chunk->data, data, static_cast<std::size_t>(stateSize));
    return aax::kResultSuccess;
}

aax::AAX_Result VSTAAXWrapper::SetChunk(aax::CTypeID chunkID, const aax::PlugInChunk* chunk)
{
    // Chunks with other IDs are accepted and ignored.
    if (chunkID != kChunkID)
        return aax::kResultSuccess;
    if (effect_ == nullptr || chunk == nullptr)
        return aax::kResultNullObject;
    // The instance answers 0 for a state it refused, and then left everything as it was.
    if (dispatch(effSetChunk, 0, chunk->dataSize, const_cast<unsigned char*>(chunk->data)) == 0)
        return aax::kResultMalformedChunk;
    // The platform's parameters hold values of their own: they take the restored ones at once, so
    // that the host reads what the instance now holds.
    for (ORV_AAX_CParameter* parameter : parameters_)
        parameter->takeInstanceValue();
    return aax::kResultSuccess;
}

// ---- The instance's requests ----

VstIntPtr aaxWrapperHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt)
{
    // Null for a null effect, and every case that needs the wrapper checks for it.
    VSTAAXWrapper* wrapper = wrapperOf(effect);
    switch (opcode) {
    // Sends the instance's current value, not the value argument, to the platform parameter with
    // that index; unknown indices are ignored.
    case audioMasterAutomate:
        if (wrapper != nullptr) {
            if (const char* identifier = wrapper->identifierOf(index)) {
                AEffect* instance = wrapper->effect();
                const float current = instance != nullptr ? instance->getParameter(instance, index) : 0.0f;
                wrapper->setParameterNormalizedValue(identifier, current);
            }
        }
        return 0;
    case audioMasterVersion:
        // Answers version 1 whatever the instance asks.
        return 1;
    case audioMasterGetTime:
        // Hands out the wrapper's own time record, which each renderAudio updates.
        return wrapper != nullptr ? reinterpret_cast<VstIntPtr>(wrapper->timeInfo()) : 0;
    // Forwards width (value) and height (index) to the editor's view container, and answers 1 even
    // when there is nothing to resize.
    case audioMasterSizeWindow:
        if (wrapper != nullptr && wrapper->editor() != nullptr) {
            if (aax::ViewContainer* container = wrapper->editor()->viewContainer())
                container->setViewSize({static_cast<float>(value), static_cast<float>(index)});
        }
        return 1;
    case audioMasterGetProductString:
        if (ptr == nullptr)
            return 0;
        // Copies at most kVstMaxProductStrLen bytes, zero-padding the rest of that length.
        std::strncpy(static_cast<char*>(ptr), "ORV AAX2 Host", kVstMaxProductStrLen);
        return 1;
    case audioMasterCanDo:
        // Only the sizeWindow can-do is answered yes.
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
    // The start and end of an edit become a touch and a release of the matching platform
    // parameter.
    case audioMasterBeginEdit:
        if (wrapper != nullptr)
            if (const char* identifier = wrapper->identifierOf(index))
                wrapper->touchParameter(identifier);
        return 0;
    case audioMasterEndEdit:
        if (wrapper != nullptr)
            if (const char* identifier = wrapper->identifierOf(index))
                wrapper->releaseParameter(identifier);
        return 0;
    default:
        return 0;
    }
}

} // namespace aaxwrap
