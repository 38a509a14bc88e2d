// The block process, parameter events, commands and resets of every type of the family allocate
// nothing and take no lock.

#include "tests/support/module_harness.h"
#include "tests/realtime/audio_thread_counters.h"

#include "engine/midi_input_state.h"
#include "engine/modulatable_parameter.h"
#include "engine/module.h"
#include "modules/exciters/noise_damper.h"
#include "modules/exciters/noise_mallet.h"
#include "modules/exciters/parametric_mallets.h"
#include "modules/exciters/plectre.h"
#include "modules/exciters/spring_reverb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One family member under test: its factory, the init text passed to it, and the parameter ids
// that get a MIDI-value event in every block.
struct RealtimeType {
    const char* id;
    module_record* (*create)(const char*);
    const char* init;
    std::vector<int> events;  // ids given an event every block
};

class ExcitersOnTheAudioThread : public ::testing::TestWithParam<RealtimeType> {};

TEST_P(ExcitersOnTheAudioThread, ProcessEventsAndResetAllocateAndLockNothing)
{
    const RealtimeType& type = GetParam();
    ModuleHarness h(type.create(type.init), 256);
    ASSERT_TRUE(h);
    module_record* record = h.record();
    // The MIDI state is created before counting starts, so its own allocation is not counted; it
    // is freed only after the check.
    midi_input_state* midi = midi_state_new();
    ASSERT_NE(midi, nullptr);
    // Clears what the harness and MIDI state setup counted, so only the armed loop is judged.
    audio_thread::resetCounts();
    {
        // Only work done while this object lives is meant to be caught by the check below the
        // scope.
        const audio_thread::Armed armed;
        for (int block = 0; block < 40; ++block) {
            // Types that report MIDI input get the state through dispatch in every block, as a
            // graph would hand it over.
            if (record->can_do(record, kCapabilityMidiInput))
                record->dispatch(record, kCapabilityMidiInput, midi, 0);
            for (int id : type.events)
                h.applyMidi(id, (block * 37 + id) % 128);
            // The trigger is high on blocks 0, 3, 6 and so on, giving a rising edge every third
            // block.
            h.setIn(1, block % 3 == 0 ? 1.0f : 0.0f);
            // Blocks 0, 4, 8 and so on run the full 256 samples, the others 100, so shorter blocks
            // are covered too.
            h.process(block % 4 == 0 ? 256 : 100);
            // Resets land on blocks 9, 19, 29 and 39, after state has built up, and inside the
            // counted window.
            if (block % 10 == 9)
                record->reset(record);
        }
    }
    audio_thread::expectNothingCounted();
    midi_state_free(midi);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ExcitersOnTheAudioThread,
    ::testing::Values(
        RealtimeType{"plectre", create_plectre, "44100 1024 500 1 x",
                     {kPlectreCutoffId, kPlectreStrengthId, kPlectrePluckId, kPlectreMod1Id, kPlectreMod2Id,
                      kPlectreMod3Id}},
        RealtimeType{"noise_mallet", create_noise_mallet, "44100 1024 500 1 x",
                     {noise_mallet::kCutoffId, noise_mallet::kStrengthId, noise_mallet::kForceTriggerId,
                      noise_mallet::kMod1Id, noise_mallet::kMod2Id}},
        RealtimeType{"noise_damper", create_noise_damper, "44100 1024 500 1 x",
                     {noise_damper::kCutoffId, noise_damper::kStrengthId, noise_damper::kBalanceId}},
        RealtimeType{"fk_mallet", create_fk_mallet, "44100 1024 x",
                     {fk_mallet::kStrenghtId, fk_mallet::kStiffnessId, fk_mallet::kNoiseAmountId,
                      fk_mallet::kNoiseFrequencyId, fk_mallet::kRefreshId, fk_mallet::kOnOffId}},
        RealtimeType{"orv_mallet", create_orv_mallet, "44100 1024 x",
                     {fk_mallet::kStrenghtId, fk_mallet::kStiffnessId, fk_mallet::kNoiseFrequencyId,
                      fk_mallet::kRefreshId, fk_mallet::kStiffnessId + kAutoModulatorIdOffset,
                      fk_mallet::kNoiseFrequencyId + kAutoModulatorIdOffset, fk_mallet::kOnOffId}},
        RealtimeType{"spring_reverb", create_spring_reverb, "44100 1024 x",
                     {kSpringDelayId, kSpringCutoffId, kSpringDampingId, kSpringSurfaceRatioId, kSpringLengthRatioId,
                      kSpringDiffusionGainId, kSpringDiffusionDelayId}}),
    [](const ::testing::TestParamInfo<RealtimeType>& info) { return std::string(info.param.id); });

} // namespace
