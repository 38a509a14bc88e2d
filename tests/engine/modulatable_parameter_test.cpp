/*
 * Tests ModulatableParameter, which wraps a parameter type. On module_add_parameter it also
 * registers a modulator parameter named with "_auto_modulator", with an id 2743 higher and the
 * same flags. The modulator glides with the wrapped parameter's steps when that parameter is
 * smoothed, and jumps otherwise. It is unbounded and set through its own id without touching the
 * wrapped value; modules combine the two themselves. Clones are plain parameters without a
 * modulator, and ModulationMatrixParameter<10> maps MIDI 0–127 onto -10..10.
 */
#include "engine/modulatable_parameter.h"
#include "engine/module.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "tests/engine/test_modules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using test_modules::Tree;

// One list entry: a parameter's id and name, comparable with ==.
struct Listed {
    int id;
    std::string name;
    bool operator==(const Listed&) const = default;
};

std::vector<Listed> listOf(module_record* record)
{
    std::vector<Listed> result;
    // Walks the record's parameter list from first through next, in registration order.
    for (parameter_node* node = record->parameters->first; node; node = node->next)
        result.push_back({node->parameter->getId(), node->parameter->getName()});
    return result;
}

TEST(ModulatableParameter, ASmoothedParameterBringsItsModulatorWithTheSameGlide)
{
    Tree record(create_module_from_line("0 0 m"));
    ModulatableParameter<SmoothParameter_T<LinearDriver>> depth;
    depth.init(4, 0.0f, 1.0f, 0.5f, 100, "depth", UnitNumber);
    // Unregistered, only the wrapped parameter's own smoother counts.
    EXPECT_EQ(depth.getSmootherCount(), 1);  // before registration
    ASSERT_EQ(module_add_parameter(record.get(), &depth, kParameterMarked), 1);

    // The modulator follows its parameter, with id 4 + 2743 = 2747 and the suffixed name.
    EXPECT_EQ(listOf(record.get()), (std::vector<Listed>{{4, "depth"}, {2747, "depth_auto_modulator"}}));
    // The modulator's node carries the flags given at registration.
    EXPECT_EQ(record->parameters->last->flags, kParameterMarked);
    EXPECT_EQ(record->parameters->last->parameter, &depth.modulator);
    // Its glide copies the 100 steps passed to init, and it starts at 0.
    EXPECT_EQ(depth.modulator.smoother.steps, 100);
    EXPECT_EQ(depth.modulator.getValue(), 0.0f);
    EXPECT_TRUE(depth.parameterSmoothed);
    EXPECT_TRUE(depth.modulatorRegistered);

    Parameter& part = depth;
    ModulatableParameterInterface& interface = depth;
    // Once registered, both views count two smoothers: index 0 is the parameter's store and index
    // 1 is the modulator's smoother.
    EXPECT_EQ(part.getSmootherCount(), 2);
    EXPECT_EQ(interface.getSmootherCount(), 2);
    EXPECT_EQ(part.getSmoother(0), &depth.store);
    EXPECT_EQ(part.getSmoother(1), &depth.modulator.smoother);
    EXPECT_EQ(interface.getSmoother(0), &depth.store);
    EXPECT_EQ(interface.getParameter(), &part);
}

TEST(ModulatableParameter, AnUnsmoothedParameterHasAJumpingModulatorAndReportsNoSmoother)
{
    Tree record(create_module_from_line("0 0 m"));
    ModulatableParameter<DirectParameter> offset;
    offset.id = 9;
    offset.name = "offset";
    offset.max = 10.0f;
    module_add_parameter(record.get(), &offset, 0);
    // Id 9 + 2743 gives 2752.
    EXPECT_EQ(listOf(record.get()), (std::vector<Listed>{{9, "offset"}, {2752, "offset_auto_modulator"}}));
    EXPECT_EQ(offset.modulator.smoother.steps, 0);
    EXPECT_FALSE(offset.parameterSmoothed);
    Parameter& part = offset;
    // With nothing smoothed the count is 0, yet getSmoother returns the modulator's smoother for
    // any index, 0 or 5.
    EXPECT_EQ(part.getSmootherCount(), 0);
    EXPECT_EQ(part.getSmoother(0), &offset.modulator.smoother);
    EXPECT_EQ(part.getSmoother(5), &offset.modulator.smoother);
}

TEST(ModulatableParameter, TheModulatorIsSetByItsOwnIdAndLeavesTheParameterAlone)
{
    Tree record(create_module_from_line("0 0 m"));
    ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>> cutoff;
    cutoff.init(2, 0.0f, 1.0f, 0.4f, "cutoff", UnitNumber);
    module_add_parameter(record.get(), &cutoff, 0);

    parameter_event event{};
    event.kind = kParameterEventValue;
    // The modulator of parameter 2 is addressed as 2 + 2743.
    event.parameter_id = 2 + 2743;
    event.value = 3.0f;
    record->apply_parameter_event(record.get(), &event);
    EXPECT_EQ(cutoff.modulator.getValue(), 3.0f);  // unbounded, and no glide
    // The wrapped parameter keeps its 0.4.
    EXPECT_EQ(cutoff.getValue(), 0.4f);

    event.value = -5e37f;
    // Even -5e37 passes through unclamped.
    record->apply_parameter_event(record.get(), &event);
    EXPECT_EQ(cutoff.modulator.getValue(), -5e37f);
}

