/*
 * Implements the tw_render command and the rendering it shares with tests. renderCommand parses
 * the command line, builds note events from exactly one source (the demo phrase, a note list or a
 * MIDI file), works out the render length, and loads the plug-in. It then sets the rate, block
 * size and parameters before resume, plays the events block by block through render and writes a
 * WAV file. Exit codes are 0 for success or --help, 2 for a bad command line, note list or
 * parameter index, and 1 for a file, plug-in or write failure.
 */
#include "tools/render.h"

#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vsthost {

namespace {

constexpr unsigned char noteOn = 0x90;
constexpr unsigned char noteOff = 0x80;
constexpr double tailSeconds = 1.5; // rendered after the last event when no length is given

bool isNoteOn(const TimedMidi& event)
{
    // A note-on with velocity 0 counts as a note-off, as in MIDI.
    return (event.bytes[0] & 0xF0) == noteOn && event.bytes[2] > 0;
}

void addNote(std::vector<TimedMidi>& events, int note, std::int64_t start, std::int64_t length, int velocity)
{
    const auto key = static_cast<unsigned char>(note);
    events.push_back({start, {noteOn, key, static_cast<unsigned char>(velocity)}});
    events.push_back({start + length, {noteOff, key, 0}});
}

void sortNotes(std::vector<TimedMidi>& events)
{
    std::stable_sort(events.begin(), events.end(), [](const TimedMidi& a, const TimedMidi& b) {
        // At equal frames, anything that is not a note-on comes before note-ons. So in
        // "60@0:100,60@100:50" the key is released at frame 100 before it strikes again there;
        // stability keeps the rest in list order.
        return a.frame != b.frame ? a.frame < b.frame : !isNoteOn(a) && isNoteOn(b);
    });
}

bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// A whole text as a number; false for an empty text or trailing characters.
bool readNumber(const std::string& text, double& value)
{
    const char* end = nullptr;
    value = platform::parseDouble(text.c_str(), &end);
    // The parse must consume the whole text: "12" passes, while "12x", "" and infinities fail.
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value);
}

bool readInteger(const std::string& text, std::int64_t& value)
{
    double number = 0.0;
    // Below 9e15 every whole double is exact, so the cast neither rounds nor overflows; "1.5" is
    // refused.
    if (!readNumber(text, number) || number != std::floor(number) || std::fabs(number) > 9e15)
        return false;
    value = static_cast<std::int64_t>(number);
    return true;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // Parts are trimmed of spaces only, and empty parts are kept: "a,,b" gives {"a", "", "b"},
        // and an empty text gives one empty part.
        std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t first = part.find_first_not_of(' ');
        const std::size_t last = part.find_last_not_of(' ');
        parts.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

constexpr const char* usage = R"(Usage: tw_render --plugin FILE.so --out FILE.wav (--demo | --midi FILE | --notes LIST)
                 [--rate HZ] [--block FRAMES] [--seconds S] [--param INDEX=VALUE]...

Loads a VST 2 plug-in, plays MIDI into it and writes its first two outputs to a 32-bit float WAV file.
  --demo             a few seconds of chords and a melody
  --midi FILE.mid    a standard MIDI file (format 0 or 1)
  --notes LIST       note@start:length[:velocity],... in frames, e.g. 69@0:44100,72@22050:22050:90
  --rate HZ          sample rate (44100)
  --block FRAMES     block size (512)
  --seconds S        length of the render (default: the last event and 1.5 s)
  --param I=V        sets parameter I (from 0) to the normalized value V before playing; repeatable
)";

struct Options {
    std::string plugin;
    std::string out;
    std::string midiPath;
    std::string notes;
    bool demo = false;
    double rate = 44100.0;
    int block = 512;
    double seconds = 0.0; // 0: from the events
    std::vector<std::pair<int, float>> parameters;
};

