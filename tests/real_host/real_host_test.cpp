// Our plug-in library in a host we did not write: JUCE's own VST 2 hosting (juce::VSTPluginFormat,
// compiled against fst-dev's independent description of the interface) scans tinewood_vst.so, lists
// its parameters, plays notes and renders audio. The same host first plays amsynth's VST 2 as a
// control: when the control passes and ours fails, the fault is in our library, not in the host.
//
// What JUCE reads is also compared with what our own test host reads from the same library: both
// sides of our own code share one ABI header, so only an outside host catches a wrong opcode,
// record offset or flag that both sides of ours agree on.

#include "tools/vst_host.h"
#include "tests/support/signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using test_support::peak;
using test_support::rms;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blockCount = 94; // about one second
constexpr int releaseBlock = 60; // the chord is let go after about 0.64 s

// JUCE's message manager for the whole program: the test thread is JUCE's message thread, where
// plug-ins are created and their host callbacks arrive.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { juce::initialiseJuce_GUI(); }
    void TearDown() override { juce::shutdownJuce_GUI(); }
};
[[maybe_unused]] const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// A C major chord: note-ons inside the first block, note-offs inside block releaseBlock.
struct NoteEvent {
    int block;
    int offset; // frame inside the block
    int note;
    bool on;
};
const std::vector<NoteEvent> chord = {
    {0, 100, 60, true}, {0, 100, 64, true}, {0, 300, 67, true},
    {releaseBlock, 17, 60, false}, {releaseBlock, 17, 64, false}, {releaseBlock, 17, 67, false},
};
constexpr unsigned char velocity = 100;
constexpr std::size_t firstNoteFrame = 100;
constexpr std::size_t releaseFrame = releaseBlock * blockSize;
constexpr float quiet = 1e-4f; // -80 dB
constexpr float sounding = 1e-3f; // -60 dB

struct Render {
    std::vector<float> left, right;
};

// The first frame louder than quiet; the size when there is none.
[[maybe_unused]] std::size_t onset(const std::vector<float>& samples)
{
    const auto found = std::find_if(samples.begin(), samples.end(), [](float x) { return std::abs(x) > quiet; });
    return static_cast<std::size_t>(found - samples.begin());
}

bool allFinite(const Render& render)
{
    for (const auto* channel : {&render.left, &render.right})
        for (float sample : *channel)
            if (!std::isfinite(sample))
                return false;
    return true;
}

struct Scanned {
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Scans the library as a JUCE host's plug-in list does, then creates an instance from what the scan
// found. Failures are reported through gtest; the instance is null then.
Scanned scanAndCreate(juce::VSTPluginFormat& format, const std::string& path)
{
    Scanned result;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, path);
    EXPECT_EQ(found.size(), 1) << path;
    if (found.isEmpty())
        return result;
    result.description = std::make_unique<juce::PluginDescription>(*found[0]);
    juce::String error;
    result.instance = format.createInstanceFromDescription(*result.description, sampleRate, blockSize, error);
    EXPECT_NE(result.instance, nullptr) << path << ": " << error;
    return result;
}

// Plays the chord through JUCE's processBlock, block by block as a host's audio callback would.
Render renderThroughJuce(juce::AudioPluginInstance& plugin)
{
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(sampleRate, blockSize);
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    Render render;
    for (int block = 0; block < blockCount; ++block) {
        buffer.clear();
        midi.clear();
        for (const auto& event : chord)
            if (event.block == block)
                midi.addEvent(event.on ? juce::MidiMessage::noteOn(1, event.note, velocity)
                                       : juce::MidiMessage::noteOff(1, event.note),
                              event.offset);
        plugin.processBlock(buffer, midi);
        const float* left = buffer.getReadPointer(0);
        const float* right = buffer.getReadPointer(std::min(1, channels - 1));
        render.left.insert(render.left.end(), left, left + blockSize);
        render.right.insert(render.right.end(), right, right + blockSize);
    }
    plugin.releaseResources();
    return render;
}

// The same chord through our own test host (unused when tinewood_vst is not in the build).
[[maybe_unused]] Render renderThroughOurHost(vsthost::PluginHost& host)
{
    Render render;
    std::vector<float> left(blockSize), right(blockSize);
    for (int block = 0; block < blockCount; ++block) {
        std::vector<vsthost::MidiMessage> messages;
        for (const auto& event : chord)
            if (event.block == block)
                messages.push_back({event.offset,
                                    {static_cast<unsigned char>(event.on ? 0x90 : 0x80),
                                     static_cast<unsigned char>(event.note),
                                     static_cast<unsigned char>(event.on ? velocity : 0)}});
        host.sendMidi(messages);
        host.process(left.data(), right.data(), blockSize);
        render.left.insert(render.left.end(), left.begin(), left.end());
        render.right.insert(render.right.end(), right.begin(), right.end());
    }
    return render;
}

