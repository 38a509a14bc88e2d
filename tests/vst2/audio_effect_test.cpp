// The plug-in base classes as a host meets them: through the AEffect record's entry points only.

#include "sdk/vst2/audio_effect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vst2;

// ---- A host callback that records every call and answers from a small table ----

struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

// The callback is a plain function with no user data, so the fixture points current at its host in
// SetUp and clears it in TearDown. The callback must only run while current is set. Every call is
// recorded and answered with answer.
struct FakeHost {
    std::vector<HostCall> calls;
    VstIntPtr answer = 1;
    const char* textAnswer = nullptr; // written into ptr for the string requests

    static FakeHost* current;
    static VstIntPtr callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        current->calls.push_back({opcode, index, value, ptr, opt});
        // The text is copied without any length bound, which models a host that ignores the buffer
        // limit. The host-name test relies on this to write 300 characters.
        if (current->textAnswer && ptr)
            std::strcpy(static_cast<char*>(ptr), current->textAnswer);
        return current->answer;
    }
};
FakeHost* FakeHost::current = nullptr;

// ---- A plug-in that logs which of its methods the host reached ----

class ProbeEditor : public AEffEditor {
public:
    // The destroyed flag is set by the destructor, so a test can see that closing the instance
    // deletes the editor it holds.
    ProbeEditor(AudioEffect* effect, std::vector<std::string>& log, bool* destroyed)
        : AEffEditor(effect), log(log), destroyed(destroyed)
    {
    }
    ~ProbeEditor() override
    {
        if (destroyed)
            *destroyed = true;
    }
    // Hands out a pointer to the editor's own rect. The host must not free it.
    bool getRect(ERect** r) override
    {
        *r = &rect;
        return true;
    }
    bool open(void* parent) override
    {
        // The base open is called first so that isOpen() reports true afterwards.
        AEffEditor::open(parent);
        log.push_back("editor open");
        return true;
    }
    void idle() override { log.push_back("editor idle"); }
    bool onKeyDown(VstKeyCode& key) override
    {
        log.push_back("key down " + std::to_string(key.character) + " " + std::to_string(key.virt) + " " +
                      std::to_string(key.modifier));
        return true;
    }
    bool onKeyUp(VstKeyCode& key) override
    {
        log.push_back("key up " + std::to_string(key.character));
        // Returning false makes the key-up opcode answer 0.
        return false;
    }
    bool setKnobMode(VstInt32 mode) override
    {
        log.push_back("knob mode " + std::to_string(mode));
        return true;
    }

    // The last value reads back as right, 400.
    ERect rect{0, 0, 300, 400};
    std::vector<std::string>& log;
    bool* destroyed;
};

// An instance with 3 programs and 5 parameters. Each override logs its call or returns a fixed,
// recognisable value, so a test can tell which method a dispatcher opcode reached and with what
// arguments. The log is a reference to the fixture's vector, which outlives the instance because
// TearDown closes it.
class Probe : public AudioEffectX {
public:
    Probe(std::vector<std::string>& log, bool* destroyed = nullptr)
        : AudioEffectX(FakeHost::callback, 3, 5), log(log), destroyed(destroyed)
    {
    }
    ~Probe() override
    {
        if (destroyed)
            *destroyed = true;
    }

