// Texts a host hands the wrapper for a value: the wrapper's own parameters (the "Internal MIDI"
// stand-ins and "ProgramChange") read one number in 0..1 and refuse everything else without
// throwing; the instrument's parameters read a number in their own unit, and every text they show
// reads back to itself. Checked on the fake instance, on tinewood_vst.so through the wrapper's
// loader, and in the built Tinewood.vst3 as a host loads it.
#include "tests/vst3/vst3_fixture.h"

#include "sdk/vst2/vendor_codes.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vst3test {
namespace {

// The instrument has 19 parameters: the first "Internal MIDI" parameter is 19, "ProgramChange" 2099.
constexpr int32 kInstrumentParameters = 19;
constexpr ParamID kFirstMidi = kInstrumentParameters;
constexpr ParamID kProgramChange = kInstrumentParameters + 2080;

std::u16string u16(const char16* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }

std::string ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A host's text as a String128-sized buffer with room to spare (a long text is not cut here).
std::vector<char16> hostText(const std::u16string& text)
{
    std::vector<char16> buffer(text.begin(), text.end());
    buffer.resize(std::max<size_t>(buffer.size() + 1, 128), 0);
    return buffer;
}

struct Refused {
    const char* name;
    std::u16string text;
    // A finite number, which an instrument parameter of a unit reads and limits to its range.
    bool finiteNumber = false;
};

// Texts no parameter of the wrapper's own reads. A host that cuts a pasted text inside a surrogate
// pair passes a lone surrogate.
const std::vector<Refused>& refusedTexts()
{
    static const std::vector<Refused> texts = {
        {"lone high surrogate", u"\xD800"},
        {"lone low surrogate", u"\xDC00"},
        {"number ending in a lone surrogate", u"0.5\xD83D"},
        {"character beyond ASCII", u"0.5\x00B5"},
        {"beyond a double", u"1e400"},
        {"not a number", u"-nan"},
        {"infinity in decibels", u"inf dB"},
        {"finite but far beyond 1", u"1e300", true},
        {"300 nines", std::u16string(300, u'9')},
        {"100 nines", std::u16string(100, u'9'), true},
        {"below 0", u"-0.1", true},
        {"above 1", u"1.5", true},
        {"a unit", u"0.5 Hz", true},
        {"two numbers", u"1 2"},
        {"empty", u""},
        {"a word", u"half"},
    };
    return texts;
}

// A host hands the value over as an address, and can hand a null one. This is the call as such a
// host makes it, through the interface's table of functions: getParamValueByString is slot 11 of
// IEditController (FUnknown's three, IPluginBase's two, then setComponentState, setState, getState,
// getParameterCount, getParameterInfo, getParamStringByValue).
tresult valueByStringAtAddress(IEditController* controller, ParamID id, TChar* text, ParamValue* value)
{
    using Function = tresult(PLUGIN_API*)(IEditController*, ParamID, TChar*, ParamValue*);
    void** table = *reinterpret_cast<void***>(controller);
    return reinterpret_cast<Function>(table[11])(controller, id, text, value);
}

// What every host call on the wrapper's own parameters must hold: refused texts are refused and
// leave the value alone, null pointers are refused, numbers in 0..1 and the parameters' own texts
// read.
void checkOwnParameterTexts(IEditController* controller)
{
    for (const ParamID id : {kFirstMidi, kProgramChange}) {
        SCOPED_TRACE(::testing::Message() << "parameter " << id);
        for (const Refused& r : refusedTexts()) {
            SCOPED_TRACE(r.name);
            std::vector<char16> text = hostText(r.text);
            ParamValue value = 0.75;
            EXPECT_EQ(controller->getParamValueByString(id, text.data(), value), kResultFalse);
            EXPECT_EQ(value, 0.75) << "a refused text leaves the value alone";
        }

        ParamValue value = 0.75;
        EXPECT_EQ(controller->getParamValueByString(id, nullptr, value), kResultFalse) << "null text";
        std::vector<char16> half = hostText(u"0.5");
        EXPECT_EQ(valueByStringAtAddress(controller, id, half.data(), nullptr), kResultFalse) << "null value";
        ASSERT_EQ(valueByStringAtAddress(controller, id, half.data(), &value), kResultOk)
            << "the same call with an address reads";
        EXPECT_EQ(value, 0.5);
        EXPECT_EQ(controller->getParamStringByValue(id, 0.5, nullptr), kResultFalse) << "null text";

        for (const double asked : {0.0, 0.25, 1.0 / 3.0, 1.0}) {
            String128 shown{};
            ASSERT_EQ(controller->getParamStringByValue(id, asked, shown), kResultOk);
            ParamValue read = -1.0;
            ASSERT_EQ(controller->getParamValueByString(id, shown, read), kResultOk) << ascii(u16(shown));
            EXPECT_NEAR(read, asked, 0.00005) << ascii(u16(shown));
        }
        for (const auto& [text, expected] : {std::pair{u" 0.25 ", 0.25}, std::pair{u"1", 1.0}, std::pair{u"0,5", 0.5}}) {
            std::vector<char16> typed = hostText(text);
            ParamValue read = -1.0;
            ASSERT_EQ(controller->getParamValueByString(id, typed.data(), read), kResultOk) << ascii(text);
            EXPECT_EQ(read, expected);
        }

        // Hosts ask for texts of any value; a huge one stays inside the host's 128 characters.
        char16 guarded[160];
        std::fill(std::begin(guarded), std::end(guarded), char16(0x5A5A));
        ASSERT_EQ(controller->getParamStringByValue(id, 1e300, guarded), kResultOk);
        EXPECT_LE(u16(guarded).size(), 127u);
        for (size_t i = 128; i < std::size(guarded); ++i)
            ASSERT_EQ(guarded[i], char16(0x5A5A)) << "written past the text at " << i;
    }
}

using OwnParameterText = WrapperTest;

TEST_F(OwnParameterText, TheWrappersOwnParametersReadOneNumberInZeroToOneAndRefuseTheRest)
{
    auto* plugin = makePlugin("params=19");
    ASSERT_EQ(lastInitialize, kResultOk);
    checkOwnParameterTexts(plugin);
}

} // namespace
} // namespace vst3test

