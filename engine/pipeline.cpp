// The thread pipeline of the fast engine: blocks of head words computed by
// the kernels on any thread and summed on the same thread, from a guess of
// their start where the true one is not known yet (see GuessedSum); the
// blocks' sums then fixed in order of k, and the tails and the combination,
// as fraction() does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/cpu.hpp"
#include "common/threads.hpp"
#include "common/workers.hpp"
#include "engine/fast.hpp"

namespace hexlet {

namespace {

constexpr int nseries = 4;
constexpr int offsets[nseries] = {1, 4, 5, 6};

// Head terms per block of each series: the unit of work of a thread. A
// thread's block of the four series, 256 KB of head words, stays in its
// second-level cache between the kernels and the sums.
constexpr std::int32_t block_terms = 8192;

// How long a thread that waits for the blocks before its own yields
// before it sleeps: a few blocks' time of the kernels.
constexpr std::chrono::microseconds max_yielding{200};

// The head words of one thread's block, four series of block_terms each.
struct Words {
    std::uint64_t* h;
    Words() : h(static_cast<std::uint64_t*>(std::aligned_alloc(64, nseries * block_terms * sizeof(std::uint64_t))))
    {
        if (h == nullptr) throw std::bad_alloc();
    }
    ~Words() { std::free(h); }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    std::uint64_t* series(int c) const { return h + static_cast<std::size_t>(c) * block_terms; }
};

// The blocks of the four series, block b holding the terms from
// b * block_terms on of each. A thread claims the next block, computes its
// head words and their totals (head_total), then, once every block before
// it has its totals, which give its guess, sums it (see work()): from the
// true start where the blocks before are fixed already (on one thread,
// always), otherwise from the guess. The sums are then fixed block by
// block, in order, by whichever thread finds the next block summed: a few
// steps each (fix_sum), or, where the guess does not give the sum, the
// block's words again and its sums from the true start.
//
// Every step that waits for another thread waits only for blocks claimed
// before, by a thread that runs: a thread that finds every block handed
// out leaves, and the others finish.
class Pipeline {
public:
    Pipeline(std::int32_t ic, Kernel kernel, bool refuse_guesses)
        : ic_(ic),
          kernel_(kernel),
          refuse_guesses_(refuse_guesses),
          nblocks_((ic + block_terms - 1) / block_terms),
          blocks_(new Block[static_cast<std::size_t>(nblocks_)]),
          stage_(new std::atomic<int>[static_cast<std::size_t>(nblocks_)])
    {
    }

    // A block whose true start is not known when its words are ready waits
    // while the thread computes its next block, in its second set of words,
    // and is summed then: from the true start if it is known by then (on
    // two threads, mostly), otherwise from its guess, which by then mostly
    // is.
    void work()
    {
        Words w[2];
        std::int64_t waiting = -1;  // the block whose words are in w[1], if any
        for (;;) {
            const std::int64_t b = next_.fetch_add(1, std::memory_order_seq_cst);
            if (b >= nblocks_) break;
            produce(b, w[0]);
            stage_[b].store(totalled, std::memory_order_seq_cst);
            advance_guesses();
            if (waiting >= 0) {
                finish(waiting, w[1]);
                waiting = -1;
            }
            if (fixed_.load(std::memory_order_seq_cst) == b) {
                finish(b, w[0]);
            } else {
                waiting = b;
                std::swap(w[0].h, w[1].h);
            }
        }
        if (waiting >= 0) finish(waiting, w[1]);
    }

    double sum(int c) const { return s_[c]; }

private:
    enum Stage : int { claimed = 0, totalled = 1, summed = 2 };

    struct Block {
        std::uint64_t total[nseries];  // head_total of each series' words
        std::uint64_t guess[nseries];  // the totals of the blocks before
        bool exact;                    // summed from the true start, into end
        double end[nseries];
        GuessedSum guessed[nseries];
    };

    std::size_t terms(std::int64_t b) const
    {
        return static_cast<std::size_t>(std::min<std::int64_t>(block_terms, ic_ - b * block_terms));
    }
    std::int32_t k0(std::int64_t b) const { return static_cast<std::int32_t>(b * block_terms); }
    std::uint32_t ak0(std::int64_t b, int c) const { return static_cast<std::uint32_t>(8 * k0(b) + offsets[c]); }

