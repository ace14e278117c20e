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
#   quietly instead of signalling.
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

# Replaces the text $2 by $3 in the file $1, once; texts may span lines.
mend() { # file before after description
    local file=$1 description=$4 result
    result=$(BEFORE=$2 AFTER=$3 perl -0777 -e '
        my ($file) = @ARGV;
        open(my $in, "<", $file) or die "$file: $!";
        my $text = do { local $/; <$in> };
        close($in);
        # JUCE ships this file with CRLF line ends.
        my ($before, $after) = ($ENV{BEFORE}, $ENV{AFTER});
        if ($text =~ /\r\n/) { s/\n/\r\n/g for $before, $after; }
        if (index($text, $after) >= 0) { print "already"; exit 0; }
        my $count = () = $text =~ /\Q$before\E/g;
        if ($count != 1) { print "unexpected"; exit 0; }
        $text =~ s/\Q$before\E/$after/;
        open(my $out, ">", $file) or die "$file: $!";
        print $out $text;
        close($out) or die "$file: $!";
        print "mended";' "$file")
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

mend "$source_file" \
    '                    kill (childProcess, SIGTERM);
                    waitpid (childProcess, &status, 0);

                    if (WIFEXITED (status))
                        break;' \
    '                    kill (childProcess, SIGTERM);

                    // Gone, whether it exited or the signal ended it.
                    const auto reaped = waitpid (childProcess, &status, 0);

                    if (reaped == childProcess || (reaped == -1 && errno != EINTR))
                        break;' \
    "the plug-in stops waiting for a helper that has gone"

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
    }' \
    "a write to a helper that has gone does not raise SIGPIPE"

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
