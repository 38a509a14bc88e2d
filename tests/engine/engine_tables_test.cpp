// Tempo-sync tables, the AIFF rate table, fast_exp2 and the power follower.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/dsp/power_follower.h"

namespace {

TEST(SyncDivisions, RateTableFollowsTheLabels)
{
    const char* const* labels = sync_division_labels();
    const float* rates = sync_rate_table();
    EXPECT_STREQ(labels[0], "Off");
    EXPECT_STREQ(labels[24], "1/8t");
    EXPECT_FLOAT_EQ(rates[0], 4.0f);
    // Every group of three is dotted, plain, triplet: 3/2 and 2/3 of the plain note.
    for (int plain = 2; plain < kSyncDivisionCount; plain += 3) {
        SCOPED_TRACE(labels[plain]);
        EXPECT_EQ(std::string(labels[plain - 1]), std::string(labels[plain]) + "d");
        EXPECT_EQ(std::string(labels[plain + 1]), std::string(labels[plain]) + "t");
        EXPECT_FLOAT_EQ(rates[plain - 1], 1.5f * rates[plain]);
        if (plain + 1 < kSyncDivisionCount - 1) {
            EXPECT_NEAR(rates[plain + 1], rates[plain] * 2.0f / 3.0f, 1e-5f);
        }
    }
    // The last triplet is 1/6, not the 1/3 the pattern would give.
    EXPECT_NEAR(rates[24], 1.0f / 6.0f, 1e-7f);
    const struct { int index; float beats; } spot[] = {
        {1, 96}, {3, 42.667f}, {8, 16}, {12, 5.333f}, {14, 4}, {20, 1}, {21, 0.6667f}, {23, 0.5f},
    };
    for (const auto& s : spot)
        EXPECT_NEAR(rates[s.index], s.beats, 1e-3f) << s.index;
}

TEST(SyncDivisions, PeriodTableInTripletPlainDottedGroups)
{
    const double expected[kSyncPeriodCount] = {
        1.0 / 12, 1.0 / 8, 3.0 / 16, 1.0 / 6, 1.0 / 4, 3.0 / 8, 1.0 / 3, 1.0 / 2, 3.0 / 4, 2.0 / 3, 1, 3.0 / 2,
        4.0 / 3, 2, 3, 8.0 / 3, 4, 6, 16.0 / 3, 8, 12, 32.0 / 3, 16, 24,
    };
    for (int i = 0; i < kSyncPeriodCount; ++i)
        EXPECT_FLOAT_EQ(sync_period_table()[i], static_cast<float>(expected[i])) << i;
}

TEST(SyncDivisions, PackedPanelTextsHoldFixedWidthFields)
{
    const std::string packed = kSyncDivisionPanelLabels;
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed.front(), '"');
    EXPECT_EQ(packed.back(), '"');
    const std::string body = packed.substr(1, packed.size() - 2);
    ASSERT_EQ(body.size(), 4u * kSyncDivisionCount);
    for (int i = 0; i < kSyncDivisionCount; ++i) {
        std::string field = body.substr(4u * static_cast<unsigned>(i), 4);
        field.erase(field.find_last_not_of(' ') + 1);
        EXPECT_EQ(field, sync_division_labels()[i]) << i;
    }

    const std::string ratios = kSyncRatioPanelLabels;
    EXPECT_EQ(ratios.front(), '"');
    EXPECT_EQ(ratios.back(), '"');
    const std::string ratioBody = ratios.substr(1, ratios.size() - 2);
    EXPECT_EQ(ratioBody.size() % 3, 0u);
    EXPECT_EQ(ratioBody.substr(0, 6), "1/41/2");
    EXPECT_EQ(ratioBody.substr(ratioBody.size() - 3), " 64");
}

