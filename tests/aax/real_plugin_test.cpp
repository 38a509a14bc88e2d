// The AAX wrapper over the instrument's own VST 2 library, tinewood_vst.so, loaded through the
// wrapper's loader: a phrase played through the wrapper equals, sample for sample, the same phrase
// played through our VST 2 test host (damper noise off: the only part of the sound drawn from the
// random generator), and a state saved from one wrapper restores into another.

#include "tests/aax/aax_fixture.h"
#include "tests/support/parameter_values.h"
#include "tools/render.h"
#include "tools/vst_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#ifdef TW_PLUGIN_PATH

namespace aaxtest {
namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 40;
const char* const kDamperNoise = "Piano: Damper Noise";

std::vector<vsthost::TimedMidi> phrase()
{
    return {
        {100, {0x90, 60, 100}}, {100, {0x90, 64, 100}}, {300, {0x90, 67, 90}}, {3 * kBlock + 50, {0x90, 72, 110}},
        {25 * kBlock + 17, {0x80, 60, 0}}, {25 * kBlock + 17, {0x80, 64, 0}}, {25 * kBlock + 17, {0x80, 67, 0}},
        {25 * kBlock + 200, {0x80, 72, 0}},
    };
}

class RealPlugin : public AaxTest {
protected:
    void SetUp() override
    {
        AaxTest::SetUp();
        useLibrary(TW_PLUGIN_PATH);
        controller.rate = static_cast<float>(kSampleRate);
    }

    // The phrase through the wrapper, stereo, with the transport stopped, on a thread of its own as a
    // host's audio thread (the instance tells the threads that render from the others).
    std::vector<float> renderThroughWrapper(VSTAAXWrapper* wrapper)
    {
        std::vector<float> left;
        std::thread audio([&] { renderOnThisThread(wrapper, left); });
        audio.join();
        return left;
    }

    void renderOnThisThread(VSTAAXWrapper* wrapper, std::vector<float>& left)
    {
        const auto events = phrase();
        for (int b = 0; b < kBlocks; ++b) {
            midi.packets_.clear();
            for (const auto& e : events)
                if (e.frame / kBlock == b)
                    midi.add(static_cast<std::uint32_t>(e.frame % kBlock), e.bytes[0], e.bytes[1], e.bytes[2]);
            Block block(kBlock, 2);
            block.render(wrapper, &midi, &transport);
            left.insert(left.end(), block.outputs[0].begin(), block.outputs[0].end());
            right.insert(right.end(), block.outputs[1].begin(), block.outputs[1].end());
        }
    }

    // The identifier of the wrapper's parameter for the instance parameter with this (short) name,
    // empty when there is none.
    static std::string identifierNamed(VSTAAXWrapper* wrapper, const std::string& name)
    {
        vst2::AEffect* effect = wrapper->effect();
        for (int i = 0; i < effect->numParams; ++i) {
            char text[256] = {};
            effect->dispatcher(effect, vst2::effGetParamName, i, 0, text, 0.0f);
            if (name == text)
                return wrapper->identifierOf(i);
        }
        return {};
    }

    // One block on this thread: from now on the instance takes it for an audio thread (the wrapper's
    // host does not say which threads are which), where no parameter call converts.
    void renderOneBlock(VSTAAXWrapper* wrapper)
    {
        midi.packets_.clear();
        Block(kBlock, 2).render(wrapper, &midi, &transport);
    }

    // Sets every parameter through the host's call to value(index); true when each was taken.
    static bool setEveryParameter(VSTAAXWrapper* wrapper, double (*value)(int))
    {
        const std::vector<std::string>& identifiers = wrapper->parameterIdentifiers();
        bool taken = true;
        for (std::size_t i = 0; i < identifiers.size(); ++i)
            taken = wrapper->updateParameterNormalizedValue(identifiers[i].c_str(), value(static_cast<int>(i))) ==
                        aax::kResultSuccess &&
                    taken;
        return taken;
    }

    // The wrapper's state as the host saves it: the chunk's header and data, in `saved`.
    static void saveChunk(VSTAAXWrapper* wrapper, std::vector<unsigned char>& saved)
    {
        std::uint32_t size = 0;
        ASSERT_EQ(wrapper->GetChunkSize(VSTAAXWrapper::kChunkID, &size), aax::kResultSuccess);
        saved.assign(aax::kChunkHeaderSize + size, 0);
        ASSERT_EQ(wrapper->GetChunk(VSTAAXWrapper::kChunkID, reinterpret_cast<aax::PlugInChunk*>(saved.data())),
                  aax::kResultSuccess);
    }