    void open() override { log.push_back("open"); }
    void close() override { log.push_back("close"); }
    void setProgram(VstInt32 program) override { log.push_back("setProgram " + std::to_string(program)); }
    VstInt32 getProgram() override { return 2; }
    void setProgramName(const char* name) override { log.push_back(std::string("setProgramName ") + name); }
    void getProgramName(char* name) override { std::strcpy(name, "Prog"); }
    // Writing the prefix with the index shows the index passed through unchanged. For example,
    // index 4 gives "L4".
    void getParameterLabel(VstInt32 index, char* text) override { write(text, "L", index); }
    void getParameterDisplay(VstInt32 index, char* text) override { write(text, "D", index); }
    void getParameterName(VstInt32 index, char* text) override { write(text, "N", index); }
    // The rate is logged as a whole number, so 48000.0 appears as "setSampleRate 48000".
    void setSampleRate(float rate) override { log.push_back("setSampleRate " + std::to_string(int(rate))); }
    void setBlockSize(VstInt32 frames) override { log.push_back("setBlockSize " + std::to_string(frames)); }
    void suspend() override { log.push_back("suspend"); }
    void startProcess() override { log.push_back("startProcess"); }
    void stopProcess() override { log.push_back("stopProcess"); }
    void resume() override
    {
        log.push_back("resume");
        // The base resume is called after logging; it is what asks the host for MIDI.
        AudioEffectX::resume();
    }
    // Returns the probe's own 5-byte array, not a copy, and keeps ownership of it.
    VstInt32 getChunk(void** data, bool isPreset) override
    {
        *data = chunk;
        log.push_back(std::string("getChunk ") + (isPreset ? "program" : "bank"));
        return sizeof chunk;
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override
    {
        log.push_back("setChunk " + std::to_string(size) + (isPreset ? " program" : " bank"));
        // Echoing the size lets the table check that the value argument arrives as the chunk size.
        return size;
    }
    void setParameter(VstInt32 index, float value) override
    {
        log.push_back("setParameter " + std::to_string(index) + " " + std::to_string(value));
    }
    // Index 2 answers 0.5, which the process test reads back.
    float getParameter(VstInt32 index) override { return 0.25f * index; }
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override
    {
        log.push_back("processReplacing " + std::to_string(frames));
        // Writes one sample to prove the output pointers reach the method. The inputs are never
        // read, and callers pass null for them.
        outputs[0][0] = 1.0f;
    }
    VstInt32 processEvents(VstEvents* events) override
    {
        // Logs -1 when the event list is null, so the table can tell a null list from an empty
        // one.
        log.push_back("processEvents " + std::to_string(events ? events->numEvents : -1));
        return 1;
    }
    // Only parameter 1 is automatable, so the table expects 1 for index 1 and 0 for index 0.
    bool canParameterBeAutomated(VstInt32 index) override { return index == 1; }
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override
    {
        p->flags = kVstParameterIsSwitch;
        return true;
    }
    bool getInputProperties(VstInt32 index, VstPinProperties* p) override { return index == 0; }
    bool getOutputProperties(VstInt32 index, VstPinProperties* p) override
    {
        std::strcpy(p->label, "Out");
        p->flags = kVstPinIsActive | kVstPinIsStereo;
        return true;
    }
    // The comma operator copies the text and then yields true.
    bool getEffectName(char* text) override { return std::strcpy(text, "Effect"), true; }
    bool getVendorString(char* text) override { return std::strcpy(text, "Vendor"), true; }
    bool getProductString(char* text) override { return std::strcpy(text, "Product"), true; }
    VstInt32 getVendorVersion() override { return 0x00040302; }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override
    {
        log.push_back("vendorSpecific " + std::to_string(index) + " " + std::to_string(value) + " " +
                      (ptr ? "ptr" : "null") + " " + std::to_string(opt));
        // Returning value + 1 lets a test check that a pointer-sized value survives in both
        // directions.
        return value + 1;
    }
    VstIntPtr canDo(const char* text) override
    {
        // 0xbeef0000 exceeds the largest 32-bit signed value. The answer changes if it is narrowed
        // to 32 bits on the way out.
        return std::strcmp(text, "hasCockosViewAsConfig") == 0 ? VstIntPtr(0xbeef0000) : 1;
    }
    VstInt32 getNumMidiInputChannels() override { return 1; }

    static void write(char* text, const char* prefix, VstInt32 index)
    {
        std::strcpy(text, (prefix + std::to_string(index)).c_str());
    }

    char chunk[5] = {1, 2, 3, 4, 5};
    std::vector<std::string>& log;
    bool* destroyed;
};

// The probe is created with new when the fixture is built, and effClose deletes it. Tests that
// close the instance themselves set effect to null so TearDown does not close it a second time.
class AudioEffectTest : public ::testing::Test {
protected:
    void SetUp() override { FakeHost::current = &host; }
    void TearDown() override
    {
        if (effect)
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        FakeHost::current = nullptr;
    }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    FakeHost host;
    std::vector<std::string> log;
    Probe* probe = new Probe(log);
    AEffect* effect = probe->getAeffect();
};

TEST_F(AudioEffectTest, RecordIsReadyForTheHostAndLeavesItsFieldsAlone)
{
    EXPECT_EQ(effect->magic, kEffectMagic);
    EXPECT_EQ(effect->magic, 0x56737450);
    EXPECT_EQ(effect->object, probe);
    EXPECT_NE(effect->dispatcher, nullptr);
    EXPECT_NE(effect->process, nullptr);
    EXPECT_NE(effect->processReplacing, nullptr);
    EXPECT_EQ(effect->processDoubleReplacing, nullptr);
    EXPECT_EQ(effect->numPrograms, 3);
    EXPECT_EQ(effect->numParams, 5);
    EXPECT_EQ(effect->flags, 0);
    EXPECT_EQ(effect->flagsPadding, 0);
    EXPECT_EQ(effect->resvd1, 0);
    EXPECT_EQ(effect->resvd2, 0);
    EXPECT_EQ(effect->ioRatio, 1.0f);
    for (char byte : effect->future)
        EXPECT_EQ(byte, 0);

    // A host keeps its own object in resvd1; nothing the plug-in does touches it.
    effect->resvd1 = VstIntPtr(0x1234567890);
    // Each opcode is sent with value 1 and opt 44100, so opcodes that act, such as mains on,
    // really run before resvd1 is checked.
    for (VstInt32 opcode : {effOpen, effSetSampleRate, effMainsChanged, effGetVendorString, effCanDo})
        dispatch(opcode, 0, 1, nullptr, 44100.0f);
    EXPECT_EQ(effect->resvd1, VstIntPtr(0x1234567890));
}

TEST_F(AudioEffectTest, SetUpHelpersSetTheirFlagsAndCounts)
{
    struct Case {
        void (*apply)(Probe&, bool);
        VstInt32 flag;
    };
    const Case cases[] = {
        {[](Probe& p, bool on) { p.canProcessReplacing(on); }, effFlagsCanReplacing},
        {[](Probe& p, bool on) { p.programsAreChunks(on); }, effFlagsProgramChunks},
        {[](Probe& p, bool on) { p.isSynth(on); }, effFlagsIsSynth},
    };
    // Switching each flag on and then off must leave only that flag, and afterwards none, so no
    // helper disturbs the others.
    for (const Case& c : cases) {
        c.apply(*probe, true);
        EXPECT_EQ(effect->flags, c.flag);
        c.apply(*probe, false);
        EXPECT_EQ(effect->flags, 0);
    }

    probe->setNumInputs(0);
    probe->setNumOutputs(2);
    probe->setUniqueID(fourCharCode('T', 'W', 'D', '4'));
    probe->setNumParams(7);
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 2);
    // The first character goes into the top byte, so 'T','W','D','4' packs to 0x54574434.
    EXPECT_EQ(effect->uniqueID, 0x54574434);
    EXPECT_EQ(effect->numParams, 7);

