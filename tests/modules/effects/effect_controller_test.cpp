// multi_module_proxy: hosted modules run inside the controller, between its send and return copies.

#include "engine/vocabulary.h"
#include "modules/effects/effect_controller.h"

#include "engine/ports.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace synth_test;
using stand_in::probeOf;

// Precondition: the record must come from standard_module_create<EffectController>, since the
// module state is cast to that class without any check.
EffectController& controllerOf(module_record* record)
{
    return *static_cast<EffectController*>(standard_module_of(record));
}

int host(module_record* controller, std::vector<module_record*> modules)
{
    // The module list is moved into a heap vector whose pointer becomes the dispatch payload for
    // kCapabilityMultiPointer; the dispatch result is returned unchanged, and the tests expect 1
    // when the list is accepted.
    return controller->dispatch(controller, kCapabilityMultiPointer,
                                new std::vector<module_record*>(std::move(modules)));
}

TEST(EffectController, IsAFourByFourClassModuleThatAnswersCode24Only)
{
    // The creation text gives sample rate, block size and instance name, here 44100, 1024 and
    // "fx".
    module_record* fx = standard_module_create<EffectController>("44100 1024 fx");
    ASSERT_TRUE(fx);
    EXPECT_STREQ(fx->type_name, "multi_module_proxy");
    EXPECT_STREQ(fx->instance_name, "fx");
    EXPECT_EQ(fx->input_count, 4);
    EXPECT_EQ(fx->output_count, 4);
    EXPECT_EQ(fx->can_do(fx, 24), 1);
    EXPECT_EQ(fx->can_do(fx, 0), 0);
    // Code 0 is not answered, so dispatching it returns 0, matching can_do.
    EXPECT_EQ(fx->dispatch(fx, 0, nullptr, 0), 0);
    EXPECT_EQ(fx->parameters->count, 0u);
    module_free_tree(fx);
}

// src -> fx in 1 -> send (out 3) -> h1 -> h2 -> return (in 3) -> fx out 1 -> sink. The hosted
// chain stands after the controller in the module list, yet the sink hears it in the same block.
TEST(EffectController, RunsTheHostedChainBetweenSendAndReturnWithinTheSubBlock)
{
    module_record *fx = nullptr, *h1 = nullptr, *h2 = nullptr, *h3 = nullptr, *sink = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        module_record* src = s.add("src", stand_in::probe_new, true, "0.5");
        fx = s.add("fx", standard_module_create<EffectController>, true, nullptr);
        h1 = s.add("h1", stand_in::probe_new, true, "0.125");
        h2 = s.add("h2", stand_in::probe_new, true, "0.25");
        h3 = s.add("h3", stand_in::probe_new, true, nullptr);
        sink = s.add("sink", stand_in::probe_new, true, nullptr);
        return s.connect(src, 1, fx, 1, false) == 1 && s.connect(fx, 3, h1, 1, false) == 1 &&
               s.connect(h1, 1, h2, 1, false) == 1 && s.connect(h2, 1, fx, 3, false) == 1 &&
               s.connect(fx, 1, sink, 1, false) == 1;
    });
    ASSERT_TRUE(synth);
    // h3 is hosted although nothing connects to it, so a hosted module need not sit on the
    // send/return path.
    EXPECT_EQ(host(fx, {h1, h2, h3}), 1);
    EXPECT_EQ(controllerOf(fx).hostedModules(), (std::vector<module_record*>{h1, h2, h3}));
    // Once hosted, a module's processable flag is cleared, so the graph stops running it directly
    // and only the controller runs it.
    for (module_record* m : {h1, h2, h3})
        EXPECT_EQ(m->processable, 0);

    synth->processBlock(nullptr, nullptr, 600, nullptr, 0);
    // The sink hears the sum of the three probe levels: 0.5 + 0.125 + 0.25 = 0.875.
    EXPECT_EQ(module_get_input_buffer(sink, 1)[0], 0.875f);
    // A 600-frame block is split into sub-blocks of 512 and 600 - 512 = 88 frames, and the hosted
    // chain runs once in each.
    EXPECT_EQ(probeOf(h1).frames, (std::vector<int>{512, 88}));
    EXPECT_EQ(probeOf(h2).frames, (std::vector<int>{512, 88}));

    // A second list replaces the first; h1 stays out of the graph's walk and is run by no one.
    EXPECT_EQ(host(fx, {h2}), 1);
    synth->processBlock(nullptr, nullptr, 100, nullptr, 0);
    // h1 keeps its two earlier calls while h2 gains one, so only the current list is run.
    EXPECT_EQ(probeOf(h1).frames.size(), 2u);
    EXPECT_EQ(probeOf(h2).frames.size(), 3u);
    EXPECT_EQ(h1->processable, 0);
}

TEST(EffectController, WithoutHostedModulesItCopiesInputsToSendsAndReturnsToOutputs)
{
    module_record* fx = nullptr;
    std::vector<module_record*> sinks;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        fx = s.add("fx", standard_module_create<EffectController>, true, nullptr);
        const char* levels[] = {"0.125", "0.25", "0.375", "0.5"};
        for (int i = 1; i <= 4; ++i) {
            module_record* in = s.add(("in" + std::to_string(i)).c_str(), stand_in::probe_new, true, levels[i - 1]);
            module_record* out = s.add(("out" + std::to_string(i)).c_str(), stand_in::probe_new, true, nullptr);
            s.connect(in, 1, fx, i, false);
            s.connect(fx, i, out, 1, false);
            sinks.push_back(out);
        }
        return true;
    });
    ASSERT_TRUE(synth);
    synth->processBlock(nullptr, nullptr, 8, nullptr, 0);  // the inputs run after fx: fills them
    synth->processBlock(nullptr, nullptr, 8, nullptr, 0);
    // Inputs 1 and 2 go to sends 3 and 4, and returns 3 and 4 go to outputs 1 and 2. So output 1
    // carries in3's 0.375, output 2 carries in4's 0.5, output 3 carries in1's 0.125 and output 4
    // carries in2's 0.25.
    const float expected[] = {0.375f, 0.5f, 0.125f, 0.25f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(module_get_input_buffer(sinks[static_cast<std::size_t>(i)], 1)[7], expected[i]) << "out " << i + 1;
}

} // namespace
