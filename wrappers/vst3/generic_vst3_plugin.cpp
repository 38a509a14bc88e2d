/*
 * Wraps one VST 2 instance from the process-wide loader as a VST 3 component. initialize creates
 * and opens the instance, then builds parameters in this order: one per instance parameter,
 * kMidiControllersPerChannel read-only MIDI parameters per channel, and a program-change
 * parameter. process turns note events, program changes and MIDI parameter changes into one
 * time-sorted VstEvents list, sets instance parameters directly, and runs processReplacing.
 * Controller moves the instance learned go back out as output parameter changes. State is the
 * instance's chunk, taken raw or from CcnK or VstW containers. vst3WrapperHostCallback finds the
 * plug-in through resvd1, or through gCurrentPlugin while the instance is being created.
 */
#include "wrappers/vst3/generic_vst3_plugin.h"

#include "parameters/typed_value.h"
#include "platform/float_mode.h"
#include "platform/host_barrier.h"
#include "platform/text.h"
#include "sdk/vst2/vendor_codes.h"
#include "wrappers/shared/shared_library_loader.h"
#include "wrappers/vst3/plugin_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vst3wrap {

using namespace vst2;

namespace {

// Set through setPluginLibraryLoader. While it is null, createPluginEffect gives null and
// initialize answers kInternalError.
wrappers::SharedLibraryLoader* gLoader = nullptr;
// The plug-in whose initialize ran last: answers the instance's calls made while it is created,
// before its resvd1 names its plug-in. Main thread only; cleared when that plug-in goes.
GenericVst3Plugin* gCurrentPlugin = nullptr;

// Size of every buffer the instance writes names or texts into; the last byte is forced to zero
// after each call, whatever the instance wrote.
constexpr int kNameBufferSize = 2048;

// Bytes of a zero-terminated text widened one by one into a String128 (at most 127 characters).
void widen(const char* text, String128 out)
{
    // Each byte becomes one code unit, including bytes above 127, so a UTF-8 character of two
    // bytes turns into two characters. Texts longer than 127 bytes are cut off.
    int i = 0;
    for (; i < 127 && text[i] != 0; ++i)
        out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    // i is at most 127 here, the last slot of the 128 units of a String128.
    out[i] = 0;
}

// A host's text as ASCII into out (size bytes, terminated); false when it holds anything else (a
// character beyond ASCII, a lone surrogate) or does not end within size - 1 characters. Value texts
// are ASCII; nothing else can be part of one.
bool narrowAscii(const TChar* text, char* out, size_t size)
{
    // The zero is only examined at indexes below size - 1. Example: with size 4, "ab" is accepted
    // (zero at index 2) but "abc" returns false, because its zero would sit at index 3.
    for (size_t i = 0; i + 1 < size; ++i) {
        // TChar is a 16-bit unit, so this one test also rejects surrogates, which all lie above
        // 0x7F.
        if (text[i] >= 0x80)
            return false;
        out[i] = static_cast<char>(text[i]);
        if (text[i] == 0)
            return true;
    }
    return false;
}

// Hosts pass a reference argument as an address underneath, and can pass a null one. The compiler
// takes a reference's address for non-null, so the address is tested past a step it cannot see into
// (and never bound to a reference again).
bool isNullAddress(const void* address)
{
    // The empty asm tells the compiler the register may have changed, so it cannot fold the null
    // comparison to false on the grounds that a reference is never null.
    asm("" : "+r"(address));
    return address == nullptr;
}

// 7-bit MIDI value of a normalized value: value 1.0 gives 127, 0.5 gives 64.
unsigned char midi7(double value)
{
    // The !(scaled > 0.0) test also sends NaN to 0. Examples: 0.5 gives 64; 1.0 gives 128, which
    // is clamped to 127; 0.999 gives 127 after trunc.
    const double scaled = value * 128.0;
    if (!(scaled > 0.0))
        return 0;
    return static_cast<unsigned char>(std::min(127.0, std::trunc(scaled)));
}

// 14-bit pitch bend of a normalized value: 0.5 is the centre 8192.
int pitchBend14(double value)
{
    // Examples: 0.5 gives 8192; 1.0 gives 16384, which is clamped to 16383; negative values and
    // NaN give 0.
    const double scaled = value * 16384.0;
    if (!(scaled > 0.0))
        return 0;
    return static_cast<int>(std::min(16383.0, std::trunc(scaled)));
}

unsigned char channelNibble(int16 channel)
{
    // Out-of-range channels are pinned to 0 or 15 rather than dropped, so the result always fits
    // the status byte's low nibble.
    return static_cast<unsigned char>(std::clamp<int>(channel, 0, 15));
}

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    // Bytes are read one by one, so the value needs no alignment and reads the same on any host
    // byte order.
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

void say(const char* message)
{
    // Flushed at once so the message shows even if the process ends soon after.
    std::fputs(message, stdout);
    std::fflush(stdout);
}

} // namespace

void setPluginLibraryLoader(wrappers::SharedLibraryLoader* loader) { gLoader = loader; }

AEffect* createPluginEffect() { return gLoader != nullptr ? gLoader->createEffect() : nullptr; }

