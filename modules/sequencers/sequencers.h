#pragma once
// The 16-step pattern sequencers: `sequencer_cv` (a control value per step), `sequencer_dg` (two
// delayed gates per step) and `sequencer_sg` (one gate per step). Each has three inputs (sync,
// start/stop, reset) and outputs sync, run and reset before its step signals, so that sequencers
// can be chained to run in step. A sequencer walks a pattern of 16 steps, 60 clock pulses each
// (240 pulses per beat on the internal clock), in one of five play modes (forward, backward,
// pendulum, shuffled, random), with swing on odd steps and an optional single pass.
//
// Init line "%f %d %63s": sample rate, block size (ignored), instance name. State is saved as named
// lines and packed hexadecimal pattern lines; an older positional list of numbers is still read.

struct module_record;

namespace sequencer {

// The parameter ids every sequencer shares, the song ids of `sequencer` and the song-mode types,
// and `sequencer`'s own step ids. A step's id is its band's first id plus the step (0..15); a song
// row's id is its band's first id plus the row. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kPlayPauseId = 1,
    kStopId = 2,
    kTempoCoarseId = 4,
    kTempoFineId = 5,
    kSwingId = 6,
    kPlayModeId = 7,
    kReshuffleId = 8,
    kClockSourceId = 10,
    kModeId = 11,
    kPitchDisplayId = 12,
    kOnceId = 14,
    kRestartEntryId = 15,
    kFirstStepNoteId = 16,
    kFirstStepVelocityId = 32,
    kFirstStepDelayId = 48,
    kFirstStepSlideId = 80,
    kFirstStepGateId = 96,
    kFirstLastStepId = 112,  // the last-step buttons; 127 is the last step's
    kFirstRowEntryId = 304,
    kFirstRowPatternId = 320,
    kFirstRowMarkerId = 336,
    kFirstRowLoopCountId = 352,
    kFirstRowRepeatsId = 384,
    kFirstRowPlayModeChangeId = 416,
    kPositionId = 1000,
    kPositionPatternId = 1001,
    kRepeatCycleId = 1002,
    kRepeatTargetId = 1003,
    kLoopCycleId = 1004,
    kLoopTargetId = 1005,
    kViewUpId = 1006,
    kViewDownId = 1007,
    kInsertEntryId = 1008,
    kDeleteEntryId = 1009,
    kViewOffsetId = 1010,
    kPatternId = 10000,
    kSongId = 10001,
};

} // namespace sequencer

// The step ids of the other types; their song-mode twins use the same. Steps as in `sequencer`.
namespace sequencer_cv {
enum ParameterId : int {
    kSampleRateId = 0,
    kFirstLastStepId = sequencer::kFirstLastStepId,
    kFirstStepLightId = 144,
    kFirstStepValueId = 160,
    kSmoothId = 10004,
};
} // namespace sequencer_cv

namespace sequencer_dg {
enum ParameterId : int {
    kFirstLastStepId = sequencer::kFirstLastStepId,
    kFirstGate1Id = 176,
    kFirstGate2Id = 192,
    kFirstDelay1Id = 208,
    kFirstDelay2Id = 224,
};
} // namespace sequencer_dg

namespace sequencer_sg {
enum ParameterId : int { kFirstGateId = 96 };
} // namespace sequencer_sg

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_sequencer_cv(const char* line);
module_record* create_sequencer_dg(const char* line);
module_record* create_sequencer_sg(const char* line);

// The song-mode twins: the same steps, plus eight songs that chain patterns, with repeats, loops
// and play-mode changes, played in song mode.
module_record* create_sequencer_cv_s(const char* line);
module_record* create_sequencer_dg_s(const char* line);
module_record* create_sequencer_sg_s(const char* line);

// `sequencer`: the melodic sequencer with songs. Each step holds a note, fine tuning, velocity,
// delay, gate and slide; outputs 4 to 7 are gate, pitch (one volt per octave, 0 V at middle C),
// velocity and slide, like a keyboard's.
module_record* create_sequencer(const char* line);
