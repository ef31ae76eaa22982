#include "song/parts_checking.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/converter.hpp"
#include "pipeline/songs.hpp"
#include "stage/byte_search.hpp"

namespace mmlconv::song {

namespace {

// Bytes of a part that the reading thread hands on: those of one block.
struct Piece {
    std::string bytes;
    std::uint64_t block;
};

// At most this many bytes of a part wait for its thread; the reading thread
// waits beyond them.
constexpr std::size_t kWaitingBytes = 1 << 20;

// Thrown where a thread finds the work stopped, to leave what it is doing.
struct Stopped {};

}  // namespace

// One part of a song: where it starts, its bytes as they come, and, once
// checked, its checker.
struct Part {
    findings::PartStart start;
    std::uint64_t song = 0;        // the MML@ song it is in, from 1
    std::uint64_t firstTrack = 1;  // the song's track that is the part's track 1
    // Under the state's mutex:
    std::deque<Piece> pieces;
    std::size_t waiting = 0;  // the bytes of `pieces`
    bool closed = false;      // no more pieces come
    bool songEnds = false;    // the song ends with it
    // The block whose conversion the part's end is in: the converter
    // writes a track out at the comma after it, or at the song's end.
    std::uint64_t endBlock = 0;
    bool done = false;
    std::condition_variable more;  // for its thread, at each piece and its end
    // What its checker ended with; the checking thread's until `done`.
    std::vector<findings::Finding> findings;
    std::uint64_t count = 0;
    findings::TrackEnds ends;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> madeBy;
    std::uint64_t size = 0;  // its bytes
};

struct PartsChecking::State {
    State(findings::Checker& c, Options o) : checker(c), options(o), partOptions(*c.partOptions()) {
        options.threads = std::max(options.threads, 1u);
        options.partSize = std::max<std::size_t>(options.partSize, 1);
    }

    // What the song splitter says, for cutting parts.
    struct Splits {
        State& state;
        void startSong() { state.startSong(); }
        void feedSong(std::string_view bytes) { state.songBytes(bytes); }
        void outside(std::string_view bytes) { state.pass(bytes); }
        void finishSong(bool) { state.closePart(true); }
    };

    void run();
    void check(Part& part, findings::Checker& checker, Converter& converter);
    void fail(std::exception_ptr what);
    void stop();
    // (Under the mutex.) Only a failure stops the threads while the text is
    // read.
    [[noreturn]] void throwStopped() {
        std::rethrow_exception(failure ? failure : std::make_exception_ptr(std::runtime_error("stopped")));
    }
    void throwIfFailed() {
        std::lock_guard lock(mutex);
        if (failure) std::rethrow_exception(failure);
    }

    // The reading thread's.
    void startSong();
    void songBytes(std::string_view bytes);
    void pass(std::string_view bytes);
    void openPart();
    void closePart(bool songEnds);
    void handOn();
    void putTogether(bool all);

    findings::Checker& checker;
    Options options;
    findings::CheckerOptions partOptions;

    std::mutex mutex;
    std::condition_variable forCheckers, forReader;
    std::deque<std::shared_ptr<Part>> parts;  // in order, until put together
    std::deque<std::shared_ptr<Part>> untaken;
    bool stopped = false;
    std::exception_ptr failure;
    std::atomic<bool> full{false};
    std::vector<std::thread> threads;

    // The reading thread's: the songs and parts cut so far, and where the
    // next byte out of the song splitter stands.
    SongSplitter splitter;
    std::shared_ptr<Part> open;
    std::string pending;  // bytes of `open` from the block being read
    std::size_t partBytes = 0;
    std::uint64_t block = 0;
    std::uint64_t position = 0, line = 1, lineStart = 0;
    std::uint64_t song = 0, commas = 0;
    findings::ConversionInParts together{partOptions.kept};
};

void PartsChecking::State::fail(std::exception_ptr what) {
    {
        std::lock_guard lock(mutex);
        if (!failure) failure = what;
    }
    stop();
}

void PartsChecking::State::stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
        for (const std::shared_ptr<Part>& part : parts) part->more.notify_all();
    }
    forCheckers.notify_all();
    forReader.notify_all();
}

void PartsChecking::State::run() {
    try {
        // The converter's output goes to the checker of the part it converts.
        struct Output final : Sink {
            findings::Checker* checker = nullptr;
            void feed(Chunk chunk) override { checker->feedOutput(chunk); }
            void finish() override { checker->finishSong(); }
            void outside(Chunk) override {}
        } output;
        // Made with the first part: a thread of a text not checked in parts
        // takes no memory.
        std::optional<Converter> converter;
        std::uint64_t position = 0;
        for (;;) {
            std::shared_ptr<Part> part;
            {
                std::unique_lock lock(mutex);
                forCheckers.wait(lock, [&] { return stopped || !untaken.empty(); });
                if (stopped) return;
                part = std::move(untaken.front());
                untaken.pop_front();
            }
            findings::CheckerOptions own = partOptions;
            own.part = part->start;
            // Once as many findings as are kept are put together, the rest
            // are only counted.
            if (full.load(std::memory_order_relaxed)) own.kept = 0;
            findings::Checker checker(std::move(own));
            output.checker = &checker;
            if (!converter) converter.emplace(output, ConverterOptions{.trackSources = true, .song = true});
            converter->advance(part->start.position - position);
            check(*part, checker, *converter);
            position = part->start.position + part->size;
            part->findings = checker.findings();
            part->count = checker.count();
            part->ends = checker.partEnds();
            {
                std::lock_guard lock(mutex);
                part->done = true;
            }
            forReader.notify_all();
        }
    } catch (const Stopped&) {
    } catch (...) {
        fail(std::current_exception());
    }
}

