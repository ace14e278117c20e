#!/usr/bin/env bash
# Mends faults of JUCE 8.0.6's Linux web view and windows. Every run starts
# from the sources as Debian ships them (the "shipped" tree fetch-juce.sh
# unpacks beside "root"), makes every mend below, and writes a file of "root"
# only when its mended text differs from what is there, so that a build
# compiles it again only when a mend changed. `diff -r shipped root` shows
# them all. Most sit between the plug-in and the helper process that shows
# the page:
#
# - A message is announced by its length in characters but sent as UTF-8,
#   and read back as if it were ASCII. Any text beyond ASCII (a preset named
#   "Café" or "回声") cuts its message short, so the page never gets its
#   preset list, or the plug-in never gets the page's call. The length is
#   now counted in bytes and the text read back as UTF-8, and the page's own
#   calls (a preset to load by its name) are taken from the web view as UTF-8.
# - When the host goes away without closing the editor (a crash, a kill), the
#   helper reads the end of the pipe as "nothing yet" and spins at a full core
#   for good. It now takes the end of the pipe as the end of its host and
#   quits, as it already does on a broken pipe.
# - Every file the page loads crosses the pipe as a JSON array with one number
#   per byte, built as one var per byte on the plug-in's side and parsed back
#   on the helper's: some 2.5 MB of text for the page's 650 kB, a quarter of a
#   second of every editor opening. A file now crosses as one base64 text.
# - A quit that reaches the helper before its loop has started was dropped
#   (GTK complained of a loop to quit that was not there), and the helper ran
#   on. It now keeps an early quit and ends as soon as its loop would start.
#   A helper whose editor was closed while it started (an editor closed the
#   moment it was made) went on to start GTK and WebKit for nothing: one whose
#   plug-in has let go of the pipe by the time it has read its first message
#   now starts nothing and ends.
# - The host's message thread waited on the helper: for its window, in a read
#   without end when opening the editor (a helper that hung before handing it
#   over froze the host for good, and a signal during that read left an empty
#   editor), and in every write to it (a helper that stopped reading, stopped
#   by a debugger or a user or hung, blocked the host once some 270 moves of a
#   parameter had filled the pipe, and its closing too). Now nothing on that
#   thread waits for the helper: messages to it are queued, and a thread of
#   the editor's own writes them as the helper reads and takes its window when
#   it comes, which the editor then shows. A helper that has taken nothing
#   from a full pipe for seconds is hung, not slow: it is ended and reaped and
#   the editor left empty. What waits for the helper has a cap (64 MiB) that
#   holds at every message queued, before its window too: one that lets more
#   pile up is ended at once, and what waited for a helper that has gone or
#   been ended is let go then, not when the editor closes. A write to a
#   helper that has gone fails quietly: SIGPIPE, which ends a host that does
#   not ignore it, is held back on that thread alone. A long message may go
#   in parts, the rest following, so that the helper never reads half of one
#   as a whole. The thread sleeps until the pipe or the editor wakes it
#   (JUCE's reader looked every 10 ms besides) and ends at the end of the
#   pipe (JUCE's spun at a full core of the host's once the helper had died).
# - Closing the editor signalled and waited for the helper without ever
#   seeing it gone: a helper ended by a signal has not "exited", so the
#   plug-in went on signalling and waiting for good, and one that had died
#   held the host for a second and a half and then had its old pid, which the
#   system may have given to another program, signalled. A helper that takes
#   no notice of SIGTERM (stopped, or hung with the signal blocked) held the
#   host's message thread for good. Now a reaped helper is gone however it
#   ended, and is never waited for or signalled again, and one that ignores
#   SIGTERM is killed a second later.
# - A fork or a pipe that failed was taken for a helper and its pipes: the
#   plug-in kept -1 as the helper's pid, and closing the editor then waited
#   for any child of the host's and signalled every process the user owns
#   (kill(-1)), and it closed descriptor numbers it had never been given, some
#   twice. Now a failed fork or pipe leaves an empty editor, no process id and
#   no descriptor but those the plug-in was given.
# - A helper that could not be started (its exec failed) ended its copy of
#   the host through exit(), running the host's exit handlers and static
#   destructors there a second time, in a process with one thread left,
#   where one that waits on a lock holds the opening editor for good. It now
#   ends at once.
# - Every opening of the editor left four descriptors open in the host (the
#   two pipes to the helper and the thread's wake pipe), and every helper, and
#   any program the host started, inherited the host's descriptors. They are
#   now closed with the editor and closed on exec, and a helper starts with
#   none of the host's descriptors but its own ends of its two pipes, also on
#   kernels older than close_range (Linux 5.11). The WebKit processes the
#   helper starts inherit none of those either: they would keep the pipes
#   open after the helper had gone.
# - When X reported the embedded web view's window moved or resized (its
#   helper going on after a pause, the window being unmapped), the editor
#   answered a moment later through a callback that held it by a bare
#   pointer: an editor closed in that moment was used after it was freed,
#   and the host crashed. The callback now checks that the editor is there.
#
# Outside the web view:
#
# - An open editor woke the host's process hundreds of times a second with
#   nothing to do: every Linux window ran a repaint timer at the display's
#   rate (100 Hz when the display names none) for good, though the editor's
#   window shows the helper's and paints nothing of its own. A window's timer
#   now rests while nothing listens for the display's frames and nothing waits
#   to be painted; a repaint or a listener wakes it.
# - Every JSON text was written one String per character, an allocation
#   for each: the page's files (650 kB) and every script cross the pipe as
#   JSON, so each opening of the editor made some 650,000 allocations on the
#   host's message thread (under AddressSanitizer, with its full stacks,
#   nearly a minute). Characters are now written as their bytes.
#
# Fails when JUCE's shipped source is not the one these mends expect.
#
# Usage: scripts/mend-juce.sh <juce-dir>     (the folder fetch-juce.sh printed)
set -euo pipefail

