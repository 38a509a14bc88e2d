#pragma once
// Modulation targets: what a modulation matrix drives for one of its destinations. A target knows
// one or more parameters of one or more module records and writes the matrix's summed modulation
// value into them:
//
//   SingleModulator       one record, one parameter (capability code 20)
//   PolyModulator         the voice copies of one module, the same parameter in each (code 21)
//   MultiModulator        one parameter per record, each scaled by its own range (code 22)
//   MultiMixedModulator   groups of voice records, one parameter and one range per group (code 23)
//
// Parameters are looked up once, when the target is built; a record that lacks the parameter is left
// out (with a message on standard error, except for the single target). A null description gives a
// target that does nothing. The records and parameters belong to the graph, which outlives the
// matrix holding the target.
//
// Threads: built on the control thread while the graph is built (allocates, prints); `set` runs on
// the audio thread inside the matrix's block processing: no allocation, no lock, no look-up.

#include "engine/capability_records.h"
#include "engine/module.h"

#include <cstdint>
#include <vector>

class Parameter;

namespace orv {

class Modulators {
public:
    virtual ~Modulators() = default;
    // Writes the value (scaled per parameter where the kind has ranges). Audio thread.
    virtual void set(float value) = 0;
};

// One parameter found in one record, with what setting it needs.
struct ModulatorBinding {
    module_record* record = nullptr;
    Parameter* parameter = nullptr;
    module_notify_fn notify = nullptr;
    std::int32_t parameterId = 0;
    float range = 1.0f;
};

class SingleModulator : public Modulators {
public:
    // Null record, or a record without the parameter: an unbound target (no message).
    SingleModulator(module_record* record, std::int32_t parameterId);
    void set(float value) override;
    bool bound() const { return binding_.parameter != nullptr; }

private:
    ModulatorBinding binding_;
};

// The kinds over a list of bindings: each bound parameter gets its binding's range times the value
// (range 1 for the poly target), and a record whose time-saver group sleeps takes it without a glide.
class ListModulator : public Modulators {
public:
    void set(float value) override;
    const std::vector<ModulatorBinding>& bindings() const { return bindings_; }

protected:
    std::vector<ModulatorBinding> bindings_;
};

class PolyModulator : public ListModulator {
public:
    explicit PolyModulator(const PolyTargetSpec* description);
};

class MultiModulator : public ListModulator {
public:
    explicit MultiModulator(const MultiTargetSpec* description);
};

// Bindings of every group, group after group.
class MultiMixedModulator : public ListModulator {
public:
    explicit MultiMixedModulator(const MixedTargetList* description);
};

} // namespace orv
