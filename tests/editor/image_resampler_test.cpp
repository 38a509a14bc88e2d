// The image resampler: its kernels, the contributor lists of every filter, and images resized through
// it, checked value by value.

#include "editor/image_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Collects the name at every index from 0 up to orv::kResampleFilterCount, in index order. The
// table test compares this list against the expected names, and it also supplies the parameters
// for EveryFilter, so every entry in the table gets those tests.
std::vector<std::string> filterNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < orv::kResampleFilterCount; ++i)
        names.emplace_back(orv::resampleFilterName(i));
    return names;
}

// Builds a gtest case name by replacing each non-alphanumeric byte with an underscore, so
// "b-spline" becomes "b_spline". The unsigned char cast keeps std::isalnum defined for bytes above
// 127.
std::string caseName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

TEST(ResampleFilters, TableHoldsSixteenNamedFiltersInOrder)
{
    const std::vector<std::string> expected = {"box",       "tent",      "bell",       "b-spline",
                                               "mitchell",  "lanczos3",  "blackman",   "lanczos4",
                                               "lanczos6",  "lanczos12", "kaiser",     "gaussian",
                                               "catmullrom", "quadratic_interp", "quadratic_approx", "quadratic_mix"};
    EXPECT_EQ(filterNames(), expected);
    // The table holds indices 0 to 15, so 16 is one past the end and -1 is below the start; both
    // must give nullptr.
    EXPECT_EQ(orv::resampleFilterName(16), nullptr);
    EXPECT_EQ(orv::resampleFilterName(-1), nullptr);
    // Name lookup returns nullptr for a name not in the table. The UnknownFilterGivesAClearedImage
    // test uses this same name.
    EXPECT_EQ(orv::findResampleFilter("nearest"), nullptr);
}

// One kernel sample: a filter name, the argument x, and the value the kernel must return within
// 1e-3.
struct KernelValue {
    const char* filter;
    double x;
    double expected;
};

TEST(ResampleFilters, KernelValues)
{
    // Points where the expected value follows from the kernel's formula. For example, tent at 0.25
    // gives 1 − 0.25 = 0.75, and b-spline at 0 gives 2/3.
    const KernelValue cases[] = {
        {"box", 0.0, 1.0},          {"box", -0.5, 1.0},          {"box", 0.5, 0.0},
        {"tent", 0.25, 0.75},       {"tent", -1.0, 0.0},         {"bell", 0.0, 0.75},
        {"bell", 1.0, 0.125},       {"b-spline", 0.0, 2.0 / 3},  {"b-spline", 1.0, 1.0 / 6},
        {"mitchell", 0.0, 16.0 / 18}, {"mitchell", 1.0, 1.0 / 18}, {"catmullrom", 0.0, 1.0},
        {"catmullrom", 1.0, 0.0},   {"lanczos3", 0.0, 1.0},      {"lanczos4", 2.0, 0.0},
        {"lanczos12", 0.5, 0.6348},  {"kaiser", 0.0, 1.0},        {"blackman", 0.0, 0.99999999},
        {"gaussian", 0.0, 0.7979},   {"gaussian", 1.3, 0.0},      {"quadratic_interp", 0.0, 1.0},
        {"quadratic_approx", 0.0, 0.75}, {"quadratic_mix", 0.0, 0.9}, {"quadratic_mix", 1.0, 0.05},
    };
    for (const KernelValue& c : cases) {
        const orv::ResampleFilter* filter = orv::findResampleFilter(c.filter);
        ASSERT_NE(filter, nullptr) << c.filter;
        EXPECT_NEAR(filter->kernel(c.x), c.expected, 1e-3) << c.filter << " at " << c.x;
        // Just past filter->support (by 0.01) every kernel must return exactly zero, so support is
        // the radius beyond which a kernel contributes nothing. This check repeats once for each
        // case of the same filter.
        EXPECT_EQ(filter->kernel(filter->support + 0.01), 0.0) << c.filter << " outside its support";
    }
}

