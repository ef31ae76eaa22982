#include "song/checking_thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/converter.hpp"
#include "pipeline/songs.hpp"
#include "song/checked_conversion.hpp"
#include "song/parts_checking.hpp"

namespace mmlconv::song {

namespace {

// Items handed from one thread to the next through a ring of slots: the
// giver fills the slot past those waiting (`room`) and counts it in
// (`give`); the taker swaps the oldest out (`take`), so that each slot keeps
// the memory of what it held for the next. `end` says nothing more comes;
// `stop` wakes both sides for good.
template <typename Item>
class Handover {
public:
    explicit Handover(std::size_t slots) : slots_(std::max<std::size_t>(slots, 1)) {}

    // The slot to fill, once there is room; null once stopped. Until `give`,
    // it is the giver's alone.
    Item* room() {
        std::unique_lock lock(mutex_);
        taken_.wait(lock, [&] { return waiting_ < slots_.size() || stopped_; });
        return stopped_ ? nullptr : &slots_[(oldest_ + waiting_) % slots_.size()];
    }
    void give() {
        {
            std::lock_guard lock(mutex_);
            ++waiting_;
        }
        given_.notify_one();
    }
    // False once the giver has ended and everything is taken, or once stopped.
    bool take(Item& item) {
        std::unique_lock lock(mutex_);
        given_.wait(lock, [&] { return waiting_ > 0 || ended_ || stopped_; });
        if (stopped_ || waiting_ == 0) return false;
        std::swap(item, slots_[oldest_]);
        oldest_ = (oldest_ + 1) % slots_.size();
        --waiting_;
        lock.unlock();
        taken_.notify_one();
        return true;
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        given_.notify_one();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        given_.notify_all();
        taken_.notify_all();
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable taken_, given_;
    std::vector<Item> slots_;
    std::size_t oldest_ = 0, waiting_ = 0;
    bool ended_ = false, stopped_ = false;
};

// A stretch of what the checker is to hear, in order: blocks of the input,
// and the calls the conversion with sources made of its sink, with their
// bytes and sources.
struct Calls {
    enum class Kind : std::uint8_t { kInput, kFeed, kOutside, kFinish };
    struct Call {
        Kind kind;
        bool sourced;
        std::size_t size;
    };
    std::vector<Call> calls;
    std::string bytes;
    std::vector<Source> sources;

    void add(Kind kind, Chunk chunk) {
        calls.push_back({kind, chunk.sources != nullptr, chunk.bytes.size()});
        bytes.append(chunk.bytes);
        if (chunk.sources != nullptr) sources.insert(sources.end(), chunk.sources, chunk.sources + chunk.bytes.size());
    }
    void clear() {
        calls.clear();
        bytes.clear();
        sources.clear();
    }
    // Makes the calls again, into `checker` and `checked`.
    void replay(findings::Checker& checker, CheckedConversion& checked) const {
        static constexpr Source kNoSource{};
        std::size_t at = 0, sourceAt = 0;
        for (const Call& call : calls) {
            const std::string_view part(bytes.data() + at, call.size);
            const Source* source = !call.sourced ? nullptr : call.size == 0 ? &kNoSource : &sources[sourceAt];
            switch (call.kind) {
                case Kind::kInput:
                    checker.feedInput(part);
                    break;
                case Kind::kFeed:
                    checked.feed({part, source});
                    break;
                case Kind::kOutside:
                    checked.outside({part, source});
                    break;
                case Kind::kFinish:
                    checked.finish();
                    break;
            }
            at += call.size;
            if (call.sourced) sourceAt += call.size;
        }
    }
};

// A stretch of the conversion is handed on at the end of each block, and
// before it would hold more than this many bytes (and eight times as many
// in their sources) or more than the one chunk that is larger: a chunk is
// heard whole, as the conversion wrote it.
constexpr std::size_t kStretch = 64 * 1024;

// Thrown where a thread finds the next one stopped, to leave what it is doing.
struct Stopped {};

}  // namespace

struct CheckingThread::State {
    State(findings::Checker& c, Options options)
        : checker(c),
          unit(options.unit),
          partSize(std::max<std::size_t>(options.partSize, 1)),
          blocks(options.slots),
          stretches(options.slots) {}

    // The conversion with sources, recorded for the checking thread.
    struct Recorder final : Sink {
        State& state;
        explicit Recorder(State& s) : state(s) {}
        void feed(Chunk chunk) override { state.record(Calls::Kind::kFeed, chunk); }
        void finish() override { state.record(Calls::Kind::kFinish, {}); }
        void outside(Chunk chunk) override { state.record(Calls::Kind::kOutside, chunk); }
    };

    void record(Calls::Kind kind, Chunk chunk) {
        if (filling.bytes.size() + chunk.bytes.size() > kStretch) handOn();
        filling.add(kind, chunk);
    }
    void handOn() {
        if (filling.calls.empty()) return;
        Calls* slot = stretches.room();
        if (slot == nullptr) throw Stopped{};
        std::swap(*slot, filling);
        stretches.give();
        filling.clear();
    }

    void convert();
    bool inParts();
    void check();
    // What failed first on a thread; every thread then stops.
    void fail(std::exception_ptr failure);

