#pragma once
// A fixed run of an enveloped noise source (the drum engine's and the mallet instrument's share
// their parameter names and ports: gate, pitch, velocity, LFO, audio in; one output), reduced to a
// fingerprint of the output's bits. Notes, parameter changes, auto-modulation and several filter
// arrangements and envelope families pass by, in blocks of uneven length, so that any change to what
// the module computes changes the fingerprint.

#include "tests/support/class_module_rig.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace noise_source_scenario {

// FNV-1a over the bits of every output sample.
struct Fingerprint {
    std::uint64_t value = 14695981039346656037ull;
    void add(float x)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            value ^= (bits >> (8 * k)) & 0xFFu;
            value *= 1099511628211ull;
        }
    }
};

// The settings the run passes through, one per phase of 3000 frames.
inline const char* const kPhases[] = {
    "FilterType 1 FilterCutoff 2000 FilterQ 3 FilterEnvMod 2 FilterPitchMod 1 FilterVelMod 1 "
    "VolumeVelMod 1 VolumePitchMod 0.5 VolumeLfoMod 1 Density 3000 DensityEnvMod 1 A 0.002 D 0.03 R 0.02 }",
    "FilterType 2 FilterCutoff 500 FilterLfoMod 2 FilterCutoff_auto_modulator 1 DensityLfoMod 1 "
    "Density_auto_modulator -1 Dirac 1 }",
    "FilterType 3 FilterQ 20000 FilterQ_auto_modulator 0.5 EnvType 1 H 0.01 Delay 0.001 Dirac 0 "
    "MixVolume 0.5 }",
    "FilterType 4 FilterWidth 1.5 FilterWidth_auto_modulator -0.5 Volume_auto_modulator 0.3 "
    "DensityVelMod 2 DensityPitchMod -1 }",
    "FilterType 5 FilterBankAmp1 0.5 FilterBankAmp3 2 FilterBankAmp10 0.25 A_auto_modulator 1 "
    "D_auto_modulator -1 }",
    "FilterType 5.5 EnvType 0 S 0.5 R_auto_modulator 1 VolumeLfoMod 30 VolumeVelMod 9 FilterBankAmp3 0 }",
    "FilterType 0 OnOff 0 }",
    "OnOff 1 FilterType 1 Density 1e30 VolumePitchMod 40 }",
};

// Runs the phases at `rate` and returns the fingerprint; `seed` fixes the module's generator before
// the first frame.
template <class Module, class Seed>
std::uint64_t render(unsigned rate, Seed seed)
{
    const int block = 96;
    class_module_test::Rig<Module> rig(rate, block);
    seed(rig.module());
    Fingerprint print;
    const int lengths[] = {1, 17, 96, 40, 63, 5, 96, 30};
    long frame = 0;
    int which = 0;
    for (const char* phase : kPhases) {
        rig.load(phase);
        for (long end = frame + 3000; frame < end;) {
            const int n = lengths[which++ % 8];
            for (int i = 0; i < n; ++i) {
                const long t = frame + i;
                // Notes of 700 frames every 1000, alternating pitches, two of them repeated.
                const long inNote = t % 1000;
                const long note = t / 1000;
                rig.input(1)[static_cast<std::size_t>(i)] = inNote < 700 ? 1.0f : 0.0f;
                rig.input(2)[static_cast<std::size_t>(i)] = note % 3 == 2 ? 0.25f : 0.0f;
                rig.input(3)[static_cast<std::size_t>(i)] = 0.2f + 0.1f * static_cast<float>(note % 5);
                rig.input(4)[static_cast<std::size_t>(i)] = std::sin(0.003f * static_cast<float>(t));
                rig.input(5)[static_cast<std::size_t>(i)] = 0.1f * std::sin(0.05f * static_cast<float>(t));
            }
            rig.run(n);
            for (int i = 0; i < n; ++i)
                print.add(rig.output(1)[static_cast<std::size_t>(i)]);
            frame += n;
        }
    }
    return print.value;
}

} // namespace noise_source_scenario
