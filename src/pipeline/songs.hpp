// The songs of a file, in the clipboard form that games paste: "MML@", the
// song's tracks, and ";". A file may hold several, often one a line, with
// titles and notes between them:
//
//     Title: morning
//     MML@t120 l8 cdef,o3 c2;
//     MML@v12 n60;
//
// "MML@" (in any case: "mml@" too) starts a song and the next ";" ends it;
// each song is a text of its own, converted from the start state. A new
// "MML@" before the ";" ends the open song there, and so does the end of
// the file; either way its ";" is missing. The bytes outside every song (the
// titles, the line ends between songs, "MML@" and ";" themselves) belong to
// no song and to no track. A file with no "MML@" is one song, the whole file.
//
// Whether a file holds songs is known once its first "MML@" comes. The bytes
// before it are held until then, so that they pass as they stand where it
// comes; where none has started within the first `decideWithin` bytes, the
// whole file is one song, and what it holds from there on streams through
// in the same small memory as any song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mmlconv {

class SongSplitter {
public:
    static constexpr std::uint64_t kDecideWithin = 64 * 1024;
    static constexpr std::size_t kHeaderSize = 4;

    explicit SongSplitter(std::uint64_t decideWithin = kDecideWithin) : decideWithin_(decideWithin) {}

    // Whether `bytes` (kHeaderSize of them) are "MML@" in any case.
    static bool isHeader(std::string_view bytes) {
        return (bytes[0] | 0x20) == 'm' && (bytes[1] | 0x20) == 'm' && (bytes[2] | 0x20) == 'l' && bytes[3] == '@';
    }

    // One splitter cuts one text. What it says, in the order of the text:
    //   startSong()        a song begins
    //   feedSong(bytes)    bytes of the open song
    //   outside(bytes)     bytes outside every song
    //   finishSong(closed) the open song ends, at its ";" where `closed`
    // A file that is one song begins it before its first byte (an empty
    // file too) and ends it, closed, at its end.
    template <typename Handler>
    void feed(std::string_view bytes, Handler& handler);
    template <typename Handler>
    void finish(Handler& handler);

    // Whether the text holds songs; known once `feed` has said anything.
    bool holdsSongs() const { return mode_ == Mode::kSongs; }
    // Whether it is known yet whether the text holds songs.
    bool decided() const { return mode_ != Mode::kUndecided; }
    // How many songs have begun.
    std::uint64_t songs() const { return songs_; }

private:
    enum class Mode { kUndecided, kOneSong, kSongs };

    template <typename Handler>
    void feedSongs(std::string_view bytes, Handler& handler);
    template <typename Handler>
    void beginSong(Handler& handler) {
        inSong_ = true;
        ++songs_;
        handler.startSong();
    }

    std::uint64_t decideWithin_;
    Mode mode_ = Mode::kUndecided;
    std::string held_;  // undecided: the text so far; with songs: a header's first bytes
    bool inSong_ = false;
    std::uint64_t songs_ = 0;
};

template <typename Handler>
void SongSplitter::feed(std::string_view bytes, Handler& handler) {
    if (mode_ == Mode::kOneSong) {
        if (!bytes.empty()) handler.feedSong(bytes);
        return;
    }
    if (mode_ == Mode::kSongs) return feedSongs(bytes, handler);
    // Undecided: look for the first header among the bytes held and these.
    const std::size_t from = held_.size() < kHeaderSize ? 0 : held_.size() - (kHeaderSize - 1);
    held_.append(bytes);
    for (std::size_t at = held_.find('@', from); at != std::string::npos; at = held_.find('@', at + 1)) {
        if (at + 1 < kHeaderSize) continue;
        const std::size_t start = at + 1 - kHeaderSize;
        if (start >= decideWithin_) break;
        if (!isHeader(std::string_view(held_).substr(start, kHeaderSize))) continue;
        mode_ = Mode::kSongs;
        std::string text = std::move(held_);
        held_.clear();
        if (start > 0) handler.outside(std::string_view(text).substr(0, start));
        return feedSongs(std::string_view(text).substr(start), handler);
    }
    // No header can start within the first bytes any more: one song.
    if (held_.size() >= decideWithin_ + kHeaderSize - 1) {
        mode_ = Mode::kOneSong;
        std::string text = std::move(held_);
        held_.clear();
        beginSong(handler);
        handler.feedSong(text);
    }
}

