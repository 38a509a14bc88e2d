/*
 * Hands out per-block sample buffers (zeroed by calloc) and event buffers, and binds them to ports
 * net by net. Pairs made for connected nets live in the audio list, whose entries own them. The
 * event list only points at pairs that carry events, starting with the scratch pair, so that
 * trimming events reaches every event buffer. Binding a module tree binds each port and then gives
 * each module a table of sample pointers, inputs before outputs. The silence and scratch pairs
 * belong to the pool itself and are freed last, with it.
 */
#include "engine/buffer_pool.h"

#include "engine/midi_event_buffer.h"

#include <cstdlib>
#include <new>

namespace {

// Event buffers start with at least 128 slots: a block of 64 samples gets 128, a block of 512 gets
// 512.
std::uint64_t eventCapacity(const buffer_pool* pool)
{
    return pool->block_size > 128 ? static_cast<std::uint64_t>(pool->block_size) : 128;
}

// block_size is 1..kBufferPoolMaxBlock once the pool exists, so calloc never gets a zero count,
// and the samples start at 0.0.
float* newSamples(const buffer_pool* pool)
{
    return static_cast<float*>(std::calloc(static_cast<std::size_t>(pool->block_size), sizeof(float)));
}

// An event buffer whose init fails is deleted here, so callers see either a fully initialised
// buffer or null.
CMidiEventBuffer* newEventBuffer(const buffer_pool* pool)
{
    auto* events = new (std::nothrow) CMidiEventBuffer();
    if (events && !events->init(eventCapacity(pool))) {
        delete events;
        return nullptr;
    }
    return events;
}

// The pointers are nulled after release, so a pair freed twice, or never filled, passes through
// std::free and delete of null.
void freePair(buffer_pair& pair)
{
    std::free(pair.samples);
    delete pair.events;
    pair.samples = nullptr;
    pair.events = nullptr;
}

// Appends at the tail; the new entry's next is already null from calloc. The entry only points at
// the pair and never frees it.
bool appendEventEntry(buffer_pool* pool, buffer_pair* pair)
{
    auto* entry = static_cast<buffer_pool_event_entry*>(std::calloc(1, sizeof(buffer_pool_event_entry)));
    if (!entry)
        return false;
    entry->pair = pair;
    entry->previous = pool->events.last;
    if (pool->events.last)
        pool->events.last->next = entry;
    else
        pool->events.first = entry;
    pool->events.last = entry;
    ++pool->events.count;
    return true;
}

// The entry is not linked yet, so a failure here is undone locally; callers link it only once
// everything it needs exists.
buffer_pool_entry* newAudioEntry(buffer_pool* pool)
{
    auto* entry = static_cast<buffer_pool_entry*>(std::calloc(1, sizeof(buffer_pool_entry)));
    if (!entry)
        return nullptr;
    entry->pair.samples = newSamples(pool);
    if (!entry->pair.samples) {
        std::free(entry);
        return nullptr;
    }
    return entry;
}

void appendAudioEntry(buffer_pool* pool, buffer_pool_entry* entry)
{
    entry->previous = pool->audio.last;
    if (pool->audio.last)
        pool->audio.last->next = entry;
    else
        pool->audio.first = entry;
    pool->audio.last = entry;
    ++pool->audio.count;
}

int bindPorts(buffer_pool* pool, module_port** ports, int count)
{
    int ok = 1;
    for (int i = 0; i < count; ++i) {
        if (!buffer_pool_bind_port(pool, ports[i]))
            ok = 0;
    }
    return ok;
}

} // namespace

// Every failure goes through buffer_pool_free, which copes with the half-built pool because calloc
// left its other pointers null.
buffer_pool* buffer_pool_new(int n)
{
    if (n < 1 || n > kBufferPoolMaxBlock)
        return nullptr;
    auto* pool = static_cast<buffer_pool*>(std::calloc(1, sizeof(buffer_pool)));
    if (!pool)
        return nullptr;
    pool->block_size = n;
    pool->silence.samples = newSamples(pool);
    pool->silence.events = newEventBuffer(pool);
    pool->scratch.samples = newSamples(pool);
    pool->scratch.events = newEventBuffer(pool);
    // The scratch pair enters the event list first, so buffer_pool_drop_events_before also trims
    // what modules wrote into the scratch events.
    if (!pool->silence.samples || !pool->silence.events || !pool->scratch.samples || !pool->scratch.events ||
        !appendEventEntry(pool, &pool->scratch)) {
        buffer_pool_free(pool);
        return nullptr;
    }
    return pool;
}