TEST(SyncDivisions, MidiValueToIndexAndBack)
{
    const struct { float midi; int index; } cases[] = {
        {0, 0}, {-5, 0}, {5.3f, 1}, {64, 12}, {126, 23}, {127, 23}, {1e30f, 23}, {-1e30f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiToSyncDivisionIndex(c.midi), c.index) << c.midi;
    for (int i = 0; i < kSyncPeriodCount; ++i) {
        const float middle = syncDivisionIndexToMidi(i);
        EXPECT_FLOAT_EQ(middle, (127.0f * i + 63.5f) / 24.0f);
        EXPECT_EQ(midiToSyncDivisionIndex(middle), i);
    }
}

TEST(SyncDivisions, NearestDivisionPrefersTheLowerIndexOnTies)
{
    const struct { float beats; int index; } cases[] = {
        {0.3f, 6},          // 1/3
        {20.0f, 22},        // exactly between 16 (22) and 24 (23)
        {1.25f, 12},        // 4/3 lies closer than 1 or 3/2
        {0.0f, 0}, {-7.0f, 0}, {1000.0f, 23}, {2.1f, 13}, {5.5f, 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearestSyncDivision(c.beats), c.index) << c.beats;
    for (int i = 0; i < kSyncPeriodCount; ++i)
        EXPECT_EQ(nearestSyncDivision(sync_period_table()[i]), i);
}

// The 80-bit extended number of an AIFF "COMM" chunk, read back.
double decodeExtended(const std::vector<std::uint8_t>& bytes)
{
    const int exponent = ((bytes[0] & 0x7F) << 8 | bytes[1]) - 16383;
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = mantissa << 8 | bytes[static_cast<std::size_t>(i)];
    return std::ldexp(static_cast<double>(mantissa), exponent - 63);
}

TEST(AiffRates, TenBigEndianExtendedBytesPerRate)
{
    const auto& table = aiff_sample_rate_table();
    const std::vector<std::uint8_t> expected44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(table.count(44100));
    EXPECT_EQ(table.at(44100), expected44100);
    EXPECT_EQ(table.count(12000), 0u);
    EXPECT_EQ(table.size(), 19u);

    const int rates[] = {8000, 11025, 16000, 22050, 32000, 37800, 44056, 44100, 47250, 48000,
                         50000, 50400, 88200, 96000, 176400, 192000, 352800, 2822400, 5644800};
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(table.count(rate));
        const auto& bytes = table.at(rate);
        ASSERT_EQ(bytes.size(), 10u);
        EXPECT_EQ(decodeExtended(bytes), rate);
        // On x86 the compiler's own long double is this format, little-endian.
        if constexpr (std::numeric_limits<long double>::digits == 64) {
            const long double value = rate;
            unsigned char native[sizeof(long double)] = {};
            std::memcpy(native, &value, sizeof value);
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(bytes[static_cast<std::size_t>(i)], native[9 - i]) << i;
        }
    }
}

TEST(FastExp2, ExactAtWholeNumbers)
{
    for (int i = -149; i <= 127; ++i)
        EXPECT_EQ(fast_exp2(static_cast<float>(i)), std::ldexp(1.0f, i)) << i;
    EXPECT_EQ(fast_exp2(0.0f), 1.0f);
    EXPECT_EQ(fast_exp2(-0.0f), 1.0f);
    EXPECT_EQ(fast_exp2(200.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(fast_exp2(-200.0f), 0.0f);
    EXPECT_EQ(fast_exp2(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    EXPECT_EQ(fast_exp2(-std::numeric_limits<float>::infinity()), 0.0f);
}

TEST(FastExp2, CubicBetweenWholeNumbers)
{
    // (1 + g + (0.5 + 0.200064·g)·g²)·2^i with g = f·0.6931472, worked out by hand.
    const struct { float x; double expected; } cases[] = {
        {0.5f, 1.4149585113}, {-0.5f, 0.7074792557}, {0.25f, 1.1893419927}, {1.75f, 3.3661915336},
        {-3.25f, 0.1051934854}, {10.125f, 1116.6997184}, {0.999f, 1.9986269311},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(fast_exp2(c.x), c.expected, c.expected * 2e-7) << c.x;
    // -0.5 splits into -1 and 0.5, so it is exactly half of 2^0.5.
    EXPECT_EQ(fast_exp2(-0.5f), fast_exp2(0.5f) / 2.0f);
    for (float x = -20.0f; x < 20.0f; x += 0.01f) {
        EXPECT_NEAR(fast_exp2(x) / std::exp2(x), 1.0, 1e-3) << x;
        EXPECT_LE(fast_exp2(x), fast_exp2(x + 0.01f)) << x;
    }
}

TEST(PowerFollowerTest, SmoothsTheSquareAndReportsThePeak)
{
    PowerFollower follower;
    follower.init(48000.0f, 0.05f);
    EXPECT_FLOAT_EQ(follower.k, 6.2831855f / (48000.0f * 0.05f));
    EXPECT_FLOAT_EQ(follower.kMinusOne, follower.k - 1.0f);
    EXPECT_EQ(follower.state, 0.0f);

    // A sine of amplitude 0.5 has a mean square of 0.125.
    std::vector<float> block(480);
    float power = -1.0f;
    float peak = -1.0f;
    for (int b = 0; b < 100; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(b * 480 + i) / 48000.0f);
        follower.process(block.data(), static_cast<int>(block.size()), &power, &peak);
    }
    EXPECT_NEAR(power, 0.125f, 0.01f);
    EXPECT_NEAR(peak, 0.5f, 1e-3f);

    // Negative samples count by magnitude; a silent block reports no peak and lets the power fall.
    const float spike[] = {0.1f, -0.9f, 0.3f};
    follower.process(spike, 3, &power, &peak);
    EXPECT_FLOAT_EQ(peak, 0.9f);
    const std::vector<float> silence(48000, 0.0f);
    const float after = follower.process(silence.data(), 48000, &power, &peak);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(after, power);
    EXPECT_LT(power, 1e-6f);
    EXPECT_GT(power, 0.0f);  // held above the denormal range
}

TEST(PowerFollowerTest, ModulesCanStepTheStateThemselves)
{
    PowerFollower a;
    PowerFollower b;
    a.init(44100.0f, 0.01f);
    b.init(44100.0f, 0.01f);
    const float samples[] = {0.25f, -0.5f, 0.75f, 0.0f, 1.0f};
    a.process(samples, 5, nullptr, nullptr);
    for (float x : samples)
        b.state = b.k * (x * x) + 1e-23f - b.kMinusOne * b.state;
    EXPECT_EQ(a.state, b.state);
    // Null samples or an empty block leave the state alone.
    EXPECT_EQ(a.process(nullptr, 5, nullptr, nullptr), b.state);
    EXPECT_EQ(a.process(samples, 0, nullptr, nullptr), b.state);
}

// Followers stepped side by side give each one what its own process call gives, to the bit: one to
// four of them, two on the same samples, over loud samples, silence at the anti-denormal level and
// a block that ends on its largest sample; a null samples pointer leaves its follower alone.
TEST(PowerFollowerTest, FollowersSideBySideMatchTheirOwnProcessBitForBit)
{
    std::vector<float> loud(700);
    std::vector<float> quiet(700);
    for (std::size_t i = 0; i < loud.size(); ++i) {
        loud[i] = 0.8f * std::sin(0.013f * static_cast<float>(i * i % 9001));
        quiet[i] = (i % 3 == 0 ? -1.3e-22f : 1.0e-22f) * static_cast<float>(1 + i % 7);
    }
    loud.back() = 2.5f;
    const float* inputs[4] = {loud.data(), loud.data(), quiet.data(), loud.data() + 1};
    const float times[4] = {0.01f, 4.0f, 0.3f, 0.05f};
    for (int count = 1; count <= PowerFollower::kMostTogether; ++count) {
        for (const bool withNull : {false, true}) {
            PowerFollower alone[4];
            PowerFollower together[4];
            PowerFollower* pointers[4];
            const float* samples[4];
            for (int f = 0; f < count; ++f) {
                alone[f].init(44100.0f, times[f]);
                alone[f].state = 0.01f * static_cast<float>(f);
                together[f] = alone[f];
                pointers[f] = &together[f];
                samples[f] = withNull && f == count - 1 ? nullptr : inputs[f];
            }
            float powers[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
            float peaks[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
            for (int block = 0; block < 3; ++block) {
                PowerFollower::processTogether(pointers, samples, count, 699, powers, peaks);
                for (int f = 0; f < count; ++f) {
                    float power = -2.0f;
                    float peak = -2.0f;
                    alone[f].process(samples[f], 699, &power, &peak);
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(together[f].state), std::bit_cast<std::uint32_t>(alone[f].state))
                        << count << " followers, follower " << f << ", block " << block;
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(powers[f]), std::bit_cast<std::uint32_t>(power));
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(peaks[f]), std::bit_cast<std::uint32_t>(peak));
                }
            }
        }
    }
}

// Silence at the anti-denormal level (samples near 1e-22) squares into subnormals: the follower
// treats those samples as 0, which leaves its state where the full recursion puts it (their share
// lies far below the state's last bit) and reports no peak, as it does under flush-to-zero.
TEST(PowerFollowerTest, SilenceAtTheAntiDenormalLevelLeavesTheStateAsTheFullRecursion)
{
    PowerFollower follower;
    follower.init(44100.0f, 0.3f);
    PowerFollower reference = follower;
    std::vector<float> quiet(4096);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = (i % 3 == 0 ? -1.3e-22f : 1.0e-22f) * static_cast<float>(1 + i % 7);
    quiet[100] = 0x1p-63f;  // the smallest magnitude whose square is normal counts
    float peak = -1.0f;
    follower.process(quiet.data(), static_cast<int>(quiet.size()), nullptr, &peak);
    for (float x : quiet)
        reference.state = reference.k * (x * x) + 1e-23f - reference.kMinusOne * reference.state;
    EXPECT_EQ(follower.state, reference.state);
    EXPECT_EQ(peak, 0x1p-63f);
    quiet[100] = 0.0f;
    follower.process(quiet.data(), static_cast<int>(quiet.size()), nullptr, &peak);
    EXPECT_EQ(peak, 0.0f);
}

} // namespace
