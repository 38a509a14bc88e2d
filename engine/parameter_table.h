#pragma once
// A module's parameters set up from a table of rows { object, id, minimum, maximum, default, name,
// unit } (a smoothed parameter's row carries its step count before the name), one row a parameter,
// instead of one init call each: parameters_init initialises each row's object in order;
// module_add_parameter_table does that and then enters every object in a record's list in the same
// order (each entry notifies the record, so every object is set up before the first notification).
// Control thread (construction).

#include "engine/module.h"
#include "parameters/parameter.h"

#include <cstdint>
#include <initializer_list>

// One row of a parameter table: the object and what its init takes.
struct ParameterSetup {
    template <typename P>
    ParameterSetup(P& object, std::int32_t id, float minimum, float maximum, float defaultValue, const char* name,
                   std::int32_t unit)
        : object(&object), id(id), minimum(minimum), maximum(maximum), defaultValue(defaultValue), name(name),
          unit(unit), init([](const ParameterSetup& row) {
              static_cast<P*>(row.object)->init(row.id, row.minimum, row.maximum, row.defaultValue, row.name, row.unit);
          })
    {
    }
    template <typename P>
    ParameterSetup(P& object, std::int32_t id, float minimum, float maximum, float defaultValue, std::int32_t steps,
                   const char* name, std::int32_t unit)
        : object(&object), id(id), minimum(minimum), maximum(maximum), defaultValue(defaultValue), steps(steps),
          name(name), unit(unit), init([](const ParameterSetup& row) {
              static_cast<P*>(row.object)->init(row.id, row.minimum, row.maximum, row.defaultValue, row.steps, row.name,
                                                row.unit);
          })
    {
    }

    Parameter* object;
    std::int32_t id;
    float minimum;
    float maximum;
    float defaultValue;
    std::int32_t steps = 0;
    const char* name;
    std::int32_t unit;
    void (*init)(const ParameterSetup&);
};

inline void parameters_init(std::initializer_list<ParameterSetup> rows)
{
    for (const ParameterSetup& row : rows)
        row.init(row);
}

inline void module_add_parameter_table(module_record* record, std::initializer_list<ParameterSetup> rows,
                                       int flags = 0)
{
    parameters_init(rows);
    for (const ParameterSetup& row : rows)
        module_add_parameter(record, row.object, flags);
}
