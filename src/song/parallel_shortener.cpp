// The parallel shortener (parallel_shortener.hpp): batches of tracks cut at
// commas, shortened by workers, written in order.
#include "song/parallel_shortener.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace mmlconv::song {

namespace {

// The slices a shortener reads a chunk in (music::Shortener::feed).
constexpr std::size_t kSlice = 4096;
// A batch is cut at the first comma past this many bytes.
constexpr std::size_t kBatchBytes = 16 << 10;
// A batch that grows past this without a comma is shortened on the calling
// thread instead.
constexpr std::size_t kLongestBatch = 256 << 10;
// The batches waiting or under way: at most this many per worker, and at
// most this many bytes in all (but always one).
constexpr std::size_t kBatchesPerWorker = 4;
constexpr std::size_t kPendingBytes = 1 << 20;

// A shortener's text, kept; the first byte dropped where `skipFirst` (the
// comma a batch starts with).
struct Collect final : Sink {
    std::string* text = nullptr;
    Sink* next = nullptr;  // or handed on at once
    bool skipFirst = false;
    void feed(Chunk chunk) override {
        std::string_view bytes = chunk.bytes;
        if (skipFirst && !bytes.empty()) {
            bytes.remove_prefix(1);
            skipFirst = false;
        }
        if (bytes.empty()) return;
        if (text) {
            text->append(bytes);
        } else {
            next->feed(Chunk{bytes});
        }
    }
};

struct Batch {
    // The conversion's bytes (and their sources), and where each slice ends.
    std::string bytes;
    std::vector<Source> sources;
    std::vector<std::size_t> slices;
    bool sourced = false;
    std::uint64_t offset = 0;  // of the first byte, in the song
    bool afterComma = false;   // the first byte is the comma before the batch
    // What the worker made of it.
    std::string text;
    std::vector<std::uint64_t> refusals;
    std::exception_ptr failure;
    bool done = false;

    void clear() {
        bytes.clear();
        sources.clear();
        slices.clear();
        sourced = false;
        offset = 0;
        afterComma = false;
        text.clear();
        refusals.clear();
        failure = nullptr;
        done = false;
    }
    void append(Chunk chunk, bool sourced) {
        bytes.append(chunk.bytes);
        if (sourced) sources.insert(sources.end(), chunk.sources, chunk.sources + chunk.bytes.size());
    }
    void endSlice() {
        if (slices.empty() ? !bytes.empty() : slices.back() != bytes.size()) slices.push_back(bytes.size());
    }
};

// A refusal of a shortener that read from `offset` on: where the chunks
// carry no sources, its position is an offset in the song.
std::uint64_t placed(std::uint64_t refusal, std::uint64_t offset, bool sourced) {
    return sourced ? refusal : refusal + offset;
}

void shorten(Batch& batch) {
    const bool sourced = batch.sourced;
    Collect collect;
    collect.text = &batch.text;
    collect.skipFirst = batch.afterComma;
    music::Shortener shortener(collect);
    std::size_t from = 0;
    for (const std::size_t to : batch.slices) {
        shortener.feed(Chunk{std::string_view(batch.bytes).substr(from, to - from),
                             sourced ? batch.sources.data() + from : nullptr});
        from = to;
    }
    shortener.finish();
    for (const std::uint64_t refusal : shortener.refusals())
        batch.refusals.push_back(placed(refusal, batch.offset, sourced));
}

}  // namespace

struct ParallelShortener::State {
    State(Sink& out, unsigned workers) : out(out), workers(std::max(1u, workers)) {}
    ~State() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    Sink& out;
    unsigned workers;
    bool sourced = false;
    std::uint64_t songOffset = 0;  // bytes of the song taken
    std::vector<std::uint64_t> refusals;

    // The batch being filled.
    std::unique_ptr<Batch> current = std::make_unique<Batch>();
    // A track too long for a batch, being shortened here.
    std::optional<music::Shortener> direct;
    Collect directOut;
    std::uint64_t directOffset = 0;
    std::size_t directRefusals = 0;

    // Batches handed to the workers, in the song's order; those not yet
    // taken; spare ones for reuse.
    std::deque<std::unique_ptr<Batch>> pending;
    std::size_t pendingBytes = 0;
    std::deque<Batch*> queue;
    std::vector<std::unique_ptr<Batch>> spare;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable doneOne;
    bool stopping = false;

    void slice(Chunk chunk);
    void cutAfter(Chunk chunk, std::size_t comma);
    void submit();
    void startWorkers();
    void runWorker();
    void writeDone(bool wait);
    void writeAll();
    void write(Batch& batch);
    void goDirect();
    void takeDirectRefusals();
    void endDirect();
};

void ParallelShortener::State::startWorkers() {
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads.emplace_back([this] { runWorker(); });
        } catch (const std::system_error&) {
            // No more threads: the ones there are do the work (none: the
            // batches are shortened here as they are handed on).
            break;
        }
    }
}

void ParallelShortener::State::runWorker() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        Batch& batch = *queue.front();
        queue.pop_front();
        lock.unlock();
        try {
            shorten(batch);
        } catch (...) {
            batch.failure = std::current_exception();
        }
        lock.lock();
        batch.done = true;
        doneOne.notify_all();
    }
}