#ifdef TW_PLUGIN_PATH
namespace vst3test {
namespace {

class InstrumentText : public WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        useLibrary(TW_PLUGIN_PATH);
        plugin = makePlugin();
        ASSERT_EQ(lastInitialize, kResultOk);
        ASSERT_EQ(plugin->effect()->numParams, kInstrumentParameters);
    }

    std::u16string textOf(ParamID id, ParamValue value)
    {
        String128 text{};
        EXPECT_EQ(plugin->getParamStringByValue(id, value, text), kResultOk);
        return u16(text);
    }

    GenericVst3Plugin* plugin = nullptr;
};

TEST_F(InstrumentText, TheWrappersOwnParametersReadOneNumberInZeroToOneAndRefuseTheRest)
{
    checkOwnParameterTexts(plugin);
}

enum : ParamID {
    kVolume = 0,
    kHammerHardness = 1,
    kBell = 2,
    kToneDecay = 3,
    kBellDecay = 4,
    kRelease = 5,
    kDamperNoise = 6,
    kPickupDistance = 7,
    kPickupOffset = 8,
    kPolyphony = 9,
    kFineTune = 11,
    kTranspose = 12,
    kBendRange = 13,
    kWheelVibrato = 14,
    kTremoloRate = 16,
    kTremoloMode = 17,
    kTremoloShape = 18,
};

// A typed value reads as the number in the parameter's unit, whose own text then shows it; a text
// that does not read as one is refused and never becomes the minimum or the maximum.
TEST_F(InstrumentText, TypedValuesReadInTheParametersOwnUnit)
{
    struct Typed {
        ParamID id;
        const char16_t* typed;
        const char16_t* shown; // null: refused
    } cases[] = {
        {kHammerHardness, u"1 kHz", u"1000Hz"},
        {kHammerHardness, u"1.5 kHz", u"1500Hz"},
        {kHammerHardness, u"700 Hz", u"700Hz"},
        {kHammerHardness, u"700", u"700Hz"},
        {kHammerHardness, u"1 s", nullptr},
        {kTremoloRate, u"0.2Hz", u"0.200Hz"},
        {kBellDecay, u"250 ms", u"0.250s"},
        {kRelease, u"250 ms", u"0.250s"},
        {kToneDecay, u"12.5 s", u"12.5s"},
        {kRelease, u"250 Hz", nullptr},
        {kVolume, u"-6 dB", u"-6.0dB"},
        {kVolume, u"-6", u"-6.0dB"},
        {kVolume, u"-inf dB", u"-60.0dB"},
        {kVolume, u"50 %", nullptr},
        {kVolume, u"100 Hz", nullptr},
        {kVolume, u"inf dB", nullptr},
        {kBell, u"+3 dB", u"3.0dB"},
        {kDamperNoise, u"50 %", u"50.0%"},
        {kPickupDistance, u"150%", u"150.0%"},
        {kDamperNoise, u"50 dB", nullptr},
        {kPickupOffset, u"0.5", u"0.50"},
        {kPickupOffset, u"1 2", nullptr},
        {kPickupOffset, u"0.5 %", nullptr},
        {kPolyphony, u"12", u"12"},
        {kPolyphony, u"1 2", nullptr},
        {kFineTune, u"-25 ct", u"-25.00ct"},
        {kTranspose, u"7 st", u"7.00st"},
        {kBendRange, u"5", u"5.00st"},
        {kTremoloShape, u"square", u"Square"},
        {kTremoloShape, u"Triangl", u"Triangle"},
        {kTremoloMode, u"Mono", u"Mono"},
        {kWheelVibrato, u"ON", u"On"},
        {kTremoloMode, u"Stereo 2", nullptr},
    };
    for (const Typed& c : cases) {
        SCOPED_TRACE(::testing::Message() << "parameter " << c.id << " typed \"" << ascii(c.typed) << "\"");
        std::vector<char16> text = hostText(c.typed);
        ParamValue read = 0.375;
        const tresult answer = plugin->getParamValueByString(c.id, text.data(), read);
        if (c.shown == nullptr) {
            EXPECT_EQ(answer, kResultFalse);
            EXPECT_EQ(read, 0.375) << "a refused text leaves the value alone";
            continue;
        }
        ASSERT_EQ(answer, kResultOk);
        EXPECT_EQ(ascii(textOf(c.id, read)), ascii(c.shown));
    }
}

