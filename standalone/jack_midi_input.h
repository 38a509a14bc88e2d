#pragma once
// The program's MIDI input port on a JACK server. It lives on the program's one JACK client, the one
// the program's JACK audio device (jack_audio_device.h) opens for its audio ports, so that a patchbay
// shows the program as one client; notes and controllers that reach the port go to the instrument
// through a MIDI ring of their own, each at its frame within the JACK period, the same messages the
// ALSA inputs pass.
//
// Threads: attach, detach and the name on the message thread, while the client is not active;
// process from the client's process callback only reads the port's events and writes the ring (no
// lock, no allocation, no wait); setAccepting from the audio device thread.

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

    // Registers the port on `client`, an open client whose process callback calls process(). True
    // when the port is there; already attached, nothing changes.
    bool attach(_jack_client* client);
    // Takes the port away; before its client closes, while the client is not active.
    void detach();
    bool isOpen() const { return client_ != nullptr; }
    // The port's full name ("client:midi_in"); "" when detached.
    const std::string& fullPortName() const { return fullPortName_; }
    // From the client's process callback: queues the period's messages.
    void process(std::uint32_t frames);

    // Messages are queued only while the instrument plays (prepared and not released).
    void setAccepting(bool accepting) { accepting_.store(accepting, std::memory_order_release); }

private:
    MidiRing& ring_;
    _jack_client* client_ = nullptr;
    _jack_port* port_ = nullptr;
    std::string fullPortName_;
    std::atomic<bool> accepting_{false};
};

} // namespace orv
