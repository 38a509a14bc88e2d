// Controls moved by learned MIDI controllers, as a VST 2 host hears of them: from the editor's idle,
// on the thread that idles it, while the editor is open; never from a thread of the plug-in's own,
// never while the host suspends or stops the instance, and never once it begins to close it.

#include "plugin/editor_shell.h"
#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plugintest;
using namespace vst2;

// A stand-in editor layer: each editor is a bare Lua state, so that the shell opens.
struct BareEditors {
    static void* create(const char*, const char*, const char*, int, int, float, int, void*)
    {
        lua_State* state = createLuaState(nullptr);
        setupLuaState(state, nullptr, nullptr);
        runLuaString(state, "callbacks = {}", 0);
        return state;
    }
    static lua_State* luaState(void* gui) { return static_cast<lua_State*>(gui); }
    static void destroy(void* gui) { closeLuaState(static_cast<lua_State*>(gui)); }
    static void install()
    {
        EditorGlue glue;
        glue.create = create;
        glue.luaState = luaState;
        glue.destroy = destroy;
        setEditorGlue(glue);
    }
};

bool isEdit(VstInt32 opcode)
{
    return opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit;
}

// An instance of the fake synth with controller 20 (any channel) learned for parameter 0: values
// below 64 set it to 0, the others to 10 (plain).
struct LearnedInstance {
    explicit LearnedInstance(VstInt32 level)
    {
        BareEditors::install();
        useFakeSynth(4);
        host.processLevel = level;
        EXPECT_NE(host.create(), nullptr);
        host.dispatch(effOpen);
        host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host.dispatch(effSetBlockSize, 0, kFrames);
        host.dispatch(effMainsChanged, 0, 1);
        host.dispatch(effStartProcess);
        EXPECT_EQ(controllerEval(*host.plugin(), "synth.enableMIDILinks() synth.midiMapController:Add(20, nil, 1, {0, 10}) return 'mapped'"),
                  "mapped");
    }
    ~LearnedInstance()
    {
        host.close();
        setEditorGlue({});
    }

    // One block carrying controller 20 at each value in turn (none for an empty list).
    void play(const std::vector<int>& values)
    {
        std::vector<VstMidiEvent> records(values.size());
        std::vector<std::uintptr_t> words(2 + values.size() + 2, 0);
        auto* list = reinterpret_cast<VstEvents*>(words.data());
        list->numEvents = static_cast<VstInt32>(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            records[i].type = kVstMidiType;
            records[i].byteSize = sizeof records[i];
            records[i].deltaFrames = static_cast<VstInt32>(i);
            records[i].midiData[0] = static_cast<char>(0xB0);
            records[i].midiData[1] = 20;
            records[i].midiData[2] = static_cast<char>(values[i]);
            list->events[i] = reinterpret_cast<VstEvent*>(&records[i]);
        }
        host.dispatch(effProcessEvents, 0, 0, list);
        float* outputs[2] = {left, right};
        host.effect->processReplacing(host.effect, nullptr, outputs, kFrames);
    }

    // The edit calls the host heard since the last look, as text ("b0 a0=1 e0 ...").
    std::string edits()
    {
        std::string text;
        const std::vector<HostCall> calls = editCalls();
        host.clearCalls();
        for (const HostCall& call : calls) {
            if (!text.empty())
                text += ' ';
            text += call.opcode == audioMasterBeginEdit ? "b" : call.opcode == audioMasterEndEdit ? "e" : "a";
            text += std::to_string(call.index);
            if (call.opcode == audioMasterAutomate)
                text += "=" + std::to_string(call.opt);
        }
        return text;
    }

    // In the order the host heard them.
    std::vector<HostCall> editCalls() const
    {
        std::vector<HostCall> found;
        for (const HostCall& call : host.calls())
            if (isEdit(call.opcode))
                found.push_back(call);
        return found;
    }

    static constexpr int kFrames = 64;
    ScriptTree tree{defaultScripts()};
    TestHost host;
    float left[kFrames] = {};
    float right[kFrames] = {};
    char window = 0; // the host's window, as the stand-in editor needs one
};

// The worker of the old design told the host within milliseconds; nothing may come however long one
// waits.
void giveOtherThreadsTime()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