    findings::Checker& checker;
    TextUnit unit;
    std::size_t partSize;
    // Where the text may be checked in parts, on how many threads, and its
    // first blocks, held until it is known whether it is.
    unsigned partThreads = 0;
    std::vector<std::string> held;
    Handover<std::string> blocks;
    Handover<Calls> stretches;
    Calls filling;  // the converting thread's
    std::mutex failed;
    std::exception_ptr failure;
    std::thread converting, checking;
    // Where no thread could start, the check on the caller's thread.
    std::optional<CheckedConversion> inLine;
    std::optional<TextConverter> inLineConverter;
};

void CheckingThread::State::fail(std::exception_ptr what) {
    {
        std::lock_guard lock(failed);
        if (!failure) failure = what;
    }
    blocks.stop();
    stretches.stop();
}

// Where the text holds MML@ songs, or its first `partSize` bytes a comma,
// its conversion is checked in parts, on threads started here (a helper's,
// as this one is); otherwise, or where they cannot start, as one, on the
// threads here.
bool CheckingThread::State::inParts() {
    if (partThreads == 0) return false;
    struct Nothing {
        void startSong() {}
        void feedSong(std::string_view) {}
        void outside(std::string_view) {}
        void finishSong(bool) {}
    } nothing;
    SongSplitter songs;
    std::size_t size = 0;
    bool comma = false;
    for (std::string block; ((size < partSize && !comma) || !songs.decided()) && blocks.take(block);) {
        comma = comma || block.find(',') < partSize - std::min(size, partSize);
        size += block.size();
        songs.feed(block, nothing);
        held.push_back(std::move(block));
    }
    if (blocks.stopped()) throw Stopped{};
    if (!songs.decided()) songs.finish(nothing);
    if (!comma && !songs.holdsSongs()) return false;
    std::optional<PartsChecking> parts;
    try {
        parts.emplace(checker, PartsChecking::Options{.threads = partThreads, .partSize = partSize});
    } catch (const std::system_error&) {
        return false;
    }
    for (const std::string& block : held) parts->feed(block);
    held.clear();
    for (std::string block; blocks.take(block);) parts->feed(block);
    if (blocks.stopped()) throw Stopped{};
    parts->finish();
    parts.reset();
    stretches.end();
    return true;
}

void CheckingThread::State::convert() {
    try {
        if (inParts()) return;
        Recorder recorder(*this);
        TextConverter converter(recorder, unit, true);
        for (std::string& block : held) {
            filling.add(Calls::Kind::kInput, Chunk{block});
            converter.feed(block);
            handOn();
        }
        held.clear();
        std::string block;
        while (blocks.take(block)) {
            filling.add(Calls::Kind::kInput, Chunk{block});
            converter.feed(block);
            handOn();
        }
        if (blocks.stopped()) return;
        converter.finish();
        handOn();
        stretches.end();
    } catch (const Stopped&) {
    } catch (...) {
        fail(std::current_exception());
    }
}

void CheckingThread::State::check() {
    try {
        CheckedConversion checked(&checker, {});
        Calls stretch;
        while (stretches.take(stretch)) stretch.replay(checker, checked);
        if (!stretches.stopped()) checker.finish();
    } catch (...) {
        fail(std::current_exception());
    }
}

CheckingThread::CheckingThread(findings::Checker& checker, Options options)
    : state_(std::make_unique<State>(checker, options)) {
    State& state = *state_;
    const unsigned cores = std::thread::hardware_concurrency();
    if (options.unit == TextUnit::kSong && checker.partOptions())
        state.partThreads = options.partThreads.value_or(cores > 3 ? cores - 2 : 0);
    try {
        state.checking = std::thread([&state] { state.check(); });
        state.converting = std::thread([&state] { state.convert(); });
    } catch (const std::system_error&) {
        // Where no thread can start (the system is out of them, or of the
        // memory for one more stack), the caller checks each block itself.
        state.blocks.stop();
        state.stretches.stop();
        if (state.checking.joinable()) state.checking.join();
        state.inLine.emplace(&checker, CheckedConversion::Outputs{});
        state.inLineConverter.emplace(*state.inLine, options.unit, true);
    }
}

CheckingThread::~CheckingThread() {
    State& state = *state_;
    state.blocks.stop();
    state.stretches.stop();
    if (state.converting.joinable()) state.converting.join();
    if (state.checking.joinable()) state.checking.join();
}

void CheckingThread::feed(std::string_view block) {
    State& state = *state_;
    if (state.inLine) {
        state.checker.feedInput(block);
        return state.inLineConverter->feed(block);
    }
    std::string* slot = state.blocks.room();
    // Only a failure stops the threads before the text ends.
    if (slot == nullptr) {
        std::lock_guard lock(state.failed);
        std::rethrow_exception(state.failure);
    }
    slot->assign(block);
    state.blocks.give();
}

void CheckingThread::finish() {
    State& state = *state_;
    if (state.inLine) {
        state.inLineConverter->finish();
        return state.checker.finish();
    }
    state.blocks.end();
    state.converting.join();
    state.checking.join();
    if (state.failure) std::rethrow_exception(state.failure);
}

}  // namespace mmlconv::song