    void produce(std::int64_t b, const Words& w)
    {
        Block& bl = blocks_[b];
        for (int c = 0; c < nseries; ++c) {
            series_head_words(kernel_, ic_, k0(b), static_cast<std::uint32_t>(offsets[c]), w.series(c), terms(b));
            bl.total[c] = head_total(w.series(c), terms(b));
        }
    }

    // Sums block b, whose words are in w, once its guess is known, and
    // fixes what can be fixed.
    void finish(std::int64_t b, const Words& w)
    {
        if (fixed_.load(std::memory_order_seq_cst) != b) wait_for_guess(b);
        sum(b, w);
        stage_[b].store(summed, std::memory_order_seq_cst);
        advance_fixes(w);
    }

    void sum(std::int64_t b, const Words& w)
    {
        Block& bl = blocks_[b];
        const std::uint64_t* h[nseries];
        std::uint32_t a[nseries];
        for (int c = 0; c < nseries; ++c) {
            h[c] = w.series(c);
            a[c] = ak0(b, c);
        }
        // The sums before block b stay as they are until it is summed.
        bl.exact = fixed_.load(std::memory_order_seq_cst) == b;
        if (bl.exact) {
            std::copy(s_, s_ + nseries, bl.end);
            add_heads4(bl.end, h, a, terms(b));
        } else {
            guess_sums4(bl.guess, h, a, terms(b), bl.guessed);
            // Refused as those near a binade's end are (for the tests).
            if (refuse_guesses_)
                for (GuessedSum& g : bl.guessed) g.near = true;
        }
    }

    // The guesses of the blocks whose totals, and those of every block
    // before, are known, unless another thread is setting them. The one that
    // lets go looks once more, so a block's totals stored meanwhile are not
    // left (see advance_fixes).
    void advance_guesses()
    {
        for (;;) {
            std::int64_t b = guessed_.load(std::memory_order_seq_cst);
            if (b >= nblocks_ || stage_[b].load(std::memory_order_seq_cst) < totalled) return;
            if (guessing_.exchange(true, std::memory_order_seq_cst)) return;
            // Another thread may have moved on since the look.
            for (b = guessed_.load(std::memory_order_seq_cst); b < nblocks_ && stage_[b].load(std::memory_order_seq_cst) >= totalled; ++b) {
                Block& bl = blocks_[b];
                for (int c = 0; c < nseries; ++c) {
                    bl.guess[c] = g_[c];
                    g_[c] = (g_[c] + bl.total[c]) & ((std::uint64_t{1} << 63) - 1);
                }
                guessed_.store(b + 1, std::memory_order_seq_cst);
            }
            guessing_.store(false, std::memory_order_seq_cst);
            if (sleeping_.load(std::memory_order_seq_cst) > 0) guessed_.notify_all();
        }
    }

    // Yields, then sleeps, until block b has its guess. The thread counts
    // itself as sleeping before it looks at guessed_ a last time, and
    // advance_guesses stores guessed_ before it looks at that count: either
    // the look sees the guess, or the wait is woken.
    void wait_for_guess(std::int64_t b)
    {
        std::int64_t seen = guessed_.load(std::memory_order_seq_cst);
        if (seen > b) return;
        const auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - since < max_yielding) {
            std::this_thread::yield();
            if (guessed_.load(std::memory_order_seq_cst) > b) return;
        }
        for (;;) {
            sleeping_.fetch_add(1, std::memory_order_seq_cst);
            seen = guessed_.load(std::memory_order_seq_cst);
            if (seen <= b) guessed_.wait(seen, std::memory_order_seq_cst);
            sleeping_.fetch_sub(1, std::memory_order_seq_cst);
            if (guessed_.load(std::memory_order_seq_cst) > b) return;
        }
    }

