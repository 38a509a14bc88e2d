#pragma once
// A stage that is switched off hands its input on unchanged: the output buffer gets the input's
// samples (nothing to copy where the graph gave the two ports one buffer).
//
// Inline and allocation-free: audio thread, real-time safe.

#include <cstdint>
#include <cstring>

namespace dsp {

// When `off`, hands the input on and answers true: the block is done. Otherwise false.
inline bool bypassed(bool off, const float* in, float* out, std::uint32_t frames)
{
    if (off && in != out)
        std::memmove(out, in, sizeof(float) * frames);
    return off;
}

} // namespace dsp
