/*
 * Builds the reference modes of a tine voice. Each reference is a one-mode string set projected
 * onto its single shape, whose mass, stiffness and damping give omega = sqrt(k/m) and decay =
 * 2c/m. readVoiceInit reads the init line and then builds all three.
 */
#include "modules/electric_piano/tine_modes.h"

#include "modules/modal/matrix.h"
#include "modules/modal/mode_set.h"

#include <cmath>

namespace tine_modes {

bool oneModeReference(float length, Reference& reference)
{
    const ModeSetPtr set(string_modes(1, length, 100.0f, 0.01f, 10.0f, 0.0f));
    if (!set)
        return false;
    const ModalMatrix mass = matrixProject(set->shape_matrix, set->mass_matrix, 1);
    const ModalMatrix stiffness = matrixProject(set->shape_matrix, set->stiffness_matrix, 1);
    const ModalMatrix damping = matrixProject(set->shape_matrix, set->damping_matrix, 1);
    reference.omega = std::sqrt(stiffness[0] / mass[0]);
    reference.decay = 2.0 * damping[0] / mass[0];
    return true;
}

bool voiceReferences(VoiceReferences& references)
{
    return oneModeReference(kToneLength, references.tone) && oneModeReference(kTineLength, references.tine) &&
           oneModeReference(kNoiseLength, references.noise);
}

bool readVoiceInit(const char* init, module_init_line& line, VoiceReferences& references)
{
    module_read_init_line(init, line);
    const float rate = line.sample_rate;
    // The sample rate is checked first, so the references are built only for a usable rate, and &&
    // stops at the first failure.
    return rate > 0.0f && std::isfinite(rate) && voiceReferences(references);
}

} // namespace tine_modes