TEST(ModulatableParameter, ModulesCombineValueAndModulatorWithinTheParametersBounds)
{
    // The modules' side of the contract: linear adds, exponential multiplies by 2^modulator.
    ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>> level;
    level.init(1, 0.0f, 1.0f, 0.4f, "level", UnitNumber);
    level.modulator.smoother.current = 0.8f;
    // 0.4 + 0.8 is 1.2, which clamps to the highest value, 1.0.
    const float linear = std::fmin(std::fmax(level.getValue() + level.modulator.getValue(), level.lowest), level.highest);
    EXPECT_EQ(linear, 1.0f);

    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> frequency;
    frequency.init(2, 20.0f, 22000.0f, 1000.0f, "frequency", UnitHertz);
    for (auto [octaves, expected] : {std::pair{1.0f, 2000.0f}, std::pair{-1.0f, 500.0f}}) {
        frequency.modulator.smoother.current = octaves;
        // 1000 * 2^1 = 2000 and 1000 * 2^-1 = 500; both lie within 20–22000, so the clamp leaves
        // them alone.
        const float used = std::fmin(std::fmax(frequency.getValue() * std::exp2(frequency.modulator.getValue()),
                                               frequency.lowest),
                                     frequency.highest);
        EXPECT_FLOAT_EQ(used, expected);
    }
}

TEST(ModulatableParameter, ClonesOfThePartArePlainParameters)
{
    ModulatableParameter<SmoothParameter_T<LinearDriver>> smooth;
    smooth.init(4, 0.0f, 1.0f, 0.5f, 10, "s", UnitNumber);
    std::unique_ptr<Parameter> copy = static_cast<Parameter&>(smooth).clone();
    // The clone is not a ModulatableParameterInterface, and a smoothed clone counts just its own
    // smoother.
    EXPECT_EQ(dynamic_cast<ModulatableParameterInterface*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getSmootherCount(), 1);

    ModulatableParameter<DirectParameter> direct;
    // cloneAs gives the copy the new id 3.
    std::unique_ptr<Parameter> plain = static_cast<Parameter&>(direct).cloneAs(3, "x");
    EXPECT_EQ(dynamic_cast<ModulatableParameterInterface*>(plain.get()), nullptr);
    EXPECT_EQ(plain->getSmootherCount(), 0);
    EXPECT_EQ(plain->getId(), 3);
}

TEST(ModulatableParameter, RegisteringAgainPutsTheModulatorBackAtRestOnZero)
{
    Tree record(create_module_from_line("0 0 m"));
    ModulatableParameter<DirectParameter> p;
    p.id = 1;
    p.name = "p";
    module_add_parameter(record.get(), &p, 0);
    p.modulator.setValue(2.0f);
    // Registering the same object again zeroes the modulator and adds no entries, so the list
    // stays at two.
    module_add_parameter(record.get(), &p, 0);
    EXPECT_EQ(p.modulator.getValue(), 0.0f);
    EXPECT_EQ(record->parameters->count, 2u);
}

TEST(ModulationMatrixParameter, MapsMidi0To127OntoMinus10To10AroundCentre63_5)
{
    ModulationMatrixParameter<10> amount;
    struct Case {
        bool byMidi;
        float input, value, midi;
    } cases[] = {
        {true, 0, -10.0f, 0.0f},
        {true, 127, 10.0f, 127.0f},
        {true, 200, 10.0f, 127.0f},
        {true, -3, -10.0f, 0.0f},
        {true, 63.5f, 0.0f, 63.5f},
        {true, 64, (64.0f - 63.5f) * 0.15748031f, 64.0f},
        {false, 25, 10.0f, 127.0f},
        {false, -5, -5.0f, 31.75f},
        {false, 0, 0.0f, 63.5f},
    };
    // setMidiFloat clamps to 0–127 and maps value = (midi - 63.5) * 20 / 127, so 64 gives 0.5 *
    // 0.15748031. setValue clamps to -10..10, and -5 maps back to MIDI 31.75.
    for (const Case& c : cases) {
        if (c.byMidi)
            amount.setMidiFloat(c.input);
        else
            amount.setValue(c.input);
        EXPECT_FLOAT_EQ(amount.getValue(), c.value) << c.input;
        EXPECT_FLOAT_EQ(amount.getMidiFloat(), c.midi) << c.input;
    }
    // setMidiValue clamps 200 to 127, which is a plain value of 10.
    amount.setMidiValue(200);
    EXPECT_EQ(amount.getMidiValue(), 127);
    EXPECT_EQ(amount.getUnit(), UnitPlain);
    EXPECT_EQ(amount.getPlainValue(), 10.0f);
}

TEST(ModulationMatrixParameter, TextsAndClonesUseTheParameterDefaults)
{
    ModulationMatrixParameter<10> amount;
    amount.id = 3;
    amount.name = "env_amount";
    // Parsing takes the leading number and ignores the trailing text.
    amount.setValueFromText("-2.5 units");
    EXPECT_EQ(amount.getValue(), -2.5f);
    EXPECT_EQ(amount.getValueText(), "-2.5");
    // cloneAs keeps the value and the MIDI position under the new id and name.
    std::unique_ptr<Parameter> copy = amount.cloneAs(5, "copy");
    EXPECT_EQ(copy->getId(), 5);
    EXPECT_STREQ(copy->getName(), "copy");
    EXPECT_EQ(copy->getValue(), -2.5f);
    EXPECT_EQ(copy->getMidiFloat(), amount.getMidiFloat());
}

} // namespace
