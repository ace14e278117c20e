// A Linux window's frame timer rests while nothing listens for frames and
// nothing waits to be painted (scripts/mend-juce.sh): an open editor, whose
// window shows the web view's and paints nothing itself, no longer wakes the
// host a hundred times a second. A repaint and a new frame listener must wake
// the timer again, or the window would never paint or animate once at rest.
#include "support/OnMessageThread.h"
#include "support/WaitFor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// A window lets its paint image go 3 s after its last paint, and its timer
// rests at the next frame after that.
constexpr auto restingTime = 4s;

struct CountedWindow final : juce::Component
{
    std::atomic<int> paints { 0 };

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::white);
        ++paints;
    }
};

TEST(LinuxWindow, at_rest_it_still_paints_a_repaint_and_gives_a_new_listener_its_frames)
{
    auto window = onMessageThread([] {
        auto made = std::make_unique<CountedWindow>();
        made->setBounds(40, 40, 64, 64);
        made->addToDesktop(0);
        made->setVisible(true);
        return made;
    });
    ASSERT_TRUE(waitFor("the window's first paint", [&] { return window->paints > 0; }));

    std::this_thread::sleep_for(restingTime);
    const int paintsAtRest = window->paints;
    onMessageThread([&] { window->repaint(); });
    EXPECT_TRUE(waitFor("a repaint of the resting window", [&] { return window->paints > paintsAtRest; }));

    std::this_thread::sleep_for(restingTime);
    std::atomic<int> frames { 0 };
    auto listener = onMessageThread([&] {
        return std::make_unique<juce::VBlankAttachment>(window.get(), [&frames] { ++frames; });
    });
    EXPECT_TRUE(waitFor("frames for a listener added to the resting window", [&] { return frames >= 3; }));

    onMessageThread([&] {
        listener.reset();
        window.reset();
    });
}
} // namespace
