#pragma once
// Waveshapers: a block of samples bent through a fixed asymmetric saturation curve, either at the
// sample rate or at four times the sample rate between band-limiting filters. The distortion and
// guitar-amplifier modules create one object per curve and oversampling choice, with fixed curve
// settings, and call it once per block; they destroy it through a Waveshaper pointer.
//
// Curves (v in, y out):
//   Asym1Waveshaper  below lowKnee / above highKnee a soft knee of exponent 3 that approaches
//                    lowLimit / highLimit; between the knees y = v. Slope 1 at both knees.
//   Asym2Waveshaper  the same with exponents of its own for each side.
//   Asym3Waveshaper  the integral of 1 - |v|^order, order negativeOrder below 0 and positiveOrder
//                    above; constant beyond ±1 (1/(q+1) - 1 and 1 - 1/(p+1)).
//   IdentityWaveshaper  copies.
// The curve formulas need lowLimit < lowKnee <= highKnee < highLimit and exponents and orders of at
// least 1; the owners pass only such settings (an exponent or order below 1 acts as 1).
//
// Oversampling (the first template argument; the second is its factor, as in
// Asym3Waveshaper<KelmarkOversampler4x, 4>):
//   Oversampler1x          the curve per sample; no latency.
//   Oversampler4x          27-tap interpolation, decimation by the same filter;  5.75 samples late.
//   BetterOversampler4x    27-tap interpolation, 27-tap decimation of its own;  about 5.8 late.
//   KelmarkOversampler4x   28-tap interpolation and decimation;                  6 samples late.
// Each factor-4 object keeps its own filter memory (the input history and the decimation line);
// all objects of one oversampler share its filter tables. The owners do not compensate the delay.
//
// Threads: construction and destruction on the control thread; process and reset on the audio
// thread, allocation-free and without locks.

#include <cstdint>

class Waveshaper {
public:
    Waveshaper() = default;
    Waveshaper(const Waveshaper&) = delete;
    Waveshaper& operator=(const Waveshaper&) = delete;
    virtual ~Waveshaper() = default;

    // n output samples for n input samples; `in` and `out` may be the same buffer. n = 0 touches
    // nothing.
    virtual void process(const float* in, float* out, std::uint32_t n) = 0;
    // Clears the filter memory (nothing for factor 1 and the identity).
    virtual void reset() = 0;
    // Latency of a low-frequency signal through the oversampler, in samples.
    virtual float latency() const = 0;
};

// --- Curves ---

struct Asym2Curve {
    float lowKnee = -0.5f;
    float highKnee = 0.5f;
    float lowLimit = -1.0f;
    float highLimit = 1.0f;
    std::int32_t lowExponent = 3;
    std::int32_t highExponent = 3;

    Asym2Curve() = default;
    Asym2Curve(float lowKneeValue, float highKneeValue, float lowLimitValue, float highLimitValue,
               std::int32_t lowExponentValue, std::int32_t highExponentValue);
    float operator()(float v) const;
};

struct Asym3Curve {
    std::int32_t negativeOrder = 1;
    std::int32_t positiveOrder = 1;

    Asym3Curve() = default;
    Asym3Curve(std::int32_t negative, std::int32_t positive);
    float operator()(float v) const;
};

// --- Oversamplers ---

struct Oversampler1x {
    static constexpr int kFactor = 1;
    static constexpr float kLatency = 0.0f;

    template <typename Curve>
    void run(const Curve& curve, const float* in, float* out, std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = curve(in[i]);
    }
    void reset() {}
};

// The factor-4 chain over an interpolation table h (28 slots, h[27] = 0 for a 27-tap table) and a
// decimation table g of Taps slots.
struct OversamplerTables {
    float interpolation[28];
    float decimation[28];
};

template <const OversamplerTables& Tables, int Taps, int LatencyTimes100>
struct FirOversampler4x {
    static constexpr int kFactor = 4;
    static constexpr float kLatency = static_cast<float>(LatencyTimes100) / 100.0f;
    static constexpr int kHistory = 6;
    static constexpr int kDelay = Taps - 4;

