#pragma once
// Recursive locks handled through an untyped pointer. Every routine accepts a null lock and then
// does nothing (try-lock answers false). Any thread; never called on the audio thread except
// mutex_try_lock where a caller says so.

using orv_mutex = void*;

orv_mutex mutex_create();                 // null when allocation fails
void mutex_lock(orv_mutex lock);
void mutex_unlock(orv_mutex lock);
bool mutex_try_lock(orv_mutex lock);
void mutex_destroy(orv_mutex lock);

namespace platform {

// Holds a lock for one scope; a null lock is allowed.
class ScopedLock {
public:
    explicit ScopedLock(orv_mutex lock) : lock_(lock) { mutex_lock(lock_); }
    ~ScopedLock() { mutex_unlock(lock_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    orv_mutex lock_;
};

} // namespace platform