// Converts the part with sources and checks it, as its bytes come.
void PartsChecking::State::check(Part& part, findings::Checker& checker, Converter& converter) {
    std::uint64_t endBlock = 0;
    for (;;) {
        Piece piece;
        {
            std::unique_lock lock(mutex);
            part.more.wait(lock, [&] { return stopped || !part.pieces.empty() || part.closed; });
            if (stopped) throw Stopped{};
            if (part.pieces.empty()) {
                endBlock = part.endBlock;
                break;
            }
            piece = std::move(part.pieces.front());
            part.pieces.pop_front();
            part.waiting -= piece.bytes.size();
        }
        forReader.notify_all();
        part.size += piece.bytes.size();
        checker.feedInput(piece.bytes);
        converter.feed(piece.bytes);
        part.madeBy.emplace_back(checker.count(), piece.block);
    }
    converter.finish();
    part.madeBy.emplace_back(checker.count(), endBlock);
}

void PartsChecking::State::startSong() {
    song = splitter.songs();
    commas = 0;
    openPart();
}

// A song's bytes: a part ends before the first comma at least `partSize`
// bytes into it.
void PartsChecking::State::songBytes(std::string_view bytes) {
    std::size_t from = 0;
    for (std::size_t i = findFirst(bytes, 0, [](auto c) { return c == ','; }); i < bytes.size();
         i = findFirst(
             bytes, i + 1, [](auto c) { return c == ','; })) {
        if (partBytes + (i - from) >= options.partSize) {
            pass(bytes.substr(from, i - from));
            pending.append(bytes.substr(from, i - from));
            from = i;
            closePart(false);
            openPart();
        }
        ++commas;
    }
    pass(bytes.substr(from));
    pending.append(bytes.substr(from));
    partBytes += bytes.size() - from;
}

// Bytes out of the splitter, song or not: where the next stands.
void PartsChecking::State::pass(std::string_view bytes) {
    for (std::size_t at = findFirst(bytes, 0, [](auto c) { return c == '\n'; }); at < bytes.size();
         at = findFirst(
             bytes, at + 1, [](auto c) { return c == '\n'; })) {
        ++line;
        lineStart = position + at + 1;
    }
    position += bytes.size();
}

void PartsChecking::State::openPart() {
    // Where parts wait to be put together as many as twice the threads, the
    // oldest is waited for.
    putTogether(false);
    open = std::make_shared<Part>();
    open->start = {position, line, lineStart};
    open->song = song;
    open->firstTrack = commas + 1;
    partBytes = 0;
    {
        std::lock_guard lock(mutex);
        parts.push_back(open);
        untaken.push_back(open);
    }
    forCheckers.notify_one();
}

void PartsChecking::State::closePart(bool songEnds) {
    handOn();
    {
        std::lock_guard lock(mutex);
        open->closed = true;
        open->songEnds = songEnds;
        open->endBlock = block;
    }
    open->more.notify_one();
    open.reset();
}

// The open part's bytes of the block being read, to its thread.
void PartsChecking::State::handOn() {
    if (pending.empty()) return;
    {
        std::unique_lock lock(mutex);
        forReader.wait(lock, [&] { return stopped || open->waiting < kWaitingBytes; });
        if (stopped) throwStopped();
        open->waiting += pending.size();
        open->pieces.push_back({std::move(pending), block});
    }
    pending.clear();
    open->more.notify_one();
}

// Puts together the parts checked, in order: all of them, or only as many
// as leave fewer than twice the threads waiting.
void PartsChecking::State::putTogether(bool all) {
    for (;;) {
        std::shared_ptr<Part> oldest;
        {
            std::unique_lock lock(mutex);
            if (parts.empty()) return;
            if (!parts.front()->done) {
                if (!all && parts.size() < 2 * options.threads) return;
                forReader.wait(lock, [&] { return stopped || parts.front()->done; });
                if (stopped) throwStopped();
            }
            oldest = std::move(parts.front());
            parts.pop_front();
        }
        together.add(oldest->findings, oldest->count, oldest->ends, oldest->madeBy, oldest->song, oldest->firstTrack);
        if (oldest->songEnds) together.finishSong(oldest->song, oldest->endBlock);
        if (together.full()) full.store(true, std::memory_order_relaxed);
    }
}

PartsChecking::PartsChecking(findings::Checker& checker, Options options)
    : state_(std::make_unique<State>(checker, options)) {
    State& state = *state_;
    try {
        for (unsigned i = 0; i < state.options.threads; ++i) state.threads.emplace_back([&state] { state.run(); });
    } catch (...) {
        state.fail(std::current_exception());
        for (std::thread& thread : state.threads) thread.join();
        throw;
    }
}

PartsChecking::~PartsChecking() {
    State& state = *state_;
    state.stop();
    for (std::thread& thread : state.threads) thread.join();
}

void PartsChecking::feed(std::string_view block) {
    State& state = *state_;
    state.throwIfFailed();
    if (state.block == 0) state.checker.checkConversionElsewhere();
    state.checker.feedInput(block);
    State::Splits splits{state};
    state.splitter.feed(block, splits);
    if (state.open) state.handOn();
    state.putTogether(false);
    ++state.block;
}

void PartsChecking::finish() {
    State& state = *state_;
    state.throwIfFailed();
    if (state.block == 0) state.checker.checkConversionElsewhere();
    State::Splits splits{state};
    state.splitter.finish(splits);
    state.putTogether(true);
    state.checker.takeConversionFindings(std::move(state.together));
}

}  // namespace mmlconv::song
