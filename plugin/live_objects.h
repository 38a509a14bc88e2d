#pragma once
// A process-wide list of the objects of one kind that exist, so that a pointer read back from a Lua
// registry (which scripts can reach through the debug library) is used only when it still names a
// live object. Objects enter in their constructor and leave in their destructor. Control threads;
// the list has its own lock, taken only for the look-up.

#include <algorithm>
#include <mutex>
#include <vector>

template <typename T>
class LiveObjects {
public:
    static void add(T* object)
    {
        std::lock_guard<std::mutex> guard(mutex());
        objects().push_back(object);
    }
    static void remove(T* object)
    {
        std::lock_guard<std::mutex> guard(mutex());
        auto& list = objects();
        list.erase(std::remove(list.begin(), list.end(), object), list.end());
    }
    // The object when pointer names a live one, else null.
    static T* find(const void* pointer)
    {
        if (!pointer)
            return nullptr;
        std::lock_guard<std::mutex> guard(mutex());
        for (T* object : objects())
            if (static_cast<const void*>(object) == pointer)
                return object;
        return nullptr;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::vector<T*>& objects()
    {
        static std::vector<T*> instance;
        return instance;
    }
};