// ---------------------------------------------------------------------------------------------
// Parameters

GenericParameter::GenericParameter(AEffect* effect, int32 flags, ParamID id, const char* name,
                                   ParamValue defaultValue)
    : effect_(effect)
{
    // stepCount 0 makes the parameter continuous. buildParameters passes the instance's current
    // value, so default and starting value are both what the instance held when the parameter was
    // built.
    info.id = id;
    widen(name, info.title);
    info.shortTitle[0] = 0;
    info.units[0] = 0;
    info.stepCount = 0;
    info.defaultNormalizedValue = defaultValue;
    info.unitId = kRootUnitId;
    info.flags = flags;
    valueNormalized = defaultValue;
}

bool GenericParameter::setNormalized(ParamValue value)
{
    // The value reaches the instance before the base class stores it, so the instance hears every
    // value the host sets through this parameter.
    if (effect_ != nullptr)
        effect_->setParameter(effect_, static_cast<VstInt32>(info.id), static_cast<float>(value));
    return Parameter::setNormalized(value);
}

// The text of the value asked, which need not be the current one (hosts label automation lanes and
// tooltips with it): the instance's text of any value when it gives one; its display text when the
// value asked is its current value; otherwise the value itself with two decimals.
void GenericParameter::toString(ParamValue valueNormalized, String128 string) const
{
    // A nonzero vendor answer with an empty text skips the display branch, because that branch is
    // an else, and ends in the two-decimal fallback.
    if (effect_ != nullptr) {
        ParameterText record{};
        record.normalized = static_cast<float>(valueNormalized);
        if (effect_->dispatcher(effect_, effVendorSpecific, kParameterTextOfValue, static_cast<VstIntPtr>(info.id),
                                &record, 0.0f) != 0) {
            record.text[sizeof record.text - 1] = 0;
            if (record.text[0] != 0) {
                widen(record.text, string);
                return;
            }
        } else if (effect_->getParameter(effect_, static_cast<VstInt32>(info.id)) ==
                   static_cast<float>(valueNormalized)) {
            char display[kNameBufferSize] = {};
            effect_->dispatcher(effect_, effGetParamDisplay, static_cast<VstInt32>(info.id), 0, display, 0.0f);
            display[kNameBufferSize - 1] = 0;
            if (display[0] != 0) {
                widen(display, string);
                return;
            }
        }
    }
    char text[32];
    // The value is rounded through float first, so the text shows what the instance would receive.
    // Example: 0.125 prints "0.13" under C rounding rules only if formatC rounds so; 0.5 prints
    // "0.50".
    platform::formatC(text, sizeof text, "%.2f", static_cast<double>(static_cast<float>(valueNormalized)));
    widen(text, string);
}

// A typed text read back by the instance; false when it does not read as a value (or the instance
// cannot read texts).
bool GenericParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    // Texts with non-ASCII characters, or too long to fit record.text, fail before the instance is
    // asked.
    if (effect_ == nullptr || string == nullptr)
        return false;
    ParameterText record{};
    if (!narrowAscii(string, record.text, sizeof record.text))
        return false;
    if (effect_->dispatcher(effect_, effVendorSpecific, kParameterValueOfText, static_cast<VstIntPtr>(info.id),
                            &record, 0.0f) == 0)
        return false;
    // A reply outside 0 to 1, or NaN, is refused even though the instance accepted the text.
    if (!(record.normalized >= 0.0f && record.normalized <= 1.0f))
        return false;
    valueNormalized = record.normalized;
    return true;
}

// Prints the normalized value itself with precision decimals, not a plain value scaled from it.
void NumberParameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (string == nullptr)
        return;
    char text[128];
    platform::formatC(text, sizeof text, "%.*f", static_cast<int>(precision), valueNormalized);
    widen(text, string);
}

bool NumberParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    char text[128];
    if (string == nullptr || !narrowAscii(string, text, sizeof text))
        return false;
    // The text must read as a number from 0 to 1 inclusive; anything else, or text that does not
    // read, returns false.
    const std::optional<double> value = orv::readTypedValue(text, "");
    if (!value || !(*value >= 0.0 && *value <= 1.0))
        return false;
    valueNormalized = *value;
    return true;
}

// Every MIDI parameter is titled "Internal MIDI" and flagged read-only. controller_ keeps the
// controller number it stands for.
MidiParameter::MidiParameter(AEffect* effect, ParamID id, int32 controller)
    : NumberParameter(STR16("Internal MIDI"), id, nullptr, 0.0, 0, ParameterInfo::kIsReadOnly, kRootUnitId),
      effect_(effect), controller_(controller)
{
}

// ---------------------------------------------------------------------------------------------
// Plug-in object

GenericVst3Plugin::GenericVst3Plugin()
    : eventStorage_(new VstMidiEvent[kMaxEvents]()), sortKeys_(new SortKey[kMaxEvents])
{
    // These values stand until the first process call with a context replaces them; the flags
    // claim tempo and ppq position as valid.
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = kVstTempoValid | kVstPpqPosValid;
    // Each slot points at fixed storage made here. nextEvent reuses the same slots every block, so
    // the audio thread never allocates events.
    for (int i = 0; i < kMaxEvents; ++i)
        events_.events[i] = reinterpret_cast<VstEvent*>(&eventStorage_[static_cast<size_t>(i)]);
}

