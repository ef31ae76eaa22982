// What mmlconv-file shows instead of the result.
#include "mmlconv-file/shows.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "io/shared/block_sizes.hpp"
#include "io/shared/helper_threads.hpp"
#include "mmlconv-file/reports.hpp"
#include "music/shortener.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv::file_tool {

namespace {

// How much of a line (or word) each of its texts shows: the input and what
// every pass wrote of it. A longer line is shown in part, with a line that
// says so, so that a line of any length is shown in the same few MiB.
constexpr std::size_t kShownPart = std::size_t{1} << 20;

}  // namespace

// One text of a line as it comes: its first kShownPart bytes, and how long
// it is. A line's CR before its line feed is layout, not shown.
class ShownText {
public:
    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        kept_.append(bytes.substr(0, kShownPart - std::min(kShownPart, kept_.size())));
        size_ += bytes.size();
        last_ = bytes.back();
    }
    std::string_view shown() const {
        std::string_view text = kept_;
        return size_ == text.size() && last_ == '\r' ? text.substr(0, text.size() - 1) : text;
    }
    // Whether bytes are missing from what is shown (beyond a final CR).
    bool cut() const { return size_ > kept_.size() + (last_ == '\r' ? 1 : 0); }
    bool onlyLayout() const { return findFirst(kept_, 0, isNotLayout) == kept_.size() && !cut(); }

private:
    std::string kept_;
    std::uint64_t size_ = 0;
    char last_ = 0;
};

// The lines of a FILE (or its words) as they come out of each pass: each
// pass's text is cut at its line feeds (no pass writes one), and a line is
// shown once the last pass has written it whole, by when every other has
// too.
struct StepShow::Lines {
    struct Pass final : Sink {
        ShownText line;
        std::deque<ShownText> done;
        void feed(Chunk chunk) override {
            for (std::string_view bytes = chunk.bytes; !bytes.empty();) {
                const std::size_t end = bytes.find('\n');
                line.append(bytes.substr(0, end));
                if (end == std::string_view::npos) return;
                endLine();
                bytes.remove_prefix(end + 1);
            }
        }
        // A song's end is no line's: a FILE's songs may share a line.
        void finish() override {}
        // The line ends without a line feed: at the end of the FILE, or of
        // a word.
        void endLine() {
            done.push_back(std::move(line));
            line = {};
        }
    };

    // The conversion, to its step and to the shortener, whose text is the
    // last step; what stands outside every song to both as it stands.
    struct Shortening final : Sink {
        Pass& converted;
        Pass& shortened;
        music::Shortener shortener;
        Shortening(Pass& converted, Pass& shortened)
            : converted(converted), shortened(shortened), shortener(shortened) {}
        void feed(Chunk chunk) override {
            converted.feed(chunk);
            shortener.feed(chunk);
        }
        void finish() override { shortener.finish(); }
        void outside(Chunk chunk) override {
            converted.feed(chunk);
            shortened.feed(chunk);
        }
    };

    Lines(TextUnit unit, bool shorten)
        : shortening(shorten ? std::make_unique<Shortening>(passes[kPassCount - 1], shortened) : nullptr),
          text(sinks(), unit),
          wordSteps(sinks(), false) {}

    std::array<Sink*, kPassCount> sinks() {
        std::array<Sink*, kPassCount> all;
        for (std::size_t i = 0; i < kPassCount; ++i) all[i] = &passes[i];
        if (shortening) all[kPassCount - 1] = shortening.get();
        return all;
    }
    // Every step's line ends.
    void endLines() {
        for (Pass& pass : passes) pass.endLine();
        if (shortening) shortened.endLine();
    }

    std::array<Pass, kPassCount> passes;
    Pass shortened;
    std::unique_ptr<Shortening> shortening;
    TextStepsConverter text;   // a FILE's songs (or lines)
    StepsConverter wordSteps;  // with --each-word, each word as the console converts it
    ShownText input;           // the line being read
    std::uint64_t lineStart = 0, position = 0;
    // The lines read and not yet shown, each with the MML@ songs it holds
    // bytes of, where the FILE holds songs ("song 2: ", "songs 2-3: ").
    std::deque<std::pair<ShownText, std::string>> inputs;
};

// Each word of a FILE, as the splitter cuts it, through the passes as it
// comes, as the console converts it, and shown at its end.
struct StepShow::Words {
    explicit Words(StepShow& shows) : shows(shows) {}