juce_dir=${1:?usage: mend-juce.sh <juce-dir>}
shipped="$juce_dir/shipped/usr/share/juce/modules"
modules="$juce_dir/root/usr/share/juce/modules"
if [[ ! -d "$shipped" ]]; then
    echo "mend-juce: $juce_dir has no shipped JUCE beside it; run scripts/fetch-juce.sh again" >&2
    exit 1
fi

mended_files=(
    juce_gui_extra/native/juce_WebBrowserComponent_linux.cpp
    juce_gui_extra/native/juce_XEmbedComponent_linux.cpp
    juce_gui_basics/native/juce_Windowing_linux.cpp
    juce_gui_basics/windows/juce_ComponentPeer.h
    juce_core/json/juce_JSON.cpp
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "${mended_files[@]}"; do
    mkdir -p "$work/$(dirname "$file")"
    cp "$shipped/$file" "$work/$file"
done
source_file="$work/juce_gui_extra/native/juce_WebBrowserComponent_linux.cpp"
peer_file="$work/juce_gui_basics/native/juce_Windowing_linux.cpp"
peer_header="$work/juce_gui_basics/windows/juce_ComponentPeer.h"
json_file="$work/juce_core/json/juce_JSON.cpp"
xembed_file="$work/juce_gui_extra/native/juce_XEmbedComponent_linux.cpp"

# Runs a replacement over a file; the perl code sees $text (the whole file,
# its line ends made plain), the texts given in the environment, and sets
# $error when the file is not as expected. JUCE ships these files with CRLF
# line ends, which are put back.
replace_in() { # file description perl-code
    local file=$1 description=$2 result
    result=$(perl -0777 -e '
        my $file = $ARGV[0];
        open(my $in, "<", $file) or die "$file: $!";
        my $text = do { local $/; <$in> };
        close($in);
        my $crlf = $text =~ /\r\n/;
        $text =~ s/\r\n/\n/g;
        my $error = "";
        '"$3"'
        if ($error ne "") { print $error; exit 0; }
        $text =~ s/\n/\r\n/g if $crlf;
        open(my $out, ">", $file) or die "$file: $!";
        print $out $text;
        close($out) or die "$file: $!";
        print "mended";' "$file")
    if [[ $result != mended ]]; then
        echo "mend-juce: ${file#"$work/"} is not the JUCE 8.0.6 source this mend expects ($description: $result)" >&2
        exit 1
    fi
    echo "mend-juce: $description" >&2
}

# Replaces the text $2, which must stand exactly once in the file $1, by $3.
mend() { # file before after description
    BEFORE=$2 AFTER=$3 replace_in "$1" "$4" '
        my $count = () = $text =~ /\Q$ENV{BEFORE}\E/g;
        if ($count != 1) { $error = "found $count times"; }
        else { $text =~ s/\Q$ENV{BEFORE}\E/$ENV{AFTER}/; }'
}

# Replaces what stands from the line $2 (once in the file $1) up to the next
# line $3, which stays, by $5. $4 is the MD5 sum of the replaced text as
# shipped: a long function is named by its first line and its sum instead of
# quoted whole.
mend_span() { # file first-line next-line md5 after description
    FIRST=$2 NEXT=$3 SUM=$4 AFTER=$5 replace_in "$1" "$6" '
        use Digest::MD5 qw(md5_hex);
        my $count = () = $text =~ /^\Q$ENV{FIRST}\E$/mg;
        my ($start, $end) = (-1, -1);
        if ($count == 1 && $text =~ /^\Q$ENV{FIRST}\E$/m) { $start = $-[0]; }
        if ($start >= 0 && substr($text, $start) =~ /\n(?=\Q$ENV{NEXT}\E$)/m) { $end = $start + $+[0]; }
        if ($end < 0) { $error = "found the first line $count times, or no next line"; }
        elsif (md5_hex(substr($text, $start, $end - $start)) ne $ENV{SUM}) {
            $error = "the span has changed: MD5 " . md5_hex(substr($text, $start, $end - $start));
        }
        else { substr($text, $start, $end - $start) = $ENV{AFTER}; }'
}

# Replaces every $4 by $5 from the line $2 (once in the file $1) up to the
# next line $3; there must be at least one.
mend_within() { # file first-line next-line before after description
    FIRST=$2 NEXT=$3 BEFORE=$4 AFTER=$5 replace_in "$1" "$6" '
        my ($start, $end) = (-1, -1);
        if ($text =~ /^\Q$ENV{FIRST}\E$/m) { $start = $-[0]; }
        if ($start >= 0 && substr($text, $start) =~ /\n(?=\Q$ENV{NEXT}\E$)/m) { $end = $start + $+[0]; }
        my $span = $end >= 0 ? substr($text, $start, $end - $start) : "";
        my $count = $span =~ s/\Q$ENV{BEFORE}\E/$ENV{AFTER}/g;
        if ($count < 1) { $error = "found no place to mend"; }
        else { substr($text, $start, $end - $start) = $span; }'
}

# ---------------------------------------------------------------------------
# The web view: both sides of the pipe.

mend "$source_file" \
    '// This type isn'"'"'t in the headers until v2.36' \
    '#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

// This type isn'"'"'t in the headers until v2.36' \
    "what the mends below use is included"

mend_span "$source_file" \
    '    static void sendCommand (int outChannel, const String& cmd, const var& params)' \
    'private:' \
    6ba40d6743e392ab66dfa69c158d39af \
    '    // A message as it crosses the pipe: the length of its JSON in bytes,
    // then the JSON as UTF-8.
    static std::string makeMessage (const String& cmd, const var& params)
    {
        DynamicObject::Ptr obj = new DynamicObject;

        obj->setProperty (getCmdIdentifier(), cmd);

        if (! params.isVoid())
            obj->setProperty (getParamIdentifier(), params);

        const auto json = JSON::toString (var (obj.get()));
        const auto jsonLength = json.getNumBytesAsUTF8();

        std::string message (sizeof (size_t) + jsonLength, '"'"'\0'"'"');
        memcpy (message.data(), &jsonLength, sizeof (size_t));
        memcpy (message.data() + sizeof (size_t), json.toRawUTF8(), jsonLength);
        return message;
    }

    // The helper'"'"'s way to the plug-in, whose pipe thread reads whatever
    // comes. A pipe may take a long message in parts: the rest follows a
    // part, so that half a message is never read as a whole one.
    static void sendCommand (int outChannel, const String& cmd, const var& params)
    {
        const auto message = makeMessage (cmd, params);

        for (size_t written = 0; written < message.size();)
        {
            const auto ret = write (outChannel, message.data() + written, message.size() - written);

            if (ret > 0)
                written += static_cast<size_t> (ret);
            else if (ret != -1 || errno != EINTR)
                break;
        }
    }

' \
    "messages are measured in bytes and written whole"

mend "$source_file" \
    'parseJSON (String (buffer.getData(), bufferLength.len));' \
    'parseJSON (String::fromUTF8 (buffer.getData(), static_cast<int> (bufferLength.len)));' \
    "web view messages are read as UTF-8"

mend "$source_file" \
    'CommandReceiver::sendCommand (outChannel, "invokeCallback", var (s));' \
    'CommandReceiver::sendCommand (outChannel, "invokeCallback", var (String::fromUTF8 (s)));' \
    "the page's calls are read as UTF-8"

mend "$source_file" \
    '            if (actual < 0)
            {
                if (errno == EINTR)
                    continue;

                break;
            }' \
    '            if (actual == 0 && len > pos)
            {
                // The other end of the pipe has gone.
                if (responder != nullptr)
                    responder->receiverHadError();

                return;
            }

            if (actual < 0)
            {
                if (errno == EINTR)
                    continue;

                break;
            }' \
    "the web view's helper ends with its host"

mend "$source_file" \
    '    template <typename Archive, typename T>
    static void serialise (Archive& archive, T& item)
    {
        archive (named ("data", item.data),
                 named ("mimeType", item.mimeType));
    }' \
    '    template <typename Archive, typename T>
    static void load (Archive& archive, T& item)
    {
        String data;
        archive (named ("data", data), named ("mimeType", item.mimeType));
        MemoryOutputStream bytes;
        Base64::convertFromBase64 (bytes, data);
        const auto* begin = static_cast<const std::byte*> (bytes.getData());
        item.data.assign (begin, begin + bytes.getDataSize());
    }

    template <typename Archive, typename T>
    static void save (Archive& archive, const T& item)
    {
        const auto data = Base64::toBase64 (item.data.data(), item.data.size());
        archive (named ("data", data), named ("mimeType", item.mimeType));
    }' \
    "the page's files cross as base64 text"

mend "$source_file" \
    '    void quit()
    {
        WebKitSymbols::getInstance()->juce_gtk_main_quit();
    }' \
    '    void quit()
    {
        // A quit read before the loop has started ends the helper there.
        quitRequested = true;

        if (mainLoopRunning)
            WebKitSymbols::getInstance()->juce_gtk_main_quit();
    }' \
    "the web view's helper keeps a quit that comes before its loop"

mend "$source_file" \
    '        receiver.tryNextRead();

        WebKitSymbols::getInstance()->juce_gtk_main();' \
    '        receiver.tryNextRead();

        if (! quitRequested)
        {
            mainLoopRunning = true;
            WebKitSymbols::getInstance()->juce_gtk_main();
        }' \
    "the web view's helper does not start its loop once told to quit"

mend "$source_file" \
    '    std::optional<InitialisationData> initialisationData;
    RequestIds requestIds;
};' \
    '    std::optional<InitialisationData> initialisationData;
    RequestIds requestIds;
    bool quitRequested = false, mainLoopRunning = false;
};' \
    "the web view's helper remembers whether it was told to quit"

