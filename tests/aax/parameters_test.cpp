// The parameters the wrapper builds in its initialisation hook, and changes in both directions.

#include "tests/aax/aax_fixture.h"

namespace aaxtest {
namespace {

using namespace vst2;

TEST_F(AaxTest, BypassFirstThenOneParameterPerInstanceParameterInIndexOrder)
{
    // Twelve instance parameters give thirteen platform parameters, because bypass comes first.
    VSTAAXWrapper* wrapper = makeWrapper("params=12");
    const aax::AAX_CParameterManager& manager = wrapper->parameterManager();
    ASSERT_EQ(manager.count(), 13);

    // Bypass is a two-step discrete parameter that defaults to 0 and reads "bypass" there.
    const aax::Parameter* bypass = manager.at(0);
    EXPECT_EQ(bypass->identifier(), "MasterBypassID");
    EXPECT_EQ(bypass->name(), "Master Bypass");
    EXPECT_EQ(bypass->numberOfSteps(), 2);
    EXPECT_EQ(bypass->type(), aax::kParameterTypeDiscrete);
    EXPECT_TRUE(bypass->automatable());
    EXPECT_EQ(bypass->normalizedDefaultValue(), 0.0);
    EXPECT_EQ(bypass->valueText(), "bypass");

    ASSERT_EQ(wrapper->parameters().size(), 12u);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const aax::Parameter* parameter = manager.at(i + 1);
        // Manager entries from index 1 on are the same objects as wrapper->parameters(), shifted
        // by one for the bypass.
        EXPECT_EQ(parameter, wrapper->parameters()[static_cast<std::size_t>(i)]);
        // Identifiers are the instance parameter index in decimal.
        EXPECT_EQ(parameter->identifier(), std::to_string(i));
        EXPECT_EQ(wrapper->parameterIdentifiers()[static_cast<std::size_t>(i)], std::to_string(i));
        EXPECT_EQ(parameter->name(), "Group - Parameter " + std::to_string(i));
        EXPECT_EQ(wrapper->parameterNames()[static_cast<std::size_t>(i)], parameter->name());
        EXPECT_TRUE(parameter->automatable());
        // The fake's values start at 0.1 · (i mod 10): the defaults are the instance's own values.
        EXPECT_FLOAT_EQ(static_cast<float>(parameter->normalizedDefaultValue()), 0.1f * static_cast<float>(i % 10));
        EXPECT_EQ(parameter->type(), aax::kParameterTypeContinuous);
    }
    // Manager index 4 is instance parameter 3, whose default of 0.1 · 3 prints as "0.30".
    EXPECT_EQ(manager.at(4)->valueText(), "0.30") << "two decimals";

    // Long names were asked with a 2048-byte buffer.
    const auto asked = callsOf(effVendorSpecific);
    ASSERT_EQ(asked.size(), 12u);
    // Each long-name request uses this vendor-specific index, the buffer size in opt and the
    // parameter index in value, so the sixth request asks for parameter 5.
    EXPECT_EQ(asked[0].index, 0x6010);
    EXPECT_EQ(asked[0].opt, 2048.0f);
    EXPECT_EQ(asked[5].value, 5);
}

TEST_F(AaxTest, RefusedLongNamesFallBackToTheShortNames)
{
    // With long names refused, the fake's default three parameters keep their short names P0 to
    // P2; manager index 3 is parameter 2.
    VSTAAXWrapper* wrapper = makeWrapper("longnames=0");
    ASSERT_EQ(wrapper->parameterNames().size(), 3u);
    EXPECT_EQ(wrapper->parameterNames()[2], "P2");
    EXPECT_EQ(wrapper->parameterManager().at(3)->name(), "P2");
}

TEST_F(AaxTest, AnInstanceWithoutParametersHasOnlyTheBypass)
{
    VSTAAXWrapper* wrapper = makeWrapper("params=0");
    ASSERT_EQ(wrapper->parameterManager().count(), 1);
    EXPECT_EQ(wrapper->parameterManager().at(0)->identifier(), "MasterBypassID");
    // An instance with no parameters is still switched on.
    EXPECT_TRUE(wrapper->resumed());
}

TEST_F(AaxTest, TheInstanceRunsAtTheHostsRateBeforeItIsSwitchedOn)
{
    controller.rate = 96000.0f;
    VSTAAXWrapper* wrapper = makeWrapper();
    const auto& calls = log()->calls;
    int rateAt = -1, resumeAt = -1;
    // The loop keeps the last position of each call, so the check needs the final rate setting to
    // come before the final switch-on.
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
        if (calls[static_cast<std::size_t>(i)].opcode == effSetSampleRate)
            rateAt = i;
        if (calls[static_cast<std::size_t>(i)].opcode == effMainsChanged && calls[static_cast<std::size_t>(i)].value == 1)
            resumeAt = i;
    }
    ASSERT_GE(rateAt, 0);
    EXPECT_EQ(calls[static_cast<std::size_t>(rateAt)].opt, 96000.0f);
    EXPECT_GT(resumeAt, rateAt);
    // No block size is sent during setup.
    EXPECT_EQ(log()->count(effSetBlockSize), 0);
    EXPECT_EQ(wrapper->sampleRate(), 96000.0);
    // The rate reaches both the wrapper and its time info.
    EXPECT_EQ(wrapper->timeInfo()->sampleRate, 96000.0);
    EXPECT_TRUE(wrapper->resumed());
}

