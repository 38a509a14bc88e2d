// State chunks, capability texts, vendor-specific calls, the identity answers, NKS and the scripts'
// host table.

#include "plugin_test_support.h"
#include "sdk/vst2/vendor_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace plugintest;
using namespace vst2;

// Each test gets a four-parameter FakeSynth before its host exists. The tree member is declared
// before the host, so the scripts are on disk before create, and the host is destroyed, closing
// the instance, before the tree removes the folder.
struct State : ::testing::Test {
    State() { useFakeSynth(4); }
    // A failing ASSERT here returns only from make and leaves plugin null, so the test body goes
    // on.
    void make()
    {
        ASSERT_NE(host.create(), nullptr);
        plugin = host.plugin();
    }
    // data starts out non-null, so an empty result means the plug-in itself wrote null. The result
    // copies the answer's count of bytes from the plug-in's buffer.
    std::vector<unsigned char> chunk(VstIntPtr* size = nullptr)
    {
        void* data = reinterpret_cast<void*>(1);
        const VstIntPtr answer = host.dispatch(effGetChunk, 0, 0, &data);
        if (size)
            *size = answer;
        if (!data)
            return {};
        return {static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + answer};
    }

    ScriptTree tree{defaultScripts()};
    TestHost host;
    VstPlugin* plugin = nullptr;
};

TEST_F(State, AChunkIsExactlyTheScriptsBytesBothWaysAndTheScriptRunsOnce)
{
    make();
    // The Lua escapes give the bytes 0 and 255. The check shows the chunk is not cut at a zero
    // byte and that bytes above 127 survive.
    controllerEval(*plugin, "savedState = 'a\\0b\\255\\n'");
    const std::vector<unsigned char> saved = chunk();
    EXPECT_EQ(saved, (std::vector<unsigned char>{'a', 0, 'b', 255, '\n'}));
    // saveCalls is 1, so one effGetChunk ran saveState exactly once.
    EXPECT_EQ(controllerEval(*plugin, "return tostring(saveCalls)"), "1");

    std::vector<unsigned char> copy = saved;
    // effSetChunk answers with the number of bytes it took, 5 here, and hands them to
    // restoreState.
    EXPECT_EQ(host.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()), 5);
    EXPECT_EQ(controllerEval(*plugin, "return tostring(restored == savedState)"), "true");
}

TEST_F(State, NoStringFromTheScriptsMeansNoChunk)
{
    make();
    // nil, an empty string and the number 42 each give size 0 and null data. 42 shows that a
    // number is not turned into text for the chunk.
    for (const char* value : {"nil", "''", "42"}) {
        controllerEval(*plugin, std::string("savedState = ") + value);
        VstIntPtr size = -1;
        EXPECT_TRUE(chunk(&size).empty()) << value;
        EXPECT_EQ(size, 0) << value;
    }
}

TEST_F(State, EmptyOrMissingChunksAreNotRestored)
{
    make();
    char byte = 'x';
    // A size of zero, a negative size and a null pointer each answer 0, and restoreState never
    // runs, so restored stays nil.
    EXPECT_EQ(host.dispatch(effSetChunk, 0, 0, &byte), 0);
    EXPECT_EQ(host.dispatch(effSetChunk, 0, -4, &byte), 0);
    EXPECT_EQ(host.dispatch(effSetChunk, 0, 1, nullptr), 0);
    EXPECT_EQ(controllerEval(*plugin, "return tostring(restored)"), "nil");
}

TEST_F(State, CanDoAnswers)
{
    make();
    struct Case {
        const char* text;
        VstIntPtr answer;
    };
    // Each text is copied into a std::string to get the writable char pointer the dispatcher
    // takes. Most answers are 1, one is 0xbeef0000, and the unsupported text and the empty text
    // give 0.
    for (const Case& c : {Case{"receiveVstEvent", 1}, Case{"receiveVstEvents", 1}, Case{"receiveVstMidiEvent", 1},
                          Case{"receiveVstMidiEvents", 1}, Case{"receiveVstTimeInfo", 1}, Case{"useCocoa", 1},
                          Case{"orvIsRunningOnVST3Wrapper", 1}, Case{"hasCockosViewAsConfig", 0xbeef0000},
                          Case{"NKSCallbacks", 1}, Case{"sendVstEvents", 0}, Case{"", 0}}) {
        std::string text = c.text;
        EXPECT_EQ(host.dispatch(effCanDo, 0, 0, text.data()), c.answer) << c.text;
    }
}