mend "$source_file" \
    '                return 1;
            }
        }

        auto& wk = *WebKitSymbols::getInstance();' \
    '                return 1;
            }
        }

        // A plug-in that has let go of its end of the pipe already (an editor
        // closed the moment it was made) waits for no window: nothing of GTK
        // or WebKit is started for it.
        if (pollfd input { receiver.getFd(), POLLIN, 0 }; poll (&input, 1, 0) == 1 && (input.revents & POLLHUP) != 0)
            return 0;

        auto& wk = *WebKitSymbols::getInstance();' \
    "the web view's helper starts nothing for an editor already closed"

mend "$source_file" \
    '    GtkChildProcess child (String (argv[2]).getIntValue(),
                           String (argv[3]).getIntValue(),
                           argc >= 5 ? String (argv[4]) : String());' \
    '    // The pipes to the plug-in are the helper'"'"'s alone: the WebKit processes
    // it starts would hold them open after it has gone.
    const auto inChannel = String (argv[2]).getIntValue(), outChannel = String (argv[3]).getIntValue();

    for (const auto fd : { inChannel, outChannel })
        fcntl (fd, F_SETFD, FD_CLOEXEC);

    GtkChildProcess child (inChannel,
                           outChannel,
                           argc >= 5 ? String (argv[4]) : String());' \
    "the WebKit processes under the helper inherit none of its pipes to the plug-in"

