/*
 * Moves byte messages through a fixed ring of kSlots slots, where each end writes one ring and
 * reads the other. Writers copy into the next slot under the ring's lock and refuse when the
 * registered reader would be overrun. Readers swap the pending slots out under the same lock and
 * call the listener outside it. Ends register themselves with the script object registry while
 * they exist.
 */
#include "plugin/gui_channel.h"

#include "platform/debug.h"
#include "lua/script_objects.h"

#include <string>
#include <utility>

namespace {

constexpr std::int32_t nextSlot(std::int32_t index)
{
    // Wraps at kSlots: 1023 is followed by 0.
    return (index + 1) % OrvSimpleGUIChannel::kSlots;
}

} // namespace

OrvSimpleGUIChannel::Ring::Ring() : slots(kSlots), lock(mutex_create())
{
}

OrvSimpleGUIChannel::Ring::~Ring()
{
    mutex_destroy(lock);
}

OrvSimpleGUIChannelEnd::OrvSimpleGUIChannelEnd(OrvSimpleGUIChannel& channel, OrvSimpleGUIChannel::Ring& sendRing,
                                               OrvSimpleGUIChannel::Ring& readRing)
    : channel(&channel), sendRing_(sendRing), readRing_(readRing)
{
    // The read position starts at the current write index under the lock, so no send can land
    // between taking the index and becoming the reader.
    platform::ScopedLock hold(readRing_.lock);
    readIndex_.store(readRing_.writeIndex.load());
    readRing_.reader = this;
    ScriptObjectRegistry::add(static_cast<OrvGUICommunicationInterface*>(this));
}

OrvSimpleGUIChannelEnd::~OrvSimpleGUIChannelEnd()
{
    // The end leaves the registry before anything else so scripts can no longer find it; the
    // reader is cleared only when no newer end has taken its place.
    ScriptObjectRegistry::remove(static_cast<OrvGUICommunicationInterface*>(this));
    platform::ScopedLock hold(readRing_.lock);
    if (readRing_.reader == this)
        readRing_.reader = nullptr;
}

void OrvSimpleGUIChannelEnd::send(const char* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return;
    bool refused = false;
    {
        platform::ScopedLock hold(sendRing_.lock);
        const std::int32_t index = sendRing_.writeIndex.load();
        // The reader's position changes only under this lock, so the test cannot race it.
        if (sendRing_.reader && nextSlot(index) == sendRing_.reader->readIndex()) {
            // Full means the next write would reach the read position: with readIndex 5 and
            // writeIndex 4 the message is refused, which caps unread messages at kSlots - 1.
            refused = true;
        } else {
            sendRing_.slots[static_cast<std::size_t>(index)].assign(bytes, bytes + length);
            sendRing_.writeIndex.store(nextSlot(index));
            if (sendRing_.reader && sendRing_.reader->arrival)
                sendRing_.reader->arrival->raise();
        }
    }
    if (refused) {
        // Counted and reported after the lock is released, so the debug output never holds up the
        // reader.
        const std::uint64_t count = sendRing_.overruns.fetch_add(1) + 1;
        platform::debugOutput("GUI channel overrun: a message of " + std::to_string(length) +
                              " bytes was dropped because the reader has " +
                              std::to_string(OrvSimpleGUIChannel::kSlots - 1) + " pending (" +
                              std::to_string(count) + " dropped so far)\n");
    }
}

bool OrvSimpleGUIChannelEnd::hasMessages()
{
    return readRing_.writeIndex.load() != readIndex_.load();
}

void OrvSimpleGUIChannelEnd::receive()
{
    const std::int32_t written = readRing_.writeIndex.load();
    // With no listener, everything up to the present write index is skipped, under the lock so it
    // cannot race a send.
    if (!listener) {
        platform::ScopedLock hold(readRing_.lock);
        readIndex_.store(readRing_.writeIndex.load());
        return;
    }
    std::int32_t position = readIndex_.load();
    if (written == position)
        return;
    // The count of slots between the snapshot positions, modulo the ring size: position 1020 and
    // written 3 give (3 - 1020 + 1024) % 1024 = 7.
    const auto pending = static_cast<std::size_t>(
        (written - position + OrvSimpleGUIChannel::kSlots) % OrvSimpleGUIChannel::kSlots);
    // Empty message holders made outside the lock; the pending slots are swapped into them, so the
    // lock is held only for pointer exchanges.
    std::vector<std::vector<char>> messages(pending);
    std::size_t taken = 0;
    {
        platform::ScopedLock hold(readRing_.lock);
        position = readIndex_.load();
        // Stops at the earlier snapshot of the write index; messages that arrive later wait for
        // the next receive.
        while (position != written && taken < pending) {
            messages[taken++].swap(readRing_.slots[static_cast<std::size_t>(position)]);
            position = nextSlot(position);
            readIndex_.store(position);
        }
    }
    // The listener is checked again on each message, so clearing it during dispatch stops delivery
    // of the rest.
    for (std::size_t i = 0; i < taken && listener; ++i) {
        const std::vector<char>& message = messages[i];
        listener->dispatchGUIMessage(message.data(), message.size());
    }
}
