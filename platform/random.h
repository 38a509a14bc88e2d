#pragma once
// The 15-bit random generator every module uses instead of std::rand:
// s = s * 214013 + 2531011, result (s >> 16) & 0x7FFF, seed 1.
//
// Each thread draws from a stream of its own, so that the per-sample draws of the audio thread cost a
// multiply and an add and never contend with another instance's audio thread. Every stream starts from
// the last seed: at seed 1 before any seedRandom, and seedRandom on any thread restarts every thread's
// stream from the new seed at that thread's next draw. A thread that draws alone (the audio thread of
// a render) therefore sees exactly the sequence of one process-wide generator.

#include <cstdint>

namespace platform {

constexpr int kRandomMax = 0x7FFF;

int random15();                       // 0 .. kRandomMax, from the calling thread's stream. Any thread.
void seedRandom(std::uint32_t seed);  // every thread's stream restarts at `seed`. Any thread.
// The next `count` values of the calling thread's stream, as `count` calls of random15() give them,
// as floats (exact: they are below 2^15). A seedRandom on another thread meanwhile takes effect
// from the next call on. Any thread; real-time safe.
void random15Fill(float* out, int count);

// The stream's step and value, for a caller that produces a run of values itself (several runs
// side by side, say): the value after state s is randomValue(randomStep(s)).
constexpr std::uint32_t kRandomMultiplier = 214013u;
constexpr std::uint32_t kRandomIncrement = 2531011u;
constexpr std::uint32_t randomStep(std::uint32_t state) { return state * kRandomMultiplier + kRandomIncrement; }
constexpr int randomValue(std::uint32_t state) { return static_cast<int>((state >> 16) & 0x7FFFu); }

// `steps` steps at once: s -> s * multiplier + increment (modulo 2^32, as the single steps are).
struct RandomJump {
    std::uint32_t multiplier = 1u;
    std::uint32_t increment = 0u;
    constexpr std::uint32_t apply(std::uint32_t state) const { return state * multiplier + increment; }
};
constexpr RandomJump randomJump(std::uint32_t steps)
{
    RandomJump total;
    RandomJump power{kRandomMultiplier, kRandomIncrement};  // 2^bit steps
    for (; steps != 0; steps >>= 1) {
        if (steps & 1u)
            total = {total.multiplier * power.multiplier, total.increment * power.multiplier + power.increment};
        power = {power.multiplier * power.multiplier, power.increment * power.multiplier + power.increment};
    }
    return total;
}

// Takes the next `count` values of the calling thread's stream without producing them: answers
// the stream's state before them (value i, from 1, is randomValue of that state stepped i times),
// and the stream goes on after them, as after `count` calls of random15(). Any thread; real-time
// safe.
std::uint32_t random15Take(int count);

// A float in [0, 1] from random15() / kRandomMax.
inline float randomUnit() { return static_cast<float>(random15()) / static_cast<float>(kRandomMax); }

} // namespace platform
