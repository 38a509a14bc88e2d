#pragma once
// The program's MIDI input port on a JACK server. JUCE's JACK device carries audio only, so while
// the program plays on JACK it also joins the server as a small client of its own with one MIDI
// input port; notes and controllers that reach the port go to the instrument through a MIDI ring of
// their own, each at its frame within the JACK period, the same messages the ALSA inputs pass.
//
// Threads: open, close and the names on the message thread; the JACK process callback only reads the
// port's events and writes the ring (no lock, no allocation, no wait); setAccepting from the audio
// device thread.

#include "standalone/midi_ring.h"

#include <atomic>
#include <cstdint>
#include <string>

struct _jack_client;
struct _jack_port;

namespace orv {

class JackMidiInput {
public:
    static constexpr const char* kPortName = "midi_in";

    explicit JackMidiInput(MidiRing& ring);
    ~JackMidiInput();
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    // Joins the running server (never starts one) as `clientName`, or the name the server gives
    // instead when that one is taken, and registers the port. True when the port is there; already
    // open, nothing changes.
    bool open(const std::string& clientName);
    // Leaves the server; waits for a running process callback to end.
    void close();
    bool isOpen() const { return client_ != nullptr; }
    // The port's full name ("client:midi_in"); "" when closed.
    const std::string& fullPortName() const { return fullPortName_; }

    // Messages are queued only while the instrument plays (prepared and not released).
    void setAccepting(bool accepting) { accepting_.store(accepting, std::memory_order_release); }

private:
    static int process(std::uint32_t frames, void* self);

    MidiRing& ring_;
    _jack_client* client_ = nullptr;
    _jack_port* port_ = nullptr;
    std::string fullPortName_;
    std::atomic<bool> accepting_{false};
};

} // namespace orv