    // With no argument isSynth() turns the flag on, and the category answer follows it.
    probe->isSynth();
    EXPECT_EQ(dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(dispatch(effGetVstVersion), 2400);
}

TEST_F(AudioEffectTest, DispatcherReachesTheMethodOfEachOpcode)
{
    char text[128];
    void* data = nullptr;
    VstEvents events{};
    events.numEvents = 3;
    VstPinProperties pin{};
    VstParameterProperties properties{};
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        void* ptr;
        float opt;
        VstIntPtr answer;
        const char* logged; // what the plug-in logged, or the text it wrote into text
    };
    // effClose must stay last: it deletes the probe, and the loop stops there.
    const Case cases[] = {
        {effOpen, 0, 0, nullptr, 0, 0, "open"},
        {effSetProgram, 0, 2, nullptr, 0, 0, "setProgram 2"},
        {effGetProgram, 0, 0, nullptr, 0, 2, ""},
        {effSetProgramName, 0, 0, const_cast<char*>("Bright"), 0, 0, "setProgramName Bright"},
        {effGetProgramName, 0, 0, text, 0, 0, "Prog"},
        {effGetParamLabel, 4, 0, text, 0, 0, "L4"},
        {effGetParamDisplay, 3, 0, text, 0, 0, "D3"},
        {effGetParamName, 2, 0, text, 0, 0, "N2"},
        {effSetSampleRate, 0, 0, nullptr, 48000.0f, 0, "setSampleRate 48000"},
        {effSetBlockSize, 0, 512, nullptr, 0, 0, "setBlockSize 512"},
        {effMainsChanged, 0, 1, nullptr, 0, 0, "resume"},
        {effMainsChanged, 0, 0, nullptr, 0, 0, "suspend"},
        {effStartProcess, 0, 0, nullptr, 0, 0, "startProcess"},
        {effStopProcess, 0, 0, nullptr, 0, 0, "stopProcess"},
        {effGetChunk, 0, 0, &data, 0, 5, "getChunk bank"},
        {effGetChunk, 1, 0, &data, 0, 5, "getChunk program"},
        {effSetChunk, 0, 77, text, 0, 77, "setChunk 77 bank"},
        {effSetChunk, 1, 9, text, 0, 9, "setChunk 9 program"},
        {effProcessEvents, 0, 0, &events, 0, 1, "processEvents 3"},
        {effProcessEvents, 0, 0, nullptr, 0, 1, "processEvents -1"},
        {effCanBeAutomated, 1, 0, nullptr, 0, 1, ""},
        {effCanBeAutomated, 0, 0, nullptr, 0, 0, ""},
        {effGetInputProperties, 0, 0, &pin, 0, 1, ""},
        {effGetInputProperties, 1, 0, &pin, 0, 0, ""},
        {effGetOutputProperties, 1, 0, &pin, 0, 1, ""},
        {effGetParameterProperties, 0, 0, &properties, 0, 1, ""},
        {effGetEffectName, 0, 0, text, 0, 1, "Effect"},
        {effGetVendorString, 0, 0, text, 0, 1, "Vendor"},
        {effGetProductString, 0, 0, text, 0, 1, "Product"},
        {effGetVendorVersion, 0, 0, nullptr, 0, 0x00040302, ""},
        {effCanDo, 0, 0, const_cast<char*>("receiveVstEvents"), 0, 1, ""},
        {effGetNumMidiInputChannels, 0, 0, nullptr, 0, 1, ""},
        {effGetNumMidiOutputChannels, 0, 0, nullptr, 0, 0, ""},
        {effClose, 0, 0, nullptr, 0, 1, "close"},
    };
    for (const Case& c : cases) {
        log.clear();
        std::memset(text, 0, sizeof text);
        // The destroyed pointer is attached just before closing. The probe's destructor sets it,
        // and effect is then nulled so TearDown skips its own close.
        if (c.opcode == effClose) {
            bool destroyed = false;
            probe->destroyed = &destroyed;
            EXPECT_EQ(dispatch(c.opcode, c.index, c.value, c.ptr, c.opt), c.answer);
            EXPECT_TRUE(destroyed) << "effClose deletes the object";
            EXPECT_EQ(log, std::vector<std::string>{c.logged});
            effect = nullptr;
            break;
        }
        EXPECT_EQ(dispatch(c.opcode, c.index, c.value, c.ptr, c.opt), c.answer) << "opcode " << c.opcode;
        // Text-returning opcodes are judged by what was written into text. effSetChunk also passes
        // text, but only as a data pointer, so its log entry is compared instead.
        const std::string seen = c.ptr == text && c.opcode != effSetChunk ? std::string(text)
                                 : log.empty()                           ? std::string()
                                                                         : log.back();
        EXPECT_EQ(seen, c.logged) << "opcode " << c.opcode;
    }
    // pin and properties still hold what the output-properties and parameter-properties cases
    // wrote. The input-properties cases wrote nothing that these checks read.
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_STREQ(pin.label, "Out");
    EXPECT_EQ(properties.flags, kVstParameterIsSwitch);
}

