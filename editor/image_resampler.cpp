/*
 * Resizes one channel of float samples, or a whole JUCE image, with one of sixteen kernels. The
 * resampler first builds, for each axis, a list of weighted source samples for every destination
 * sample. Source rows then go in through putRow, and a destination row comes out of getRow once
 * every source row it weighs is buffered. The constructor decides which axis to resample first by
 * comparing operation counts. A scanline buffer keeps each stored row only until the last
 * destination row that needs it is made. resampleImage turns pixels into linear floats through
 * gamma tables, runs one Resampler per channel that share the first one's lists, and turns the
 * results back into pixels.
 */
#include "editor/image_resampler.h"

#include "engine/dsp/constants.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace orv {
namespace {

// Values this small are taken as 0, so that contributors of no weight are dropped.
double clean(double v)
{
    // Besides dropping tiny values, this rounds every kept value to float precision, so kernel
    // values agree with the float weights they become.
    return std::fabs(v) < 0.0000125 ? 0.0 : static_cast<double>(static_cast<float>(v));
}

double sinc(double x)
{
    // Near zero, sin(y)/y loses precision, so the Taylor series 1 - y²/6 + y⁴/120 is used there
    // instead.
    const double y = x * dsp::kPi;
    if (y < 0.01f && y > -0.01f)
        return 1.0 + y * y * (y * y * (1.0 / 120.0) - 1.0f / 6.0f);
    return std::sin(y) / y;
}

// Callers pass x already divided by the kernel's half-width, so the window only sees arguments in
// [-1, 1]. Blackman passes x/3 with |x| < 3, and Gaussian passes 0.8|x| with |x| < 1.25.
double blackmanWindow(double x)
{
    return 0.42659071f + 0.49656062f * std::cos(dsp::kPi * x) + 0.07684867f * std::cos(2.0 * dsp::kPi * x);
}

// The modified Bessel function of order 0, as a series.
double besselI0(double z)
{
    const double h = z * 0.5;
    double sum = 1.0;
    double term = 1.0;
    int k = 0;
    // term holds h^k/k!, and its square is added on each step. The loop stops once the last added
    // square falls below 1e-16 of the running sum.
    while (term * term > sum * 1e-16) {
        ++k;
        term *= h / k;
        sum += term * term;
    }
    return sum;
}

double boxKernel(double x)
{
    // The interval is half-open, so a source position exactly halfway between two destination taps
    // belongs to only one of them.
    return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
}

double tentKernel(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

double bellKernel(double x)
{
    x = std::fabs(x);
    if (x < 0.5)
        return 0.75 - x * x;
    if (x < 1.5) {
        const double t = x - 1.5;
        return 0.5 * t * t;
    }
    return 0.0;
}

double bSplineKernel(double value)
{
    // This is the cubic B-spline, evaluated in single precision like the Mitchell family below.
    const float x = std::fabs(static_cast<float>(value));
    if (x < 1.0f)
        return 2.0f / 3.0f - x * x + x * x * x * 0.5f;
    if (x < 2.0f) {
        const float t = 2.0f - x;
        return t * t * t / 6.0f;
    }
    return 0.0;
}

// Cubic of Mitchell and Netravali's family with parameters b and c, in single precision.
float cubic(float x, float b, float c)
{
    x = std::fabs(x);
    const float x2 = x * x;
    if (x < 1.0f)
        return ((12.0f - 9.0f * b - 6.0f * c) * x2 * x + (-18.0f + 12.0f * b + 6.0f * c) * x2 + (6.0f - 2.0f * b)) /
               6.0f;
    if (x < 2.0f)
        return ((-b - 6.0f * c) * x2 * x + (6.0f * b + 30.0f * c) * x2 + (-12.0f * b - 48.0f * c) * x +
                (8.0f * b + 24.0f * c)) /
               6.0f;
    return 0.0f;
}

double mitchellKernel(double x)
{
    return cubic(static_cast<float>(x), 1.0f / 3.0f, 1.0f / 3.0f);
}

double catmullRomKernel(double x)
{
    return cubic(static_cast<float>(x), 0.0f, 0.5f);
}

double lanczos(double x, int lobes, float reciprocal)
{
    // The kernel is zero at and beyond ±lobes. Inside, sinc is windowed by a sinc stretched by the
    // lobe count, since reciprocal is 1/lobes.
    if (x <= -lobes || x >= lobes)
        return 0.0;
    return clean(sinc(x) * sinc(x * reciprocal));
}

double lanczos3Kernel(double x) { return lanczos(x, 3, 1.0f / 3.0f); }
double lanczos4Kernel(double x) { return lanczos(x, 4, 1.0f / 4.0f); }
double lanczos6Kernel(double x) { return lanczos(x, 6, 1.0f / 6.0f); }
double lanczos12Kernel(double x) { return lanczos(x, 12, 1.0f / 12.0f); }

double blackmanKernel(double x)
{
    if (x <= -3.0 || x >= 3.0)
        return 0.0;
    return clean(sinc(x) * blackmanWindow(x * (1.0 / 3.0)));
}

double kaiserKernel(double x)
{
    if (x <= -3.0 || x >= 3.0)
        return 0.0;
    constexpr float halfAlpha = 2.0612938f;
    const double alpha = 2.0 * static_cast<double>(halfAlpha);
    const double r = x * (1.0 / 3.0);
    // Dividing by I0(alpha) makes the window exactly 1 at x = 0, where r is 0. It falls towards
    // 1/I0(alpha) at the edges ±3.
    return clean(sinc(x) * besselI0(alpha * std::sqrt(1.0 - r * r)) / besselI0(alpha));
}

double gaussianKernel(double x)
{
    if (x >= 1.25 || x <= -1.25)
        return 0.0;
    // A Gaussian of exp(-2x²), scaled and tapered by the Blackman window, and cut to zero at ±1.25
    // to match its table support.
    return clean(std::exp(-2.0 * x * x) * std::sqrt(2.0 / dsp::kPi) * blackmanWindow(0.8 * std::fabs(x)));
}

// A piecewise quadratic whose shape depends on r. At t = 1, the value is 0.25(1 - r): 0 for r = 1
// (interpolating), 0.125 for r = 0.5, and 0.05 for r = 0.8.
double quadratic(double x, double r)
{
    const double t = std::fabs(x);
    if (t <= 0.5)
        return -2.0 * r * t * t + 0.5 * (r + 1.0);
    if (t < 1.5)
        return r * t * t + (-2.0 * r - 0.5) * t + 0.75 * (r + 1.0);
    return 0.0;
}

double quadraticInterpKernel(double x) { return quadratic(x, 1.0); }
double quadraticApproxKernel(double x) { return quadratic(x, 0.5); }
double quadraticMixKernel(double x) { return quadratic(x, 0.8); }

// Each support must cover its kernel's nonzero range, because makeContributorLists takes tap
// bounds from it. The order fixes the indices that resampleFilter and resampleFilterName use.
const ResampleFilter filters[kResampleFilterCount] = {
    {"box", boxKernel, 0.5f},
    {"tent", tentKernel, 1.0f},
    {"bell", bellKernel, 1.5f},
    {"b-spline", bSplineKernel, 2.0f},
    {"mitchell", mitchellKernel, 2.0f},
    {"lanczos3", lanczos3Kernel, 3.0f},
    {"blackman", blackmanKernel, 3.0f},
    {"lanczos4", lanczos4Kernel, 4.0f},
    {"lanczos6", lanczos6Kernel, 6.0f},
    {"lanczos12", lanczos12Kernel, 12.0f},
    {"kaiser", kaiserKernel, 3.0f},
    {"gaussian", gaussianKernel, 1.25f},
    {"catmullrom", catmullRomKernel, 2.0f},
    {"quadratic_interp", quadraticInterpKernel, 1.5f},
    {"quadratic_approx", quadraticApproxKernel, 1.5f},
    {"quadratic_mix", quadraticMixKernel, 1.5f},
};

// This implements the clamp boundary: taps beyond either edge repeat the edge sample. For example,
// j = -2 gives 0, and j = size + 1 gives size - 1.
int clampIndex(int j, int size)
{
    return j < 0 ? 0 : (j >= size ? size - 1 : j);
}

} // namespace

const ResampleFilter* resampleFilter(int index)
{
    return index >= 0 && index < kResampleFilterCount ? &filters[index] : nullptr;
}

const ResampleFilter* findResampleFilter(const char* name)
{
    if (!name)
        return nullptr;
    // Names are compared exactly and case-sensitively, and the first match in table order is
    // returned.
    for (const ResampleFilter& filter : filters)
        if (std::strcmp(filter.name, name) == 0)
            return &filter;
    return nullptr;
}

const char* resampleFilterName(int index)
{
    const ResampleFilter* filter = resampleFilter(index);
    return filter ? filter->name : nullptr;
}

Resampler::SharedLists Resampler::makeContributorLists(int sourceSize, int destinationSize, Boundary,
                                                       const ResampleFilter& filter, float filterScale,
                                                       float sourceOffset)
{
    // Source indices are stored as uint16, so the largest index, 65535, only fits while sourceSize
    // is at most 65536.
    if (sourceSize <= 0 || destinationSize <= 0 || sourceSize > 65536)
        return {};
    auto result = std::make_shared<ContributorLists>();
    const float scale = static_cast<float>(destinationSize) / static_cast<float>(sourceSize);
    const bool down = scale < 1.0f;
    // When shrinking, the kernel is stretched by 1/scale so that it covers every source sample
    // mapping into one destination sample. For example, with 100 → 50 and lanczos4, scale is 0.5
    // and halfWidth is 4 / 0.5 = 8.
    const float halfWidth = down ? filter.support / scale * filterScale : filter.support * filterScale;

    struct Bounds {
        float centre;
        int left, right;
    };
    std::vector<Bounds> bounds(static_cast<std::size_t>(destinationSize));
    std::size_t poolSize = 0;
    for (int i = 0; i < destinationSize; ++i) {
        // This maps pixel centres onto each other and then shifts by sourceOffset. For 100 → 50,
        // destination 0 centres on 0.5 / 0.5 - 0.5 = 0.5, so its taps run from floor(-7.5) = -8 to
        // ceil(8.5) = 9.
        const float centre = (static_cast<float>(i) + 0.5f) / scale - 0.5f + sourceOffset;
        const int left = platform::saturatingCast<int>(std::floor(centre - halfWidth));
        const int right = platform::saturatingCast<int>(std::ceil(centre + halfWidth));
        bounds[static_cast<std::size_t>(i)] = {centre, left, right};
        poolSize += static_cast<std::size_t>(right - left + 1);
    }
    if (poolSize == 0)
        return {};
    result->pool.reserve(poolSize);
    result->lists.reserve(static_cast<std::size_t>(destinationSize));

    for (const Bounds& b : bounds) {
        auto u = [&](int j) {
            const float d = b.centre - static_cast<float>(j);
            // When shrinking, distances are multiplied by scale, which brings them back into the
            // kernel's own support. For example, d = 7.5 at scale 0.5 gives the argument 3.75 for
            // lanczos4.
            return down ? d * scale / filterScale : d / filterScale;
        };
        // The total runs over every tap, including those that later clamp onto the same edge
        // sample. norm makes the weights of one list sum to 1.
        double total = 0.0;
        for (int j = b.left; j <= b.right; ++j)
            total += filter.kernel(u(j));
        const float norm = static_cast<float>(1.0 / total);

        const auto first = static_cast<std::uint32_t>(result->pool.size());
        std::uint16_t count = 0;
        float sum = 0.0f;
        float largest = -1e20f;
        std::size_t largestAt = 0;
        for (int j = b.left; j <= b.right; ++j) {
            const float w = static_cast<float>(filter.kernel(u(j))) * norm;
            // Zero weights are skipped, and clean() has already turned near-zero kernel values
            // into zeros, so lists hold only taps that contribute.
            if (w == 0.0f)
                continue;
            // The list's count is a uint16, so a list longer than 0xFFFF entries makes the whole
            // build fail.
            if (count == 0xFFFF)
                return {};
            result->pool.push_back({w, static_cast<std::uint16_t>(clampIndex(j, sourceSize))});
            ++count;
            sum += w;
            if (w > largest) {
                largest = w;
                largestAt = result->pool.size() - 1;
            }
        }
        if (count == 0)
            return {};
        // Float rounding can leave the sum slightly off 1. The difference goes to the largest
        // weight, where it changes the result least, so a flat input stays flat.
        if (sum != 1.0f)
            result->pool[largestAt].weight += 1.0f - sum;
        result->lists.push_back({first, count});
    }
    return result;
}

Resampler::Resampler(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, Boundary boundary,
                     float lo, float hi, const char* filterName, SharedLists horizontal, SharedLists vertical,
                     float horizontalFilterScale, float verticalFilterScale, float horizontalOffset,
                     float verticalOffset)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), destinationWidth_(destinationWidth),
      destinationHeight_(destinationHeight), lo_(lo), hi_(hi)
{
    // An unknown name sets badFilterName and builds no lists. putRow, getRow and restart all check
    // the status first, so they then do nothing.
    filter_ = findResampleFilter(filterName ? filterName : "lanczos4");
    if (!filter_) {
        status_ = Status::badFilterName;
        return;
    }
    try {
        horizontal_ = horizontal ? std::move(horizontal)
                                 : makeContributorLists(sourceWidth, destinationWidth, boundary, *filter_,
                                                        horizontalFilterScale, horizontalOffset);
        vertical_ = vertical ? std::move(vertical)
                             : makeContributorLists(sourceHeight, destinationHeight, boundary, *filter_,
                                                    verticalFilterScale, verticalOffset);
        // A failed build, or borrowed lists made for another destination size, gives a list count
        // that does not match. Both cases are reported as outOfMemory.
        if (!horizontal_ || !vertical_ || horizontal_->lists.size() != static_cast<std::size_t>(destinationWidth) ||
            vertical_->lists.size() != static_cast<std::size_t>(destinationHeight)) {
            status_ = Status::outOfMemory;
            return;
        }
        // rowNeeds_ counts, for each source row, how many vertical contributor entries refer to
        // it. Edge rows that clamping repeats within one list are counted once per entry, matching
        // the decrements in getRow.
        rowNeeds_.assign(static_cast<std::size_t>(sourceHeight), 0);
        rowBuffered_.assign(static_cast<std::size_t>(sourceHeight), false);
        for (const Contributor& c : vertical_->pool)
            if (c.index < sourceHeight)
                ++rowNeeds_[c.index];
        destinationRow_.assign(static_cast<std::size_t>(destinationWidth), 0.0f);

        long long xOps = 0, yOps = 0;
        for (const auto& list : horizontal_->lists)
            xOps += list.count;
        for (const auto& list : vertical_->lists)
            yOps += list.count;
        // This counts the work of each order. Example: 1000×1000 → 100×100 with lanczos4 gives
        // lists of about 80 taps each, so xOps ≈ yOps ≈ 8000. That makes xyOps ≈ 8,000,000 +
        // 1,066,666 and yxOps ≈ 10,666,666 + 800,000, so the horizontal pass runs first.
        const long long xyOps = xOps * sourceHeight + (4 * yOps * destinationWidth) / 3;
        const long long yxOps = (4 * yOps * sourceWidth) / 3 + xOps * destinationHeight;
        delayXResample_ = xyOps > yxOps || (xyOps == yxOps && sourceWidth < destinationWidth);
        // Buffered rows hold raw source rows when the horizontal pass is delayed, and already
        // resampled rows otherwise. Their width follows from that choice.
        intermediateWidth_ = delayXResample_ ? sourceWidth : destinationWidth;
        if (delayXResample_)
            temporaryRow_.assign(static_cast<std::size_t>(sourceWidth), 0.0f);
    } catch (const std::bad_alloc&) {
        status_ = Status::outOfMemory;
    }
}

