/*
 * Holds deposited mode sets in one process-wide table, keyed by a counter that only grows, and
 * hands each set back once. mode_set_deposit files the set and turns its number into the word
 * "mode_set:<n>"; mode_set_claim parses that word, removes the entry and gives ownership to the
 * caller. Both take the table's lock.
 */
#include "modules/modal/mode_set_handles.h"

#include "platform/lock.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace {

constexpr char kPrefix[] = "mode_set:";

struct Table {
    orv_mutex lock = mutex_create();
    std::uint64_t next = 1;
    std::map<std::uint64_t, ModeSetPtr> waiting;
};

Table& table()
{
    static Table* t = new Table;  // lives to the end of the process, past static destructors
    return *t;
}

} // namespace

std::string mode_set_deposit(ModeSetPtr set)
{
    if (!set)
        return {};
    Table& t = table();
    platform::ScopedLock hold(t.lock);
    try {
        const std::uint64_t number = t.next++;
        std::string handle = kPrefix + std::to_string(number);
        t.waiting.emplace(number, std::move(set));
        return handle;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

ModeSetPtr mode_set_claim(const char* handle)
{
    const std::size_t prefix = sizeof kPrefix - 1;
    if (!handle || std::strncmp(handle, kPrefix, prefix) != 0)
        return nullptr;
    const char* digits = handle + prefix;
    // strtoull would also accept leading spaces or a sign, so a digit must come first.
    if (*digits < '0' || *digits > '9')
        return nullptr;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(digits, &end, 10);
    // errno reports an overflowing number, and end must reach the terminator, so trailing text is
    // refused.
    if (errno != 0 || *end != '\0')
        return nullptr;
    Table& t = table();
    platform::ScopedLock hold(t.lock);
    const auto found = t.waiting.find(number);
    if (found == t.waiting.end())
        return nullptr;
    ModeSetPtr set = std::move(found->second);
    t.waiting.erase(found);
    return set;
}
