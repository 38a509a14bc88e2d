#pragma once
// Drives a tremolo record through buffers the test owns, block by block, with a constant (or
// given) audio input and, for the kinds that have one, a clock input made the way the transport
// module makes it. With an input of 1 the outputs are the gains.

#include "engine/host_listener.h"
#include "engine/module.h"
#include "engine/text_blocks.h"
#include "modules/effects/tremolo.h"
#include "parameters/parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tremolo_test {

using Creator = module_record* (*)(const char*);

// The transport's clock outlet: a square of 240 cycles per beat. Each sample the phase grows by 1;
// when the half period is smaller than the phase it is taken off and the value toggles. A tempo of
// 0 gives an infinite half period: the clock stands still.
class TransportClock {
public:
    TransportClock(float sampleRate, float tempo) : sampleRate_(sampleRate) { setTempo(tempo); }

    void setTempo(float tempo)
    {
        halfPeriod_ = tempo > 0.0f ? 30.0f * sampleRate_ / (tempo * 240.0f) : std::numeric_limits<float>::infinity();
    }

    float next()
    {
        phase_ += 1.0f;
        if (halfPeriod_ < phase_) {
            phase_ -= halfPeriod_;
            value_ = 1.0f - value_;
        }
        return value_;
    }

private:
    float sampleRate_;
    float halfPeriod_ = 0.0f;
    float phase_ = 0.0f;
    float value_ = 0.0f;
};

// Records the panel indicator reports.
class IndicatorListener : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage&) override {}
    void parameterIntChanged(module_record*, std::int32_t index, std::int32_t value) override
    {
        reports.emplace_back(index, value);
    }
    std::vector<std::pair<int, int>> reports;
};

struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};

class TremoloRig {
public:
    explicit TremoloRig(Creator create, float sampleRate = 8000.0f, int block = 64, const char* line = nullptr)
        : block_(block)
    {
        const std::string text = line ? std::string(line) : std::to_string(static_cast<int>(sampleRate)) + " 1024 trem";
        record_.reset(create(text.c_str()));
        if (!record_)
            return;
        kind_ = record_->state_version;
        const int ports = record_->input_count + record_->output_count;
        buffers_.assign(static_cast<std::size_t>(ports), std::vector<float>(static_cast<std::size_t>(block), 0.0f));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = buffers_[static_cast<std::size_t>(i)].data();
        record_->buffer_table = table;
    }

    module_record* record() const { return record_.get(); }
    int kind() const { return kind_; }

    // Runs `samples` samples in blocks of at most the rig's block length; appends both outputs.
    void run(long samples)
    {
        const int audio = kind_ == 1 ? 1 : 3;
        for (long done = 0; done < samples;) {
            const int n = static_cast<int>(std::min<long>(block_, samples - done));
            for (int i = 0; i < n; ++i) {
                const long k = sample_ + i;
                input(audio)[static_cast<std::size_t>(i)] = left ? left(k) : 1.0f;
                if (kind_ == 3)
                    input(4)[static_cast<std::size_t>(i)] = right ? right(k) : 1.0f;
                if (kind_ != 1)
                    input(1)[static_cast<std::size_t>(i)] = clock ? clock->next() : 0.0f;
            }
            record_->process(record_.get(), n);
            outLeft.insert(outLeft.end(), output(1).begin(), output(1).begin() + n);
            outRight.insert(outRight.end(), output(2).begin(), output(2).begin() + n);
            sample_ += n;
            done += n;
        }
    }

    long now() const { return sample_; }

    // A parameter event of any kind; `value` goes into the field the kind uses.
    void event(int id, int kind, float value)
    {
        parameter_event e{};
        e.kind = kind;
        e.parameter_id = id;
        if (kind == kParameterEventMidiValue)
            e.midi_value = static_cast<std::int32_t>(value);
        else
            e.value = value;
        record_->apply_parameter_event(record_.get(), &e);
    }

    // Sets a parameter in its own units (event kind 7).
    void set(int id, float value) { event(id, kParameterEventValue, value); }

    // Loads a parameter text block body (up to and including "}") written by a state of `version`.
    void load(int version, const std::string& body)
    {
        std::istringstream in(body);
        module_read_block(record_.get(), in, "tremolo", version);
    }

    // The parameter lines as the module writes them with an empty prefix.
    std::string text() const
    {
        std::ostringstream out;
        record_->write_parameters(record_.get(), out, "");
        return out.str();
    }

    float value(const char* name) const
    {
        parameter_node* node = module_find_parameter_by_name(record_.get(), name);
        return node ? node->parameter->getValue() : std::numeric_limits<float>::quiet_NaN();
    }

    // The LFO step per sample seen in the left gain around sample k, for kinds 1 and 2 with depth
    // 1, triangle wave and level 1 (gain = 4b or 4 - 4b): the median of |Δgain| / 4 over `count`
    // samples, so the turning points do not count.
    float stepAround(long k, int count = 41) const
    {
        std::vector<float> steps;
        for (long i = k - count / 2; i <= k + count / 2; ++i)
            steps.push_back(std::fabs(outLeft[static_cast<std::size_t>(i)] - outLeft[static_cast<std::size_t>(i - 1)]) / 4.0f);
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        return steps[steps.size() / 2];
    }

    std::vector<float>& input(int n) { return buffers_[static_cast<std::size_t>(n - 1)]; }
    std::vector<float>& output(int n) { return buffers_[static_cast<std::size_t>(record_->input_count + n - 1)]; }

    std::function<float(long)> left;   // audio input (left); 1 when empty
    std::function<float(long)> right;  // kind 3's input 4; 1 when empty
    TransportClock* clock = nullptr;   // kinds 2 and 3: input 1; 0 when none
    std::vector<float> outLeft;
    std::vector<float> outRight;

private:
    std::unique_ptr<module_record, TreeDeleter> record_;
    int block_;
    int kind_ = 0;
    long sample_ = 0;
    std::vector<std::vector<float>> buffers_;
};

// The triangle of the kinds: -1 at 0 and +1 at 0.5 (kinds 1, 2); 0 at 0, +1 at 0.25 (kind 3).
inline float triangleAt(float b, int kind)
{
    if (kind != 3)
        return b < 0.5f ? 4.0f * b - 1.0f : 3.0f - 4.0f * b;
    if (b < 0.25f)
        return 4.0f * b;
    return b < 0.75f ? 2.0f - 4.0f * b : 4.0f * b - 4.0f;
}

} // namespace tremolo_test