class EveryFilter : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryFilter, WeightsOfEverySampleSumToOneAndNameSourceSamples)
{
    const orv::ResampleFilter* filter = orv::findResampleFilter(GetParam().c_str());
    ASSERT_NE(filter, nullptr);
    // Source and destination lengths that shrink, enlarge, stay equal, or have a single sample on
    // one side. In 1 -> 4, every destination sample can only draw from index 0.
    const std::pair<int, int> sizes[] = {{7, 3}, {3, 8}, {5, 5}, {100, 33}, {1, 4}, {16, 1}};
    for (const auto& [source, destination] : sizes) {
        // Builds one-dimensional lists with the clamp boundary; the two trailing arguments stay at
        // 1.0f and 0.0f for every size.
        const auto lists = orv::Resampler::makeContributorLists(source, destination, orv::Resampler::Boundary::clamp,
                                                                 *filter, 1.0f, 0.0f);
        ASSERT_TRUE(lists) << source << " -> " << destination;
        // There is one list per destination sample. Each list is a run of list.count entries in
        // the shared pool, starting at list.first.
        ASSERT_EQ(lists->lists.size(), static_cast<std::size_t>(destination));
        for (const auto& list : lists->lists) {
            ASSERT_GT(list.count, 0);
            float sum = 0.0f;
            for (int k = 0; k < list.count; ++k) {
                const auto& c = lists->pool[list.first + k];
                // Clamping must keep every index below the source length, and the lists may hold
                // no zero-weight entries.
                EXPECT_LT(c.index, source);
                EXPECT_NE(c.weight, 0.0f);
                sum += c.weight;
            }
            // Weights that sum to 1 within 1e-6 are what lets a uniform input stay uniform, as the
            // next test checks on whole images.
            EXPECT_NEAR(sum, 1.0f, 1e-6f) << source << " -> " << destination;
        }
    }
}

TEST_P(EveryFilter, ConstantImageStaysConstantAtEveryRatio)
{
    // Opaque 12x9 image of one colour. Each resize, at gamma 2.2, must keep alpha at 255 and each
    // colour channel within 1 of its source value.
    juce::Image source(juce::Image::ARGB, 12, 9, false);
    source.clear(source.getBounds(), juce::Colour(200, 100, 50));
    const std::pair<int, int> sizes[] = {{6, 5}, {24, 18}, {5, 20}, {12, 9}, {1, 1}};
    for (const auto& [w, h] : sizes) {
        const juce::Image result = orv::resampleImage(source, w, h, GetParam().c_str(), 2.2f);
        ASSERT_EQ(result.getWidth(), w);
        ASSERT_EQ(result.getHeight(), h);
        ASSERT_EQ(result.getFormat(), juce::Image::ARGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const juce::Colour c = result.getPixelAt(x, y);
                EXPECT_EQ(c.getAlpha(), 255);
                EXPECT_NEAR(c.getRed(), 200, 1) << w << "x" << h << " at " << x << "," << y;
                EXPECT_NEAR(c.getGreen(), 100, 1);
                EXPECT_NEAR(c.getBlue(), 50, 1);
            }
    }
}

// Runs EveryFilter once per table name, naming each case with caseName.
INSTANTIATE_TEST_SUITE_P(Filters, EveryFilter, ::testing::ValuesIn(filterNames()), caseName);

// Writes values in row-major order (index y * width + x) into a SingleChannel image. values must
// hold at least width * height entries.
juce::Image singleChannel(int width, int height, const std::vector<int>& values)
{
    juce::Image image(juce::Image::SingleChannel, width, height, true);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *pixels.getPixelPointer(x, y) = static_cast<juce::uint8>(values[static_cast<std::size_t>(y * width + x)]);
    return image;
}

// Reads bytes back in the same row-major order singleChannel writes them, so results compare
// directly against literal vectors.
std::vector<int> bytesOf(const juce::Image& image)
{
    std::vector<int> values;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            values.push_back(*pixels.getPixelPointer(x, y));
    return values;
}