TEST_F(AaxTest, HostChangesReachTheInstanceEvenWhenTheValueIsUnchanged)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    // Clearing the log leaves only the calls made by the two updates.
    log()->calls.clear();
    EXPECT_EQ(wrapper->updateParameterNormalizedValue("1", 0.75), aax::kResultSuccess);
    EXPECT_EQ(wrapper->updateParameterNormalizedValue("1", 0.75), aax::kResultSuccess);
    // Opcode -1 selects the logged setParameter calls; both identical updates reach the instance.
    const auto set = callsOf(-1);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[1].index, 1);
    EXPECT_EQ(set[1].opt, 0.75f);
    EXPECT_FLOAT_EQ(wrapper->effect()->getParameter(wrapper->effect(), 1), 0.75f);
    EXPECT_EQ(controller.eventsOf("changed").size(), 1u) << "the platform hears of the change once";

    // "3" is past the default three parameters, 0 to 2, and a null identifier is refused as well.
    EXPECT_EQ(wrapper->updateParameterNormalizedValue("3", 0.5), aax::kResultNoSuchParameter);
    EXPECT_EQ(wrapper->updateParameterNormalizedValue(nullptr, 0.5), aax::kResultNoSuchParameter);
}

TEST_F(AaxTest, InstanceAutomationPostsTheInstancesOwnValueAndItComesBack)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    AEffect* effect = wrapper->effect();
    // The instance holds 0.625 before the automation request.
    effect->setParameter(effect, 2, 0.625f);
    log()->calls.clear();

    // The value that comes with the request is not used.
    EXPECT_EQ(aaxwrap::aaxWrapperHostCallback(effect, audioMasterAutomate, 2, 0, nullptr, 0.1f), 0);
    const auto posted = controller.eventsOf("post");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].identifier, "2");
    EXPECT_EQ(posted[0].value, 0.625);
    EXPECT_EQ(wrapper->parameterManager().find("2")->normalizedValue(), 0.625);
    const auto echoed = callsOf(-1);
    ASSERT_EQ(echoed.size(), 1u) << "the host's echo reaches setParameter again";
    EXPECT_EQ(echoed[0].opt, 0.625f);

    // Gestures go to the platform's touch and release by identifier.
    aaxwrap::aaxWrapperHostCallback(effect, audioMasterBeginEdit, 1, 0, nullptr, 0.0f);
    aaxwrap::aaxWrapperHostCallback(effect, audioMasterEndEdit, 1, 0, nullptr, 0.0f);
    // Index 7 is no parameter and -1 is out of range, so these gestures are dropped and only
    // parameter 1 is touched and released.
    aaxwrap::aaxWrapperHostCallback(effect, audioMasterBeginEdit, 7, 0, nullptr, 0.0f);
    aaxwrap::aaxWrapperHostCallback(effect, audioMasterEndEdit, -1, 0, nullptr, 0.0f);
    ASSERT_EQ(controller.eventsOf("touch").size(), 1u);
    EXPECT_EQ(controller.eventsOf("touch")[0].identifier, "1");
    ASSERT_EQ(controller.eventsOf("release").size(), 1u);
    EXPECT_EQ(controller.eventsOf("release")[0].identifier, "1");
}

TEST_F(AaxTest, BypassShowsOnWhenTrueAndIsNeverSentToTheInstance)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    log()->calls.clear();
    // Bypass changes only update the bypass text, "on" at 1 and "bypass" at 0, and never call
    // setParameter.
    EXPECT_EQ(wrapper->updateParameterNormalizedValue("MasterBypassID", 1.0), aax::kResultSuccess);
    EXPECT_EQ(wrapper->parameterManager().find("MasterBypassID")->valueText(), "on");
    EXPECT_EQ(callsOf(-1).size(), 0u);
    EXPECT_EQ(wrapper->updateParameterNormalizedValue("MasterBypassID", 0.0), aax::kResultSuccess);
    EXPECT_EQ(wrapper->parameterManager().find("MasterBypassID")->valueText(), "bypass");
}

TEST_F(AaxTest, SettingOrGesturingAnUnknownIdentifierIsRefused)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    // Set, touch and release all refuse an unknown identifier, and the platform hears nothing.
    EXPECT_EQ(wrapper->setParameterNormalizedValue("99", 0.5), aax::kResultNoSuchParameter);
    EXPECT_EQ(wrapper->touchParameter("99"), aax::kResultNoSuchParameter);
    EXPECT_EQ(wrapper->releaseParameter("99"), aax::kResultNoSuchParameter);
    EXPECT_TRUE(controller.events.empty());
}

} // namespace
} // namespace aaxtest