    // Fixes the sums of the blocks summed, in order, unless another thread
    // is doing so. A summed block is never left: the thread that stores it
    // as summed looks next, and the thread that lets go looks once more. If
    // the first finds the others' hold, it stored the block before the
    // second let go (all of it sequentially consistent), so the second's
    // look sees it. w holds the words of the calling thread's block just
    // summed, which it no longer needs.
    void advance_fixes(const Words& w)
    {
        for (;;) {
            std::int64_t b = fixed_.load(std::memory_order_seq_cst);
            if (b >= nblocks_ || stage_[b].load(std::memory_order_seq_cst) < summed) return;
            if (fixing_.exchange(true, std::memory_order_seq_cst)) return;
            for (b = fixed_.load(std::memory_order_seq_cst); b < nblocks_ && stage_[b].load(std::memory_order_seq_cst) >= summed; ++b) {
                fix(b, w);
                fixed_.store(b + 1, std::memory_order_seq_cst);
            }
            fixing_.store(false, std::memory_order_seq_cst);
        }
    }

    void fix(std::int64_t b, const Words& w)
    {
        const Block& bl = blocks_[b];
        if (bl.exact) {
            std::copy(bl.end, bl.end + nseries, s_);
            return;
        }
        for (int c = 0; c < nseries; ++c) {
            if (fix_sum(s_[c], bl.guessed[c], ak0(b, c), terms(b))) continue;
            // The block's words again, from the first step fix_sum left.
            constexpr std::size_t early = GuessedSum::early;
            series_head_words(kernel_, ic_, k0(b), static_cast<std::uint32_t>(offsets[c]), w.h, terms(b));
            s_[c] = add_heads(s_[c], w.h + early, ak0(b, c) + 8 * early, terms(b) - early);
        }
    }

    const std::int32_t ic_;
    const Kernel kernel_;
    const bool refuse_guesses_;
    const std::int64_t nblocks_;
    // Not initialized: each block's is written by the thread that claims
    // it, and its pages are first touched there.
    std::unique_ptr<Block[]> blocks_;
    std::unique_ptr<std::atomic<int>[]> stage_;
    double s_[nseries] = {0, 0, 0, 0};  // the true sums after fixed_ blocks, written by the fixing thread
    std::uint64_t g_[nseries] = {0, 0, 0, 0};  // the guess after guessed_ blocks
    alignas(64) std::atomic<std::int64_t> next_{0};
    alignas(64) std::atomic<std::int64_t> guessed_{0};
    std::atomic<bool> guessing_{false};
    std::atomic<int> sleeping_{0};
    alignas(64) std::atomic<std::int64_t> fixed_{0};
    std::atomic<bool> fixing_{false};
};

}  // namespace

namespace {

Fraction run(std::int32_t ic, unsigned threads, Kernel kernel, bool refuse_guesses)
{
    if (threads == 0) threads = hardware_threads();
    double s[nseries] = {0, 0, 0, 0};
    if (ic > 0) {
        Pipeline pl(ic, kernel, refuse_guesses);
        // A thread a block at most; where fewer threads start than asked
        // for, those that did do the work, with the same bits.
        threads = static_cast<unsigned>(std::min<std::int64_t>(threads, (ic + block_terms - 1) / block_terms));
        run_workers(threads, [&pl](unsigned) { pl.work(); });
        for (int c = 0; c < nseries; ++c) s[c] = pl.sum(c);
    }
    for (int c = 0; c < nseries; ++c) s[c] = tail(offsets[c], ic, s[c]);

    Fraction f{};
    f.pid = combine(s[0], s[1], s[2], s[3]);
    ihex(f.pid, nhx, f.chx.data());
    return f;
}

}  // namespace

Fraction fast_fraction(std::int32_t ic, unsigned threads)
{
    return fast_fraction(ic, threads, best_kernel());
}

Fraction fast_fraction(std::int32_t ic, unsigned threads, Kernel kernel)
{
    if (kernel == Kernel::automatic) kernel = best_kernel();
    if (kernel == Kernel::ifma) throw std::invalid_argument("the faithful engine has no ifma kernel");
    if (!kernel_available(kernel))
        throw std::invalid_argument(std::string("the ") + kernel_name(kernel) + " kernel needs instructions this processor lacks");
    return run(ic, threads, kernel, false);
}

Fraction fast_fraction_refusing_guesses(std::int32_t ic, unsigned threads)
{
    return run(ic, threads, best_kernel(), true);
}

}  // namespace hexlet
