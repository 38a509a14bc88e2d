// The direct parameter proxy: what it sends to its target and when, its reasons, its
// auto-modulator, voice-copy binding and refused codes.

#include "modules/modulation/direct_param_proxy.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "parameters/direct_parameter.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <istream>
#include <utility>
#include <vector>

namespace {

// A module with one plain parameter (id 5) that records every notification of it.
class ProxyTarget : public StandardModule {
public:
    // The proxy is bound to this module through its record and the parameter id 5.
    static constexpr const char* typeId = "proxy_target";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 0;

    void initParameters(std::istream&) override
    {
        gain.id = 5;
        gain.name = "gain";
        // The range is set very wide so that every value the tests send lies inside it.
        gain.min = -1e30f;
        gain.max = 1e30f;
        addParameter(&gain, 0);
        // Each time parameters are initialized, the log starts empty.
        notes.clear();
    }
    void process(std::uint32_t) override {}
    void notify(std::int32_t id, std::int32_t reason) override
    {
        // Only parameter 5 is logged, with the value it already holds when it is notified.
        if (id == 5)
            notes.emplace_back(reason, gain.value);
    }

    DirectParameter gain;
    std::vector<std::pair<int, float>> notes;  // (reason, value) of each notification
};

class Proxy : public ::testing::Test {
protected:
    Proxy()
    {
        EXPECT_EQ(connect_output_to_input(source.get(), 1, proxy.record(), 1), 1);
    }

    ProxyTarget& target() { return targetRig.module(); }
    void input(float x) { std::fill(proxy.audioIn(1).begin(), proxy.audioIn(1).end(), x); }

    MidiRig<DirectParamProxy> proxy;
    MidiRig<ProxyTarget> targetRig;
    RecordPtr source{create_module_from_line("0 1 source")};
};

TEST_F(Proxy, SendsScaledInputPlusOffsetWhenTheFirstSampleChanges)
{
    // Parameter 2 is the scale and parameter 1 the offset: the sent value is input × 2 + 0.5.
    proxy.set(2, 2.0f);
    proxy.set(1, 0.5f);
    EXPECT_TRUE(target().notes.empty());  // unbound: nothing is sent
    // Code 16 binds the proxy to parameter 5 of the target and sends the current value at once.
    // That send accounts for the second notification.
    EXPECT_EQ(proxy.dispatch(16, targetRig.record(), 5), 1);
    ASSERT_EQ(target().notes.size(), 2u);  // the event's own notification, then the proxy's
    // Reason 1 is used before any processing has happened, as when the module is asleep.
    EXPECT_EQ(target().notes.back(), std::make_pair(1, 0.5f));

    input(0.25f);
    proxy.run();
    // 0.25 × 2 + 0.5 = 1. Reason 2 marks a value sent from processing.
    EXPECT_EQ(target().gain.value, 1.0f);
    EXPECT_EQ(target().notes.back(), std::make_pair(2, 1.0f));
    const std::size_t sent = target().notes.size();
    proxy.run();
    EXPECT_EQ(target().notes.size(), sent);  // an input that holds still sends nothing
    input(0.3f);
    proxy.audioIn(1)[1] = 9.0f;  // only the first sample counts
    proxy.run();
    // 0.3 × 2 + 0.5 = 1.1. The 9 in sample 1 has no effect.
    EXPECT_FLOAT_EQ(target().gain.value, 1.1f);
}

TEST_F(Proxy, OwnParameterChangesSendAtOnceWithTheReasonOfTheirState)
{
    proxy.dispatch(16, targetRig.record(), 5);
    proxy.run();  // processed
    proxy.set(1, 1.0f);
    // The last call was a process, so the change goes out with reason 2.
    EXPECT_EQ(target().notes.back(), std::make_pair(2, 1.0f));
    proxy.record()->idle_process(proxy.record(), 64);  // asleep
    proxy.set(1, 2.0f);
    // After an idle_process call, the proxy counts as asleep and sends with reason 1.
    EXPECT_EQ(target().notes.back(), std::make_pair(1, 2.0f));

    proxy.set(2744, 0.25f);  // the auto-modulator of ParamValue
    // The auto-modulator adds to the offset: 2 + 0.25 = 2.25. The input is still 0 and the scale
    // is left at its default.
    EXPECT_EQ(target().gain.value, 2.25f);
    input(1.0f);
    proxy.record()->idle_process(proxy.record(), 64);  // polled asleep too
    // Idle processing still reads the input: 1 × 1 + 2.25 = 3.25, sent with the asleep reason.
    EXPECT_EQ(target().notes.back(), std::make_pair(1, 3.25f));
}

TEST_F(Proxy, RegistrationAndRefusedCodes)
{
    EXPECT_NE(module_find_parameter_by_id(proxy.record(), 1), nullptr);
    EXPECT_NE(module_find_parameter_by_id(proxy.record(), 2), nullptr);
    // The auto-modulator's id is 2744, which is 2743 above the id 1 of ParamValue.
    parameter_node* modulator = module_find_parameter_by_id(proxy.record(), 2744);
    ASSERT_NE(modulator, nullptr);
    EXPECT_EQ(std::string(modulator->parameter->getName()), "ParamValue_auto_modulator");
    EXPECT_EQ(proxy.canDo(16), 1);
    EXPECT_EQ(proxy.canDo(15), 0);
    // A refused code returns 0 and leaves the proxy unbound.
    EXPECT_EQ(proxy.dispatch(15, targetRig.record(), 5), 0);
    EXPECT_EQ(proxy.module().targetModule, nullptr);
    EXPECT_EQ(proxy.record()->output_count, 0);
}

TEST_F(Proxy, WithoutAnInputTheProxyStillSendsItsParameters)
{
    MidiRig<DirectParamProxy> loose;
    loose.dispatch(16, targetRig.record(), 5);
    std::fill(loose.audioIn(1).begin(), loose.audioIn(1).end(), 0.5f);
    loose.run();
    // The offset is still 0 and the input is not read, so the target gets 0.
    EXPECT_EQ(target().gain.value, 0.0f);  // the free input is not read
    loose.set(1, 0.75f);
    EXPECT_EQ(target().gain.value, 0.75f);
}

TEST_F(Proxy, BindingAPolyphonicProxyBindsVoiceCopyKToTargetCopyK)
{
    MidiRig<DirectParamProxy> proxyCopy;
    MidiRig<ProxyTarget> targetCopy;
    // After enslaving, the copies follow what is done to the master records.
    ASSERT_EQ(module_enslave(proxy.record(), proxyCopy.record()), 1);
    ASSERT_EQ(module_enslave(targetRig.record(), targetCopy.record()), 1);
    proxy.set(1, 0.5f);
    proxyCopy.set(1, 0.25f);
    proxy.dispatch(16, targetRig.record(), 5);
    // Binding the master also binds its copy, to the matching copy of the target with the same
    // parameter id.
    EXPECT_EQ(proxyCopy.module().targetModule, targetCopy.record());
    EXPECT_EQ(proxyCopy.module().targetParameterId, 5);
    EXPECT_EQ(target().gain.value, 0.5f);
    // Each copy still sends its own offset, so the target copy gets 0.25 while the master target
    // gets 0.5.
    EXPECT_EQ(targetCopy.module().gain.value, 0.25f);
}

} // namespace