GenericVst3Plugin::~GenericVst3Plugin()
{
    // Without this, the host callback could reach a destroyed plug-in through gCurrentPlugin.
    if (gCurrentPlugin == this)
        gCurrentPlugin = nullptr;
}

tresult PLUGIN_API GenericVst3Plugin::initialize(FUnknown* context)
{
    // startInstance does the work; answerOrFailure supplies kInternalError as the answer in its
    // failure case.
    return platform::answerOrFailure<tresult>(kInternalError, [&] { return startInstance(context); });
}

tresult GenericVst3Plugin::startInstance(FUnknown* context)
{
    // Cleared first so a second initialize does not append to the previous host name.
    hostName_.clear();
    if (context != nullptr) {
        IHostApplication* host = nullptr;
        if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) == kResultOk &&
            host != nullptr) {
            String128 name = {};
            if (host->getName(name) == kResultOk) {
                // Forcing the last unit to zero bounds the loop below even if the host filled all
                // 128 units.
                name[127] = 0;
                // UTF-8, one UTF-16 code unit at a time.
                for (int i = 0; name[i] != 0; ++i) {
                    const unsigned c = name[i];
                    if (c < 0x80) {
                        hostName_ += static_cast<char>(c);
                    } else if (c < 0x800) {
                        hostName_ += static_cast<char>(0xC0 | (c >> 6));
                        hostName_ += static_cast<char>(0x80 | (c & 0x3F));
                    } else {
                        hostName_ += static_cast<char>(0xE0 | (c >> 12));
                        hostName_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                        hostName_ += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
            }
            // Releases the reference queryInterface added.
            host->release();
        }
    }

    // The base is initialized before any instance exists, and its failure ends the call with
    // nothing created.
    const tresult base = UnifiedComponent::initialize(context);
    if (base != kResultOk)
        return base;

    // Set before the instance exists, so calls made inside VSTPluginMain, before resvd1 is filled,
    // reach this plug-in.
    gCurrentPlugin = this;
    effect_ = createPluginEffect();
    if (effect_ == nullptr)
        return kInternalError;
    // resvd1 is set before effOpen, so every later callback finds this plug-in directly rather
    // than through gCurrentPlugin.
    effect_->resvd1 = reinterpret_cast<VstIntPtr>(this);
    effect_->dispatcher(effect_, effOpen, 0, 0, nullptr, 0.0f);
    // Read after effOpen; a negative count becomes 0. This count is also the first ID of the MIDI
    // parameters.
    plainParameterCount_ = std::max(0, effect_->numParams);
    // Writable arrays are used because the dispatcher takes a non-const pointer. The answer to
    // this first canDo is not used.
    char runningOnVst3[] = "orvIsRunningOnVST3Wrapper";
    effect_->dispatcher(effect_, effCanDo, 0, 0, runningOnVst3, 0.0f);
    isSynth_ = (effect_->flags & effFlagsIsSynth) != 0;
    char receiveMidi[] = "receiveVstMidiEvent";
    receivesMidi_ = effect_->dispatcher(effect_, effCanDo, 0, 0, receiveMidi, 0.0f) != 0;

    // A synth gets no input bus; the output bus is always stereo.
    if (!isSynth_)
        addAudioInput(STR16("AudioInput"), SpeakerArr::kStereo);
    addAudioOutput(STR16("AudioOutput"), SpeakerArr::kStereo);
    if (receivesMidi_)
        addEventInput(STR16("MIDI In"), 1);

    buildParameters();
    return kResultOk;
}

void GenericVst3Plugin::buildParameters()
{
    // ID layout: 0 to count - 1 are instance parameters. Controller k of channel c is count +
    // kMidiControllersPerChannel * c + k. The program-change ID follows the last MIDI ID. Example:
    // with count 10, controller 5 of channel 2 is 10 + 2 * kMidiControllersPerChannel + 5.
    const int32 count = plainParameterCount_;
    for (int32 i = 0; i < count; ++i) {
        char name[kNameBufferSize] = {};
        // The long name is asked first, with the buffer size passed in opt. When the instance
        // answers 0, the buffer is cleared and the short name is asked instead.
        if (effect_->dispatcher(effect_, effVendorSpecific, kLongParameterName, i, name,
                                static_cast<float>(kNameBufferSize)) == 0) {
            std::memset(name, 0, sizeof name);
            effect_->dispatcher(effect_, effGetParamName, i, 0, name, 0.0f);
        }
        name[kNameBufferSize - 1] = 0;
        // The default becomes whatever the instance holds now, not a fixed value.
        const double current = effect_->getParameter(effect_, i);
        parameters.addParameter(new GenericParameter(effect_, ParameterInfo::kCanAutomate,
                                                     static_cast<ParamID>(i), name, current));
    }
    for (int32 c = 0; c < kMidiChannels; ++c)
        for (int32 k = 0; k < kMidiControllersPerChannel; ++k)
            parameters.addParameter(new MidiParameter(
                effect_, static_cast<ParamID>(count + kMidiControllersPerChannel * c + k), k));

    programChangeId_ = count + kMidiChannels * kMidiControllersPerChannel;
    String128 root = {};
    UString(root, 128).fromAscii("Root");
    // The root unit names programChangeId_ as its program list, and getProgramListInfo answers for
    // the same ID.
    addUnit(new Unit(root, kRootUnitId, kNoParentUnitId, programChangeId_));
    // Flagged as the program-change parameter. Its host changes become MIDI program-change events
    // in applyParameterChanges rather than instance parameter sets.
    parameters.addParameter(new NumberParameter(STR16("ProgramChange"), static_cast<ParamID>(programChangeId_),
                                                nullptr, 0.0, 128, ParameterInfo::kIsProgramChange, kRootUnitId));
}

