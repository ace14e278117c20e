#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What this program asks of the system about the processes it started. Every
// kill() and waitpid() made anywhere in it, the web view's own code among
// them, passes through here on its way to the system, so that a test can tell
// what the plug-in did to its helper: whether it signalled a pid it had
// already reaped, and how long it went on waiting.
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

std::string describe(const std::vector<Call>& calls);

// While set in the environment (a number of milliseconds), the web view's
// helper, which is this program started again, pauses that long once it has
// handed its window over and before it reads what the plug-in has sent, as a
// helper on a slow machine may.
constexpr const char* helperPauseVariable = "TAVREL_TEST_HELPER_PAUSE_MS";
} // namespace ProcessCalls
