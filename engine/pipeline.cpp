// The thread pipeline of the fast engine: blocks of head quotients computed
// by the kernels ahead on any thread, each series' sum taking them strictly
// in order of k (the head sums in head_sum.cpp), then the tails and the
// combination, as fraction() does.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/cpu.hpp"
#include "common/threads.hpp"
#include "common/workers.hpp"
#include "engine/fast.hpp"

namespace hexlet {

namespace {

constexpr int nseries = 4;
constexpr int offsets[nseries] = {1, 4, 5, 6};

// Head terms per block: the unit of work of a thread, and of memory.
constexpr std::int32_t block_terms = 8192;

// Blocks of quotients a series holds at most, 64 KB each: 16 MB for the
// four series on the largest machines.
constexpr std::int64_t max_ring = 64;

// Blocks a series holds on `threads` threads: those its share of the
// threads computes at once, and four more that may wait, ready, for its
// chain. More only let the threads run further ahead of the chains, whose
// pace decides, and every further block is 16 more pages to fault in
// (2 MB for the four series on 15 threads, where threads + 2 blocks were
// 4.4 MB).
std::int64_t ring_blocks(unsigned threads) { return (threads + 3) / 4 + 4; }

// Below this many head terms per thread, more threads cost more than they save.
constexpr std::int64_t terms_per_thread = 32768;

// Threads that compute quotients for each chain's sum to keep it busy,
// rounded up: on one core here (fast_bench, 8192 terms at the top
// position) the avx512 kernel takes about 4.4 ns a term, the avx2 one 7.9,
// the scalar one 52, and a chain adds a term in 2.2 ns; the head words and
// the block's handling add a little to the first. More threads than the
// chains and these only find the ring full, and take the processor from
// the chains on a loaded machine. (On 15 threads with avx512 the cap is
// above them: it bites on larger machines and with the slower kernels.)
int producers_per_chain(Kernel kernel)
{
    switch (kernel) {
    case Kernel::avx512: return 3;
    case Kernel::avx2: return 5;
    default: return 24;
    }
}

// The ring's memory, in one allocation, in ordinary 4 KB pages: each
// thread faults in the pages of the blocks it computes first, side by side
// with the others (about 80 us for a thread's first block here). A
// transparent huge page would be one fault, but one that clears 2 MB on
// the thread that touches it first while every other thread whose first
// block lies in it waits: 0.1 ms where the page was recently in use, 8 ms
// here (a virtual machine) where the host had to provide it afresh.
struct RingMemory {
    std::uint64_t* words = nullptr;
    explicit RingMemory(std::size_t count)
    {
        const std::size_t bytes = (count * sizeof(std::uint64_t) + 63) / 64 * 64;
        void* m = std::aligned_alloc(64, bytes);
        if (m == nullptr) throw std::bad_alloc();
        words = static_cast<std::uint64_t*>(m);
    }
    ~RingMemory() { std::free(words); }
    RingMemory(const RingMemory&) = delete;
    RingMemory& operator=(const RingMemory&) = delete;
};

// How long a thread that finds nothing to do yields before it sleeps: a few
// blocks' time of a sum; most such spells here are shorter.
constexpr std::chrono::microseconds max_yielding{100};

// s[c] = add_heads(s[c], h[c], ak0[c], n) for c < w, w = 1 or 4.
void add_interleaved(int w, double* s, const std::uint64_t* const* h, const std::uint32_t* ak0, std::size_t n)
{
    if (w == 1)
        s[0] = add_heads(s[0], h[0], ak0[0], n);
    else
        add_heads4(s, h, ak0, n);
}

// The head terms of the four series, cut into blocks. Work item i is block
// i / 4 of series i % 4, so that the four sums advance together. A series
// keeps `ring` blocks of quotients: a block is computed only when the sum
// has taken the block that used its slot before. A block keeps the head
// words of its quotients alone (see from_head): what goes from the thread
// that computes a block to the one that adds it is half as much, and that
// traffic, with many threads, costs more than the modular powers.
//
// The sums are taken by chains of `width` series each (1 or 4), which
// one thread at a time adds block by block, the series of a chain
// interleaved in one loop: with few threads, CPU time is what counts and
// the interleaved loop adds more terms per second; with many, the four
// series on four threads finish first.
//
// A thread that finds nothing to do yields for a while (most such spells
// are over within a few blocks' time, and a yield lets the scheduler run a
// thread that computes the block awaited), then sleeps until a chain adds a
// block, which frees a slot, while no thread is yielding that could take
// it. No thread is needed for a block that is ready:
// the thread that computed it, or the one that held its chain, adds it (see
// sum_ready). A thread that finds every item handed out leaves: the others
// add what remains.
class Pipeline {
public:
    Pipeline(std::int32_t ic, unsigned threads, Kernel kernel, int width)
        : ic_(ic),
          kernel_(kernel),
          width_(width),
          nchains_(nseries / width),
          nblocks_((ic + block_terms - 1) / block_terms),
          ring_(std::min<std::int64_t>({ring_blocks(threads), max_ring, nblocks_})),
          stream_(threads > 1),
          memory_(static_cast<std::size_t>(nseries * ring_) * block_terms),
          slots_(static_cast<std::size_t>(nseries * ring_))
    {
        for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].h = memory_.words + i * block_terms;
    }

