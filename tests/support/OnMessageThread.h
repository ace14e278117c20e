#pragma once

#include <juce_events/juce_events.h>

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

// Runs a function on the message thread and waits for its result. Tests and
// tools that drive an editor run on threads of their own; everything that
// touches a component, the processor or the web view goes through here.
template <typename Function>
auto onMessageThread(Function&& function) -> std::invoke_result_t<Function>
{
    using Result = std::invoke_result_t<Function>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Function>(function));
    auto future = task->get_future();
    juce::MessageManager::callAsync([task] { (*task)(); });
    return future.get();
}

// Returns once the message thread has run everything queued before the call,
// and what that queued in turn, a few rounds deep: after it, a check that
// nothing happened has given whatever was on its way its chance.
inline void letQueuedMessagesRun(int rounds = 3)
{
    for (int round = 0; round < rounds; ++round)
        onMessageThread([] {});
}
