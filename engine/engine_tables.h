#pragma once
// Constant tables shared by the module families: the tempo-sync divisions of the synced LFOs and
// delays, and the sample-rate field of the AIFF writer. All of them are read-only after start-up
// and may be read from any thread, audio included.

#include <cstdint>
#include <unordered_map>
#include <vector>

// A division choice is an index 0..24: 0 is "Off" (free running), 1..24 the divisions from a
// dotted 16-bar note down to a 1/8 triplet.
constexpr int kSyncDivisionCount = 25;

// The 25 division labels, "Off" first.
const char* const* sync_division_labels();

// Length of each division in beats (quarter notes), indexed by the choice; entry 0 (4) belongs to
// "Off" and is no division.
const float* sync_rate_table();

// The 24 divisions as periods in beats, from 1/12 up to 24, indexed by the choice minus 1.
constexpr int kSyncPeriodCount = 24;
const float* sync_period_table();

// The division labels packed into fields of four characters, and a list of ratios in fields of
// three, each between double-quote characters that belong to the text (panel lines of the module
// catalogue).
extern const char* const kSyncDivisionPanelLabels;
extern const char* const kSyncRatioPanelLabels;

// MIDI value (0..127) to division index: integer part of x·24/127, limited to 0..23.
int midiToSyncDivisionIndex(float x);
// The MIDI value in the middle of index i's band: (127·i + 63.5)/24.
float syncDivisionIndexToMidi(int i);
// Index 0..23 of the sync_period_table entry closest to x; on a tie the lower index.
int nearestSyncDivision(float x);

// Sample rate in Hz → the 10 bytes of the rate as an IEEE 754 80-bit extended number, most
// significant byte first: the sample-rate field of an AIFF "COMM" chunk. Only the rates an AIFF
// writer is expected to meet are present (8000 up to 5644800 Hz).
const std::unordered_map<int, std::vector<std::uint8_t>>& aiff_sample_rate_table();
