/*
 * Compiles the twelve Parameter_T instances that parameter_t.h declares extern. This way every
 * module that includes the header links to one copy instead of instantiating its own.
 */
#include "parameters/parameter_t.h"

template class Parameter_T<CubeDriver, ParameterFloatValue>;
template class Parameter_T<CubeDriver, ParameterSmoothValue>;
template class Parameter_T<QuadDriver, ParameterFloatValue>;
template class Parameter_T<QuadDriver, ParameterSmoothValue>;
// The only integer-store instance: its requires clauses leave out normalizedOf here, and
// setIntegerMidi in the eleven float-type instances.
template class Parameter_T<LinearDriver, ParameterIntValue>;
template class Parameter_T<LinearDriver, ParameterFloatValue>;
template class Parameter_T<LinearDriver, ParameterSmoothValue>;
template class Parameter_T<SquareDriver, ParameterFloatValue>;
template class Parameter_T<SquareDriver, ParameterSmoothValue>;
template class Parameter_T<ExponentialDriver, ParameterFloatValue>;
template class Parameter_T<ExponentialDriver, ParameterSmoothValue>;
template class Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