// Fills options from args; false with a message on a bad command line.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& message)
{
    const auto bad = [&](std::string text) {
        message = std::move(text);
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // An empty message means help: renderCommand prints usage to out and returns 0.
        if (name == "--help")
            return bad("");
        if (name == "--demo") {
            options.demo = true;
            continue;
        }
        // Every option except --demo takes a value, so a lone unknown last word is reported this
        // way.
        if (i + 1 >= args.size())
            return bad("unknown option or missing value: " + name);
        const std::string& value = args[++i];
        if (name == "--plugin") {
            // Repeating a text option keeps the last value; --param instead adds to a list.
            options.plugin = value;
        } else if (name == "--out") {
            options.out = value;
        } else if (name == "--midi") {
            options.midiPath = value;
        } else if (name == "--notes") {
            options.notes = value;
        } else if (name == "--rate") {
            std::int64_t rate = 0;
            if (!readInteger(value, rate) || rate < 1000 || rate > 768000)
                return bad("--rate takes a whole number of Hz from 1000 to 768000");
            options.rate = static_cast<double>(rate);
        } else if (name == "--block") {
            std::int64_t block = 0;
            if (!readInteger(value, block) || block < 1 || block > 65536)
                return bad("--block takes a whole number of frames from 1 to 65536");
            options.block = static_cast<int>(block);
        } else if (name == "--seconds") {
            if (!readNumber(value, options.seconds) || options.seconds <= 0.0 || options.seconds > 3600.0)
                return bad("--seconds takes a length above 0 and at most 3600");
        } else if (name == "--param") {
            const std::size_t equals = value.find('=');
            std::int64_t index = 0;
            double normalized = 0.0;
            // Index and value are split at the first '='. For example, "3=0.25" sets parameter 3
            // to 0.25; the index is limited so that it fits an int.
            if (equals == std::string::npos || !readInteger(value.substr(0, equals), index) || index < 0 ||
                index > 0x7FFFFFFF || !readNumber(value.substr(equals + 1), normalized) || normalized < 0.0 ||
                normalized > 1.0)
                return bad("--param takes INDEX=VALUE with VALUE from 0 to 1: " + value);
            options.parameters.emplace_back(static_cast<int>(index), static_cast<float>(normalized));
        } else {
            return bad("unknown option: " + name);
        }
    }
    // Exactly one event source must be given.
    const int sources = int(options.demo) + int(!options.midiPath.empty()) + int(!options.notes.empty());
    if (options.plugin.empty() || options.out.empty() || sources != 1)
        return bad("needs --plugin, --out and one of --demo, --midi, --notes");
    return true;
}

} // namespace

AudioBuffer render(PluginHost& host, std::vector<TimedMidi> events, std::int64_t frames)
{
    // Stable and by frame only, so events at the same frame keep the order they were given in,
    // such as sortNotes' note-offs first.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    AudioBuffer audio;
    audio.sampleRate = static_cast<int>(std::lround(host.sampleRate()));
    // A negative length gives empty channels and no processing.
    audio.channels.assign(2, std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0))));
    std::size_t next = 0;
    std::vector<MidiMessage> block;
    for (std::int64_t position = 0; position < frames;) {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and then 488.
        const int count = static_cast<int>(std::min<std::int64_t>(host.blockSize(), frames - position));
        block.clear();
        // Events before the end of this block go into it at their offset within the block; events
        // at or past the total length are never sent.
        for (; next < events.size() && events[next].frame < position + count; ++next) {
            const TimedMidi& event = events[next];
            // A frame below 0 is clamped to the first sample of the first block.
            block.push_back({static_cast<int>(std::max<std::int64_t>(event.frame - position, 0)),
                             {event.bytes[0], event.bytes[1], event.bytes[2]}});
        }
        // A block's MIDI is handed over before the audio of that block is processed.
        host.sendMidi(block);
        host.process(audio.channels[0].data() + position, audio.channels[1].data() + position, count);
        position += count;
    }
    return audio;
}

std::optional<std::vector<TimedMidi>> parseNoteList(const std::string& text, std::string* error)
{
    std::vector<TimedMidi> events;
    for (const std::string& item : split(text, ',')) {
        const std::size_t at = item.find('@');
        // Without '@' the times are empty and the item fails. For example, "69@0:44100" gives note
        // 69 from frame 0 for 44100 frames at the default velocity of 100.
        const std::vector<std::string> times = split(at == std::string::npos ? "" : item.substr(at + 1), ':');
        std::int64_t note = 0, start = 0, length = 0, velocity = 100;
        const bool valid = at != std::string::npos && (times.size() == 2 || times.size() == 3) &&
                           readInteger(item.substr(0, at), note) && readInteger(times[0], start) &&
                           readInteger(times[1], length) && (times.size() == 2 || readInteger(times[2], velocity));
        // Velocity starts at 1, since 0 would make the note-on a note-off. An empty item, for
        // example from a trailing comma, fails here.
        if (!valid || note < 0 || note > 127 || start < 0 || length <= 0 || velocity < 1 || velocity > 127) {
            fail(error, "bad note \"" + item + "\": expected note@start:length[:velocity] in frames");
            return std::nullopt;
        }
        addNote(events, static_cast<int>(note), start, length, static_cast<int>(velocity));
    }
    sortNotes(events);
    return events;
}

