#pragma once
// fst declares everything in one header; aeffect.h reads it and mends the two short records.
#include "aeffect.h"
