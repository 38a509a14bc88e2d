#pragma once
// Modulation matrices.
//
// MIDI matrices: each source listens to one MIDI controller or channel pressure of MIDI input 1
// (source number 0 off, 1 channel pressure, 2 + c controller c; the channel is ignored) and routes
// its value, 0 .. 1, through destination slots with amounts to modulation targets (orv::Modulators)
// that the scripts add with dispatch codes 20 to 23 while the graph is built; the first target added
// is destination 1. Each matrix reports its sources' last values (and the four- and S-source kinds
// their combined amounts) to the host listener after every block, and pushes every target again
// when one of its routing parameters changes, without waiting for MIDI.
//
//   ParamModulationMatrix          "param_modulation_matrix"              4 sources × 4 slots
//   GenericParamModulationMatrix   "generic_param_modulation_matrix_S_D"  S sources × D slots
//       A routing adds clamp(amount × (value + knob + master knob), -1, 1) × weight to its target:
//       each routing is clamped before the weight applies; the sum is not clamped again.
//   BW3ParamModulationMatrix       "bw3_param_modulation_matrix"          2 sources × 4 slots
//       A routing adds weight × value × amount. With no slot in use it only follows the MIDI.
//
// Creation text: "<rate> 1024 <N> <name>": destination slots range over 0 .. N - 1 (0 = none).
// A destination beyond the targets added addresses nothing.
//
//   DirectModulationMatrixModule   "DirectModulationMatrixModule"   I in / O out audio gain matrix
//       Creation text "<rate> 1024 <I> <O> <name>": every output is the sum of every input times
//       its gain "mod_<i>_to_<o>" (id (i - 1) × O + (o - 1), unbounded, default 0). A gain of 0
//       skips its input. A negative count is taken as 0.
//
// process and notify run on the audio thread (notify also on the control thread) and allocate
// nothing; dispatch and initParameters run on the control thread while the graph is built and
// must not overlap process or notify.

#include "modules/modulation/modulators.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

struct MidiEvent;

struct ModulationSum {
    bool pending = false;
    float sum = 0.0f;
};

// The modulation targets of a matrix and, in step with them, their sums and weights.
class ModulatorTargets {
public:
    // Adds a target for dispatch codes 20 to 23 (code 20: record, int32 id, double weight; 21:
    // PolyTargetSpec*, double weight; 22: MultiTargetSpec*; 23: MixedTargetList*), taking over and
    // freeing the description. False, and nothing added, for any other code or a null description.
    bool add(std::int32_t code, std::va_list arguments);

    std::size_t count() const { return modulators.size(); }
    // Whether destination d (1-based) names a target.
    bool addresses(std::int32_t d) const { return d >= 1 && static_cast<std::size_t>(d) <= modulators.size(); }
    float weight(std::int32_t d) const { return modulatorWeights[static_cast<std::size_t>(d - 1)]; }
    void clearSums();
    // Marks target d pending and adds the contribution to its sum.
    void accumulate(std::int32_t d, float contribution);
    // Sends every pending sum, in target order.
    void sendPending();
    // Sends a value to target j (0-based).
    void send(std::size_t j, float value);

    std::vector<std::shared_ptr<orv::Modulators>> modulators;
    std::vector<ModulationSum> modulationSums;
    std::vector<float> modulatorWeights;
};

// The source number of a MIDI event: controller + 2 for a control change, 1 for channel pressure,
// 0 otherwise.
std::int32_t modulation_source_number_of(const MidiEvent& event);
// The value a source takes from the event: data2 / 127 for a controller, data1 / 127 for pressure.
float modulation_source_value_of(const MidiEvent& event);

// The S-source, D-slot matrix with knobs and combined outputs; the two kinds differ only in their
// parameter ids and registration order.
class ClampedModulationMatrix : public StandardModule {
public:
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override {}
    std::int32_t canDo(std::int32_t code) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;
    // Pushes every target its sum from the stored source values.
    void recompute();

    std::vector<DirectParameter> sourceSelectors;   // S
    std::vector<DirectParameter> destinations;      // S × D, source-major
    std::vector<DirectParameter> amounts;           // S × D
    std::vector<DirectParameter> activeSwitches;    // S
    std::vector<DirectParameter> knobs;             // S
    std::vector<DirectParameter> masterKnobs;       // S
    std::vector<DirectParameter> valueOutputs;      // S, reported
    std::vector<DirectParameter> combinedOutputs;   // S, reported
    ModulatorTargets targets;
    std::vector<float> lastSourceValues;            // S
    std::vector<std::int64_t> matchedEvents;        // S, scratch of process
    std::vector<std::int32_t> sourceNumbers;        // S, scratch of process

protected:
    // Which ids a parameter change re-computes for, beside the source selectors.
    struct IdRange {
        std::int32_t first;
        std::int32_t last;
    };
    // Id layout: ids of each group as functions of source a and slot k (both 1-based).
    struct Layout {
        std::int32_t (*selector)(std::int32_t a);
        std::int32_t (*destination)(std::int32_t a, std::int32_t k);
        std::int32_t (*amount)(std::int32_t a, std::int32_t k);
        std::int32_t (*active)(std::int32_t a);
        std::int32_t (*knob)(std::int32_t a);
        std::int32_t (*master)(std::int32_t a);
        std::int32_t (*valueOutput)(std::int32_t a);
        std::int32_t (*combined)(std::int32_t a);
    };
    // Builds the S × D parameters with the ids of the layout, reading N from the creation text,
    // and registers them: slots interleaved with their amounts, or all slots before all amounts.
    void build(std::istream& input, std::int32_t sources, std::int32_t slots, const Layout& layout,
               bool interleaved, IdRange first, IdRange second);

