/*
 * Turns one body line into a modal module. readLine scans and checks the fields for the shape's
 * layout; create_modal_body sizes the body from the fundamental, computes its mode set and maps
 * the strike and pickup positions to sample-point rows. makeModal then deposits the set under a
 * text handle and builds the multi_mode or bowed_multi_mode init line around that handle, so the
 * set reaches the module through the deposit. A null set, a failed deposit or a failed module each
 * end in null with an engine message, or with the set claimed back.
 */
#include "modules/modal/modal_bodies.h"

#include "engine/dsp/constants.h"
#include "engine/module.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mode_set.h"
#include "modules/modal/mode_set_handles.h"
#include "modules/modal/multi_mode.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Stiffness (or tension) and density given to every solver; the one-dimensional lengths and the
// two-dimensional densities below are computed from the fundamental with these held fixed.
constexpr float kStiffness = 100.0f;
constexpr float kDensity = 0.01f;

using ModalCreator = module_record* (*)(const char*);

// Fields in the order the scan formats read them; a layout that does not read a field leaves its
// zero default, so one-dimensional lines keep height and the second coordinates at 0, and only the
// string sets inharmonicity.
struct BodyLine {
    int rate = 0;
    int block = 0;
    float unit = 0.0f;          // one-dimensional: length unit; two-dimensional: width
    float height = 0.0f;        // two-dimensional only
    float frequency = 0.0f;
    float damping = 0.0f;
    float inharmonicity = 0.0f;  // string only
    int modes = 0;
    float strike[2] = {0.0f, 0.0f};
    float pickup[2] = {0.0f, 0.0f};
    char name[64] = "";
};

bool positive(float x)
{
    // NaN fails the comparison and infinity fails isfinite, so only finite values above 0 pass.
    return x > 0.0f && std::isfinite(x);
}

// Reads and checks a body's line; false with the reason in the engine message.
bool readLine(const char* type, const char* init, bool twoDimensional, bool withInharmonicity, BodyLine& b)
{
    // A null line is read as empty text, so the scan fails cleanly and the message still has a
    // string to quote.
    const char* text = init ? init : "";
    int read = 0;
    int wanted = 0;
    if (twoDimensional) {
        // Each wanted count leaves out the trailing name, so a line without a name passes with an
        // empty name, which makeModal writes as "-".
        wanted = 11;
        read = platform::scanC(text, "%d %d %f %f %f %f %d %f %f %f %f %63s", &b.rate, &b.block, &b.unit, &b.height,
                               &b.frequency, &b.damping, &b.modes, &b.strike[0], &b.strike[1], &b.pickup[0],
                               &b.pickup[1], b.name);
    } else if (withInharmonicity) {
        wanted = 9;
        read = platform::scanC(text, "%d %d %f %f %f %f %d %f %f %63s", &b.rate, &b.block, &b.unit, &b.frequency,
                               &b.damping, &b.inharmonicity, &b.modes, &b.strike[0], &b.pickup[0], b.name);
    } else {
        wanted = 8;
        read = platform::scanC(text, "%d %d %f %f %f %d %f %f %63s", &b.rate, &b.block, &b.unit, &b.frequency,
                               &b.damping, &b.modes, &b.strike[0], &b.pickup[0], b.name);
    }
    const char* problem = nullptr;
    if (read < wanted)
        problem = "a field is missing or not a number";
    else if (b.rate <= 0)
        problem = "the sample rate must be above 0";
    else if (!positive(b.unit) || (twoDimensional && !positive(b.height)))
        problem = twoDimensional ? "the width and height must be above 0" : "the length unit must be above 0";
    else if (!positive(b.frequency))
        problem = "the fundamental must be above 0 Hz";
    else if (!(b.damping >= 0.0f) || !std::isfinite(b.damping))
        problem = "the damping must be 0 or more";
    else if (!std::isfinite(b.inharmonicity))
        problem = "the inharmonicity must be a number";
    else if (b.modes < 1 || b.modes > kModalBodyMaxModes)
        problem = "the number of modes must lie between 1 and 256";
    if (problem) {
        engine_message_format("%s: %s in \"%s\"", type, problem, text);
        return false;
    }
    return true;
}

// Deposits the set, writes the modal module's line with its handle and makes the module. The set
// goes with the module; when no module is made, it is claimed back and freed.
module_record* makeModal(const char* type, ModalCreator create, ModeSetPtr set, const BodyLine& b, int strike,
                         int pickup)
{
    // Mode counts are already at least 1 here, so a null set can only come from exhausted memory
    // in the solver.
    if (!set) {
        engine_message_format("%s: its modes cannot be computed (out of memory)", type);
        return nullptr;
    }
    // An empty handle is how a failed deposit shows itself; the set has then been moved away and
    // is not retried.
    const std::string handle = mode_set_deposit(std::move(set));
    if (handle.empty()) {
        engine_message_format("%s: out of memory", type);
        return nullptr;
    }
    // Builds the modal module's init line: rate, block, max modes, handle, excitation row, pickup
    // row, a 0 seventh field, name, type; an empty name is written as "-" so the scan still
    // reaches the type in the last field.
    const std::string line = platform::formatToString("%d %d %d %s %d %d %d %s %s", b.rate, b.block, b.modes,
                                                      handle.c_str(), strike, pickup, 0,
                                                      b.name[0] ? b.name : "-", type);
    module_record* record = create(line.c_str());
    if (!record)
        mode_set_claim(handle.c_str());
    else if (!b.name[0])
        module_set_instance_name(record, "");
    return record;
}

} // namespace

