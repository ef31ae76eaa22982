// What mmlconv-file shows instead of the result.
#include "mmlconv-file/shows.hpp"

#include <deque>

#include "mmlconv-file/reports.hpp"
#include "stage/layout.hpp"

namespace mmlconv::file_tool {

// The lines of a song as they come out of each pass: each pass's text is cut
// at its line feeds (no pass writes one), and a line is shown once the last
// pass has written it whole, by when every other has too.
struct StepShow::Lines {
    struct Pass final : Sink {
        std::string line;
        std::deque<std::string> done;
        void write(Chunk chunk) override {
            for (std::string_view bytes = chunk.bytes; !bytes.empty();) {
                const std::size_t end = bytes.find('\n');
                line.append(bytes.substr(0, end));
                if (end == std::string_view::npos) return;
                done.push_back(std::move(line));
                line.clear();
                bytes.remove_prefix(end + 1);
            }
        }
        // The text ends: its last line, with no line end, is whole.
        void end() override {
            done.push_back(std::move(line));
            line.clear();
        }
    };

    explicit Lines(bool eachLine) : eachLine(eachLine), steps(sinks(), true) {}

    std::array<Sink*, kPassCount> sinks() {
        std::array<Sink*, kPassCount> all;
        for (std::size_t i = 0; i < kPassCount; ++i) all[i] = &passes[i];
        return all;
    }

    bool eachLine;
    std::array<Pass, kPassCount> passes;
    StepsConverter steps;
    std::string input;  // the line being read
    std::deque<std::string> inputs;
};

// Each word of a FILE, gathered as the splitter cuts it, and shown whole at
// its end.
struct StepShow::Words {
    explicit Words(StepShow& shows) : shows(shows) {}

    void between(std::string_view) {}
    void startUnit() {}
    void unitBytes(std::string_view bytes) { word.append(bytes); }
    void endUnit(std::string_view last) {
        word.append(last);
        shows.show(word, convertSteps(word));
        word.clear();
    }

    StepShow& shows;
    UnitSplitter splitter{TextUnit::kWord};
    std::string word;
};

StepShow::StepShow(files::BlockWriter& out, TextUnit unit) : out_(out), unit_(unit) {
    if (unit_ != TextUnit::kWord) {
        lines_ = std::make_unique<Lines>(unit_ == TextUnit::kLine);
    } else {
        words_ = std::make_unique<Words>(*this);
    }
}

StepShow::~StepShow() = default;

void StepShow::show(std::string_view text, const std::array<std::string, kPassCount>& steps) {
    // A line's CR before its line feed is layout, not shown.
    auto shown = [](std::string_view line) {
        return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    };
    if (findFirst(text, 0, isNotLayout) == text.size()) return;
    if (shownAny_) put(out_, "\n");
    shownAny_ = true;
    put(out_, shown(text));
    put(out_, "\n");
    for (std::size_t i = 0; i < kPassCount; ++i) {
        put(out_, "  ");
        put(out_, kPasses[i].name);
        put(out_, ": ");
        put(out_, shown(steps[i]));
        put(out_, "\n");
    }
}

// A line is shown once every pass has written it.
void StepShow::showWritten() {
    Lines& lines = *lines_;
    while (!lines.inputs.empty() && !lines.passes[kPassCount - 1].done.empty()) {
        std::array<std::string, kPassCount> steps;
        for (std::size_t i = 0; i < kPassCount; ++i) {
            steps[i] = std::move(lines.passes[i].done.front());
            lines.passes[i].done.pop_front();
        }
        show(lines.inputs.front(), steps);
        lines.inputs.pop_front();
    }
}

void StepShow::feed(std::string_view bytes) {
    if (words_) return words_->splitter.feed(bytes, *words_);
    Lines& lines = *lines_;
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Each line a song: it ends at its line feed, which goes past the
        // passes; a song's line feeds go through them.
        lines.steps.feed(lines.eachLine || end == std::string_view::npos ? line : rest.substr(0, end + 1));
        lines.input.append(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
        lines.inputs.push_back(std::move(lines.input));
        lines.input.clear();
        if (lines.eachLine) lines.steps.finish();
        showWritten();
    }
}

void StepShow::finish() {
    if (words_) {
        words_->splitter.finish(*words_);
        return;
    }
    Lines& lines = *lines_;
    lines.steps.finish();
    lines.inputs.push_back(std::move(lines.input));
    showWritten();
    lines_ = std::make_unique<Lines>(lines.eachLine);
}

void StepShow::abandon() {
    if (words_) words_ = std::make_unique<Words>(*this);
    if (lines_) lines_ = std::make_unique<Lines>(lines_->eachLine);
}

void NoteShow::note(const music::Note& note) {
    put(out_, music::formatNote(note));
    put(out_, "\n");
}

}  // namespace mmlconv::file_tool
