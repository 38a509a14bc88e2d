#pragma once
// What the host tests ask of audio that a host recorded from the plug-in, and of the plug-in library's
// dynamic symbol table. Test thread only.

#include "tools/wav_file.h"

#include <string>
#include <vector>

namespace host_isolation {

constexpr unsigned char kKeyA4 = 69;
constexpr double kA4Hertz = 440.0;

// Adds test failures unless the audio holds A4 in tune: the note starts, sounds well above silence
// and its fundamental lies within 5 cents of 440 Hz, measured from 0.1 s after its onset for 0.5 s.
void expectA4InTune(const vsthost::AudioBuffer& audio);

// One entry of a library's dynamic symbol table as nm -D lists it.
struct DynamicSymbol {
    char type; // nm's letter: U undefined, w weak undefined, T text ...
    std::string name;
    std::string version; // empty when the symbol carries none
};

// The imported (undefined) or the exported (defined) symbols of a shared library, read with nm -D;
// empty, with a test failure, when nm cannot read it.
std::vector<DynamicSymbol> dynamicSymbols(const std::string& library, bool imported);

} // namespace host_isolation
