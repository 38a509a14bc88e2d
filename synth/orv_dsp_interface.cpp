/*
 * Base implementations of the synth interface: an empty synth that accepts initialisation, reports
 * no parameters or output values, and ignores settings and special requests. The automatable count
 * defaults to the full parameter count.
 */
#include "synth/orv_dsp_interface.h"

int OrvDSPInterface::initialize(float) { return 1; }
void OrvDSPInterface::terminate() {}
std::uint64_t OrvDSPInterface::getParameterCount() { return 0; }
// Virtual dispatch means a subclass that overrides only getParameterCount exposes all its
// parameters as host-visible.
std::uint64_t OrvDSPInterface::getAutomatableParameterCount() { return getParameterCount(); }
float OrvDSPInterface::getParameter(std::uint64_t) { return 0.0f; }
void OrvDSPInterface::setParameter(std::uint64_t, float) {}
std::uint64_t OrvDSPInterface::getOutputFloatCount() { return 0; }
float OrvDSPInterface::getOutputFloat(std::uint64_t) { return 0.0f; }
void OrvDSPInterface::setSampleRate(float) {}
int OrvDSPInterface::specialRequest(int, void*, void*) { return 0; }
