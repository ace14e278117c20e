#!/usr/bin/env bash
# Mends faults of JUCE 8.0.6's Linux web view and windows in the unpacked
# sources. Most sit between the plug-in and the helper process that shows the
# page:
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
# - A quit that reaches the helper before its loop has started (an editor
#   closed the moment it was made) was dropped, and the helper ran on until
#   the plug-in stopped it. And stopping it never returned: a helper ended by
#   the plug-in's signal has not "exited", so the plug-in went on signalling
#   and waiting for it for good, with the host's message thread held. The
#   helper now keeps an early quit and ends as soon as its loop would start,
#   and the plug-in stops waiting once the helper has gone, however it ended.
# - An open editor woke the host's process hundreds of times a second with
#   nothing to do: the plug-in's thread that reads the helper's pipe looked
#   every 10 ms as well as whenever something arrived, and every Linux window
#   ran a repaint timer at the display's rate (100 Hz when the display names
#   none) for good, though the editor's window shows the helper's and paints
#   nothing of its own. The thread now sleeps until the pipe or its stop wakes
#   it, and a window's timer rests while nothing listens for the display's
#   frames and nothing waits to be painted; a repaint or a listener wakes it.
# - When the helper died under an open editor (a crash, a kill), the plug-in's
#   pipe reader took the end of the pipe for "nothing yet" and spun at a full
#   core of the host's until the editor closed, and the next message the
#   plug-in wrote to the helper (a knob's new value, the quit at closing)
#   raised SIGPIPE, which ends a host that does not ignore it. The reader now
#   stops at the end of the pipe, and a write to a helper that has gone fails
#   quietly instead of signalling, also when the helper goes while a message
#   larger than the pipe holds is half written (the write then returns a
#   count, yet the signal comes). A message cut short by a signal goes on
#   being written, so the helper never reads half of one as a whole.
# - Closing the editor after its helper had died (a crash, a kill) held the
#   host's message thread for a second and a half, waiting for an "exited"
#   status from a helper a signal had ended and that was already reaped, and
#   then signalled its pid, which the system may have given to another
#   program. A reaped helper is now gone however it ended: it is never waited
#   for or signalled again.
# - Closing the editor waited for good on a helper that takes no notice of
#   SIGTERM (stopped by a debugger or a user, or hung with the signal
#   blocked), with the host's message thread held. Such a helper is now
#   killed a second after its SIGTERM.
# - A helper that could not be started (its exec failed) ended its copy of
#   the host through exit(), running the host's exit handlers and static
#   destructors there a second time, in a process with one thread left,
#   where one that waits on a lock holds the opening editor for good. It now
#   ends at once.
# - Every opening of the editor left four descriptors open in the host (the
#   two pipes to the helper and the reader's stop pipe), and every helper, and
#   any program the host started, inherited the host's descriptors. They are
#   now closed with the editor and closed on exec, and a helper starts with
#   none of the host's descriptors but its own ends of its two pipes.
#
# - Every JSON text was written one String per character, an allocation
#   for each: the page's files (650 kB) and every script cross the pipe as
#   JSON, so each opening of the editor made some 650,000 allocations on the
#   host's message thread (under AddressSanitizer, with its full stacks,
#   nearly a minute). Characters are now written as their bytes.
#
# Safe to run again: a mend already made is left as it is. Fails when JUCE's
# source is neither as shipped nor as mended.
#
# Usage: scripts/mend-juce.sh <juce-dir>     (the folder fetch-juce.sh printed)
set -euo pipefail

juce_dir=${1:?usage: mend-juce.sh <juce-dir>}
modules="$juce_dir/root/usr/share/juce/modules"
source_file="$modules/juce_gui_extra/native/juce_WebBrowserComponent_linux.cpp"
peer_file="$modules/juce_gui_basics/native/juce_Windowing_linux.cpp"
peer_header="$modules/juce_gui_basics/windows/juce_ComponentPeer.h"
json_file="$modules/juce_core/json/juce_JSON.cpp"

# Replaces the text $2 by $3 in the file $1, once; texts may span lines. $5
# and on, when given, are what earlier versions of this mend left in place of
# $2: a tree mended by one of them is mended on, not refused.
mend() { # file before after description [earlier...]
    local file=$1 before=$2 after=$3 description=$4 result
    shift 4
    result=$(BEFORE=$before AFTER=$after perl -0777 -e '
        my ($file, @earlier) = @ARGV;
        open(my $in, "<", $file) or die "$file: $!";
        my $text = do { local $/; <$in> };
        close($in);
        # JUCE ships this file with CRLF line ends.
        my ($before, $after) = ($ENV{BEFORE}, $ENV{AFTER});
        if ($text =~ /\r\n/) { s/\n/\r\n/g for $before, $after, @earlier; }
        if (index($text, $after) >= 0) { print "already"; exit 0; }
        my $count = 0;
        for my $candidate ($before, @earlier) {
            $count = () = $text =~ /\Q$candidate\E/g;
            if ($count > 0) { $before = $candidate; last; }
        }
        if ($count != 1) { print "unexpected"; exit 0; }
        $text =~ s/\Q$before\E/$after/;
        open(my $out, ">", $file) or die "$file: $!";
        print $out $text;
        close($out) or die "$file: $!";
        print "mended";' "$file" "$@")
    case $result in
        already) echo "mend-juce: already mended: $description" >&2 ;;
        mended) echo "mend-juce: mended: $description" >&2 ;;
        *)
            echo "mend-juce: $file is not the JUCE 8.0.6 source this mend expects ($description)" >&2
            exit 1
            ;;
    esac
}

