#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

// How long a test waits for what a quiet machine does within a second or two:
// far beyond the slow case on a loaded machine, so that only a real fault
// ever runs into it.
inline constexpr std::chrono::seconds patience { 60 };

// Polls a condition until it holds or the time is up; a failure names what
// was awaited and for how long:
//
//   ASSERT_TRUE(waitFor("the mix readout to say 39 %", [&] { return readout() == "39 %"; }));
template <typename Condition>
::testing::AssertionResult waitFor(const std::string& what, Condition condition,
                                   std::chrono::milliseconds timeout = patience)
{
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            return ::testing::AssertionFailure() << "waited " << waited << " s for " << what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
}
