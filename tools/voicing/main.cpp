// tw_voicing: plays the electric piano across the keyboard through the built plug-in, at its default
// settings, and prints what the voicing makes of each key and velocity:
//   peak    largest sample of either output over the note (dBFS; the output's soft clip starts at 0.7,
//           -3.1 dBFS)
//   fund    the fundamental's level over the first second (dBFS, mono: the mean of the outputs)
//   top     the strongest partial of that second: its frequency as a multiple of the fundamental's and
//           its level relative to the fundamental (dB)
//   h2, sum the growl: the 2nd harmonic and the sum tone of tine and tone bar (8.35 times the
//           fundamental) relative to the fundamental (dB)
//   t60     the held note's decay time to -60 dB, fitted over 0.5 s to the end of the hold (s)
//   h1t60, h2t60  the same of the fundamental and of the 2nd harmonic alone (s): the pickup's growl
//           dies faster than the tone
//   bright  the spectral centroid of the 2048 samples around 50 ms after the key-down (Hz)
// then the harmonics H1 to H10 of a few keys over their first second against a real F1's, the Pickup
// Distance's range at one key, the peaks of four-note chords at velocity 127, and the level and
// brightness of a few keys over the Hammer Hardness range with the spread of the level over it.
//
//   tw_voicing [--plugin PATH] [--keys FIRST:LAST:STEP] [--hold SECONDS] [--harmonics KEY,...]
//              [--distance KEY] [--set "NAME=NORMALIZED"]...
// Keys E1 to E7 in major thirds (28:100:4) at velocities 30, 64, 100 and 127, each held 4 s, the
// harmonics of F1 (29) and the distance at C3 (48), unless told otherwise (keys as MIDI note
// numbers); --set changes a host parameter from its default, by the name the host shows ("Tremolo:
// Tremolo Depth").

#include "tools/signal/analysis.h"
#include "tools/voicing/measures.h"
#include "tools/render.h"
#include "tools/vst_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace signal_analysis;
using vsthost::AudioBuffer;
using vsthost::TimedMidi;

constexpr double kRate = 44100.0;
constexpr int kVelocities[] = {30, 64, 100, 127};
// The tine sounds 7.35 times the tone bar's frequency; the pickup's product of the two gives the sum tone.
constexpr double kSumTone = 8.35;

double keyFrequency(int key)
{
    return 261.6255653 * std::exp2((key - 60) / 12.0);
}

std::string keyName(int key)
{
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return names[key % 12] + std::to_string(key / 12 - 1);
}

std::size_t frames(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate + 0.5);
}

struct Piano {
    vsthost::PluginHost host;

    bool open(const std::string& path)
    {
        if (!host.load(path)) {
            std::fprintf(stderr, "tw_voicing: %s\n", host.error().c_str());
            return false;
        }
        host.open();
        host.setSampleRate(kRate);
        host.setBlockSize(512);
        host.resume();
        return true;
    }

    int index(const std::string& name)
    {
        for (int i = 0; i < host.numParams(); ++i) {
            if (host.parameterName(i) == name)
                return i;
        }
        return -1;
    }

    // Plays the keys at velocity for hold seconds, then lets them ring out unheard.
    AudioBuffer play(const std::vector<int>& keys, int velocity, double hold)
    {
        std::vector<TimedMidi> events;
        const auto off = static_cast<std::int64_t>(frames(hold)) - 1;
        for (int key : keys) {
            events.push_back({0, {0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity)}});
            events.push_back({off, {0x80, static_cast<unsigned char>(key), 0}});
        }
        AudioBuffer audio = vsthost::render(host, events, static_cast<std::int64_t>(frames(hold)));
        vsthost::render(host, {}, static_cast<std::int64_t>(frames(1.0)));
        return audio;
    }
};

std::vector<float> mono(const AudioBuffer& audio)
{
    std::vector<float> sum(audio.frames());
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] = 0.5f * (audio.channels[0][i] + audio.channels[1][i]);
    return sum;
}

double stereoPeak(const AudioBuffer& audio)
{
    return std::max(peak(audio.channels[0], 0, audio.frames()), peak(audio.channels[1], 0, audio.frames()));
}

// The largest spectrum bin within 3 % of frequency, with the bin's frequency.
struct Bin {
    double magnitude = 0.0;
    double frequency = 0.0;
};

Bin strongestNear(const std::vector<double>& spectrum, double binHz, double frequency, double width = 0.03)
{
    Bin best;
    const auto low = static_cast<std::size_t>(frequency * (1.0 - width) / binHz);
    const auto high = std::min(spectrum.size() - 1, static_cast<std::size_t>(frequency * (1.0 + width) / binHz + 1));
    for (std::size_t k = low; k <= high; ++k) {
        if (spectrum[k] > best.magnitude)
            best = {spectrum[k], static_cast<double>(k) * binHz};
    }
    return best;
}

