#pragma once
// The buffer pool of a graph: one buffer pair per net, bound once the graph is complete. Every
// free input shares the silence pair (zeros, no events); every free output shares the scratch
// pair, which modules may write but nobody reads. MIDI nets get an event buffer as well, and the
// pool keeps a list of those so that it can drop the consumed events after every sub-block.
//
// The graph host owns the pool and frees it after the module tree. Threads: new, bind and free on
// the control thread; clear and buffer_pool_drop_events_before on the audio thread (real-time safe).

#include "engine/ports.h"

#include <cstdint>

struct buffer_pool_entry {
    buffer_pool_entry* previous;
    buffer_pool_entry* next;
    buffer_pair pair;  // owned: samples and event buffer are freed with the entry
};

// The event list refers to pairs owned elsewhere (audio-list entries, or the scratch pair).
struct buffer_pool_event_entry {
    buffer_pool_event_entry* previous;
    buffer_pool_event_entry* next;
    buffer_pair* pair;
};

struct buffer_pool {
    buffer_pair silence;  // zeroed samples and an empty event buffer; never written
    buffer_pair scratch;  // uninitialised samples and an event buffer
    struct {
        buffer_pool_entry* first;
        buffer_pool_entry* last;
        std::int64_t count;
    } audio;
    struct {
        buffer_pool_event_entry* first;  // the scratch pair comes first
        buffer_pool_event_entry* last;
        std::int64_t count;
    } events;
    std::int32_t block_size;  // samples per buffer
};

// The largest block a pool accepts.
constexpr int kBufferPoolMaxBlock = 1 << 16;

// A pool for blocks of n samples (1..kBufferPoolMaxBlock); its event buffers hold max(n, 128)
// events before growing. Null when n is out of range or memory is exhausted.
buffer_pool* buffer_pool_new(int n);
// Zeroes every audio buffer and empties every event buffer of the audio list; the silence and
// scratch pairs are left alone. Audio or control thread, real-time safe.
void buffer_pool_clear(buffer_pool* pool);
// Frees every buffer, the silence and scratch pairs and the pool. Ports still bound to it must not
// be used afterwards.
void buffer_pool_free(buffer_pool* pool);

// A new zeroed audio buffer pair in the audio list; null when memory is exhausted.
buffer_pair* buffer_pool_new_audio_buffer(buffer_pool* pool);
// A new audio buffer pair with an event buffer, also entered in the event list; null when memory
// is exhausted.
buffer_pair* buffer_pool_new_event_buffer(buffer_pool* pool);
// Binds a pair to the port's whole net, unless the port already has one: free inputs get the
// silence pair, free outputs the scratch pair, connected ports a new pair (with events for MIDI
// ports). 1 on success; 0 when the new pair could not be allocated, in which case the net gets the
// scratch pair so that nothing writes into the silence.
int buffer_pool_bind_port(buffer_pool* pool, module_port* port);
// Binds every port of the module, of its following siblings and of all their children, and
// rebuilds their buffer tables. 0 when everything was bound; -1 when an allocation failed (the
// affected ports share the scratch pair, or a module was left without a buffer table): the graph
// must not run.
int buffer_pool_bind_module_tree(buffer_pool* pool, module_record* first);
// Drops the events timed before n from every event buffer of the pool and moves the others n
// frames earlier. Called after each sub-block of n frames. Audio thread, real-time safe.
void buffer_pool_drop_events_before(buffer_pool* pool, int n);
