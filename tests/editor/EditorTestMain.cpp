// The editor tests run as a JUCE application: the message loop owns the main
// thread, as in a host, while GoogleTest runs on a thread of its own and hands
// work to the message thread. Being an application also lets JUCE start the
// web view's WebKit helper by running this very program again with
// "--juce-gtkwebkitfork-child"; JUCE's main() then runs the helper instead.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The WebKit helper is this program too; what GTK and WebKit keep until exit
// there is theirs, so only the test process itself is checked for leaks.
extern "C" const char* __asan_default_options()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string flag("--juce-gtkwebkitfork-child");
    return commandLine.find(flag + '\0') != std::string::npos ? "detect_leaks=0" : "";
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

        tests = std::thread([this] {
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            int argc = (int) argv.size();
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