TEST(ResampleImage, BoxHalvingAveragesBlocksInLinearLight)
{
    // Blocks averaging 10, 100, 50 and 255.
    const juce::Image source = singleChannel(4, 4, {0,   20,  100, 100,  //
                                                    10,  10,  100, 100,  //
                                                    0,   100, 255, 255,  //
                                                    100, 0,   255, 255});
    // At gamma 1 each 2x2 block becomes one byte. The top-left block gives (0 + 20 + 10 + 10) / 4
    // = 10.
    EXPECT_EQ(bytesOf(orv::resampleImage(source, 2, 2, "box", 1.0f)), (std::vector<int>{10, 100, 50, 255}));
    // With gamma 2 the average is taken of the squares: sqrt((0 + 20² + 10² + 10²) / 4) = 12.2.
    EXPECT_EQ(bytesOf(orv::resampleImage(source, 2, 2, "box", 2.0f))[0], 12);
}

TEST(ResampleImage, TentUpsamplingIsALinearRampClampedAtTheEdges)
{
    // In source coordinates the four destination centres fall at -0.25, 0.25, 0.75 and 1.25. The
    // clamp boundary holds the outer two at 0 and 255, and 0.25 gives 63.75, which rounds to 64.
    const juce::Image source = singleChannel(2, 1, {0, 255});
    // A quarter and three quarters of the way: 255 × 0.75 = 191.25.
    EXPECT_EQ(bytesOf(orv::resampleImage(source, 4, 1, "tent", 1.0f)), (std::vector<int>{0, 64, 191, 255}));
}

TEST(ResampleImage, StraightAlphaAndPremultipliedResult)
{
    juce::Image source(juce::Image::ARGB, 2, 1, true);
    source.setPixelAt(0, 0, juce::Colour::fromRGBA(255, 0, 0, 255));
    source.setPixelAt(1, 0, juce::Colour::fromRGBA(0, 255, 0, 0));
    // Halving two pixels with box averages both straight-alpha pixels into the single result.
    const juce::Image result = orv::resampleImage(source, 1, 1, "box", 1.0f);
    const juce::PixelARGB pixel = result.getPixelAt(0, 0).getPixelARGB();
    // The transparent pixel's colour counts as black, half covered: red at half strength, premultiplied.
    EXPECT_EQ(pixel.getAlpha(), 128);
    // Alpha averages to 127.5 and is stored as 128. The straight red of 127.5 is then scaled by
    // half coverage to about 64.
    EXPECT_NEAR(pixel.getRed(), 64, 1);
    EXPECT_EQ(pixel.getGreen(), 0);

    juce::Image clear(juce::Image::ARGB, 3, 3, true);
    // A fully transparent source must stay all zero even under lanczos3, whose negative lobes
    // could otherwise produce stray values.
    const juce::Image transparent = orv::resampleImage(clear, 5, 5, "lanczos3", 2.2f);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(transparent.getPixelAt(x, y).getARGB(), 0u);
}

TEST(ResampleImage, RgbKeepsItsFormat)
{
    juce::Image source(juce::Image::RGB, 6, 6, false);
    source.clear(source.getBounds(), juce::Colour(10, 20, 30));
    // An RGB source keeps its format, and a uniform colour survives exactly under mitchell at
    // gamma 1.
    const juce::Image result = orv::resampleImage(source, 3, 2, "mitchell", 1.0f);
    EXPECT_EQ(result.getFormat(), juce::Image::RGB);
    EXPECT_EQ(result.getPixelAt(2, 1), juce::Colour(10, 20, 30));
}

