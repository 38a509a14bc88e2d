// The effect description the platform reads before any instance exists, and the editor view.

#include "tests/aax/aax_fixture.h"

namespace aaxtest {
namespace {

using namespace vst2;

// describeEffects reads the fake instance configured through TW_FAKE_VST2, so the variable is set
// before each call.
TEST_F(AaxTest, ASynthIsOneStereoInstrumentComponent)
{
    ::setenv("TW_FAKE_VST2", "product=Tinewood,vendor=Quillory,shortname=Tinewood EP", 1);
    HostCollection collection;
    EXPECT_EQ(aaxwrap::describeEffects(&collection), aax::kResultSuccess);

    ASSERT_EQ(collection.effects.size(), 1u);
    // Each effect is registered under the bundle prefix plus an effect name derived from the
    // product string.
    EXPECT_EQ(collection.effects[0].first, std::string(aaxwrap::kBundleIdentifierPrefix) + "Tinewood AAX");
    const HostDescriptor& effect = *collection.effects[0].second;
    EXPECT_EQ(effect.names, std::vector<std::string>{"Tinewood"});
    EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{0x800});
    ASSERT_EQ(effect.components.size(), 1u);
    const aax::AlgorithmDescription& c = effect.components[0].description;
    // A synth that takes MIDI is wired to the instrument parameters' process procedure.
    EXPECT_EQ(effect.components[0].process, &aax::AAX_CInstrumentParameters::processProcedure);
    EXPECT_EQ(c.inputStemFormat, aax::kStemFormatStereo);
    EXPECT_EQ(c.outputStemFormat, aax::kStemFormatStereo);
    // These are the same plug-in, manufacturer and product IDs the saved chunk header carries.
    EXPECT_EQ(c.plugInID, aax::fourCC('O', 'R', 'V', 'N'));
    EXPECT_EQ(c.manufacturerID, aax::fourCC('O', 'R', 'V', ' '));
    EXPECT_EQ(c.productID, aax::fourCC('T', 'W', 'D', '4'));
    EXPECT_TRUE(c.inputMidiNode);
    // The MIDI input node is named after the product and listens on the channel mask 1.
    EXPECT_EQ(c.inputMidiNodeName, "Tinewood MIDI In");
    EXPECT_EQ(c.inputMidiChannelMask, 1u);
    EXPECT_TRUE(c.transportNode);
    EXPECT_FALSE(c.globalMidiNode);
    // The global MIDI node is off but keeps its default name.
    EXPECT_EQ(c.globalMidiNodeName, "GlobalMIDI");
    EXPECT_EQ(c.extraInputMidiNodes, 0);
    EXPECT_EQ(c.meterCount, 0);
    EXPECT_EQ(c.privateDataCount, 0);
    EXPECT_TRUE(c.property60);
    EXPECT_TRUE(c.hostMadeEditor) << "the instance has no editor of its own";
    EXPECT_NE(effect.createEffect, nullptr);
    // No GUI factory is registered because the instance has no editor; the effect with an editor
    // below gets one.
    EXPECT_EQ(effect.createGUI, nullptr);

    EXPECT_EQ(collection.manufacturer, "Quillory");
    // Package names are the product string first, then the short name.
    EXPECT_EQ(collection.packageNames, (std::vector<std::string>{"Tinewood", "Tinewood EP"}));
    EXPECT_EQ(collection.packageVersion, 1u);
    // Describing creates exactly one instance and closes it without switching it on or setting its
    // rate.
    EXPECT_EQ(log()->instancesCreated, 1);
    EXPECT_EQ(log()->instancesClosed, 1) << "the description's instance is closed at once";
    EXPECT_EQ(log()->count(effMainsChanged), 0);
    EXPECT_EQ(log()->count(effSetSampleRate), 0);

