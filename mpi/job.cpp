/*
 * Shares the passes of a computation among the ranks of an MPI job. On rank 0 a sweep builds its
 * batches and share_out sends them, one at a time to each other rank, as eight-word messages; it
 * polls for the answers and passes the sums to the caller's callbacks, while a LocalWorker thread
 * computes rank 0's own batches. The other ranks sit in serve, which rebuilds the same cut from
 * the message, computes the batch and answers with a message of fixed length. They leave that loop
 * when finish sends them the quit tag.
 */
#include "mpi/job.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "digits/options.hpp"
#include "digits/signals.hpp"
#include "exact/constants.hpp"
#include "exact/user_formula.hpp"
#include "mpi/batches.hpp"

namespace hexlet::mpi {

namespace {

using u64 = std::uint64_t;
using Clock = std::chrono::steady_clock;

// Serial, formula code, position, words, lo, hi, check interval, kernels off. share_out fills
// these and serve reads them by number, so both must change together.
constexpr int batch_words = 8;
constexpr int result_head = 8;  // serial, lo, hi, status, microseconds, words, checked, faults
// Sized for the largest number of limbs in each pass, so sender and receiver agree on the length
// without asking; word 5 says how many limbs count.
constexpr int result_words = result_head + exact::max_limbs;
// Cannot be taken for a signal, as serve reports only signal numbers from 1 to 127 in that word.
constexpr u64 status_failed = 255;

// Squarings per second and thread assumed for a rank's first batch: below
// what this machine does (about 1.2e9), so a first batch is short.
constexpr double first_rate_per_thread = 5e8;

// A formula travels as its place among the constants' formulas: constant
// number times two plus formula number.
bool same_formula(const exact::Formula& x, const exact::Formula& y)
{
    // Compared by value because formulas are copied on their way here, so an address would not
    // identify one. Equal counts are settled first, which keeps the loop below within both series.
    if (x.name != y.name || x.step != y.step || x.alternating != y.alternating || x.count != y.count ||
        x.radix != y.radix)
        return false;
    for (int j = 0; j < x.count; ++j) {
        const exact::Series &a = x.series[j], &b = y.series[j];
        if (a.sign != b.sign || a.shift != b.shift || a.a != b.a || a.b != b.b || a.c != b.c || a.d != b.d ||
            a.power != b.power)
            return false;
    }
    return true;
}

// A user formula is not among them: it travels as user_bit and the 63-bit
// hash of its text, and the other ranks, which read the same command
// line, find it among those they know (or fail the batch).
constexpr u64 user_bit = u64(1) << 63;
// A constant's ternary formula travels as ternary_bit and the same place
// among its ternary formulas.
constexpr u64 ternary_bit = u64(1) << 62;
// A pass of decimal digits (-b 10) has no formula of a constant: its ranges
// are those of exact::decimal::Cut at the position and words.
constexpr u64 decimal_code = u64(1) << 61;

// The code that formula_at turns back into the formula on another rank. Formula 1 of constant 3
// gives 2 * 3 + 1 = 7, and the same place among the ternary formulas gives ternary_bit | 7. The
// formula number has a single bit, so a constant can have at most two formulas in each set. The
// numbers are positions in exact::constants, so the ranks must agree on that table.
u64 formula_index(const exact::Formula& f)
{
    for (std::size_t c = 0; c < exact::constants.size(); ++c)
        for (int i = 0; i < exact::constants[c]->count; ++i)
            if (same_formula(*exact::constants[c]->formulas[i], f)) return 2 * c + static_cast<u64>(i);
    for (std::size_t c = 0; c < exact::constants.size(); ++c)
        for (int i = 0; exact::constants[c]->ternary && i < exact::constants[c]->ternary->count; ++i)
            if (same_formula(*exact::constants[c]->ternary->formulas[i], f)) return ternary_bit | (2 * c + static_cast<u64>(i));
    if (const exact::Constant* u = exact::user_constant_of_formula(f)) return user_bit | exact::user_hash(u->name);
    throw std::logic_error("a formula of no constant");
}

// The inverse of formula_index: 7 gives constant 3, formula 1. Places outside the table and hashes
// this process does not know give nothing, which serve reports as a failed batch.
std::optional<exact::Formula> formula_at(u64 index)
{
    // Tested before ternary_bit, because a 63-bit hash may itself have that bit set.
    if (index & user_bit) {
        const exact::Constant* u = exact::user_constant_of_hash(index & ~user_bit);
        if (!u) return std::nullopt;
        return *u->formulas[0];
    }
    if (index & ternary_bit) {
        const u64 c = (index & ~ternary_bit) / 2;
        // ternary_bit is even, so the lowest bit is the formula number with or without it.
        const int i = static_cast<int>(index % 2);
        if (c >= exact::constants.size() || !exact::constants[c]->ternary || i >= exact::constants[c]->ternary->count)
            return std::nullopt;
        return *exact::constants[c]->ternary->formulas[i];
    }
    const u64 c = index / 2;
    const int i = static_cast<int>(index % 2);
    if (c >= exact::constants.size() || i >= exact::constants[c]->count) return std::nullopt;
    return *exact::constants[c]->formulas[i];
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The gap between two polls of MPI or of the local worker: it leaves the core to the computing
// threads and delays the notice of a finished batch only slightly.
void pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

}  // namespace

std::string mpi_error(int code)
{
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) return "MPI error " + std::to_string(code);
    return std::string(text, static_cast<std::size_t>(length));
}

namespace {

// A failed call ends the job's work: the master saves and ends with status 1.
void check(int code, const std::string& what)
{
    // MPI's default error handler aborts the job, so a code gets as far as this test only if the
    // communicator is set to return errors.
    if (code != MPI_SUCCESS) throw digits::SweepFailure{what + ": " + mpi_error(code)};
}

// The batches rank 0 computes itself, on a thread of its own beside the one
// that talks to the other ranks. Each finished range goes to the pass at
// once, so a stop loses none of them.
class LocalWorker {
public:
    // Used in the order start, then give and done in turn, then stop. The flag is only passed on
    // to the tasks; the worker's own loop ends by quit_.
    LocalWorker(unsigned threads, const std::atomic<bool>* stop) : threads_(threads), stop_(stop) {}

