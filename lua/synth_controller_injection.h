#pragma once
// The ring through which the synth controller's scripts inject time-stamped MIDI into the audio
// thread's held MIDI buffer.
//
// One writer at a time (whichever thread holds the controller's Lua state, under the controller
// lock) and one reader (the audio thread). Entries are published by one release of the write
// index, so the reader never sees half of a group. Unlike a plain overwriting ring, a writer that
// finds the ring full refuses the entries it has no room for and counts them: entries the audio
// thread has not read yet are never overwritten.

#include <atomic>
#include <cstdint>
#include <memory>

class CMidiEventBuffer;

class MidiInjectionRing {
public:
    static constexpr std::uint32_t kEntries = 65536;
    // The status word of a skip marker.
    static constexpr std::uint32_t kSkipMarker = 0xff000000u;

    struct Entry {
        std::uint32_t status = 0;  // status byte | data1 << 8 | data2 << 16
        double time = 0.0;         // seconds of secondsNow(); at or before the block start: at once
        float value = 0.0f;
    };

    MidiInjectionRing();

    // Writes the entries in order, as many as there is room for, and publishes them together.
    // Returns how many were written; the others are refused and counted. Writer thread.
    int inject(const Entry* entries, int count);
    // Drops everything injected before it (and the held MIDI) and has controller 123 (all notes off,
    // channel 1) delivered next. Needs two free entries; false, counted as two refused, without them.
    // Writer thread.
    bool skip();
    // Entries refused because the ring was full, since construction. Any thread.
    std::uint64_t refusedCount() const { return refused_.load(std::memory_order_relaxed); }
    // Entries written and not yet read. Any thread.
    std::uint32_t pending() const;

    // Moves every published entry into `held`: at frame (time - now) x rate when the time lies after
    // `now`, else at frame 0. While a skip is pending, empties `held` first and discards the entries
    // before the marker. Audio thread: allocates only when `held` grows beyond its capacity.
    void drain(CMidiEventBuffer& held, double now, float sampleRate);

private:
    struct Slot {
        std::atomic<std::uint32_t> status{0};
        double time = 0.0;
        float value = 0.0f;
    };

    std::unique_ptr<Slot[]> slots_;
    // Only ever grow, used modulo kEntries. write_ belongs to the writer, read_ to the reader.
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
    // Skip markers written and not yet passed by the reader.
    std::atomic<std::int32_t> skipMarkers_{0};
    std::atomic<std::uint64_t> refused_{0};
};
