/*
 * Keeps the program's MIDI input port on the JACK client that the audio device opens, and moves
 * each period's events into the ring together with their frame offsets. attach registers the port
 * and records its full name, and detach unregisters it. process, called from the client's process
 * callback, queues events only while setAccepting has turned accepting on.
 */
#include "standalone/jack_midi_input.h"

#include <jack/jack.h>
#include <jack/midiport.h>

namespace orv {

JackMidiInput::JackMidiInput(MidiRing& ring) : ring_(ring) {}

JackMidiInput::~JackMidiInput()
{
    detach();
}

bool JackMidiInput::attach(jack_client_t* client)
{
    // A second attach returns true without registering another port.
    if (client_)
        return true;
    if (!client)
        return false;
    jack_port_t* port = jack_port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port)
        return false;
    client_ = client;
    port_ = port;
    fullPortName_ = jack_port_name(port);
    return true;
}

void JackMidiInput::detach()
{
    if (!client_)
        return;
    jack_port_unregister(client_, port_);
    client_ = nullptr;
    port_ = nullptr;
    fullPortName_.clear();
}

void JackMidiInput::process(std::uint32_t frames)
{
    if (!port_)
        return;
    void* buffer = jack_port_get_buffer(port_, frames);
    // While not accepting, the period's events are left unread and dropped.
    if (!buffer || !accepting_.load(std::memory_order_acquire))
        return;
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        const int length = static_cast<int>(event.size);
        if (isRingMidiMessage(event.buffer, length))
            ring_.push(event.buffer, length, event.time);
    }
}

} // namespace orv