    // The batch and how to compute it on `threads` threads, stopping at
    // `stop`.
    struct Task {
        Batch batch;
        std::function<void(const Batch&, unsigned threads, const std::atomic<bool>* stop)> compute;
    };

    // Call this only when no batch is out, that is, after done has returned the time of the last
    // one: loop clears task_ when a batch ends and would drop one given in the meantime.
    void give(const Task& t)
    {
        {
            std::lock_guard g(lock_);
            task_ = t;
            start_ = Clock::now();
        }
        wake_.notify_all();
    }

    // Seconds of the last batch once it is done; rethrows its failure.
    std::optional<double> done()
    {
        std::lock_guard g(lock_);
        // The exchange empties failure_, so one failure is thrown once and not again by a later
        // call.
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        if (!finished_) return std::nullopt;
        finished_ = false;
        return seconds_;
    }

    void start()
    {
        thread_ = std::thread([this] { loop(); });
    }

    void stop()
    {
        // Makes a second call harmless, as when the destructor follows an explicit stop. A running
        // batch is waited for, since quit_ is looked at only between batches.
        if (!thread_.joinable()) return;
        {
            std::lock_guard g(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    ~LocalWorker() { stop(); }

private:
    void loop()
    {
        std::unique_lock g(lock_);
        for (;;) {
            // The condition is tested before sleeping, so a task given before this thread got here
            // is not missed. A request to quit wins over a waiting task.
            wake_.wait(g, [&] { return quit_ || (task_ && !running_); });
            if (quit_) return;
            running_ = true;
            // Copied under the lock, so the batch runs with the lock released and done can poll
            // meanwhile.
            const Task t = *task_;
            g.unlock();
            try {
                t.compute(t.batch, threads_, stop_);
                g.lock();
            } catch (...) {
                // The lock is taken again on both paths, because the fields set below are shared
                // with done.
                g.lock();
                failure_ = std::current_exception();
            }
            seconds_ = since(start_);
            finished_ = true;
            running_ = false;
            task_.reset();
        }
    }

    unsigned threads_;
    const std::atomic<bool>* stop_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Task> task_;
    bool running_ = false, finished_ = false, quit_ = false;
    std::exception_ptr failure_;
    double seconds_ = 0;
    Clock::time_point start_;
    std::thread thread_;
};

}  // namespace

struct Master::Impl {
    std::vector<unsigned> threads;  // of each rank
    // May be null; share_out tests the pointer before each load.
    const std::atomic<bool>* stop;
    // Raised once per pass and echoed in every answer, so that a sum from another pass is not
    // counted in this one.
    u64 serial = 0;
    Stats stats;

    // A rank other than 0, as the master sees it.
    struct Rank {
        int number = 0;
        bool busy = false;
        Batch batch;
        Clock::time_point sent;
        MPI_Request request = MPI_REQUEST_NULL;
        // MPI writes into this buffer after hand_out has returned, so the entry must stay at its
        // address while a request is open: ranks is not to grow or shrink then.
        std::array<u64, result_words> in{};
        std::array<u64, batch_words> out{};
        double rate = 0;  // squarings per second, measured
    };
    std::vector<Rank> ranks;
    double local_rate = 0;

    unsigned total_threads() const
    {
        unsigned n = 0;
        for (unsigned t : threads) n += t;
        return n;
    }

    // The cost of the next batch for a rank of `t` threads that computes
    // `rate` squarings a second (0: not measured yet).
    template <class AnyBatches>
    u64 batch_cost(const AnyBatches& b, unsigned t, double rate) const
    {
        // Aims at batch_seconds of work, but at no more than half of the rank's share by threads
        // of what is left. With two ranks of 8 threads and 1.6e12 squarings left, the share is
        // 1.6e12 * 8 / 32 = 4e11. Batches therefore shrink towards the end of a pass and the ranks
        // finish close together. The lower bound of 1 keeps the request from being zero.
        const double r = rate > 0 ? rate : first_rate_per_thread * t;
        const double share = static_cast<double>(b.left()) * t / (2.0 * total_threads());
        return static_cast<u64>(std::max(1.0, std::min(r * batch_seconds, share)));
    }

    // Waits out the batches of a sweep that ended by an exception, whose
    // sums are no longer wanted.
    void drain()
    {
        // A pass that was stopped also leaves batches out. Each open receive has to complete
        // before its buffer and request can serve the next pass, so this may take as long as the
        // batches themselves.
        for (Rank& r : ranks) {
            if (!r.busy) continue;
            check(MPI_Wait(&r.request, MPI_STATUS_IGNORE), "waiting for rank " + std::to_string(r.number));
            r.busy = false;
        }
    }

    digits::SweepOutcome sweep(const exact::Formula& f, u64 position, int limbs, const exact::Cut& cut,
                               const exact::IndexSet& skip, const digits::SweepCalls& calls)
    {
        drain();
        Batches batches(f, position, limbs, cut, skip);
        auto compute = [&](const Batch& b, unsigned t, const std::atomic<bool>* stop_at) {
            exact::RunOptions ro;
            ro.threads = t;
            ro.stop = stop_at;
            ro.check = calls.check;
            // Runs on the local worker's side while share_out reports other ranks' sums from its
            // own thread, so the callbacks must bear concurrent calls. The index i counts from the
            // start of the batch, and b.lo turns it into an index of the cut.
            ro.on_range = [&](u64 i, const exact::PartialSum& s) {
                if (calls.checks) calls.checks(s.checked, s.faults.size(), s.faults);
                calls.finished(b.lo + i, b.lo + i + 1, s.value);
            };
            exact::sweep_ranges(f, position, limbs, b.hi - b.lo, [&](u64 i) { return cut.range(b.lo + i); },
                                cut.terms_before(b.hi) - cut.terms_before(b.lo), ro);
        };
        return share_out(batches, formula_index(f), position, limbs, calls, compute);
    }

    digits::SweepOutcome sweep_decimal(u64 position, int limbs, const exact::decimal::Cut& cut,
                                       const exact::IndexSet& skip, const digits::SweepCalls& calls)
    {
        drain();
        DecimalBatches batches(cut, skip);
        auto compute = [&](const Batch& b, unsigned t, const std::atomic<bool>* stop_at) {
            exact::RunOptions ro;
            ro.threads = t;
            ro.stop = stop_at;
            ro.on_range = [&](u64 i, const exact::PartialSum& s) { calls.finished(b.lo + i, b.lo + i + 1, s.value); };
            const u64 w = cut.width();
            exact::decimal::sweep_pieces(
                cut, position, limbs, b.hi - b.lo,
                [&](u64 i) { return exact::decimal::Piece{(b.lo + i) * w, (b.lo + i + 1) * w}; }, ro);
        };
        return share_out(batches, decimal_code, position, limbs, calls, compute);
    }

    // The batches of one pass handed out to the ranks and to rank 0's own
    // threads, their sums passed to calls.finished.
    template <class AnyBatches, class Compute>
    digits::SweepOutcome share_out(AnyBatches& batches, u64 code, u64 position, int limbs,
                                   const digits::SweepCalls& calls, Compute& compute)
    {
        ++serial;
        // The tasks given to this worker refer to locals of the calling sweep. Its destructor
        // joins the thread, so an exception thrown below cannot leave a batch running on objects
        // that are gone.
        LocalWorker local(threads[0], stop);
        local.start();
        bool local_busy = false;

        auto hand_out = [&](Rank& r) {
            // The thread count is also the least number of ranges, so that each thread of the rank
            // can have one where the run is long enough.
            const std::optional<Batch> b = batches.next(batch_cost(batches, threads[r.number], r.rate),
                                                        threads[r.number]);
            if (!b) return;
            r.batch = *b;
            r.out = {serial, code, position,   static_cast<u64>(limbs), b->lo, b->hi,
                     calls.check.every, calls.check.without_kernels ? u64(1) : u64(0)};
            const std::string who = "rank " + std::to_string(r.number);
            check(MPI_Send(r.out.data(), batch_words, MPI_UINT64_T, r.number, tag_batch, MPI_COMM_WORLD),
                  "sending a batch to " + who);
            // The receive is posted now and only tested in the loop, so a slow rank does not hold
            // up the others.
            check(MPI_Irecv(r.in.data(), result_words, MPI_UINT64_T, r.number, tag_result, MPI_COMM_WORLD,
                            &r.request),
                  "waiting for " + who);
            r.sent = Clock::now();
            r.busy = true;
        };
        Batch local_batch;
        auto hand_out_local = [&] {
            const std::optional<Batch> b = batches.next(batch_cost(batches, threads[0], local_rate), threads[0]);
            if (!b) return;
            local_batch = *b;
            local.give({*b, compute});
            local_busy = true;
        };

        bool complete = false;
        Clock::time_point tick = Clock::now();
        for (;;) {
            // Leaves with complete still false and without waiting for the other ranks; drain or
            // finish deals with their open receives.
            if (stop && stop->load()) break;
            for (Rank& r : ranks) {
                if (!r.busy) hand_out(r);
                if (!r.busy) continue;
                int flag = 0;
                MPI_Status st;
                check(MPI_Test(&r.request, &flag, &st), "waiting for rank " + std::to_string(r.number));
                if (!flag) continue;
                r.busy = false;
                const double round_trip = since(r.sent);
                const u64 status = r.in[3];
                // Words 0 to 2 must echo the batch sent. The number of limbs is compared only for
                // a finished batch, the only kind whose sum is used.
                if (r.in[0] != serial || r.in[1] != r.batch.lo || r.in[2] != r.batch.hi ||
                    (status == 0 && r.in[5] != static_cast<u64>(limbs)))
                    throw digits::SweepFailure{"rank " + std::to_string(r.number) +
                                                " returned a batch it was not given"};
                if (status == status_failed)
                    throw digits::SweepFailure{"rank " + std::to_string(r.number) + " failed to compute its batch"};
                if (status != 0) {
                    // That rank was told to stop: so is the job.
                    digits::request_stop(static_cast<int>(status));
                    continue;
                }
                exact::Fixed sum;
                sum.limbs = limbs;
                std::copy_n(r.in.begin() + result_head, limbs, sum.w.begin());
                // The rank says what it found itself; here only the counts.
                if (calls.checks) calls.checks(r.in[6], r.in[7], {});
                calls.finished(r.batch.lo, r.batch.hi, sum);
                const double computing = static_cast<double>(r.in[4]) * 1e-6;
                // Based on the rank's own computing time, not the round trip, so slow messages do
                // not shrink its batches: a cost of 4e9 in 2000000 microseconds gives 2e9 a
                // second.
                if (computing > 0) r.rate = static_cast<double>(r.batch.cost) / computing;
                ++stats.batches;
                stats.computing += computing;
                // The two durations are measured by different processes, so a small negative
                // difference is possible and is cut to zero.
                stats.overhead += std::max(0.0, round_trip - computing);
                // Gives the rank new work in the same round, which spares it one pause.
                hand_out(r);
            }
            if (local_busy) {
                if (const std::optional<double> s = local.done()) {
                    local_busy = false;
                    // A stopped batch did less than its estimated cost, and would make the rate
                    // look too high.
                    if (*s > 0 && !(stop && stop->load())) local_rate = static_cast<double>(local_batch.cost) / *s;
                }
            }
            // Comes after the loop over the other ranks, so in the first round they are served
            // before rank 0.
            if (!local_busy && !(stop && stop->load())) hand_out_local();
            const bool idle = !local_busy && std::none_of(ranks.begin(), ranks.end(), [](const Rank& r) { return r.busy; });
            // Both conditions are needed: batches is already empty while the last ones are being
            // computed, and a stop arriving just now can leave rank 0 idle with batches still to
            // hand out.
            if (idle && batches.empty()) {
                complete = true;
                break;
            }
            if (since(tick) >= 0.1) {
                calls.tick();
                tick = Clock::now();
            }
            pause();
        }
        // Joining first means that the call to done sees the final state of the worker, including
        // a failure that came after the last poll.
        local.stop();
        local.done();  // rethrows a failure of the last local batch
        // The last sums may have arrived less than 0.1 s after the previous tick, so the caller
        // gets one more look at the finished pass.
        if (complete) calls.tick();
        return {complete, threads[0]};
    }

    void finish()
    {
        for (Rank& r : ranks) {
            // MPI_Test and MPI_Wait reset a completed request to null, so this holds only for a
            // batch whose answer has not been taken.
            if (r.request != MPI_REQUEST_NULL) {
                // A batch still on its way: its sum is no longer wanted.
                MPI_Cancel(&r.request);
                MPI_Request_free(&r.request);
            }
            // A rank still computing reads this only after it has sent its answer, because serve
            // takes its next message at the top of its loop.
            MPI_Send(nullptr, 0, MPI_UINT64_T, r.number, tag_quit, MPI_COMM_WORLD);
        }
        // With no ranks listed, a second call sends nothing.
        ranks.clear();
    }
};

Master::Master(std::vector<unsigned> threads, const std::atomic<bool>* stop) : impl_(std::make_unique<Impl>())
{
    impl_->threads = std::move(threads);
    impl_->stop = stop;
    // Entry 0 is rank 0 itself, which has no Rank record. With a single entry the list stays empty
    // and the local worker computes the whole pass.
    for (std::size_t r = 1; r < impl_->threads.size(); ++r) {
        Impl::Rank rank;
        rank.number = static_cast<int>(r);
        impl_->ranks.push_back(rank);
    }
}

Master::~Master() = default;

digits::Sweeper Master::sweeper()
{
    // Holds a plain pointer to this Master, which must outlive the returned function; the same
    // goes for decimal_sweeper.
    return [this](const exact::Formula& f, u64 position, int limbs, const exact::Cut& cut,
                  const exact::IndexSet& skip, const digits::SweepCalls& calls) {
        return impl_->sweep(f, position, limbs, cut, skip, calls);
    };
}

digits::DecimalSweeper Master::decimal_sweeper()
{
    return [this](u64 position, int limbs, const exact::decimal::Cut& cut, const exact::IndexSet& skip,
                  const digits::SweepCalls& calls) { return impl_->sweep_decimal(position, limbs, cut, skip, calls); };
}

void Master::finish() { impl_->finish(); }

Master::Stats Master::stats() const { return impl_->stats; }

// The loop of each rank other than 0. Returns 0 on the quit message and 1 when an MPI call fails;
// a batch that fails is answered as such and the loop goes on.
int serve(unsigned threads)
{
    int self = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &self);
    auto fail = [&](const std::string& what, int code) {
        std::fprintf(stderr, "%s: rank %d: %s: %s\n", digits::program, self, what.c_str(), mpi_error(code).c_str());
        return 1;
    };
    std::optional<exact::Cut> cut;
    std::optional<exact::decimal::Cut> decimal_cut;
    // Batches of one pass differ only in their range, so the cut is kept and rebuilt only when
    // words 1 to 3 change (2 and 3 for decimal digits). The other words of a key are not compared.
    std::array<u64, batch_words> key{}, decimal_key{};  // the pass of each cut: formula, position, words
    for (;;) {
        // Waits without spinning a core, which the computing threads need.
        std::array<u64, batch_words> in{};
        MPI_Request req;
        if (const int rc = MPI_Irecv(in.data(), batch_words, MPI_UINT64_T, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &req))
            return fail("waiting for rank 0", rc);
        MPI_Status st;
        for (int flag = 0;; pause()) {
            if (const int rc = MPI_Test(&req, &flag, &st)) return fail("waiting for rank 0", rc);
            if (flag) break;
        }
        if (st.MPI_TAG == tag_quit) return 0;
        if (st.MPI_TAG != tag_batch) continue;

        std::array<u64, result_words> out{};
        // The serial and the range go back unchanged, failed batch or not, for the master to match
        // with what it sent.
        out[0] = in[0];
        out[1] = in[4];
        out[2] = in[5];
        const std::optional<exact::Formula> named = formula_at(in[1]);
        // Only a filler, so that f is always a valid formula: the decimal branch does not use it,
        // and the other one throws first when no formula was named.
        const exact::Formula f = named ? *named : exact::bellard;
        const int limbs = static_cast<int>(in[3]);
        out[5] = in[3];
        const Clock::time_point start = Clock::now();
        // The sum of a finished batch, or the signal that stopped it.
        auto take = [&](bool complete, const exact::Fixed& value) {
            if (complete) {
                std::copy_n(value.w.begin(), limbs, out.begin() + result_head);
            } else {
                const int sig = digits::stop_signal();
                // The master needs a status that is neither 0 (finished) nor status_failed, so a
                // missing or odd signal number is sent as SIGTERM.
                out[3] = static_cast<u64>(sig > 0 && sig < 128 ? sig : SIGTERM);
            }
        };
        try {
            exact::RunOptions ro;
            ro.threads = threads;
            ro.stop = &digits::stop_requested();
            if (in[1] == decimal_code) {
                // Tested before a cut is built from these values.
                if (limbs < 1 || limbs > exact::decimal::max_limbs || in[2] < 1 ||
                    in[2] > exact::decimal::max_position)
                    throw std::runtime_error("bad decimal pass");
                if (!decimal_cut || decimal_key[2] != in[2] || decimal_key[3] != in[3]) {
                    decimal_cut.emplace(in[2], limbs);
                    decimal_key = in;
                }
                if (in[4] >= in[5] || in[5] > decimal_cut->ranges()) throw std::runtime_error("bad batch");
                const u64 w = decimal_cut->width(), lo = in[4];
                const exact::decimal::DecimalSweep sw = exact::decimal::sweep_pieces(
                    *decimal_cut, in[2], limbs, in[5] - in[4],
                    [&](u64 i) { return exact::decimal::Piece{(lo + i) * w, (lo + i + 1) * w}; }, ro);
                take(sw.complete, sw.value);
            } else {
                if (!named) throw std::runtime_error("bad formula");
                if (limbs < 1 || limbs > exact::max_limbs) throw std::runtime_error("bad words");
                if (!cut || key[1] != in[1] || key[2] != in[2] || key[3] != in[3]) {
                    cut.emplace(f, in[2], limbs);
                    // Set only once the cut is built. If building throws, the optional is left
                    // empty and the next batch builds it again whatever the key says.
                    key = in;
                }
                if (in[4] >= in[5] || in[5] > cut->ranges()) throw std::runtime_error("bad batch");
                ro.check.every = in[6];
                ro.check.without_kernels = in[7] != 0;
                const exact::Sweep sw = exact::sweep_ranges(
                    f, in[2], limbs, in[5] - in[4], [&](u64 i) { return cut->range(in[4] + i); },
                    cut->terms_before(in[5]) - cut->terms_before(in[4]), ro);
                for (const exact::KernelFault& k : sw.faults)
                    std::fprintf(stderr, "%s: rank %d: kernel fault: %s\n", digits::program, self,
                                 exact::fault_text(k).c_str());
                // The message has room for counts only, so the text of each fault is printed
                // above, on the rank that found it.
                out[6] = sw.checked;
                out[7] = sw.fault_count;
                take(sw.complete, sw.value);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: rank %d: %s\n", digits::program, self, e.what());
            // A failed batch is still answered; otherwise the master would wait for this rank
            // without end.
            out[3] = status_failed;
        }
        // Includes building a new cut, so the first batch of a pass can show a lower rate than the
        // later ones.
        out[4] = static_cast<u64>(since(start) * 1e6);
        if (const int rc = MPI_Send(out.data(), result_words, MPI_UINT64_T, 0, tag_result, MPI_COMM_WORLD))
            return fail("sending a result to rank 0", rc);
    }
}

}  // namespace hexlet::mpi
