// A JACK client for the tests that plays notes into a MIDI input port: it joins the running server,
// connects its one MIDI output port to the port named on the command line, and writes each note on
// and off at its own frame of the server's clock, so that the receiver gets them at frame offsets
// within its periods. Then it leaves the server.
//
//   tw_jack_note_sender DESTINATION_PORT
// plays A4 at velocity 100 twice: on at 0.1 s for 0.8 s, and again on at 2.1 s (96,000 frames later
// at 48 kHz, half a 512-frame period off the first) for 0.8 s, with a controller (volume, 100)
// before the first. Exit status 0 once every message is written, 1 on any failure.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct Message {
    double seconds; // after the first period the client sees
    unsigned char bytes[3];
};

constexpr Message kMessages[] = {
    {0.05, {0xB0, 7, 100}},
    {0.1, {0x90, 69, 100}},
    {0.9, {0x80, 69, 0}},
    {2.1, {0x90, 69, 100}},
    {2.9, {0x80, 69, 0}},
};
constexpr int kMessageCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);

jack_port_t* gPort = nullptr;
std::atomic<bool> gConnected{false};
std::atomic<int> gNext{0};
jack_nframes_t gStart = 0;
bool gStarted = false;
double gRate = 48000.0;

jack_client_t* gClient = nullptr;

int process(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(gPort, frames);
    jack_midi_clear_buffer(buffer);
    if (!gConnected.load())
        return 0;
    const jack_nframes_t cycleStart = jack_last_frame_time(gClient);
    if (!gStarted) {
        gStart = cycleStart;
        gStarted = true;
    }
    int next = gNext.load();
    while (next < kMessageCount) {
        const jack_nframes_t at = gStart + static_cast<jack_nframes_t>(kMessages[next].seconds * gRate + 0.5);
        if (at >= cycleStart + frames)
            break;
        const jack_nframes_t offset = at > cycleStart ? at - cycleStart : 0;
        if (jack_midi_event_write(buffer, offset, kMessages[next].bytes, 3) != 0)
            break;
        ++next;
    }
    gNext.store(next);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tw_jack_note_sender DESTINATION_PORT\n");
        return 1;
    }
    jack_status_t status{};
    gClient = jack_client_open("tw_note_sender", JackNoStartServer, &status);
    if (!gClient) {
        std::fprintf(stderr, "tw_jack_note_sender: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    gRate = jack_get_sample_rate(gClient);
    gPort = jack_port_register(gClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!gPort || jack_set_process_callback(gClient, &process, nullptr) != 0 || jack_activate(gClient) != 0) {
        std::fprintf(stderr, "tw_jack_note_sender: cannot make the MIDI port\n");
        jack_client_close(gClient);
        return 1;
    }
    if (jack_connect(gClient, jack_port_name(gPort), argv[1]) != 0) {
        std::fprintf(stderr, "tw_jack_note_sender: cannot connect to %s\n", argv[1]);
        jack_client_close(gClient);
        return 1;
    }
    gConnected.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gNext.load() < kMessageCount && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The last period's events reach the receiver before the port goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool done = gNext.load() == kMessageCount;
    jack_deactivate(gClient);
    jack_client_close(gClient);
    if (!done)
        std::fprintf(stderr, "tw_jack_note_sender: the server's clock stopped\n");
    return done ? 0 : 1;
}