module_record* create_modal_body(const ModalBodyType& body, const char* init)
{
    const char* type = body.typeId;
    const ModalShape shape = body.shape;
    // Bowed types feed a bowed_multi_mode, struck types a multi_mode; the same mode set and line
    // serve both.
    const ModalCreator create = body.bowed ? create_bowed_multi_mode : create_multi_mode;
    const bool twoDimensional = shape == ModalShape::Membrane || shape == ModalShape::Plate;
    BodyLine b;
    if (!readLine(type, init, twoDimensional, shape == ModalShape::String, b))
        return nullptr;
    const float f = b.frequency;
    ModeSetPtr set;
    int strike = 0;
    int pickup = 0;
    if (twoDimensional) {
        // The solvers get width 1 and height a, so only the aspect ratio reaches the modes; strike
        // and pickup still use the real width and height.
        const float a = b.height / b.unit;
        // For the membrane, mode (1,1) has omega = pi·sqrt(corners·T/rho); with rho =
        // corners·T/(4f²) that is 2·pi·f, for example f = 100 Hz gives 200·pi rad/s whatever the
        // aspect ratio.
        const float corners = 1.0f / (a * a) + 1.0f;
        if (shape == ModalShape::Membrane)
            set.reset(membrane_modes(b.modes, 1.0f, a, kStiffness, corners * kStiffness / (4.0f * f * f), b.damping));
        else
            set.reset(plate_modes(b.modes, 1.0f, a, kStiffness, 246.74013f * corners * corners / (f * f), b.damping));
        strike = modal_grid_point_index(b.strike[0], b.strike[1], b.unit, b.height, b.modes);
        pickup = modal_grid_point_index(b.pickup[0], b.pickup[1], b.unit, b.height, b.modes);
    } else {
        switch (shape) {
        case ModalShape::Beam: {
            // The 4.73 matches beam_root(0); the length is computed in double from the float
            // square root and then narrowed.
            const float length = static_cast<float>(4.73 * static_cast<double>(std::sqrt(15.915494f / f)));
            set.reset(beam_modes(b.modes, length, kStiffness, kDensity, b.damping));
            break;
        }
        case ModalShape::BeamAsBar:
        case ModalShape::Marimba: {
            // Bowed beam and marimba share this length; only the marimba uses the tuned-bar
            // frequencies.
            const float length = static_cast<float>(47.3 / static_cast<double>(std::sqrt(dsp::kTwoPiF * f)));
            set.reset(shape == ModalShape::Marimba ? marimba_bar_modes(b.modes, length, kStiffness, kDensity, b.damping)
                                              : beam_modes(b.modes, length, kStiffness, kDensity, b.damping));
            break;
        }
        default:
            // Reached by String. Length 50/f with tension 100 and density 0.01 gives speed 2f, so
            // f = 100 Hz yields length 0.5 and a first mode of 200·pi rad/s.
            set.reset(string_modes(b.modes, 50.0f / f, kStiffness, kDensity, b.damping, b.inharmonicity));
            break;
        }
        // One-dimensional positions use only the first coordinate of strike and pickup.
        strike = modal_point_index(b.strike[0], b.unit, b.modes);
        pickup = modal_point_index(b.pickup[0], b.unit, b.modes);
    }
    return makeModal(type, create, std::move(set), b, strike, pickup);
}

int modal_point_index(float position, float unit, int n)
{
    // Example: position 0.5, unit 1, n = 9 gives 0.5·10 = 5, then 5 + 0.4 − 1 = 4.4, truncated to
    // row 4, the middle of 0..8.
    const float scaled = position / unit * static_cast<float>(n + 1);
    // One less after rounding, taken before the conversion so that a far position saturates
    // instead of overflowing.
    const int i = platform::saturatingCast<int>(static_cast<double>(scaled) + 0.4 - 1.0);
    return std::clamp(i, 0, std::max(n - 1, 0));
}

int modal_grid_point_index(float x, float y, float width, float height, int m)
{
    // Side of the grid from the truncated square root of m, so m = 10 gives side 3 and g = 4.
    const int side = platform::saturatingCast<int>(std::sqrt(static_cast<float>(std::max(m, 0))));
    const float g = static_cast<float>(side + 1);
    const int last = std::max(side - 1, 0);
    // Example: x at half the width with side 3 gives 0.5·4 + 0.4 − 1 = 1.4, truncated to 1, the
    // centre column.
    const int ix = std::clamp(platform::saturatingCast<int>(static_cast<double>(x / width * g + 0.4f) - 1.0), 0, last);
    const int iy = std::clamp(platform::saturatingCast<int>(static_cast<double>(y / height * g + 0.4f) - 1.0), 0, last);
    // Row-major ix·side + iy, the same order fillGrid uses for its points, (x−1)·side + (y−1).
    return ix * side + iy;
}
