// This program's own kill(), waitpid(), fork(), pipe2(), close_range(),
// close() and write() come before the C library's, for every caller in it;
// each records, refuses, stops or holds, then makes the very call the library
// would.
#include "ProcessCalls.h"

#include "support/ProcessTable.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

// Bad closes are kept without allocating or locking: one may come between
// fork and exec, where neither is safe.
std::array<BadClose, 256> badCloseRecords;
std::atomic<std::size_t> badCloseCount { 0 };

void recordBadClose(int descriptor)
{
    const auto index = badCloseCount.fetch_add(1);
    if (index < badCloseRecords.size())
        badCloseRecords[index] = { descriptor, static_cast<pid_t>(::syscall(SYS_gettid)) };
}

// One refusal at a time for each refusable call; atomics only, for the same
// reason.
struct RefusalState
{
    std::atomic<bool> active { false };
    std::atomic<int> error { 0 };
    std::atomic<int> from { 1 };
    std::atomic<pid_t> thread { 0 };
    std::atomic<int> calls { 0 };
    std::atomic<int> refused { 0 };
};

RefusalState& refusalOf(Refusable call)
{
    static std::array<RefusalState, 3> states;
    return states[static_cast<std::size_t>(call)];
}

// The error to fail this call with, or 0 to let it through.
int refusalFor(Refusable call)
{
    auto& state = refusalOf(call);
    if (! state.active)
        return 0;
    const auto thread = state.thread.load();
    if (thread != 0 && thread != static_cast<pid_t>(::syscall(SYS_gettid)))
        return 0;
    if (++state.calls < state.from)
        return 0;
    ++state.refused;
    return state.error;
}

// The descriptor the helper writes to the plug-in through, when this process
// is a helper asked to stop, or -1. JUCE starts it as
// "<program> --juce-gtkwebkitfork-child <its input> <its output>".
int helperOutputToWatch()
{
    if (std::getenv(helperStopsBeforeItsWindowVariable) == nullptr
        && std::getenv(helperStopsAfterItsWindowVariable) == nullptr)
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

// The helper's first write is its window's id, a bare unsigned long.
bool isHandingTheWindowOver(int descriptor, std::size_t size)
{
    if (size != sizeof(unsigned long))
        return false;
    static const int helperOutput = helperOutputToWatch();
    static std::atomic<bool> handedOver { false };
    return descriptor == helperOutput && ! handedOver.exchange(true);
}

// The process whose first look is to await its end, and for how long.
std::atomic<pid_t> firstLookPid { 0 };
std::atomic<long long> firstLookLimitMs { 0 };

void awaitEndBeforeFirstLook(pid_t pid, int options)
{
    if ((options & WNOHANG) == 0 || pid <= 0)
        return;
    auto expected = pid;
    if (! firstLookPid.compare_exchange_strong(expected, 0))
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstLookLimitMs.load());
    while (! ProcessTable::canBeReaped(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void stopIfAsked(const char* variable)
{
    if (std::getenv(variable) != nullptr)
        ::raise(SIGSTOP);
}
} // namespace

Refusal::Refusal(Refusable refusedCall, int error, int from, pid_t thread)
    : call(refusedCall)
{
    auto& state = refusalOf(call);
    state.error = error;
    state.from = from;
    state.thread = thread;
    state.calls = 0;
    state.refused = 0;
    state.active = true;
}

Refusal::~Refusal()
{
    refusalOf(call).active = false;
}

int Refusal::timesRefused() const
{
    return refusalOf(call).refused;
}

FirstLookAwaitsEnd::FirstLookAwaitsEnd(pid_t pid, std::chrono::milliseconds limit)
{
    firstLookLimitMs = limit.count();
    firstLookPid = pid;
}

FirstLookAwaitsEnd::~FirstLookAwaitsEnd()
{
    firstLookPid = 0;
}

std::vector<Call> naming(pid_t pid)
{
    const std::lock_guard lock(callsLock());
    std::vector<Call> found;
    for (const auto& call : calls())
        if (call.pid == pid)
            found.push_back(call);
    return found;
}

std::vector<Call> all()
{
    const std::lock_guard lock(callsLock());
    return calls();
}

std::vector<BadClose> badCloses()
{
    const auto count = std::min(badCloseCount.load(), badCloseRecords.size());
    return { badCloseRecords.begin(), badCloseRecords.begin() + static_cast<std::ptrdiff_t>(count) };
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
    if (pid <= 0)
    {
        ProcessCalls::record({ ProcessCalls::Call::Kind::signal, pid, signal, -1, 0 });
        errno = EPERM;
        return -1;
    }
    const auto result = static_cast<int>(::syscall(SYS_kill, pid, signal));
    const int error = errno;
    ProcessCalls::record({ ProcessCalls::Call::Kind::signal, pid, signal, result, 0 });
    errno = error;
    return result;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options)
{
    ProcessCalls::awaitEndBeforeFirstLook(pid, options);
    int reaped = 0;
    const auto result = static_cast<pid_t>(::syscall(SYS_wait4, pid, &reaped, options, nullptr));
    const int error = errno;
    if (status != nullptr && result > 0)
        *status = reaped;
    ProcessCalls::record({ ProcessCalls::Call::Kind::wait, pid, options, result, reaped });
    errno = error;
    return result;
}

extern "C" pid_t fork()
{
    if (const int error = ProcessCalls::refusalFor(ProcessCalls::Refusable::fork))
    {
        errno = error;
        return -1;
    }
    // The C library's fork, not the bare system call: it runs the handlers
    // that keep the copy's locks (malloc's among them) usable.
    static const auto libraryFork = reinterpret_cast<pid_t (*)()>(::dlsym(RTLD_NEXT, "fork"));
    return libraryFork();
}

extern "C" int pipe2(int descriptors[2], int flags)
{
    if (const int error = ProcessCalls::refusalFor(ProcessCalls::Refusable::pipe2))
    {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_pipe2, descriptors, flags));
}

extern "C" int close_range(unsigned int first, unsigned int last, int flags)
{
    if (const int error = ProcessCalls::refusalFor(ProcessCalls::Refusable::closeRange))
    {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_close_range, first, last, flags));
}

extern "C" int close(int descriptor)
{
    const auto result = static_cast<int>(::syscall(SYS_close, descriptor));
    if (result == -1 && errno == EBADF)
    {
        const int error = errno;
        ProcessCalls::recordBadClose(descriptor);
        errno = error;
    }
    return result;
}

extern "C" ssize_t write(int descriptor, const void* data, size_t size)
{
    const bool handingTheWindowOver = ProcessCalls::isHandingTheWindowOver(descriptor, size);
    if (handingTheWindowOver)
        ProcessCalls::stopIfAsked(ProcessCalls::helperStopsBeforeItsWindowVariable);
    const auto result = static_cast<ssize_t>(::syscall(SYS_write, descriptor, data, size));
    if (handingTheWindowOver && result == static_cast<ssize_t>(size))
    {
        const int error = errno;
        ProcessCalls::stopIfAsked(ProcessCalls::helperStopsAfterItsWindowVariable);
        errno = error;
    }
    return result;
}
