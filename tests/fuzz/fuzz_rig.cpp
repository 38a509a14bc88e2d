#include "tests/fuzz/fuzz_rig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace fuzzrig {

Rig& rig()
{
    static Rig* made = [] {
        auto* r = new Rig;
        // A million inputs' worth of host callbacks would grow the record without bound and end
        // as the process's own memory limit; nothing here reads it.
        r->host.settings().recordRequests = false;
        if (!r->host.load(TW_PLUGIN_PATH)) {
            std::fprintf(stderr, "fuzz: cannot load %s: %s\n", TW_PLUGIN_PATH, r->host.error().c_str());
            std::abort();
        }
        r->host.open();
        r->host.setSampleRate(44100.0);
        r->host.setBlockSize(kBlock);
        r->host.resume();
        r->initialState = r->host.getChunk();
        const std::string text(r->initialState.begin(), r->initialState.end());
        r->header = text.substr(0, text.find('\n'));
        return r;
    }();
    return *made;
}

} // namespace fuzzrig

// libFuzzer calls this once before the first input: loading the plug-in and building its graph
// takes longer than the per-input time limit allows under the sanitizers, so it happens here.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzrig::rig();
    return 0;
}

namespace fuzzrig {

void renderAndCheck(const char* what)
{
    static std::vector<float> left(kBlock), right(kBlock);
    left.assign(kBlock, std::numeric_limits<float>::quiet_NaN());
    right.assign(kBlock, std::numeric_limits<float>::quiet_NaN());
    rig().host.process(left.data(), right.data(), kBlock);
    for (int i = 0; i < kBlock; ++i) {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
            std::fprintf(stderr, "fuzz (%s): frame %d is %g / %g\n", what, i, left[i], right[i]);
            std::abort();
        }
    }
}

const std::vector<std::string>& chunkWords()
{
    static const std::vector<std::string> words = {
        "\n", " ", "\r\n", "volume", "hammerHardness", "bell", "toneDecay", "bellDecay", "release", "damperNoise",
        "pickupDistance", "pickupOffset", "polyphony", "velocityCurve", "fineTune", "transpose", "bendRange",
        "wheelVibrato", "tremoloDepth", "tremoloRate", "tremoloMode", "tremoloShape", "0", "1", "-1", "0.5", "2",
        "64", "65", "-100", "1e30", "-1e30", "1e999", "5e15", "5e6", "1e+09", "inf", "-inf", "nan", "0x7fffffff",
        "-2222222222", "1e-45", "3.4e38", "7.6", ",", ".", "tinewood-state", "99", std::string(1, '\0'), "\xff"};
    return words;
}

const std::vector<std::string>& seedWords()
{
    return chunkWords();
}

} // namespace fuzzrig
