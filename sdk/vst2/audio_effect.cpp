/*
 * Connects the AEffect record that hosts call to the C++ plug-in object behind it. Each function
 * pointer in the record is a free entry function that recovers the AudioEffect from
 * AEffect::object and forwards the call to it. Dispatcher opcodes go through static tables that
 * pair each opcode with a lambda; AudioEffectX searches its own table first and then falls back to
 * AudioEffect's. Calls the other way, from the plug-in to the host, all go through callHost, which
 * passes the record's address to the host callback. After effClose the object deletes itself, and
 * with it the record.
 */
#include "sdk/vst2/audio_effect.h"

#include "platform/convert.h"
#include "platform/host_barrier.h"

#include <cstring>

namespace vst2 {

// Copies at most maxChars characters and always ends the text with a zero, so text needs maxChars
// + 1 bytes. A null source gives an empty string. For example, "abcdef" with maxChars 3 becomes
// "abc" followed by a zero.
void copyString(char* text, const char* source, std::size_t maxChars)
{
    std::size_t length = 0;
    if (source)
        while (length < maxChars && source[length] != 0)
            ++length;
    std::memcpy(text, source ? source : "", length);
    text[length] = 0;
}

// ---- AEffEditor ----

bool AEffEditor::getRect(ERect** rect)
{
    *rect = nullptr;
    // The base editor has no rectangle, so the effEditGetRect route answers 0 and writes null for
    // the host.
    return false;
}

bool AEffEditor::open(void* parent)
{
    // Keeps the parent window, but answers false because the base editor shows nothing;
    // effEditOpen then answers 0.
    systemWindow = parent;
    return false;
}

void AEffEditor::close()
{
    systemWindow = nullptr;
}

// ---- The record's entry points: find the object and call it ----
// These are the host's calls: no exception leaves them. A call that throws answers 0 (the
// dispatcher's "not handled", getParameter's lowest value) and changes nothing more.

namespace {

// A null record yields a null object, and each entry below then answers 0 or does nothing.
AudioEffect* objectOf(AEffect* effect)
{
    return effect ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

VstIntPtr dispatchEntry(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                        float opt)
{
    AudioEffect* object = objectOf(effect);
    if (!object)
        return 0;
    // The object's dispatcher runs first, including its close() for effClose, before the object is
    // deleted below.
    const VstIntPtr answer = platform::answerOrFailure<VstIntPtr>(
        0, [&] { return object->dispatcher(opcode, index, value, ptr, opt); });
    // The record is a member of the object, so after the delete neither effect nor object may be
    // touched. effClose answers 1 even when close() threw.
    if (opcode == effClose) {
        delete object;
        return 1;
    }
    return answer;
}

// The record's process and processReplacing both point here, so both old and new hosts render by
// replacing.
void processReplacingEntry(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    if (AudioEffect* object = objectOf(effect))
        platform::runWithoutThrowing([&] { object->processReplacing(inputs, outputs, sampleFrames); });
}

void setParameterEntry(AEffect* effect, VstInt32 index, float value)
{
    if (AudioEffect* object = objectOf(effect))
        platform::runWithoutThrowing([&] { object->setParameter(index, value); });
}

float getParameterEntry(AEffect* effect, VstInt32 index)
{
    AudioEffect* object = objectOf(effect);
    return object ? platform::answerOrFailure(0.0f, [&] { return object->getParameter(index); }) : 0.0f;
}

// One dispatcher opcode and the method it reaches. Routes with needsPointer answer 0 for a null ptr.
struct Call {
    // The dispatcher's arguments other than the opcode, bundled so that every route handler has
    // the same signature.
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

// A handler receives the effect by reference. needsPointer makes route() answer 0 without calling
// the handler when ptr is null.
template <typename Effect>
struct Route {
    VstInt32 opcode;
    bool needsPointer;
    VstIntPtr (*handle)(Effect& effect, const Call& call);
};

// Linear search of a small table. If an opcode were listed twice, the first entry would win. An
// unlisted opcode yields null.
template <typename Effect, std::size_t N>
const Route<Effect>* findRoute(const Route<Effect> (&routes)[N], VstInt32 opcode)
{
    for (const Route<Effect>& route : routes)
        if (route.opcode == opcode)
            return &route;
    return nullptr;
}

char* textOf(const Call& call) { return static_cast<char*>(call.ptr); }
VstInt32 intOf(VstIntPtr value) { return static_cast<VstInt32>(value); }
// Converts the float through platform::saturatingCast rather than a plain cast.
VstInt32 intOf(float value) { return platform::saturatingCast<VstInt32>(value); }

// Rebuilds the key record from the dispatcher arguments laid out as effEditKeyDown describes them.
// Only the low byte of value and of the converted opt is kept.
VstKeyCode keyCodeOf(const Call& call)
{
    VstKeyCode key{};
    key.character = call.index;
    key.virt = static_cast<unsigned char>(call.value);
    key.modifier = static_cast<unsigned char>(intOf(call.opt));
    return key;
}

using E = AudioEffect;

// Opcodes that every plug-in answers. Handlers whose method returns nothing answer 0.
const Route<AudioEffect> effectRoutes[] = {
    {effOpen, false, [](E& e, const Call&) -> VstIntPtr { e.open(); return 0; }},
    {effClose, false, [](E& e, const Call&) -> VstIntPtr { e.close(); return 0; }},
    {effSetProgram, false, [](E& e, const Call& c) -> VstIntPtr { e.setProgram(intOf(c.value)); return 0; }},
    {effGetProgram, false, [](E& e, const Call&) -> VstIntPtr { return e.getProgram(); }},
    {effSetProgramName, true, [](E& e, const Call& c) -> VstIntPtr { e.setProgramName(textOf(c)); return 0; }},
    {effGetProgramName, true, [](E& e, const Call& c) -> VstIntPtr { e.getProgramName(textOf(c)); return 0; }},
    {effGetParamLabel, true,
     [](E& e, const Call& c) -> VstIntPtr { e.getParameterLabel(c.index, textOf(c)); return 0; }},
    {effGetParamDisplay, true,
     [](E& e, const Call& c) -> VstIntPtr { e.getParameterDisplay(c.index, textOf(c)); return 0; }},
    {effGetParamName, true,
     [](E& e, const Call& c) -> VstIntPtr { e.getParameterName(c.index, textOf(c)); return 0; }},
    {effSetSampleRate, false, [](E& e, const Call& c) -> VstIntPtr { e.setSampleRate(c.opt); return 0; }},
    {effSetBlockSize, false, [](E& e, const Call& c) -> VstIntPtr { e.setBlockSize(intOf(c.value)); return 0; }},
    {effMainsChanged, false, [](E& e, const Call& c) -> VstIntPtr {
         // Any non-zero value resumes. For example, a host that sends 2 still resumes.
         if (c.value)
             e.resume();
         else
             e.suspend();
         return 0;
     }},
    {effEditGetRect, true, [](E& e, const Call& c) -> VstIntPtr {
         ERect* rect = nullptr;
         // The answer is 1 only when an editor exists, its getRect succeeds and it supplied a
         // non-null rectangle. Otherwise the host's slot receives null.
         const bool has = e.getEditor() && e.getEditor()->getRect(&rect) && rect;
         *static_cast<ERect**>(c.ptr) = has ? rect : nullptr;
         return has ? 1 : 0;
     }},
    {effEditOpen, false,
     [](E& e, const Call& c) -> VstIntPtr { return e.getEditor() && e.getEditor()->open(c.ptr) ? 1 : 0; }},
    {effEditClose, false, [](E& e, const Call&) -> VstIntPtr {
         // Without an editor, effEditClose and effEditIdle do nothing and answer 0.
         if (e.getEditor())
             e.getEditor()->close();
         return 0;
     }},
    {effEditIdle, false, [](E& e, const Call&) -> VstIntPtr {
         if (e.getEditor())
             e.getEditor()->idle();
         return 0;
     }},
    {effEditKeyDown, false, [](E& e, const Call& c) -> VstIntPtr {
         VstKeyCode key = keyCodeOf(c);
         return e.getEditor() && e.getEditor()->onKeyDown(key) ? 1 : 0;
     }},
    {effEditKeyUp, false, [](E& e, const Call& c) -> VstIntPtr {
         VstKeyCode key = keyCodeOf(c);
         return e.getEditor() && e.getEditor()->onKeyUp(key) ? 1 : 0;
     }},
    {effSetEditKnobMode, false, [](E& e, const Call& c) -> VstIntPtr {
         // Answers 1 only when an editor exists and accepts the mode.
         return e.getEditor() && e.getEditor()->setKnobMode(intOf(c.value)) ? 1 : 0;
     }},
    {effGetChunk, true,
     [](E& e, const Call& c) -> VstIntPtr { return e.getChunk(static_cast<void**>(c.ptr), c.index != 0); }},
    {effSetChunk, false,
     [](E& e, const Call& c) -> VstIntPtr { return e.setChunk(c.ptr, intOf(c.value), c.index != 0); }},
};

using X = AudioEffectX;

// Extended opcodes. AudioEffectX::dispatcher searches this table before effectRoutes.
const Route<AudioEffectX> extendedRoutes[] = {
    {effProcessEvents, false,
     [](X& e, const Call& c) -> VstIntPtr { return e.processEvents(static_cast<VstEvents*>(c.ptr)); }},
    {effCanBeAutomated, false, [](X& e, const Call& c) -> VstIntPtr { return e.canParameterBeAutomated(c.index); }},
    {effGetInputProperties, true, [](X& e, const Call& c) -> VstIntPtr {
         return e.getInputProperties(c.index, static_cast<VstPinProperties*>(c.ptr));
     }},
    {effGetOutputProperties, true, [](X& e, const Call& c) -> VstIntPtr {
         return e.getOutputProperties(c.index, static_cast<VstPinProperties*>(c.ptr));
     }},
    {effGetPlugCategory, false, [](X& e, const Call&) -> VstIntPtr { return e.getPlugCategory(); }},
    {effGetEffectName, true, [](X& e, const Call& c) -> VstIntPtr { return e.getEffectName(textOf(c)); }},
    {effGetVendorString, true, [](X& e, const Call& c) -> VstIntPtr { return e.getVendorString(textOf(c)); }},
    {effGetProductString, true, [](X& e, const Call& c) -> VstIntPtr { return e.getProductString(textOf(c)); }},
    {effGetVendorVersion, false, [](X& e, const Call&) -> VstIntPtr { return e.getVendorVersion(); }},
    {effVendorSpecific, false,
     [](X& e, const Call& c) -> VstIntPtr { return e.vendorSpecific(c.index, c.value, c.ptr, c.opt); }},
    {effCanDo, true, [](X& e, const Call& c) -> VstIntPtr { return e.canDo(textOf(c)); }},
    {effGetParameterProperties, true, [](X& e, const Call& c) -> VstIntPtr {
         return e.getParameterProperties(c.index, static_cast<VstParameterProperties*>(c.ptr));
     }},
    {effGetVstVersion, false, [](X& e, const Call&) -> VstIntPtr { return e.getVstVersion(); }},
    {effGetNumMidiInputChannels, false, [](X& e, const Call&) -> VstIntPtr { return e.getNumMidiInputChannels(); }},
    {effGetNumMidiOutputChannels, false,
     [](X& e, const Call&) -> VstIntPtr { return e.getNumMidiOutputChannels(); }},
    {effStartProcess, false, [](X& e, const Call&) -> VstIntPtr { e.startProcess(); return 0; }},
    {effStopProcess, false, [](X& e, const Call&) -> VstIntPtr { e.stopProcess(); return 0; }},
};

// Returns true whenever the opcode is in the table, even when a null pointer makes the answer 0. A
// found opcode therefore never falls through to the base table.
template <typename Effect, std::size_t N>
bool route(const Route<Effect> (&routes)[N], Effect& effect, VstInt32 opcode, const Call& call, VstIntPtr& answer)
{
    const Route<Effect>* found = findRoute(routes, opcode);
    if (!found)
        return false;
    // For example, effCanDo with a null ptr answers 0 and canDo is never called.
    answer = found->needsPointer && !call.ptr ? 0 : found->handle(effect, call);
    return true;
}

} // namespace

// ---- AudioEffect ----

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams)
{
    // Hosts check magic before using the record.
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    // The old process entry shares the replacing path, as the record's comment requires.
    cEffect.process = processReplacingEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    // ioRatio is unused by the plug-in, but is set to 1 to match the record's comment.
    cEffect.ioRatio = 1.0f;
    // This pointer is the only way the entry functions find the object again.
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEntry;
}

// The instance deletes whatever editor it holds when it is destroyed.
AudioEffect::~AudioEffect()
{
    delete editor;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // An opcode found in no table answers 0, the "not handled" value.
    VstIntPtr answer = 0;
    route(effectRoutes, *this, opcode, Call{index, value, ptr, opt}, answer);
    return answer;
}

void AudioEffect::setNumParams(VstInt32 count)
{
    // The member and the record's field are kept equal, so the host sees the new count.
    numParams = count;
    cEffect.numParams = count;
}

void AudioEffect::setEditor(AEffEditor* newEditor)
{
    // The effFlagsHasEditor flag follows the pointer, so passing null tells the host there is no
    // editor.
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

void AudioEffect::setFlag(VstInt32 flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    // The record's address is passed even to calls made during construction: hosts find their own
    // object through resvd1, which they set only after the entry function returns.
    return audioMaster ? audioMaster(const_cast<AEffect*>(&cEffect), opcode, index, value, ptr, opt) : 0;
}

VstInt32 AudioEffect::getMasterVersion() const
{
    // Answers 0 when audioMaster is null, because callHost does.
    return static_cast<VstInt32>(callHost(audioMasterVersion));
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    // The value is stored first and then reported to the host through opt.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// ---- AudioEffectX ----

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Extended opcodes take precedence; anything else goes to AudioEffect's table.
    VstIntPtr answer = 0;
    if (route(extendedRoutes, *this, opcode, Call{index, value, ptr, opt}, answer))
        return answer;
    return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
}

void AudioEffectX::resume()
{
    // Each resume asks the host again for MIDI events, using wantEvents' default filter.
    wantEvents();
}

VstPlugCategory AudioEffectX::getPlugCategory()
{
    // Only a plug-in flagged as a synth reports a category; anything else answers
    // kPlugCategUnknown.
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::wantEvents(VstInt32 filter) const
{
    return callHost(audioMasterWantMidi, 0, filter) != 0;
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) const
{
    // The host's pointer-sized answer is reinterpreted as a record address. An answer of 0 gives
    // null.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() const
{
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}

namespace {

// Asks for a host name into a generous scratch buffer and keeps at most limit characters.
bool askHostText(const AudioEffectX& effect, VstInt32 opcode, char* text, int limit)
{
    // The scratch buffer starts zeroed, so a host that writes nothing still leaves an empty string
    // behind.
    char scratch[512] = {};
    if (!effect.callHost(opcode, 0, 0, scratch))
        return false;
    // This forces a terminator even if the host filled all 512 bytes.
    scratch[sizeof scratch - 1] = 0;
    // limit - 1 characters plus the zero fit in limit bytes. For example, a vendor string keeps at
    // most 63 characters for kVstMaxVendorStrLen 64.
    copyString(text, scratch, static_cast<std::size_t>(limit) - 1);
    return true;
}

} // namespace

bool AudioEffectX::getHostVendorString(char* text) const
{
    return askHostText(*this, audioMasterGetVendorString, text, kVstMaxVendorStrLen);
}

bool AudioEffectX::getHostProductString(char* text) const
{
    return askHostText(*this, audioMasterGetProductString, text, kVstMaxProductStrLen);
}

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

VstIntPtr AudioEffectX::canHostDo(const char* text) const
{
    // The cast is needed because the callback's ptr parameter is non-const.
    return callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text));
}

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) const
{
    // Width travels in index and height in value, as audioMasterSizeWindow expects.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay() const
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::beginEdit(VstInt32 index) const
{
    // beginEdit and endEdit bracket a gesture on one parameter. Each answers true only when the
    // host returns non-zero.
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index) const
{
    return callHost(audioMasterEndEdit, index) != 0;
}

} // namespace vst2