    void between(std::string_view) {}
    void startUnit() {}
    void feedUnit(std::string_view bytes) {
        Lines& lines = *shows.lines_;
        lines.wordSteps.feed(bytes);
        lines.input.append(bytes);
    }
    void finishUnit(std::string_view last) {
        feedUnit(last);
        Lines& lines = *shows.lines_;
        lines.wordSteps.finish();
        lines.endLines();
        shows.endLine();
    }

    StepShow& shows;
    UnitSplitter splitter{TextUnit::kWord};
};

StepShow::StepShow(io::BlockWriter& out, TextUnit unit, bool shorten) : out_(out), unit_(unit), shorten_(shorten) {
    restart();
}

StepShow::~StepShow() = default;

void StepShow::restart() {
    lines_ = std::make_unique<Lines>(unit_, shorten_);
    if (unit_ == TextUnit::kWord) words_ = std::make_unique<Words>(*this);
}

void StepShow::show(const ShownText& text, std::string_view songs, const std::array<ShownText, kPassCount>& steps,
                    const ShownText* shortened) {
    if (text.onlyLayout()) return;
    if (shownAny_) put(out_, "\n");
    shownAny_ = true;
    put(out_, songs);
    put(out_, text.shown());
    put(out_, "\n");
    bool cut = text.cut();
    for (std::size_t i = 0; i < kPassCount; ++i) {
        put(out_, "  ");
        put(out_, kPasses[i].name);
        put(out_, ": ");
        put(out_, steps[i].shown());
        put(out_, "\n");
        cut = cut || steps[i].cut();
    }
    if (shortened != nullptr) {
        put(out_, "  shortened: ");
        put(out_, shortened->shown());
        put(out_, "\n");
        cut = cut || shortened->cut();
    }
    if (cut) put(out_, unit_ == TextUnit::kWord ? kWordShownInPart : kLineShownInPart);
}

// A line is shown once every pass has written it.
void StepShow::showWritten() {
    Lines& lines = *lines_;
    // The shortener writes a line once no later choice can change it.
    const auto written = [&] {
        return !lines.passes[kPassCount - 1].done.empty() && (!lines.shortening || !lines.shortened.done.empty());
    };
    while (!lines.inputs.empty() && written()) {
        std::array<ShownText, kPassCount> steps;
        for (std::size_t i = 0; i < kPassCount; ++i) {
            steps[i] = std::move(lines.passes[i].done.front());
            lines.passes[i].done.pop_front();
        }
        ShownText shortened;
        if (lines.shortening) {
            shortened = std::move(lines.shortened.done.front());
            lines.shortened.done.pop_front();
        }
        show(lines.inputs.front().first, lines.inputs.front().second, steps, lines.shortening ? &shortened : nullptr);
        lines.inputs.pop_front();
    }
}

// The line (or word) being read is whole.
void StepShow::endLine() {
    Lines& lines = *lines_;
    // The MML@ songs the line holds bytes of, its MML@ and ";" among them.
    std::string songs;
    if (lines.text.holdsSongs()) {
        std::uint64_t first = 0, last = 0;
        std::uint64_t number = lines.text.firstSong();
        for (const TextStepsConverter::Song& song : lines.text.songs()) {
            if (song.start < lines.position && song.end > lines.lineStart) {
                if (first == 0) first = number;
                last = number;
            }
            ++number;
        }
        if (first != 0) {
            songs = first == last ? "song " + std::to_string(first) + ": "
                                  : "songs " + std::to_string(first) + "-" + std::to_string(last) + ": ";
        }
        lines.text.forgetSongs(lines.position);
    }
    lines.inputs.emplace_back(std::move(lines.input), std::move(songs));
    lines.input = {};
    lines.lineStart = lines.position;
    showWritten();
}

void StepShow::feed(std::string_view bytes) {
    if (words_) return words_->splitter.feed(bytes, *words_);
    Lines& lines = *lines_;
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        lines.input.append(line);
        if (end == std::string_view::npos) {
            lines.text.feed(line);
            lines.position += line.size();
            break;
        }
        lines.text.feed(rest.substr(0, end + 1));
        lines.position += end + 1;
        rest.remove_prefix(end + 1);
        endLine();
    }
}

