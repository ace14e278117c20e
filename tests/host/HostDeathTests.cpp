// A host that dies with the plug-in's editor open (it crashed, or the user
// killed it) must take the web view's helper with it: left behind, the
// helper has no window to show and nobody to talk to, and it would run on
// for good. The host here is this very program showing the editor
// (`tavrel-host editor`), started and then killed by the test.
#include "PluginHost.h"
#include "support/EditorPhotograph.h"
#include "support/ProcessTable.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono_literals;

bool isWebProcess(const ProcessTable::Entry& entry)
{
    return entry.commandLine.find("WebKitWebProcess") != std::string::npos;
}

TEST(HostDeath, a_killed_host_leaves_no_web_view_helper_running)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";

    TemporaryHome home;
    const auto temporary = home.path().getChildFile("tmp");
    ASSERT_TRUE(temporary.createDirectory());
    const ScopedEnvironmentVariable temporaryDirectory("TMPDIR", temporary.getFullPathName());

    const std::string self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    const std::string bundle = PluginHost::bundleUnderTest().getFullPathName().toStdString();
    std::vector<std::string> arguments { self, "editor", "--bundle", bundle };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t host = 0;
    ASSERT_EQ(posix_spawn(&host, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    // The editor is up once its helper has started the page's own process,
    // and the page, served by the host, shows in the window.
    bool ended = false;
    const auto hostEnded = [&] {
        int status = 0;
        ended = ended || ::waitpid(host, &status, WNOHANG) == host;
        return ended;
    };
    std::vector<ProcessTable::Entry> started;
    EXPECT_TRUE(waitFor("the editor's helper and its web process", [&] {
        started = ProcessTable::descendantsOf(host);
        return hostEnded() || (std::any_of(started.begin(), started.end(), ProcessTable::isWebViewHelper)
                               && std::any_of(started.begin(), started.end(), isWebProcess));
    }));
    const auto photograph = temporary.getChildFile("editor.png");
    EXPECT_TRUE(waitFor("the page in the host's window", [&] { return hostEnded() || paperShare(photographEditor(photograph)) > 0.5; }));
    ASSERT_FALSE(ended) << "the host ended by itself";

    started = ProcessTable::descendantsOf(host);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    ASSERT_TRUE(std::any_of(started.begin(), started.end(), ProcessTable::isWebViewHelper)) << "the editor never started its web view";

    const auto running = ProcessTable::stillRunningAfter(started, patience);
    std::string left;
    for (const auto& process : running)
        left += " " + process.name + " (" + std::to_string(process.pid) + ")";
    EXPECT_TRUE(running.empty()) << "still running a minute after the host died:" << left;

    // Whatever outlived the host would run on after the tests.
    for (const auto& process : running)
        ::kill(process.pid, SIGKILL);
}
} // namespace
