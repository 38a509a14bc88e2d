/*
 * Each orv_mutex is a heap std::recursive_mutex behind the untyped pointer; the routines cast it
 * back, and creation answers null instead of throwing.
 */
#include "platform/lock.h"

#include <mutex>
#include <new>

orv_mutex mutex_create()
{
    return new (std::nothrow) std::recursive_mutex();
}

void mutex_lock(orv_mutex lock)
{
    if (lock)
        static_cast<std::recursive_mutex*>(lock)->lock();
}

void mutex_unlock(orv_mutex lock)
{
    if (lock)
        static_cast<std::recursive_mutex*>(lock)->unlock();
}

bool mutex_try_lock(orv_mutex lock)
{
    return lock && static_cast<std::recursive_mutex*>(lock)->try_lock();
}

void mutex_destroy(orv_mutex lock)
{
    // Deleting null does nothing, so no check is needed here.
    delete static_cast<std::recursive_mutex*>(lock);
}
