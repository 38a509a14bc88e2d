#pragma once
// Drives a record-based module through buffers the test owns: every inlet and outlet gets its own
// block, bound through the record's buffer table (which the engine frees with the record). The
// measurements (rms, decibels, cents) come from tests/support/signals.h, in the same namespace.

#include "engine/module.h"
#include "parameters/parameter.h"
#include "tests/support/signals.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace test_support {

constexpr int kBlock = 64;

class ModuleDriver {
public:
    explicit ModuleDriver(module_record* r) : record(r)
    {
        if (!record)
            return;
        const int ports = record->input_count + record->output_count;
        buffers.assign(static_cast<std::size_t>(ports), std::vector<float>(kBlock, 0.0f));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = buffers[static_cast<std::size_t>(i)].data();
        record->buffer_table = table;
    }
    ~ModuleDriver() { module_free_tree(record); }
    ModuleDriver(const ModuleDriver&) = delete;
    ModuleDriver& operator=(const ModuleDriver&) = delete;

    std::vector<float>& input(int n) { return buffers[static_cast<std::size_t>(n - 1)]; }
    std::vector<float>& output(int n) { return buffers[static_cast<std::size_t>(record->input_count + n - 1)]; }

    // Sets a parameter in its own units (event kind 7) by name; false when there is none.
    bool set(const char* name, float value)
    {
        parameter_node* node = module_find_parameter_by_name(record, name);
        if (!node)
            return false;
        parameter_event event{};
        event.kind = kParameterEventValue;
        event.parameter_id = node->parameter->getId();
        event.value = value;
        record->apply_parameter_event(record, &event);
        return true;
    }

    float get(const char* name)
    {
        parameter_node* node = module_find_parameter_by_name(record, name);
        return node ? node->parameter->getValue() : NAN;
    }

    int midiEvent(int id, int midi)
    {
        parameter_event event{};
        event.kind = kParameterEventMidiValue;
        event.parameter_id = id;
        event.midi_value = midi;
        return record->apply_parameter_event(record, &event);
    }

    module_record* record;
    std::vector<std::vector<float>> buffers;
};

// Drives an electric_piano voice: constant gate, pitch and velocity level per call, outlet 1
// appended to `audio`.
class PianoVoice : public ModuleDriver {
public:
    using ModuleDriver::ModuleDriver;

    void play(int samples, float gate, float pitch, float level)
    {
        for (int done = 0; done < samples; done += kBlock) {
            const int n = samples - done < kBlock ? samples - done : kBlock;
            for (int i = 0; i < n; ++i) {
                input(1)[i] = gate;
                input(2)[i] = pitch;
                input(3)[i] = level;
            }
            record->process(record, n);
            audio.insert(audio.end(), output(1).begin(), output(1).begin() + n);
        }
    }

    std::vector<float> audio;
};

// The strongest frequency in x[from, from + count) within ±3 % of `expected` (by Goertzel
// magnitudes under a symmetric Hann window): a coarse scan, then a fine one around its best point.
inline double peakNear(const std::vector<float>& x, std::size_t from, std::size_t count, double expected, double rate)
{
    auto scan = [&](double centre, double halfWidth, int steps) {
        double best = -1.0;
        double bestFrequency = centre;
        for (int k = -steps; k <= steps; ++k) {
            const double f = centre + halfWidth * k / steps;
            const double m = goertzelMagnitude(x, from, count, f, rate);
            if (m > best) {
                best = m;
                bestFrequency = f;
            }
        }
        return bestFrequency;
    };
    const double coarse = scan(expected, expected * 0.03, 60);
    return scan(coarse, expected * 0.001, 50);
}

} // namespace test_support
