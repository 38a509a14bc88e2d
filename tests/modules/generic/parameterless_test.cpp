// The record types without parameters (the audio inputs, noise, the toggle): asked for any
// parameter they answer "no such parameter", and the event they hand back says so too, so that a
// caller reading a parameter's value is not told it found one.

#include "modules/generic/audio_in.h"
#include "modules/generic/constant_noise.h"
#include "modules/generic/switches.h"
#include "engine/vocabulary.h"
#include "synth/host_support.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Parameterless {
    const char* id;
    module_record* (*create)(const char*);
};

class ParameterlessTypes : public ::testing::TestWithParam<Parameterless> {};

TEST_P(ParameterlessTypes, AnswerNoSuchParameterAndSayItInTheEvent)
{
    ModuleHarness m(GetParam().create("44100 1024 p"), 4);
    ASSERT_TRUE(m);
    for (int id : {0, 1, 3, kOnOffParameterId}) {
        parameter_event e{};
        e.kind = kParameterEventValue;
        e.value = 0.75f;
        EXPECT_EQ(m.get(id, e), 1) << id;
        EXPECT_EQ(e.kind, kParameterEventMidiValue) << id;
        EXPECT_EQ(e.parameter_id, id);
        EXPECT_EQ(e.midi_value, 0) << id;

        // A value read (the scripts' parameter read) finds nothing either.
        parameter_event asked{};
        asked.kind = kParameterEventValue;
        asked.parameter_id = id;
        asked.value = 0.75f;
        EXPECT_EQ(module_get_parameter_value(m.record(), id, &asked), 1) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ParameterlessTypes,
                         ::testing::Values(Parameterless{"audio_in", create_audio_in},
                                           Parameterless{"stereo_audio_in", create_stereo_audio_in},
                                           Parameterless{"noise", create_noise},
                                           Parameterless{"toggle", create_toggle}),
                         [](const ::testing::TestParamInfo<Parameterless>& info) { return std::string(info.param.id); });

} // namespace