    // The registered procedure makes working wrappers.
    std::unique_ptr<aax::AAX_CEffectParameters> made(effect.createEffect());
    ASSERT_NE(made, nullptr);
    // The new wrapper has loaded an instance of its own.
    EXPECT_NE(static_cast<VSTAAXWrapper*>(made.get())->effect(), nullptr);
}

// With synth=0, midi=0 and editor=1 there are a stereo and a mono component that share
// manufacturer and product IDs but differ in plug-in ID.
TEST_F(AaxTest, AnEffectWithAnEditorIsAStereoAndAMonoComponentWithoutMidi)
{
    ::setenv("TW_FAKE_VST2", "synth=0,midi=0,editor=1,product=Modulith 4 Synth", 1);
    HostCollection collection;
    EXPECT_EQ(aaxwrap::describeEffects(&collection), aax::kResultSuccess);
    ASSERT_EQ(collection.effects.size(), 1u);
    // The "Modulith 4" start of the product is replaced in the same way effectNameOf does in the
    // next test.
    EXPECT_EQ(collection.effects[0].first, std::string(aaxwrap::kBundleIdentifierPrefix) + "Modulithbridge Synth AAX");
    const HostDescriptor& effect = *collection.effects[0].second;
    EXPECT_EQ(effect.names, std::vector<std::string>{"Modulith 4 Synth"});
    EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{0x2000});
    ASSERT_EQ(effect.components.size(), 2u);
    EXPECT_EQ(effect.components[0].description.plugInID, aax::fourCC('O', 'R', 'V', 'N'));
    EXPECT_EQ(effect.components[0].description.outputStemFormat, aax::kStemFormatStereo);
    EXPECT_EQ(effect.components[1].description.plugInID, aax::fourCC('O', 'R', 'V', 'T'));
    EXPECT_EQ(effect.components[1].description.inputStemFormat, aax::kStemFormatMono);
    EXPECT_EQ(effect.components[1].description.outputStemFormat, aax::kStemFormatMono);
    for (const auto& component : effect.components) {
        EXPECT_FALSE(component.description.inputMidiNode);
        // Without MIDI the input node keeps its default name.
        EXPECT_EQ(component.description.inputMidiNodeName, "InputMIDI");
        EXPECT_TRUE(component.description.transportNode);
        // The instance has its own editor, so the host does not make one.
        EXPECT_FALSE(component.description.hostMadeEditor);
        EXPECT_EQ(component.description.manufacturerID, aax::fourCC('O', 'R', 'V', ' '));
        EXPECT_EQ(component.description.productID, aax::fourCC('T', 'W', 'D', '4'));
    }
    EXPECT_NE(effect.createGUI, nullptr);
    // No short name from the instance: the product string, cut to 16 characters.
    EXPECT_EQ(collection.packageNames, (std::vector<std::string>{"Modulith 4 Synth", "Modulith 4 Synth"}));
}

TEST_F(AaxTest, ShortNamesAreCutToSixteenCharacters)
{
    ::setenv("TW_FAKE_VST2", "product=A Very Long Product Name,shortname=Seventeen Letters", 1);
    HostCollection collection;
    aaxwrap::describeEffects(&collection);
    // "Seventeen Letters" has 17 characters and loses its last one; the product name in the first
    // entry is not cut.
    EXPECT_EQ(collection.packageNames, (std::vector<std::string>{"A Very Long Product Name", "Seventeen Letter"}));
    EXPECT_EQ(aaxwrap::effectNameOf("Modulith 4 Effect"), "Modulithbridge Effect AAX");
}

TEST_F(AaxTest, DescriptionFailures)
{
    ::setenv("TW_FAKE_VST2", "decline=1", 1);
    HostCollection collection;
    EXPECT_EQ(aaxwrap::describeEffects(&collection), aax::kResultNullObject);
    EXPECT_TRUE(collection.packageNames.empty());

    ::setenv("TW_FAKE_VST2", "product=Tinewood", 1);
    HostCollection noDescriptor;
    // A host that gives no descriptor also fails, and the instance opened for the description is
    // still closed.
    noDescriptor.giveDescriptors = false;
    EXPECT_EQ(aaxwrap::describeEffects(&noDescriptor), aax::kResultNullObject);
    EXPECT_EQ(log()->instancesClosed, log()->instancesCreated);

    HostCollection failing;
    // A failing name call has its code returned unchanged; package names and version were already
    // set when it failed.
    failing.failName = -20030;
    EXPECT_EQ(aaxwrap::describeEffects(&failing), -20030);
    EXPECT_TRUE(failing.effects.empty()) << "the effect is not added";
    EXPECT_EQ(failing.packageNames.size(), 2u) << "names and version are still set";
    EXPECT_EQ(failing.packageVersion, 1u);
    EXPECT_EQ(log()->instancesClosed, log()->instancesCreated);
}

// ---- Editor ----

struct Gui {
    // The GUI comes from the wrapper's GUI factory and is linked to no wrapper until initialize is
    // called.
    std::unique_ptr<aax::AAX_CEffectGUI> gui{aaxwrap::createVSTAAXWrapperGUI()};
    // The host's container: window and kind are what the GUI opens into, and sizes collects the
    // resize requests that reach it.
    HostViewContainer container;
};