// What every instrument must show in a JUCE host: found as one instrument with audio outputs,
// named parameters, and a played chord that sounds.
void expectPlayableInstrument(const Scanned& scanned)
{
    const juce::PluginDescription& description = *scanned.description;
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(description.pluginFormatName, "VST");
    EXPECT_GE(description.numOutputChannels, 1);
    EXPECT_FALSE(description.name.isEmpty());

    juce::AudioPluginInstance& plugin = *scanned.instance;
    EXPECT_TRUE(plugin.acceptsMidi());
    const auto& parameters = plugin.getParameters();
    EXPECT_FALSE(parameters.isEmpty());
    for (auto* parameter : parameters) {
        EXPECT_FALSE(parameter->getName(1024).isEmpty()) << "parameter " << parameter->getParameterIndex();
        EXPECT_GE(parameter->getValue(), 0.0f);
        EXPECT_LE(parameter->getValue(), 1.0f);
    }

    const Render render = renderThroughJuce(plugin);
    ASSERT_EQ(render.left.size(), static_cast<std::size_t>(blockCount * blockSize));
    EXPECT_TRUE(allFinite(render));
    // Quiet before the first note-on's frame (-80 dB: a model may keep a noise floor), sounding while
    // the chord is held.
    for (const auto* channel : {&render.left, &render.right}) {
        const char* side = channel == &render.left ? "left" : "right";
        EXPECT_LT(peak(*channel, 0, firstNoteFrame), quiet) << side;
        EXPECT_GT(peak(*channel, firstNoteFrame, releaseFrame), sounding) << side;
    }
}

const char* const controlPath = TW_CONTROL_PLUGIN_PATH;

TEST(JuceVst2Host, PlaysTheThirdPartyControlInstrument)
{
    ASSERT_TRUE(std::filesystem::exists(controlPath))
        << controlPath << " is missing: scripts/setup --tests installs it (Debian package amsynth)";
    juce::VSTPluginFormat format;
    const Scanned scanned = scanAndCreate(format, controlPath);
    ASSERT_NE(scanned.instance, nullptr);
    expectPlayableInstrument(scanned);
}

#ifdef TW_PLUGIN_PATH

struct JuceHostsTinewood : ::testing::Test {
    JuceHostsTinewood()
    {
        scanned = scanAndCreate(format, TW_PLUGIN_PATH);
        EXPECT_TRUE(ours.load(TW_PLUGIN_PATH)) << ours.error();
        ours.open();
        ours.setSampleRate(sampleRate);
        ours.setBlockSize(blockSize);
        ours.resume();
    }
    juce::VSTPluginFormat format;
    Scanned scanned;
    vsthost::PluginHost ours;
};

TEST_F(JuceHostsTinewood, LoadsListsItsParametersAndPlays)
{
    ASSERT_NE(scanned.instance, nullptr);
    expectPlayableInstrument(scanned);
}

TEST_F(JuceHostsTinewood, JuceReadsWhatOurOwnHostReads)
{
    ASSERT_NE(scanned.instance, nullptr);
    ASSERT_TRUE(ours.loaded());
    const juce::PluginDescription& description = *scanned.description;
    EXPECT_EQ(description.descriptiveName.toStdString(), ours.effectName());
    EXPECT_EQ(scanned.instance->getName().toStdString(), ours.productString());
    EXPECT_EQ(description.manufacturerName.toStdString(), ours.vendorString());
    EXPECT_EQ(description.deprecatedUid, ours.uniqueID());
    EXPECT_EQ(description.numInputChannels, ours.numInputs());
    EXPECT_EQ(description.numOutputChannels, ours.numOutputs());

    const auto& parameters = scanned.instance->getParameters();
    ASSERT_EQ(parameters.size(), ours.numParams());
    std::set<std::string> names;
    for (auto* parameter : parameters) {
        const int index = parameter->getParameterIndex();
        SCOPED_TRACE("parameter " + std::to_string(index));
        const std::string name = parameter->getName(1024).toStdString();
        EXPECT_EQ(name, ours.parameterName(index));
        names.insert(name);
        EXPECT_EQ(parameter->getLabel().toStdString(), ours.parameterLabel(index));
        EXPECT_EQ(parameter->getValue(), ours.getParameter(index));
        EXPECT_EQ(parameter->getCurrentValueAsText().toStdString(), ours.parameterDisplay(index));
        EXPECT_EQ(parameter->isAutomatable(), ours.dispatch(vst2::effCanBeAutomated, index) != 0);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(parameters.size())) << "parameter names repeat";

    // A value set through JUCE reaches the plug-in and comes back as its own text.
    for (auto* parameter : parameters) {
        const int index = parameter->getParameterIndex();
        SCOPED_TRACE("parameter " + std::to_string(index));
        parameter->setValue(0.25f);
        ours.setParameter(index, 0.25f);
        EXPECT_EQ(parameter->getValue(), ours.getParameter(index));
        EXPECT_EQ(parameter->getCurrentValueAsText().toStdString(), ours.parameterDisplay(index));
    }
}

