#pragma once
// pellavin::Dispatcher ("pellavin_dispatcher", MIDI in 1, one MIDI output per pad; the port counts
// come from the creation text: "<rate> <block> <inputs> <outputs> <name>"): spreads the drum
// engine's notes over its pads.
//
// Pad i has "note_<i>" (id 2i - 1, 0..127, default 35 + i) and "group_<i>" (id 2i, 0..2, default 0).
// A note-on goes to every pad whose note equals the key, always as note 60 on MIDI channel 1 with the
// velocity, mark and value of the incoming event, so that each pad plays at its own reference pitch.
// A pad in group 1 or 2 sends the other pads of its group that do not share its note a key-pressure
// on note 60 with pressure 80 at the same frame: the choke message. Note-offs (and note-ons of
// velocity 0) reach every pad as note 60 with velocity 0 on their own channel; key-pressure input is
// dropped; every other message reaches every pad unchanged. Events at or after the end of the run
// (and all that follow them) are left unread.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace pellavin {

class Dispatcher : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_dispatcher";
    static constexpr std::uint8_t kPadNote = 60;
    static constexpr std::uint8_t kChokePressure = 80;

    // The ids of pad `pad`'s parameters (pads count from 1).
    static constexpr std::int32_t noteId(std::int32_t pad) { return 2 * pad - 1; }
    static constexpr std::int32_t groupId(std::int32_t pad) { return 2 * pad; }

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    // One entry per output, sized once by initParameters (the parameter list points into them).
    std::vector<DirectParameter> notes;
    std::vector<DirectParameter> groups;
    std::vector<CMidiEventBuffer*> pads;

private:
    // The choke group of pad index p (0-based): its group value truncated, 0 for none.
    std::int32_t groupOf(std::size_t p) const;
};

} // namespace pellavin