TEST_F(AaxTest, TheEditorOpensIntoTheHostsWindowReportsItsSizeAndCloses)
{
    VSTAAXWrapper* wrapper = makeWrapper("editor=1");
    Gui view;
    view.gui->initialize(wrapper);
    aax::ViewSize size{};
    EXPECT_EQ(view.gui->getViewSize(&size), aax::kResultSuccess);
    EXPECT_EQ(size.vert, 480.0f) << "height first";
    EXPECT_EQ(size.horz, 640.0f);

    int window = 0;
    view.container.window = &window;
    // Linking a container opens the instance's editor with the host's native window pointer as the
    // effEditOpen value, and makes this GUI the wrapper's editor.
    view.gui->setViewContainer(&view.container);
    EXPECT_EQ(wrapper->editor(), view.gui.get());
    auto opened = callsOf(effEditOpen);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].value, reinterpret_cast<long long>(&window));

    // The instance resizes the host's window through the container: width in the index, height in the value.
    EXPECT_EQ(aaxwrap::aaxWrapperHostCallback(wrapper->effect(), audioMasterSizeWindow, 800, 300, nullptr, 0.0f), 1);
    ASSERT_EQ(view.container.sizes.size(), 1u);
    EXPECT_EQ(view.container.sizes[0].vert, 300.0f);
    EXPECT_EQ(view.container.sizes[0].horz, 800.0f);

    view.gui->idle();
    EXPECT_EQ(log()->count(effEditIdle), 1) << "an open editor draws in the GUI's idle calls";

    // Unlinking closes the editor and clears the wrapper's editor link, after which idle and
    // resize calls are dropped.
    view.gui->setViewContainer(nullptr);
    EXPECT_EQ(log()->count(effEditClose), 1);
    view.gui->idle();
    EXPECT_EQ(log()->count(effEditIdle), 1) << "a closed one is left alone";
    EXPECT_EQ(wrapper->editor(), nullptr);
    // The resize callback still answers 1 while the editor is closed.
    EXPECT_EQ(aaxwrap::aaxWrapperHostCallback(wrapper->effect(), audioMasterSizeWindow, 10, 10, nullptr, 0.0f), 1);
    EXPECT_EQ(view.container.sizes.size(), 1u) << "a closed editor resizes nothing";

    // Opened again into another window.
    int second = 0;
    HostViewContainer other;
    // A child-window container is opened into like the default kind.
    other.kind = aax::kViewContainerChildWindow;
    other.window = &second;
    view.gui->setViewContainer(&other);
    opened = callsOf(effEditOpen);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].value, reinterpret_cast<long long>(&second));
    view.gui->setViewContainer(nullptr);
}

TEST_F(AaxTest, ContainersWithoutANativeWindowOpenNothingButStillTakeResizes)
{
    VSTAAXWrapper* wrapper = makeWrapper("editor=1");
    Gui hostDrawn;
    hostDrawn.gui->initialize(wrapper);
    int window = 0;
    // A host-drawn container gets no effEditOpen even with a window set, but the GUI still becomes
    // the wrapper's editor and receives resizes.
    hostDrawn.container.kind = aax::kViewContainerHostDrawn;
    hostDrawn.container.window = &window;
    hostDrawn.gui->setViewContainer(&hostDrawn.container);
    EXPECT_EQ(log()->count(effEditOpen), 0);
    EXPECT_EQ(wrapper->editor(), hostDrawn.gui.get());
    aaxwrap::aaxWrapperHostCallback(wrapper->effect(), audioMasterSizeWindow, 200, 100, nullptr, 0.0f);
    EXPECT_EQ(hostDrawn.container.sizes.size(), 1u);
    hostDrawn.gui->setViewContainer(nullptr);

    Gui noWindow;
    noWindow.gui->initialize(wrapper);
    // A container with no window pointer opens nothing either.
    noWindow.gui->setViewContainer(&noWindow.container);
    EXPECT_EQ(log()->count(effEditOpen), 0);
    noWindow.gui->setViewContainer(nullptr);
}

TEST_F(AaxTest, WithoutARectangleOrAnInstanceTheSizeRequestFails)
{
    // rect=0: the instance gives no editor rectangle, so no view size can be reported.
    VSTAAXWrapper* noRect = makeWrapper("editor=1,rect=0");
    Gui view;
    view.gui->initialize(noRect);
    aax::ViewSize size{};
    EXPECT_EQ(view.gui->getViewSize(&size), aax::kResultNullObject);

    // decline=1 leaves the wrapper without an instance; the GUI still links to it and unlinks from
    // it.
    VSTAAXWrapper* none = makeWrapper("decline=1");
    Gui orphan;
    orphan.gui->initialize(none);
    EXPECT_EQ(orphan.gui->getViewSize(&size), aax::kResultNullObject);
    int window = 0;
    orphan.container.window = &window;
    orphan.gui->setViewContainer(&orphan.container);
    EXPECT_EQ(none->editor(), orphan.gui.get());
    orphan.gui->setViewContainer(nullptr);
    EXPECT_EQ(none->editor(), nullptr);

    Gui unlinked;
    // A GUI that was never initialised reports no size.
    EXPECT_EQ(unlinked.gui->getViewSize(&size), aax::kResultNullObject);
    unlinked.gui->setViewContainer(&unlinked.container); // no wrapper: nothing happens
    unlinked.gui->setViewContainer(nullptr);
}

} // namespace
} // namespace aaxtest
