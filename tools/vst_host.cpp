/*
 * Hosts one VST 2 plug-in from a shared library. load finds its entry point, creates the instance
 * with hostCallback as the callback, and stores this object in the record's resvd1; unload closes
 * the instance and then releases the library. Setup, processing, parameter, text and chunk calls
 * go through dispatch or the record's function pointers, and they do nothing when no instance is
 * loaded. Calls from the plug-in reach answer, which replies from hostSettings and the
 * songPosition transport. When enabled, answer also appends each call to a request log guarded by
 * requestLock, which other threads can read or clear.
 */
#include "tools/vst_host.h"

#include "platform/library.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vsthost {

using namespace vst2;

namespace {

// The host whose instance is being created: calls made from inside VSTPluginMain come before the
// host could put itself into the record's resvd1.
thread_local PluginHost* constructingHost = nullptr;

constexpr int textBufferSize = 512; // hosts hand out buffers well beyond the names' limits

// Copies text into a plug-in's buffer of limit bytes, terminated.
void answerText(void* ptr, const std::string& text, int limit)
{
    // limit - 1 leaves room for the terminator: a 100-character name into a 64-byte buffer copies
    // 63 characters.
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(limit - 1));
    std::memcpy(ptr, text.data(), length);
    static_cast<char*>(ptr)[length] = 0;
}

} // namespace

// The request lock exists for the host's whole life, since callbacks can log requests as soon as
// load starts.
PluginHost::PluginHost(HostSettings settings) : hostSettings(std::move(settings)), requestLock(mutex_create())
{
}

PluginHost::~PluginHost()
{
    // Unloading comes before destroying the lock because effClose can call back into answer, which
    // takes the lock to record.
    unload();
    mutex_destroy(requestLock);
}

bool PluginHost::load(const std::string& path)
{
    // Any previous instance is closed first, so load can be called again to switch plug-ins.
    unload();
    lastError.clear();
    library = platform::loadLibrary(path);
    if (!library) {
        lastError = "cannot load " + path + ": " + platform::lastLibraryError();
        return false;
    }
    void* entry = platform::librarySymbol(library, "VSTPluginMain");
    // Falls back to the entry name "main" when VSTPluginMain is absent.
    if (!entry)
        entry = platform::librarySymbol(library, "main");
    if (!entry) {
        lastError = path + " exports neither VSTPluginMain nor main";
        unload();
        return false;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    // Set only around the entry call, so callbacks made before resvd1 is set still find this host;
    // thread_local keeps loads on different threads apart.
    constructingHost = this;
    AEffect* created = reinterpret_cast<Entry>(entry)(&PluginHost::hostCallback);
    constructingHost = nullptr;
    if (!created) {
        lastError = path + " made no instance";
        unload();
        return false;
    }
    // effect is still null here, so unload only releases the library and sends no effClose to the
    // bad record.
    if (created->magic != kEffectMagic) {
        lastError = path + " returned a record without the VST 2 magic";
        unload(); // the record cannot be trusted to close itself
        return false;
    }
    effect = created;
    // Lets hostCallback map the record back to this host for every later callback.
    effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
    return true;
}

void PluginHost::unload()
{
    if (effect) {
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        effect = nullptr;
    }
    if (library) {
        platform::unloadLibrary(library);
        library = nullptr;
    }
}

VstIntPtr PluginHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect ? effect->dispatcher(effect, opcode, index, value, ptr, opt) : 0;
}

void PluginHost::open()
{
    dispatch(effOpen);
}

void PluginHost::setSampleRate(double newRate)
{
    rate = newRate;
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(newRate));
}

void PluginHost::setBlockSize(int frames)
{
    maxBlock = std::max(frames, 1);
    dispatch(effSetBlockSize, 0, maxBlock);
}

void PluginHost::resume()
{
    dispatch(effMainsChanged, 0, 1);
}

void PluginHost::suspend()
{
    dispatch(effMainsChanged, 0, 0);
}

