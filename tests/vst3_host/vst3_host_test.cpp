// Tinewood.vst3 in hosts we did not write. JUCE's VST 3 hosting scans the bundle, lists its
// parameters, plays a chord, saves and restores its state and opens its editor view; Ardour's VST 3
// scanner accepts the bundle. The chord played through the wrapper equals, sample for sample, the
// same chord played through our own VST 2 test host from tinewood_vst.so (with the damper noise off,
// the only part of the sound drawn from the random generator).

#include "sdk/vst2/vendor_codes.h"
#include "tools/render.h"
#include "tools/vst_host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/real_host/panel_host.h"
#include "tests/support/signals.h"

// Two Xlib calls, declared here: Xlib.h's macros (None, Bool, Status) break gtest's headers.
extern "C" {
using XErrorHandlerFunction = int (*)(void* display, void* event);
int XInitThreads();
XErrorHandlerFunction XSetErrorHandler(XErrorHandlerFunction handler);
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using test_support::peak;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blockCount = 60;
constexpr int releaseBlock = 40;
constexpr unsigned char velocity = 100;
const char* const kDamperNoise = "Piano: Damper Noise";

// A bare Xvfb lacks the window manager's atoms that editors ask for; Xlib's default handler would end
// the program on such a harmless error.
int ignoreXError(void*, void*) { return 0; }

class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        XInitThreads();
        juce::initialiseJuce_GUI();
        XSetErrorHandler(ignoreXError);
    }
    void TearDown() override { juce::shutdownJuce_GUI(); }
};
[[maybe_unused]] const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// A chord and a later note, let go again; the same events for both hosts.
std::vector<vsthost::TimedMidi> phrase()
{
    struct Note {
        int block, offset, note;
        bool on;
    };
    const Note notes[] = {
        {0, 100, 60, true}, {0, 100, 64, true}, {0, 300, 67, true}, {3, 50, 72, true},
        {releaseBlock, 17, 60, false}, {releaseBlock, 17, 64, false}, {releaseBlock, 17, 67, false},
        {releaseBlock, 200, 72, false},
    };
    std::vector<vsthost::TimedMidi> events;
    for (const auto& n : notes)
        events.push_back({std::int64_t(n.block) * blockSize + n.offset,
                          {static_cast<unsigned char>(n.on ? 0x90 : 0x80), static_cast<unsigned char>(n.note),
                           static_cast<unsigned char>(n.on ? velocity : 0)}});
    return events;
}

struct Render {
    std::vector<float> left, right;
};

float largestDifference(const Render& a, const Render& b)
{
    float result = 0.0f;
    for (std::size_t i = 0; i < a.left.size() && i < b.left.size(); ++i)
        result = std::max({result, std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i])});
    return result;
}

// The blocks run on a thread of their own, as a host's audio thread: the instance tells the threads
// that render from the others, and the test's thread stays a host's main thread.
Render renderThroughJuce(juce::AudioPluginInstance& plugin)
{
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(sampleRate, blockSize);
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    Render render;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(std::max(2, channels), blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < blockCount; ++block) {
            buffer.clear();
            midi.clear();
            for (const auto& event : phrase())
                if (event.frame / blockSize == block)
                    midi.addEvent(juce::MidiMessage(event.bytes[0], event.bytes[1], event.bytes[2]),
                                  static_cast<int>(event.frame % blockSize));
            plugin.processBlock(buffer, midi);
            render.left.insert(render.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
            render.right.insert(render.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + blockSize);
        }
    });
    audio.join();
    plugin.releaseResources();
    return render;
}

Render renderThroughOurHost(vsthost::PluginHost& host)
{
    vsthost::AudioBuffer audio = vsthost::render(host, phrase(), std::int64_t(blockCount) * blockSize);
    return {std::move(audio.channels[0]), std::move(audio.channels[1])};
}

struct Vst3Instance {
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

Vst3Instance scanAndCreate(juce::VST3PluginFormat& format)
{
    Vst3Instance result;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, TW_VST3_BUNDLE_PATH);
    EXPECT_EQ(found.size(), 1);
    if (found.isEmpty())
        return result;
    result.description = std::make_unique<juce::PluginDescription>(*found[0]);
    juce::String error;
    result.instance = format.createInstanceFromDescription(*result.description, sampleRate, blockSize, error);
    EXPECT_NE(result.instance, nullptr) << error;
    return result;
}

