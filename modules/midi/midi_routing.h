#pragma once
// MIDI routing modules: small class-based modules that bring MIDI into the graph and reshape it on
// its way to the polyphony manager and the voices.
//
//   MidiRawInputModule    "midi_raw_input"         0 / 1  the synth's MIDI, unchanged
//   MidiPreparedInput     "midi_prepared_input"    0 / 1  the synth's MIDI with notes paired
//   MidiInputModule       "midi_input"             0 / 1  one channel (or all) moved to channel 1
//   MidiRawToCleanModule  "midi_raw_to_clean"      1 / 1  one channel of well-paired notes on
//                                                          channel 1, damper pedal applied
//   MidiChannelSelector   "midi_channel_selector"  1 / 1  one channel (or all) to channel 1,
//                                                          repeated notes counted
//   MidiSplitModule       "midi_split"             1 / 2  keyboard split into layers A and B
//   MidiMergerModule      "midi_merger"            2 / 1  merges its inputs
//   MidiMerger4Module     "midi_merger_4"          4 / 1
//   MidiAllNotesOff       "midi_all_notes_off"     1 / 1  controller 123 ends the channel's notes
//   MidiAllSoundOff       "midi_all_sound_off"     1 / 1  the same for controller 120
//   MidiDamperPedal       "midi_damper_pedal"      1 / 1  controller 64 holds note-offs back
// (MIDI input / output ports; every port is a MIDI event port.)
//
// Rules shared by the family: input events are read in buffer order, stopping at the first whose
// frame is at or beyond the block length (those wait for a later block), except where a class says
// otherwise. Passing an event adds a copy (frame, status, three data bytes, value) to an output;
// generated events carry data byte 3 = 0 and value 0 unless said: 1 marks a note-off generated to
// retrigger a note or a note-on sounding under a held damper, 2 the note-offs of controller 120 and
// the controller 123 the channel selector sends. A note-off is status 0x8n, or 0x9n with velocity
// 0; a note-on with velocity 0 added with status exactly 0x90 is stored by the buffer as a note-off
// (0x80, velocity 64). Channels are status nibbles 0..15.
//
// Threads: process and dispatch(0) run on the audio thread (no allocation, no lock: the owned
// buffer of the input modules holds 1024 events inline and only grows beyond that); initParameters
// and notify on the thread that builds the graph or applies the parameter.

#include "engine/midi_event_buffer.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>

struct midi_input_state;

// The base of the two entry points fed by the synth's MIDI input state: it copies the state's
// events once per synth block (dispatch 0) and drops what earlier sub-blocks consumed.
class MidiInModule : public StandardModule {
public:
    // 0 ("midi_in"): 1.
    std::int32_t canDo(std::int32_t code) override;
    // 0 with a midi_input_state*: empties the own buffer and copies the state's events into it
    // (none for a null state); true. Other codes false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

protected:
    // Drops the events the previous sub-block consumed (frames below its length), moves the others
    // that many frames earlier, remembers `frames`, and returns the own buffer.
    CMidiEventBuffer& beginBlock(std::uint32_t frames);

    CMidiEventBuffer events;
    std::uint32_t previousBlockLength = 0;
};

class MidiRawInputModule : public MidiInModule {
public:
    static constexpr const char* typeId = "midi_raw_input";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    // Passes the events of the own buffer that lie in this block. Those at or beyond it wait for
    // the sub-block they fall in: the graph's event buffers carry what lies beyond a sub-block
    // into the next one, so passing them early would deliver them twice.
    void process(std::uint32_t frames) override;
};

class MidiPreparedInput : public MidiInModule {
public:
    static constexpr const char* typeId = "midi_prepared_input";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    // A repeated note-on is preceded by a note-off (data byte 3 = 1); a note-off of a note that is
    // not on is dropped; messages 0xA0 and above pass.
    void process(std::uint32_t frames) override;

    std::array<std::array<bool, 128>, 16> noteOn{};
};

class MidiInputModule : public StandardModule {
public:
    static constexpr const char* typeId = "midi_input";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kAllChannels = 16;

    // Creation argument k: 0 follows the attached state's channel (16, all, while it is omni);
    // otherwise channel k − 1 limited to 0..15.
    void initParameters(std::istream& input) override;
    // The events of the attached state that lie in this block (the synth moves the others down
    // between sub-blocks): system events pass; channel events on the selected channel (any, for
    // 16) are added on channel 1 with both data bytes.
    void process(std::uint32_t frames) override;
    // 0: the channel + 1 (1..16, 17 for all channels).
    std::int32_t canDo(std::int32_t code) override;
    // 0 with a midi_input_state*: attaches it (following: takes its channel); true.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    midi_input_state* state = nullptr;
    std::int32_t channel = 0;
    bool follow = false;
};