TEST_F(State, IdentityAnswersAreCutToTheirLengths)
{
    make();
    char text[128];
    EXPECT_EQ(host.dispatch(effGetEffectName, 0, 0, text), 1);
    EXPECT_STREQ(text, "Tinewood");
    EXPECT_EQ(host.dispatch(effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Quillory");
    EXPECT_EQ(host.dispatch(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Tinewood");
    EXPECT_EQ(host.dispatch(effGetVendorVersion), 0x00040302);
    EXPECT_EQ(host.dispatch(effGetNumMidiInputChannels), 1);

    // A 40-character name comes back as 24 characters. The memset to 'x' first shows that the
    // plug-in writes its own terminator.
    std::string longName(40, 'p');
    host.dispatch(effSetProgramName, 0, 0, longName.data());
    std::memset(text, 'x', sizeof text);
    host.dispatch(effGetProgramName, 0, 0, text);
    EXPECT_EQ(std::string(text), std::string(24, 'p'));

    VstPinProperties pin;
    std::memset(&pin, 0, sizeof pin);
    // Output index 1 is labelled with the number 2. Index 2 has no properties, so there are two
    // outputs, and input 0 has none either.
    EXPECT_EQ(host.dispatch(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Tinewood 2");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(host.dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(host.dispatch(effGetInputProperties, 0, 0, &pin), 0);
}

// The texts of values and the values of texts that the VST 3 wrapper asks for: nothing without a
// record or for a parameter that does not exist; a text the scripts cannot read leaves the record's
// value as it was, and a text is always terminated within the record.
TEST_F(State, TextsOfValuesAnswerOnlyForAParameterWithARecord)
{
    make();
    ParameterText record{};
    EXPECT_EQ(host.dispatch(effVendorSpecific, kParameterTextOfValue, 0, nullptr), 0);
    EXPECT_EQ(host.dispatch(effVendorSpecific, kParameterValueOfText, 0, nullptr), 0);
    // -1 is below the range, 4 is one past the four parameters, and 1 << 40 would become 0, a real
    // parameter, if the value were cut to 32 bits. All three answer 0.
    for (const VstIntPtr parameter : {VstIntPtr{-1}, VstIntPtr{4}, VstIntPtr{1} << 40}) {
        EXPECT_EQ(host.dispatch(effVendorSpecific, kParameterTextOfValue, parameter, &record), 0) << parameter;
        EXPECT_EQ(host.dispatch(effVendorSpecific, kParameterValueOfText, parameter, &record), 0) << parameter;
    }
    // Filling the text with 'x' means strlen can only stay under the size if the plug-in wrote a
    // terminator inside the record.
    std::memset(record.text, 'x', sizeof record.text);
    record.normalized = 0.25f;
    EXPECT_EQ(host.dispatch(effVendorSpecific, kParameterTextOfValue, 0, &record), 1);
    EXPECT_LT(std::strlen(record.text), sizeof record.text);
    EXPECT_EQ(record.normalized, 0.25f);
    // These scripts have no parameter list to read texts with.
    std::memset(record.text, 'x', sizeof record.text);
    // The whole text is 'x' with no terminator, and it is refused.
    EXPECT_EQ(host.dispatch(effVendorSpecific, kParameterValueOfText, 0, &record), 0) << "an unterminated text";
    std::strcpy(record.text, "5");
    // "5" is a readable text, but with no parameter list the call answers 0 and the value stays
    // 0.25.
    EXPECT_EQ(host.dispatch(effVendorSpecific, kParameterValueOfText, 0, &record), 0);
    EXPECT_EQ(record.normalized, 0.25f);
}

TEST_F(State, VendorSpecificNamesStayInsideTheirLimitAndAlwaysEnd)
{
    make();
    char text[64];
    std::memset(text, 'x', sizeof text);
    // A non-null buffer receives the plug-in's name and answers 1. A null buffer answers 0.
    EXPECT_EQ(host.dispatch(effVendorSpecific, 0x6000, 0, text), 1);
    EXPECT_STREQ(text, "Tinewood");
    EXPECT_EQ(host.dispatch(effVendorSpecific, 0x6000, 0, nullptr), 0);

    // "Filter - Cutoff": 15 characters.
    struct Case {
        VstIntPtr parameter;
        float option;
        VstIntPtr answer;
        const char* written;  // null: nothing written
    };
    // option is the buffer size the host claims. 64, 4096 and 1e30 all give the full name. With 9,
    // "Filter " and its terminator fill 8 bytes. With 1 the call answers 1 but writes nothing, and
    // with 0 it answers 0.
    for (const Case& c : {Case{0, 64.0f, 1, "Filter - Cutoff"}, Case{0, 4096.0f, 1, "Filter - Cutoff"},
                          Case{0, 1e30f, 1, "Filter - Cutoff"}, Case{0, 9.0f, 1, "Filter "}, Case{0, 1.0f, 1, nullptr},
                          Case{0, 0.0f, 0, nullptr}, Case{-1, 64.0f, 0, nullptr}, Case{4, 64.0f, 0, nullptr}}) {
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(host.dispatch(effVendorSpecific, 0x6010, c.parameter, text, c.option), c.answer) << c.option;
        // Clamping to 65 gives limits up to 64, the real size of text. For example, option 9 gives
        // a limit of 8 and option 0 gives -1.
        const int limit = static_cast<int>(std::min(c.option, 65.0f)) - 1;  // the buffer holds 64
        // The name and its terminator, and nothing after them: the host's buffer may be smaller
        // than the limit it claims.
        const int end = c.written ? static_cast<int>(std::strlen(c.written)) + 1 : 0;
        if (c.written) {
            EXPECT_STREQ(text, c.written);
        }
        // The bytes written must fit the limit. Every byte after the terminator must still be 'x',
        // so nothing is written past the name.
        ASSERT_LE(end, limit > 0 ? limit : 0);
        for (int i = end; i < 64; ++i)
            ASSERT_EQ(text[i], 'x') << c.option << " at " << i;
    }
}

TEST_F(State, NksVendorCodes)
{
    make();
    unsigned char buffer[16];
    // This puts two characters in the top bytes and low in the bottom 16 bits: 'N', 'i', 0x20
    // gives 0x4E690020.
    const auto code = [](char a, char b, unsigned low) {
        return static_cast<VstInt32>((static_cast<unsigned>(a) << 24) | (static_cast<unsigned>(b) << 16) | low);
    };
    std::memset(buffer, 0xee, sizeof buffer);
    // With 'N','i' and 0x20, byte 0 becomes 8, byte 8 becomes 1 and byte 9 is left alone. 0x1C
    // writes 1 and 0. 'N','I' with 0x20 writes only byte 0. Lowercase 'n' answers 1 and writes
    // nothing, 0x1D answers 0, and a null buffer still answers 1.
    EXPECT_EQ(host.dispatch(effVendorSpecific, code('N', 'i', 0x20), 0, buffer), 1);
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(buffer[8], 1);
    EXPECT_EQ(buffer[9], 0xee);
    std::memset(buffer, 0xee, sizeof buffer);
    EXPECT_EQ(host.dispatch(effVendorSpecific, code('N', 'i', 0x1C), 0, buffer), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[8], 0);
    std::memset(buffer, 0xee, sizeof buffer);
    EXPECT_EQ(host.dispatch(effVendorSpecific, code('N', 'I', 0x20), 0, buffer), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[8], 0xee);
    std::memset(buffer, 0xee, sizeof buffer);
    EXPECT_EQ(host.dispatch(effVendorSpecific, code('n', 'i', 0x20), 0, buffer), 1);
    EXPECT_EQ(buffer[0], 0xee);
    EXPECT_EQ(host.dispatch(effVendorSpecific, code('N', 'I', 0x1C), 0, buffer), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(host.dispatch(effVendorSpecific, code('N', 'I', 0x1D), 0, buffer), 0);
    EXPECT_EQ(host.dispatch(effVendorSpecific, code('N', 'i', 0x20), 0, nullptr), 1);
}

// ---- NKS ----

struct Nks : State {
    // A one-hour period keeps the timer thread from firing during a test, so tick() drives the
    // callbacks by hand. The destructor restores the default period.
    Nks() { NksTimer::setPeriodMs(3600 * 1000); }
    ~Nks() override { NksTimer::setPeriodMs(NksTimer::kPeriodMs); }
    // tick() calls the callback that the timer thread would call, with this instance's timer id.
    void tick() { NksTimer::nksMainThreadCallback(plugin->nksTimerId()); }
};

TEST_F(Nks, AnyNonZeroAnswerEnablesItAndTheScriptsAreTold)
{
    // The host answers -1 here, showing that any non-zero answer counts as support.
    host.canDo["NIMKPIVendorSpecificCallbacks"] = -1;
    make();
    host.dispatch(effOpen);
    EXPECT_TRUE(plugin->supportsNKS());
    EXPECT_NE(plugin->nksTimerId(), 0u);
    EXPECT_EQ(controllerEval(*plugin, "return tostring(enableCalls)"), "1");
    EXPECT_EQ(controllerEval(*plugin, "return tostring(host.supportsNKS())"), "true");
}

TEST_F(Nks, WithoutItTheNksFunctionsDoNothing)
{
    make();
    host.dispatch(effOpen);
    EXPECT_FALSE(plugin->supportsNKS());
    EXPECT_EQ(plugin->nksTimerId(), 0u);
    // Without support, both functions leave the request count at 0 and send nothing to the host.
    controllerEval(*plugin, "host.requestNKSMainThreadCallback(); host.setNKSNotePressed(60, true)");
    EXPECT_EQ(plugin->nksRecord().requestCount.load(), 0);
    EXPECT_TRUE(host.callsOf(audioMasterVendorSpecific).empty());
}

TEST_F(Nks, PendingRequestsCauseOneCallbackPerTick)
{
    host.canDo["NIMKPIVendorSpecificCallbacks"] = 1;
    make();
    host.dispatch(effOpen);
    // The first callback asks again while it runs: that request is served by the next tick.
    controllerEval(*plugin, "function callbacks.nksMainThreadCallback() nksCalls = nksCalls + 1 "
                            "if nksCalls == 1 then host.requestNKSMainThreadCallback() end end");
    // The three requests become one callback on the first tick. The first callback's own request
    // is served on the second tick, and the third tick finds nothing pending.
    controllerEval(*plugin, "for i = 1, 3 do host.requestNKSMainThreadCallback() end");
    tick();
    EXPECT_EQ(controllerEval(*plugin, "return tostring(nksCalls)"), "1");
    tick();
    EXPECT_EQ(controllerEval(*plugin, "return tostring(nksCalls)"), "2");
    tick();
    EXPECT_EQ(controllerEval(*plugin, "return tostring(nksCalls)"), "2");
}

// The timers of all instances run on one thread, which serves each instance's requests at its own
// ticks and goes on serving the others when one instance closes with a request pending.
TEST_F(Nks, TheTimersThreadServesEveryInstanceOnItsOwn)
{
    // A real 20 ms period lets the shared thread serve both instances without tick().
    NksTimer::setPeriodMs(20);
    host.canDo["NIMKPIVendorSpecificCallbacks"] = 1;
    make();
    host.dispatch(effOpen);
    TestHost other;
    other.canDo["NIMKPIVendorSpecificCallbacks"] = 1;
    ASSERT_NE(other.create(), nullptr);
    other.dispatch(effOpen);
    VstPlugin* const plugins[] = {plugin, other.plugin()};
    ASSERT_NE(plugins[1]->nksTimerId(), plugin->nksTimerId());

    // This polls every 5 ms for up to 10 seconds. Each poll takes the controller's lock through
    // controllerEval.
    const auto callsReach = [](VstPlugin& instance, const std::string& calls) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (controllerEval(instance, "return tostring(nksCalls)") != calls) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    for (VstPlugin* instance : plugins)
        controllerEval(*instance, "host.requestNKSMainThreadCallback()");
    for (VstPlugin* instance : plugins) {
        EXPECT_TRUE(callsReach(*instance, "1"));
        // Once a request has been served, the instance's request count is back to 0.
        EXPECT_EQ(instance->nksRecord().requestCount.load(), 0);
    }

    // The other instance closes with a request pending, and the first instance must still get its
    // next callback.
    controllerEval(*plugins[1], "host.requestNKSMainThreadCallback()");
    other.close();
    controllerEval(*plugin, "host.requestNKSMainThreadCallback()");
    EXPECT_TRUE(callsReach(*plugin, "2"));
}

TEST_F(Nks, NoteInformationIsCheckedThenSentNoteByNote)
{
    host.canDo["NIMKPIVendorSpecificCallbacks"] = 1;
    make();
    host.dispatch(effOpen);
    host.clearCalls();
    // A non-table argument and a list of 127 entries are each refused with their own message, and
    // neither sends anything.
    EXPECT_NE(controllerEval(*plugin, "host.setNKSNoteInfo(5)").find(
                  "expected table as first argument of setNKSNoteInfo"),
              std::string::npos);
    const std::string table127 = "local t = {} for i = 1, 127 do t[i] = { 'Red', 'Default', 'n' } end ";
    EXPECT_NE(controllerEval(*plugin, table127 + "host.setNKSNoteInfo(t)")
                  .find("note color list must have 128 entries in setNKSNoteInfo"),
              std::string::npos);
    EXPECT_TRUE(host.callsOf(audioMasterVendorSpecific).empty());

    const std::string table128 =
        "local t = {} for i = 1, 128 do t[i] = { 'Mint', 'Control', string.rep('k', 200) } end ";
    EXPECT_NE(controllerEval(*plugin, table128 + "t[6][1] = 'Bogus' host.setNKSNoteInfo(t)")
                  .find("invalid option 'Bogus'"),
              std::string::npos);
    // 'Bogus' belongs to note 5, whose entry is t[6]. Notes 0 to 4 have already gone out as three
    // calls each, 15 in all, before the error stops the sending.
    EXPECT_EQ(host.callsOf(audioMasterVendorSpecific).size(), 15u); // notes 0..4

    host.clearCalls();
    EXPECT_EQ(controllerEval(*plugin, table128 + "t[2][3] = nil host.setNKSNoteInfo(t)"), "");
    const std::vector<HostCall> sent = host.callsOf(audioMasterVendorSpecific);
    // 128 notes of three calls each make 384. For note n, call 3n carries the colour, 3n+1 the
    // category and 3n+2 the name, and each record starts with the note number.
    ASSERT_EQ(sent.size(), 384u);
    EXPECT_EQ(sent[0].index, 0x4B490014);
    EXPECT_EQ(sent[0].value, 2);
    EXPECT_EQ(sent[0].bytes, (std::vector<unsigned char>{0, 7})); // Mint
    EXPECT_EQ(sent[1].index, 0x4B49001B);
    EXPECT_EQ(sent[1].bytes, (std::vector<unsigned char>{0, 1})); // Control
    EXPECT_EQ(sent[2].index, 0x4B490015);
    // A 200-character name becomes 128 characters after the note byte and is terminated, so the
    // record's length is 130.
    ASSERT_EQ(sent[2].value, 130);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[2].bytes[1])), std::string(128, 'k'));
    EXPECT_EQ(sent[5].bytes[0], 1);
    EXPECT_EQ(sent[5].bytes[1], 0); // note 1 has no name
}

TEST_F(Nks, APressedNoteIsOneTwoByteRecord)
{
    host.canDo["NIMKPIVendorSpecificCallbacks"] = 1;
    make();
    host.dispatch(effOpen);
    host.clearCalls();
    controllerEval(*plugin, "host.setNKSNotePressed(60, true)");
    const std::vector<HostCall> sent = host.callsOf(audioMasterVendorSpecific);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, 0x4B490013);
    // The record holds the note number and then 1 for pressed.
    EXPECT_EQ(sent[0].bytes, (std::vector<unsigned char>{60, 1}));
}

// ---- The rest of the host table ----

TEST_F(State, DisplayUpdatesAndWindowResizes)
{
    make();
    host.clearCalls();
    // Each of the two functions makes one audioMasterUpdateDisplay call.
    controllerEval(*plugin, "host.updateProgramName() host.updateParameters()");
    EXPECT_EQ(host.callsOf(audioMasterUpdateDisplay).size(), 2u);

    ERect* rect = nullptr;
    // effEditGetRect hands out a pointer to the plug-in's own rectangle, so reading rect after a
    // resize shows the size the plug-in now reports.
    host.dispatch(effEditGetRect, 0, 0, &rect);
    EXPECT_EQ(controllerEval(*plugin, "return tostring(host.resizeWindow(640, 480))"), "true");
    EXPECT_EQ(rect->right, 640);
    EXPECT_EQ(rect->bottom, 480);
    const std::vector<HostCall> sized = host.callsOf(audioMasterSizeWindow);
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized[0].index, 640);
    EXPECT_EQ(sized[0].value, 480);

    // When the host refuses, resizeWindow returns false and the rectangle keeps 640 by 480.
    host.acceptSizeWindow = false;
    EXPECT_EQ(controllerEval(*plugin, "return tostring(host.resizeWindow(800, 600))"), "false");
    EXPECT_EQ(rect->right, 640);
    EXPECT_EQ(rect->bottom, 480);
}

TEST_F(State, ANamedHostIsToldTheResizeWorkedEvenWhenItRefused)
{
    // With this vendor string, the plug-in reports success and updates its rectangle even though
    // audioMasterSizeWindow answers 0.
    host.vendor = "Brennick Audio";
    host.acceptSizeWindow = false;
    make();
    ERect* rect = nullptr;
    host.dispatch(effEditGetRect, 0, 0, &rect);
    EXPECT_EQ(controllerEval(*plugin, "return tostring(host.resizeWindow(700, 500))"), "true");
    EXPECT_EQ(rect->right, 700);
}

} // namespace