// in must hold sourceWidth_ samples, since the contributor indices are source columns. out
// receives destinationWidth_ dot products.
void Resampler::resampleHorizontally(float* out, const float* in) const
{
    for (int i = 0; i < destinationWidth_; ++i) {
        const auto& list = horizontal_->lists[static_cast<std::size_t>(i)];
        const Contributor* c = horizontal_->pool.data() + list.first;
        float total = 0.0f;
        for (int k = 0; k < list.count; ++k)
            total += c[k].weight * in[c[k].index];
        out[i] = total;
    }
}

int Resampler::findScanline(int sourceRow) const
{
    // A linear search over at most kMaxScanlines slots. Passing -1 finds a slot that getRow has
    // freed.
    for (std::size_t i = 0; i < scanlines_.size(); ++i)
        if (scanlines_[i].sourceRow == sourceRow)
            return static_cast<int>(i);
    return -1;
}

bool Resampler::putRow(const float* row)
{
    if (status_ != Status::ok || currentSourceRow_ >= sourceHeight_)
        return false;
    const auto current = static_cast<std::size_t>(currentSourceRow_);
    // A row that no destination row needs is counted as fed but never stored.
    if (rowNeeds_[current] == 0) {
        ++currentSourceRow_;
        return true;
    }
    // Freed slots are reused before the buffer grows. Their sample vectors keep their size, so
    // reuse does not allocate.
    int slot = findScanline(-1);
    try {
        if (slot < 0) {
            // Once the buffer is full the status changes for good, and every later call returns
            // false or null.
            if (scanlines_.size() >= static_cast<std::size_t>(kMaxScanlines)) {
                status_ = Status::scanlineBufferFull;
                return false;
            }
            scanlines_.emplace_back();
            slot = static_cast<int>(scanlines_.size()) - 1;
        }
        Scanline& line = scanlines_[static_cast<std::size_t>(slot)];
        if (line.samples.empty())
            line.samples.resize(static_cast<std::size_t>(intermediateWidth_));
        rowBuffered_[current] = true;
        line.sourceRow = currentSourceRow_;
        if (delayXResample_)
            std::copy(row, row + sourceWidth_, line.samples.begin());
        else
            resampleHorizontally(line.samples.data(), row);
    } catch (const std::bad_alloc&) {
        status_ = Status::outOfMemory;
        return false;
    }
    ++currentSourceRow_;
    return true;
}