class MidiRawToCleanModule : public StandardModule {
public:
    static constexpr const char* typeId = "midi_raw_to_clean";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    // The parameter id. Scripts and stored texts use the number.
    enum Id : std::int32_t { kOmniId = 1 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Id 1: the channel changed; the next block releases every note first.
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    // Ends the held notes with note-ons of velocity 0 at `frame`. With the pedal down and no force,
    // only the keys are released (the sounding notes wait for the pedal).
    void releaseAll(std::uint32_t frame, bool force);

    // Id 1, "Omni": item 0 "all" takes every channel, item k (1..16) MIDI channel k.
    EnumParameter channelChoice;
    bool channelChanged = false;
    std::array<bool, 128> keyDown{};
    std::array<bool, 128> sounding{};
    bool pedalDown = false;
};

class MidiChannelSelector : public StandardModule {
public:
    static constexpr const char* typeId = "midi_channel_selector";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    // The parameter id. Scripts and stored texts use the number.
    enum Id : std::int32_t { kChannelId = 2 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Id 2: the channel changed; the next block starts with controller 123.
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    DirectParameter channel;  // id 2, "Channel": 0 all channels, 1..16 one
    bool channelChanged = false;
    std::array<std::int32_t, 128> noteCount{};
};

class MidiSplitModule : public StandardModule {
public:
    static constexpr const char* typeId = "midi_split";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 2;

    // The parameter ids, named after the parameters. Scripts and stored texts use the numbers.
    enum Id : std::int32_t {
        kNoteSplitId = 0,
        kNoteSplitOnId = 2,
        kPitchbendAId = 5,
        kPitchbendBId = 6,
        kDamperAId = 7,
        kDamperBId = 8,
        kLayerAOnId = 9,
        kLayerBOnId = 10,
        kPitchBendMidiInputId = 11,
        kPitchBendMidiInputDirectionId = 12,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Ids 5..8: switching a pitch or damper route off sends the layer a neutral message next block.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // The registered glides snap and the pending neutral messages are forgotten.
    void reset() override;

    // Whether the event is the selected pitch source: "pitch_bend_midi_input" 1 pitch bend, 2
    // channel pressure, 3..122 control change number value − 3; 0 and anything else none.
    bool isPitchSourceEvent(const MidiEvent& event) const;

    DirectParameter noteSplit;          // id 0
    DirectParameter noteSplitOn;        // id 2
    DirectParameter pitchbendA;         // id 5
    DirectParameter pitchbendB;         // id 6
    DirectParameter damperA;            // id 7
    DirectParameter damperB;            // id 8
    DirectParameter layerAOn;           // id 9
    DirectParameter layerBOn;           // id 10
    DirectParameter pitchSource;        // id 11
    DirectParameter pitchSourceDirection;  // id 12; 2: neutral is the centre 64
    // Pending neutral messages: pitch A, pitch B, damper A, damper B.
    std::array<bool, 4> pending{};

private:
    void addNeutralEvent(CMidiEventBuffer& output) const;
};

// Merges MIDI inputs 1..Inputs, input by input, keeping frame, status and the two data bytes.
template <std::int32_t Inputs>
class MidiMergerBase : public StandardModule {
public:
    static constexpr std::int32_t numInputs = Inputs;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
};

class MidiMergerModule : public MidiMergerBase<2> {
public:
    static constexpr const char* typeId = "midi_merger";
};

class MidiMerger4Module : public MidiMergerBase<4> {
public:
    static constexpr const char* typeId = "midi_merger_4";
};

class MidiAllNotesOff : public StandardModule {
public:
    static constexpr const char* typeId = "midi_all_notes_off";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    // Controller 123 (120 for the sound-off form) on channel c is preceded by a note-off of every
    // note of c that is on, in ascending order; a note-off of a note that is not on is dropped.
    void process(std::uint32_t frames) override;

    bool soundOff = false;
    std::array<std::array<bool, 128>, 16> noteOn{};
};

class MidiAllSoundOff : public MidiAllNotesOff {
public:
    static constexpr const char* typeId = "midi_all_sound_off";

    void initParameters(std::istream& input) override;
};

class MidiDamperPedal : public StandardModule {
public:
    static constexpr const char* typeId = "midi_damper_pedal";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    // Controller 64 is consumed: while it is down, note-offs are held back; when it goes up, every
    // note still sounding without its key down ends.
    void process(std::uint32_t frames) override;

    std::array<std::array<bool, 128>, 16> keyDown{};
    std::array<std::array<bool, 128>, 16> sounding{};
    std::array<bool, 16> pedalDown{};
};

extern template class MidiMergerBase<2>;
extern template class MidiMergerBase<4>;