    float history[kHistory] = {};  // previous inputs, newest first
    float delay[kDelay] = {};      // shaped oversampled values, newest first
    float current[4] = {};         // the four oversampled values of the present input

    template <typename Curve>
    void run(const Curve& curve, const float* in, float* out, std::uint32_t n)
    {
        const float* h = Tables.interpolation;
        const float* g = Tables.decimation;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float x = in[i];
            for (int k = 0; k < 4; ++k) {
                float u = h[k] * x;
                for (int j = 1; j <= kHistory; ++j)
                    u += h[4 * j + k] * history[j - 1];
                current[k] = curve(u);
            }
            for (int j = kHistory - 1; j > 0; --j)
                history[j] = history[j - 1];
            history[0] = x;
            float y = g[0] * current[3] + g[1] * current[2] + g[2] * current[1] + g[3] * current[0];
            for (int j = 0; j < kDelay; ++j)
                y += g[4 + j] * delay[j];
            for (int j = kDelay - 1; j >= 4; --j)
                delay[j] = delay[j - 4];
            delay[0] = current[3];
            delay[1] = current[2];
            delay[2] = current[1];
            delay[3] = current[0];
            out[i] = y;
        }
    }

    void reset()
    {
        for (float& v : history)
            v = 0.0f;
        for (float& v : delay)
            v = 0.0f;
        for (float& v : current)
            v = 0.0f;
    }
};

extern const OversamplerTables kOversampler4xTables;
extern const OversamplerTables kBetterOversampler4xTables;
extern const OversamplerTables kKelmarkOversampler4xTables;

using Oversampler4x = FirOversampler4x<kOversampler4xTables, 27, 575>;
using BetterOversampler4x = FirOversampler4x<kBetterOversampler4xTables, 27, 580>;
using KelmarkOversampler4x = FirOversampler4x<kKelmarkOversampler4xTables, 28, 600>;

// --- The waveshaper classes: a curve over an oversampler with its own memory ---

template <typename Curve, typename Oversampler>
class CurveWaveshaper : public Waveshaper {
public:
    void process(const float* in, float* out, std::uint32_t n) override { oversampler.run(curve, in, out, n); }
    void reset() override { oversampler.reset(); }
    float latency() const override { return Oversampler::kLatency; }

    Oversampler oversampler;
    Curve curve;
};

template <typename Oversampler, int Factor>
class Asym1Waveshaper final : public CurveWaveshaper<Asym2Curve, Oversampler> {
    static_assert(Factor == Oversampler::kFactor);

public:
    Asym1Waveshaper(float lowKnee, float highKnee, float lowLimit, float highLimit)
    {
        this->curve = Asym2Curve(lowKnee, highKnee, lowLimit, highLimit, 3, 3);
    }
};

template <typename Oversampler, int Factor>
class Asym2Waveshaper final : public CurveWaveshaper<Asym2Curve, Oversampler> {
    static_assert(Factor == Oversampler::kFactor);

public:
    Asym2Waveshaper(float lowKnee, float highKnee, float lowLimit, float highLimit, std::int32_t lowExponent,
                    std::int32_t highExponent)
    {
        this->curve = Asym2Curve(lowKnee, highKnee, lowLimit, highLimit, lowExponent, highExponent);
    }
};

template <typename Oversampler, int Factor>
class Asym3Waveshaper final : public CurveWaveshaper<Asym3Curve, Oversampler> {
    static_assert(Factor == Oversampler::kFactor);

public:
    Asym3Waveshaper(std::int32_t negativeOrder, std::int32_t positiveOrder)
    {
        this->curve = Asym3Curve(negativeOrder, positiveOrder);
    }
};

class IdentityWaveshaper final : public Waveshaper {
public:
    void process(const float* in, float* out, std::uint32_t n) override;
    void reset() override {}
    float latency() const override { return 0.0f; }
};
