/*
 * Cuts the first MML@ song out of a text, has music::split divide it under the track limits, and
 * writes each part out as a text of its own. Splitting sees only the song's bytes, so track
 * positions are moved back to the whole text before places are looked up. Tracks still over their
 * limit become findings beside the parts, while a second song ends the work with a refusal.
 */
#include "song/split.hpp"

#include "pipeline/songs.hpp"
#include "stage/mml_bytes.hpp"
#include "text/places.hpp"

namespace mmlconv::song {

namespace {

bool isLineEnd(unsigned char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first song of a text, as the song splitter cuts it: the bytes
// before it (a title, "MML@"), its own, and those after it (";", the line
// end); the whole text where it holds no MML@ song.
struct FirstSong {
    // Steers the bytes: at 0 they go to before, at 1 song bytes go to body, and the rest goes to
    // after.
    std::uint64_t songs = 0;
    std::string before, body, after;
    void startSong() { ++songs; }
    void feedSong(std::string_view bytes) { (songs == 1 ? body : after).append(bytes); }
    void outside(std::string_view bytes) { (songs == 0 ? before : after).append(bytes); }
    void finishSong(bool) {}
};

// The part on one line: each run of layout that holds a line end becomes
// one blank, which ends a command as the line end did.
std::string onOneLine(std::string_view text) {
    std::string line;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!isLayout(c)) {
            line += text[i++];
            continue;
        }
        // text[i] is layout, so end moves at least one byte and the outer loop advances. "c \r\n
        // d" becomes "c d", while a run of two blanks stays two.
        std::size_t end = i;
        bool breaks = false;
        for (; end < text.size() && isLayout(static_cast<unsigned char>(text[end])); ++end)
            breaks = breaks || isLineEnd(static_cast<unsigned char>(text[end]));
        line += breaks ? std::string_view(" ") : text.substr(i, end - i);
        i = end;
    }
    return line;
}

std::string_view lineEndOf(std::string_view text) {
    // Tested first, since such a text also ends with "\n".
    if (text.ends_with("\r\n")) return "\r\n";
    if (text.ends_with("\n")) return "\n";
    return "";
}

// Meant for a track over its limit: length 950 with limit 800 reports 150 over. The part number
// counts from 1.
std::string overMessage(const music::PartTrack& track, std::size_t part, TextPlace end) {
    std::string message = "track " + std::to_string(track.number) + " of part " + std::to_string(part) + " is " +
                          std::to_string(track.length) + " characters once converted, " +
                          std::to_string(track.length - track.limit) + " over its limit of " +
                          std::to_string(track.limit) + ", and no cut helps: from here to ";
    message.append(std::to_string(end.line)).append(":").append(std::to_string(end.column));
    message += " there is no time at which every track is between notes";
    return message;
}

}  // namespace

SongParts splitSong(std::string_view text, const TrackLimits& limits, PartForm form, music::SplitOptions options) {
    SongParts result;
    // The song: the file, or its MML@...; song.
    FirstSong first;
    SongSplitter splitter;
    splitter.feed(text, first);
    splitter.finish(first);
    // Going on would copy the later songs, gathered in after, into each part.
    if (first.songs > 1) {
        result.refusal = "holds more than one MML@ song, and a file is split one song at a time";
        return result;
    }
    // The sizes serve as offsets because before and body are gathered in text order: "MML@cde;"
    // gives 4 and 7.
    const std::size_t from = first.before.size(), to = from + first.body.size();
    const std::string_view prologue = first.before, epilogue = first.after;
    const bool songs = splitter.holdsSongs();

    result.parts = music::split(text.substr(from, to - from), limits, options);
    for (music::Part& part : result.parts) {
        for (music::PartTrack& track : part.tracks) {
            // Must come before the findings below, which index the whole text with these
            // positions.
            track.from += from;
            track.to += from;
        }
    }

    const std::string_view lineEnd = lineEndOf(text.substr(from, to - from));
    Lines lines;
    lines.feed(text);
    for (std::size_t k = 0; k < result.parts.size(); ++k) {
        const music::Part& part = result.parts[k];
        std::string written;
        if (form == PartForm::kLine) {
            // The song's own prologue and epilogue are left out here.
            written.append("MML@").append(onOneLine(part.text)).append(";\n");
        } else if (songs) {
            written.append(prologue).append(part.text).append(epilogue);
        } else {
            written = part.text;
            // lineEnd is empty where the song ends without one, and then nothing is added.
            if (!written.ends_with('\n')) written.append(lineEnd);
        }
        result.texts.push_back(std::move(written));
        for (const music::PartTrack& track : part.tracks) {
            if (!track.over()) continue;
            // At the stretch's first command, past the layout before it.
            std::uint64_t at = track.from;
            while (at < track.to && isLayout(static_cast<unsigned char>(text[at]))) ++at;
            result.findings.push_back(
                {findings::Kind::kTrackOverLimit, at, lines.at(at), overMessage(track, k + 1, lines.at(track.to))});
        }
    }
    return result;
}

// Part 2 of "a.b.mml" is "a.b.part2.mml", and of ".mml" it is ".mml.part2".
std::string partName(std::string_view name, std::size_t part) {
    const std::string number = ".part" + std::to_string(part);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

}  // namespace mmlconv::song