# JUCE's init and quit, which waited on the helper.
mend_span "$source_file" \
    '    void init (const InitialisationData& initialisationData)' \
    '    //==============================================================================' \
    11a1ff713b73633a6477244a3839f1b3 \
    '    void init (const InitialisationData& initialisationData)
    {
        if (! webKitIsAvailable)
            return;

        // Without its pipes or its process the editor stays empty, and the
        // host is left holding no process id or descriptor it was not given.
        if (pipe2 (threadControl, O_CLOEXEC | O_NONBLOCK) != 0 || ! launchChild())
        {
            closePipes();
            return;
        }

        // Nothing here waits for the helper, which may be slow to start, or
        // never be: the pipe thread writes what is queued for it as it reads,
        // and takes its window when it comes, for the editor to show.
        CommandReceiver::setBlocking (outChannel, false);
        receiver.reset (new CommandReceiver (this, inChannel));
        sendToHelper ("init", *ToVar::convert (initialisationData));

        // Without its pipe thread nothing reaches the helper, which ends at
        // closing, when its pipe does.
        if (! startThread())
        {
            helperGone = true;
            messagesToHelper.letGo();
        }
    }

    void quit()
    {
        if (! webKitIsAvailable)
            return;

        // The pipe thread writes what the helper takes at once, the quit
        // last, and ends.
        if (isThreadRunning())
        {
            sendToHelper ("quit", {});
            signalThreadShouldExit();
            wakePipeThread();
            waitForThreadToExit (-1);
        }

        receiver = nullptr;

        // Closed before the helper is waited for: one that still reads finds
        // the end of its pipe after what it had not read yet, and ends.
        closePipes();
        killChild();
    }

    // Message thread. Nothing is queued for a helper that has gone or never
    // came. The pipe thread wakes for a first message to write, and for a
    // backlog over the cap, to end the helper that let it pile up.
    void sendToHelper (const String& cmd, const var& params)
    {
        if (childProcess <= 0 || helperGone)
            return;

        const auto added = messagesToHelper.add (CommandReceiver::makeMessage (cmd, params));

        if (added == MessagesToHelper::Added::first || added == MessagesToHelper::Added::overTheCap)
            wakePipeThread();
    }

    void wakePipeThread()
    {
        // A full pipe already holds a wake-up.
        const char wake = 0;

        while (write (threadControl[1], &wake, 1) == -1 && errno == EINTR) {}
    }

    // Every opening has pipes of its own: kept open, they would pile up in
    // the process of the host with every editor it closes.
    void closePipes()
    {
        for (auto* fd : { &inChannel, &outChannel, &threadControl[0], &threadControl[1] })
        {
            if (*fd >= 0)
                close (std::exchange (*fd, -1));
        }
    }

    // Message thread: the helper'"'"'s window, once the pipe thread has it.
    void embedWindow (unsigned long handle)
    {
        if (helperGone)
            return;

        xembed.reset (new XEmbedComponent (handle));
        browser.addAndMakeVisible (xembed.get());
        resized();
    }

