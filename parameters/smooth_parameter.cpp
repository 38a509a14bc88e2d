/*
 * Explicitly instantiates SmoothParameter_T for the five mapping drivers, compiling each once
 * here.
 */
#include "parameters/smooth_parameter.h"

template class SmoothParameter_T<LinearDriver>;
template class SmoothParameter_T<SquareDriver>;
template class SmoothParameter_T<CubeDriver>;
template class SmoothParameter_T<QuadDriver>;
template class SmoothParameter_T<ExponentialDriver>;