// The index of a parameter of the VST 2 library by its name; -1 when there is none.
int indexOf(vsthost::PluginHost& host, const std::string& name)
{
    for (int i = 0; i < host.numParams(); ++i)
        if (host.parameterName(i) == name)
            return i;
    return -1;
}

struct JuceHostsTinewoodVst3 : ::testing::Test {
    JuceHostsTinewoodVst3()
    {
        EXPECT_TRUE(ours.load(TW_PLUGIN_PATH)) << ours.error();
        ours.open();
        ours.setSampleRate(sampleRate);
        ours.setBlockSize(blockSize);
        ours.resume();
        damperNoise = indexOf(ours, kDamperNoise);
    }
    juce::VST3PluginFormat format;
    vsthost::PluginHost ours;
    int damperNoise = -1;
};

TEST_F(JuceHostsTinewoodVst3, FindsOneInstrumentWithItsParameters)
{
    const Vst3Instance vst3 = scanAndCreate(format);
    ASSERT_NE(vst3.instance, nullptr);
    const juce::PluginDescription& description = *vst3.description;
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_EQ(description.name, "Tinewood");
    EXPECT_EQ(description.manufacturerName, "Quillory");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(description.numOutputChannels, 2);
    EXPECT_EQ(description.numInputChannels, 0);
    EXPECT_TRUE(vst3.instance->acceptsMidi());

    const auto& parameters = vst3.instance->getParameters();
    ASSERT_GE(parameters.size(), ours.numParams());
    for (int i = 0; i < ours.numParams(); ++i) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        char longName[2048] = {};
        if (ours.dispatch(vst2::effVendorSpecific, 0x6010, i, longName, 2048.0f) == 0)
            std::snprintf(longName, sizeof longName, "%s", ours.parameterName(i).c_str());
        EXPECT_EQ(parameters[i]->getName(1024).toStdString(), std::string(longName).substr(0, 127));
        EXPECT_EQ(parameters[i]->getValue(), ours.getParameter(i));
        // The whole text of the value, where a VST 2 host gets at most 8 characters ("Triangl").
        vst2::ParameterText whole{};
        whole.normalized = ours.getParameter(i);
        ASSERT_EQ(ours.dispatch(vst2::effVendorSpecific, vst2::kParameterTextOfValue, i, &whole), 1);
        const std::string shown = parameters[i]->getCurrentValueAsText().toStdString();
        EXPECT_EQ(shown, whole.text);
        EXPECT_EQ(shown.substr(0, ours.parameterDisplay(i).size()), ours.parameterDisplay(i));
    }
}

TEST_F(JuceHostsTinewoodVst3, ListsTheProgramsThereAreUnderTheirNames)
{
    const Vst3Instance vst3 = scanAndCreate(format);
    ASSERT_NE(vst3.instance, nullptr);
    // The VST 2 library's programs: one, "Default".
    ASSERT_EQ(ours.aeffect()->numPrograms, 1);
    char name[64] = {};
    ours.dispatch(vst2::effGetProgramName, 0, 0, name);
    ASSERT_STREQ(name, "Default");
    ASSERT_EQ(vst3.instance->getNumPrograms(), 1);
    EXPECT_EQ(vst3.instance->getProgramName(0).toStdString(), name);
    EXPECT_EQ(vst3.instance->getCurrentProgram(), 0);
}

TEST_F(JuceHostsTinewoodVst3, RendersWhatTheVst2PluginRenders)
{
    ASSERT_GE(damperNoise, 0) << kDamperNoise;
    const Vst3Instance vst3 = scanAndCreate(format);
    ASSERT_NE(vst3.instance, nullptr);
    vst3.instance->getParameters()[damperNoise]->setValue(0.0f);
    ours.setParameter(damperNoise, 0.0f);

    const Render wrapped = renderThroughJuce(*vst3.instance);
    const Render direct = renderThroughOurHost(ours);
    ASSERT_EQ(wrapped.left.size(), direct.left.size());
    EXPECT_GT(peak(direct.left), 1e-2f) << "the chord sounds";
    EXPECT_EQ(largestDifference(wrapped, direct), 0.0f);
}