' \
    "opening the editor does not wait for the helper's window, and closing does not wait on its pipe"

# JUCE's killChild, which took a helper ended by a signal for one still there.
mend_span "$source_file" \
    '    void killChild()' \
    '    void launchChild()' \
    4ac2ab24ebd2ebc9f1dda0f009a3458c \
    '    void killChild()
    {
        xembed = nullptr;

        // None was started, or the pipe thread has ended and reaped a hung one.
        const auto helper = std::exchange (childProcess, 0);

        if (helper <= 0 || helperReaped)
            return;

        // The helper is given a second and a half to quit, then ended. Once
        // reaped it is gone, whether it exited or a signal ended it, and the
        // system may hand its pid to any other process: it is never waited
        // for or signalled again. A pid that is not ours to wait for (a host
        // that lets the system reap its children) is not signalled either.
        const auto reap = [helper] (int options)
        {
            for (;;)
            {
                int status = 0;
                const auto result = waitpid (helper, &status, options);

                if (result != -1 || errno != EINTR)
                    return result != 0;
            }
        };

        auto gone = reap (WNOHANG);

        for (int i = 0; i < 15 && ! gone; ++i)
        {
            Thread::sleep (100);
            gone = reap (WNOHANG);
        }

        // A helper that takes no notice of SIGTERM (stopped, or hung with the
        // signal blocked) is given a second more, then killed: waiting on it
        // would hold the host'"'"'s message thread for good.
        if (! gone)
        {
            kill (helper, SIGTERM);

            for (int i = 0; i < 50 && ! gone; ++i)
            {
                Thread::sleep (20);
                gone = reap (WNOHANG);
            }

            if (! gone)
            {
                kill (helper, SIGKILL);
                reap (0);
            }
        }
    }

' \
    "the plug-in never waits for or signals a helper it has reaped or never had, nor waits for good on one"

mend "$source_file" \
    '    void launchChild()
    {
        int inPipe[2], outPipe[2];

        [[maybe_unused]] auto ret = pipe (inPipe);
        jassert (ret == 0);

        ret = pipe (outPipe);
        jassert (ret == 0);
' \
    '    // Starts the helper with a pipe each way. False, with nothing left open
    // and no process started, when a pipe or the fork fails.
    bool launchChild()
    {
        // Close-on-exec: no other program the host starts, nor the helper of
        // another editor, holds on to the pipes of this one.
        int inPipe[2] { -1, -1 }, outPipe[2] { -1, -1 };

        const auto closeBoth = [&]
        {
            for (const auto fd : { inPipe[0], inPipe[1], outPipe[0], outPipe[1] })
            {
                if (fd >= 0)
                    close (fd);
            }
        };

        if (pipe2 (inPipe, O_CLOEXEC) != 0 || pipe2 (outPipe, O_CLOEXEC) != 0)
        {
            closeBoth();
            return false;
        }
' \
    "a pipe that cannot be made leaves no helper and no descriptor"

mend "$source_file" \
    '        auto pid = fork();

        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);
' \
    '        auto pid = fork();

        if (pid < 0)
        {
            closeBoth();
            return false;
        }

        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);
            keepOnlyDescriptorsOfHelper (outPipe[0], inPipe[1]);
' \
    "a fork that fails leaves no helper, and the helper keeps only its own ends of the pipes"

mend "$source_file" \
    '               #endif
            }

            exit (0);
        }' \
    '               #endif
            }

            // Still a copy of the host (the helper could not be started): it
            // must end without running the host'"'"'s exit handlers and static
            // destructors, or flushing the host'"'"'s buffered output a second
            // time, in a process where only this thread exists.
            _exit (0);
        }' \
    "a helper that cannot be started ends without running the host's exit handlers"

mend "$source_file" \
    '        childProcess = pid;
    }' \
    '        childProcess = pid;
        return true;
    }' \
    "the plug-in knows whether its helper started"

