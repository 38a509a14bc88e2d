// The block process, parameter events and resets of every type of the family allocate nothing;
// none takes a lock except the sample player's one try of its loading lock per block and per reset.

#include "tests/modules/drums/drum_sound_files.h"
#include "tests/realtime/audio_thread_counters.h"
#include "tests/support/module_harness.h"

#include "engine/module.h"
#include "engine/module_adapter.h"
#include "modules/drums/drum_noise_generator.h"
#include "modules/drums/drum_noise_source.h"
#include "modules/drums/drum_sound_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RealtimeType {
    const char* id;
    module_record* (*create)(const char*);
    std::vector<int> events;  // ids given an event every block
    bool triesItsLock;        // one try-lock per block and per reset
};

class DrumsOnTheAudioThread : public ::testing::TestWithParam<RealtimeType> {};

TEST_P(DrumsOnTheAudioThread, ProcessEventsAndResetAllocateNothingAndLockOnlyAsDesigned)
{
    const RealtimeType& type = GetParam();
    // Every row gets the scratch folder and a one-second sample at a steady 0.25, but only a type
    // that tries its lock loads it. The load runs before the counters are armed, so what it
    // allocates is not counted.
    drum_test::ScratchFolder scratch;
    drum_test::writeSample(scratch, "dc.wav", drum_test::floatWav(std::vector<float>(44100, 0.25f)));
    ModuleHarness h(type.create("44100 1024 x"), 256);
    ASSERT_TRUE(h);
    module_record* record = h.record();
    if (type.triesItsLock)
        ASSERT_EQ(drum_test::loadPath(record, "dc.wav").accepted, 1);
    // Counts each process call and each reset, the points at which the sample player tries its
    // lock once. Forty blocks plus resets after blocks 9, 19, 29 and 39 give 44.
    long tries = 0;
    audio_thread::resetCounts();
    {
        const audio_thread::Armed armed;
        for (int block = 0; block < 40; ++block) {
            // Each listed parameter gets a value from 0 to 6 every block. For example, block 1
            // with id 3 gives 40 % 7 = 5. The events are applied inside the armed scope, so their
            // handling is counted too.
            for (int id : type.events)
                h.applyValue(id, static_cast<float>((block * 37 + id) % 7));
            // The gate holds for each block, so each block is one process call.
            h.setIn(1, block % 3 == 0 ? 1.0f : 0.0f);
            h.setIn(2, 0.5f);
            // Every fourth block is a full 256 frames and the rest are 100, so both full and
            // partial harness blocks run.
            h.process(block % 4 == 0 ? 256 : 100);
            ++tries;
            if (block % 10 == 9) {
                record->reset(record);
                ++tries;
            }
        }
    }
    // The counts are read after the armed guard has left scope. On failure, the offenders report
    // is attached to each expectation.
    const audio_thread::Counts counts = audio_thread::counts();
    EXPECT_EQ(counts.allocations, 0) << audio_thread::offenders();
    EXPECT_EQ(counts.frees, 0) << audio_thread::offenders();
    // A type that does not try its lock must take no lock at all. The sample player must take
    // exactly one per process call and per reset.
    EXPECT_EQ(counts.locks, type.triesItsLock ? tries : 0) << audio_thread::offenders();
}

using pellavin::Noise;
using pellavin::NoiseSource;
using pellavin::SoundPlayer;

// Each case is named by the type id as it stands.
INSTANTIATE_TEST_SUITE_P(
    Types, DrumsOnTheAudioThread,
    ::testing::Values(RealtimeType{"pellavin_noise_source", &ModuleAdapter<NoiseSource>::create,
                                   {NoiseSource::kVolume, NoiseSource::kDensity, NoiseSource::kFilterType,
                                    NoiseSource::kFilterCutoff, NoiseSource::kAttack, NoiseSource::kDecay,
                                    NoiseSource::kRelease, NoiseSource::kDirac, NoiseSource::kFilterBankAmp1,
                                    NoiseSource::kOnOff},
                                   false},
                      RealtimeType{"pellavin_noise", &ModuleAdapter<Noise>::create,
                                   {Noise::kDensity, Noise::kFilterType, Noise::kFilterFreq, Noise::kFilterQ,
                                    Noise::kFilterWidth, Noise::kVolume},
                                   false},
                      RealtimeType{"pellavin_sound_player", &ModuleAdapter<SoundPlayer>::create,
                                   {SoundPlayer::kPitch, SoundPlayer::kAttack, SoundPlayer::kRelease,
                                    SoundPlayer::kStart, SoundPlayer::kLength, SoundPlayer::kReverse,
                                    SoundPlayer::kVoiceCount, SoundPlayer::kVolume1},
                                   true}),
    [](const ::testing::TestParamInfo<RealtimeType>& info) { return std::string(info.param.id); });

} // namespace
