#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// What this program asks of the system about the processes it started, and
// the calls a test can make fail. Every kill(), waitpid(), fork(), pipe2(),
// close_range() and close() made anywhere in it, the web view's own code
// among them, passes through here on its way to the system, so that a test
// can tell what the plug-in did to its helper (whether it signalled a pid it
// had already reaped, how long it went on waiting) and what it does when the
// system refuses it a process or a pipe.
namespace ProcessCalls
{
struct Call
{
    enum class Kind
    {
        signal,
        wait
    };

    Kind kind;
    pid_t pid;
    int argument; // the signal sent, or the wait's options
    pid_t result; // what the call answered: 0 or -1 for a signal, the pid reaped for a wait
    int status;   // the status a reaping wait gave
};

// The calls made so far that name the process, in the order they were made.
std::vector<Call> naming(pid_t pid);

// Every call made so far, in order. A signal to a pid of 0 or less (a process
// group, or every process the user may signal) is recorded but never sent:
// it would end the test run and much else.
std::vector<Call> all();

std::string describe(const std::vector<Call>& calls);

// A close() that found nothing open under its number.
struct BadClose
{
    int descriptor;
    pid_t thread;
};

std::vector<BadClose> badCloses();

enum class Refusable
{
    fork,
    pipe2,
    closeRange
};

// While it lives, the system call fails with `error` from its `from`-th call
// on (those before it go through), when made by `thread` (a thread id of this
// process), or by any thread when `thread` is 0: then also in a copy of this
// process that fork() made meanwhile, where the web view's helper starts.
class Refusal
{
public:
    Refusal(Refusable call, int error, int from = 1, pid_t thread = 0);
    ~Refusal();

    int timesRefused() const;

    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;

private:
    Refusable call;
};

// While it lives, the first look at the process `pid` (a wait that does not
// block, as the plug-in makes while it gives its helper time to quit) holds
// until that process has ended, up to `limit`, and then looks. The look finds
// what a machine quick enough for every grace would find: a process that goes
// by itself is gone at the first look however slow this machine is, and one
// that does not go is still there once the limit has passed.
class FirstLookAwaitsEnd
{
public:
    FirstLookAwaitsEnd(pid_t pid, std::chrono::milliseconds limit);
    ~FirstLookAwaitsEnd();

    FirstLookAwaitsEnd(const FirstLookAwaitsEnd&) = delete;
    FirstLookAwaitsEnd& operator=(const FirstLookAwaitsEnd&) = delete;
};

// While set in the environment, the web view's helper, which is this program
// started again, stops itself (SIGSTOP) just before it hands its window
// over, as one that hangs while it starts, or just after, before it reads
// what the plug-in has sent and starts its loop, as one slow to go on.
constexpr const char* helperStopsBeforeItsWindowVariable = "TAVREL_TEST_HELPER_STOPS_BEFORE_ITS_WINDOW";
constexpr const char* helperStopsAfterItsWindowVariable = "TAVREL_TEST_HELPER_STOPS_AFTER_ITS_WINDOW";
} // namespace ProcessCalls