// Hands the batch being filled to the workers, once there is room.
void ParallelShortener::State::submit() {
    current->endSlice();
    if (current->bytes.empty()) return current->clear();
    current->sourced = sourced;
    const std::size_t size = current->bytes.size();
    if (threads.empty()) {
        shorten(*current);
        current->done = true;
        write(*current);
        return current->clear();
    }
    {
        const std::lock_guard lock(mutex);
        queue.push_back(current.get());
        pending.push_back(std::move(current));
        pendingBytes += size;
    }
    work.notify_one();
    if (!spare.empty()) {
        current = std::move(spare.back());
        spare.pop_back();
    } else {
        current = std::make_unique<Batch>();
    }
    writeDone(false);
    while (pending.size() > kBatchesPerWorker * threads.size() || pendingBytes > kPendingBytes) writeDone(true);
}

// Writes the batches done at the head of the song; with `wait`, waits for
// the first one.
void ParallelShortener::State::writeDone(bool wait) {
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex);
            if (pending.empty()) return;
            if (wait) doneOne.wait(lock, [&] { return pending.front()->done; });
            if (!pending.front()->done) return;
            batch = std::move(pending.front());
            pending.pop_front();
            pendingBytes -= batch->bytes.size();
        }
        wait = false;
        write(*batch);
        batch->clear();
        // A batch that held a long track gives its memory back.
        if (batch->bytes.capacity() <= 2 * kBatchBytes + kSlice) spare.push_back(std::move(batch));
    }
}

void ParallelShortener::State::writeAll() {
    while (!pending.empty()) writeDone(true);
}

void ParallelShortener::State::write(Batch& batch) {
    if (batch.failure) std::rethrow_exception(batch.failure);
    if (!batch.text.empty()) out.feed(Chunk{batch.text});
    refusals.insert(refusals.end(), batch.refusals.begin(), batch.refusals.end());
}

// One slice, as a single shortener would read it: into the batch being
// filled, cut at a comma once the batch is full enough.
void ParallelShortener::State::slice(Chunk chunk) {
    const std::string_view bytes = chunk.bytes;
    if (direct) {
        const std::size_t comma = bytes.find(',');
        if (comma == std::string_view::npos) {
            direct->feed(chunk);
            takeDirectRefusals();
            songOffset += bytes.size();
            return;
        }
        direct->feed(chunk.slice(0, comma + 1));
        endDirect();
        return cutAfter(chunk, comma);
    }
    const std::size_t filled = current->bytes.size();
    if (filled + bytes.size() >= kBatchBytes) {
        const std::size_t comma = bytes.find(',', filled >= kBatchBytes ? 0 : kBatchBytes - filled);
        if (comma != std::string_view::npos) {
            current->append(chunk.slice(0, comma + 1), sourced);
            current->endSlice();
            submit();
            return cutAfter(chunk, comma);
        }
    }
    current->append(chunk, sourced);
    current->endSlice();
    songOffset += bytes.size();
    if (current->bytes.size() > kLongestBatch) goDirect();
}

// The next batch starts with the comma at `comma` of this slice, and the
// rest of the slice after it.
void ParallelShortener::State::cutAfter(Chunk chunk, std::size_t comma) {
    current->offset = songOffset + comma;
    current->afterComma = true;
    current->append(chunk.slice(comma), sourced);
    current->endSlice();
    songOffset += chunk.bytes.size();
}

// The batch being filled holds a track too long for a batch: it and the
// rest of that track are shortened here, after every batch before it.
void ParallelShortener::State::goDirect() {
    writeAll();
    directOut = Collect{};
    directOut.next = &out;
    directOut.skipFirst = current->afterComma;
    directOffset = current->offset;
    directRefusals = 0;
    direct.emplace(directOut);
    std::size_t from = 0;
    for (const std::size_t to : current->slices) {
        direct->feed(Chunk{std::string_view(current->bytes).substr(from, to - from),
                           sourced ? current->sources.data() + from : nullptr});
        from = to;
        takeDirectRefusals();
    }
    current->clear();
    current->bytes.shrink_to_fit();
    current->sources.shrink_to_fit();
}

void ParallelShortener::State::takeDirectRefusals() {
    const std::vector<std::uint64_t>& found = direct->refusals();
    for (; directRefusals < found.size(); ++directRefusals)
        refusals.push_back(placed(found[directRefusals], directOffset, sourced));
}

void ParallelShortener::State::endDirect() {
    direct->finish();
    takeDirectRefusals();
    direct.reset();
}

ParallelShortener::ParallelShortener(Sink& out, unsigned workers) : state_(std::make_unique<State>(out, workers)) {
    state_->startWorkers();
}
ParallelShortener::~ParallelShortener() = default;

void ParallelShortener::feed(Chunk chunk) {
    State& state = *state_;
    if (chunk.sources != nullptr) state.sourced = true;
    for (std::size_t at = 0; at < chunk.bytes.size(); at += kSlice) state.slice(chunk.slice(at, kSlice));
    state.writeDone(false);
}

void ParallelShortener::finish() {
    State& state = *state_;
    if (state.direct) {
        state.endDirect();
    } else {
        state.submit();
    }
    state.writeAll();
    state.songOffset = 0;
    state.out.finish();
}

void ParallelShortener::outside(Chunk chunk) {
    state_->writeAll();
    state_->out.outside(chunk);
}

const std::vector<std::uint64_t>& ParallelShortener::refusals() const { return state_->refusals; }

}  // namespace mmlconv::song