TEST(LearnedMoves, TheHostHearsOfThemFromTheOpenEditorsIdleAsOfAPanelEdit)
{
    // A host that says its threads are user threads: values are converted at once on every thread.
    LearnedInstance instance(kVstProcessLevelUser);
    TestHost& host = instance.host;
    host.clearCalls();
    const std::string one = "a0=" + std::to_string(1.0f);
    const std::string zero = "a0=" + std::to_string(0.0f);

    instance.play({127});
    giveOtherThreadsTime();
    EXPECT_EQ(instance.edits(), "") << "no editor is open";
    EXPECT_EQ(host.effect->getParameter(host.effect, 0), 1.0f) << "the host reads the moved value";
    host.dispatch(effEditIdle);
    EXPECT_EQ(instance.edits(), "") << "an idle call without an open editor tells nothing";

    ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, &instance.window), 1);
    host.dispatch(effEditIdle);
    EXPECT_EQ(instance.edits(), "b0 " + one + " e0") << "the move made while it was closed, once it opened";
    host.dispatch(effEditIdle);
    EXPECT_EQ(instance.edits(), "") << "told once";

    instance.play({0, 127, 0});
    giveOtherThreadsTime();
    EXPECT_EQ(instance.edits(), "") << "only the editor's idle tells";
    host.dispatch(effEditIdle);
    EXPECT_EQ(instance.edits(), "b0 " + zero + " e0") << "three moves of one control in a block: its value once";

    const struct {
        const char* name;
        VstInt32 holdOpcode;
        VstIntPtr holdValue;
        VstInt32 releaseOpcode;
        VstIntPtr releaseValue;
    } holds[] = {
        {"stopped", effStopProcess, 0, effStartProcess, 0},
        {"suspended", effMainsChanged, 0, effMainsChanged, 1},
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(hold.name);
        instance.play({127});
        host.dispatch(hold.holdOpcode, 0, hold.holdValue);
        host.dispatch(effEditIdle);
        EXPECT_EQ(instance.edits(), "") << "nothing once the host began to " << hold.name;
        host.dispatch(hold.releaseOpcode, 0, hold.releaseValue);
        host.dispatch(effEditIdle);
        EXPECT_EQ(instance.edits(), "b0 " + one + " e0") << "the move waited";
        instance.play({0});
        host.dispatch(effEditIdle);
        EXPECT_EQ(instance.edits(), "b0 " + zero + " e0");
    }

    for (const HostCall& call : instance.editCalls())
        ADD_FAILURE() << "an edit call was left over: " << call.opcode;
}

// A host idles its editor on its own thread while its audio thread plays a flood of moves of a learned
// controller; then it stops the audio and at once stops, suspends and closes the instance. Round after
// round, every edit call comes from the host's editor thread, and none once it began to stop.
TEST(LearnedMoves, AFloodClosedAtOnceNeverReachesTheHostFromElsewhereOrDuringTheClose)
{
    constexpr int kRounds = 50;
    const std::thread::id editorThread = std::this_thread::get_id();
    int told = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LearnedInstance instance(kVstProcessLevelRealtime);
        ASSERT_FALSE(::testing::Test::HasFailure());
        TestHost& host = instance.host;
        ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, &instance.window), 1);
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            for (int value = 0; !stop.load(); value ^= 127) {
                instance.play({value, 127 - value, value});
                blocks.fetch_add(1);
            }
        });
        // Until the host heard of a move and the audio thread played on a while after it (generous
        // bounds: a loaded machine idles late, and the flood continues either way).
        const auto heard = [&] { return !host.callsOf(audioMasterAutomate).empty(); };
        for (int waited = 0; waited < 10000 && !heard(); ++waited) {
            host.dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int seen = blocks.load();
        for (int waited = 0; waited < 10000 && blocks.load() < seen + 20; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.store(true);
        audio.join();

        host.closing.store(true);
        host.dispatch(effStopProcess);
        host.dispatch(effMainsChanged, 0, 0);
        host.close();
        giveOtherThreadsTime();

        const std::vector<HostCall> edits = instance.editCalls();
        EXPECT_TRUE(heard()) << "the editor's idle tells the host";
        for (const HostCall& call : edits) {
            EXPECT_FALSE(call.whileClosing) << "edit call " << call.opcode << " after the host began to close";
            EXPECT_EQ(call.thread, editorThread) << "edit call " << call.opcode << " from a thread of the plug-in";
        }
        told += heard() ? 1 : 0;
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_EQ(told, kRounds);
}

} // namespace
