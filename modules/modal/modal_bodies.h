#pragma once
// The modal body types: each describes a vibrating body by its shape, size and tuning, sizes it
// so that its first mode lies at the requested fundamental (stiffness or tension 100, density
// 0.01 unless the shape fixes another), computes its mode_set, maps the strike (or bow) position
// and the pickup position to the set's sample points, and hands everything to a modal module: the
// struck types make a multi_mode, the bowed types a bowed_multi_mode. The body keeps no state of
// its own; the module made is what it returns.
//
// One-dimensional lines (beam, marimba and their bowed forms: nine fields; string: ten, with the
// inharmonicity after the damping): "%d %d %f %f %f [%f] %d %f %f %63s" = sample rate, block size,
// length unit U, fundamental (Hz), damping, [inharmonicity,] number of modes, strike or bow
// position and pickup position (in units of U), instance name.
// Two-dimensional lines (membrane, plate and their bowed forms):
// "%d %d %f %f %f %f %d %f %f %f %f %63s" = sample rate, block size, width, height, fundamental,
// damping, mode count, strike or bow point (x, y), pickup point (x, y), instance name.
//
// A line with a field missing, a rate, unit, size or fundamental not above 0, a damping below 0,
// or a mode count outside 1..kModalBodyMaxModes is refused: null, with the reason in the engine
// message. Control thread (graph building).

struct module_record;

// The most modes a body computes: its set costs O(n³) to build and n sections per sample to run.
constexpr int kModalBodyMaxModes = 256;

// How a body computes its modes: a beam (free bar), a beam sized as the marimba's bar, the marimba's
// bar, a string, a membrane or a plate.
enum class ModalShape { Beam, BeamAsBar, Marimba, String, Membrane, Plate };

// A body type: its id (the type name its module carries), its shape and whether it makes a
// bowed_multi_mode (bowed) or a multi_mode (struck).
struct ModalBodyType {
    const char* typeId;
    ModalShape shape;
    bool bowed;
};

namespace modal_body {

inline constexpr ModalBodyType kBeam{"beam", ModalShape::Beam, false};
inline constexpr ModalBodyType kMarimba{"marimba", ModalShape::Marimba, false};
inline constexpr ModalBodyType kString{"string", ModalShape::String, false};
inline constexpr ModalBodyType kMembrane{"membrane", ModalShape::Membrane, false};
inline constexpr ModalBodyType kPlate{"plate", ModalShape::Plate, false};
inline constexpr ModalBodyType kBowedBeam{"bowed_beam", ModalShape::BeamAsBar, true};
inline constexpr ModalBodyType kBowedMarimba{"bowed_marimba", ModalShape::Marimba, true};
inline constexpr ModalBodyType kBowedString{"bowed_string", ModalShape::String, true};
inline constexpr ModalBodyType kBowedMembrane{"bowed_membrane", ModalShape::Membrane, true};
inline constexpr ModalBodyType kBowedPlate{"bowed_plate", ModalShape::Plate, true};

} // namespace modal_body

// The module of a body of `type` from its init line.
module_record* create_modal_body(const ModalBodyType& type, const char* init);

// The creator of one body type, as the family's rows and the tests name it.
template <const ModalBodyType& Type>
module_record* create_modal_body(const char* init)
{
    return create_modal_body(Type, init);
}

inline constexpr auto create_beam = &create_modal_body<modal_body::kBeam>;
inline constexpr auto create_marimba = &create_modal_body<modal_body::kMarimba>;
inline constexpr auto create_string = &create_modal_body<modal_body::kString>;
inline constexpr auto create_membrane = &create_modal_body<modal_body::kMembrane>;
inline constexpr auto create_plate = &create_modal_body<modal_body::kPlate>;
inline constexpr auto create_bowed_beam = &create_modal_body<modal_body::kBowedBeam>;
inline constexpr auto create_bowed_marimba = &create_modal_body<modal_body::kBowedMarimba>;
inline constexpr auto create_bowed_string = &create_modal_body<modal_body::kBowedString>;
inline constexpr auto create_bowed_membrane = &create_modal_body<modal_body::kBowedMembrane>;
inline constexpr auto create_bowed_plate = &create_modal_body<modal_body::kBowedPlate>;

// The sample point of a position p along a body of n points and length unit U:
// integer part of (p / U × (n + 1) + 0.4) − 1, held to 0..n−1. Any thread.
int modal_point_index(float position, float unit, int n);

// The sample point of (x, y) on a width × height body whose mode count is m: N = integer part of
// sqrt(m); each coordinate maps to integer part of (x / width × (N + 1) + 0.4) − 1, held to
// 0..N−1; the index is ix × N + iy. Any thread.
int modal_grid_point_index(float x, float y, float width, float height, int m);