tresult PLUGIN_API GenericVst3Plugin::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    const tresult answer = UnifiedComponent::getUnitInfo(unitIndex, info);
    // The program list ID is only advertised when the instance has programs.
    if (answer == kResultOk && getProgramListCount() > 0)
        info.programListId = programChangeId_;
    return answer;
}

int32 PLUGIN_API GenericVst3Plugin::getProgramListCount()
{
    // The single list exists only while there is an instance with at least one program.
    return effect_ != nullptr && effect_->numPrograms > 0 ? 1 : 0;
}

tresult PLUGIN_API GenericVst3Plugin::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex != 0 || getProgramListCount() == 0)
        return kInvalidArgument;
    info.id = programChangeId_;
    UString(info.name, 128).fromAscii("Programs");
    info.programCount = effect_->numPrograms;
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Plugin::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    if (getProgramListCount() == 0 || listId != programChangeId_ || programIndex < 0 ||
        programIndex >= effect_->numPrograms)
        return kInvalidArgument;
    // The instance names its current program; with one program, that is every program.
    if (effect_->dispatcher(effect_, effGetProgram, 0, 0, nullptr, 0.0f) != programIndex)
        return kResultFalse;
    char text[kNameBufferSize] = {};
    effect_->dispatcher(effect_, effGetProgramName, 0, 0, text, 0.0f);
    text[kNameBufferSize - 1] = 0;
    widen(text, name);
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Plugin::terminate()
{
    if (effect_ != nullptr) {
        // The instance is suspended with effMainsChanged 0 before effClose, whatever state it was
        // in.
        effect_->dispatcher(effect_, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
        effect_ = nullptr;
    }
    plainParameterCount_ = 0;
    units_.clear();
    // Clears the global only when it still names this plug-in, so a later plug-in's setting
    // survives.
    if (gCurrentPlugin == this)
        gCurrentPlugin = nullptr;
    return UnifiedComponent::terminate();
}

tresult PLUGIN_API GenericVst3Plugin::setActive(TBool state)
{
    // Without an instance, activation fails but deactivation still succeeds.
    if (effect_ == nullptr)
        return state ? kResultFalse : kResultOk;
    if (state) {
        // The sample rate is set before effMainsChanged 1, so the instance resumes at the current
        // rate; timeInfo_ matches it until a context arrives.
        timeInfo_.sampleRate = sampleRate_;
        effect_->dispatcher(effect_, effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate_));
        effect_->dispatcher(effect_, effMainsChanged, 0, 1, nullptr, 0.0f);
    } else {
        effect_->dispatcher(effect_, effMainsChanged, 0, 0, nullptr, 0.0f);
    }
    return kResultOk;
}

tresult PLUGIN_API GenericVst3Plugin::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                         SpeakerArrangement* outputs, int32 numOuts)
{
    // Only one stereo input with one stereo output is accepted. A synth has no input bus, so it
    // refuses every arrangement here.
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr)
        return kResultFalse;
    if (inputs[0] != SpeakerArr::kStereo || outputs[0] != SpeakerArr::kStereo || audioInputs_.empty())
        return kResultFalse;
    auto* input = FCast<AudioBus>(audioInputs_[0].get());
    if (input == nullptr || input->getArrangement() != SpeakerArr::kStereo)
        return kResultFalse;
    return kResultOk;
}

ParamValue PLUGIN_API GenericVst3Plugin::getParamNormalized(ParamID id)
{
    // Instance parameters are read live from the instance; MIDI and program-change IDs always read
    // 0.
    if (effect_ != nullptr && static_cast<int64>(id) < plainParameterCount_)
        return effect_->getParameter(effect_, static_cast<VstInt32>(id));
    return 0.0;
}

tresult PLUGIN_API GenericVst3Plugin::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                             String128 string)
{
    if (string == nullptr)
        return kResultFalse;
    return UnifiedComponent::getParamStringByValue(id, valueNormalized, string);
}

tresult PLUGIN_API GenericVst3Plugin::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    // A null value address is caught here before the base class writes through the reference.
    if (string == nullptr || isNullAddress(&valueNormalized))
        return kResultFalse;
    return UnifiedComponent::getParamValueByString(id, string, valueNormalized);
}

