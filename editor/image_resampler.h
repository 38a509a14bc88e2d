#pragma once
// A separable two-pass resampler for one channel of float samples with sixteen named filter kernels,
// and resampleImage, which resizes a JUCE image channel by channel through it in linear light with
// straight alpha. Plain computation on the calling thread; nothing is shared between calls.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace orv {

// One named kernel: k(x) is 0 outside [-support, support].
struct ResampleFilter {
    const char* name;
    double (*kernel)(double x);
    float support;
};

constexpr int kResampleFilterCount = 16;
// The filter at index 0 … 15, else null.
const ResampleFilter* resampleFilter(int index);
// The filter of that name, else null.
const ResampleFilter* findResampleFilter(const char* name);
// The name of the filter at the index, else null.
const char* resampleFilterName(int index);

class Resampler {
public:
    enum class Status { ok, outOfMemory, badFilterName, scanlineBufferFull };
    enum class Boundary { clamp };

    struct Contributor {
        float weight;
        std::uint16_t index; // source sample
    };
    // One list per destination sample: `count` contributors from `first` in the pool.
    struct ContributorLists {
        std::vector<Contributor> pool;
        struct List {
            std::uint32_t first;
            std::uint16_t count;
        };
        std::vector<List> lists;
    };
    using SharedLists = std::shared_ptr<const ContributorLists>;

    // The scanline buffer holds at most this many source rows at a time.
    static constexpr int kMaxScanlines = 16384;

    // A null filter name means "lanczos4". Lists to borrow (from a resampler of the same geometry) are
    // used instead of building new ones. Failures leave a status.
    Resampler(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight,
              Boundary boundary = Boundary::clamp, float lo = 0.0f, float hi = 0.0f, const char* filterName = nullptr,
              SharedLists horizontal = {}, SharedLists vertical = {}, float horizontalFilterScale = 1.0f,
              float verticalFilterScale = 1.0f, float horizontalOffset = 0.0f, float verticalOffset = 0.0f);

    Status status() const { return status_; }
    const SharedLists& horizontalLists() const { return horizontal_; }
    const SharedLists& verticalLists() const { return vertical_; }
    // True when the horizontal pass runs after the vertical one.
    bool horizontalPassDelayed() const { return delayXResample_; }

    // Feeds the next source row (sourceWidth samples); false when every row was fed or on failure.
    bool putRow(const float* row);
    // The next destination row (destinationWidth samples), valid until the next call; null while
    // rows it needs are missing, or once every row was produced.
    const float* getRow();
    // Forgets every fed row and returns to the first rows, keeping the contributor lists.
    void restart();

    // Builds the lists of one axis; null when they cannot be built.
    static SharedLists makeContributorLists(int sourceSize, int destinationSize, Boundary boundary,
                                            const ResampleFilter& filter, float filterScale, float sourceOffset);

private:
    struct Scanline {
        int sourceRow = -1;
        std::vector<float> samples;
    };

    void resampleHorizontally(float* out, const float* in) const;
    int findScanline(int sourceRow) const;

    int sourceWidth_, sourceHeight_, destinationWidth_, destinationHeight_;
    float lo_, hi_;
    const ResampleFilter* filter_ = nullptr;
    SharedLists horizontal_, vertical_;
    std::vector<int> rowNeeds_;
    std::vector<bool> rowBuffered_;
    std::vector<Scanline> scanlines_;
    int currentSourceRow_ = 0;
    int currentDestinationRow_ = 0;
    std::vector<float> destinationRow_;
    bool delayXResample_ = false;
    int intermediateWidth_ = 0;
    std::vector<float> temporaryRow_;
    Status status_ = Status::ok;
};

// Resizes the image to width × height with the named filter, in light made linear by gamma; ARGB
// images are resampled with straight alpha. The result has the source's pixel format. A source larger
// than 16,384 pixels on a side, or a failed resampler, gives a cleared image.
juce::Image resampleImage(const juce::Image& source, int width, int height, const char* filterName, float gamma);

} // namespace orv