// The engine draws from one process-wide random generator (hammer noise, tuning error), so two
// renders of the same notes are not sample for sample the same; their levels are, within 2 dB.
TEST_F(JuceHostsTinewood, JuceRendersWhatOurOwnHostRenders)
{
    ASSERT_NE(scanned.instance, nullptr);
    ASSERT_TRUE(ours.loaded());
    const Render throughJuce = renderThroughJuce(*scanned.instance);
    const Render throughOurs = renderThroughOurHost(ours);
    ASSERT_EQ(throughJuce.left.size(), throughOurs.left.size());
    const std::size_t end = throughOurs.left.size();
    const float ratioLimit = std::pow(10.0f, 2.0f / 20.0f);
    for (const auto side : {&Render::left, &Render::right}) {
        const std::vector<float>& juce = throughJuce.*side;
        const std::vector<float>& own = throughOurs.*side;
        SCOPED_TRACE(side == &Render::left ? "left" : "right");

        const float heldOwn = rms(own, firstNoteFrame, releaseFrame);
        const float heldJuce = rms(juce, firstNoteFrame, releaseFrame);
        ASSERT_GT(heldOwn, sounding) << "silent through our own host too";

        // The note-on sounds from the same frame (MIDI offsets delivered alike); a few frames'
        // leeway for the random part of the attack.
        const std::size_t onsetOwn = onset(own);
        const std::size_t onsetJuce = onset(juce);
        ASSERT_GE(onsetOwn, firstNoteFrame);
        ASSERT_LT(onsetOwn, static_cast<std::size_t>(blockSize)) << "our host's render starts late";
        EXPECT_LE(std::max(onsetOwn, onsetJuce) - std::min(onsetOwn, onsetJuce), 8u)
            << "our host: frame " << onsetOwn << ", JUCE: frame " << onsetJuce;

        // Held chord and release: the same level, and the note-offs reached the plug-in through JUCE.
        EXPECT_LT(heldJuce / heldOwn, ratioLimit);
        EXPECT_GT(heldJuce / heldOwn, 1.0f / ratioLimit);
        const std::size_t tail = end - 8 * blockSize;
        const float tailOwn = rms(own, tail, end);
        const float tailJuce = rms(juce, tail, end);
        EXPECT_LT(tailOwn, heldOwn);
        EXPECT_LT(tailJuce, heldJuce);
        if (tailOwn > quiet) {
            EXPECT_LT(tailJuce / tailOwn, ratioLimit);
            EXPECT_GT(tailJuce / tailOwn, 1.0f / ratioLimit);
        } else {
            EXPECT_LT(tailJuce, quiet);
        }
    }
}

// A JUCE host saves a project as an fxb bank wrapping the plug-in's chunk and restores it later. The
// chunk keeps what the values mean (a choice as its index), so the texts come back exactly.
TEST_F(JuceHostsTinewood, JuceRestoresTheStateItSaved)
{
    ASSERT_NE(scanned.instance, nullptr);
    juce::AudioPluginInstance& plugin = *scanned.instance;
    const auto& parameters = plugin.getParameters();
    ASSERT_FALSE(parameters.isEmpty());
    const auto texts = [&] {
        std::vector<std::string> result;
        for (auto* parameter : parameters)
            result.push_back(parameter->getCurrentValueAsText().toStdString());
        return result;
    };
    for (auto* parameter : parameters)
        parameter->setValue(0.3f);
    const std::vector<std::string> saved = texts();

    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);
    for (auto* parameter : parameters)
        parameter->setValue(0.9f);
    const std::vector<std::string> changed = texts();
    for (std::size_t i = 0; i < saved.size(); ++i)
        ASSERT_NE(changed[i], saved[i]) << "parameter " << i;

    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(texts(), saved);
}

#else

TEST(JuceHostsTinewood, LoadsListsItsParametersAndPlays)
{
    GTEST_SKIP() << "tinewood_vst is not part of this build: only the control instrument was played";
}

#endif

} // namespace