void noteTable(Piano& piano, int first, int last, int step, double hold)
{
    std::printf("key   vel   peak   fund   top(xf0   dB)    h2    sum    t60  h1t60  h2t60  bright\n");
    const std::size_t size = 65536;
    const double binHz = kRate / static_cast<double>(size);
    for (int key = first; key <= last; key += step) {
        const double f0 = keyFrequency(key);
        for (int velocity : kVelocities) {
            const AudioBuffer audio = piano.play({key}, velocity, hold);
            const std::vector<float> m = mono(audio);
            const std::vector<double> spectrum = magnitudeSpectrum(m, 0, frames(1.0), size);
            const Bin fundamental = strongestNear(spectrum, binHz, f0);
            Bin top;
            for (std::size_t k = static_cast<std::size_t>(0.5 * f0 / binHz); k < spectrum.size(); ++k) {
                if (spectrum[k] > top.magnitude)
                    top = {spectrum[k], static_cast<double>(k) * binHz};
            }
            const auto relative = [&](double frequency) {
                if (frequency * 1.03 >= kRate / 2)
                    return std::string("     -");
                char text[16];
                std::snprintf(text, sizeof text, "%6.1f",
                              levelDecibels(strongestNear(spectrum, binHz, frequency).magnitude) -
                                  levelDecibels(fundamental.magnitude));
                return std::string(text);
            };
            const double bright = spectralCentroid(m, frames(0.05) - 1024, 2048, kRate);
            std::printf("%-4s %4d %6.1f %6.1f %7.2f %5.1f %s %s %6.1f %6.1f %6.1f %7.0f\n", keyName(key).c_str(), velocity,
                        levelDecibels(stereoPeak(audio)), levelDecibels(fundamental.magnitude), top.frequency / f0,
                        levelDecibels(top.magnitude) - levelDecibels(fundamental.magnitude), relative(2 * f0).c_str(),
                        relative(kSumTone * f0).c_str(), voicing::decayTime(m, kRate), voicing::partialDecayTime(m, kRate, f0),
                        2 * f0 < kRate / 2 ? voicing::partialDecayTime(m, kRate, 2 * f0) : 0.0, bright);
            std::fflush(stdout);
        }
    }
}

// A real tine piano's F1, harmonics 1 to 10 over its first second, in dB re the strongest: the growl
// the voicing aims at in the bass.
const std::vector<double> kRealF1 = {-10.5, 0.0, -2.7, -3.6, -1.5, -12.9, -3.6, -22.6, -6.7, -13.1};

void harmonicsTable(Piano& piano, const std::vector<int>& keys)
{
    std::printf("\nharmonics over the first second (dB re the strongest; dist: the mean distance to the real F1)\n");
    std::printf("key   vel     H1    H2    H3    H4    H5    H6    H7    H8    H9   H10   dist\n");
    std::printf("real F1   ");
    for (double level : kRealF1)
        std::printf(" %5.1f", level);
    std::printf("\n");
    for (int key : keys) {
        for (int velocity : kVelocities) {
            const std::vector<float> m = mono(piano.play({key}, velocity, 1.5));
            const std::vector<double> table =
                voicing::relativeToStrongest(voicing::harmonicLevels(m, 0, frames(1.0), kRate, keyFrequency(key), 10));
            std::printf("%-4s %4d ", keyName(key).c_str(), velocity);
            for (double level : table)
                std::printf(" %5.1f", std::max(level, -99.9));
            std::printf("  %5.1f\n", voicing::meanDistance(table, kRealF1));
        }
    }
}

// The pickup's distance at a key and velocity 127: the spectral centroid over the first 300 ms and the
// 2nd and 3rd harmonics' power against the fundamental's, over the first second.
void distanceTable(Piano& piano, int key)
{
    const int parameter = piano.index("Piano: Pickup Distance");
    if (parameter < 0)
        return;
    const float normal = piano.host.getParameter(parameter);
    std::printf("\nPickup Distance at %s, velocity 127, over the first second: level (rms, dBFS), the fundamental\n"
                "(dBFS), H2 and H3 re it and their sum (dB); the spectral centroid over 0-300 ms (Hz)\n"
                "distance   level    H1     H2     H3   H2+H3  centroid\n", keyName(key).c_str());
    for (float setting : {0.0f, 0.25f, normal, 0.75f, 1.0f}) {
        piano.host.setParameter(parameter, setting);
        const std::vector<float> m = mono(piano.play({key}, 127, 1.5));
        const std::vector<double> levels = voicing::harmonicLevels(m, 0, frames(1.0), kRate, keyFrequency(key), 3);
        std::printf("%8s  %6.1f %6.1f %6.1f %6.1f %6.1f  %7.0f\n", piano.host.parameterDisplay(parameter).c_str(),
                    levelDecibels(rms(m, 0, frames(1.0))), levels[0], levels[1] - levels[0], levels[2] - levels[0],
                    voicing::powerSum({levels[1], levels[2]}) - levels[0], voicing::centroidOver(m, 0, frames(0.3), kRate));
    }
    piano.host.setParameter(parameter, normal);
}

