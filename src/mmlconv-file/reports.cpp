// What mmlconv-file reports, and the steps it shows.
#include "mmlconv-file/reports.hpp"

#include <algorithm>

#include "passes/passes.hpp"

namespace mmlconv::file_tool {

void Reports::failure(std::string_view name, std::string_view reason) {
    note(name, reason);
    failed_ = true;
}

void Reports::note(std::string_view name, std::string_view text) {
    files::writeErrorLine(std::string(kProgram) + ": " + std::string(name) + ": " + std::string(text));
}

void put(files::BlockWriter& writer, std::string_view bytes) {
    try {
        writer.write(bytes);
    } catch (const files::FileError& error) {
        throw WriteFailure{error.what()};
    }
}

// ---------------------------------------------------------------------------

void TrackLimit::take(std::string_view bytes) {
    if (bytes.empty()) return;
    if (mmlconv::isWhitespace(static_cast<unsigned char>(bytes[0]))) {
        line_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        return;
    }
    for (std::size_t comma; (comma = bytes.find(',')) != std::string_view::npos;) {
        length_ += comma;
        endTrack();
        bytes.remove_prefix(comma + 1);
    }
    length_ += bytes.size();
}

void TrackLimit::endTrack() {
    if (length_ > limit_) {
        exceeded_ = true;
        files::writeErrorLine(file_ + ":" + std::to_string(line_) + ": track " + std::to_string(track_) + " is " +
                              std::to_string(length_) + " bytes, longer than " + std::to_string(limit_));
    }
    length_ = 0;
    ++track_;
}

// ---------------------------------------------------------------------------

void StepPrinter::feed(std::string_view bytes) {
    for (std::size_t from = 0; from < bytes.size();) {
        if (!inWord_) {
            from = mmlconv::findFirst(bytes, from, mmlconv::isWordByte);
            inWord_ = from < bytes.size();
            continue;
        }
        std::size_t end = mmlconv::findFirst(bytes, from, mmlconv::isWhitespace);
        word_.append(bytes.substr(from, end - from));
        from = end;
        if (end < bytes.size()) endWord();
    }
}

void StepPrinter::endWord() {
    if (shownAny_) put(out_, "\n");
    shownAny_ = true;
    put(out_, word_);
    put(out_, "\n");
    auto steps = mmlconv::convertSteps(std::move(word_));
    for (std::size_t i = 0; i < mmlconv::kPassCount; ++i) {
        put(out_, "  ");
        put(out_, mmlconv::kPasses[i].name);
        put(out_, ": ");
        put(out_, steps[i]);
        put(out_, "\n");
    }
    word_.clear();
    inWord_ = false;
}

}  // namespace mmlconv::file_tool
