// The test host driving a real VST 2 library (tw_test_sine_plugin, built on our AudioEffectX) through
// dlopen, VSTPluginMain and every call the host makes, and the renderer's output.

#include "tools/render.h"
#include "tools/test_sine_plugin/sine_plugin_protocol.h"
#include "tools/vst_host.h"

#include "tests/support/signals.h"
#include "tests/tools/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace tooltest;
using test_support::cents;
using test_support::risingCrossingFrequency;
using namespace vst2;
using vsthost::HostRequest;
using vsthost::PluginHost;

// The sample rate SetUp gives the host, and the rate every pitch measurement in the fixture tests
// assumes. Note strings count frames, so at this rate 44100 frames is one second.
constexpr double rate = 44100.0;

// Each test gets a freshly loaded instance that is opened and given 44100 Hz and 512-frame blocks.
// The instance is not resumed here, so tests that render call resume() themselves. Some tests
// change parameters first, because a parameter set before resume() shapes the first block.
class SinePluginHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT stops the test at once, so no later step runs against a host that failed to load;
        // error() says why.
        ASSERT_TRUE(host.load(TW_SINE_PLUGIN)) << host.error();
        host.open();
        host.setSampleRate(rate);
        host.setBlockSize(512);
    }

    // Asks the plug-in, through a vendor-specific test opcode, to copy the transport it saw in its
    // last block into the struct. The struct is zeroed first, so a call that fails leaves zeros.
    // Such a failure also records a failed expectation because the answer is not 1.
    sine_plugin::SeenTransport seen()
    {
        sine_plugin::SeenTransport transport{};
        EXPECT_EQ(host.dispatch(effVendorSpecific, sine_plugin::testTransport, 0, &transport), 1);
        return transport;
    }

    // Reduces the recorded host requests to their opcodes, so a test can compare the whole
    // sequence with a single vector.
    std::vector<VstInt32> opcodes()
    {
        std::vector<VstInt32> result;
        for (const HostRequest& request : host.requests())
            result.push_back(request.opcode);
        return result;
    }

    // A note list that fails to parse is recorded as a failed expectation. Rendering still goes on
    // with no events, so the test reports its own mismatches instead of stopping here.
    vsthost::AudioBuffer renderNotes(const std::string& notes, std::int64_t frames)
    {
        const auto events = vsthost::parseNoteList(notes);
        EXPECT_TRUE(events);
        return vsthost::render(host, events.value_or(std::vector<vsthost::TimedMidi>{}), frames);
    }

    PluginHost host;
};

// Covers three separate failures: a file that cannot be loaded, a library without a plug-in entry
// point, and an entry point that returns no instance. loaded() stays false after the first.
TEST(PluginHostLoading, ReportsWhatIsMissing)
{
    PluginHost host;
    EXPECT_FALSE(host.load("/nonexistent/plugin.so"));
    EXPECT_NE(host.error().find("cannot load /nonexistent/plugin.so"), std::string::npos) << host.error();
    EXPECT_FALSE(host.loaded());

    // The system math library loads but exports neither entry point, so this gives a different
    // message from the cannot-load case above.
    EXPECT_FALSE(host.load("libm.so.6"));
    EXPECT_EQ(host.error(), "libm.so.6 exports neither VSTPluginMain nor main");

    // A host that answers 0 to the version query gets no instance.
    PluginHost old(vsthost::HostSettings{0});
    // A host built with a version answer of 0 gets refused by the plug-in. Exactly one recorded
    // request, the version query, shows the plug-in asked the host nothing else before it gave up.
    EXPECT_FALSE(old.load(TW_SINE_PLUGIN));
    EXPECT_EQ(old.error(), std::string(TW_SINE_PLUGIN) + " made no instance");
    EXPECT_EQ(old.requests().size(), 1u);
    EXPECT_EQ(old.requests()[0].opcode, audioMasterVersion);
}