TEST_F(JuceHostsTinewoodVst3, StateSavedByTheHostRestoresIntoANewInstance)
{
    ASSERT_GE(damperNoise, 0);
    juce::MemoryBlock state;
    std::vector<std::string> texts;
    Render original;
    {
        const Vst3Instance first = scanAndCreate(format);
        ASSERT_NE(first.instance, nullptr);
        const auto& parameters = first.instance->getParameters();
        for (int i = 0; i < ours.numParams(); ++i)
            parameters[i]->setValue(0.15f + 0.7f * static_cast<float>((i * 7) % 11) / 10.0f);
        parameters[damperNoise]->setValue(0.0f);
        for (int i = 0; i < ours.numParams(); ++i)
            texts.push_back(parameters[i]->getCurrentValueAsText().toStdString());
        first.instance->getStateInformation(state);
        ASSERT_GT(state.getSize(), 0u);
        original = renderThroughJuce(*first.instance);
    }
    const Vst3Instance second = scanAndCreate(format);
    ASSERT_NE(second.instance, nullptr);
    second.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto& parameters = second.instance->getParameters();
    for (int i = 0; i < ours.numParams(); ++i)
        EXPECT_EQ(parameters[i]->getCurrentValueAsText().toStdString(), texts[static_cast<std::size_t>(i)]) << i;
    const Render restored = renderThroughJuce(*second.instance);
    EXPECT_GT(peak(original.left), 1e-5f) << "the chord sounds";
    EXPECT_EQ(largestDifference(original, restored), 0.0f);
}

TEST_F(JuceHostsTinewoodVst3, OpensTheEditorView)
{
    const Vst3Instance vst3 = scanAndCreate(format);
    ASSERT_NE(vst3.instance, nullptr);
    ASSERT_TRUE(vst3.instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor(vst3.instance->createEditor());
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(0);
    editor->setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    editor->setVisible(false);
    editor->removeFromDesktop();
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

// MIDI learn from the panel in the bundle's editor view: the parameter and the knob follow the
// controller; the mapping and the zoom come back with the saved state; forgetting removes it.
TEST_F(JuceHostsTinewoodVst3, ThePanelsMidiLearnAndZoomComeBackWithTheSong)
{
    panel_host::learnKeepAndForget(
        [&] {
            Vst3Instance vst3 = scanAndCreate(format);
            std::unique_ptr<juce::AudioPluginInstance> plugin = std::move(vst3.instance);
            if (plugin) {
                plugin->setPlayConfigDetails(0, 2, sampleRate, blockSize);
                plugin->prepareToPlay(sampleRate, blockSize);
            }
            return plugin;
        },
        "vst3", true, true);
}

TEST(ArdourVst3Scanner, AcceptsTheBundle)
{
    const char* scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    if (!std::filesystem::exists(scanner))
        GTEST_SKIP() << scanner << " is missing (Debian package ardour)";
    char home[] = "/tmp/tw-vst3-ardour-XXXXXX";
    ASSERT_NE(::mkdtemp(home), nullptr);
    const std::string command = std::string("HOME=") + home + " LD_LIBRARY_PATH=/usr/lib/ardour7 " + scanner +
                                " -f '" + TW_VST3_BUNDLE_PATH + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("Found Plugin: Tinewood"), std::string::npos) << output;
    // What the scanner learnt goes to its cache, one file per bundle.
    std::string cache;
    const std::filesystem::path cacheFolder = std::filesystem::path(home) / ".cache/ardour7/vst";
    if (std::filesystem::exists(cacheFolder))
        for (const auto& entry : std::filesystem::directory_iterator(cacheFolder)) {
            FILE* file = std::fopen(entry.path().c_str(), "r");
            while (file != nullptr && std::fgets(buffer, sizeof buffer, file) != nullptr)
                cache += buffer;
            if (file != nullptr)
                std::fclose(file);
        }
    std::filesystem::remove_all(home);
    for (const char* expected : {"name=\"Tinewood\"", "vendor=\"Quillory\"", "category=\"Instrument\"",
                                 "n_inputs=\"0\"", "n_outputs=\"2\"", "n_midi_inputs=\"1\""})
        EXPECT_NE(cache.find(expected), std::string::npos) << expected << " in\n" << cache;
}

} // namespace
