// A Linux window's frame timer rests while nothing listens for frames and
// nothing waits to be painted (scripts/mend-juce.sh): an open editor, whose
// window shows the web view's and paints nothing itself, no longer wakes the
// host a hundred times a second. The timer must truly stop, and a repaint and
// a new frame listener must wake it again, or the window would never paint or
// animate once at rest.
#include "support/OnMessageThread.h"
#include "support/WaitFor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// How many times a thread of this process has gone to sleep and been woken.
long long wakeUpsOf(pid_t thread)
{
    return juce::File("/proc/self/task/" + juce::String(thread) + "/status")
        .loadFileAsString()
        .fromFirstOccurrenceOf("\nvoluntary_ctxt_switches:", false, false)
        .trim()
        .getLargeIntValue();
}

// Whether the message thread woke less than ten times in half a second. A
// frame timer, at the display's 60 Hz or JUCE's 100 Hz, wakes it for the work
// of every frame (some 50 times in half a second here); nothing else in this
// test wakes it while the test only watches.
bool framesHaveStopped(pid_t messageThread)
{
    const auto before = wakeUpsOf(messageThread);
    std::this_thread::sleep_for(500ms);
    return wakeUpsOf(messageThread) - before < 10;
}

struct CountedWindow final : juce::Component
{
    std::atomic<int> paints { 0 };

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::white);
        ++paints;
    }
};

TEST(LinuxWindow, at_rest_its_frame_timer_stops_and_a_repaint_or_a_new_listener_wakes_it)
{
    auto window = onMessageThread([] {
        auto made = std::make_unique<CountedWindow>();
        made->setBounds(40, 40, 64, 64);
        made->addToDesktop(0);
        made->setVisible(true);
        return made;
    });
    ASSERT_TRUE(waitFor("the window's first paint", [&] { return window->paints > 0; }));
    const auto messageThread = onMessageThread([] { return (pid_t) ::syscall(SYS_gettid); });
    const auto framesStopped = [messageThread] { return framesHaveStopped(messageThread); };

    // A window lets its paint image go 3 s after its last paint, and its
    // timer stops at the next frame after that. Only frames paint a repaint.
    ASSERT_TRUE(waitFor("the frame timer of the painted window to stop", framesStopped));
    const int paintsAtRest = window->paints;
    onMessageThread([&] { window->repaint(); });
    EXPECT_TRUE(waitFor("a repaint of the resting window", [&] { return window->paints > paintsAtRest; }));

    ASSERT_TRUE(waitFor("the frame timer to stop again after the repaint", framesStopped));
    std::atomic<int> frames { 0 };
    auto listener = onMessageThread([&] {
        return std::make_unique<juce::VBlankAttachment>(window.get(), [&frames] { ++frames; });
    });
    EXPECT_TRUE(waitFor("frames for a listener added to the resting window", [&] { return frames >= 3; }));

    onMessageThread([&] { listener.reset(); });
    EXPECT_TRUE(waitFor("the frame timer to stop once the listener has gone", framesStopped));
    onMessageThread([&] { window.reset(); });
}
} // namespace