    // The loop of every thread: add whatever blocks are ready to their sums,
    // otherwise compute the next block, otherwise yield, then sleep.
    void work(int first)
    {
        std::chrono::steady_clock::time_point idle_since{};
        for (;;) {
            bool progress = false;
            for (int i = 0; i < nchains_; ++i) progress |= sum_ready((first + i) % nchains_);
            // Claims the next block only if its slot is free, so that no
            // thread holds a block that others wait for while it is busy.
            std::int64_t i = next_.load(std::memory_order_seq_cst);
            if (i >= items_) {
                if (idle_since != std::chrono::steady_clock::time_point{}) yielding_.fetch_sub(1, std::memory_order_seq_cst);
                return;
            }
            while (i < items_ && slot_free(i)) {
                if (next_.compare_exchange_weak(i, i + 1, std::memory_order_seq_cst)) {
                    // The last item: threads asleep have nothing left to do.
                    if (i + 1 == items_) wake(true);
                    produce(i);
                    progress = true;
                    break;
                }
            }
            if (progress) {
                if (idle_since != std::chrono::steady_clock::time_point{}) {
                    yielding_.fetch_sub(1, std::memory_order_seq_cst);
                    idle_since = {};
                }
            } else if (idle_since == std::chrono::steady_clock::time_point{}) {
                yielding_.fetch_add(1, std::memory_order_seq_cst);
                idle_since = std::chrono::steady_clock::now();
                std::this_thread::yield();
            } else if (std::chrono::steady_clock::now() - idle_since < max_yielding) {
                std::this_thread::yield();
            } else {
                sleep();
                idle_since = {};
            }
        }
    }

    double sum(int c) const { return s_[c]; }

private:
    struct Slot {
        std::atomic<std::int64_t> block{-1};  // the block whose quotients it holds
        std::uint64_t* h = nullptr;  // their head words, block_terms of them
    };
    // On a line of its own: the thread that adds writes it for every block.
    struct alignas(64) Chain {
        std::atomic<bool> busy{false};      // held by the one thread adding to its sums
        std::atomic<std::int64_t> done{0};  // blocks added so far, of each series
    };

    Slot& slot(int c, std::int64_t b) { return slots_[static_cast<std::size_t>(c * ring_ + b % ring_)]; }

    bool slot_free(std::int64_t item)
    {
        int c = static_cast<int>(item % nseries);
        std::int64_t b = item / nseries;
        return chains_[c / width_].done.load(std::memory_order_seq_cst) > b - ring_;
    }

    // Sleeps until a chain adds a block or the last item is handed out,
    // unless the next item can be claimed or none is left. A sleeping thread
    // is never needed for a ready block (see sum_ready).
    //
    // The thread counts itself as sleeping, then stops counting as
    // yielding, then reads wakes_, then looks at the next item; wake()
    // makes its change, then looks at the yielding and then the sleeping
    // count, and moves wakes_ if it sees no thread yielding and one asleep.
    // So either the look sees the change, or wake() reads the yielding
    // count after the thread left it and the sleeping count after it joined
    // that, and moves wakes_ after it was read: the wait returns at once, or
    // is woken. (A thread that wake() sees yielding takes the change itself.)
    void sleep()
    {
        sleeping_.fetch_add(1, std::memory_order_seq_cst);
        yielding_.fetch_sub(1, std::memory_order_seq_cst);
        const std::uint32_t seen = wakes_.load(std::memory_order_seq_cst);
        const std::int64_t i = next_.load(std::memory_order_seq_cst);
        if (i < items_ && !slot_free(i)) wakes_.wait(seen, std::memory_order_seq_cst);
        sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    }

    // After a chain adds a block, which frees one slot, one sleeping thread
    // is woken, if any sleeps and no thread is yielding: one that yields
    // finds the slot itself. Waking is a system call on the thread that
    // holds a chain, and a thread woken while others yield only joins them
    // (with surplus threads, that was a wake for nearly every block). After
    // the last item is handed out, all of them, so that they leave.
    void wake(bool all)
    {
        if ((all || yielding_.load(std::memory_order_seq_cst) == 0) && sleeping_.load(std::memory_order_seq_cst) > 0) {
            wakes_.fetch_add(1, std::memory_order_seq_cst);
            if (all)
                wakes_.notify_all();
            else
                wakes_.notify_one();
        }
    }

    std::int32_t terms(std::int64_t b) const
    {
        return static_cast<std::int32_t>(std::min<std::int64_t>(block_terms, ic_ - b * block_terms));
    }

