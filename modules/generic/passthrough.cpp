/*
 * Copies each of N inlets unchanged to the outlet of the same number on every block. The creator
 * reads N from the init line, makes a record with N inlets and N outlets, stores N in the state
 * for the block callback and installs that callback alone.
 */
#include "modules/generic/passthrough.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/text.h"

#include <cstdint>
#include <cstring>

namespace {

struct PassthroughState {
    std::int32_t channels = 0;
};

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    // memmove keeps the copy defined even if an outlet buffer overlaps the buffer of its inlet.
    const int n = module_state_as<PassthroughState>(record)->channels;
    for (int k = 1; k <= n; ++k)
        std::memmove(module_get_output_buffer(record, k), module_get_input_buffer(record, k),
                     sizeof(float) * frames);
}

// Its port counts come from the init line.
constexpr RecordCallbacks kCallbacks{.process = process};

} // namespace

module_record* create_passthrough(const char* line)
{
    float ignoredRate = 0.0f;
    int ignoredBlock = 0;
    int channels = 0;
    char name[64] = "";
    // A null line scans as empty, which leaves every field at its default, so N is 0.
    platform::scanC(line ? line : "", "%f %d %d %63s", &ignoredRate, &ignoredBlock, &channels, name);
    if (channels < 0)
        return nullptr;
    module_record* record = module_new<PassthroughState>(channels, channels, passthrough::kTypeId, name);
    if (!record)
        return nullptr;
    module_state_as<PassthroughState>(record)->channels = channels;
    record_type_install(record, kCallbacks);
    return record;
}
