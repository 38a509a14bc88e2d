#pragma once
// The CPU time saver's voice group lives with the engine's time-saver records; the graph host owns
// one per graph (SimpleSynth) and hands it to the modules that start voices.
#include "engine/time_saver.h"