    // What a saved state reads as: `chunk`'s data in `reference`, a fresh VST 2 instance whose host
    // converts at once.
    static void loadIntoReference(vsthost::PluginHost& reference, const aax::PlugInChunk* chunk)
    {
        ASSERT_TRUE(reference.load(TW_PLUGIN_PATH)) << reference.error();
        reference.open();
        const std::vector<unsigned char> state(chunk->data, chunk->data + chunk->dataSize);
        ASSERT_EQ(reference.setChunk(state), static_cast<vst2::VstIntPtr>(state.size()));
    }

    std::vector<float> right;
};

TEST_F(RealPlugin, RendersWhatTheVst2PluginRenders)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    ASSERT_NE(wrapper->effect(), nullptr) << "tinewood_vst.so loaded through the wrapper's loader";
    EXPECT_TRUE(wrapper->isSynth());
    ASSERT_EQ(static_cast<int>(wrapper->parameters().size()), wrapper->effect()->numParams);

    vsthost::PluginHost ours;
    ASSERT_TRUE(ours.load(TW_PLUGIN_PATH)) << ours.error();
    ours.transport().playing = false;
    ours.open();
    ours.setSampleRate(kSampleRate);
    ours.setBlockSize(kBlock);
    ours.resume();
    int damper = -1;
    for (int i = 0; i < ours.numParams(); ++i)
        if (ours.parameterName(i) == kDamperNoise)
            damper = i;
    ASSERT_GE(damper, 0) << kDamperNoise;
    ours.setParameter(damper, 0.0f);
    ASSERT_EQ(wrapper->updateParameterNormalizedValue(std::to_string(damper).c_str(), 0.0), aax::kResultSuccess);
    EXPECT_EQ(wrapper->effect()->getParameter(wrapper->effect(), damper), 0.0f);

    const std::vector<float> wrapped = renderThroughWrapper(wrapper);
    const vsthost::AudioBuffer direct = vsthost::render(ours, phrase(), std::int64_t(kBlocks) * kBlock);
    ASSERT_EQ(wrapped.size(), direct.channels[0].size());
    float peak = 0.0f, difference = 0.0f;
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
        peak = std::max(peak, std::abs(direct.channels[0][i]));
        difference = std::max({difference, std::abs(wrapped[i] - direct.channels[0][i]),
                               std::abs(right[i] - direct.channels[1][i])});
    }
    EXPECT_GT(peak, 1e-2f) << "the chord sounds";
    EXPECT_EQ(difference, 0.0f);
}

TEST_F(RealPlugin, ParametersCarryTheInstancesNamesAndValues)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    ASSERT_NE(wrapper->effect(), nullptr);
    vst2::AEffect* effect = wrapper->effect();
    ASSERT_GT(effect->numParams, 0);
    for (int i = 0; i < effect->numParams; ++i) {
        SCOPED_TRACE(i);
        const aax::Parameter* parameter = wrapper->parameterManager().at(i + 1);
        EXPECT_FALSE(parameter->name().empty());
        EXPECT_EQ(parameter->normalizedDefaultValue(), static_cast<double>(effect->getParameter(effect, i)));
    }
    const std::string damper = identifierNamed(wrapper, kDamperNoise);
    ASSERT_FALSE(damper.empty());
    const std::string& longName = wrapper->parameterManager().find(damper)->name();
    EXPECT_NE(longName.find(" - "), std::string::npos) << longName;
}

