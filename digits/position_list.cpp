/*
 * Reads positions from a text stream, judges whether a request is cheap, and runs jobs on worker
 * threads while their output leaves in index order. In the scheduler a worker takes the next
 * index, runs the job into two memory streams without the lock, stores the outcome under it, then
 * delivers the unbroken run of finished jobs that starts at the next undelivered one. The atomic
 * halt keeps workers from taking further indices after an end or an exception.
 */
#include "digits/position_list.hpp"

#include <stdio.h>  // open_memstream, getline

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "common/workers.hpp"
#include "digits/errors.hpp"
#include "digits/estimate.hpp"
#include "digits/options.hpp"

namespace hexlet::digits {

namespace {

// A stream that collects what is written to it, for a job whose output
// waits for those before it.
class Buffer {
public:
    Buffer() : file_(open_memstream(&data_, &size_))
    {
        if (!file_) throw std::bad_alloc();
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer()
    {
        // The stream is closed first: fclose can still flush into the block, and only afterwards
        // is it the caller's to free.
        std::fclose(file_);
        std::free(data_);
    }

    std::FILE* file() const { return file_; }
    std::string text()
    {
        // data_ and size_ are sure to be current only after a flush or close of the stream.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

}  // namespace

std::vector<ListedPosition> read_positions(std::FILE* in, const exact::Constant& constant, int base)
{
    std::vector<ListedPosition> list;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::uint64_t number = 0;
    for (ssize_t n; (n = getline(&buffer, &capacity, in)) >= 0;) {
        ++number;
        std::string_view line(buffer, static_cast<std::size_t>(n));
        line = line.substr(0, line.find('#'));
        constexpr std::string_view blanks = " \t\r\n\v\f";
        for (std::size_t at = line.find_first_not_of(blanks); at != std::string_view::npos;
             at = line.find_first_not_of(blanks, at)) {
            // A word that ends the text has no blank after it, so npos is cut to the size: in "5
            // 7" the second word runs from 2 to 3.
            const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
            const std::string text(line.substr(at, end - at));
            at = end;
            ListedPosition p;
            p.line = number;
            try {
                p.position = base == 10 ? read_decimal_position(text) : read_position(text, constant);
            } catch (const UsageError& e) {
                p.error = "standard input, line " + std::to_string(number) + ": " + e.what();
            }
            list.push_back(std::move(p));
        }
    }
    const bool failed = std::ferror(in) != 0;
    // Saved before free, which may change errno.
    const int error = errno;
    std::free(buffer);
    if (failed) throw FileError{std::string("standard input: ") + std::strerror(error)};
    return list;
}

// With verify set, both passes count. Not for base 10, where pass_target throws std::logic_error.
bool small_request(const Request& r)
{
    double cost = 0;
    for (const std::string& name : formulas_of(r)) {
        const PassTarget t = pass_target(r, name);
        cost += static_cast<double>(
            evaluation_cost(t.formula, t.position, exact::first_limbs(t.formula, t.position, t.digits)));
    }
    return cost < small_squarings;
}

PositionRun run_side_by_side(std::size_t count, unsigned threads, const PositionJob& job, const Delivery& deliver)
{
    if (count == 0) return {};
    threads = std::max(threads, 1u);
    const auto slots = static_cast<unsigned>(std::min<std::size_t>(count, threads));
    // 3 jobs on 8 threads give 3 slots of 2 threads, with 2 left idle; 100 jobs give 8 slots of 1.
    // The early return for no jobs keeps this from dividing by zero.
    const unsigned each = threads / slots;

    struct Done {
        bool ready = false;
        PositionRun run;
        std::string out, err;
    };
    std::vector<Done> done(count);
    std::mutex lock;  // guards done, delivered, ended, failure
    std::size_t delivered = 0;
    std::optional<PositionRun> ended;
    std::exception_ptr failure;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> halt{false};

    // Delivers, in order, every job that is ready; under the lock.
    auto deliver_ready = [&] {
        while (!ended && !failure && delivered < count && done[delivered].ready) {
            Done& d = done[delivered];
            try {
                deliver(delivered, d.run, d.out, d.err);
            } catch (...) {
                failure = std::current_exception();
                halt = true;
                return;
            }
            if (d.run.ends) {
                ended = d.run;
                halt = true;
                return;
            }
            d = {};
            ++delivered;
        }
    };
    run_workers(slots, [&](unsigned) {
        while (!halt) {
            const std::size_t i = next++;
            if (i >= count) return;
            try {
                Buffer out, err;
                const PositionRun run = job(i, each, out.file(), err.file());
                std::lock_guard g(lock);
                done[i] = {true, run, out.text(), err.text()};
                // Jobs before i took their indices earlier and do not look at halt again until
                // they are done, so they still run to their end and i waits its turn.
                if (run.ends) halt = true;
                deliver_ready();
            } catch (...) {
                // Unwinding has already released the try block's guard, so locking again cannot
                // deadlock. Only the first exception is kept.
                std::lock_guard g(lock);
                if (!failure) failure = std::current_exception();
                halt = true;
                return;
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
    return ended.value_or(PositionRun{});
}

}  // namespace hexlet::digits
