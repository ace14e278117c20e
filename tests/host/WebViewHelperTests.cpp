// The bundle's web-view helper as JUCE starts it inside a host: JUCE's small
// launcher loads Tavrel.so and calls its WebKit entry point with
// "--juce-gtkwebkitfork-child". The plug-in must point that process's WebKit
// data at this user's "Tavrel_WebView-<user id>" folder, whatever the
// launcher's name.
#include "PluginHost.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono_literals;

// JUCE's launcher talks to its host over two pipes: each message is its JSON
// length (a native size_t) followed by the JSON text.
class HelperPipe
{
public:
    // The descriptors stay the caller's: this class never closes them.
    HelperPipe(int toHelper, int fromHelper) : output(toHelper), input(fromHelper) {}

    // Void parameters leave "params" out altogether, as for "quit". The var made from the message
    // takes over the new DynamicObject, so nothing is deleted by hand.
    void send(const juce::String& command, const juce::var& parameters)
    {
        auto* message = new juce::DynamicObject();
        message->setProperty("cmd", command);
        if (! parameters.isVoid())
            message->setProperty("params", parameters);
        const auto json = juce::JSON::toString(juce::var(message), true).toStdString();
        // Counted in UTF-8 bytes, not characters, because the receiver reads exactly this many
        // bytes.
        const std::size_t length = json.size();
        writeAll(&length, sizeof(length));
        writeAll(json.data(), json.size());
    }

    // Fills the whole destination or returns false, on timeout, a closed pipe or an error. A pipe
    // may deliver an 8-byte length as 5 bytes and then 3, hence the loop. The timeout covers the
    // whole call, not each piece. After a false, part of a message may already be consumed, so the
    // stream can no longer be followed.
    bool read(void* destination, std::size_t size, std::chrono::milliseconds timeout)
    {
        auto* bytes = static_cast<char*>(destination);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (size > 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready { input, POLLIN, 0 };
            // The remaining time is tested before poll(), which would take a negative timeout as
            // waiting for ever.
            if (left.count() <= 0 || ::poll(&ready, 1, (int) left.count()) <= 0)
                return false;
            const auto got = ::read(input, bytes, size);
            if (got <= 0)
                return false;
            bytes += got;
            size -= (std::size_t) got;
        }
        return true;
    }

    // The next message's command and parameters, or an empty command.
    std::pair<juce::String, juce::var> receive(std::chrono::milliseconds timeout)
    {
        std::size_t length = 0;
        // Lengths above 16 MiB (1 << 24 bytes) are refused before the string is allocated; a
        // stream read out of step could yield a huge one.
        if (! read(&length, sizeof(length), timeout) || length > 1u << 24)
            return {};
        std::string json(length, '\0');
        if (! read(json.data(), length, timeout))
            return {};
        const auto message = juce::JSON::parse(juce::String(json));
        return { message["cmd"].toString(), message["params"] };
    }

private:
    void writeAll(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            // write() may accept only part of the data, so the loop advances by what it took.
            const auto written = ::write(output, bytes, size);
            if (written <= 0)
                return;
            bytes += written;
            size -= (std::size_t) written;
        }
    }

    int output, input;
};

// Lists relative paths at all depths, hidden entries included, so a dot folder created in the home
// is seen as well.
juce::StringArray everythingIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getRelativePathFrom(folder));
    return names;
}

