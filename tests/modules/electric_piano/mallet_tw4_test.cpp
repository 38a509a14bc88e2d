/*
 * Checks that the tw4 mallet factory reads the sample rate and block size first, then an optional
 * instance name. It builds a record of type "mallet" with cutoff 500, strength 1 and quadratic
 * mods set to 1. Once mod 3 is set to 64 on both, one strike's block equals that of a mallet built
 * directly from "500 1 direct". Lines with fewer than two fields, empty lines and null all give no
 * record.
 */
#include "modules/electric_piano/mallet_tw4.h"

#include "engine/module.h"
#include "modules/modal/mallet.h"
#include "tests/modules/electric_piano/voice_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using test_support::ModuleDriver;

// Holds inputs 1, 2 and 4 at constants for one whole block and returns outlet 1, so two records in
// the same state give equal vectors.
std::vector<float> strike(ModuleDriver& mallet)
{
    std::fill(mallet.input(1).begin(), mallet.input(1).end(), 1.0f);
    std::fill(mallet.input(2).begin(), mallet.input(2).end(), 7.0f);  // strike on the trigger
    std::fill(mallet.input(4).begin(), mallet.input(4).end(), 0.5f);
    mallet.record->process(mallet.record, test_support::kBlock);
    return mallet.output(1);
}

TEST(MalletTw4, ReadsTheSampleRateFirst)
{
    ModuleDriver tw4(create_mallet_tw4("44100 1024 hammer"));
    ASSERT_NE(tw4.record, nullptr);
    EXPECT_STREQ(tw4.record->type_name, "mallet");
    EXPECT_STREQ(tw4.record->instance_name, "hammer");
    const MalletState& s = *mallet_state(tw4.record);
    EXPECT_EQ(s.sample_rate, 44100.0f);
    EXPECT_EQ(s.cutoff, 500.0f);
    EXPECT_EQ(s.strength, 1.0f);
    EXPECT_EQ(s.quadratic_mods, 1);

    // Only the variant flag and the initial stiffness and strength differ from a direct mallet.
    ModuleDriver direct(newMalletModule("44100 1024 500 1 direct", 1));
    ASSERT_NE(direct.record, nullptr);
    tw4.midiEvent(mallet::kMod3Id, 64);
    direct.midiEvent(mallet::kMod3Id, 64);
    EXPECT_EQ(strike(tw4), strike(direct));
}

TEST(MalletTw4, ShortLines)
{
    ModuleDriver unnamed(create_mallet_tw4("48000 512"));
    ASSERT_NE(unnamed.record, nullptr);
    EXPECT_STREQ(unnamed.record->instance_name, "");
    EXPECT_EQ(mallet_state(unnamed.record)->sample_rate, 48000.0f);
    // A rate alone is not enough: the block size must follow it.
    EXPECT_EQ(create_mallet_tw4("44100"), nullptr);
    EXPECT_EQ(create_mallet_tw4(""), nullptr);
    EXPECT_EQ(create_mallet_tw4(nullptr), nullptr);
}

} // namespace
