#pragma once
// A parameter controller over a store whose entries describe each parameter's mapping between the
// host's normalized value and the plain value the scripts work with (linear or curved, integer or
// continuous, unipolar or bipolar), with a Lua class binding through which scripts describe the
// parameters and read and write them. The plug-in object does not create one; a synth controller
// handed one registers its binding.
//
// Threads: the thread that owns the controller (the synth controller's, under its lock, or the
// editor's). The store's normalized values are plain floats read and written on that thread.

#include "lua/synth_controller_services.h"

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orv {
struct Formatter;
}
namespace vst2 {
class AudioEffectX;
}

struct MultiParameterDescriptor {
    std::string name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float middle = 0.5f;
    float span = 1.0f;
    float curve = 0.0f;        // 0 linear, else exponential with curvature k
    float k = 0.0f;
    float expm1K = 0.0f;       // expm1(k)
    float inverseK = 0.0f;     // 1 / k
    std::uint8_t bipolar = 0;  // cleared by SetParameterInfo
    std::vector<std::string> labels;
    std::uint8_t integer = 0;  // an indexed (choice) parameter
    std::uint8_t automatable = 1;
    const orv::Formatter* formatter = nullptr;
    double formatterFactor = 1.0;
    std::uint32_t changes = 0;  // counts accepted SetParameterInfo changes
};

// The plain value for normalized n, and back, by the descriptor's mapping.
float plainFromNormalized(const MultiParameterDescriptor& d, float n);
float normalizedFromPlain(const MultiParameterDescriptor& d, float p);

class MultiParameterStorage {
public:
    virtual ~MultiParameterStorage() = default;
    virtual void resize(std::uint64_t count) = 0;
    virtual float getValue(std::uint64_t index) const = 0;
    virtual std::uint64_t setValue(std::uint64_t index, float value) = 0;
    virtual void setValueAutomated(std::uint64_t index, float value) = 0;
    virtual void beginEdit(std::uint64_t index) = 0;
    virtual void endEdit(std::uint64_t index) = 0;
    virtual void updateDisplay() = 0;
};

class MultiParameterStorageVST final : public MultiParameterStorage {
public:
    // plugin may be null (no host calls); hostVendor decides the name length (8 for "MAGIX").
    MultiParameterStorageVST(vst2::AudioEffectX* plugin, const std::string& hostVendor);

    // Values gain zeroed entries or are cut; descriptors gain default entries or lose the last ones.
    void resize(std::uint64_t count) override;
    // Normalized value; 0 out of range.
    float getValue(std::uint64_t index) const override;
    // Ignored out of range; answers the count.
    std::uint64_t setValue(std::uint64_t index, float value) override;
    // setValue, then the host's automation call with index and value when there is a host.
    void setValueAutomated(std::uint64_t index, float value) override;
    void beginEdit(std::uint64_t index) override;
    void endEdit(std::uint64_t index) override;
    void updateDisplay() override;

    std::vector<MultiParameterDescriptor> descriptors;
    std::int32_t maxNameLength;
    std::int32_t maxValueLength = 8;

private:
    vst2::AudioEffectX* plugin_;
    std::vector<float> values_;
};

class OrvMultiParameterController final : public OrvParameterControllerInterface {
public:
    OrvMultiParameterController(MultiParameterStorageVST* storage, bool automate);
    // The Lua copy: shares the store, copies the arrays.
    OrvMultiParameterController(const OrvMultiParameterController& other);
    OrvMultiParameterController& operator=(const OrvMultiParameterController&) = delete;

    void beginParameterChange(int index) override;
    void endParameterChange(int index) override;
    // Takes a plain value; stores the normalized one when it changed.
    void setParameter(int index, float value) override;
    // The plain value; re-read first when the store or the formatter changed.
    float getParameter(int index) override;
    void syncParameters() override;

    MultiParameterStorageVST* storage() const { return storage_; }

private:
    bool changed(std::size_t index) const;
    void update(std::size_t index);

    MultiParameterStorageVST* storage_;
    std::vector<float> sent_;
    std::vector<float> plain_;
    std::vector<const orv::Formatter*> formatters_;
    bool automate_;
};

// Fills descriptor index - 1 (1-based index) of the controller's store from the script's table
// (fields "index", "min", "max", "mid", "name", "canAutomate", "formatter", "formatterFactor",
// "formatterIndex"). Raises Lua errors for a missing name or a non-table "formatterIndex".
void setParameterInfoFromTable(MultiParameterStorageVST& storage, int index, lua_State* state, int table);

// Registers the class "OrvMultiParameterController" once per state (global
// "__orv_multi_parameter_controller_initialized") and hands a Lua-owned copy of the controller to
// callbacks.initMultiParameterController. A failing call is printed to standard error and leaves the
// state unmarked. The thread that owns the state.
void registerMultiParameterControllerBinding(lua_State* state, OrvMultiParameterController& controller);