IPlugView* PLUGIN_API GenericVst3Plugin::createView(FIDString name)
{
    return platform::answerOrFailure<IPlugView*>(nullptr, [&] { return makeView(name); });
}

IPlugView* GenericVst3Plugin::makeView(FIDString name)
{
    // Only the editor type gets a view. Each call adds a new View kept in views_; view_ points at
    // the newest, which the size-window callback resizes.
    if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0 || effect_ == nullptr)
        return nullptr;
    views_.push_back(std::make_unique<View>(this));
    view_ = views_.back().get();
    return view_;
}

int32 GenericVst3Plugin::midiParamIdOf(int32 channel, int32 controller) const
{
    // The inverse of the layout built in buildParameters; out-of-range channel or controller gives
    // -1.
    if (channel < 0 || channel >= kMidiChannels || controller < 0 || controller >= kMidiControllersPerChannel)
        return -1;
    return plainParameterCount_ + kMidiControllersPerChannel * channel + controller;
}

int32 GenericVst3Plugin::midiControllerOf(int32 id) const
{
    if (id < plainParameterCount_)
        return -1;
    // Example: with 10 instance parameters, ID 10 + 2 * kMidiControllersPerChannel + 5 gives
    // controller 5 here and channel 2 in midiChannelOf.
    return (id - plainParameterCount_) % kMidiControllersPerChannel;
}

int32 GenericVst3Plugin::midiChannelOf(int32 id) const
{
    if (id < plainParameterCount_)
        return -1;
    // The program-change ID works out to channel kMidiChannels, so it gives -1 here.
    const int32 channel = (id - plainParameterCount_) / kMidiControllersPerChannel;
    return channel < kMidiChannels ? channel : -1;
}

tresult PLUGIN_API GenericVst3Plugin::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                  CtrlNumber controller, ParamID& id)
{
    // busIndex is not consulted: every bus maps to the same parameters.
    const int32 found = midiParamIdOf(channel, controller);
    if (found < 0)
        return kResultFalse;
    id = static_cast<ParamID>(found);
    return kResultOk;
}

// ---------------------------------------------------------------------------------------------
// Processing (audio thread)

VstMidiEvent* GenericVst3Plugin::nextEvent()
{
    // Null once kMaxEvents are queued; callers then drop the event.
    if (events_.numEvents >= kMaxEvents)
        return nullptr;
    auto* event = reinterpret_cast<VstMidiEvent*>(events_.events[events_.numEvents]);
    // The slot is cleared because it still holds the previous block's event.
    std::memset(event, 0, sizeof *event);
    event->type = kVstMidiType;
    event->byteSize = sizeof(VstMidiEvent);
    ++events_.numEvents;
    return event;
}

void GenericVst3Plugin::updateTimeInfo(const ProcessContext* context, int32 samples)
{
    if (context == nullptr)
        return;
    // Only called with a context; without one, the previous block's values stay, including ppqPos.
    timeInfo_.samplePos = static_cast<double>(context->projectTimeSamples);
    timeInfo_.sampleRate = context->sampleRate;
    timeInfo_.tempo = context->tempo;
    timeInfo_.barStartPos = context->barPositionMusic;
    timeInfo_.cycleStartPos = context->cycleStartMusic;
    timeInfo_.cycleEndPos = context->cycleEndMusic;
    timeInfo_.timeSigNumerator = context->timeSigNumerator;
    timeInfo_.timeSigDenominator = context->timeSigDenominator;
    timeInfo_.samplesToNextClock = context->samplesToNextClock;
    timeInfo_.smpteFrameRate = 0;

    const bool playing = (context->state & ProcessContext::kPlaying) != 0;
    // The transport has just started, judged by the previous block's flags: ppqPos restarts at 0
    // and is flagged invalid for this block.
    if (playing && (timeInfo_.flags & kVstTransportPlaying) == 0) {
        timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = kVstTempoValid;
    } else {
        // The wrapper counts quarter notes itself, also while the transport stands still.
        if (timeInfo_.sampleRate > 0.0)
            timeInfo_.ppqPos += samples * (1.0 / 60.0) / (timeInfo_.sampleRate / timeInfo_.tempo);
        timeInfo_.flags = kVstTempoValid | kVstPpqPosValid;
    }
    if (playing)
        timeInfo_.flags |= kVstTransportPlaying;
    if ((context->state & ProcessContext::kCycleActive) != 0)
        timeInfo_.flags |= kVstTransportCycleActive;
    if ((context->state & ProcessContext::kRecording) != 0)
        timeInfo_.flags |= kVstTransportRecording;
}

