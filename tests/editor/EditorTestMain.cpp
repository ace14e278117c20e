// The editor tests run as a JUCE application: the message loop owns the main
// thread, as in a host, while GoogleTest runs on a thread of its own and hands
// work to the message thread. Being an application also lets JUCE start the
// web view's WebKit helper by running this very program again with
// "--juce-gtkwebkitfork-child"; JUCE's main() then runs the helper instead.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
 #include <fcntl.h>
 #include <sys/syscall.h>
 #include <unistd.h>

// The WebKit helper is this program too; what GTK and WebKit keep until exit
// there is theirs, so only the test process itself is checked for leaks. This
// runs while the sanitizer starts, before its shadow memory and the C++
// runtime exist: not instrumented, raw system calls, no allocation.
extern "C" __attribute__((no_sanitize("address"))) const char* __asan_default_options()
{
    static char commandLine[8192];
    long length = 0;
    const long file = syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY);
    if (file >= 0)
    {
        length = syscall(SYS_read, file, commandLine, sizeof(commandLine) - 1);
        syscall(SYS_close, file);
    }

    static const char flag[] = "--juce-gtkwebkitfork-child";
    for (long start = 0; start < length;)
    {
        long end = start;
        while (end < length && commandLine[end] != 0)
            ++end;
        long matched = 0;
        while (matched < end - start && flag[matched] != 0 && commandLine[start + matched] == flag[matched])
            ++matched;
        if (matched == end - start && flag[matched] == 0)
            return "detect_leaks=0";
        start = end + 1;
    }
    // Full stacks: allocations made inside GTK and GLib are only recognisable
    // by the JUCE frames under them.
    return "fast_unwind_on_malloc=0";
}

// JUCE loads GTK and WebKit once per host process to see whether a web view
// can be offered; what those libraries' own start-up allocates is theirs.
extern "C" __attribute__((no_sanitize("address"))) const char* __lsan_default_suppressions()
{
    return "leak:juce::WebKitSymbols::WebKitSymbols\n";
}
#endif

namespace
{
class EditorTestApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "TavrelEditorTests"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        arguments.push_back("TavrelEditorTests");
        for (const auto& argument : getCommandLineParameterArray())
            arguments.push_back(argument.toStdString());

        // Without a display every test would go on to a window and a WebKit
        // helper that cannot start, and end on a broken pipe; listing needs none.
        const bool listing = std::find(arguments.begin(), arguments.end(), "--gtest_list_tests") != arguments.end();
        if (! listing && juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::fputs("TavrelEditorTests: no X display could be opened; the editor tests need one "
                       "(run them under xvfb-run, as scripts/test.sh does)\n",
                       stderr);
            setApplicationReturnValue(1);
            quit();
            return;
        }

        tests = std::thread([this] {
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            int argc = (int) argv.size();
            argv.push_back(nullptr); // GoogleTest moves the terminator along with the arguments
            ::testing::InitGoogleTest(&argc, argv.data());
            const int result = RUN_ALL_TESTS();

            juce::MessageManager::callAsync([this, result] {
                setApplicationReturnValue(result);
                quit();
            });
        });
    }

    void shutdown() override
    {
        if (tests.joinable())
            tests.join();
    }

private:
    std::vector<std::string> arguments;
    std::thread tests;
};
} // namespace

START_JUCE_APPLICATION(EditorTestApplication)
