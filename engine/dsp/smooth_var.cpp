/*
 * Turns a block's MIDI control changes into glide targets for a SmoothVar, squaring the controller
 * value scaled to 0..1.
 */
#include "engine/dsp/smooth_var.h"

#include "engine/midi_event_buffer.h"

void follow_volume_controllers(const CMidiEventBuffer* midi, std::uint32_t frames, float controller,
                               SmoothVar& volume)
{
    if (!midi)
        return;
    for (std::uint64_t i = 0; i < midi->count(); ++i) {
        const MidiEvent& event = midi->getEvent(i);
        if (event.time >= frames)
            break;
        if ((event.status & 0xF0) != 0xB0 || static_cast<float>(event.data1) != controller)
            continue;
        // For example, a value of 64 gives 0.504, so the target becomes about 0.254.
        const float v = static_cast<float>(event.data2) * 0.007874016f;  // 1 / 127
        volume.setTarget(v * v);
    }
}
