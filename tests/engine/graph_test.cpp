// A hand-built graph run block by block the way the graph host runs it: modules created from init
// text, appended to a root container, wired, bound to the buffer pool, processed in list order.

#include "engine/buffer_pool.h"
#include "engine/module_tree.h"
#include "tests/engine/test_modules.h"

#include <gtest/gtest.h>

namespace {

using namespace test_modules;

struct PoolDeleter {
    void operator()(buffer_pool* pool) const { buffer_pool_free(pool); }
};

void processList(module_record* first, int frames)
{
    for (module_record* module = first; module; module = module->next_sibling) {
        if (module->first_child)
            processList(module->first_child, frames);
        else if (module->process && module->processable)
            module->process(module, frames);
    }
}

class HandBuiltGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.reset(parse_module_line("44100 1024 0 0 main_synth synth"));
        ASSERT_TRUE(root);
        source = test_source_new("44100 1024 osc");
        gain = test_gain_new("44100 1024 2 amp");
        sink = test_sink_new("44100 1024 4 out");
        ASSERT_TRUE(source && gain && sink);
        module_append_child(root.get(), source);
        module_append_child(root.get(), gain);
        // Two more voices of the gain, built by the same constructor, each with its own gain.
        for (const char* init : {"44100 1024 3 amp", "44100 1024 4 amp"}) {
            module_record* copy = test_gain_new(init);
            ASSERT_TRUE(copy);
            module_append_child(root.get(), copy);
            ASSERT_EQ(module_enslave(gain, copy), 1);
        }
        module_append_child(root.get(), sink);
    }

    std::unique_ptr<module_record, TreeDeleter> root;
    module_record* source = nullptr;
    module_record* gain = nullptr;
    module_record* sink = nullptr;
};

TEST_F(HandBuiltGraph, RunsSourceThroughMonoAndPolyGainsIntoTheSink)
{
    EXPECT_STREQ(root->type_name, "main_synth");
    EXPECT_STREQ(root->instance_name, "synth");
    ASSERT_EQ(module_count_voices(gain), 3);

    // mono -> poly: the source feeds the master and both voice copies.
    ASSERT_EQ(module_connect_polyphonic(source, 1, gain, 1), 1);
    // poly -> mono: master into sink input 1, the oldest copy into 2, the newest into 3.
    ASSERT_EQ(module_connect_voices_to(gain, 1, sink, 1, 1), 1);
    // mono -> mono: the same source output also feeds sink input 4 directly.
    ASSERT_EQ(connect_output_to_input(source, 1, sink, 4), 1);

    std::unique_ptr<buffer_pool, PoolDeleter> pool(buffer_pool_new(512));
    ASSERT_TRUE(pool);
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    EXPECT_EQ(pool->audio.count, 4);  // one buffer per net: the source's and each gain's

    const int blocks[] = {64, 64, 100, 512};
    int total = 0;
    for (int frames : blocks) {
        processList(root.get(), frames);
        total += frames;
    }

    for (int input = 1; input <= 4; ++input)
        ASSERT_EQ(captured(sink, input).size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        const float x = static_cast<float>(i + 1);
        ASSERT_EQ(captured(sink, 1)[i], 2.0f * x) << i;
        ASSERT_EQ(captured(sink, 2)[i], 3.0f * x) << i;
        ASSERT_EQ(captured(sink, 3)[i], 4.0f * x) << i;
        ASSERT_EQ(captured(sink, 4)[i], x) << i;
    }
}

TEST_F(HandBuiltGraph, ParameterEventsReachEachVoiceThroughItsOwnRecord)
{
    ASSERT_EQ(module_connect_polyphonic(source, 1, gain, 1), 1);
    ASSERT_EQ(module_connect_voices_to(gain, 1, sink, 1, 1), 1);
    std::unique_ptr<buffer_pool, PoolDeleter> pool(buffer_pool_new(512));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);

    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = 1;
    event.value = 0.5f;
    module_record* newest = module_get_voice(gain, 2);
    ASSERT_EQ(newest->apply_parameter_event(newest, &event), 0);

    processList(root.get(), 8);
    EXPECT_EQ(captured(sink, 1)[7], 16.0f);  // master: 2 x 8
    EXPECT_EQ(captured(sink, 2)[7], 24.0f);  // oldest copy: 3 x 8
    EXPECT_EQ(captured(sink, 3)[7], 4.0f);   // newest copy: now 0.5 x 8
    EXPECT_EQ(captured(sink, 4)[7], 0.0f);   // unconnected: the silence buffer
}

TEST_F(HandBuiltGraph, AModuleThatIsNotProcessableIsSkipped)
{
    ASSERT_EQ(connect_output_to_input(source, 1, gain, 1), 1);
    ASSERT_EQ(connect_output_to_input(gain, 1, sink, 1), 1);
    std::unique_ptr<buffer_pool, PoolDeleter> pool(buffer_pool_new(512));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    processList(root.get(), 4);
    gain->processable = 0;
    processList(root.get(), 4);
    // The gain's output buffer keeps the first block's values.
    EXPECT_EQ(captured(sink, 1), (std::vector<float>{2, 4, 6, 8, 2, 4, 6, 8}));
}

} // namespace
