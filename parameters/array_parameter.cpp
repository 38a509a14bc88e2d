/*
 * Instantiates ArrayParameter for float and int tables once here, matching the header's extern
 * declarations.
 */
#include "parameters/array_parameter.h"

template class ArrayParameter<float>;
template class ArrayParameter<int>;
