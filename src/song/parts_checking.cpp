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

// What the reading thread hands on of a part, from one block: song bytes,
// bytes between songs and songs' ends, in order, and all the bytes.
struct Piece {
    enum class Kind : std::uint8_t { kSong, kBetween, kSongEnd };
    struct Stretch {
        Kind kind;
        std::size_t size;
    };
    std::vector<Stretch> stretches;
    std::string bytes;
    std::uint64_t block = 0;

    void add(Kind kind, std::string_view more) {
        if (!stretches.empty() && stretches.back().kind == kind && kind != Kind::kSongEnd) {
            stretches.back().size += more.size();
        } else {
            stretches.push_back({kind, more.size()});
        }
        bytes.append(more);
    }
    bool empty() const { return stretches.empty(); }
};

// At most this many bytes of a part wait for its thread; the reading thread
// waits beyond them.
constexpr std::size_t kWaitingBytes = 1 << 20;

// Thrown where a thread finds the work stopped, to leave what it is doing.
struct Stopped {};

}  // namespace

// One part of a text's songs: where it starts, its bytes as they come, and,
// once checked, what its checker ended with.
struct Part {
    findings::PartStart start;
    // Under the state's mutex:
    std::deque<Piece> pieces;
    std::size_t waiting = 0;  // the bytes of `pieces`
    bool closed = false;      // no more pieces come
    bool inSong = false;      // it ends inside a song, before a comma
    // The block whose conversion the part's end is in: the converter
    // writes a track out at the comma after it.
    std::uint64_t endBlock = 0;
    bool done = false;
    std::condition_variable more;  // for its thread, at each piece and its end
    // Its songs and tracks, and, once `done`, what it found.
    findings::ConversionInParts::Part found;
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
        void outside(std::string_view bytes) { state.between(bytes); }
        void finishSong(bool) { state.finishSong(); }
    };

    void run();
    void check(Part& part, findings::Checker& checker, Converter& converter, bool& partEnds);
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
    void between(std::string_view bytes);
    void finishSong();
    void pass(std::string_view bytes);
    void openPart(bool inSong);
    void closePart(bool inSong);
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
    Piece pending;  // of `open`, from the block being read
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
        // Its end is a song's, or the part's inside a song.
        struct Output final : Sink {
            findings::Checker* checker = nullptr;
            bool partEnds = false;
            void feed(Chunk chunk) override { checker->feedOutput(chunk); }
            void finish() override { partEnds ? checker->finishPart() : checker->finishSong(); }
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
            check(*part, checker, *converter, output.partEnds);
            position = part->start.position + part->size;
            findings::ConversionInParts::Part& found = part->found;
            found.findings = checker.findings();
            found.count = checker.count();
            found.songs = checker.partSongs();
            if (part->inSong) found.open = checker.partEnds();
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
void PartsChecking::State::check(Part& part, findings::Checker& checker, Converter& converter, bool& partEnds) {
    for (;;) {
        Piece piece;
        {
            std::unique_lock lock(mutex);
            part.more.wait(lock, [&] { return stopped || !part.pieces.empty() || part.closed; });
            if (stopped) throw Stopped{};
            if (part.pieces.empty()) break;
            piece = std::move(part.pieces.front());
            part.pieces.pop_front();
            part.waiting -= piece.bytes.size();
        }
        forReader.notify_all();
        std::size_t at = 0;
        for (const Piece::Stretch& stretch : piece.stretches) {
            const std::string_view bytes = std::string_view(piece.bytes).substr(at, stretch.size);
            at += stretch.size;
            switch (stretch.kind) {
                case Piece::Kind::kSong:
                    checker.feedInput(bytes);
                    converter.feed(bytes);
                    break;
                case Piece::Kind::kBetween:
                    // Placed, not converted.
                    checker.feedInput(bytes);
                    converter.advance(bytes.size());
                    break;
                case Piece::Kind::kSongEnd:
                    partEnds = false;
                    converter.finish();
                    part.found.songEndBlocks.push_back(piece.block);
                    break;
            }
        }
        part.size += piece.bytes.size();
        part.found.madeBy.emplace_back(checker.count(), piece.block);
    }
    if (part.inSong) {
        partEnds = true;
        converter.finish();
        part.found.madeBy.emplace_back(checker.count(), part.endBlock);
    }
}

// A song starts: where the part holds `partSize` bytes or more, a new part
// starts with the song.
void PartsChecking::State::startSong() {
    song = splitter.songs();
    commas = 0;
    if (open && partBytes >= options.partSize) closePart(false);
    if (!open) openPart(false);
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
            pending.add(Piece::Kind::kSong, bytes.substr(from, i - from));
            from = i;
            closePart(true);
            openPart(true);
        }
        ++commas;
    }
    pass(bytes.substr(from));
    pending.add(Piece::Kind::kSong, bytes.substr(from));
    partBytes += bytes.size() - from;
}

// Bytes between songs: to the part open, to place what it finds after them.
void PartsChecking::State::between(std::string_view bytes) {
    pass(bytes);
    if (!open) return;
    pending.add(Piece::Kind::kBetween, bytes);
    partBytes += bytes.size();
}

void PartsChecking::State::finishSong() { pending.add(Piece::Kind::kSongEnd, {}); }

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

// A part starts here, inside a song (at a comma) or with one.
void PartsChecking::State::openPart(bool inSong) {
    // Where parts wait to be put together as many as twice the threads, the
    // oldest is waited for.
    putTogether(false);
    open = std::make_shared<Part>();
    open->start = {position, line, lineStart};
    open->found.firstSong = song;
    open->found.firstTrack = inSong ? commas + 1 : 1;
    partBytes = 0;
    {
        std::lock_guard lock(mutex);
        parts.push_back(open);
        untaken.push_back(open);
    }
    forCheckers.notify_one();
}

// The open part ends: inside a song, before a comma, or after its songs.
void PartsChecking::State::closePart(bool inSong) {
    handOn();
    {
        std::lock_guard lock(mutex);
        open->closed = true;
        open->inSong = inSong;
        open->endBlock = block;
    }
    open->more.notify_one();
    open.reset();
}

// The open part's bytes of the block being read, to its thread.
void PartsChecking::State::handOn() {
    if (pending.empty()) return;
    pending.block = block;
    {
        std::unique_lock lock(mutex);
        forReader.wait(lock, [&] { return stopped || open->waiting < kWaitingBytes; });
        if (stopped) throwStopped();
        open->waiting += pending.bytes.size();
        open->pieces.push_back(std::move(pending));
    }
    pending = {};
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
        together.add(oldest->found);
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
    if (state.open) state.closePart(false);
    state.putTogether(true);
    state.checker.takeConversionFindings(std::move(state.together));
}

}  // namespace mmlconv::song
