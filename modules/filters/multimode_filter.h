#pragma once
// pm_multimode_filter: one audio input through a choice of six responses (low-pass, band-pass,
// notch and high-pass at 12 or 24 dB per octave; two vowel responses of three band-pass formants,
// the second with a bright high-pass), the cutoff and Q each modulated in octaves by keyboard, LFO
// and envelope inputs, then a waveshaping drive. Coefficients are recomputed every 30 samples and
// glide there; a modulation jump of more than 1/13 octave fades the input out and back in around
// the switch.
//
// Inputs: audio, cutoff keyboard/LFO/envelope, Q keyboard/LFO/envelope; output: audio. Init
// "<rate> <block> <name>"; a line without a positive rate creates nothing and leaves the reason in
// the engine message. Parameter objects (default event and text callbacks): 0xFFFF on_off,
// 2 cutoff, 3 resonance, 4..15 modulation amounts and inverters, 16 type, 17 resp, 18 drive,
// 19 slave_mode, 20..22 direct cutoff modulators.
//
// Master and slave: capability 10 ("master_filter") hands a slave the module state of another
// pm_multimode_filter, whose per-update frequency and modulation it then follows. Anything else
// (another module type, the slave itself, null) clears the link. The link is cut when either
// module is freed, so a slave never reads a master that is gone.
//
// Block processing only (audio thread); creation, the link and freeing run on the control thread.

#include "engine/vocabulary.h"

struct module_record;

namespace pm_multimode_filter {

// The parameter ids, named after the parameters. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCutoffId = 2,
    kResonanceId = 3,
    kKbdCutoffId = 4,
    kKbdCutoffInvId = 5,
    kLfoCutoffId = 6,
    kLfoCutoffInvId = 7,
    kEnvCutoffId = 8,
    kEnvCutoffInvId = 9,
    kKbdQId = 10,
    kKbdQInvId = 11,
    kLfoQId = 12,
    kLfoQInvId = 13,
    kEnvQId = 14,
    kEnvQInvId = 15,
    kTypeId = 16,
    kRespId = 17,
    kDriveId = 18,
    kSlaveModeId = 19,
    kCutoffModulatorId = 20,
    kLfoCutoffModulatorId = 21,
    kEnvCutoffModulatorId = 22,
    kOnOffId = kOnOffParameterId,
};

} // namespace pm_multimode_filter

module_record* create_pm_multimode_filter(const char* line);

// One row (0..127) of the vowel table: formant 0..2's frequency in Hz and level. Rows and formants
// outside the table answer zeros. Any thread.
struct pm_multimode_formant {
    float frequency;
    float level;
};
pm_multimode_formant pm_multimode_filter_formant(int row, int formant);

// The slave's master, as a record; null when unlinked. Control thread (tests and diagnostics).
module_record* pm_multimode_filter_master(module_record* slave);