mend "$source_file" \
    'auto jsonLength = static_cast<size_t> (json.length());' \
    'auto jsonLength = static_cast<size_t> (json.getNumBytesAsUTF8());' \
    "web view messages are measured in bytes"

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

# JUCE's killChild, around the part the first version of this script mended.
kill_child_head='    void killChild()
    {
        if (childProcess != 0)
        {
            xembed = nullptr;

            int status = 0, result = 0;

            result = waitpid (childProcess, &status, WNOHANG);
            for (int i = 0; i < 15 && (! WIFEXITED (status) || result != childProcess); ++i)
            {
                Thread::sleep (100);
                result = waitpid (childProcess, &status, WNOHANG);
            }

            // clean-up any zombies
            status = 0;
            if (! WIFEXITED (status) || result != childProcess)
            {
                for (;;)
                {
'
kill_child_tail='                }
            }

            childProcess = 0;
        }
    }'

# The mended killChild, around the ending of a helper still there after its grace.
reaping_kill_child_head='    void killChild()
    {
        if (childProcess != 0)
        {
            xembed = nullptr;

            // The helper is given a second and a half to quit, then ended. Once
            // reaped it is gone, whether it exited or a signal ended it, and the
            // system may hand its pid to any other process: it is never waited
            // for or signalled again. A pid that is not ours to wait for (a host
            // that lets the system reap its children) is not signalled either.
            const auto reap = [this] (int options)
            {
                for (;;)
                {
                    int status = 0;
                    const auto result = waitpid (childProcess, &status, options);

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

'
reaping_kill_child_tail='
            childProcess = 0;
        }
    }'

mend "$source_file" \
    "$kill_child_head"'                    kill (childProcess, SIGTERM);
                    waitpid (childProcess, &status, 0);

                    if (WIFEXITED (status))
                        break;
'"$kill_child_tail" \
    "$reaping_kill_child_head"'            // A helper that takes no notice of SIGTERM (stopped, or hung with
            // the signal blocked) is given a second more, then killed: waiting
            // on it would hold the host'"'"'s message thread for good.
            if (! gone)
            {
                kill (childProcess, SIGTERM);

                for (int i = 0; i < 50 && ! gone; ++i)
                {
                    Thread::sleep (20);
                    gone = reap (WNOHANG);
                }

                if (! gone)
                {
                    kill (childProcess, SIGKILL);
                    reap (0);
                }
            }
'"$reaping_kill_child_tail" \
    "the plug-in never waits for or signals a helper it has reaped, nor waits for good on one" \
    "$reaping_kill_child_head"'            if (! gone)
            {
                kill (childProcess, SIGTERM);
                reap (0);
            }
'"$reaping_kill_child_tail" \
    "$kill_child_head"'                    kill (childProcess, SIGTERM);

                    // Gone, whether it exited or the signal ended it.
                    const auto reaped = waitpid (childProcess, &status, 0);

                    if (reaped == childProcess || (reaped == -1 && errno != EINTR))
                        break;
'"$kill_child_tail"

mend "$source_file" \
    '                result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 10);' \
    '                result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), -1);' \
    "the plug-in's pipe reader sleeps until the pipe or its stop wakes it"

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

mend "$source_file" \
    '        ssize_t ret;

        for (;;)
        {
            ret = write (outChannel, buffer.getData(), len);

            if (ret != -1 || errno != EINTR)
                break;
        }
    }' \
    '        // A pipe takes a long message in parts. The rest follows a part, so
        // that the helper never reads half a message as a whole one, until
        // all is written or the helper has gone.
        //
        // Writing to a helper that has gone (a crash, a kill) raises SIGPIPE,
        // which would end the whole host: so does a helper that goes while a
        // long message is half written, though that write returns a count.
        // The signal is held back for the writes and taken if they raised it.
        sigset_t pipeSignal, previousMask, pendingBefore, pendingAfter;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, &previousMask);
        sigpending (&pendingBefore);

        for (size_t written = 0; written < len;)
        {
            const auto ret = write (outChannel, buffer.getData() + written, len - written);

            if (ret > 0)
            {
                written += static_cast<size_t> (ret);
            }
            else if (ret == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                pollfd writable { outChannel, POLLOUT, 0 };
                poll (&writable, 1, -1);
            }
            else if (ret == 0 || errno != EINTR)
            {
                break;
            }
        }

        sigpending (&pendingAfter);

        if (sigismember (&pendingAfter, SIGPIPE) && ! sigismember (&pendingBefore, SIGPIPE))
        {
            const timespec noWait {};

            while (sigtimedwait (&pipeSignal, nullptr, &noWait) == -1 && errno == EINTR) {}
        }

        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }' \
    "a write to a helper that has gone does not raise SIGPIPE" \
    '        // Writing to a helper that has gone fails with EPIPE; the SIGPIPE
        // the write raises is held back and taken here, or it would end the
        // whole host.
        sigset_t pipeSignal, previousMask, pendingBefore;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, &previousMask);
        sigpending (&pendingBefore);

        ssize_t ret;

        for (;;)
        {
            ret = write (outChannel, buffer.getData(), len);

            if (ret != -1 || errno != EINTR)
                break;
        }

        if (ret == -1 && errno == EPIPE && ! sigismember (&pendingBefore, SIGPIPE))
        {
            const timespec noWait {};

            while (sigtimedwait (&pipeSignal, nullptr, &noWait) == -1 && errno == EINTR) {}
        }

        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }'

