#pragma once
// The jet-driven wind instruments (category Generators). A blowing pressure drives a flue pipe's
// mouth (jet_pipe.h), whose wave enters a wave-guide bore. Ports: input 1 enables jet-filter
// updates (its first sample per block), input 2 is the blowing pressure, input 3 the pitch (1 per
// octave, 0 at note 60); output 1 is the sound. Init line "%f %d %63s": sample rate, block size,
// instance name.

#include <string>

struct module_record;

namespace organ { inline constexpr const char* kTypeId = "organ"; }
namespace flute_resonator { inline constexpr const char* kTypeId = "flute_resonator"; }

// "organ": a rank of 61 open pipes (notes 36 to 96); the pitch chooses the sounding pipe.
module_record* create_organ(const char* init);

// The organ tunes its rank at set-up by sounding every pipe; the results depend on the sample
// rate alone, and it takes them from tables made for the common rates, or from its own earlier
// measurement at that rate. Tests: false makes every organ created after it measure afresh.
void organ_use_stored_tunings(bool use);
// The source text of a table entry of the organ's tuning at `rate`: measured afresh (`measured`),
// or the stored table's ("" when there is none). Control thread.
std::string organ_tuning_entry(float rate, bool measured);

// "flute_resonator": a bore of 13 tube sections and 12 tone holes, fingered per note.
module_record* create_flute_resonator(const char* init);
