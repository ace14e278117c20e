// This program's own kill(), waitpid() and write() come before the C
// library's, for every caller in it; each records or pauses, then makes the
// very system call the library would.
#include "ProcessCalls.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace ProcessCalls
{
namespace
{
std::mutex& callsLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Call>& calls()
{
    static std::vector<Call> recorded;
    return recorded;
}

void record(const Call& call)
{
    const std::lock_guard lock(callsLock());
    calls().push_back(call);
}

// The descriptor the helper writes to the plug-in through, when this process
// is a helper asked to pause, or -1. JUCE starts it as
// "<program> --juce-gtkwebkitfork-child <its input> <its output>".
int helperOutputToPauseAfter()
{
    if (std::getenv(helperPauseVariable) == nullptr)
        return -1;

    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < commandLine.size();)
    {
        const auto end = commandLine.find('\0', start);
        arguments.push_back(commandLine.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (arguments.size() < 4 || arguments[1] != "--juce-gtkwebkitfork-child")
        return -1;
    return std::atoi(arguments[3].c_str());
}

// The helper's first message is its window's id, a bare unsigned long.
void pauseIfHandingTheWindowOver(int descriptor)
{
    static const int helperOutput = helperOutputToPauseAfter();
    static std::atomic<bool> paused { false };
    if (descriptor != helperOutput || paused.exchange(true))
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::getenv(helperPauseVariable))));
}
} // namespace

std::vector<Call> naming(pid_t pid)
{
    const std::lock_guard lock(callsLock());
    std::vector<Call> found;
    for (const auto& call : calls())
        if (call.pid == pid)
            found.push_back(call);
    return found;
}

std::string describe(const std::vector<Call>& calls)
{
    std::string text;
    for (const auto& call : calls)
    {
        if (call.kind == Call::Kind::signal)
            text += "\n  kill(" + std::to_string(call.pid) + ", " + std::to_string(call.argument) + ") = "
                    + std::to_string(call.result);
        else
            text += "\n  waitpid(" + std::to_string(call.pid) + ", options " + std::to_string(call.argument)
                    + ") = " + std::to_string(call.result)
                    + (call.result == call.pid ? ", status " + std::to_string(call.status) : std::string());
    }
    return text.empty() ? "\n  none" : text;
}
} // namespace ProcessCalls

extern "C" int kill(pid_t pid, int signal)
{
    const auto result = static_cast<int>(::syscall(SYS_kill, pid, signal));
    const int error = errno;
    ProcessCalls::record({ ProcessCalls::Call::Kind::signal, pid, signal, result, 0 });
    errno = error;
    return result;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options)
{
    int reaped = 0;
    const auto result = static_cast<pid_t>(::syscall(SYS_wait4, pid, &reaped, options, nullptr));
    const int error = errno;
    if (status != nullptr && result > 0)
        *status = reaped;
    ProcessCalls::record({ ProcessCalls::Call::Kind::wait, pid, options, result, reaped });
    errno = error;
    return result;
}

extern "C" ssize_t write(int descriptor, const void* data, size_t size)
{
    const auto result = static_cast<ssize_t>(::syscall(SYS_write, descriptor, data, size));
    if (size == sizeof(unsigned long) && result == static_cast<ssize_t>(size))
    {
        const int error = errno;
        ProcessCalls::pauseIfHandingTheWindowOver(descriptor);
        errno = error;
    }
    return result;
}