TEST_F(InstrumentText, TheInstrumentsParametersRefuseWhatTheWrappersOwnRefuse)
{
    for (ParamID id = 0; id < kInstrumentParameters; ++id) {
        for (const Refused& r : refusedTexts()) {
            if (r.finiteNumber)
                continue;
            SCOPED_TRACE(::testing::Message() << "parameter " << id << ": " << r.name);
            std::vector<char16> text = hostText(r.text);
            ParamValue value = 0.75;
            EXPECT_EQ(plugin->getParamValueByString(id, text.data(), value), kResultFalse);
            EXPECT_EQ(value, 0.75);
        }
    }
}

// Every text a parameter shows reads back to itself: the whole texts VST 3 hosts show, and the texts
// of at most 8 characters that VST 2 hosts show ("-60.0dB", "-50.00ct", "Triangl").
TEST_F(InstrumentText, EveryParametersOwnTextsReadBack)
{
    vst2::AEffect* effect = plugin->effect();
    for (ParamID id = 0; id < kInstrumentParameters; ++id) {
        for (int step = 0; step <= 20; ++step) {
            const double value = step / 20.0;
            SCOPED_TRACE(::testing::Message() << "parameter " << id << " at " << value);
            const std::u16string whole = textOf(id, value);
            std::vector<char16> typed = hostText(whole);
            ParamValue read = -1.0;
            ASSERT_EQ(plugin->getParamValueByString(id, typed.data(), read), kResultOk) << ascii(whole);
            EXPECT_EQ(ascii(textOf(id, read)), ascii(whole));

            effect->setParameter(effect, static_cast<vst2::VstInt32>(id), static_cast<float>(value));
            char shown[vst2::kVstMaxParamStrLen + 1] = {};
            effect->dispatcher(effect, vst2::effGetParamDisplay, static_cast<vst2::VstInt32>(id), 0, shown, 0.0f);
            vst2::ParameterText record{};
            std::snprintf(record.text, sizeof record.text, "%s", shown);
            ASSERT_EQ(effect->dispatcher(effect, vst2::effVendorSpecific, vst2::kParameterValueOfText,
                                         static_cast<vst2::VstIntPtr>(id), &record, 0.0f),
                      1)
                << shown;
            effect->setParameter(effect, static_cast<vst2::VstInt32>(id), record.normalized);
            char again[vst2::kVstMaxParamStrLen + 1] = {};
            effect->dispatcher(effect, vst2::effGetParamDisplay, static_cast<vst2::VstInt32>(id), 0, again, 0.0f);
            EXPECT_STREQ(again, shown);
        }
    }
}

} // namespace
} // namespace vst3test
#endif

#if defined(TW_PLUGIN_PATH) && defined(TW_VST3_MODULE_PATH)
namespace vst3test {
namespace {

// The built bundle as a host loads it: its factory makes the plug-in, which loads tinewood_vst.so
// from beside the bundle; hostile texts and a null value are refused and the host goes on.
TEST_F(OwnParameterText, TheBundleRefusesHostileTextsAndTheHostGoesOn)
{
    void* module = ::dlopen(TW_VST3_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using Entry = bool (*)(void*);
    using Factory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(module, "ModuleEntry"));
    auto getFactory = reinterpret_cast<Factory>(::dlsym(module, "GetPluginFactory"));
    ASSERT_TRUE(entry != nullptr && getFactory != nullptr);
    ASSERT_TRUE(entry(module));
    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    IComponent* component = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid, reinterpret_cast<void**>(&component)), kResultOk);
    ASSERT_EQ(component->initialize(&host), kResultOk);
    IEditController* controller = nullptr;
    ASSERT_EQ(component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
    ASSERT_EQ(controller->getParameterCount(), kInstrumentParameters + 2081);

    checkOwnParameterTexts(controller);

    controller->release();
    component->terminate();
    component->release();
    factory->release();
    using Exit = bool (*)();
    if (auto exit = reinterpret_cast<Exit>(::dlsym(module, "ModuleExit")))
        exit();
    ::dlclose(module);
}

} // namespace
} // namespace vst3test
#endif