TEST_F(RealPlugin, AStateSavedFromOneWrapperRestoresIntoAnother)
{
    VSTAAXWrapper* first = makeWrapper();
    ASSERT_NE(first->effect(), nullptr);
    const std::string damper = identifierNamed(first, kDamperNoise);
    ASSERT_FALSE(damper.empty());
    first->updateParameterNormalizedValue(damper.c_str(), 0.0);

    std::vector<unsigned char> bytes;
    ASSERT_NO_FATAL_FAILURE(saveChunk(first, bytes));
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(bytes.data());
    ASSERT_GT(chunk->dataSize, 0);
    const std::size_t size = bytes.size() - aax::kChunkHeaderSize;  // what GetChunkSize told the host
    EXPECT_EQ(static_cast<std::uint32_t>(size), 2u * static_cast<std::uint32_t>(chunk->dataSize) + 131072u);
    EXPECT_EQ(chunk->productID, aax::fourCC('T', 'W', 'D', '4'));
    const std::vector<float> original = renderThroughWrapper(first);

    VSTAAXWrapper* second = makeWrapper();
    ASSERT_EQ(second->SetChunk(VSTAAXWrapper::kChunkID, chunk), aax::kResultSuccess);
    EXPECT_EQ(second->effect()->getParameter(second->effect(), std::stoi(damper)), 0.0f);
    right.clear();
    const std::vector<float> restored = renderThroughWrapper(second);
    ASSERT_EQ(original.size(), restored.size());
    EXPECT_EQ(original, restored);
}

// Every parameter of `wrapper` reads as the reference instance reads it: in the instance and in what
// the host reads.
void expectReadsAsReference(VSTAAXWrapper* wrapper, const std::vector<std::string>& identifiers,
                            vsthost::PluginHost& reference)
{
    vst2::AEffect* effect = wrapper->effect();
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        const float expected = reference.getParameter(static_cast<int>(i));
        EXPECT_EQ(effect->getParameter(effect, static_cast<int>(i)), expected) << "the instance";
        EXPECT_EQ(wrapper->parameterManager().find(identifiers[i])->normalizedValue(), static_cast<double>(expected))
            << "what the host reads";
    }
}

TEST_F(RealPlugin, EveryParameterReadsTheRestoredStateAsSoonAsItIsLoaded)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    ASSERT_NE(wrapper->effect(), nullptr);
    renderOneBlock(wrapper);
    const std::vector<std::string>& identifiers = wrapper->parameterIdentifiers();
    ASSERT_GT(identifiers.size(), 0u);
    ASSERT_TRUE(setEveryParameter(wrapper, parameter_values::spread));
    std::vector<unsigned char> saved;
    ASSERT_NO_FATAL_FAILURE(saveChunk(wrapper, saved));
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(saved.data());
    ASSERT_GT(chunk->dataSize, 0);

    vsthost::PluginHost reference;
    ASSERT_NO_FATAL_FAILURE(loadIntoReference(reference, chunk));

    setEveryParameter(wrapper, parameter_values::farEnd);
    ASSERT_EQ(wrapper->SetChunk(VSTAAXWrapper::kChunkID, chunk), aax::kResultSuccess);
    expectReadsAsReference(wrapper, identifiers, reference);
}

// A state loaded into a fresh wrapper, on a thread that renders (the wrapper's host does not say which
// threads are which), reads back at once, every parameter, exactly as the instrument reads it: in the
// instance and in what the host reads.
TEST_F(RealPlugin, AStateLoadedIntoAFreshWrapperReadsBackAtOnce)
{
    VSTAAXWrapper* source = makeWrapper();
    ASSERT_NE(source->effect(), nullptr);
    renderOneBlock(source);
    const std::vector<std::string> identifiers = source->parameterIdentifiers();
    ASSERT_GT(identifiers.size(), 0u);
    ASSERT_TRUE(setEveryParameter(source, parameter_values::spread));
    std::vector<unsigned char> saved;
    ASSERT_NO_FATAL_FAILURE(saveChunk(source, saved));
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(saved.data());
    ASSERT_GT(chunk->dataSize, 0);

    vsthost::PluginHost reference;
    ASSERT_NO_FATAL_FAILURE(loadIntoReference(reference, chunk));

    for (const bool renderedFirst : {false, true}) {
        SCOPED_TRACE(renderedFirst ? "after its first block" : "before its first block");
        VSTAAXWrapper* fresh = makeWrapper();
        ASSERT_NE(fresh->effect(), nullptr);
        if (renderedFirst)
            Block(kBlock, 2).render(fresh, &midi, &transport);
        ASSERT_EQ(fresh->SetChunk(VSTAAXWrapper::kChunkID, chunk), aax::kResultSuccess);
        expectReadsAsReference(fresh, identifiers, reference);
    }
}

