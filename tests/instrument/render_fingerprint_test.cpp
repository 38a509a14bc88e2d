// The exact sound of the electric piano, sample for sample: a chord with a second chord over it, a
// pedal and a pitch bend, rendered at several host block sizes with damper noise off (the damper
// noise draws on the random generator, so only renders without it repeat exactly).
//
// Work on the engine's speed (the graph host, the voices' inner loops) must not change a single bit
// of these renders. The fingerprints below are of the renders as they stood before such work; a
// change that is meant to alter the sound (a new voicing, a model fix) updates them with the values
// the failures print. Renders at different block sizes differ in their last bits (parameter
// smoothing and the time saver follow the host's blocks), so each block size has its own.

#include "tests/instrument/instrument_rig.h"
#include "tests/support/fingerprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace instrument_test;
using test_support::fingerprintText;

struct Case {
    int block;
    std::uint64_t fingerprint;
};

constexpr Case kCases[] = {
    {1, 0x34830c2a6ec5eb3fULL},   {7, 0x43d07c76e1d59dc5ULL},    {64, 0xbce38be85c71ce47ULL},
    {512, 0xa455de257ac8171bULL}, {4096, 0xa455de257ac8171bULL},
};
constexpr std::int64_t kFrames = 60000;

// The fingerprint of both channels, left then right.
std::uint64_t fingerprint(const AudioBuffer& audio)
{
    std::uint64_t hash = test_support::kFingerprintStart;
    for (const std::vector<float>& channel : audio.channels)
        hash = test_support::fingerprint(channel, hash);
    return hash;
}

std::vector<TimedMidi> phrase()
{
    // The notes start after the first 4096-frame block, which fades in. The pedal holds the
    // first chord's release into the second chord, and the bend re-pitches every sounding voice.
    return chord({48, 60, 64, 67}, 100, 5000, 20000) + chord({72, 79}, 45, 15000, 8000) +
           std::vector<TimedMidi>{controller(22000, 64, 127), pitchBend(30000, 3000), controller(40000, 64, 0)};
}

AudioBuffer renderAt(int block)
{
    vsthost::PluginHost host;
    if (!host.load(TW_PLUGIN_PATH)) {
        ADD_FAILURE() << host.error();
        return {};
    }
    host.open();
    host.setSampleRate(44100.0);
    host.setBlockSize(block);
    host.resume();
    for (int i = 0; i < host.numParams(); ++i)
        if (host.parameterName(i) == "Piano: Damper Noise")
            host.setParameter(i, 0.0f);
    return vsthost::render(host, phrase(), kFrames);
}

class RenderFingerprint : public ::testing::TestWithParam<Case> {};

TEST_P(RenderFingerprint, StaysBitForBitAtEachHostBlockSize)
{
    const AudioBuffer audio = renderAt(GetParam().block);
    ASSERT_EQ(audio.channels.size(), 2u);
    ASSERT_EQ(audio.channels[0].size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(fingerprintText(fingerprint(audio)), fingerprintText(GetParam().fingerprint));
}

INSTANTIATE_TEST_SUITE_P(Instrument, RenderFingerprint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "blocks_of_" + std::to_string(info.param.block);
                         });

} // namespace
