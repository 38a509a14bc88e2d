#pragma once
// The message channel between the editor scripts and the synth scripts: two rings of byte messages,
// one towards the editor and one towards the synth, owned by the plug-in object. Each side holds an
// end; an end sends into one ring and receives from the other, handing each message to its
// listener. The channel carries the scripts' messages as opaque bytes.
//
// Threads: one writer and one reader per ring (the editor's message thread on one side, the synth
// controller's worker on the other). A ring's lock is held only while a message is put into a slot
// or while pending slots are taken out, never while a listener runs, so a listener may send on its
// own end and the lock is always the innermost one.
//
// A ring holds at most kSlots - 1 unread messages. When the reader of a ring exists and has that
// many pending, a further message is refused and counted as an overrun (and reported on the
// debugger channel) rather than silently overwriting unread ones; without a reader nothing is kept
// for anyone, and the writer simply moves on.

#include "platform/lock.h"
#include "lua/synth_controller_services.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class OrvSimpleGUICommunicationForSynth;
class OrvSimpleGUIChannelEnd;

class OrvSimpleGUIChannel {
public:
    static constexpr std::int32_t kSlots = 1024;

    struct Ring {
        Ring();
        ~Ring();
        Ring(const Ring&) = delete;
        Ring& operator=(const Ring&) = delete;

        std::atomic<std::int32_t> writeIndex{0};        // next slot to write
        std::vector<std::vector<char>> slots;           // kSlots messages, owned
        orv_mutex lock = nullptr;                       // guards slots, reader and writing
        OrvSimpleGUIChannelEnd* reader = nullptr;       // the end that reads this ring, if any
        std::atomic<std::uint64_t> overruns{0};         // messages refused because the reader lagged
    };

    OrvSimpleGUIChannel() = default;
    OrvSimpleGUIChannel(const OrvSimpleGUIChannel&) = delete;
    OrvSimpleGUIChannel& operator=(const OrvSimpleGUIChannel&) = delete;

    Ring toGui;     // synth → editor
    Ring toSynth;   // editor → synth
    // Recorded by the plug-in after it created its synth end; not owned.
    OrvSimpleGUICommunicationForSynth* synthEnd = nullptr;

    // Messages refused so far on each ring. Any thread.
    std::uint64_t toGuiOverruns() const { return toGui.overruns.load(); }
    std::uint64_t toSynthOverruns() const { return toSynth.overruns.load(); }
};

// The shared work of both ends: which ring it sends into and which it reads.
class OrvSimpleGUIChannelEnd : public OrvGUICommunicationInterface {
public:
    ~OrvSimpleGUIChannelEnd() override;

    // Copies the message into the send ring; nothing for null bytes or length 0. Refused (and
    // counted as an overrun) when the ring's reader has kSlots - 1 messages pending. Control threads.
    void send(const char* bytes, std::size_t length) override;
    // Takes every pending message of the read ring and hands each, in order, to the listener,
    // outside the ring's lock. Without a listener everything pending is discarded. Reader's thread.
    void receive() override;
    // Whether the read ring holds messages this end has not taken yet. Any thread.
    bool hasMessages() override;

    // Read position in the read ring; changed under the ring's lock.
    std::int32_t readIndex() const { return readIndex_.load(); }

protected:
    // Starts reading at the ring's current write index, so messages written earlier are never seen,
    // and becomes the ring's reader.
    OrvSimpleGUIChannelEnd(OrvSimpleGUIChannel& channel, OrvSimpleGUIChannel::Ring& sendRing,
                           OrvSimpleGUIChannel::Ring& readRing);

    OrvSimpleGUIChannel* channel;

private:
    OrvSimpleGUIChannel::Ring& sendRing_;
    OrvSimpleGUIChannel::Ring& readRing_;
    std::atomic<std::int32_t> readIndex_{0};
};

// The synth's end: sends towards the editor, reads what the editor sent.
class OrvSimpleGUICommunicationForSynth final : public OrvSimpleGUIChannelEnd {
public:
    explicit OrvSimpleGUICommunicationForSynth(OrvSimpleGUIChannel& channel)
        : OrvSimpleGUIChannelEnd(channel, channel.toGui, channel.toSynth)
    {
    }
};

// The editor's end: sends towards the synth, reads what the synth sent.
class OrvSimpleGUICommunicationForGUI final : public OrvSimpleGUIChannelEnd {
public:
    explicit OrvSimpleGUICommunicationForGUI(OrvSimpleGUIChannel& channel)
        : OrvSimpleGUIChannelEnd(channel, channel.toSynth, channel.toGui)
    {
    }
};
