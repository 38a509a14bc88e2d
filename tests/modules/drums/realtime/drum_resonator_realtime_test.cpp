// The resonator's block process, parameter events and resets allocate nothing and take no lock,
// while strikes, new types and qualities rebuild its mode sets, weights and coefficients.

#include "tests/support/module_harness.h"
#include "tests/realtime/audio_thread_counters.h"

#include "engine/module_adapter.h"
#include "modules/drums/drum_resonator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using R = pellavin::Resonator;

TEST(DrumResonatorOnTheAudioThread, ProcessEventsAndResetAllocateAndLockNothing)
{
    ModuleHarness h(ModuleAdapter<R>::create("44100 1024 r"), 256);
    ASSERT_TRUE(h);
    module_record* record = h.record();
    audio_thread::resetCounts();
    {
        const audio_thread::Armed armed;
        for (int block = 0; block < 60; ++block) {
            // Every type on both resonators, every quality, in every routing.
            h.applyValue(R::kTypeA, static_cast<float>(block % 9));
            h.applyValue(R::kTypeB, static_cast<float>((block + 4) % 9));
            h.applyValue(R::kQualityA, static_cast<float>(block % 5));
            h.applyValue(R::kQualityB, static_cast<float>((block / 5) % 5));
            h.applyValue(R::kOnA, static_cast<float>(block % 2));
            h.applyValue(R::kCoupled, static_cast<float>((block / 2) % 2));
            h.applyValue(R::kExciErrorB, block % 3 == 0 ? 0.5f : 0.01f);
            h.applyMidi(R::kFrequencyA, (block * 37) % 128);
            h.applyMidi(R::kToneB, (block * 11) % 128);
            for (int i = 0; i < 256; ++i) {
                h.in(1)[static_cast<std::size_t>(i)] = i < 128 ? 1.0f : 0.0f;
                h.in(2)[static_cast<std::size_t>(i)] = i == 0 ? 1.0f : 0.0f;
                h.in(6)[static_cast<std::size_t>(i)] = static_cast<float>(block % 7) * 0.25f;
                h.in(7)[static_cast<std::size_t>(i)] = block % 4 == 3 ? 1.0f : 0.0f;
            }
            h.process(block % 4 == 0 ? 256 : 100);
            if (block % 10 == 9)
                record->reset(record);
        }
    }
    audio_thread::expectNothingCounted();
    for (float x : h.out(1))
        EXPECT_TRUE(std::isfinite(x));
}

} // namespace