mend "$source_file" \
    '    void receiverHadError() override {}' \
    '    void receiverHadError() override
    {
        // The helper has gone: nothing more will come through its pipe.
        helperGone = true;
    }' \
    "the plug-in notes that its helper has gone"

mend "$source_file" \
    '            receiver->tryNextRead();

            int result = 0;' \
    '            receiver->tryNextRead();

            if (helperGone)
                return;

            int result = 0;' \
    "the plug-in's pipe reader stops at the end of the pipe"

mend "$source_file" \
    '    std::shared_ptr<int> livenessProbe = std::make_shared<int> (0);' \
    '    std::shared_ptr<int> livenessProbe = std::make_shared<int> (0);
    std::atomic<bool> helperGone { false };' \
    "the plug-in remembers whether its helper has gone"

mend "$source_file" \
    'struct WebBrowserComponent::Impl::Platform  : public PlatformInterface,' \
    '// Runs in the helper between fork and exec, so it makes only calls that are
// safe there. The helper keeps the two ends of its pipes and no other
// descriptor of the host: every other one above the standard three closes as
// the helper starts, whether or not the host marked it so.
static void keepOnlyDescriptorsOfHelper (int first, int second)
{
    const auto low = static_cast<unsigned int> (jmin (first, second));
    const auto high = static_cast<unsigned int> (jmax (first, second));

    const auto closeOnExec = [] (unsigned int from, unsigned int to)
    {
        if (from <= to)
            close_range (from, to, CLOSE_RANGE_CLOEXEC);
    };

    closeOnExec (3, low - 1);
    closeOnExec (low + 1, high - 1);
    closeOnExec (high + 1, ~0u);

    for (const auto fd : { first, second })
        fcntl (fd, F_SETFD, fcntl (fd, F_GETFD) & ~FD_CLOEXEC);
}

struct WebBrowserComponent::Impl::Platform  : public PlatformInterface,' \
    "the web view's helper inherits none of the host's descriptors"

mend "$source_file" \
    '        [[maybe_unused]] auto ret = pipe (inPipe);
        jassert (ret == 0);

        ret = pipe (outPipe);
        jassert (ret == 0);' \
    '        // Close-on-exec: no other program the host starts, nor the helper of
        // another editor, holds on to the pipes of this one.
        [[maybe_unused]] auto ret = pipe2 (inPipe, O_CLOEXEC);
        jassert (ret == 0);

        ret = pipe2 (outPipe, O_CLOEXEC);
        jassert (ret == 0);' \
    "the plug-in's pipes to its helper are closed on exec"

mend "$source_file" \
    '        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);
' \
    '        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);
            keepOnlyDescriptorsOfHelper (outPipe[0], inPipe[1]);
' \
    "the helper keeps only its own ends of the pipes"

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
    '        [[maybe_unused]] auto ret = pipe (threadControl);' \
    '        [[maybe_unused]] auto ret = pipe2 (threadControl, O_CLOEXEC);' \
    "the plug-in's own stop pipe is closed on exec"

mend "$source_file" \
    '        if (childProcess != 0)
        {
            CommandReceiver::sendCommand (outChannel, "quit", {});
            killChild();
        }
    }' \
    '        if (childProcess != 0)
        {
            CommandReceiver::sendCommand (outChannel, "quit", {});
            killChild();
        }

        // Every opening has pipes of its own: kept open, they would pile up
        // in the process of the host with every editor it closes.
        for (auto* fd : { &inChannel, &outChannel, &threadControl[0], &threadControl[1] })
        {
            if (*fd >= 0)
                close (std::exchange (*fd, -1));
        }
    }' \
    "the plug-in closes its pipes when the editor goes"

mend "$source_file" \
    '    int childProcess = 0, inChannel = 0, outChannel = 0;
    int threadControl[2];' \
    '    int childProcess = 0, inChannel = -1, outChannel = -1;
    int threadControl[2] { -1, -1 };' \
    "the plug-in knows which of its pipes are open"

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