const float* Resampler::getRow()
{
    if (status_ != Status::ok || currentDestinationRow_ >= destinationHeight_)
        return nullptr;
    const auto& list = vertical_->lists[static_cast<std::size_t>(currentDestinationRow_)];
    const Contributor* contributors = vertical_->pool.data() + list.first;
    // The destination row is only made once every source row it weighs is buffered. Otherwise null
    // is returned, and the caller must feed more rows first.
    for (int k = 0; k < list.count; ++k)
        if (!rowBuffered_[contributors[k].index])
            return nullptr;

    float* accumulated = delayXResample_ ? temporaryRow_.data() : destinationRow_.data();
    for (int k = 0; k < list.count; ++k) {
        const Contributor& c = contributors[k];
        Scanline& line = scanlines_[static_cast<std::size_t>(findScanline(c.index))];
        const float* samples = line.samples.data();
        // The first contributor overwrites the accumulator, so rows left over from earlier calls
        // need no clearing.
        if (k == 0)
            for (int x = 0; x < intermediateWidth_; ++x)
                accumulated[x] = c.weight * samples[x];
        else
            for (int x = 0; x < intermediateWidth_; ++x)
                accumulated[x] += c.weight * samples[x];
        // When the last destination row using this source row is made, the slot is marked free for
        // putRow to reuse.
        if (--rowNeeds_[c.index] == 0) {
            rowBuffered_[c.index] = false;
            line.sourceRow = -1;
        }
    }
    if (delayXResample_)
        resampleHorizontally(destinationRow_.data(), temporaryRow_.data());
    // With the defaults lo = hi = 0, nothing is clamped. resampleImage passes 0 and 1, which
    // removes the overshoot of negative lobes.
    if (lo_ < hi_)
        for (float& value : destinationRow_)
            value = std::clamp(value, lo_, hi_);
    ++currentDestinationRow_;
    return destinationRow_.data();
}

