#pragma once
// The jet-driven wind instruments (category Generators). A blowing pressure drives a flue pipe's
// mouth (jet_pipe.h), whose wave enters a wave-guide bore. Ports: input 1 enables jet-filter
// updates (its first sample per block), input 2 is the blowing pressure, input 3 the pitch (1 per
// octave, 0 at note 60); output 1 is the sound. Init line "%f %d %63s": sample rate, block size,
// instance name.

struct module_record;

// "organ": a rank of 61 open pipes (notes 36 to 96); the pitch chooses the sounding pipe.
module_record* create_organ(const char* init);

// "flute_resonator": a bore of 13 tube sections and 12 tone holes, fingered per note.
module_record* create_flute_resonator(const char* init);