TEST_F(AudioEffectTest, ChunkPointerAndPointerSizedValuesPassUnchanged)
{
    void* data = nullptr;
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, &data), 5);
    // The host receives the plug-in's own array pointer, unchanged.
    EXPECT_EQ(data, probe->chunk);

    // Answers and values wider than 32 bits survive the dispatcher.
    EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>("hasCockosViewAsConfig")), VstIntPtr(0xbeef0000));
    const VstIntPtr wide = VstIntPtr(1) << 40;
    // A value of 2 to the 40th does not fit in 32 bits. The log shows the index 0x6010 as 24592
    // and the float with six decimals.
    EXPECT_EQ(dispatch(effVendorSpecific, 0x6010, wide, nullptr, 2048.0f), wide + 1);
    EXPECT_EQ(log.back(), "vendorSpecific 24592 " + std::to_string(wide) + " null 2048.000000");
}

TEST_F(AudioEffectTest, CallsThatNeedABufferAnswerZeroWithoutOne)
{
    // Each of these opcodes gets a null pointer. It must answer 0, and the empty log shows no
    // method was reached.
    for (VstInt32 opcode : {effSetProgramName, effGetProgramName, effGetParamLabel, effGetParamDisplay,
                            effGetParamName, effEditGetRect, effGetChunk, effGetInputProperties,
                            effGetOutputProperties, effGetEffectName, effGetVendorString, effGetProductString,
                            effCanDo, effGetParameterProperties}) {
        log.clear();
        EXPECT_EQ(dispatch(opcode, 0, 1, nullptr), 0) << "opcode " << opcode;
        EXPECT_TRUE(log.empty()) << "opcode " << opcode;
    }
}

