#include "platform/deferred_block.h"

#include <semaphore.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {

// Every block starts with this header, so that a given-back block carries its own link and size.
struct alignas(std::max_align_t) DeferredBlock::Header {
    Header* next;
    std::size_t bytes;
};

namespace {

using Header = DeferredBlock::Header;

void* payload(Header* header)
{
    return header ? static_cast<void*>(header + 1) : nullptr;
}

Header* headerOf(void* block)
{
    return block ? static_cast<Header*>(block) - 1 : nullptr;
}

// Lock-free stacks that any thread pushes onto and only the helper's service empties at once.
std::atomic<DeferredBlock*> requests{nullptr};
std::atomic<Header*> givenBack{nullptr};

void giveBack(Header* header)
{
    if (!header)
        return;
    Header* top = givenBack.load(std::memory_order_relaxed);
    do {
        header->next = top;
    } while (!givenBack.compare_exchange_weak(top, header, std::memory_order_release, std::memory_order_relaxed));
}

// The helper: started with the first DeferredBlock, stopped with the last. Control side.
struct Helper {
    std::mutex lifetime;  // users and the thread
    int users = 0;
    std::thread thread;
    sem_t wake{};
    std::atomic<bool> stopping{false};
    std::mutex service;  // one service at a time: the helper's or a destructor's

    // The process ends while blocks are still alive (an instance nobody closed): the thread is
    // stopped and joined here, as the last block would have done, instead of ending the process.
    ~Helper()
    {
        if (!thread.joinable())
            return;
        stopping.store(true);
        sem_post(&wake);
        thread.join();
    }
};

Helper& helper()
{
    static Helper instance;
    return instance;
}

void wakeHelper()
{
    sem_post(&helper().wake);
}

} // namespace

void DeferredBlock::serviceRequests()
{
    std::lock_guard<std::mutex> guard(helper().service);
    for (DeferredBlock* block = requests.exchange(nullptr, std::memory_order_acquire); block;) {
        DeferredBlock* next = block->nextQueued_;
        block->queued_.store(false, std::memory_order_release);
        const std::size_t wanted = block->wanted_.load(std::memory_order_acquire);
        Header* waiting = block->delivered_.load(std::memory_order_acquire);
        if (wanted > 0 && (!waiting || waiting->bytes < wanted)) {
            auto* header = static_cast<Header*>(std::calloc(1, sizeof(Header) + wanted));
            if (header) {
                header->bytes = wanted;
                giveBack(block->delivered_.exchange(header, std::memory_order_acq_rel));
            }
        }
        block = next;
    }
    for (Header* header = givenBack.exchange(nullptr, std::memory_order_acquire); header;) {
        Header* next = header->next;
        std::free(header);
        header = next;
    }
}

DeferredBlock::DeferredBlock()
{
    Helper& h = helper();
    std::lock_guard<std::mutex> guard(h.lifetime);
    if (h.users++ > 0)
        return;
    sem_init(&h.wake, 0, 0);
    h.stopping.store(false);
    h.thread = std::thread([&h] {
        for (;;) {
            while (sem_wait(&h.wake) != 0) {
            }
            if (h.stopping.load())
                return;
            serviceRequests();
        }
    });
}

DeferredBlock::~DeferredBlock()
{
    // Finish every pending request (this one's included), then nothing refers to this object.
    serviceRequests();
    giveBack(headerOf(current_));
    giveBack(delivered_.exchange(nullptr));
    serviceRequests();

    Helper& h = helper();
    std::lock_guard<std::mutex> guard(h.lifetime);
    if (--h.users > 0)
        return;
    h.stopping.store(true);
    wakeHelper();
    h.thread.join();
    sem_destroy(&h.wake);
}

void DeferredBlock::take()
{
    if (delivered_.load(std::memory_order_relaxed) == nullptr)
        return;
    Header* arrived = delivered_.exchange(nullptr, std::memory_order_acq_rel);
    if (!arrived)
        return;
    if (arrived->bytes < currentSize_) {
        giveBack(arrived);
        return;
    }
    giveBack(headerOf(current_));
    current_ = payload(arrived);
    currentSize_ = arrived->bytes;
}

void* DeferredBlock::acquire(std::size_t bytes)
{
    take();
    if (current_ && currentSize_ >= bytes)
        return current_;
    if (wanted_.load(std::memory_order_relaxed) != bytes) {
        wanted_.store(bytes, std::memory_order_release);
        if (!queued_.exchange(true, std::memory_order_acq_rel)) {
            DeferredBlock* top = requests.load(std::memory_order_relaxed);
            do {
                nextQueued_ = top;
            } while (!requests.compare_exchange_weak(top, this, std::memory_order_release, std::memory_order_relaxed));
        }
        wakeHelper();
    }
    return nullptr;
}

void DeferredBlock::release()
{
    wanted_.store(0, std::memory_order_release);
    take();
    if (!current_)
        return;
    giveBack(headerOf(current_));
    current_ = nullptr;
    currentSize_ = 0;
    wakeHelper();
}

} // namespace platform