void GenericVst3Plugin::convertInputEvents(IEventList* events)
{
    if (events == nullptr)
        return;
    // At most kMaxEvents host events are examined; any beyond are ignored.
    const int32 count = std::min(events->getEventCount(), kMaxEvents);
    for (int32 i = 0; i < count; ++i) {
        Event in{};
        if (events->getEvent(i, in) != kResultOk)
            continue;
        // Only note-on and note-off events are converted; every other host event type is skipped.
        if (in.type != Event::kNoteOnEvent && in.type != Event::kNoteOffEvent)
            continue;
        VstMidiEvent* out = nextEvent();
        if (out == nullptr)
            return;
        out->deltaFrames = in.sampleOffset;
        // Only the lowest flag bit is kept from the host event.
        out->flags = in.flags & 1;
        if (in.type == Event::kNoteOnEvent) {
            out->midiData[0] = static_cast<unsigned char>(0x90 + channelNibble(in.noteOn.channel));
            out->midiData[1] = static_cast<unsigned char>(in.noteOn.pitch & 0xFF);
            out->midiData[2] = midi7(in.noteOn.velocity);
            out->noteLength = in.noteOn.length;
            out->noteOffVelocity = 64;
        } else {
            out->midiData[0] = static_cast<unsigned char>(0x80 + channelNibble(in.noteOff.channel));
            out->midiData[1] = static_cast<unsigned char>(in.noteOff.pitch & 0xFF);
        }
    }
}

void GenericVst3Plugin::applyParameterChanges(IParameterChanges* changes)
{
    if (changes == nullptr)
        return;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (queue == nullptr)
            continue;
        const int32 points = queue->getPointCount();
        if (points <= 0)
            continue;
        // Only the last point of each queue is used, at its own offset; earlier points in the
        // block are dropped.
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(points - 1, offset, value) != kResultOk)
            continue;
        const int64 id = queue->getParameterId();
        if (id == programChangeId_) {
            // Program changes go out as status 0xC0 on the first MIDI channel, with midi7 of the
            // value as program number. Example: 5/128 scales to 5.
            if (VstMidiEvent* out = nextEvent()) {
                out->deltaFrames = offset;
                out->midiData[0] = 0xC0;
                out->midiData[1] = midi7(value);
            }
            continue;
        }
        if (id < plainParameterCount_) {
            // Instance parameters are set at once, outside the event list, so each one takes its
            // final value for the whole block before processReplacing.
            effect_->setParameter(effect_, static_cast<VstInt32>(id), static_cast<float>(value));
            continue;
        }
        const int32 channel = midiChannelOf(static_cast<int32>(id));
        const int32 controller = midiControllerOf(static_cast<int32>(id));
        if (channel < 0 || controller < 0)
            continue;
        VstMidiEvent* out = nextEvent();
        if (out == nullptr)
            continue;
        out->deltaFrames = offset;
        // Controllers 0 to 127 become control changes, kAfterTouch becomes channel pressure, and
        // any other controller becomes pitch bend.
        if (controller < 128) {
            out->midiData[0] = static_cast<unsigned char>(0xB0 + channel);
            out->midiData[1] = static_cast<unsigned char>(controller);
            out->midiData[2] = midi7(value);
        } else if (controller == kAfterTouch) {
            out->midiData[0] = static_cast<unsigned char>(0xD0 + channel);
            out->midiData[1] = midi7(value);
        } else {
            // Example: 0.5 gives bend 8192, which is sent as LSB 0 and MSB 64.
            const int bend = pitchBend14(value);
            out->midiData[0] = static_cast<unsigned char>(0xE0 + channel);
            out->midiData[1] = static_cast<unsigned char>(bend & 0x7F);
            out->midiData[2] = static_cast<unsigned char>(bend >> 7);
        }
    }
}

// The instance consumes its events in order of time: note events and parameter events, each group
// in the host's order, are ordered by delta frames, equal times keeping the order they were appended
// in. std::sort on (delta frames, arrival) keys is O(n log n) and, unlike std::stable_sort, never
// allocates: the keys live in storage made with the plug-in, so the audio thread allocates nothing.
void GenericVst3Plugin::sortEventsByTime()
{
    const int32 count = events_.numEvents;
    if (count < 2)
        return;
    VstEvent** list = events_.events;
    bool ordered = true;
    // Already ordered lists, the usual case, return here without touching the keys.
    for (int32 i = 1; i < count && ordered; ++i)
        ordered = list[i - 1]->deltaFrames <= list[i]->deltaFrames;
    if (ordered)
        return;
    SortKey* keys = sortKeys_.get();
    // The arrival index makes every key distinct, so plain std::sort gives a stable order.
    for (int32 i = 0; i < count; ++i)
        keys[i] = SortKey{list[i]->deltaFrames, i, list[i]};
    std::sort(keys, keys + count, [](const SortKey& a, const SortKey& b) {
        return a.deltaFrames != b.deltaFrames ? a.deltaFrames < b.deltaFrames : a.arrival < b.arrival;
    });
    for (int32 i = 0; i < count; ++i)
        list[i] = keys[i].event;
}

