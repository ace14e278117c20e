#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// What /proc says of the processes on the machine: enough to find every
// process a program started (the web view's helper and the WebKit processes
// under it), to tell whether one of them still runs, and to read the processor
// time each has used.
namespace ProcessTable
{
struct Entry
{
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;         // the kernel's short name (comm)
    std::string commandLine;  // arguments joined by spaces
    unsigned long long startTicks = 0; // since boot: a reused pid has another
    unsigned long long cpuTicks = 0;   // user + system time of all its threads
};

// What a file of /proc holds, or as much of it as could be read: a process
// that ends while its files are read fails the read with ESRCH, which a
// stream would throw, and reads as gone instead.
inline std::string readWhole(const std::string& path)
{
    std::string text;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return text;
    char buffer[4096];
    for (;;)
    {
        const auto length = ::read(descriptor, buffer, sizeof(buffer));
        if (length > 0)
            text.append(buffer, (std::size_t) length);
        else if (length == 0 || errno != EINTR)
            break;
    }
    ::close(descriptor);
    return text;
}

// One process, or an entry with pid 0 when it is gone (or was never there).
inline Entry read(pid_t pid)
{
    Entry entry;
    const auto folder = "/proc/" + std::to_string(pid);
    const auto stat = readWhole(folder + "/stat");
    // The name stands in parentheses and may itself hold spaces and
    // parentheses: the fields after it start after the last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return entry;

    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values { std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>() };
    // Field 3 (state) is values[0]: the parent is field 4, utime and stime
    // fields 14 and 15, the start time field 22.
    if (values.size() < 20 || values[0] == "Z" || values[0] == "X")
        return entry;

    entry.pid = pid;
    entry.name = stat.substr(open + 1, close - open - 1);
    entry.parent = (pid_t) std::atol(values[1].c_str());
    entry.cpuTicks = std::strtoull(values[11].c_str(), nullptr, 10) + std::strtoull(values[12].c_str(), nullptr, 10);
    entry.startTicks = std::strtoull(values[19].c_str(), nullptr, 10);

    auto arguments = readWhole(folder + "/cmdline");
    while (! arguments.empty() && arguments.back() == '\0')
        arguments.pop_back();
    for (auto& character : arguments)
        if (character == '\0')
            character = ' ';
    entry.commandLine = arguments;
    return entry;
}

// Every live process.
inline std::vector<Entry> all()
{
    std::vector<Entry> entries;
    if (DIR* proc = ::opendir("/proc"))
    {
        while (const dirent* item = ::readdir(proc))
        {
            char* end = nullptr;
            const long pid = std::strtol(item->d_name, &end, 10);
            if (pid > 0 && end != nullptr && *end == '\0')
                if (auto entry = read((pid_t) pid); entry.pid != 0)
                    entries.push_back(std::move(entry));
        }
        ::closedir(proc);
    }
    return entries;
}

// The children, grandchildren and so on of a process, parents before their children.
inline std::vector<Entry> descendantsOf(pid_t ancestor)
{
    std::multimap<pid_t, Entry> byParent;
    for (auto& entry : all())
        byParent.emplace(entry.parent, std::move(entry));

    std::vector<Entry> found;
    std::vector<pid_t> parents { ancestor };
    for (size_t next = 0; next < parents.size(); ++next)
    {
        const auto [first, last] = byParent.equal_range(parents[next]);
        for (auto it = first; it != last; ++it)
        {
            found.push_back(it->second);
            parents.push_back(it->second.pid);
        }
    }
    return found;
}

// Whether the very process an entry describes is still running (not merely
// its pid, which the system may have handed on).
inline bool isRunning(const Entry& entry)
{
    const auto now = read(entry.pid);
    return now.pid != 0 && now.startTicks == entry.startTicks;
}

// Whether a child of this process has ended and can be reaped, without
// reaping it. One ended by a signal no longer counts as running once its
// first thread has gone, while its other threads may still be letting go of
// its memory (seconds, under AddressSanitizer on a loaded machine): only then
// can its parent reap it.
inline bool canBeReaped(pid_t child)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Whether a process is the helper that JUCE's web view starts for an editor
// (it runs the WebKit processes under it).
inline bool isWebViewHelper(const Entry& entry)
{
    return entry.commandLine.find("--juce-gtkwebkitfork-child") != std::string::npos;
}

// Gives the processes listed up to `limit` to end; those still running then.
inline std::vector<Entry> stillRunningAfter(const std::vector<Entry>& processes, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Entry> running;
    for (;;)
    {
        running.clear();
        for (const auto& process : processes)
            if (isRunning(process))
                running.push_back(process);
        if (running.empty() || std::chrono::steady_clock::now() >= deadline)
            return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Whether the process is stopped (SIGSTOP and the like).
inline bool isStopped(pid_t pid)
{
    const auto stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// Whether a signal sent to the process waits to be taken (it is stopped, or
// has not run since).
inline bool hasPendingSignal(pid_t pid, int signal)
{
    std::istringstream status(readWhole("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
            if ((std::strtoull(line.c_str() + 7, nullptr, 16) >> (signal - 1)) & 1u)
                return true;
    return false;
}

inline double ticksPerSecond()
{
    return (double) ::sysconf(_SC_CLK_TCK);
}
} // namespace ProcessTable
