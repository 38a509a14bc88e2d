#pragma once
// The barrier on the calls a host makes into a plug-in: an exception that leaves such a call ends
// the host's process, so none may. Used once per entry point, around what can throw there
// (allocation, loading a library, text conversions, script calls); any thread, no allocation.

#include <type_traits>

namespace platform {

// What call answers, or failure when it throws.
template <typename Result, typename Call>
Result answerOrFailure(Result failure, Call&& call) noexcept
{
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

// The same for a call without an answer: a throw ends the call, and nothing else.
template <typename Call>
void runWithoutThrowing(Call&& call) noexcept
{
    static_assert(std::is_void_v<std::invoke_result_t<Call>>);
    try {
        call();
    } catch (...) {
    }
}

} // namespace platform