void Resampler::restart()
{
    if (status_ != Status::ok)
        return;
    currentSourceRow_ = 0;
    currentDestinationRow_ = 0;
    // The needs are rebuilt from the vertical lists, because getRow counted them down to zero
    // while rows were produced.
    std::fill(rowNeeds_.begin(), rowNeeds_.end(), 0);
    std::fill(rowBuffered_.begin(), rowBuffered_.end(), false);
    for (const Contributor& c : vertical_->pool)
        ++rowNeeds_[c.index];
    scanlines_.clear();
}

// ---- images ----

namespace {

juce::Image clearedImage(juce::Image::PixelFormat format, int width, int height)
{
    // At least 1×1, so a failure still returns a usable image of the requested format.
    return juce::Image(format, std::max(width, 1), std::max(height, 1), true);
}

} // namespace

juce::Image resampleImage(const juce::Image& source, int width, int height, const char* filterName, float gamma)
{
    const juce::Image::PixelFormat format = source.getFormat();
    const int w = source.getWidth();
    const int h = source.getHeight();
    // This matches the scanline limit. A square source of 16,384 or fewer rows can be buffered
    // entirely.
    if (std::max(w, h) > Resampler::kMaxScanlines) {
        std::fputs("Image is too large!\n", stdout);
        std::fflush(stdout);
        return clearedImage(format, width, height);
    }
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0)
        return clearedImage(format, width, height);

    const int channels = format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1);
    const bool argb = format == juce::Image::ARGB;

    float toLinear[256];
    // toLinear maps each byte to linear light. With gamma 2.2, the byte 128 gives (128/255)^2.2 ≈
    // 0.2195.
    for (int i = 0; i < 256; ++i)
        toLinear[i] = std::pow(static_cast<float>(i) * (1.0f / 255.0f), gamma);
    unsigned char fromLinear[4096];
    for (int j = 0; j < 4096; ++j) {
        // fromLinear maps 4096 linear steps back to bytes. For example, 0.2195 × 4096 + 0.5 picks
        // index 899, and 255 × (899/4096)^(1/2.2) + 0.5 gives 128 again.
        const int k = platform::saturatingCast<int>(255.0f * std::pow(static_cast<float>(j) / 4096.0f, 1.0f / gamma) + 0.5f);
        fromLinear[j] = static_cast<unsigned char>(std::clamp(k, 0, 255));
    }

    std::vector<std::unique_ptr<Resampler>> resamplers;
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(w)));
    for (int k = 0; k < channels; ++k) {
        // Every channel has the same geometry and filter, so channels after the first borrow the
        // first resampler's lists instead of building their own.
        Resampler::SharedLists horizontal = k ? resamplers[0]->horizontalLists() : nullptr;
        Resampler::SharedLists vertical = k ? resamplers[0]->verticalLists() : nullptr;
        resamplers.push_back(std::make_unique<Resampler>(w, h, width, height, Resampler::Boundary::clamp, 0.0f, 1.0f,
                                                         filterName, horizontal, vertical));
        if (resamplers.back()->status() != Resampler::Status::ok)
            return clearedImage(format, width, height);
    }

    juce::Image destination(format, width, height, true);
    const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(destination, juce::Image::BitmapData::writeOnly);
    int v = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const juce::uint8* pixel = in.getPixelPointer(x, y);
            if (argb) {
                const juce::PixelARGB p = *reinterpret_cast<const juce::PixelARGB*>(pixel);
                const int a = p.getAlpha();
                const int colours[3] = {p.getRed(), p.getGreen(), p.getBlue()};
                for (int k = 0; k < 3; ++k) {
                    // Straight alpha: the colour the pixel shows before it is weighted by its cover.
                    const int c = a == 255 ? colours[k] : (a == 0 ? 0 : std::min(255, colours[k] * 255 / a));
                    rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(x)] = toLinear[c];
                }
                // Alpha is resampled as a plain fraction, without the gamma curve.
                rows[3][static_cast<std::size_t>(x)] = static_cast<float>(a) * (1.0f / 255.0f);
            } else if (channels == 3) {
                const juce::PixelRGB p = *reinterpret_cast<const juce::PixelRGB*>(pixel);
                rows[0][static_cast<std::size_t>(x)] = toLinear[p.getRed()];
                rows[1][static_cast<std::size_t>(x)] = toLinear[p.getGreen()];
                rows[2][static_cast<std::size_t>(x)] = toLinear[p.getBlue()];
            } else {
                rows[0][static_cast<std::size_t>(x)] = toLinear[*pixel];
            }
        }
        for (int k = 0; k < channels; ++k)
            if (!resamplers[static_cast<std::size_t>(k)]->putRow(rows[static_cast<std::size_t>(k)].data())) {
                std::fputs("Out of memory!\n", stdout);
                std::fflush(stdout);
                return clearedImage(format, width, height);
            }
        // After each source row is fed, every destination row that has become ready is written.
        // All channels share their lists and receive the same rows, so they become ready together.
        for (;;) {
            bool complete = true;
            for (int k = 0; k < channels; ++k) {
                const float* row = resamplers[static_cast<std::size_t>(k)]->getRow();
                if (!row) {
                    complete = false;
                    break;
                }
                for (int x = 0; x < width; ++x) {
                    juce::uint8* pixel = out.getPixelPointer(x, v);
                    unsigned char value;
                    // Alpha is scaled straight back to bytes, while colours go back through the
                    // gamma table. The index is clamped to 0 … 4095.
                    if (k == 3)
                        value = static_cast<unsigned char>(std::clamp(platform::saturatingCast<int>(255.0f * row[x] + 0.5f), 0, 255));
                    else
                        value = fromLinear[std::clamp(platform::saturatingCast<int>(4096.0f * row[x] + 0.5f), 0, 4095)];
                    if (channels == 1) {
                        *pixel = value;
                    } else if (argb) {
                        auto* p = reinterpret_cast<juce::PixelARGB*>(pixel);
                        // Each pass writes one channel, so the pixel's other bytes are read back
                        // and kept.
                        juce::uint8 argbBytes[4] = {p->getAlpha(), p->getRed(), p->getGreen(), p->getBlue()};
                        argbBytes[k == 3 ? 0 : k + 1] = value;
                        p->setARGB(argbBytes[0], argbBytes[1], argbBytes[2], argbBytes[3]);
                    } else {
                        auto* p = reinterpret_cast<juce::PixelRGB*>(pixel);
                        juce::uint8 rgb[3] = {p->getRed(), p->getGreen(), p->getBlue()};
                        rgb[k] = value;
                        p->setARGB(255, rgb[0], rgb[1], rgb[2]);
                    }
                }
            }
            if (!complete)
                break;
            // The row is premultiplied again once all its channels are written. For example, red
            // 127 at alpha 128 gives (127 × 128 + 127) >> 8 = 63. Opaque pixels are left as they
            // are.
            if (argb) {
                for (int x = 0; x < width; ++x) {
                    auto* p = reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, v));
                    const int a = p->getAlpha();
                    if (a == 255)
                        continue;
                    auto premultiply = [a](int c) { return static_cast<juce::uint8>(a == 0 ? 0 : (c * a + 127) >> 8); };
                    p->setARGB(static_cast<juce::uint8>(a), premultiply(p->getRed()), premultiply(p->getGreen()),
                               premultiply(p->getBlue()));
                }
            }
            // v counts the destination rows written, which can trail or run ahead of y depending
            // on the scale.
            ++v;
        }
    }
    return destination;
}

} // namespace orv
