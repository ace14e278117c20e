/*
 * Puts counting versions of the C allocation, mutex, condition and semaphore calls in front of the
 * C library's, and routes C++ new and delete through them. Each version tells note, which counts
 * only while the calling thread has a RealtimeGuard alive, then forwards to the real function. The
 * guard's constructor zeroes the thread's counts and starts the counting, and its destructor stops
 * it. Allocation forwards to fixed glibc names, while locks and waits forward to pointers looked
 * up by name, which a start-up function fills before any test can hold a guard.
 */
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C"
{
// glibc exports its allocator under these names as well. Forwarding to them needs no dlsym, which
// may itself allocate and would then come back into malloc before the pointer was known.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace
{
// Per thread, so work on other threads never shows in a guard's counts. It is a flag and not a
// depth, so a thread should hold one guard at a time: a second would zero the first one's counts
// and, when destroyed, end its counting.
thread_local bool guarded = false;
thread_local RealtimeCounts threadCounts;

enum class Call
{
    allocation,
    deallocation,
    mutexLock,
    conditionWait,
    semaphoreWait,
};

// Runs inside malloc and the lock functions, so it must neither allocate nor lock: either would
// call it again.
void note(Call call) noexcept
{
    if (!guarded)
        return;
    switch (call)
    {
        case Call::allocation: ++threadCounts.allocations; break;
        case Call::deallocation: ++threadCounts.deallocations; break;
        case Call::mutexLock: ++threadCounts.mutexLocks; break;
        case Call::conditionWait: ++threadCounts.conditionWaits; break;
        case Call::semaphoreWait: ++threadCounts.semaphoreWaits; break;
    }
}

// The real function behind an interposed one, found once.
template <typename Function>
Function next(const char* name, Function& cached) noexcept
{
    // RTLD_NEXT searches the objects after this one, so it finds the library's function. An
    // ordinary look-up could return the replacement defined here, which would then call itself
    // without end.
    if (cached == nullptr)
        cached = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    return cached;
}

// Alignment comes first here, as in memalign, while the C++ operators take the size first. Returns
// null on failure and leaves the reporting to the caller.
void* alignedAllocation(size_t alignment, size_t size) noexcept
{
    note(Call::allocation);
    return __libc_memalign(alignment, size);
}
} // namespace

// A condition wait cannot be tried at start-up without blocking: it is looked up there instead.
static int (*realConditionWait)(pthread_cond_t*, pthread_mutex_t*) = nullptr;

// Finds every real function at start-up, so that no look-up (which may
// allocate) happens inside a guarded call.
__attribute__((constructor)) static void resolveRealFunctions()
{
    next("pthread_cond_wait", realConditionWait);
    // From here each replacement is called once, on throwaway objects, to fill the pointer it
    // keeps inside itself. No guard exists yet, so none of these calls is counted.
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, nullptr);
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    if (pthread_mutex_trylock(&mutex) == 0)
        pthread_mutex_unlock(&mutex);
    // Deadlines are absolute, so a zero time has long passed and no timed call below can block.
    timespec past {};
    if (pthread_mutex_timedlock(&mutex, &past) == 0)
        pthread_mutex_unlock(&mutex);
    pthread_cond_t condition;
    pthread_cond_init(&condition, nullptr);
    // A condition wait needs the mutex held and returns with it held again, even on a timeout. One
    // lock and one unlock therefore cover both waits.
    pthread_mutex_lock(&mutex);
    pthread_cond_timedwait(&condition, &mutex, &past);
    pthread_cond_clockwait(&condition, &mutex, CLOCK_MONOTONIC, &past);
    pthread_mutex_unlock(&mutex);
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);
    sem_t semaphore;
    // Starts at 2 because the two waits each take one: 2, 1, 0. Starting at 1 would leave the
    // second to time out, and at 0 the first would block for ever.
    sem_init(&semaphore, 0, 2);
    sem_wait(&semaphore);
    sem_timedwait(&semaphore, &past);
    sem_destroy(&semaphore);
}

