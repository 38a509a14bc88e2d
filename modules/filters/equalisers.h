#pragma once
// Equalisers:
//
//   eq_3band    mono: a first-order low shelf, a second-order peak and a first-order high shelf in
//               series, then an output amplitude. Gains are linear factors (1 = flat); the
//               coefficients glide over 30 samples, the amplitude over 250 after an event. on_off 0
//               copies the input untouched. Parameters 65535 on_off, 2 low_cutoff, 3 low_gain,
//               4 peak_cutoff, 5 peak_gain, 6 peak_Q, 7 high_cutoff, 8 high_gain, 9 amplitude.
//   orv_big_eq  mono six-band parametric equaliser: each band a low shelf, high-pass, peaking,
//               low-pass or high shelf section (or none), in series, then a master gain. Controls
//               glide over 400 update ticks of 10 samples; text loads jump. Type buttons 20k..20k+4
//               per band k, memory buttons 140..145 over six slots shared by every instance of the
//               process (slot 0 keeps the working settings, 1..5 are factory settings). A new module
//               is a 50 Hz high-pass followed by an 18 kHz low-pass.
//   orv_equalizer  mono: a switchable low-pass, a low shelf, two peaking bands, a high shelf and a
//               switchable high-pass, then an output gain and an on/off crossfade with the dry
//               signal. Every frequency, Q and gain has an auto-modulator, is held to a safe range
//               and glides over 400 update ticks. Inputs: audio, and a second port never read.
//   bowlane_equalizer  mono: low shelf, two peaking bands, high shelf. Standard mode: cookbook
//               sections on the update tick with an on/off crossfade; "bw1_compat" 1: first-order
//               shelves and gain-free-denominator peaks with 30-sample coefficient ramps.
//   orv_eq_comp  stereo channel strip: the six-section equaliser (parameters "eq_…", ids 107..199)
//               and the stereo side-chain compressor ("comp_…", ids 210..299) with two routing
//               switches, "pre" (compressor first) and "side_chain" (the equaliser shapes only the
//               detector); a routing change fades the block out and in and restarts both stages.
//
// Init "<rate> <block> <name>"; a line without a positive sample rate creates nothing and leaves
// the reason in the engine message. Cut-off frequencies are held below half the sample rate, and
// values read from text to their parameter's range. Creators: control thread; block processing:
// audio thread.

struct module_record;

module_record* create_eq_3band(const char* line);
module_record* create_orv_big_eq(const char* line);
module_record* create_orv_equalizer(const char* line);
module_record* create_bowlane_equalizer(const char* line);
module_record* create_orv_eq_comp(const char* line);