    std::int32_t sourceCount = 0;
    std::int32_t slotCount = 0;
    IdRange recomputeIds[2] = {{0, -1}, {0, -1}};

private:
    void route(std::int32_t a, float m);
};

class ParamModulationMatrix : public ClampedModulationMatrix {
public:
    static constexpr const char* typeId = "param_modulation_matrix";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 0;

    void initParameters(std::istream& input) override;
};

namespace modulation_matrix_detail {

constexpr std::size_t decimalDigits(std::uint64_t v)
{
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// "generic_param_modulation_matrix_<S>_<D>" at compile time.
template <std::uint64_t S, std::uint64_t D>
struct GenericTypeId {
    static constexpr char prefix[] = "generic_param_modulation_matrix_";
    static constexpr std::size_t prefixLength = sizeof(prefix) - 1;
    static constexpr std::size_t length = prefixLength + decimalDigits(S) + 1 + decimalDigits(D);
    static constexpr std::array<char, length + 1> text = [] {
        std::array<char, length + 1> t{};
        std::size_t at = 0;
        for (std::size_t i = 0; i < prefixLength; ++i)
            t[at++] = prefix[i];
        auto put = [&](std::uint64_t v) {
            const std::size_t n = decimalDigits(v);
            for (std::size_t i = 0; i < n; ++i) {
                t[at + n - 1 - i] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            at += n;
        };
        put(S);
        t[at++] = '_';
        put(D);
        t[at] = '\0';
        return t;
    }();
};

} // namespace modulation_matrix_detail

template <std::uint64_t S, std::uint64_t D>
class GenericParamModulationMatrix : public ClampedModulationMatrix {
    static_assert(S >= 1 && D >= 1 && S * D <= 4096);

public:
    static constexpr const char* typeId = modulation_matrix_detail::GenericTypeId<S, D>::text.data();
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 0;

    static constexpr auto s = static_cast<std::int32_t>(S);
    static constexpr auto d = static_cast<std::int32_t>(D);

    void initParameters(std::istream& input) override
    {
        static constexpr Layout layout{
            [](std::int32_t a) { return a - 1; },
            [](std::int32_t a, std::int32_t k) { return s + 1 + d * (a - 1) + (k - 1); },
            [](std::int32_t a, std::int32_t k) { return s * d + s + 2 + d * (a - 1) + (k - 1); },
            [](std::int32_t a) { return 2 * s * d + s + 3 + (a - 1); },
            [](std::int32_t a) { return 2 * s * d + 2 * s + 4 + (a - 1); },
            [](std::int32_t a) { return 2 * s * d + 3 * s + 5 + (a - 1); },
            [](std::int32_t a) { return 2 * s * d + 4 * s + 6 + (a - 1); },
            [](std::int32_t a) { return 2 * s * d + 5 * s + 7 + (a - 1); },
        };
        build(input, s, d, layout, true, {s + 1, 2 * s * d + 4 * s + 4}, {0, -1});
    }
};

class BW3ParamModulationMatrix : public StandardModule {
public:
    static constexpr const char* typeId = "bw3_param_modulation_matrix";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 0;
    enum Id : std::int32_t {
        kSource1 = 0,
        kDest1 = 1,      // .. 4
        kAmount1 = 5,    // .. 8
        kSource2 = 9,
        kDest2 = 10,     // .. 13
        kAmount2 = 14,   // .. 17
        kValueOutput1 = 18,
        kValueOutput2 = 19,
        kActive1 = 20,
        kActive2 = 21,
        kParameterCount = 22,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override {}
    std::int32_t canDo(std::int32_t code) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;
    void recompute();

    DirectParameter parameters[kParameterCount];  // by id
    ModulatorTargets targets;
    float lastSourceValues[2] = {};

private:
    void route(std::int32_t source, float v);
};

class DirectModulationMatrixModule : public StandardModule {
public:
    static constexpr const char* typeId = "DirectModulationMatrixModule";

    // I and O from the creation text; a count that cannot be read, or a negative one, is 0.
    void readPortCounts(std::istream& input, std::int32_t& inputs, std::int32_t& outputs) override;
    void initParameters(std::istream& input) override;
    void onDestroy() override;
    void process(std::uint32_t frames) override;

    std::vector<DirectParameter> gains;  // (i - 1) × O + (o - 1)
    std::int32_t inputCount = 0;
    std::int32_t outputCount = 0;
};
