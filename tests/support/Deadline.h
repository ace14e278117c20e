#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Ends the whole test program with a message when it is still alive after
// the limit: code that hangs (blocked on opening a named pipe, reading a
// device) would otherwise stall the run instead of failing it, and a hung
// thread cannot be stopped any other way.
class Deadline
{
public:
    Deadline(std::string what, std::chrono::seconds limit)
        : description(std::move(what)),
          watcher([this, limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (! finished.wait_for(lock, limit, [this] { return done; }))
              {
                  std::fprintf(stderr, "\n%s did not finish within %lld s\n", description.c_str(),
                               (long long) limit.count());
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }

    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        finished.notify_one();
        watcher.join();
    }

private:
    const std::string description;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watcher;

    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
};
