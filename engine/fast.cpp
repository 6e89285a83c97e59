#include "engine/fast.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/extended.hpp"

namespace hexlet {

namespace {

constexpr int nseries = 4;
constexpr int offsets[nseries] = {1, 4, 5, 6};

// Head terms per block: the unit of work of a thread, and of memory.
constexpr std::int32_t block_terms = 8192;

// Below this many head terms per thread, more threads cost more than they save.
constexpr std::int64_t terms_per_thread = 32768;

// One head step of series(): s = t/ak + s with the quotient q = t/ak and
// the sum rounded to extended and the sum then stored, followed by
// s - floor(s). Both addends lie in [0, 1), so the sum lies in [0, 2) and
// the floor is a comparison.
inline double add_term(double s, extended q)
{
    double x = stored(q + s);
    return x - (x >= 1 ? 1.0 : 0.0);
}

// The head terms of the four series, cut into blocks. Work item i is block
// i / 4 of series i % 4, so that the four sums advance together. A series
// keeps `ring` blocks of quotients: a block is computed only when the sum
// has taken the block that used its slot before.
class Pipeline {
public:
    Pipeline(std::int32_t ic, unsigned threads, Kernel kernel)
        : ic_(ic),
          kernel_(kernel),
          nblocks_((ic + block_terms - 1) / block_terms),
          ring_(static_cast<std::int64_t>(threads) + 2),
          slots_(static_cast<std::size_t>(nseries * ring_))
    {
        for (auto& slot : slots_) slot.q = std::make_unique<extended[]>(block_terms);
    }

    // The loop of every thread: add whatever blocks are ready to their sums,
    // otherwise compute the next block.
    void work(int first)
    {
        std::vector<std::uint32_t> p(block_terms), ak(block_terms);
        std::vector<double> t(block_terms);
        std::int64_t pending = -1;
        const std::int64_t items = std::int64_t{nseries} * nblocks_;
        for (;;) {
            bool progress = false;
            for (int i = 0; i < nseries; ++i) progress |= sum_ready((first + i) % nseries);
            if (finished()) return;
            if (pending < 0) {
                std::int64_t i = next_.fetch_add(1, std::memory_order_relaxed);
                if (i < items) pending = i;
            }
            if (pending >= 0 && slot_free(pending)) {
                produce(pending, p.data(), ak.data(), t.data());
                pending = -1;
                progress = true;
            }
            if (!progress) std::this_thread::yield();
        }
    }

    double sum(int c) const { return chains_[c].s; }

private:
    struct Slot {
        std::atomic<std::int64_t> block{-1};  // the block whose quotients it holds
        std::unique_ptr<extended[]> q;
    };
    struct Chain {
        std::mutex busy;                     // held by the one thread adding to s
        std::atomic<std::int64_t> done{0};   // blocks added so far
        double s = 0;
    };

    Slot& slot(int c, std::int64_t b) { return slots_[static_cast<std::size_t>(c * ring_ + b % ring_)]; }

    bool finished() const
    {
        for (const auto& ch : chains_)
            if (ch.done.load(std::memory_order_acquire) < nblocks_) return false;
        return true;
    }

    bool slot_free(std::int64_t item)
    {
        int c = static_cast<int>(item % nseries);
        std::int64_t b = item / nseries;
        return chains_[c].done.load(std::memory_order_acquire) > b - ring_;
    }

    std::int32_t terms(std::int64_t b) const
    {
        return static_cast<std::int32_t>(std::min<std::int64_t>(block_terms, ic_ - b * block_terms));
    }

    void produce(std::int64_t item, std::uint32_t* p, std::uint32_t* ak, double* t)
    {
        int c = static_cast<int>(item % nseries);
        std::int64_t b = item / nseries;
        std::int32_t k0 = static_cast<std::int32_t>(b * block_terms);
        std::int32_t n = terms(b);
        for (std::int32_t j = 0; j < n; ++j) {
            std::int32_t k = k0 + j;
            p[j] = static_cast<std::uint32_t>(ic_ - k);
            ak[j] = static_cast<std::uint32_t>(8 * k + offsets[c]);
        }
        powmod16(kernel_, p, ak, t, static_cast<std::size_t>(n));
        Slot& sl = slot(c, b);
        for (std::int32_t j = 0; j < n; ++j) sl.q[j] = extended(t[j]) / static_cast<double>(ak[j]);
        sl.block.store(b, std::memory_order_release);
    }

    // Adds the ready blocks of series c to its sum, unless another thread is
    // doing so. Returns whether it added any.
    bool sum_ready(int c)
    {
        Chain& ch = chains_[c];
        std::unique_lock lock(ch.busy, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        bool any = false;
        double s = ch.s;
        for (std::int64_t b = ch.done.load(std::memory_order_relaxed); b < nblocks_; ++b) {
            Slot& sl = slot(c, b);
            if (sl.block.load(std::memory_order_acquire) != b) break;
            const extended* q = sl.q.get();
            for (std::int32_t j = 0, n = terms(b); j < n; ++j) s = add_term(s, q[j]);
            ch.s = s;
            ch.done.store(b + 1, std::memory_order_release);
            any = true;
        }
        return any;
    }

    const std::int32_t ic_;
    const Kernel kernel_;
    const std::int64_t nblocks_;
    const std::int64_t ring_;
    std::vector<Slot> slots_;
    Chain chains_[nseries];
    std::atomic<std::int64_t> next_{0};
};

}  // namespace

Fraction fast_fraction(std::int32_t ic, unsigned threads)
{
    return fast_fraction(ic, threads, best_kernel());
}

Fraction fast_fraction(std::int32_t ic, unsigned threads, Kernel kernel)
{
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t useful = std::max<std::int64_t>(1, nseries * std::int64_t{ic} / terms_per_thread);
    threads = static_cast<unsigned>(std::min<std::int64_t>(threads, useful));

    double s[nseries] = {0, 0, 0, 0};
    if (ic > 0) {
        Pipeline pl(ic, threads, kernel);
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&pl, i] { pl.work(static_cast<int>(i)); });
        pl.work(0);
        helpers.clear();
        for (int c = 0; c < nseries; ++c) s[c] = pl.sum(c);
    }
    for (int c = 0; c < nseries; ++c) s[c] = tail(offsets[c], ic, s[c]);

    Fraction f{};
    f.pid = combine(s[0], s[1], s[2], s[3]);
    ihex(f.pid, nhx, f.chx.data());
    return f;
}

}  // namespace hexlet
