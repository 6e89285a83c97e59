// run_workers when threads cannot start and when the work throws.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/workers.hpp"

namespace hexlet {
namespace {

// Makes every later thread of this process fail to start for real, as it
// does where memory is short: pthread_create cannot map a stack of 64 TB.
// The default comes back at the end of the scope.
class ImpossibleStacks {
public:
    void begin()
    {
        pthread_attr_t a;
        ASSERT_EQ(pthread_getattr_default_np(&saved_), 0);
        pthread_attr_init(&a);
        ASSERT_EQ(pthread_attr_setstacksize(&a, std::size_t{1} << 46), 0);
        ASSERT_EQ(pthread_setattr_default_np(&a), 0);
        pthread_attr_destroy(&a);
        active_ = true;
    }
    ~ImpossibleStacks()
    {
        if (!active_) return;
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

private:
    pthread_attr_t saved_{};
    bool active_ = false;
};

enum class Failure { none, no_stack, no_memory };

TEST(RunWorkers, RunsOnTheThreadsThatStarted)
{
    const struct {
        unsigned wanted;
        Failure failure;
        unsigned fails_at;  // the first thread that cannot start (1 is the first new one)
        unsigned ran;
    } cases[] = {
        {8, Failure::none, 0, 8},
        {1, Failure::none, 0, 1},
        {0, Failure::none, 0, 1},
        {8, Failure::no_stack, 1, 1},
        {8, Failure::no_stack, 3, 3},
        {8, Failure::no_stack, 7, 7},
        {8, Failure::no_memory, 2, 2},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.wanted) + " wanted, failing at " + std::to_string(c.fails_at);
        std::vector<std::atomic<int>> calls(c.wanted + 1);
        std::vector<std::atomic<bool>> done(c.wanted + 1);
        ImpossibleStacks stacks;
        unsigned started = 0;
        auto start = [&](auto fn) {
            if (++started == c.fails_at) {
                if (c.failure == Failure::no_memory) throw std::bad_alloc();
                stacks.begin();
            }
            return std::thread(std::move(fn));
        };
        const WorkersRun run = run_workers(
            c.wanted,
            [&](unsigned i) {
                ++calls.at(i);
                // Slower than the calling thread, so that a thread left
                // running would not be done yet.
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                done.at(i) = true;
            },
            start);
        EXPECT_EQ(run.ran, c.ran) << name;
        for (unsigned i = 0; i < c.wanted + 1; ++i) {
            const bool should_run = i < run.ran;
            EXPECT_EQ(calls[i], should_run ? 1 : 0) << name << ", index " << i;
            EXPECT_EQ(done[i], should_run) << name << ", index " << i;
        }
        switch (c.failure) {
        case Failure::none: EXPECT_FALSE(run.error) << name; break;
        case Failure::no_stack: EXPECT_EQ(run.error, std::errc::resource_unavailable_try_again) << name; break;
        case Failure::no_memory: EXPECT_EQ(run.error, std::errc::not_enough_memory) << name; break;
        }
    }
}

TEST(RunWorkers, RethrowsAfterJoiningAll)
{
    for (unsigned thrower : {0u, 2u}) {
        std::atomic<int> finished{0};
        try {
            run_workers(4, [&](unsigned i) {
                if (i == thrower) throw std::runtime_error("call " + std::to_string(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
            ADD_FAILURE() << "nothing thrown by call " << thrower;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "call " + std::to_string(thrower));
        }
        EXPECT_EQ(finished, 3) << "thrower " << thrower;
    }
}

}  // namespace
}  // namespace hexlet