void PluginHost::sendMidi(const std::vector<MidiMessage>& messages)
{
    // Records live in members rather than locals, so the pointers handed to the plug-in stay valid
    // after dispatch returns, until the next sendMidi.
    midiRecords.assign(messages.size(), VstMidiEvent{});
    for (std::size_t i = 0; i < messages.size(); ++i) {
        VstMidiEvent& event = midiRecords[i];
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        event.deltaFrames = messages[i].offset;
        std::memcpy(event.midiData, messages[i].bytes, 3);
    }
    // The list is a VstEvents header whose pointer array runs on past its two declared slots.
    constexpr std::size_t headerWords = offsetof(VstEvents, events) / sizeof(std::uintptr_t);
    // At least two zeroed pointer slots, matching the declared array even for zero or one message;
    // five messages get the header words plus five pointers.
    eventList.assign(headerWords + std::max<std::size_t>(messages.size(), 2), 0);
    auto* list = reinterpret_cast<VstEvents*>(eventList.data());
    list->numEvents = static_cast<VstInt32>(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
        eventList[headerWords + i] = reinterpret_cast<std::uintptr_t>(&midiRecords[i]);
    dispatch(effProcessEvents, 0, 0, list);
}

void PluginHost::process(float* left, float* right, int frames)
{
    if (!effect || frames <= 0)
        return;
    // Frames beyond maxBlock are dropped because the scratch buffers are sized to it.
    frames = std::min(frames, maxBlock);
    // Buffers are reallocated and zeroed only when the channel count or maxBlock changes; the
    // pointer lists are rebuilt on every call.
    const auto fit = [&](std::vector<std::vector<float>>& buffers, std::vector<float*>& pointers, int count) {
        const auto channels = static_cast<std::size_t>(std::max(count, 0));
        if (buffers.size() != channels || (channels && buffers[0].size() != static_cast<std::size_t>(maxBlock)))
            buffers.assign(channels, std::vector<float>(static_cast<std::size_t>(maxBlock), 0.0f));
        pointers.clear();
        for (auto& buffer : buffers)
            pointers.push_back(buffer.data());
    };
    fit(inputBuffers, inputPointers, effect->numInputs);
    // At least two output buffers, so slots 0 and 1 exist for left and right; outputs past them
    // land in scratch.
    fit(outputScratch, outputPointers, std::max(effect->numOutputs, 2));
    // A null left or right leaves that channel writing to scratch.
    if (left)
        outputPointers[0] = left;
    if (right)
        outputPointers[1] = right;
    effect->processReplacing(effect, inputPointers.empty() ? nullptr : inputPointers.data(), outputPointers.data(),
                             frames);
    // Advances the transport that audioMasterGetTime reports, only while playing.
    if (songPosition.playing)
        songPosition.samplePos += frames;
}

// Each accessor reads 0 when no instance is loaded.
int PluginHost::numParams() const { return effect ? effect->numParams : 0; }
int PluginHost::numInputs() const { return effect ? effect->numInputs : 0; }
int PluginHost::numOutputs() const { return effect ? effect->numOutputs : 0; }
VstInt32 PluginHost::flags() const { return effect ? effect->flags : 0; }
VstInt32 PluginHost::uniqueID() const { return effect ? effect->uniqueID : 0; }

float PluginHost::getParameter(int index)
{
    return effect ? effect->getParameter(effect, index) : 0.0f;
}

void PluginHost::setParameter(int index, float value)
{
    if (effect)
        effect->setParameter(effect, index, value);
}

std::string PluginHost::textCall(VstInt32 opcode, VstInt32 index)
{
    char text[textBufferSize] = {};
    dispatch(opcode, index, 0, text);
    // Forces a terminator in case the plug-in filled the whole buffer.
    text[textBufferSize - 1] = 0;
    return text;
}

std::string PluginHost::parameterName(int index) { return textCall(effGetParamName, index); }
std::string PluginHost::parameterLabel(int index) { return textCall(effGetParamLabel, index); }
std::string PluginHost::parameterDisplay(int index) { return textCall(effGetParamDisplay, index); }
std::string PluginHost::effectName() { return textCall(effGetEffectName); }
std::string PluginHost::vendorString() { return textCall(effGetVendorString); }
std::string PluginHost::productString() { return textCall(effGetProductString); }

VstInt32 PluginHost::vendorVersion()
{
    return static_cast<VstInt32>(dispatch(effGetVendorVersion));
}

std::vector<unsigned char> PluginHost::getChunk(bool program)
{
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, program ? 1 : 0, 0, &data);
    // The plug-in keeps the chunk memory; its bytes are copied into the returned vector, which is
    // empty when nothing was offered.
    if (!data || size <= 0)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    return {bytes, bytes + size};
}