tresult PLUGIN_API GenericVst3Plugin::process(ProcessData& data)
{
    // Subnormals flushed to zero for the call, whatever mode the host's thread runs in.
    const platform::ScopedFlushDenormals flushDenormals;
    if (effect_ == nullptr)
        return kNotInitialized;
    // Reset every block; events from the previous block are never sent again.
    events_.numEvents = 0;
    updateTimeInfo(data.processContext, data.numSamples);
    convertInputEvents(data.inputEvents);
    applyParameterChanges(data.inputParameterChanges);
    // Events go to the instance before processReplacing, so they apply to this block.
    if (events_.numEvents > 0) {
        sortEventsByTime();
        effect_->dispatcher(effect_, effProcessEvents, 0, 0, &events_, 0.0f);
    }
    // A zero-sample call still delivers events and parameter changes.
    if (data.numSamples <= 0)
        return kResultOk;

    // Only 32-bit buffers are handled; a call without them is refused before the instance renders.
    if (data.numOutputs < 1 || data.outputs == nullptr || data.outputs[0].numChannels < 2 ||
        data.outputs[0].channelBuffers32 == nullptr)
        return kInvalidArgument;
    float** inputs = nullptr;
    if (!isSynth_) {
        if (data.numInputs < 1 || data.inputs == nullptr || data.inputs[0].numChannels < 2 ||
            data.inputs[0].channelBuffers32 == nullptr)
            return kInvalidArgument;
        inputs = data.inputs[0].channelBuffers32;
    }
    // inputs stays null for a synth.
    effect_->processReplacing(effect_, inputs, data.outputs[0].channelBuffers32, data.numSamples);
    reportLearnedMoves(data.outputParameterChanges);
    return kResultOk;
}