std::vector<TimedMidi> demoPhrase(double sampleRate)
{
    struct Note {
        int key;
        double start, length; // beats at 120 beats per minute
        int velocity;
    };
    static const Note phrase[] = {
        {48, 0, 2, 90}, {60, 0, 2, 80}, {64, 0, 2, 80}, {67, 0, 2, 80}, // C major
        {76, 2, 1, 100}, {74, 3, 1, 90}, {72, 4, 2, 95}, // melody
        {41, 6, 2, 90}, {65, 6, 2, 80}, {69, 6, 2, 80}, {72, 6, 2, 80}, // F major
        {43, 8, 2, 90}, {65, 8, 2, 75}, {71, 8, 2, 80}, {74, 8, 2, 80}, {77, 8, 2, 70}, // G7
        {36, 10, 4, 95}, {60, 10, 4, 85}, {64, 10, 4, 85}, {67, 10, 4, 85}, {72, 10, 4, 90}, // C major
    };
    // Half a second per beat at 120 beats per minute. At 44100 Hz that is 22050 frames, so the
    // last chord ends at beat 14, frame 308700.
    const double framesPerBeat = sampleRate * 0.5;
    std::vector<TimedMidi> events;
    for (const Note& n : phrase)
        addNote(events, n.key, std::llround(n.start * framesPerBeat), std::llround(n.length * framesPerBeat),
                n.velocity);
    sortNotes(events);
    return events;
}

std::vector<TimedMidi> midiFileEvents(const MidiFile& file, double sampleRate)
{
    std::vector<TimedMidi> events;
    for (const MidiFileEvent& e : file.events)
        events.push_back({std::llround(e.seconds * sampleRate), {e.bytes[0], e.bytes[1], e.bytes[2]}});
    return events;
}

int renderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;
    std::string message;
    if (!parseOptions(args, options, message)) {
        if (!message.empty())
            err << "tw_render: " << message << "\n";
        (message.empty() ? out : err) << usage;
        // A bad command line prints the reason and usage to err and returns 2; help prints usage
        // to out and returns 0.
        return message.empty() ? 0 : 2;
    }

    std::vector<TimedMidi> events;
    if (options.demo) {
        events = demoPhrase(options.rate);
    } else if (!options.notes.empty()) {
        auto notes = parseNoteList(options.notes, &message);
        if (!notes) {
            err << "tw_render: " << message << "\n";
            return 2;
        }
        events = std::move(*notes);
    } else {
        const auto file = readMidiFile(options.midiPath, &message);
        if (!file) {
            err << "tw_render: " << options.midiPath << ": " << message << "\n";
            // An unreadable MIDI file exits with 1, while a bad note list exits with 2.
            return 1;
        }
        events = midiFileEvents(*file, options.rate);
    }
    std::int64_t lastFrame = 0;
    // Note-offs count too, so the default length runs past the end of the last note.
    for (const TimedMidi& event : events)
        lastFrame = std::max(lastFrame, event.frame);
    // For example, the demo at 44100 Hz ends at frame 308700, plus a 66150-frame tail, giving
    // 374850 frames.
    const std::int64_t frames = options.seconds > 0.0
                                    ? std::llround(options.seconds * options.rate)
                                    : lastFrame + std::llround(tailSeconds * options.rate);

    PluginHost host;
    if (!host.load(options.plugin)) {
        err << "tw_render: " << host.error() << "\n";
        return 1;
    }
    host.open();
    host.setSampleRate(options.rate);
    host.setBlockSize(options.block);
    for (const auto& [index, value] : options.parameters) {
        // Indexes can only be checked once the plug-in is open and reports its count.
        if (index >= host.numParams()) {
            err << "tw_render: the plug-in has no parameter " << index << "\n";
            return 2;
        }
        // Parameters are set before resume, so the first block already plays with them.
        host.setParameter(index, value);
    }
    host.resume();
    const AudioBuffer audio = render(host, std::move(events), frames);
    // The plug-in is suspended and unloaded before the file is written; the audio is already in
    // the buffer.
    host.suspend();
    host.unload();

    if (!writeWav(options.out, audio, &message)) {
        err << "tw_render: " << message << "\n";
        return 1;
    }
    out << "tw_render: " << audio.frames() << " frames at " << audio.sampleRate << " Hz written to " << options.out
        << "\n";
    return 0;
}

} // namespace vsthost
