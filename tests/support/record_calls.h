#pragma once
// The calls a test rig makes on a module record by its callbacks: a parameter event, reading and
// writing its parameter text, and the list of its registered parameters.

#include "engine/module.h"
#include "parameters/parameter.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A parameter event of that kind (kind 2, MIDI float, reads the same float as kind 7).
inline void record_event(module_record* record, int kind, int id, float value)
{
    parameter_event e{};
    e.kind = kind;
    e.parameter_id = id;
    e.value = value;
    record->apply_parameter_event(record, &e);
}

// Reads a parameter text (lines up to its closing "}").
inline void record_load(module_record* record, const std::string& text)
{
    std::istringstream in(text);
    record->read_parameters(record, in);
}

// The parameter text the record writes, lines indented by two spaces.
inline std::string record_text(module_record* record)
{
    std::ostringstream out;
    record->write_parameters(record, out, "  ");
    return out.str();
}

// The registered parameters' ids and names, in list order.
inline std::vector<std::pair<int, std::string>> record_parameters(module_record* record)
{
    std::vector<std::pair<int, std::string>> result;
    for (parameter_node* node = record->parameters ? record->parameters->first : nullptr; node; node = node->next)
        result.emplace_back(node->parameter->getId(), node->parameter->getName());
    return result;
}