TEST_F(AudioEffectTest, UnknownOpcodesAnswerZero)
{
    for (VstInt32 opcode : {9, 16, 57, 77, 1000, -1})
        EXPECT_EQ(dispatch(opcode, 1, 1, &log, 1.0f), 0) << opcode;
    EXPECT_TRUE(log.empty());
}

TEST_F(AudioEffectTest, EditorOpcodesReachTheInstalledEditor)
{
    // The pointer starts as a non-null value so the test can see the dispatcher overwrite it with
    // null.
    ERect* rect = reinterpret_cast<ERect*>(&log); // overwritten with null when there is no editor
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, &rect), 0);
    EXPECT_EQ(dispatch(effEditKeyDown, 65), 0);

    bool editorDestroyed = false;
    auto* editor = new ProbeEditor(probe, log, &editorDestroyed);
    probe->setEditor(editor);
    EXPECT_EQ(effect->flags & effFlagsHasEditor, effFlagsHasEditor);
    EXPECT_EQ(editor->getEffect(), probe);

    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect, &editor->rect);
    EXPECT_EQ(rect->right, 400);

    int window = 0;
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, &window), 1);
    EXPECT_TRUE(editor->isOpen());
    dispatch(effEditIdle);
    // The index, value and opt of the key-down call become the character, virtual key and
    // modifier, logged as "key down 44 7 3".
    EXPECT_EQ(dispatch(effEditKeyDown, 44, 7, nullptr, 3.0f), 1);
    EXPECT_EQ(dispatch(effEditKeyUp, 45), 0);
    EXPECT_EQ(dispatch(effSetEditKnobMode, 0, 2), 1);
    dispatch(effEditClose);
    EXPECT_FALSE(editor->isOpen());
    EXPECT_EQ(log, (std::vector<std::string>{"editor open", "editor idle", "key down 44 7 3", "key up 45",
                                             "knob mode 2"}));

    // Closing the instance deletes the editor it still holds.
    bool destroyed = false;
    probe->destroyed = &destroyed;
    // effClose deletes the instance and, with it, the editor it still holds.
    dispatch(effClose);
    effect = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(editorDestroyed);
}

