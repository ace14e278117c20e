#pragma once

// Counts what a real-time thread must never do: every allocation and release
// (malloc and operator new families) and every mutex, condition and semaphore
// wait, made on the calling thread while a guard is alive. The test binary
// interposes those functions for the whole process.

struct RealtimeCounts
{
    int allocations = 0;
    int deallocations = 0;
    int mutexLocks = 0;
    int conditionWaits = 0;
    int semaphoreWaits = 0;

    int total() const { return allocations + deallocations + mutexLocks + conditionWaits + semaphoreWaits; }
};

class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();

    // What this thread did since the guard was set.
    RealtimeCounts counts() const;

    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;
};
