/*
 * PluckettModeKeyswitchModule works in one pass per block. process first reacts to a mode change
 * and to rising edges of the control input, then walks the input in time order. It handles
 * controllers 120, 123 and 64 itself and hands exact note-on and note-off statuses to note, which
 * shifts keys and runs the Loops logic. The held keys, sustain, restartPending and loopRunning
 * persist across blocks, and the start, stop and pedal decisions test them.
 * PluckettSortKeyswitchModule splits each block's input in two passes through a scratch buffer.
 */
#include "modules/strumming/keyswitch_modes.h"

#include <algorithm>
#include <cstring>

namespace {

// Compared against the status's upper four bits, it matches controllers on any channel; written as
// is, it is a controller on channel 1.
constexpr std::uint8_t kControl = 0xB0;
constexpr std::uint8_t kSustainPedal = 64;

bool isNoteEvent(const MidiEvent& e)
{
    return e.status >= 0x80 && e.status <= 0x9F;
}

} // namespace

// --- Playing-mode keyswitch ---

void PluckettModeKeyswitchModule::initParameters(std::istream&)
{
    playingMode.initWithItems(kPlayingModeId, 0, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    clearKeys();
    sustain = restartPending = loopRunning = controlHigh = 0;
    addParameter(&playingMode, 0);
    // Matching previousMode to the current mode keeps the first process from seeing a mode change,
    // which would write a Stop and clear the keys.
    previousMode = mode();
    setMidiInput(1);
    for (std::int32_t port = 1; port <= numOutputs; ++port)
        setMidiOutput(port);
}

int PluckettModeKeyswitchModule::mode() const
{
    // A stored value outside 0..2 is read as the nearest mode, so 5 acts as Loops.
    return std::clamp<std::int32_t>(playingMode.store.value, kKeyboard, kLoops);
}

int PluckettModeKeyswitchModule::loopOf(int key)
{
    switch (key) {
    case 72: return 0;
    case 74: return 1;
    case 76: return 2;
    case 77: return 3;
    case 79: return 4;
    case 81: return 5;
    case 83: return 6;
    default: return -1;
    }
}

void PluckettModeKeyswitchModule::clearKeys()
{
    std::memset(held, 0, sizeof held);
}

int PluckettModeKeyswitchModule::heldBetween(int first, int last) const
{
    int count = 0;
    for (int k = first; k <= last; ++k)
        count += held[k] ? 1 : 0;
    return count;
}

// A Stop already written at this very frame is taken back instead of following it with Start.
void PluckettModeKeyswitchModule::startLoop(std::uint32_t t)
{
    loopRunning = 1;
    CMidiEventBuffer* out = getMidiOutput(3);
    if (!out)
        return;
    // The scan relies on output 3 holding its events in time order and stops at the first later
    // one. Example: a chord released at frame 10 writes Stop at 10; a new chord key at frame 10
    // then removes that Stop and writes nothing, so the loop just continues.
    for (std::uint64_t i = 0; i < out->count(); ++i) {
        const MidiEvent& e = out->getEvent(i);
        if (e.time > t)
            break;
        if (e.time == t && e.status == kStop) {
            out->removeAt(i);
            return;
        }
    }
    out->addEvent(t, kStart, 0, 0);
}

void PluckettModeKeyswitchModule::stopLoop(std::uint32_t t)
{
    loopRunning = 0;
    if (CMidiEventBuffer* out = getMidiOutput(3))
        out->addEvent(t, kStop, 0, 0);
}

void PluckettModeKeyswitchModule::selectLoop(std::uint32_t t, int loop)
{
    if (CMidiEventBuffer* out = getMidiOutput(3))
        out->addEvent(t, kSongSelect, static_cast<std::uint8_t>(loop), 0);
}

void PluckettModeKeyswitchModule::route(const MidiEvent& e)
{
    if (CMidiEventBuffer* out = getMidiOutput(mode() == kKeyboard ? 2 : 1))
        out->addEventCopy(e);
}

void PluckettModeKeyswitchModule::note(MidiEvent e)
{
    if (mode() == kKeyboard) {
        route(e);
        return;
    }
    // Keys 24..36 move up four octaves, so 24 becomes 72 (loop 0) and 36 becomes 84 (stop), in
    // Guitarist as well as Loops.
    if (e.data1 >= 24 && e.data1 <= 36)
        e.data1 = static_cast<std::uint8_t>(e.data1 + 48);
    CMidiEventBuffer* out = getMidiOutput(1);
    if (mode() == kGuitarist) {
        if (out)
            out->addEventCopy(e);
        return;
    }
    const int k = e.data1;
    const bool press = e.status == 0x90 && e.data2 > 0;
    // Loop keys are never forwarded; a press selects the loop and starts it at once only when a
    // chord is held or a restart is pending.
    if (const int loop = loopOf(k); loop >= 0) {
        if (press) {
            selectLoop(e.time, loop);
            if (restartPending || heldBetween(40, 71) > 0)
                startLoop(e.time);
        }
        return;
    }
    if (k == 84) {
        if (press)
            stopLoop(e.time);
        return;
    }
    if (k == 82) {
        if (press)
            stopLoop(e.time);
        if (out)
            out->addEventCopy(e);
        return;
    }
    if (k == 73 || k == 75 || k == 78 || k == 80)
        return;
    const bool wasHeld = held[k] != 0;
    held[k] = press ? 1 : 0;
    const int chord = heldBetween(40, 71);
    if (press) {
        // Any press while the pedal is down and a chord is held, including the press that makes
        // the chord, arms a restart for the next loop choice.
        if (sustain && chord != 0)
            restartPending = 1;
        // Only the first key of a new chord starts the loop: pressing 48 then 52 gives chord 1
        // then 2, so only 48 writes Start; a repeated note-on of a held key is skipped through
        // wasHeld.
        if (k >= 40 && k <= 71 && !wasHeld && chord == 1)
            startLoop(e.time);
    } else if (chord == 0 && !sustain) {
        restartPending = 0;
        if (loopRunning)
            stopLoop(e.time);
    }
    if (out)
        out->addEventCopy(e);
}

void PluckettModeKeyswitchModule::process(std::uint32_t frames)
{
    if (mode() != previousMode) {
        restartPending = 0;
        stopLoop(0);
        previousMode = mode();
        clearKeys();
    }

    if (const float* control = getInputBuffer(2)) {
        CMidiEventBuffer* out = getMidiOutput(1);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // controlHigh carries the last frame's state across blocks, so only the crossing frame
            // acts. The written release is controller 64 value 0 in every mode and leaves the
            // module's own sustain state alone.
            const bool high = control[i] > 0.5f;
            if (high && !controlHigh) {
                if (loopRunning) {
                    if (CMidiEventBuffer* loops = getMidiOutput(3))
                        loops->addEvent(i, kStop, 0, 0);
                    loopRunning = 0;
                }
                if (out)
                    out->addEvent(i, kControl, kSustainPedal, 0);
            }
            controlHigh = high ? 1 : 0;
        }
    }

    const CMidiEventBuffer* in = getMidiInput(1);
    if (!in)
        return;
    const bool loops = mode() == kLoops;
    for (std::uint64_t i = 0; i < in->count(); ++i) {
        const MidiEvent e = in->getEvent(i);
        if (e.time >= frames)
            break;
        const bool control = (e.status & 0xF0) == kControl;
        // Both controllers clear the held keys; only 120 also clears the pedal state, while 123
        // stops the loop only with the pedal up.
        if (control && (e.data1 == 120 || e.data1 == 123)) {
            clearKeys();
            if (e.data1 == 120) {
                sustain = restartPending = 0;
                if (loops)
                    stopLoop(e.time);
            } else if (loops && !sustain) {
                stopLoop(e.time);
            }
            route(e);
        } else if (control && e.data1 == kSustainPedal) {
            // In Loops with the pedal down only a value of 0 ends the pedal, and it stops the loop
            // only when no key 40..83 is held.
            if (loops && sustain && e.data2 == 0 && loopRunning && heldBetween(40, 83) == 0)
                stopLoop(e.time);
            if (loops && sustain) {
                if (e.data2 == 0)
                    sustain = restartPending = 0;
            } else {
                sustain = e.data2 != 0 ? 1 : 0;
                if (e.data2 == 0)
                    restartPending = 0;
            }
            route(e);
        } else if (e.status == 0x90 || e.status == 0x80) {
            note(e);
        } else {
            route(e);
        }
    }
}

// --- Sorting keyswitch ---

void PluckettSortKeyswitchModule::initParameters(std::istream&)
{
    setAllMidiPorts();
}

bool PluckettSortKeyswitchModule::isKeyswitchNote(const MidiEvent& e)
{
    return isNoteEvent(e) && (e.data1 < 40 || e.data1 > 71);
}

void PluckettSortKeyswitchModule::process(std::uint32_t)
{
    const CMidiEventBuffer* in = getMidiInput(1);
    CMidiEventBuffer* out = getMidiOutput(1);
    if (!in || !out)
        return;
    // Played events go to the output in the first pass; keyswitch notes wait in keyswitch_,
    // emptied each block, and are added after all of them.
    keyswitch_.clear();
    for (std::uint64_t i = 0; i < in->count(); ++i) {
        const MidiEvent& e = in->getEvent(i);
        if (isKeyswitchNote(e))
            keyswitch_.addEventCopy(e);
        else
            out->addEventCopy(e);
    }
    for (std::uint64_t i = 0; i < keyswitch_.count(); ++i)
        out->addEventCopy(keyswitch_.getEvent(i));
}
