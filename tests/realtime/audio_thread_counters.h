#pragma once
// Counters of what the armed thread does: allocations and their bytes (malloc, calloc, realloc, aligned forms, and so
// operator new), frees, and mutex lock acquisitions (pthread_mutex_lock and trylock, which the
// platform lock and std::mutex use). Only the thread that armed them counts; the first few offenders'
// call stacks are kept for the failure message.

#include <string>

namespace audio_thread {

struct Counts {
    long allocations = 0;
    long frees = 0;
    long locks = 0;
    // The bytes asked for by those allocations (a realloc counts its new size).
    long long bytes = 0;
};

// Arms the calling thread for one scope.
class Armed {
public:
    Armed();
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

Counts counts();
void resetCounts();
// The kept call stacks, symbolised (call outside an armed scope).
std::string offenders();
// A test failure for every count that is not 0, with the offenders' stacks.
void expectNothingCounted();

} // namespace audio_thread