// A control that a learned MIDI controller moved during the block is a change made on the audio
// thread: the host hears of it as the block's output parameter change, the value the instance now
// reads. While a view is open, its control moves as a panel control does, and the host hears of it
// as of a panel edit: the moves wait in the instance, which tells of them through the host callback
// from its editor's idle (the view's run loop, the host's UI thread). So do they without the host's
// list, until a view is open. A move the host's list has no room for is not told again.
void GenericVst3Plugin::reportLearnedMoves(IParameterChanges* outputs)
{
    // While any view is idling, learned moves are left for the instance to report through its
    // editor.
    if (outputs == nullptr || idlingViews_.load(std::memory_order_relaxed) > 0)
        return;
    LearnedMoves moves{};
    // The passes allow plainParameterCount_ / kLearnedMovesPerCall + 1 calls. Example: with 100
    // parameters and 32 moves per call, passes 0 to 3 allow up to 128 moves.
    for (int32 pass = 0; pass <= plainParameterCount_ / kLearnedMovesPerCall; ++pass) {
        moves.count = 0;
        // A zero answer means the instance reports nothing further, so the loop ends.
        if (effect_->dispatcher(effect_, effVendorSpecific, kTakeLearnedMoves, 0, &moves, 0.0f) == 0)
            return;
        const int32 count = std::clamp<int32>(moves.count, 0, kLearnedMovesPerCall);
        for (int32 k = 0; k < count; ++k) {
            const VstInt32 index = moves.indexes[k];
            if (index < 0 || index >= plainParameterCount_)
                continue;
            int32 queueIndex = 0;
            IParamValueQueue* queue = outputs->addParameterData(static_cast<ParamID>(index), queueIndex);
            int32 pointIndex = 0;
            if (queue != nullptr)
                queue->addPoint(0, effect_->getParameter(effect_, index), pointIndex);
        }
        // A short batch means the instance has no more moves waiting.
        if (count < kLearnedMovesPerCall)
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// State (main thread)

tresult GenericVst3Plugin::getComponentStream(IBStream* state)
{
    if (state == nullptr || effect_ == nullptr)
        return kResultFalse;
    void* chunk = nullptr;
    const VstIntPtr size = effect_->dispatcher(effect_, effGetChunk, 0, 0, &chunk, 0.0f);
    // Sizes beyond the largest int32 are refused because write takes an int32 count.
    if (size <= 0 || chunk == nullptr || size > 0x7FFFFFFF)
        return kResultFalse;
    state->write(chunk, static_cast<int32>(size), nullptr);
    return kResultOk;
}

tresult GenericVst3Plugin::handChunkToInstance(const unsigned char* chunk, size_t size)
{
    // The instance answers 0 for a chunk it refused (and then left everything as it was): the host
    // is told, so that it does not take the refused state for the plug-in's.
    const VstIntPtr answer = effect_->dispatcher(effect_, effSetChunk, 0, static_cast<VstIntPtr>(size),
                                                 const_cast<unsigned char*>(chunk), 0.0f);
    // Any nonzero answer counts as accepted.
    return answer != 0 ? kResultOk : kResultFalse;
}

tresult GenericVst3Plugin::loadFxChunk(const unsigned char* bank, size_t size)
{
    // Fields are read big-endian: the magic at byte 8, the version at byte 20, and the chunk size
    // at byte 156. The chunk itself starts at byte 160.
    constexpr size_t kChunkOffset = 160;
    if (size < kChunkOffset)
        return kResultFalse;
    const std::uint32_t magic = bigEndian32(bank + 8);
    if (magic != static_cast<std::uint32_t>(fourCharCode('F', 'B', 'C', 'h')) &&
        magic != static_cast<std::uint32_t>(fourCharCode('F', 'x', 'B', 'k'))) {
        say("Wrong fxMagic.\n");
        return kResultFalse;
    }
    const std::uint32_t version = bigEndian32(bank + 20);
    if (version != 1 && version != 2) {
        say("Wrong fxVersion.\n");
        return kResultFalse;
    }
    const std::uint32_t chunkSize = bigEndian32(bank + 156);
    // size is at least 160 here, so the subtraction cannot wrap. Example: a 1000-byte bank allows
    // a chunk of up to 840 bytes.
    if (chunkSize > size - kChunkOffset)
        return kResultFalse;
    return handChunkToInstance(bank + kChunkOffset, chunkSize);
}

tresult GenericVst3Plugin::setComponentStream(IBStream* state)
{
    // The whole stream is read into memory first: a large one can fail to allocate.
    return platform::answerOrFailure<tresult>(kResultFalse, [&] { return readComponentStream(state); });
}

tresult GenericVst3Plugin::readComponentStream(IBStream* state)
{
    if (effect_ == nullptr || state == nullptr)
        return kResultFalse;
    int64 size = 0;
    // The size comes from seeking to the end. Sizes beyond the largest int32 are refused because
    // read takes an int32.
    if (state->seek(0, IBStream::kIBSeekEnd, &size) == kResultFalse || size <= 0 || size > 0x7FFFFFFF)
        return kResultFalse;
    if (state->seek(0, IBStream::kIBSeekSet, nullptr) == kResultFalse)
        return kResultFalse;
    std::vector<unsigned char> buffer(static_cast<size_t>(size), 0);
    int32 got = 0;
    // A short read is refused, so the instance never sees a partial state.
    if (state->read(buffer.data(), static_cast<int32>(size), &got) == kResultFalse || got != size)
        return kResultFalse;

    const unsigned char* bytes = buffer.data();
    const size_t length = buffer.size();
    if (length >= 4 && std::memcmp(bytes, "VstW", 4) == 0) {
        if (length < 12 || bigEndian32(bytes + 8) != 1)
            return kResultFalse;
        // The big-endian length at byte 4 counts the bytes after the first 8, so the bank starts
        // at 8 plus that length. Example: a length of 8 puts the bank at byte 16. Arithmetic in 64
        // bits keeps a huge length from wrapping.
        const std::uint64_t start = 8 + std::uint64_t(bigEndian32(bytes + 4));
        if (start > length)
            return kResultFalse;
        return loadFxChunk(bytes + start, length - static_cast<size_t>(start));
    }
    // A bank at the very start of the stream is read without a wrapper header.
    if (length >= 4 && std::memcmp(bytes, "CcnK", 4) == 0)
        return loadFxChunk(bytes, length);
    if (length >= 4 && std::memcmp(bytes, "VST3", 4) == 0) {
        say("Loading vst2 preset in vst3 not supported.\n");
        return kResultFalse;
    }
    // Any other stream is handed to the instance as its own raw chunk, the form getComponentStream
    // writes.
    return handChunkToInstance(bytes, length);
}

// ---------------------------------------------------------------------------------------------
// Host callback

VstIntPtr vst3WrapperHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt)
{
    GenericVst3Plugin* plugin = nullptr;
    // Before resvd1 is filled, as inside VSTPluginMain, the plug-in being initialized answers.
    if (effect != nullptr && effect->resvd1 != 0)
        plugin = reinterpret_cast<GenericVst3Plugin*>(effect->resvd1);
    else
        plugin = gCurrentPlugin;

    switch (opcode) {
    case audioMasterAutomate:
        // The host is told the value the instance now reads, not the opt argument.
        if (plugin != nullptr && plugin->effect() != nullptr)
            plugin->performEdit(static_cast<ParamID>(index),
                                plugin->effect()->getParameter(plugin->effect(), index));
        return 0;
    case audioMasterVersion:
        return 1;
    case audioMasterGetTime:
        // The address of the plug-in's own time info, refreshed by updateTimeInfo each block.
        return plugin != nullptr ? reinterpret_cast<VstIntPtr>(plugin->timeInfo()) : 0;
    case audioMasterSizeWindow:
        if (plugin != nullptr && plugin->view() != nullptr)
            return plugin->view()->resize(index, static_cast<int32>(value)) ? 1 : 0;
        return 0;
    case audioMasterGetProductString: {
        if (ptr == nullptr)
            return 0;
        auto* out = static_cast<char*>(ptr);
        const std::string name = plugin != nullptr ? plugin->hostName() : std::string();
        // The host name is cut to kVstMaxProductStrLen - 1 bytes and always zero-terminated.
        const size_t length = std::min<size_t>(name.size(), kVstMaxProductStrLen - 1);
        std::memcpy(out, name.data(), length);
        out[length] = 0;
        return 1;
    }
    case audioMasterCanDo:
        // sizeWindow is the only capability claimed; every other query answers 0.
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
    case audioMasterBeginEdit:
        // Edits are bracketed under the same IDs the instance uses, which match the plain
        // parameter IDs.
        if (plugin != nullptr)
            plugin->beginEdit(static_cast<ParamID>(index));
        return 0;
    case audioMasterEndEdit:
        if (plugin != nullptr)
            plugin->endEdit(static_cast<ParamID>(index));
        return 0;
    default:
        return 0;
    }
}

} // namespace vst3wrap