TEST_F(SinePluginHost, InstanceAskedForTheHostWhileItWasCreated)
{
    // Requests recorded while the instance was created, in order: version, then vendor, then
    // product. The text field holds the string the host answered with.
    const std::vector<HostRequest> requests = host.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].opcode, audioMasterVersion);
    EXPECT_EQ(requests[1].opcode, audioMasterGetVendorString);
    EXPECT_EQ(requests[1].text, "Tinewood");
    EXPECT_EQ(requests[2].opcode, audioMasterGetProductString);
    EXPECT_EQ(requests[2].text, "Tinewood Test Host");
    // The host keeps itself in resvd1; the plug-in left it alone.
    EXPECT_EQ(host.aeffect()->resvd1, reinterpret_cast<VstIntPtr>(&host));
}

TEST_F(SinePluginHost, InstanceDescribesItself)
{
    EXPECT_EQ(host.aeffect()->magic, kEffectMagic);
    EXPECT_EQ(host.uniqueID(), sine_plugin::uniqueID);
    // The flags are compared exactly, so the plug-in may set no flag beyond synth, replacing and
    // chunk programs.
    EXPECT_EQ(host.flags(), effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks);
    EXPECT_EQ(host.numInputs(), 0);
    EXPECT_EQ(host.numOutputs(), 2);
    EXPECT_EQ(host.numParams(), 2);
    EXPECT_EQ(host.effectName(), "Tinewood Test Sine");
    EXPECT_EQ(host.vendorString(), "Tinewood");
    EXPECT_EQ(host.productString(), "Test Sine");
    EXPECT_EQ(host.vendorVersion(), 0x00010000);
    EXPECT_EQ(host.dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(host.dispatch(effGetVstVersion), kVstVersion);
    EXPECT_EQ(host.dispatch(effGetNumMidiInputChannels), 16);

    // The plug-in says yes to receiving events, MIDI and time info. It says no to sending events
    // and to any text it does not know.
    const std::pair<const char*, VstIntPtr> canDo[] = {
        {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"receiveVstTimeInfo", 1}, {"sendVstEvents", 0}, {"", 0}};
    for (const auto& [text, answer] : canDo)
        EXPECT_EQ(host.canDo(text), answer) << text;

    VstPinProperties pin{};
    // Output index 1 is the second of the two outputs, hence "Sine 2". Index 2 is past the last
    // output, and the plug-in has no inputs, so both of those queries answer 0.
    EXPECT_EQ(host.dispatch(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Sine 2");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(host.dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(host.dispatch(effGetInputProperties, 0, 0, &pin), 0);

    char name[64] = {};
    host.dispatch(effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Default");
    ERect* rect = nullptr;
    // With no editor the call answers 0. The message shown on failure says so.
    EXPECT_EQ(host.dispatch(effEditGetRect, 0, 0, &rect), 0) << "no editor";
}

// Parameters are normalised to 0..1, and the display text is derived from them. Tune at 1.0 shows
// "+100" cents, and the render test shows tune at 0 is -100 cents.
TEST_F(SinePluginHost, ParametersReadBackWithNamesAndDisplays)
{
    EXPECT_EQ(host.parameterName(0), "Gain");
    EXPECT_EQ(host.parameterName(1), "Tune");
    EXPECT_EQ(host.parameterLabel(0), "");
    EXPECT_EQ(host.parameterLabel(1), "cents");
    EXPECT_EQ(host.parameterDisplay(0), "1.00");
    EXPECT_EQ(host.parameterDisplay(1), "+0");

    host.setParameter(0, 0.25f);
    host.setParameter(1, 1.0f);
    EXPECT_EQ(host.getParameter(0), 0.25f);
    EXPECT_EQ(host.getParameter(1), 1.0f);
    EXPECT_EQ(host.parameterDisplay(0), "0.50");
    EXPECT_EQ(host.parameterDisplay(1), "+100");
    // Index 7 is past the two parameters. Reading it answers 0.0 and an empty name rather than
    // failing.
    EXPECT_EQ(host.getParameter(7), 0.0f);
    EXPECT_EQ(host.parameterName(7), "");
}

TEST_F(SinePluginHost, StateChunkRoundTrips)
{
    host.setParameter(0, 0.8f);
    host.setParameter(1, 0.3f);
    const std::vector<unsigned char> state = host.getChunk();
    // The plug-in's state is a 12-byte chunk. The same bytes come back whether the host asks for a
    // bank or a program.
    ASSERT_EQ(state.size(), 12u);
    EXPECT_EQ(host.getChunk(true), state) << "one state for bank and program requests";

    // The parameters are zeroed first, so the values read back after setChunk can only come from
    // the chunk.
    host.setParameter(0, 0.0f);
    host.setParameter(1, 0.0f);
    EXPECT_EQ(host.setChunk(state), 1);
    EXPECT_EQ(host.getParameter(0), 0.8f);
    EXPECT_EQ(host.getParameter(1), 0.3f);

    // A 3-byte chunk and an empty chunk are refused with 0. The check after them shows a refused
    // chunk leaves the parameters as the good chunk set them.
    EXPECT_EQ(host.setChunk({1, 2, 3}), 0);
    EXPECT_EQ(host.setChunk({}), 0);
    EXPECT_EQ(host.getParameter(0), 0.8f);
}

TEST_F(SinePluginHost, RecordsWhatThePluginAsksOfTheHost)
{
    // Clearing drops the requests made during creation, so only what resume() asks for is
    // compared.
    host.clearRequests();
    host.resume();
    EXPECT_EQ(opcodes(), std::vector<VstInt32>{audioMasterWantMidi});

    host.clearRequests();
    // The test opcode makes the plug-in automate tune to 0.75. It wraps the automate request in
    // begin-edit and end-edit, and all three carry the parameter index. The value also reaches the
    // plug-in's own parameter.
    EXPECT_EQ(host.dispatch(effVendorSpecific, sine_plugin::testAutomate, sine_plugin::tune, nullptr, 0.75f), 1);
    const std::vector<HostRequest> edit = host.requests();
    ASSERT_EQ(edit.size(), 3u);
    EXPECT_EQ(edit[0].opcode, audioMasterBeginEdit);
    EXPECT_EQ(edit[1].opcode, audioMasterAutomate);
    EXPECT_EQ(edit[1].opt, 0.75f);
    EXPECT_EQ(edit[2].opcode, audioMasterEndEdit);
    for (const HostRequest& request : edit)
        EXPECT_EQ(request.index, sine_plugin::tune);
    EXPECT_EQ(host.getParameter(sine_plugin::tune), 0.75f);

    host.clearRequests();
    // A resize first asks whether the host can size windows. It then sends width 800 as the index
    // and height 500 as the value.
    EXPECT_EQ(host.dispatch(effVendorSpecific, sine_plugin::testResize, 800, nullptr, 500.0f), 1);
    const std::vector<HostRequest> resize = host.requests();
    ASSERT_EQ(resize.size(), 2u);
    EXPECT_EQ(resize[0].opcode, audioMasterCanDo);
    EXPECT_EQ(resize[0].text, "sizeWindow");
    EXPECT_EQ(resize[1].opcode, audioMasterSizeWindow);
    EXPECT_EQ(resize[1].index, 800);
    EXPECT_EQ(resize[1].value, 500);
    // With the host set to refuse window sizing, the same resize answers 0.
    host.settings().acceptSizeWindow = false;
    EXPECT_EQ(host.dispatch(effVendorSpecific, sine_plugin::testResize, 800, nullptr, 500.0f), 0);

    host.clearRequests();
    host.dispatch(effVendorSpecific, sine_plugin::testUpdateDisplay);
    EXPECT_EQ(opcodes(), std::vector<VstInt32>{audioMasterUpdateDisplay});
}

TEST_F(SinePluginHost, PluginSeesTheSimulatedTransport)
{
    // Three 512-frame blocks at 120 bpm. The third block starts at frame 1024, so ppqPos is 1024 /
    // 44100 s times 2 beats per second. The host is asked for the time once per block, three times
    // in all.
    host.resume();
    std::vector<float> left(512), right(512);
    for (int block = 0; block < 3; ++block)
        host.process(left.data(), right.data(), 512);
    sine_plugin::SeenTransport transport = seen();
    EXPECT_EQ(transport.blocks, 3);
    EXPECT_EQ(transport.hadTime, 1);
    EXPECT_EQ(transport.processLevel, kVstProcessLevelOffline);
    EXPECT_EQ(transport.time.samplePos, 1024.0) << "the third block starts at frame 1024";
    EXPECT_EQ(transport.time.sampleRate, rate);
    EXPECT_EQ(transport.time.tempo, 120.0);
    EXPECT_DOUBLE_EQ(transport.time.ppqPos, 1024.0 / rate * 2.0);
    EXPECT_EQ(transport.time.timeSigNumerator, 4);
    EXPECT_EQ(transport.time.flags & (kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid),
              kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid);
    EXPECT_EQ(host.countRequests(audioMasterGetTime), 3u);

    // Stopped: the position holds and the playing flag is gone; the tempo follows the host.
    host.transport().playing = false;
    host.transport().tempo = 90.0;
    host.settings().processLevel = kVstProcessLevelRealtime;
    host.process(left.data(), right.data(), 256);
    host.process(left.data(), right.data(), 256);
    transport = seen();
    EXPECT_EQ(transport.time.samplePos, 1536.0);
    EXPECT_EQ(transport.time.tempo, 90.0);
    EXPECT_EQ(transport.time.flags & kVstTransportPlaying, 0);
    EXPECT_EQ(transport.processLevel, kVstProcessLevelRealtime);

    // When the host answers no time info, the plug-in records that it had none for this block.
    host.transport().answersTime = false;
    host.process(left.data(), right.data(), 64);
    EXPECT_EQ(seen().hadTime, 0);
}

TEST_F(SinePluginHost, RendersANoteAtItsPitchIntoAWavFile)
{
    host.resume();
    // Note 69 held for one second inside a two-second render. The render is then written to a WAV
    // file and read back, so the test covers the file round trip as well as the pitch.
    const vsthost::AudioBuffer audio = renderNotes("69@0:44100", 2 * 44100);
    const std::string path = scratchPath("a4.wav");
    ASSERT_TRUE(vsthost::writeWav(path, audio));
    const auto wav = vsthost::readWav(path);
    std::remove(path.c_str());
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->channels.size(), 2u);
    ASSERT_EQ(wav->frames(), 2u * 44100);
    EXPECT_EQ(wav->sampleRate, 44100);
    EXPECT_EQ(wav->channels[0], wav->channels[1]);

    const std::vector<float>& left = wav->channels[0];
    // Frames 1000 to 44000 skip the onset and the release, so the crossing count measures only the
    // steady tone. It must lie within 1 cent of 440 Hz.
    const double frequency = risingCrossingFrequency(left, 1000, 44000, rate);
    EXPECT_NEAR(cents(frequency, 440.0), 0.0, 1.0) << frequency << " Hz";
    const float peak = *std::max_element(left.begin(), left.begin() + 44100);
    EXPECT_GT(peak, 0.1f);
    // Released at frame 44100 and silent a little later.
    EXPECT_TRUE(std::all_of(left.begin() + 44100 + 512, left.end(), [](float s) { return s == 0.0f; }));
}

// The first non-zero sample is 1001, not 1000, because the sine starts at phase 0 and its sample
// at frame 1000 is zero. Each measuring window sits inside its note's 1000 frames. Note 60 is
// expected near 261.63 Hz and note 76 near 659.26 Hz.
TEST_F(SinePluginHost, NotesStartAtTheirFrameInsideABlock)
{
    host.resume();
    // 1000 lies in the second 512-frame block at offset 488; 3000 in the sixth at offset 440.
    const vsthost::AudioBuffer audio = renderNotes("60@1000:1000,76@3000:1000", 5000);
    const std::vector<float>& out = audio.channels[0];
    const auto firstSound = std::find_if(out.begin(), out.end(), [](float s) { return s != 0.0f; }) - out.begin();
    EXPECT_EQ(firstSound, 1001) << "the sine starts at phase 0 on frame 1000";
    EXPECT_NEAR(risingCrossingFrequency(out, 1100, 1900, rate), 261.6256, 0.2);
    EXPECT_NEAR(risingCrossingFrequency(out, 3100, 3900, rate), 659.2551, 0.5);
}

TEST_F(SinePluginHost, TuneParameterMovesThePitch)
{
    // The tune is set before resume and rendering, so the whole note sounds at +100 cents, about
    // 466 Hz instead of 440.
    host.setParameter(sine_plugin::tune, 1.0f); // +100 cents
    host.resume();
    const vsthost::AudioBuffer audio = renderNotes("69@0:22050", 22050);
    EXPECT_NEAR(cents(risingCrossingFrequency(audio.channels[0], 500, 22000, rate), 440.0), 100.0, 1.0);
}

// ---- The renderer's command line, in process and as the program scripts/run calls ----

struct CommandResult {
    int status;
    std::string out, err;
};

// Runs the renderer's command handling in this process and captures stdout and stderr as strings.
// Tests can then compare the exact text as well as the exit status.
CommandResult runRender(std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int status = vsthost::renderCommand(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(RenderCommand, RendersNotesWithParametersAtTheGivenRate)
{
    const std::string path = scratchPath("notes.wav");
    // At 48000 Hz, --seconds 0.75 gives 36000 frames, and the note lasts 24000 frames, which is
    // 0.5 s. Parameter 1 is tune, and setting it to 0 lowers the note by 100 cents.
    const CommandResult result = runRender({"--plugin", TW_SINE_PLUGIN, "--out", path, "--notes", "69@0:24000",
                                            "--rate", "48000", "--block", "100", "--param", "1=0",
                                            "--seconds", "0.75"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "tw_render: 36000 frames at 48000 Hz written to " + path + "\n");
    const auto wav = vsthost::readWav(path);
    std::remove(path.c_str());
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sampleRate, 48000);
    EXPECT_EQ(wav->frames(), 36000u);
    const double frequency = risingCrossingFrequency(wav->channels[0], 500, 23500, 48000.0);
    EXPECT_NEAR(cents(frequency, 440.0), -100.0, 1.0) << "tune at 0 is -100 cents";
}

TEST(RenderCommand, PlaysAStandardMidiFile)
{
    // 96 ticks per quarter note at 120 bpm: A4 for 0.5 s, then A5 for 0.5 s.
    const Bytes file = midiFile(0, 96, {concat({event(0, {0x90, 69, 100}), event(96, {0x80, 69, 0}),
                                                 event(0, {0x90, 81, 100}), event(96, {0x80, 81, 0})})});
    const std::string midiPath = scratchPath("phrase.mid");
    const std::string wavPath = scratchPath("phrase.wav");
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before the renderer opens it.
    std::ofstream(midiPath, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const CommandResult result = runRender({"--plugin", TW_SINE_PLUGIN, "--midi", midiPath, "--out", wavPath});
    // The MIDI file is removed before any assertion can end the test, so a failure leaves no
    // scratch file behind.
    std::remove(midiPath.c_str());
    ASSERT_EQ(result.status, 0) << result.err;
    const auto wav = vsthost::readWav(wavPath);
    std::remove(wavPath.c_str());
    ASSERT_TRUE(wav);
    // At 96 ticks per quarter and 120 bpm, the last note-off falls at 1 s, which is 44100 frames.
    // The renderer adds a 1.5 s tail after the last event, giving 110250 frames.
    EXPECT_EQ(wav->frames(), 44100u + static_cast<std::size_t>(1.5 * 44100)) << "last event and the tail";
    EXPECT_NEAR(cents(risingCrossingFrequency(wav->channels[0], 1000, 21000, rate), 440.0), 0.0, 1.0);
    EXPECT_NEAR(cents(risingCrossingFrequency(wav->channels[0], 23000, 43000, rate), 880.0), 0.0, 1.0);
}

// Exit status 2 marks a command line that is wrong in itself. Status 1 marks a failure found while
// running, such as a missing file or plug-in. Every message is prefixed "tw_render: " and is
// matched as a substring of stderr. Giving both --demo and --notes counts as two sources and is
// refused like giving none.
TEST(RenderCommand, RefusesBadCommandLines)
{
    const std::string plugin = TW_SINE_PLUGIN;
    const std::string out = scratchPath("never.wav");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{}, 2, "needs --plugin, --out and one of --demo, --midi, --notes"},
        {{"--plugin", plugin, "--out", out}, 2, "needs --plugin, --out and one of --demo, --midi, --notes"},
        {{"--plugin", plugin, "--out", out, "--demo", "--notes", "60@0:10"}, 2,
         "needs --plugin, --out and one of --demo, --midi, --notes"},
        {{"--plugin", plugin, "--out", out, "--demo", "--rate", "44.1k"}, 2,
         "--rate takes a whole number of Hz from 1000 to 768000"},
        {{"--plugin", plugin, "--out", out, "--demo", "--block", "0"}, 2,
         "--block takes a whole number of frames from 1 to 65536"},
        {{"--plugin", plugin, "--out", out, "--demo", "--seconds", "-1"}, 2,
         "--seconds takes a length above 0 and at most 3600"},
        {{"--plugin", plugin, "--out", out, "--demo", "--param", "0=2"}, 2,
         "--param takes INDEX=VALUE with VALUE from 0 to 1: 0=2"},
        {{"--plugin", plugin, "--out", out, "--demo", "--param", "5=0.5"}, 2, "the plug-in has no parameter 5"},
        {{"--plugin", plugin, "--out", out, "--notes", "60@0"}, 2,
         "bad note \"60@0\": expected note@start:length[:velocity] in frames"},
        {{"--plugin", plugin, "--out", out, "--midi", "/nonexistent.mid"}, 1,
         "/nonexistent.mid: cannot open /nonexistent.mid"},
        {{"--plugin", "/nonexistent.so", "--out", out, "--demo"}, 1, "cannot load /nonexistent.so"},
        {{"--plugin", plugin, "--out", "/nonexistent/dir/x.wav", "--notes", "60@0:10"}, 1,
         "cannot create /nonexistent/dir/x.wav"},
        {{"--frobnicate", "1"}, 2, "unknown option: --frobnicate"},
        {{"--demo", "--out"}, 2, "unknown option or missing value: --out"},
    };
    for (const Case& c : cases) {
        const CommandResult result = runRender(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find("tw_render: " + c.message), std::string::npos) << result.err;
    }
    const CommandResult help = runRender({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 only matches at the start, so this checks that the help text begins
    // with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: tw_render", 0), 0u);
}

TEST(RenderProgram, RendersTheDemoAsScriptsRunCallsIt)
{
    const std::string path = scratchPath("demo.wav");
    const std::string command = std::string(TW_RENDER) + " --plugin " + TW_SINE_PLUGIN + " --demo --out " + path +
                                " > /dev/null";
    // Runs the built program through the shell with stdout discarded. A status of 0 requires the
    // program to exit with 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto wav = vsthost::readWav(path);
    std::remove(path.c_str());
    ASSERT_TRUE(wav);
    const auto demo = vsthost::demoPhrase(rate);
    // The expected length follows the same rule as the MIDI test: the demo's last event frame plus
    // a 1.5 s tail at 44100 Hz.
    EXPECT_EQ(wav->frames(), static_cast<std::size_t>(demo.back().frame + 1.5 * rate));
    // Mean square of the left channel. It must exceed 1e-3, so a file of silence fails even when
    // its length is right.
    double energy = 0.0;
    for (float sample : wav->channels[0])
        energy += double(sample) * sample;
    EXPECT_GT(energy / wav->frames(), 1e-3) << "the demo is heard";
}

} // namespace
