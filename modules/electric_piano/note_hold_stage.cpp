/*
 * Sets up and clears the per-note record of a note-hold stage.
 */
#include "modules/electric_piano/note_hold_stage.h"

#include "platform/convert.h"

void NoteHoldStage::init(float rate)
{
    sampleRate = rate;
    count = 0;
    lastNote = -1;
    // Ages start at the limit, so every note counts as old before its first note-on.
    const std::int32_t oldAge = platform::saturatingCast<std::int32_t>(ageLimit());
    for (int note = 0; note < 128; ++note) {
        state[note] = kNoteOff;
        velocity[note] = 0;
        age[note] = oldAge;
    }
    keysDown = 0;
    hold = 0;
}

void NoteHoldStage::reset()
{
    for (std::int32_t& s : state)
        s = kNoteOff;
    keysDown = 0;
    hold = 0;
}