# JUCE's pipe thread, which only read.
mend_span "$source_file" \
    '    void run() override' \
    '    void handleCommandOnMessageThread (const String& cmd, const var& params)' \
    ffb2906b18e95c0a8393e8a017011e8d \
    '    // The pipe thread: takes the helper'"'"'s window and messages as they come,
    // and writes what is queued for it as fast as the helper reads.
    void run() override
    {
        // A write to a helper that has gone raises SIGPIPE, which would end the
        // whole host. Held back on this thread of the plug-in'"'"'s own, it stays
        // pending here unseen, and the write fails with EPIPE instead.
        sigset_t pipeSignal;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

        while (! threadShouldExit() && ! helperGone)
        {
            const auto untilHung = timeUntilHung();

            if (untilHung.has_value() && *untilHung <= MessagesToHelper::Clock::duration::zero())
            {
                endHungHelper();
                break;
            }

            const auto writing = messagesToHelper.getBacklog().bytes > 0;
            pollfd fds[] { { threadControl[0], POLLIN, 0 }, { inChannel, POLLIN, 0 }, { outChannel, POLLOUT, 0 } };
            const auto timeout = untilHung.has_value()
                               ? static_cast<int> (std::chrono::ceil<std::chrono::milliseconds> (*untilHung).count())
                               : -1;

            if (poll (fds, writing ? 3 : 2, timeout) < 0)
                continue;

            takeWakeUps();

            // Written first: a helper that has gone makes the write fail,
            // whatever the read then finds.
            if (writing && fds[2].revents != 0
                && messagesToHelper.writeTo (outChannel) == MessagesToHelper::Outcome::readerGone)
                helperGone = true;

            if (fds[1].revents != 0 && ! helperGone)
                readFromHelper();
        }

        // Closing: what the helper takes at once, the quit last. Whatever
        // is left, and all that waited for a helper that has gone, is let go
        // now rather than with the editor.
        if (! helperGone)
            messagesToHelper.writeTo (outChannel);

        messagesToHelper.letGo();
    }

    void takeWakeUps()
    {
        char wakes[64];

        for (;;)
        {
            const auto ret = read (threadControl[0], wakes, sizeof (wakes));

            if (ret <= 0 && (ret != -1 || errno != EINTR))
                return;
        }
    }

    // The helper'"'"'s first word is its window'"'"'s id, a bare unsigned long;
    // messages follow.
    void readFromHelper()
    {
        while (! windowArrivedAt.has_value())
        {
            const auto ret = read (inChannel,
                                   reinterpret_cast<char*> (&windowHandle) + windowHandleBytes,
                                   sizeof (windowHandle) - windowHandleBytes);

            if (ret > 0)
            {
                windowHandleBytes += static_cast<size_t> (ret);

                if (windowHandleBytes == sizeof (windowHandle))
                {
                    windowArrivedAt = MessagesToHelper::Clock::now();

                    MessageManager::callAsync ([liveness = std::weak_ptr (livenessProbe), this, handle = windowHandle]
                    {
                        if (liveness.lock() != nullptr)
                            embedWindow (handle);
                    });
                }
            }
            else if (ret == -1 && errno == EINTR)
            {
                continue;
            }
            else
            {
                // Gone before it had a window: it could not start, or crashed.
                if (ret == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    helperGone = true;

                return;
            }
        }

        receiver->tryNextRead();
    }

    // How long until the helper counts as hung, while messages wait for it:
    // counted from the last byte it took, and only once it reads its pipe
    // (from its window on), so that a helper slow to start, or slow to read,
    // is never taken for a hung one. One that let its backlog grow over the
    // cap, before its window or after, is hung at once.
    std::optional<MessagesToHelper::Clock::duration> timeUntilHung()
    {
        static constexpr auto hungAfter = std::chrono::seconds (5);

        const auto backlog = messagesToHelper.getBacklog();

        if (backlog.overTheCap)
            return MessagesToHelper::Clock::duration::zero();

        if (backlog.bytes == 0 || ! windowArrivedAt.has_value())
            return {};

        return jmax (backlog.lastTaken, *windowArrivedAt) + hungAfter - MessagesToHelper::Clock::now();
    }

    // A helper that has taken nothing from a full pipe for seconds, or let
    // its backlog grow over the cap, is hung (stopped, or stuck), not slow:
    // it is ended and reaped here, nothing more is sent to it, and the editor
    // is left empty.
    void endHungHelper()
    {
        kill (childProcess, SIGKILL);

        for (int status = 0; waitpid (childProcess, &status, 0) == -1 && errno == EINTR;) {}

        helperReaped = true;
        helperGone = true;

        MessageManager::callAsync ([liveness = std::weak_ptr (livenessProbe), this]
        {
            if (liveness.lock() != nullptr)
                xembed = nullptr;
        });
    }

    //==============================================================================
' \
    "the pipe thread writes the queued messages, takes the helper's window, and ends a hung helper"

mend "$source_file" \
    '    void receiverHadError() override {}' \
    '    void receiverHadError() override
    {
        // The helper has gone: nothing more will come through its pipe.
        helperGone = true;
    }' \
    "the plug-in notes that its helper has gone"

mend "$source_file" \
    '    int childProcess = 0, inChannel = 0, outChannel = 0;
    int threadControl[2];
    std::unique_ptr<XEmbedComponent> xembed;
    std::shared_ptr<int> livenessProbe = std::make_shared<int> (0);
    std::vector<pollfd> pfds;' \
    '    int childProcess = 0, inChannel = -1, outChannel = -1;
    int threadControl[2] { -1, -1 };
    std::unique_ptr<XEmbedComponent> xembed;
    std::shared_ptr<int> livenessProbe = std::make_shared<int> (0);
    MessagesToHelper messagesToHelper;
    std::atomic<bool> helperGone { false }, helperReaped { false };

    // The pipe thread'"'"'s own.
    unsigned long windowHandle = 0;
    size_t windowHandleBytes = 0;
    std::optional<MessagesToHelper::Clock::time_point> windowArrivedAt;' \
    "the plug-in keeps what it knows of its helper and its pipes"

mend "$source_file" \
    'struct WebBrowserComponent::Impl::Platform  : public PlatformInterface,' \
    '// Runs in the helper between fork and exec, so it makes only calls that are
// safe there: no allocation, no lock. Where close_range is refused (Linux
// before 5.11), the descriptors are marked one by one: those /proc lists, or
// every number below the process'"'"'s limit when /proc cannot be read.
static void markDescriptorsCloseOnExecOneByOne()
{
    const auto listing = open ("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (listing >= 0)
    {
        alignas (dirent64) char entries[4096];
        ssize_t size = 0;

        while ((size = getdents64 (listing, entries, sizeof (entries))) > 0)
        {
            for (ssize_t offset = 0; offset < size;)
            {
                const auto* entry = reinterpret_cast<const dirent64*> (entries + offset);
                offset += entry->d_reclen;

                int fd = 0;
                const char* digit = entry->d_name;

                for (; *digit >= '"'"'0'"'"' && *digit <= '"'"'9'"'"'; ++digit)
                    fd = fd * 10 + (*digit - '"'"'0'"'"');

                if (*digit == 0 && digit != entry->d_name && fd > 2 && fd != listing)
                    fcntl (fd, F_SETFD, FD_CLOEXEC);
            }
        }

        close (listing);

        if (size == 0)
            return;
    }

    rlimit limit {};
    const rlim_t mostDescriptors = 1 << 20;
    const auto end = getrlimit (RLIMIT_NOFILE, &limit) == 0 ? jmin (limit.rlim_cur, mostDescriptors) : mostDescriptors;

    for (rlim_t fd = 3; fd < end; ++fd)
        fcntl (static_cast<int> (fd), F_SETFD, FD_CLOEXEC);
}

// The helper keeps the two ends of its pipes and no other descriptor of the
// host: every other one above the standard three closes as the helper
// starts, whether or not the host marked it so.
static void keepOnlyDescriptorsOfHelper (int first, int second)
{
    if (close_range (3, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        markDescriptorsCloseOnExecOneByOne();

    for (const auto fd : { first, second })
        fcntl (fd, F_SETFD, 0);
}

//==============================================================================
// What the plug-in has to say to its helper: queued by the host'"'"'s message
// thread, which never waits on the pipe, and written by the editor'"'"'s pipe
// thread as fast as the helper reads. What waits is bounded at every message
// queued, whether or not the helper has handed its window over or the pipe
// thread is awake, and let go as soon as the helper is gone.
class MessagesToHelper
{
public:
    using Clock = std::chrono::steady_clock;

    // Far beyond any backlog the page makes (its files together are under a
    // megabyte): a helper that lets more pile up is hung, however it started.
    static constexpr size_t mostBytesWaiting = 64 << 20;

    enum class Added { first, behindOthers, overTheCap, refused };

    // Message thread. A message that would take the backlog over the cap lets
    // the whole backlog go, and the queue takes nothing more: the pipe thread
    // ends the helper, which would read half of what it was sent.
    Added add (std::string message)
    {
        const std::scoped_lock lock { mutex };

        if (closed)
            return Added::refused;

        if (message.size() > mostBytesWaiting - bytesWaiting)
        {
            overTheCap = true;
            letGoLocked();
            return Added::overTheCap;
        }

        const auto wasEmpty = messages.empty();

        if (wasEmpty)
            lastTaken = Clock::now();

        bytesWaiting += message.size();
        messages.push_back (std::move (message));
        return wasEmpty ? Added::first : Added::behindOthers;
    }

    // Once the helper has gone or been ended, or the editor closes: what
    // waited is let go, and nothing more is taken.
    void letGo()
    {
        const std::scoped_lock lock { mutex };
        letGoLocked();
    }

    enum class Outcome { allWritten, pipeFull, readerGone };

    // Pipe thread. Writes what the pipe takes without waiting. A message may
    // go in parts, the rest following, but never with another in between.
    Outcome writeTo (int fd)
    {
        const std::scoped_lock lock { mutex };

        while (! messages.empty())
        {
            const auto& message = messages.front();
            const auto ret = write (fd, message.data() + written, message.size() - written);

            if (ret > 0)
            {
                written += static_cast<size_t> (ret);
                bytesWaiting -= static_cast<size_t> (ret);
                lastTaken = Clock::now();

                if (written == message.size())
                {
                    messages.pop_front();
                    written = 0;
                }
            }
            else if (ret == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                return Outcome::pipeFull;
            }
            else if (ret != -1 || errno != EINTR)
            {
                return Outcome::readerGone;
            }
        }

        return Outcome::allWritten;
    }

    struct Backlog
    {
        size_t bytes = 0;
        Clock::time_point lastTaken; // when the helper last took a byte, or the first message came
        bool overTheCap = false;
    };

    Backlog getBacklog()
    {
        const std::scoped_lock lock { mutex };
        return { bytesWaiting, lastTaken, overTheCap };
    }

private:
    void letGoLocked()
    {
        closed = true;
        std::deque<std::string>().swap (messages);
        written = 0;
        bytesWaiting = 0;
    }

    std::mutex mutex;
    std::deque<std::string> messages;
    size_t written = 0, bytesWaiting = 0;
    Clock::time_point lastTaken;
    bool overTheCap = false, closed = false;
};

struct WebBrowserComponent::Impl::Platform  : public PlatformInterface,' \
    "the helper inherits none of the host's descriptors, and messages to it wait in a queue"

# On the plug-in's side, calls on one line and calls over two.
mend_within "$source_file" \
    'struct WebBrowserComponent::Impl::Platform  : public PlatformInterface,' \
    '//==============================================================================' \
    'CommandReceiver::sendCommand (outChannel, ' \
    'sendToHelper (' \
    "the plug-in's messages to its helper are queued"

mend_within "$source_file" \
    'struct WebBrowserComponent::Impl::Platform  : public PlatformInterface,' \
    '//==============================================================================' \
    'CommandReceiver::sendCommand (outChannel,
                                      ' \
    'sendToHelper (' \
    "the plug-in's longer messages to its helper are queued"

# ---------------------------------------------------------------------------
# Windows.

mend "$xembed_file" \
    '                        MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});' \
    '                        MessageManager::callAsync ([this, safeOwner = Component::SafePointer<Component> (&owner)]
                        {
                            // The editor may have closed meanwhile.
                            if (safeOwner != nullptr)
                                componentMovedOrResized (owner, true, true);
                        });' \
    "an embedded window moved as its editor closes reaches nothing of the closed editor"

mend "$peer_header" \
    '    void addVBlankListener (VBlankListener* listenerToAdd)       { vBlankListeners.add (listenerToAdd); }' \
    '    void addVBlankListener (VBlankListener* listenerToAdd)       { vBlankListeners.add (listenerToAdd); vBlankListenerAdded(); }' \
    "a window hears of a new listener for the display's frames"

mend "$peer_header" \
    '    virtual void appStyleChanged() {}' \
    '    virtual void appStyleChanged() {}

    /** Called when a VBlankListener has been added, for a window whose frame timer may be resting. */
    virtual void vBlankListenerAdded() {}' \
    "a window may wake its frame timer for a new listener"

mend "$peer_file" \
    '            if (! regionsNeedingRepaint.isEmpty())
                performAnyPendingRepaintsNow();
            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + 3000)
                image = Image();
        }' \
    '            if (! regionsNeedingRepaint.isEmpty())
                performAnyPendingRepaintsNow();
            else if (Time::getApproximateMillisecondCounter() > lastTimeImageUsed + 3000)
                image = Image();
        }

        // Nothing to paint, nothing in flight, and the image let go.
        bool isIdle() const
        {
            return regionsNeedingRepaint.isEmpty()
                && image.isNull()
                && XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) == 0;
        }' \
    "a window's repaints say when they have nothing left to do"

