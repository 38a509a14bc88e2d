#pragma once
// Equalisers:
//
//   eq_3band    mono: a first-order low shelf, a second-order peak and a first-order high shelf in
//               series, then an output amplitude. Gains are linear factors (1 = flat); the
//               coefficients glide over 30 samples, the amplitude over 250 after an event. on_off 0
//               copies the input untouched. Parameters 65535 on_off, 2 low_cutoff, 3 low_gain,
//               4 peak_cutoff, 5 peak_gain, 6 peak_Q, 7 high_cutoff, 8 high_gain, 9 amplitude.
//
// Init "<rate> <block> <name>"; a line without a positive sample rate creates nothing and leaves
// the reason in the engine message. Cut-off frequencies are held below half the sample rate, and
// values read from text to their parameter's range. Creators: control thread; block processing:
// audio thread.

struct module_record;

module_record* create_eq_3band(const char* line);