// Plays the host's side of the conversation: sends "init", reads the window's id, allows page
// loads until one finishes, then sends "quit". The process is reaped before its results are
// judged, and the folders are inspected only once it can no longer write to them.
TEST(BundleWebViewHelper, keeps_webkits_data_in_the_shared_folder_and_leaves_home_alone)
{
    const auto library = PluginHost::bundleUnderTest().getChildFile("Contents/x86_64-linux/Tavrel.so");
    const juce::File launcher(TAVREL_WEBKIT_LAUNCHER);
    ASSERT_TRUE(library.existsAsFile()) << library.getFullPathName();
    ASSERT_TRUE(launcher.existsAsFile()) << launcher.getFullPathName();

    const auto sandbox = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getNonexistentChildFile("tavrel-webview-helper-", "", false);
    const auto temporary = sandbox.getChildFile("tmp");
    const auto home = sandbox.getChildFile("home");
    ASSERT_TRUE(temporary.createDirectory());
    ASSERT_TRUE(home.createDirectory());

    // The helper's environment: the host's, with its own temporary folder and
    // home, and no XDG folders of its own choosing.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry(*variable);
        // rfind(..., 0) == 0 means "starts with". The goto leaves both the test and the inner
        // loop, where a continue would only try the next prefix. Old entries must go, since a
        // duplicate TMPDIR or HOME could hide the one appended below.
        for (const char* replaced : { "TMPDIR=", "HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=" })
            if (entry.rfind(replaced, 0) == 0)
                goto skip;
        environment.push_back(entry);
    skip:;
    }
    environment.push_back("TMPDIR=" + temporary.getFullPathName().toStdString());
    environment.push_back("HOME=" + home.getFullPathName().toStdString());

    // Index 0 is the reading end and 1 the writing end. pipe() does not mark them close-on-exec,
    // so the helper can use the two whose numbers it gets as arguments.
    int toHelper[2], fromHelper[2];
    ASSERT_EQ(::pipe(toHelper), 0);
    ASSERT_EQ(::pipe(fromHelper), 0);

    const std::string libraryPath = library.getFullPathName().toStdString();
    const std::string launcherPath = launcher.getFullPathName().toStdString();
    std::vector<std::string> arguments { launcherPath, libraryPath, "juce_gtkWebkitMain", libraryPath,
                                         "--juce-gtkwebkitfork-child", std::to_string(toHelper[0]),
                                         std::to_string(fromHelper[1]) };
    // These point into the strings above, so neither vector of strings may change before execve().
    // Both arrays end in a null pointer, as execve() requires.
    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Everything that allocates is done before the fork, leaving the child only close, execve and
    // _exit. The parent then closes the helper's ends; while it held a writing end, a dead helper
    // would look like a silent one, and reads would wait out their timeout.
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0)
    {
        ::close(toHelper[1]);
        ::close(fromHelper[0]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(toHelper[0]);
    ::close(fromHelper[1]);

    HelperPipe pipe(toHelper[1], fromHelper[0]);
    auto* initialisation = new juce::DynamicObject();
    initialisation->setProperty("nativeIntegrationsEnabled", false);
    initialisation->setProperty("userAgent", "");
    initialisation->setProperty("userScript", "");
    initialisation->setProperty("allowedOrigin", "");
    pipe.send("init", juce::var(initialisation));

    // The window's id comes first, as a raw native integer without length or JSON, so it has to be
    // read before receive() can find the start of a message.
    unsigned long window = 0;
    const bool started = pipe.read(&window, sizeof(window), patience);
    bool loaded = false;
    // Other messages are passed over, but no more than 20 are read, so a helper that keeps talking
    // cannot hold the test here.
    for (int message = 0; started && ! loaded && message < 20; ++message)
    {
        const auto [command, parameters] = pipe.receive(patience);
        if (command.isEmpty())
            break;
        if (command == "pageAboutToLoad")
        {
            auto* decision = new juce::DynamicObject();
            // The id goes back unchanged, so that the helper can match the answer to the load it
            // asked about.
            decision->setProperty("decision_id", parameters["decision_id"]);
            decision->setProperty("allow", true);
            pipe.send("decision", juce::var(decision));
        }
        loaded = command == "pageFinishedLoading";
    }
    pipe.send("quit", {});

    int status = 0;
    bool exited = false;
    EXPECT_TRUE(waitFor("the helper to quit when told", [&] {
        // The result is kept because a reaped process cannot be waited for again: a second
        // waitpid() would fail and hide the exit.
        exited = exited || ::waitpid(helper, &status, WNOHANG) == helper;
        return exited;
    }));
    // Killed first, so that the blocking waitpid() is sure to return.
    if (! exited)
    {
        ::kill(helper, SIGKILL);
        ::waitpid(helper, &status, 0);
    }
    ::close(toHelper[1]);
    ::close(fromHelper[0]);

    EXPECT_TRUE(started) << "the helper never showed its window";
    EXPECT_TRUE(loaded) << "the helper's web view never loaded its first page";
    // The status means something only once the helper was reaped. A failed execve() shows up here
    // as exit code 127.
    EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // This user's own folder, closed to others.
    const auto shared = temporary.getChildFile("Tavrel_WebView-" + juce::String((int) ::geteuid()));
    struct stat folderStatus {};
    // lstat() does not follow links, so a symbolic link at this path is judged by itself and not
    // by its target.
    ASSERT_EQ(::lstat(shared.getFullPathName().toRawUTF8(), &folderStatus), 0)
        << everythingIn(temporary).joinIntoString(", ");
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0700.
    EXPECT_EQ(folderStatus.st_mode & 07777, 0700u);
    EXPECT_TRUE(shared.getChildFile("data/Tavrel").isDirectory()) << everythingIn(temporary).joinIntoString(", ");
    EXPECT_TRUE(shared.getChildFile("cache/Tavrel").isDirectory()) << everythingIn(temporary).joinIntoString(", ");
    EXPECT_TRUE(everythingIn(home).isEmpty()) << everythingIn(home).joinIntoString(", ");

    sandbox.deleteRecursively();
}
} // namespace