// With songs: a header starts a song, ending the open one; a ";" ends the
// open song. A header's first bytes at the end of `bytes` wait for the rest.
template <typename Handler>
void SongSplitter::feedSongs(std::string_view bytes, Handler& handler) {
    std::string joined;
    if (!held_.empty()) {
        joined = std::move(held_);
        held_.clear();
        joined.append(bytes);
        bytes = joined;
    }
    auto emit = [&](std::string_view stretch) {
        if (stretch.empty()) return;
        if (inSong_) {
            handler.feedSong(stretch);
        } else {
            handler.outside(stretch);
        }
    };
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == ';' && inSong_) {
            emit(bytes.substr(from, i - from));
            inSong_ = false;
            handler.finishSong(true);
            handler.outside(bytes.substr(i, 1));
            from = i + 1;
            continue;
        }
        if ((c | 0x20) != 'm') continue;
        if (bytes.size() - i < kHeaderSize) {
            // Perhaps a header, cut by the end of the bytes given.
            std::string_view rest = bytes.substr(i);
            const std::string_view header = "mml@";
            bool prefix = true;
            for (std::size_t k = 0; k < rest.size(); ++k) {
                prefix = prefix && (k == 3 ? rest[k] == '@' : (rest[k] | 0x20) == header[k]);
            }
            if (!prefix) continue;
            emit(bytes.substr(from, i - from));
            held_.assign(rest);
            return;
        }
        if (!isHeader(bytes.substr(i, kHeaderSize))) continue;
        emit(bytes.substr(from, i - from));
        if (inSong_) {
            inSong_ = false;
            handler.finishSong(false);
        }
        handler.outside(bytes.substr(i, kHeaderSize));
        beginSong(handler);
        i += kHeaderSize - 1;
        from = i + 1;
    }
    emit(bytes.substr(from));
}

template <typename Handler>
void SongSplitter::finish(Handler& handler) {
    if (mode_ == Mode::kUndecided) {
        mode_ = Mode::kOneSong;
        std::string text = std::move(held_);
        held_.clear();
        beginSong(handler);
        if (!text.empty()) handler.feedSong(text);
    }
    if (mode_ == Mode::kSongs) {
        // A header's first bytes at the very end are no header.
        std::string rest = std::move(held_);
        held_.clear();
        if (!rest.empty()) {
            if (inSong_) {
                handler.feedSong(rest);
            } else {
                handler.outside(rest);
            }
        }
        if (inSong_) {
            inSong_ = false;
            handler.finishSong(false);
        }
    } else {
        inSong_ = false;
        handler.finishSong(true);
    }
}

// Where each MML@ song of a whole text stands: from its MML@ to just after
// its ";", or to where the next MML@ or the end of the text ends it. None
// for a text that is one song.
struct SongSpan {
    std::uint64_t start, end;
};
inline std::vector<SongSpan> songSpans(std::string_view text,
                                       std::uint64_t decideWithin = SongSplitter::kDecideWithin) {
    struct Spans {
        std::vector<SongSpan> spans;
        std::uint64_t position = 0;
        void startSong() { spans.push_back({position - SongSplitter::kHeaderSize, 0}); }
        void feedSong(std::string_view bytes) { position += bytes.size(); }
        void outside(std::string_view bytes) { position += bytes.size(); }
        void finishSong(bool closed) {
            if (!spans.empty()) spans.back().end = position + (closed ? 1 : 0);
        }
    } spans;
    SongSplitter splitter(decideWithin);
    splitter.feed(text, spans);
    splitter.finish(spans);
    if (!splitter.holdsSongs()) spans.spans.clear();
    return std::move(spans.spans);
}

}  // namespace mmlconv