TEST(ResampleImage, TooLargeSourceGivesAClearedImage)
{
    // A source 16385 pixels wide is refused. Instead of resizing, the resampler prints a message
    // and returns a cleared image of the requested 4x3 size.
    const juce::Image source(juce::Image::SingleChannel, 16385, 1, false);
    ::testing::internal::CaptureStdout();
    const juce::Image result = orv::resampleImage(source, 4, 3, "box", 1.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Image is too large!\n");
    EXPECT_EQ(result.getWidth(), 4);
    EXPECT_EQ(result.getHeight(), 3);
    EXPECT_EQ(bytesOf(result), std::vector<int>(12, 0));
}

TEST(ResampleImage, UnknownFilterGivesAClearedImage)
{
    const juce::Image source = singleChannel(2, 1, {255, 255});
    // An unknown filter name also yields a cleared image of the requested size, with every byte 0.
    EXPECT_EQ(bytesOf(orv::resampleImage(source, 2, 2, "nearest", 1.0f)), std::vector<int>(4, 0));
}

TEST(Resampler, DefaultsToLanczos4AndRefusesUnknownNames)
{
    // Constructed from sizes alone, the resampler must produce the same horizontal contributor
    // pool, entry by entry, as an explicit lanczos4 with clamp and both clamp bounds at 0.
    const orv::Resampler byDefault(10, 10, 4, 4);
    const orv::Resampler named(10, 10, 4, 4, orv::Resampler::Boundary::clamp, 0.0f, 0.0f, "lanczos4");
    ASSERT_EQ(byDefault.status(), orv::Resampler::Status::ok);
    const auto& a = *byDefault.horizontalLists();
    const auto& b = *named.horizontalLists();
    ASSERT_EQ(a.pool.size(), b.pool.size());
    for (std::size_t i = 0; i < a.pool.size(); ++i) {
        EXPECT_EQ(a.pool[i].weight, b.pool[i].weight);
        EXPECT_EQ(a.pool[i].index, b.pool[i].index);
    }
    // An unknown name is reported through status() as badFilterName, not by a failed construction.
    EXPECT_EQ(orv::Resampler(10, 10, 4, 4, orv::Resampler::Boundary::clamp, 0.0f, 0.0f, "cubic").status(),
              orv::Resampler::Status::badFilterName);
}

TEST(Resampler, RowsComeOutAsSoonAsTheirSourceRowsAreInAndRestartRepeatsThem)
{
    // 4 rows to 2 with "box": destination row 0 needs source rows 0 and 1.
    orv::Resampler resampler(2, 4, 2, 2, orv::Resampler::Boundary::clamp, 0.0f, 0.0f, "box");
    const float rows[4][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(resampler.putRow(rows[0]));
        // Destination row 0 still waits for source row 1, so no row is ready yet.
        EXPECT_EQ(resampler.getRow(), nullptr);
        EXPECT_TRUE(resampler.putRow(rows[1]));
        const float* first = resampler.getRow();
        ASSERT_NE(first, nullptr);
        // Box weights of 0.5 each give (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3.
        EXPECT_FLOAT_EQ(first[0], 2.0f);
        EXPECT_FLOAT_EQ(first[1], 3.0f);
        EXPECT_EQ(resampler.getRow(), nullptr);
        EXPECT_TRUE(resampler.putRow(rows[2]));
        EXPECT_TRUE(resampler.putRow(rows[3]));
        // A fifth putRow, after all four source rows, returns false.
        EXPECT_FALSE(resampler.putRow(rows[3])) << "every row was fed";
        const float* second = resampler.getRow();
        ASSERT_NE(second, nullptr);
        // Row 1 averages source rows 2 and 3, so (6 + 8) / 2 = 7.
        EXPECT_FLOAT_EQ(second[1], 7.0f);
        EXPECT_EQ(resampler.getRow(), nullptr) << "every row was produced";
        // restart resets the streaming state, so the second pass must yield exactly the same rows.
        resampler.restart();
    }
}

TEST(Resampler, ClampRangeAppliesOnlyWhenLoIsBelowHi)
{
    const float row[3] = {0.0f, 10.0f, 0.0f};
    for (const bool clamped : {true, false}) {
        // With lo 0 and hi 1, output is clamped to [0, 1]. With both at 0, lo is not below hi, so
        // no clamping happens.
        orv::Resampler resampler(3, 1, 6, 1, orv::Resampler::Boundary::clamp, 0.0f, clamped ? 1.0f : 0.0f,
                                 "lanczos3");
        ASSERT_TRUE(resampler.putRow(row));
        const float* out = resampler.getRow();
        ASSERT_NE(out, nullptr);
        float largest = 0.0f;
        for (int i = 0; i < 6; ++i)
            largest = std::max(largest, out[i]);
        // Upsampling the spike of 10 with lanczos3 peaks above 5 when unclamped, and exactly at 1
        // when clamped.
        if (clamped)
            EXPECT_EQ(largest, 1.0f);
        else
            EXPECT_GT(largest, 5.0f);
    }
}

} // namespace
