// The two small class modules: MicroDelay delays by whole samples (sample rate times "delay",
// truncated), KorvelGain glides its factor linearly over sampleRate / 100 frames. Both are created
// from a creation text and run through their record, as a graph runs them.

#include "modules/effects/micro_delay.h"
#include "engine/module.h"
#include "modules/resonator_instruments/korvel_gain.h"
#include "engine/standard_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
using Record = std::unique_ptr<module_record, TreeDeleter>;

// A record of a one-in, one-out class module with its buffers bound to caller-owned arrays.
template <typename Class>
class Bench {
public:
    explicit Bench(const char* creationText) : record(standard_module_create<Class>(creationText))
    {
        auto** table = static_cast<float**>(std::calloc(2, sizeof(float*)));
        table[0] = input;
        table[1] = output;
        record->buffer_table = table;
    }

    Class& module() { return *static_cast<Class*>(module_state(record.get())); }

    void setValue(int id, float value)
    {
        parameter_event event{};
        event.kind = kParameterEventValue;
        event.parameter_id = id;
        event.value = value;
        record->apply_parameter_event(record.get(), &event);
    }

    // Feeds `samples` through the module in blocks of `block` frames; returns the output.
    std::vector<float> run(const std::vector<float>& samples, std::size_t block)
    {
        std::vector<float> out;
        for (std::size_t start = 0; start < samples.size(); start += block) {
            const std::size_t n = std::min(block, samples.size() - start);
            std::copy(samples.begin() + start, samples.begin() + start + n, input);
            record->process(record.get(), static_cast<int>(n));
            out.insert(out.end(), output, output + n);
        }
        return out;
    }

    Record record;
    float input[512] = {};
    float output[512] = {};
};

std::vector<float> ramp(std::size_t n)
{
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = static_cast<float>(i + 1);
    return samples;
}

// The first output frame at which the input's first sample (1) appears.
std::size_t latency(const std::vector<float>& out)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == 1.0f)
            return i;
    return out.size();
}

TEST(MicroDelay, DelaysByTheTruncatedSampleCount)
{
    struct Case {
        const char* creation;
        float seconds;  // NaN: keep the default
        std::size_t samples;
    };
    const Case cases[] = {
        {"44100 1024 d", 0.002f, 88},   // 88.2
        {"44100 1024 d", -1.0f, 88},    // the default is 0.002
        {"44100 1024 d", 0.005f, 220},  // 220.5
        {"48000 1024 d", 0.002f, 96},
        {"44100 1024 d", 0.0f, 0},
        {"44100 1024 d", 0.0001f, 4},   // 4.41
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.creation) + " " + std::to_string(c.seconds));
        Bench<MicroDelay> bench(c.creation);
        if (c.seconds >= 0.0f)
            bench.setValue(MicroDelay::kDelayId, c.seconds);
        const std::vector<float> in = ramp(1000);
        const std::vector<float> out = bench.run(in, 64);
        EXPECT_EQ(latency(out), c.samples);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i >= c.samples ? in[i - c.samples] : 0.0f) << "frame " << i;
    }
}

TEST(MicroDelay, TheDelayChangesAtBlockBoundariesAndTheRingCarriesOver)
{
    Bench<MicroDelay> bench("44100 1024 d");
    const std::vector<float> in = ramp(512);
    std::vector<float> out = bench.run(std::vector<float>(in.begin(), in.begin() + 256), 256);
    bench.setValue(MicroDelay::kDelayId, 0.001f);  // 44 samples from the next block on
    const std::vector<float> rest = bench.run(std::vector<float>(in.begin() + 256, in.end()), 256);
    EXPECT_EQ(out[255], in[255 - 88]);
    EXPECT_EQ(rest[0], in[256 - 44]);
    EXPECT_EQ(rest[255], in[511 - 44]);
}

TEST(MicroDelay, ADelayBeyondTheRingIsHeldAtTheLongestItCanDelay)
{
    Bench<MicroDelay> bench("44100 1024 d");
    EXPECT_EQ(bench.module().delay.getUnit(), UnitMilliseconds);
    bench.setValue(MicroDelay::kDelayId, 1.0f);  // plain values are not clamped by the parameter
    EXPECT_EQ(bench.module().delaySamples(), MicroDelay::kRingLength - 1);
    bench.setValue(MicroDelay::kDelayId, -0.5f);
    EXPECT_EQ(bench.module().delaySamples(), 0);
}

TEST(KorvelGain, MultipliesByExactlyOneRightAfterCreation)
{
    Bench<KorvelGain> bench("44100 1024 g");
    EXPECT_STREQ(bench.record->type_name, "korvel_gain");
    Parameter* gain = bench.module().getParameter(KorvelGain::kGainId);
    ASSERT_NE(gain, nullptr);
    EXPECT_STREQ(gain->getName(), "gain");
    EXPECT_EQ(gain->getUnit(), UnitGainDecibel);
    const std::vector<float> in(300, 0.3f);
    EXPECT_EQ(bench.run(in, 100), in);
}

TEST(KorvelGain, AGainChangeGlidesLinearlyOverTenMilliseconds)
{
    Bench<KorvelGain> bench("44100 1024 g");
    bench.setValue(KorvelGain::kGainId, KorvelGain::kMaximumGain);
    const std::vector<float> out = bench.run(std::vector<float>(1024, 1.0f), 128);
    const int glide = 441;  // 44100 / 100
    EXPECT_EQ(out[0], 1.0f);  // each frame uses the factor before its step
    const float step = (KorvelGain::kMaximumGain - 1.0f) / glide;
    for (int i : {1, 100, 220, 440})
        EXPECT_NEAR(out[i], 1.0f + step * i, 1e-4f) << "frame " << i;
    EXPECT_LT(out[glide - 1], KorvelGain::kMaximumGain);
    for (int i = glide; i < 1024; ++i)
        ASSERT_EQ(out[i], KorvelGain::kMaximumGain) << "frame " << i;
}

TEST(KorvelGain, ResetEndsAGlideAndTheGlideLengthFollowsTheSampleRate)
{
    Bench<KorvelGain> bench("22050 1024 g");
    EXPECT_EQ(bench.module().gain.store.steps, 220);
    bench.setValue(KorvelGain::kGainId, KorvelGain::kMinimumGain);
    bench.record->reset(bench.record.get());
    EXPECT_EQ(bench.run({2.0f}, 1)[0], 2.0f * KorvelGain::kMinimumGain);
}

} // namespace