RealtimeGuard::RealtimeGuard()
{
    threadCounts = {};
    guarded = true;
}

RealtimeGuard::~RealtimeGuard()
{
    guarded = false;
}

// Returns a copy of the totals so far; counting goes on until the guard is destroyed.
RealtimeCounts RealtimeGuard::counts() const
{
    return threadCounts;
}

// ---------------------------------------------------------------------------
// The C allocation family.
extern "C"
{
void* malloc(size_t size)
{
    note(Call::allocation);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    note(Call::allocation);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    // One allocation per call, whatever happens to the block: the release of an old block that had
    // to move is not counted.
    note(Call::allocation);
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    // Freeing null does nothing, so it is not counted as a release.
    if (pointer != nullptr)
        note(Call::deallocation);
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size)
{
    return alignedAllocation(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return alignedAllocation(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    // The alignment must be a power of two and at least a pointer's size. 24 fails, as 24 & 23 is
    // 16, while 16 passes, as 16 & 15 is 0. A refused call is not counted, and *result is written
    // only on success.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = alignedAllocation(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *result = pointer;
    return 0;
}

void* valloc(size_t size)
{
    return alignedAllocation(4096, size);
}

// ---------------------------------------------------------------------------
// Locks and waits.
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static int (*real)(pthread_mutex_t*) = nullptr;
    note(Call::mutexLock);
    return next("pthread_mutex_lock", real)(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static int (*real)(pthread_mutex_t*) = nullptr;
    // Counted before the attempt, so a try that fails counts as much as one that gets the lock.
    note(Call::mutexLock);
    return next("pthread_mutex_trylock", real)(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* deadline)
{
    static int (*real)(pthread_mutex_t*, const struct timespec*) = nullptr;
    note(Call::mutexLock);
    return next("pthread_mutex_timedlock", real)(mutex, deadline);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    // A reference to the file-level pointer and not a static of its own, so that the start-up
    // look-up serves this call.
    auto*& real = realConditionWait;
    note(Call::conditionWait);
    return next("pthread_cond_wait", real)(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline)
{
    static int (*real)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
    note(Call::conditionWait);
    return next("pthread_cond_timedwait", real)(condition, mutex, deadline);
}

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline)
{
    static int (*real)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*) = nullptr;
    note(Call::conditionWait);
    return next("pthread_cond_clockwait", real)(condition, mutex, clock, deadline);
}

int sem_wait(sem_t* semaphore)
{
    static int (*real)(sem_t*) = nullptr;
    // Counted even when the semaphore is free and the call returns at once.
    note(Call::semaphoreWait);
    return next("sem_wait", real)(semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* deadline)
{
    static int (*real)(sem_t*, const struct timespec*) = nullptr;
    note(Call::semaphoreWait);
    return next("sem_timedwait", real)(semaphore, deadline);
}
} // extern "C"

// ---------------------------------------------------------------------------
// The C++ allocation family: every form ends in the counted functions above.
namespace
{
void* allocateOrThrow(size_t size)
{
    // new must return a non-null pointer even for size 0, where malloc may return null, so 1 byte
    // is asked for. malloc does the counting, so each new counts once.
    if (void* pointer = malloc(size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(size_t size, std::align_val_t alignment)
{
    if (void* pointer = alignedAllocation(static_cast<size_t>(alignment), size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}
} // namespace

// These replace the global operators for the whole program, so they must stay outside the unnamed
// namespace. The throwing forms raise bad_alloc on failure; the nothrow forms return null.
void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return alignedAllocation(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return alignedAllocation(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

// Every form of delete can end in free, because glibc's free also releases aligned blocks and
// needs neither the size nor the alignment. Deleting null therefore goes uncounted too.
void operator delete(void* pointer) noexcept { free(pointer); }
void operator delete[](void* pointer) noexcept { free(pointer); }
void operator delete(void* pointer, size_t) noexcept { free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { free(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { free(pointer); }