mend "$peer_file" \
    '        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }' \
    '        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        wakeVBlankTimer();
    }' \
    "a repaint wakes its window's frame timer"

mend "$peer_file" \
    '        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }' \
    '        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        // Resting until a repaint or a new listener wakes it.
        if (vBlankListeners.isEmpty() && (repainter == nullptr || repainter->isIdle()))
            vBlankManager.stopTimer();
    }

    void wakeVBlankTimer()
    {
        if (! vBlankManager.isTimerRunning())
            updateVBlankTimer();
    }

    void vBlankListenerAdded() override
    {
        wakeVBlankTimer();
    }' \
    "a window's frame timer rests while it has nothing to do"

# ---------------------------------------------------------------------------
# JSON.

mend "$json_file" \
    '    static void writeString (OutputStream& out, String::CharPointerType t, JSON::Encoding encoding)
    {' \
    '    // One character as its UTF-8 bytes, without making a String of it: a
    // long text would otherwise cost an allocation for every character.
    static void writeCharacter (OutputStream& out, juce_wchar c)
    {
        char bytes[8];
        CharPointer_UTF8 end (bytes);
        end.write (c);
        out.write (bytes, static_cast<size_t> (end.getAddress() - bytes));
    }

    static void writeString (OutputStream& out, String::CharPointerType t, JSON::Encoding encoding)
    {' \
    "JSON text is written without a String for every character"

mend "$json_file" \
    '                            case JSON::Encoding::utf8:
                                out << String::charToString (c);' \
    '                            case JSON::Encoding::utf8:
                                writeCharacter (out, c);' \
    "JSON text in UTF-8 is written byte for byte"

mend "$json_file" \
    '                                if (CharacterFunctions::isAscii (c))
                                {
                                    out << String::charToString (c);
                                }' \
    '                                if (CharacterFunctions::isAscii (c))
                                {
                                    writeCharacter (out, c);
                                }' \
    "JSON text in ASCII is written byte for byte"

# ---------------------------------------------------------------------------
# Only what changed is written, so that the build compiles only that again.
for file in "${mended_files[@]}"; do
    if cmp -s "$work/$file" "$modules/$file"; then
        echo "mend-juce: $file is mended already" >&2
    else
        cp "$work/$file" "$modules/$file"
        echo "mend-juce: $file written" >&2
    fi
done
