// Running one piece of work on several threads, without ever aborting
// because a thread could not start.
#pragma once

#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace hexlet {

// What run_workers did.
struct WorkersRun {
    // The calls of work that ran, one per thread, the calling thread's
    // included: from 1 to `wanted`.
    unsigned ran = 1;
    // Why thread number `ran` could not start, when ran < wanted: the code
    // of the std::system_error (usually resource_unavailable_try_again) or
    // not_enough_memory when its state could not be allocated.
    std::error_code error;
};

// Starts one thread the way run_workers does.
struct StartThread {
    template <class Fn>
    std::thread operator()(Fn&& fn) const
    {
        return std::thread(std::forward<Fn>(fn));
    }
};

// Calls work(i) on wanted - 1 new threads (i = 1, 2, ...) and then work(0)
// on the calling thread, and returns once every call has returned.
//
// Promises:
//  - A thread that cannot start (std::system_error or std::bad_alloc from
//    starting it) stops the starting: no later thread is tried, the
//    threads that did start and the calling thread do the work, and the
//    result says how many ran and why the next could not start. Nothing
//    aborts; whether running with fewer threads is acceptable, and saying
//    so, is the caller's choice.
//  - No thread outlives the call: all are joined, also when a call of work
//    throws. An exception from a call of work, on any thread, is rethrown
//    here after the joins: the calling thread's if it threw, else that of
//    the lowest index; the others are dropped.
//  - wanted == 0 runs as wanted == 1: work(0) on the calling thread alone.
//
// The calls run concurrently on the one `work` object. Since any number of
// threads from 1 up may run, each call of work must be able to finish the
// whole job alone, taking its share from shared state (a counter of items,
// say), and never wait for a call of a given index.
//
// `start` starts one thread from a callable; tests inject one that fails.
template <class Work, class Start = StartThread>
WorkersRun run_workers(unsigned wanted, Work&& work, Start&& start = {})
{
    WorkersRun run;
    std::exception_ptr first_failure;
    std::vector<std::exception_ptr> failures;
    std::vector<std::thread> threads;
    {
        // Joins the threads whatever happens below.
        struct Joiner {
            std::vector<std::thread>& threads;
            ~Joiner()
            {
                for (auto& t : threads)
                    if (t.joinable()) t.join();
            }
        } joiner{threads};
        try {
            failures.resize(wanted > 1 ? wanted - 1 : 0);
            threads.reserve(failures.size());
            for (unsigned i = 1; i < wanted; ++i) {
                threads.push_back(start([&work, &failures, i] {
                    try {
                        work(i);
                    } catch (...) {
                        failures[i - 1] = std::current_exception();
                    }
                }));
                run.ran = i + 1;
            }
        } catch (const std::system_error& e) {
            run.error = e.code();
        } catch (const std::bad_alloc&) {
            run.error = std::make_error_code(std::errc::not_enough_memory);
        }
        try {
            work(0u);
        } catch (...) {
            first_failure = std::current_exception();
        }
    }
    if (!first_failure)
        for (const auto& f : failures)
            if (f) {
                first_failure = f;
                break;
            }
    if (first_failure) std::rethrow_exception(first_failure);
    return run;
}

}  // namespace hexlet
