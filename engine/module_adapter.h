#pragma once
// ModuleAdapter<Class>: runs a StandardModule class as a module type of the record engine. One
// instance per adapted class: the creator and the eight record callbacks it installs. The class
// supplies `typeId` and, unless its port counts come from its creation text, `numInputs` and
// `numOutputs` (see engine/standard_module.h); its family registers it through a row made from the
// class (engine/module_type_row.h).
//
// A module is one zero-filled block: the record header, then the Class object constructed in place.
// The record is the module's handle; module_free_tree runs `destroy` and releases the block.
//
// Creation text: "<sample rate> <block length> <the class's own values> <instance name>", words
// separated by white space, read in the C locale. A sample rate that cannot be read leaves the
// object at 44100. A read that fails stops every later read, so the instance name is then empty;
// anything after the instance name is ignored.
//
// Port counts from the creation text (a class without numInputs/numOutputs): the class's
// readPortCounts takes them from the words behind the block length (the default reads two integers,
// inputs then outputs). Counts outside 0..kModuleMaxPorts are refused: the creator then returns null
// and allocates nothing that stays. For a class that keeps the default reader, the instance name is
// the word after the two counts. A class that overrides the reader reads its values again in
// initParameters, which leaves the stream at the name by itself.

#include "engine/module.h"
#include "engine/standard_module.h"

#include <cstdint>
#include <iosfwd>
#include <type_traits>

// Whether Class leaves readPortCounts as StandardModule has it: naming the member through Class then
// still gives a pointer to a member of StandardModule.
template <typename Class>
concept KeepsDefaultPortCountReader =
    std::is_same_v<decltype(&Class::readPortCounts),
                   void (StandardModule::*)(std::istream&, std::int32_t&, std::int32_t&)>;

namespace module_adapter {

// Sets the record's instance name to the word after the sample rate, block length and two port
// counts of the creation text; empty when one of them cannot be read. Control thread.
void setInstanceNameAfterPortCounts(module_record* record, const char* creationText);

} // namespace module_adapter

template <typename Class>
struct ModuleAdapter {
    static_assert(std::is_base_of_v<StandardModule, Class>);

    static constexpr bool portsFromText = !StandardModuleWithFixedPorts<Class>;

    // The creator: a new module record holding a Class, set up from the creation text; null only
    // when memory is exhausted or the creation text asks for port counts out of range. Control
    // thread (the one building the graph).
    static module_record* create(const char* creationText)
    {
        module_record* record = standard_module_create<Class>(creationText);
        if constexpr (portsFromText && KeepsDefaultPortCountReader<Class>) {
            if (record)
                module_adapter::setInstanceNameAfterPortCounts(record, creationText);
        }
        return record;
    }

    // The record callbacks `create` installs. Each finds the object behind the record's header and
    // calls its StandardModule operation; they hold no state and take no lock.
    // process: processGatedBlock(frames, forced), one process call per gate run. Audio thread.
    static constexpr module_process_fn process = &standard_module_process;
    // destroy: onDestroy, then Class's destructor in place; the block is left to module_free_tree,
    // which has already released the ports, names and parameter list. Control thread.
    static constexpr module_destroy_fn destroy = &standard_module_destroy<Class>;
    // load: the record's default parameter reader (as module_init left it), then afterLoadParameters;
    // the reader's result. Control thread.
    static constexpr module_read_parameters_fn load = &standard_module_read_parameters;
    // reset / notify / message: the object's reset, notify(id, reason) and onMessage(text, value),
    // arguments and result passed through. Thread of the caller.
    static constexpr module_reset_fn reset = &standard_module_reset;
    static constexpr module_notify_fn notify = &standard_module_notify;
    static constexpr module_message_fn message = &standard_module_message;
    // canDo: the object's answer unchanged. dispatch: the object's dispatch with the arguments after
    // the code, 1 when it handled them and 0 when not. Thread of the caller.
    static constexpr module_can_do_fn canDo = &standard_module_can_do;
    static constexpr module_dispatch_fn dispatch = &standard_module_dispatch;
};