TEST_F(AudioEffectTest, RemovingTheEditorClearsItsFlag)
{
    ProbeEditor editor(probe, log, nullptr);
    probe->setEditor(&editor);
    // Removing the editor also matters at teardown. This editor lives on the stack, and a close
    // that still held it would delete it.
    probe->setEditor(nullptr);
    EXPECT_EQ(effect->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(probe->getEditor(), nullptr);
}

TEST_F(AudioEffectTest, ProcessAndParameterEntriesReachTheObject)
{
    float left[4] = {}, right[4] = {};
    float* outputs[] = {left, right};
    effect->processReplacing(effect, nullptr, outputs, 4);
    EXPECT_EQ(left[0], 1.0f);
    // The accumulating entry also reaches processReplacing, so the log shows a second
    // processReplacing entry with 2 frames.
    effect->process(effect, nullptr, outputs, 2);
    effect->setParameter(effect, 3, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, 2), 0.5f);
    EXPECT_EQ(log, (std::vector<std::string>{"processReplacing 4", "processReplacing 2", "setParameter 3 0.500000"}));

    // A record without an object behind it answers nothing and calls nothing.
    AEffect empty = *effect;
    // A copy of the record with no object behind it. The log stays at its three entries, showing
    // that none of these calls reached the probe.
    empty.object = nullptr;
    EXPECT_EQ(empty.dispatcher(&empty, effGetVendorVersion, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(empty.getParameter(&empty, 1), 0.0f);
    empty.setParameter(&empty, 1, 1.0f);
    empty.processReplacing(&empty, nullptr, outputs, 4);
    EXPECT_EQ(log.size(), 3u);
}

// A plug-in whose calls throw (an allocation that fails, a script error): the host's calls answer
// their failure value, and the host goes on; closing still frees the object.
class Thrower : public AudioEffectX {
public:
    explicit Thrower(bool* destroyed) : AudioEffectX(FakeHost::callback, 1, 2), destroyed(destroyed) {}
    // The destructor dereferences destroyed, so the pointer passed in must not be null.
    ~Thrower() override { *destroyed = true; }
    void close() override { throw std::runtime_error("close"); }
    VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) override { throw std::bad_alloc(); }
    void getParameterDisplay(VstInt32, char*) override { throw std::range_error("display"); }
    void setParameter(VstInt32, float) override { throw 1; }
    float getParameter(VstInt32) override { throw std::runtime_error("get"); }
    void processReplacing(float**, float**, VstInt32) override { throw std::runtime_error("process"); }
    bool* destroyed;
};

TEST_F(AudioEffectTest, NoExceptionLeavesAnEntryPoint)
{
    bool destroyed = false;
    AEffect* throwing = (new Thrower(&destroyed))->getAeffect();
    char text[64] = {};
    // Each throwing method makes its entry point answer its failure value: 0 for dispatcher calls
    // and 0.0 for getParameter. The calls without a return value simply return.
    EXPECT_EQ(throwing->dispatcher(throwing, effVendorSpecific, 1, 2, text, 0.0f), 0);
    EXPECT_EQ(throwing->dispatcher(throwing, effGetParamDisplay, 0, 0, text, 0.0f), 0);
    EXPECT_EQ(throwing->getParameter(throwing, 0), 0.0f);
    throwing->setParameter(throwing, 0, 0.5f);
    float left[4] = {}, right[4] = {};
    float* outputs[] = {left, right};
    throwing->processReplacing(throwing, nullptr, outputs, 4);
    // close() throws, yet effClose still answers 1 and deletes the object.
    EXPECT_EQ(throwing->dispatcher(throwing, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_TRUE(destroyed);
}

TEST_F(AudioEffectTest, HostHelpersSendTheirOpcodes)
{
    VstTimeInfo info{};
    char name[64];
    struct Case {
        VstIntPtr (*call)(Probe&, char* name);
        HostCall expected; // ptr compared only for null-ness
        bool passesPointer;
    };
    const Case cases[] = {
        {[](Probe& p, char*) -> VstIntPtr { return p.getMasterVersion(); },
         {audioMasterVersion, 0, 0, nullptr, 0}, false},
        {[](Probe& p, char*) -> VstIntPtr { p.setParameterAutomated(4, 0.75f); return 0; },
         {audioMasterAutomate, 4, 0, nullptr, 0.75f}, false},
        {[](Probe& p, char*) -> VstIntPtr { return p.wantEvents(); },
         {audioMasterWantMidi, 0, 1, nullptr, 0}, false},
        {[](Probe& p, char*) -> VstIntPtr { return reinterpret_cast<VstIntPtr>(p.getTimeInfo(0x602)); },
         {audioMasterGetTime, 0, 0x602, nullptr, 0}, false},
        {[](Probe& p, char*) -> VstIntPtr { return p.getCurrentProcessLevel(); },
         {audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0}, false},
        {[](Probe& p, char* n) -> VstIntPtr { return p.getHostVendorString(n); },
         {audioMasterGetVendorString, 0, 0, nullptr, 0}, true},
        {[](Probe& p, char* n) -> VstIntPtr { return p.getHostProductString(n); },
         {audioMasterGetProductString, 0, 0, nullptr, 0}, true},
        {[](Probe& p, char* n) -> VstIntPtr { return p.hostVendorSpecific(0x4B490013, 2, n, 0); },
         {audioMasterVendorSpecific, 0x4B490013, 2, nullptr, 0}, true},
        {[](Probe& p, char*) -> VstIntPtr { return p.canHostDo("sizeWindow"); },
         {audioMasterCanDo, 0, 0, nullptr, 0}, true},
        {[](Probe& p, char*) -> VstIntPtr { return p.sizeWindow(800, 500); },
         {audioMasterSizeWindow, 800, 500, nullptr, 0}, false},
        {[](Probe& p, char*) -> VstIntPtr { return p.updateDisplay(); },
         {audioMasterUpdateDisplay, 0, 0, nullptr, 0}, false},
        {[](Probe& p, char*) -> VstIntPtr { return p.beginEdit(6); },
         {audioMasterBeginEdit, 6, 0, nullptr, 0}, false},
        {[](Probe& p, char*) -> VstIntPtr { return p.endEdit(6); },
         {audioMasterEndEdit, 6, 0, nullptr, 0}, false},
    };
    // Every helper receives the address of info as the host's answer. Only getTimeInfo uses it, as
    // the pointer it returns; the others ignore it.
    host.answer = reinterpret_cast<VstIntPtr>(&info);
    for (const Case& c : cases) {
        host.calls.clear();
        c.call(*probe, name);
        ASSERT_FALSE(host.calls.empty()) << "opcode " << c.expected.opcode;
        const HostCall& call = host.calls.back();
        EXPECT_EQ(call.opcode, c.expected.opcode);
        EXPECT_EQ(call.index, c.expected.index) << "opcode " << c.expected.opcode;
        EXPECT_EQ(call.value, c.expected.value) << "opcode " << c.expected.opcode;
        EXPECT_EQ(call.opt, c.expected.opt) << "opcode " << c.expected.opcode;
        // Only whether a pointer was passed is checked. The string helpers pass a buffer and the
        // other helpers pass null.
        EXPECT_EQ(call.ptr != nullptr, c.passesPointer) << "opcode " << c.expected.opcode;
    }
    EXPECT_EQ(probe->getTimeInfo(0), &info);
    // setParameterAutomated sets the parameter on the plug-in before it tells the host.
    EXPECT_EQ(log, std::vector<std::string>{"setParameter 4 0.750000"}) << "automation sets the value first";

    host.calls.clear();
    probe->canHostDo("sizeWindow");
    EXPECT_STREQ(static_cast<const char*>(host.calls.back().ptr), "sizeWindow");
}

TEST_F(AudioEffectTest, HostNamesAreCutToTheirLimitAndKeptWhenUnanswered)
{
    char name[kVstMaxVendorStrLen];
    std::strcpy(name, "Unknown");
    // When the host answers 0, the helper reports false and the caller's buffer keeps its old
    // text.
    host.answer = 0;
    EXPECT_FALSE(probe->getHostVendorString(name));
    EXPECT_STREQ(name, "Unknown");

    const std::string longName(300, 'x'); // a host that ignores the limit writes into our scratch buffer
    host.answer = 1;
    host.textAnswer = longName.c_str();
    EXPECT_TRUE(probe->getHostProductString(name));
    // A 300-character reply comes back as 63 characters plus the terminator.
    EXPECT_EQ(std::string(name), std::string(63, 'x'));

    host.textAnswer = "ORV Universal Host";
    EXPECT_TRUE(probe->getHostProductString(name));
    EXPECT_STREQ(name, "ORV Universal Host");
}

TEST_F(AudioEffectTest, ResumeAsksTheHostForMidiEvents)
{
    dispatch(effMainsChanged, 0, 1);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, audioMasterWantMidi);
    EXPECT_EQ(host.calls[0].value, 1);
}

// The buffer is filled with '#' first, so a stray write after the terminator shows up. limit
// counts the characters copied, so "Tinewood" with limit 4 gives "Tine". A null source and a limit
// of 0 both give an empty string.
TEST(Vst2CopyString, CopiesAtMostTheLimitAndTerminates)
{
    struct Case {
        const char* source;
        std::size_t limit;
        const char* expected;
    };
    const Case cases[] = {
        {"Tinewood", 32, "Tinewood"}, {"Tinewood", 4, "Tine"}, {"", 8, ""}, {nullptr, 8, ""}, {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        char text[40];
        std::memset(text, '#', sizeof text);
        copyString(text, c.source, c.limit);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(text[std::strlen(c.expected) + 1], '#') << "writes nothing after the terminator";
    }
}

TEST(Vst2FourCharCode, PacksTheFirstCharacterIntoTheTopByte)
{
    EXPECT_EQ(fourCharCode('T', 'W', 'D', '4'), 0x54574434);
    EXPECT_EQ(fourCharCode('V', 's', 't', 'P'), 0x56737450);
}

} // namespace