// A state the instrument refuses, unreadable or longer than any it writes, is answered with an error,
// and every parameter, the instance's and the host's, reads what it read before.
TEST_F(RealPlugin, ARefusedStateIsAnErrorAndChangesNoParameter)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    ASSERT_NE(wrapper->effect(), nullptr);
    renderOneBlock(wrapper);
    const std::vector<std::string>& identifiers = wrapper->parameterIdentifiers();
    const int count = static_cast<int>(identifiers.size());
    setEveryParameter(wrapper, parameter_values::farEnd);
    std::vector<unsigned char> saved;
    ASSERT_NO_FATAL_FAILURE(saveChunk(wrapper, saved));
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(saved.data());
    std::string tooLong(reinterpret_cast<const char*>(chunk->data), static_cast<std::size_t>(chunk->dataSize));
    tooLong.resize(2u << 20, '\n');

    setEveryParameter(wrapper, parameter_values::spread);
    vst2::AEffect* effect = wrapper->effect();
    std::vector<float> before;
    std::vector<double> hostBefore;
    for (int i = 0; i < count; ++i) {
        before.push_back(effect->getParameter(effect, i));
        hostBefore.push_back(wrapper->parameterManager().find(identifiers[static_cast<std::size_t>(i)])->normalizedValue());
    }

    for (const std::string& refused : {std::string("this is not a state"), tooLong}) {
        SCOPED_TRACE(refused.substr(0, 20));
        std::vector<unsigned char> bytes(aax::kChunkHeaderSize + refused.size(), 0);
        auto* restore = reinterpret_cast<aax::PlugInChunk*>(bytes.data());
        restore->dataSize = static_cast<std::int32_t>(refused.size());
        std::memcpy(restore->data, refused.data(), refused.size());
        EXPECT_EQ(wrapper->SetChunk(VSTAAXWrapper::kChunkID, restore), aax::kResultMalformedChunk);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE("parameter " + std::to_string(i));
            EXPECT_EQ(effect->getParameter(effect, i), before[static_cast<std::size_t>(i)]) << "the instance";
            EXPECT_EQ(wrapper->parameterManager().find(identifiers[static_cast<std::size_t>(i)])->normalizedValue(),
                      hostBefore[static_cast<std::size_t>(i)])
                << "what the host reads";
        }
    }
}

#ifdef TW_AAX_MODULE_PATH
// tinewood_aax.so as a host loads it: its one entry describes the instrument, the registered procedure
// makes an instance over the tinewood_vst.so beside it, and the registered process procedure plays it.
TEST_F(RealPlugin, TheWrapperLibraryDescribesAndPlaysTheInstrument)
{
    void* library = ::dlopen(TW_AAX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto entry = reinterpret_cast<aax::DescribeEffectsEntry>(::dlsym(library, aax::kDescribeEffectsEntryName));
    ASSERT_NE(entry, nullptr);
    {
        HostCollection collection;
        ASSERT_EQ(entry(&collection), aax::kResultSuccess);
        ASSERT_EQ(collection.effects.size(), 1u);
        const HostDescriptor& effect = *collection.effects[0].second;
        EXPECT_EQ(effect.names, std::vector<std::string>{"Tinewood"});
        EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{aax::kCategorySoftwareInstrument});
        EXPECT_EQ(collection.manufacturer, "Quillory");
        ASSERT_EQ(effect.components.size(), 1u);
        EXPECT_TRUE(effect.components[0].description.inputMidiNode);
        EXPECT_EQ(effect.components[0].description.inputMidiNodeName, "Tinewood MIDI In");
        EXPECT_EQ(effect.components[0].description.productID, aax::fourCC('T', 'W', 'D', '4'));
        ASSERT_NE(effect.createEffect, nullptr);

        std::unique_ptr<aax::AAX_CEffectParameters> made(effect.createEffect());
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(made->initialize(&controller), aax::kResultSuccess);
        EXPECT_GT(made->parameterManager().count(), 1);
        float peak = 0.0f;
        for (int b = 0; b < 8; ++b) {
            midi.packets_.clear();
            if (b == 0)
                midi.add(0, 0x90, 64, 110);
            Block block(kBlock, 2);
            block.context.inputMidi = &midi;
            block.context.transport = &transport;
            block.context.effect = static_cast<aax::AAX_CInstrumentParameters*>(made.get());
            aax::RenderContext* batch[] = {&block.context};
            effect.components[0].process(batch, batch + 1);
            for (float x : block.outputs[0])
                peak = std::max(peak, std::abs(x));
        }
        EXPECT_GT(peak, 1e-2f) << "the note sounds";
    }
    ::dlclose(library);
}
#endif

} // namespace
} // namespace aaxtest

#endif