void StepShow::finish() {
    Lines& lines = *lines_;
    if (words_) {
        words_->splitter.finish(*words_);
    } else {
        lines.text.finish();
        lines.endLines();
        endLine();
    }
    restart();
}

void StepShow::abandon() { restart(); }

// The lines of the notes handed on, written on a thread of its own (or, where
// none could start, by the reading thread as it hands them on).
struct NoteShow::Writer {
    struct Block {
        std::vector<music::Note> notes;
        std::uint64_t song = 0;
    };
    static constexpr std::size_t kWaiting = 4;  // blocks handed on and not yet written, at most
    // The lines, written in place.
    static constexpr std::size_t kLinesHeld = io::kWriteBlock;

    explicit Writer(io::BlockWriter& out) : out(out) {
        try {
            io::HelperThreadStart helper;
            thread = std::thread([this] { writeAll(); });
        } catch (const std::system_error&) {
            // The lines are then written as the notes are handed on.
        }
    }
    ~Writer() {
        if (!thread.joinable()) return;
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        given.notify_one();
        thread.join();
    }

    // The lines go out a write's worth at a time, which the output sends as
    // they are, without a copy; the last of them once the notes are written.
    void write(const std::vector<music::Note>& notes, std::uint64_t song) {
        for (const music::Note& note : notes) {
            used = static_cast<std::size_t>(noteLines.write(note, song, lines.get() + used) - lines.get());
            if (used >= kLinesHeld) showLines();
        }
    }
    void showLines() {
        if (used == 0) return;
        const std::size_t shown = used;
        used = 0;
        put(out, std::string_view(lines.get(), shown));
    }

    // Hands `notes` on, and gives back an empty vector with room for a block.
    std::vector<music::Note> handOn(std::vector<music::Note>&& notes, std::uint64_t song) {
        if (!thread.joinable()) {
            write(notes, song);
            showLines();
            notes.clear();
            return std::move(notes);
        }
        std::unique_lock lock(mutex);
        taken.wait(lock, [&] { return waiting.size() < kWaiting || done; });
        // Only a failure ends the thread before the text does.
        if (done) std::rethrow_exception(failure);
        waiting.push_back({std::move(notes), song});
        std::vector<music::Note> next;
        if (!spare.empty()) {
            next = std::move(spare.back());
            spare.pop_back();
        }
        lock.unlock();
        given.notify_one();
        next.clear();
        next.reserve(kBlockNotes);
        return next;
    }

    void finish() {
        if (!thread.joinable()) return;
        {
            std::unique_lock lock(mutex);
            ended = true;
            given.notify_one();
            taken.wait(lock, [&] { return done; });
        }
        thread.join();
        if (failure) std::rethrow_exception(failure);
    }

    void writeAll() {
        std::exception_ptr failed;
        try {
            for (;;) {
                std::unique_lock lock(mutex);
                given.wait(lock, [&] { return !waiting.empty() || ended; });
                if (waiting.empty()) break;
                Block block = std::move(waiting.front());
                waiting.pop_front();
                lock.unlock();
                taken.notify_one();
                write(block.notes, block.song);
                lock.lock();
                spare.push_back(std::move(block.notes));
            }
            showLines();
        } catch (...) {
            failed = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            failure = failed;
            done = true;
        }
        taken.notify_one();
    }

    io::BlockWriter& out;
    music::NoteLines noteLines;
    std::unique_ptr<char[]> lines = std::make_unique<char[]>(kLinesHeld + music::NoteLines::kLineRoom);
    std::size_t used = 0;
    std::mutex mutex;
    std::condition_variable given, taken;
    std::deque<Block> waiting;
    std::vector<std::vector<music::Note>> spare;  // the notes' room of blocks written
    bool ended = false, done = false;
    std::exception_ptr failure;
    std::thread thread;
};

NoteShow::NoteShow(io::BlockWriter& out, music::Dialect dialect, Reading reading)
    : Listener(music::heard::kNotes | music::heard::kNotesWithoutSeconds), writer_(std::make_unique<Writer>(out)) {
    held_.reserve(kBlockNotes);
    if (reading == Reading::kOwn) reader_.emplace(*this, dialect);
}

NoteShow::~NoteShow() = default;

void NoteShow::handOn() {
    if (held_.empty()) return;
    held_ = writer_->handOn(std::move(held_), heldSong_);
}

void NoteShow::finish() {
    handOn();
    writer_->finish();
}

}  // namespace mmlconv::file_tool
