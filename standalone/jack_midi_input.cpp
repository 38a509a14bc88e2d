#include "standalone/jack_midi_input.h"

#include <jack/jack.h>
#include <jack/midiport.h>

namespace orv {

JackMidiInput::JackMidiInput(MidiRing& ring) : ring_(ring) {}

JackMidiInput::~JackMidiInput()
{
    close();
}

bool JackMidiInput::open(const std::string& clientName)
{
    if (client_)
        return true;
    jack_status_t status{};
    jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client)
        return false;
    jack_port_t* port = jack_port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port || jack_set_process_callback(client, &JackMidiInput::process, this) != 0) {
        jack_client_close(client);
        return false;
    }
    client_ = client;
    port_ = port;
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        client_ = nullptr;
        port_ = nullptr;
        return false;
    }
    fullPortName_ = jack_port_name(port);
    return true;
}

void JackMidiInput::close()
{
    if (!client_)
        return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
    fullPortName_.clear();
}

int JackMidiInput::process(std::uint32_t frames, void* self)
{
    auto& input = *static_cast<JackMidiInput*>(self);
    void* buffer = jack_port_get_buffer(input.port_, frames);
    if (!buffer || !input.accepting_.load(std::memory_order_acquire))
        return 0;
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        const int length = static_cast<int>(event.size);
        if (isRingMidiMessage(event.buffer, length))
            input.ring_.push(event.buffer, length, event.time);
    }
    return 0;
}

} // namespace orv
