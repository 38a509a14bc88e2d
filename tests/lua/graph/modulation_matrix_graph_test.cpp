// A modulation matrix in a script-built graph: the script attaches a parameter of another module
// with setCapability, and a change of the matrix's routing moves that parameter at once.

#include "tests/support/graph_script_fixture.h"
#include "catalogue/registry.h"

#include "lua/lua_synth_interface.h"
#include "engine/module.h"
#include "parameters/parameter.h"

namespace graph_script_test {
namespace {

class MatrixInGraph : public GraphScript {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        catalogue::registerCustomRows(sharedRepository());
    }

    void set(module_record* record, int id, float value)
    {
        parameter_event e{};
        e.kind = kParameterEventValue;
        e.parameter_id = id;
        e.value = value;
        record->apply_parameter_event(record, &e);
    }
};

TEST_F(MatrixInGraph, AProxyModulatorAddedByTheScriptTakesTheWeightedRouting)
{
    build("g.add('mx', 'param_modulation_matrix', '4')\ng.add('out', 'stereo_audio_out')");
    ASSERT_EQ(buildError(), "nil");
    module_record* matrix = module("mx");
    ASSERT_NE(matrix, nullptr);
    EXPECT_STREQ(matrix->instance_name, "mx");
    EXPECT_EQ(eval("GRAPH.setCapability('mx', 'proxy_modulator', 'out', 'on', 1)"), "true");
    const Parameter* on = module_find_parameter_by_name(module("out"), "on")->parameter;  // a 0/1 switch
    ASSERT_EQ(on->getValue(), 1.0f);
    set(matrix, 4, 1.0f);  // s1_dest_1 names the first target: nothing routed yet, so it gets 0
    EXPECT_EQ(on->getValue(), 0.0f);
    set(matrix, 20, 1.0f);  // s1_amount_1
    set(matrix, 44, 1.0f);  // modulator1_knob: clamp(1 × 1) × 1
    EXPECT_EQ(on->getValue(), 1.0f);
    set(matrix, 20, -1.0f);
    EXPECT_EQ(on->getValue(), 0.0f);
    render(64);
}

} // namespace
} // namespace graph_script_test