    // The head words of a block's quotients, into the slot. On more than
    // one thread they are written by streaming stores: mostly another
    // thread adds the block, which has the slot's lines in its cache from
    // the block before, and ordinary stores would take each line from that
    // thread first, which costs more than reading the words back from
    // memory. On one thread the block stays in the cache for the same thread
    // to add.
    void produce(std::int64_t item)
    {
        int c = static_cast<int>(item % nseries);
        std::int64_t b = item / nseries;
        Slot& sl = slot(c, b);
        series_head_words(kernel_, ic_, static_cast<std::int32_t>(b * block_terms), static_cast<std::uint32_t>(offsets[c]),
                          sl.h, static_cast<std::size_t>(terms(b)), stream_);
        // Before the block is stored as ready: streaming stores are not
        // ordered with the others.
        if (stream_) _mm_sfence();
        sl.block.store(b, std::memory_order_seq_cst);
    }

    // Whether block b of every series of chain g is ready.
    bool ready(int g, std::int64_t b)
    {
        if (b >= nblocks_) return false;
        for (int c = g * width_; c < (g + 1) * width_; ++c)
            if (slot(c, b).block.load(std::memory_order_seq_cst) != b) return false;
        return true;
    }

    // Adds the blocks that are ready in every series of chain g to their
    // sums, unless another thread is doing so. Returns whether it added any.
    //
    // A ready block is never left to a thread that may sleep: the thread
    // that stores a block looks at its chain next, and the thread that lets
    // go of a chain looks at it once more. If the first finds the chain
    // busy, it stored the block before the second let go (all of it
    // sequentially consistent), so the second's look sees the block.
    bool sum_ready(int g)
    {
        Chain& ch = chains_[g];
        const int c0 = g * width_;
        bool any = false;
        // The look comes before the exchange: threads that find nothing to
        // do ask often, and the exchange would move the chain's line away
        // from the thread that adds, every time.
        while (ready(g, ch.done.load(std::memory_order_seq_cst)) && !ch.busy.exchange(true, std::memory_order_seq_cst)) {
            for (std::int64_t b = ch.done.load(std::memory_order_relaxed); ready(g, b); ++b) {
                const std::uint64_t* h[nseries];
                std::uint32_t ak0[nseries];
                for (int c = 0; c < width_; ++c) {
                    h[c] = slot(c0 + c, b).h;
                    ak0[c] = static_cast<std::uint32_t>(8 * b * block_terms + offsets[c0 + c]);
                }
                add_interleaved(width_, s_ + c0, h, ak0, static_cast<std::size_t>(terms(b)));
                ch.done.store(b + 1, std::memory_order_seq_cst);
                wake(false);
                any = true;
            }
            ch.busy.store(false, std::memory_order_seq_cst);
        }
        return any;
    }

    const std::int32_t ic_;
    const Kernel kernel_;
    const int width_;
    const int nchains_;
    const std::int64_t nblocks_;
    const std::int64_t items_ = std::int64_t{nseries} * nblocks_;
    const std::int64_t ring_;
    const bool stream_;
    RingMemory memory_;
    std::vector<Slot> slots_;
    Chain chains_[nseries];
    double s_[nseries] = {0, 0, 0, 0};  // the sums, written by their chain's holder
    alignas(64) std::atomic<std::int64_t> next_{0};
    alignas(64) std::atomic<int> sleeping_{0};  // threads in sleep()
    std::atomic<int> yielding_{0};              // threads between their last progress and sleep()
    std::atomic<std::uint32_t> wakes_{0};       // moved by wake() when they may go on
};

}  // namespace

namespace {

// The series per chain of sums: all four in one loop on few threads,
// where CPU time decides (the interleaved scalar loop adds about 1.2 times
// the terms per second of a single chain here, the vector one about 2.2
// times); one per chain on more, where the longest chain does. With the
// vector loop, four threads here took 91 ms for the top position with one
// chain of four series, 111 ms with four chains; eight threads 70 and 59.
int chain_width(unsigned threads) { return threads <= (sums_in_lanes() ? 4u : 2u) ? nseries : 1; }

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
    if (threads == 0) threads = hardware_threads();
    const std::int64_t useful = std::min<std::int64_t>(std::max<std::int64_t>(1, nseries * std::int64_t{ic} / terms_per_thread),
                                                       nseries * (1 + producers_per_chain(kernel)));
    threads = static_cast<unsigned>(std::min<std::int64_t>(threads, useful));

    double s[nseries] = {0, 0, 0, 0};
    if (ic > 0) {
        Pipeline pl(ic, threads, kernel, chain_width(threads));
        // Where fewer threads start than asked for, those that did do the
        // work: any one of them can do all of it, and the bits are the same.
        run_workers(threads, [&pl](unsigned i) { pl.work(static_cast<int>(i)); });
        for (int c = 0; c < nseries; ++c) s[c] = pl.sum(c);
    }
    for (int c = 0; c < nseries; ++c) s[c] = tail(offsets[c], ic, s[c]);

    Fraction f{};
    f.pid = combine(s[0], s[1], s[2], s[3]);
    ihex(f.pid, nhx, f.chx.data());
    return f;
}

}  // namespace hexlet

