// The harness itself: it must see one of each forbidden call.
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Called through volatile pointers so the compiler cannot elide the pairs.
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;
int* volatile escaped = nullptr; // keeps a new/delete pair from being elided

TEST(RealtimeHarness, counts_each_kind_of_forbidden_call_on_the_guarded_thread)
{
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_t condition;
    pthread_cond_init(&condition, nullptr);
    sem_t semaphore;
    // A count of 2 lets both semaphore waits below succeed without blocking: sem_wait takes it
    // from 2 to 1, sem_timedwait from 1 to 0.
    sem_init(&semaphore, 0, 2);

    // Wakes the guarded thread's condition wait.
    std::atomic<bool> waiting { false };
    std::atomic<bool> woken { false };
    // A signal sent while nobody waits is lost, so it repeats until woken is set. The guarded
    // thread raises waiting with the mutex held, so the first lock here can succeed only once
    // pthread_cond_wait has let the mutex go.
    std::thread waker([&] {
        while (!waiting.load())
            std::this_thread::yield();
        while (!woken.load())
        {
            pthread_mutex_lock(&mutex);
            pthread_cond_signal(&condition);
            pthread_mutex_unlock(&mutex);
            std::this_thread::yield();
        }
    });

    RealtimeCounts seen;
    {
        RealtimeGuard guard;
        release(allocate(16));                                                  // 1 allocation, 1 release
        escaped = new int(3);                                                   // 1 allocation
        delete escaped;                                                         // 1 release
        void* aligned = nullptr;
        (void) posix_memalign(&aligned, 64, 128);                               // 1 allocation
        std::free(aligned);                                                     // 1 release
        pthread_mutex_lock(&mutex);                                             // 1 lock
        waiting.store(true);
        pthread_cond_wait(&condition, &mutex);                                  // 1 condition wait
        // Zero is the start of the epoch, long past on the clock both timed calls use, so the
        // condition wait below does not depend on another signal to return.
        timespec past {};
        pthread_cond_timedwait(&condition, &mutex, &past);                      // 1 condition wait
        pthread_mutex_unlock(&mutex);
        if (pthread_mutex_trylock(&mutex) == 0)                                 // 1 lock
            pthread_mutex_unlock(&mutex);
        sem_wait(&semaphore);                                                   // 1 semaphore wait
        sem_timedwait(&semaphore, &past);                                       // 1 semaphore wait
        seen = guard.counts();
    }
    // Without this the waker never leaves its loop and the join hangs. The join in turn comes
    // before the destroy calls, since the waker uses the mutex and the condition until it ends.
    woken.store(true);
    waker.join();
    sem_destroy(&semaphore);
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);

    EXPECT_EQ(seen.allocations, 3);
    EXPECT_EQ(seen.deallocations, 3);
    // The explicit lock and the trylock make 2; the mutex that each condition wait takes again on
    // return must not add to them.
    EXPECT_EQ(seen.mutexLocks, 2);
    EXPECT_EQ(seen.conditionWaits, 2);
    EXPECT_EQ(seen.semaphoreWaits, 2);
}

TEST(RealtimeHarness, counts_only_the_guarded_thread)
{
    std::atomic<bool> start { false };
    std::atomic<bool> done { false };
    // Created ahead of the guard, because starting a thread allocates, and held back by start so
    // that its lock, allocation and release fall within the guard's life.
    std::thread other([&] {
        while (!start.load())
            std::this_thread::yield();
        std::mutex mutex;
        {
            std::lock_guard<std::mutex> lock(mutex);
            release(allocate(64));
        }
        done.store(true);
    });

    RealtimeCounts seen;
    {
        RealtimeGuard guard;
        start.store(true);
        // Yielding in a loop makes none of the counted calls on this thread, which blocking on a
        // condition would.
        while (!done.load())
            std::this_thread::yield();
        seen = guard.counts();
    }
    other.join();
    EXPECT_EQ(seen.total(), 0);

    release(allocate(8)); // unguarded: not counted anywhere
    RealtimeGuard fresh;
    EXPECT_EQ(fresh.counts().total(), 0);
}
} // namespace
