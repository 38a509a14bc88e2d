#pragma once
// The parameter answer of this family's records that have no parameters (the audio inputs, noise,
// the toggle).

#include "engine/module.h"
#include "engine/record_module.h"

// Every id answers 1, "no such parameter", and the event comes back as an integer value of 0 for
// that id, so that a caller who reads the event's kind (a value read, module_get_parameter_value)
// is not told it found one either. Any thread.
inline int generic_no_parameter(module_record* record, int parameter_id, parameter_event* out)
{
    module_fill_int_event(record, parameter_id, 0, out);
    return 1;
}