void chordTable(Piano& piano)
{
    const std::vector<std::vector<int>> chords = {
        {28, 35, 40, 44}, {40, 47, 52, 56}, {48, 52, 55, 60}, {60, 64, 67, 72}, {72, 76, 79, 84}};
    std::printf("\nfour-note chords at velocity 127 (soft clip from -3.1 dBFS)\n");
    for (const auto& keys : chords) {
        std::string names;
        for (int key : keys)
            names += keyName(key) + " ";
        std::printf("%-16s peak %6.1f dBFS\n", names.c_str(), levelDecibels(stereoPeak(piano.play(keys, 127, 1.0))));
    }
}

void hardnessTable(Piano& piano)
{
    const int parameter = piano.index("Piano: Hammer Hardness");
    if (parameter < 0)
        return;
    const float normal = piano.host.getParameter(parameter);
    const auto level = [&](int key, float setting, double* peakOut, double* brightOut) {
        piano.host.setParameter(parameter, setting);
        const AudioBuffer audio = piano.play({key}, 100, 1.0);
        const std::vector<float> m = mono(audio);
        if (peakOut)
            *peakOut = levelDecibels(stereoPeak(audio));
        if (brightOut)
            *brightOut = spectralCentroid(m, frames(0.05) - 1024, 2048, kRate);
        return levelDecibels(rms(m, 0, frames(1.0)));
    };
    std::printf("\nHammer Hardness at velocity 100: level (rms of the first second, dBFS), peak, bright; the rms's\n"
                "spread over nine settings across the range (dB)\n");
    std::printf("key  ");
    const float settings[] = {0.0f, normal, 1.0f};
    for (float s : settings) {
        piano.host.setParameter(parameter, s);
        std::printf("  %8s:  rms  peak bright", piano.host.parameterDisplay(parameter).c_str());
    }
    std::printf("  spread\n");
    for (int key : {28, 40, 52, 60, 72, 84, 96}) {
        std::printf("%-4s ", keyName(key).c_str());
        for (float s : settings) {
            double peakLevel = 0.0, bright = 0.0;
            const double rmsLevel = level(key, s, &peakLevel, &bright);
            std::printf("            %5.1f %5.1f %6.0f", rmsLevel, peakLevel, bright);
        }
        double lowest = 400.0, highest = -400.0;
        for (int step = 0; step <= 8; ++step) {
            const double rmsLevel = level(key, static_cast<float>(step) / 8.0f, nullptr, nullptr);
            lowest = std::min(lowest, rmsLevel);
            highest = std::max(highest, rmsLevel);
        }
        std::printf("  %6.1f\n", highest - lowest);
    }
    piano.host.setParameter(parameter, normal);
}

} // namespace

int main(int argc, char** argv)
{
    std::string plugin = TW_PLUGIN_PATH;
    int first = 28, last = 100, step = 4;
    double hold = 4.0;
    std::vector<int> harmonicKeys = {29};
    int distanceKey = 48;
    std::vector<std::pair<std::string, float>> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin" && i + 1 < argc) {
            plugin = argv[++i];
        } else if (arg == "--keys" && i + 1 < argc &&
                   std::sscanf(argv[++i], "%d:%d:%d", &first, &last, &step) == 3 && step > 0) {
        } else if (arg == "--hold" && i + 1 < argc && (hold = std::atof(argv[++i])) >= 1.5) {
        } else if (arg == "--harmonics" && i + 1 < argc) {
            harmonicKeys.clear();
            for (const char* item = argv[++i]; *item;) {
                char* end = nullptr;
                harmonicKeys.push_back(static_cast<int>(std::strtol(item, &end, 10)));
                item = *end == ',' ? end + 1 : end + std::strlen(end);
            }
        } else if (arg == "--distance" && i + 1 < argc) {
            distanceKey = std::atoi(argv[++i]);
        } else if (arg == "--set" && i + 1 < argc && std::strchr(argv[i + 1], '=')) {
            const std::string item = argv[++i];
            const std::size_t equals = item.rfind('=');
            settings.emplace_back(item.substr(0, equals), static_cast<float>(std::atof(item.c_str() + equals + 1)));
        } else {
            std::fprintf(stderr, "usage: tw_voicing [--plugin PATH] [--keys FIRST:LAST:STEP] [--hold SECONDS>=1.5] "
                                 "[--harmonics KEY,...] [--distance KEY] [--set NAME=NORMALIZED]...\n");
            return 2;
        }
    }
    Piano piano;
    if (!piano.open(plugin))
        return 1;
    for (const auto& [name, value] : settings) {
        const int parameter = piano.index(name);
        if (parameter < 0) {
            std::fprintf(stderr, "tw_voicing: no parameter \"%s\"\n", name.c_str());
            return 2;
        }
        piano.host.setParameter(parameter, value);
        std::printf("%s = %s\n", name.c_str(), piano.host.parameterDisplay(parameter).c_str());
    }
    vsthost::render(piano.host, {}, static_cast<std::int64_t>(frames(0.5)));  // past the output's fade-in
    noteTable(piano, first, last, step, hold);
    harmonicsTable(piano, harmonicKeys);
    distanceTable(piano, distanceKey);
    chordTable(piano);
    hardnessTable(piano);
    return 0;
}
