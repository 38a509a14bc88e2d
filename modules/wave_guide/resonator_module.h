#pragma once
// What the tube, tube4 and reverb modules share: a record whose state is one wave-guide network,
// the damping parameter (number 1, text name damping_coef) with its callbacks, the per-sample
// order of the network's work, and the reading of their init lines.

#include "engine/record_type.h"
#include "modules/wave_guide/resonator_network.h"

#include <cstdint>
#include <iosfwd>

struct module_record;
struct parameter_event;

namespace resonator_module {

// The parameter ids of tube, tube4 and reverb. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kSampleRateId = 0,
    kDampingCoefId = 1,
};

} // namespace resonator_module

struct ResonatorModuleState {
    t_resonator network;
};

t_resonator& resonator_network_of(module_record* record);

// Parameter 1 as a MIDI value: trunc(acos(1 - 2 d²) × 127/π); 1 for other numbers. Any thread.
int resonator_get_parameter(module_record* record, int number, parameter_event* event);
// Number 0 stores the sample rate (nothing is rebuilt); number 1 sets the damping from a MIDI value
// (held to 0..127). Audio thread.
int resonator_set_parameter(module_record* record, parameter_event* event);
// The " damping_coef " line. Control thread.
int resonator_write_parameters(module_record* record, std::ostream& output, const char* prefix);
// Reads damping_coef (held to 0..1) up to the block's "}". Control thread.
int resonator_load_parameters(module_record* record, std::istream& input);

// One sample of the network in the shared order: element ticks, input ticks (input 1 takes x),
// node ticks, ending ticks, then output 1's tick, whose value is returned. Audio thread.
float resonator_run_sample(t_resonator& network, float damping, float x);

// Reads the numbers of an init line "<rate> <block> <geometry...> [<ending>] <name>": `geometry`
// floats as radius/length pairs, then the ending type when `with_ending`. False, with the reason in
// the engine message, for a line that is short, not numbers, or whose tubes cannot be built (a
// radius not above 0, a negative length, a line over kMaxLineCells cells). Control thread.
struct ResonatorLine {
    float sample_rate = 0.0f;
    std::int32_t buffer_size = 0;
    float geometry[8] = {};
    std::int32_t ending = 0;
    char name[64] = "";
};
bool resonator_read_line(const char* type, const char* line, int tubes, bool with_ending, ResonatorLine& out);

// The record type of a network module: one input, one output, the callbacks above and the type's
// own block process.
constexpr RecordType resonator_record_type(const char* type_id, module_process_fn process)
{
    return {type_id, 1, 1,
            {.process = process, .apply_parameter_event = resonator_set_parameter,
             .write_parameters = resonator_write_parameters, .read_parameters = resonator_load_parameters,
             .get_parameter_event = resonator_get_parameter}};
}

// The record of `type` whose state is an empty network with the rate and block size of `line`,
// named after it. Null, with the reason in the engine message, when memory is exhausted. Control
// thread.
module_record* resonator_module_new(const RecordType& type, const ResonatorLine& line);