VstIntPtr PluginHost::setChunk(const std::vector<unsigned char>& data, bool program)
{
    std::vector<unsigned char> copy = data; // plug-ins take a non-const pointer
    return dispatch(effSetChunk, program ? 1 : 0, static_cast<VstIntPtr>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

VstIntPtr PluginHost::canDo(const std::string& text)
{
    // The copy gives the plug-in a writable, terminated buffer.
    std::string copy = text;
    return dispatch(effCanDo, 0, 0, copy.data());
}

std::vector<HostRequest> PluginHost::requests() const
{
    platform::ScopedLock hold(requestLock);
    return hostRequests;
}

std::size_t PluginHost::countRequests(VstInt32 opcode) const
{
    platform::ScopedLock hold(requestLock);
    return static_cast<std::size_t>(std::count_if(hostRequests.begin(), hostRequests.end(),
                                                  [&](const HostRequest& r) { return r.opcode == opcode; }));
}

void PluginHost::clearRequests()
{
    platform::ScopedLock hold(requestLock);
    hostRequests.clear();
}

void PluginHost::record(HostRequest request)
{
    if (!hostSettings.recordRequests)
        return;
    platform::ScopedLock hold(requestLock);
    hostRequests.push_back(std::move(request));
}

VstIntPtr PluginHost::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt)
{
    // Uses resvd1 once load has set it, and constructingHost during the entry call; with neither,
    // the call is answered 0.
    PluginHost* host = effect && effect->resvd1 ? reinterpret_cast<PluginHost*>(effect->resvd1) : constructingHost;
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

VstIntPtr PluginHost::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // The request starts from the call's arguments; text is filled only for the name and canDo
    // queries.
    HostRequest request{opcode, index, value, opt, {}};
    VstIntPtr result = 0;
    switch (opcode) {
    case audioMasterVersion:
        result = hostSettings.version;
        break;
    case audioMasterGetVendorString:
    case audioMasterGetProductString: {
        const std::string& name = opcode == audioMasterGetVendorString ? hostSettings.vendor : hostSettings.product;
        if (ptr && !name.empty()) {
            answerText(ptr, name, kVstMaxVendorStrLen);
            request.text = name.substr(0, kVstMaxVendorStrLen - 1);
            result = 1;
        }
        break;
    }
    case audioMasterGetTime:
        if (songPosition.answersTime) {
            VstTimeInfo& info = time.info;
            const Transport& t = songPosition;
            // Bar length in quarter notes: 3/4 gives 3, 6/8 gives 3; the denominator is floored at
            // 1 against division by zero.
            const double barLength = 4.0 * t.timeSigNumerator / std::max(t.timeSigDenominator, 1);
            info = VstTimeInfo{};
            info.samplePos = t.samplePos;
            info.sampleRate = rate;
            info.tempo = t.tempo;
            // Quarter notes since the start: 96000 samples at 48 kHz and 120 bpm is 2 s, so 4.0.
            info.ppqPos = t.samplePos / rate * t.tempo / 60.0;
            // Start of the current bar: in 4/4 a ppqPos of 5.5 gives 4.0.
            info.barStartPos = std::floor(info.ppqPos / barLength) * barLength;
            info.timeSigNumerator = t.timeSigNumerator;
            info.timeSigDenominator = t.timeSigDenominator;
            info.flags = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid |
                         (t.playing ? kVstTransportPlaying : 0);
            // Returns a pointer into a member so it stays valid after the call, until the next
            // time query overwrites it.
            result = reinterpret_cast<VstIntPtr>(&time.info);
        }
        break;
    case audioMasterGetCurrentProcessLevel:
        result = hostSettings.processLevel;
        break;
    case audioMasterCanDo:
        if (ptr) {
            // strnlen stops at 256 bytes, so unterminated text cannot be read past that.
            request.text.assign(static_cast<const char*>(ptr), strnlen(static_cast<const char*>(ptr), 256));
            result = std::find(hostSettings.canDo.begin(), hostSettings.canDo.end(), request.text) !=
                             hostSettings.canDo.end()
                         ? 1
                         : 0;
        }
        break;
    case audioMasterWantMidi:
        result = 1;
        break;
    case audioMasterSizeWindow:
        result = hostSettings.acceptSizeWindow ? 1 : 0;
        break;
    default: // automation, edits, display updates, vendor calls: recorded, answered 0
        break;
    }
    // Every call is logged, defaults included, subject to recordRequests.
    record(std::move(request));
    return result;
}

} // namespace vsthost