// Only pairs of the audio list are cleared.
void buffer_pool_clear(buffer_pool* pool)
{
    if (!pool)
        return;
    for (buffer_pool_entry* entry = pool->audio.first; entry; entry = entry->next) {
        for (int i = 0; i < pool->block_size; ++i)
            entry->pair.samples[i] = 0.0f;
        if (entry->pair.events)
            entry->pair.events->clear();
    }
}

// Audio entries own their pairs and free them; event entries only point at pairs, so they are
// freed without touching them.
void buffer_pool_free(buffer_pool* pool)
{
    if (!pool)
        return;
    for (buffer_pool_entry* entry = pool->audio.first; entry;) {
        buffer_pool_entry* next = entry->next;
        freePair(entry->pair);
        std::free(entry);
        entry = next;
    }
    for (buffer_pool_event_entry* entry = pool->events.first; entry;) {
        buffer_pool_event_entry* next = entry->next;
        std::free(entry);
        entry = next;
    }
    freePair(pool->silence);
    freePair(pool->scratch);
    std::free(pool);
}

buffer_pair* buffer_pool_new_audio_buffer(buffer_pool* pool)
{
    if (!pool)
        return nullptr;
    buffer_pool_entry* entry = newAudioEntry(pool);
    if (!entry)
        return nullptr;
    appendAudioEntry(pool, entry);
    return &entry->pair;
}

buffer_pair* buffer_pool_new_event_buffer(buffer_pool* pool)
{
    if (!pool)
        return nullptr;
    // The event entry is appended before the audio entry, so when either step fails the pair is
    // freed while it is still in no list.
    buffer_pool_entry* entry = newAudioEntry(pool);
    if (!entry)
        return nullptr;
    entry->pair.events = newEventBuffer(pool);
    if (!entry->pair.events || !appendEventEntry(pool, &entry->pair)) {
        freePair(entry->pair);
        std::free(entry);
        return nullptr;
    }
    appendAudioEntry(pool, entry);
    return &entry->pair;
}

int buffer_pool_bind_port(buffer_pool* pool, module_port* port)
{
    if (!pool || !port)
        return 0;
    // An already bound port returns at once, so a second port of a bound net neither allocates
    // again nor rebinds the net.
    if (port->buffer)
        return 1;
    int ok = 1;
    buffer_pair* pair = nullptr;
    if (port->state == kPortFreeInput) {
        pair = &pool->silence;
    } else if (port->state == kPortFreeOutput) {
        pair = &pool->scratch;
    } else {
        // When allocation fails the net falls back to the writable scratch pair and the result
        // becomes 0.
        pair = port->is_event_port ? buffer_pool_new_event_buffer(pool) : buffer_pool_new_audio_buffer(pool);
        if (!pair) {
            pair = &pool->scratch;
            ok = 0;
        }
    }
    // Every port of the net gets the same pair.
    for (net_node* node = port->net; node; node = node->next)
        node->port->buffer = pair;
    return ok;
}

int buffer_pool_bind_module_tree(buffer_pool* pool, module_record* first)
{
    if (!pool)
        return -1;
    int result = 0;
    for (module_record* module = first; module; module = module->next_sibling) {
        // The old table is released before rebinding, so a module whose table cannot be built is
        // left with null rather than a stale table.
        std::free(module->buffer_table);
        module->buffer_table = nullptr;
        // Children are bound before the module's own ports; a child's failure marks the result
        // without stopping the siblings.
        if (module->first_child && buffer_pool_bind_module_tree(pool, module->first_child) != 0)
            result = -1;
        const int inputs = module->inputs ? module->input_count : 0;
        const int outputs = module->outputs ? module->output_count : 0;
        // A module without ports keeps a null buffer table.
        if (inputs + outputs == 0)
            continue;
        // bindPorts visits every port even after one fails, so the remaining ports are still
        // bound.
        if (!bindPorts(pool, module->inputs, inputs) || !bindPorts(pool, module->outputs, outputs))
            result = -1;
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(inputs + outputs), sizeof(float*)));
        if (!table) {
            result = -1;
            continue;
        }
        // The table lists inputs, then outputs: with 2 inputs and 1 output it reads [in0, in1,
        // out0].
        for (int i = 0; i < inputs; ++i)
            table[i] = port_get_samples(module->inputs[i]);
        for (int i = 0; i < outputs; ++i)
            table[inputs + i] = port_get_samples(module->outputs[i]);
        module->buffer_table = table;
    }
    return result;
}

void buffer_pool_drop_events_before(buffer_pool* pool, int n)
{
    // A non-positive n leaves every buffer as it is, and empty buffers are skipped.
    if (!pool || n <= 0)
        return;
    for (buffer_pool_event_entry* entry = pool->events.first; entry; entry = entry->next) {
        CMidiEventBuffer* events = entry->pair->events;
        if (events && events->count() > 0)
            events->removeEventsBefore(static_cast<std::uint32_t>(n));
    }
}
