// The units a text is converted in, cut as the text streams past: the whole
// text as one song, each line a song of its own, or each word on its own, as
// the console reads them. A unit is never gathered: its bytes are handed on
// as they come, in as many pieces as the text is fed in, and the bytes that
// lie between units apart from them:
//
//   words   "  c4. \n d8"   between "  ", unit "c4.", between " \n ", unit "d8"
//   lines   "a,b\n\nc"       unit "a,b", between "\n", between "\n", unit "c"
//   song    "a\nb"           unit "a\nb"; an empty text is one empty song
//   songs   "T\nMML@a;\n"    between "T\nMML@", unit "a", between ";\n"
//
// A text converted as a song that holds "MML@" is cut into its MML@…; songs
// (pipeline/songs.hpp): each song a unit, and what stands outside every song
// ("MML@" and ";" among it) between them.
//
// A word ends at any layout byte; a line at its line feed, which lies between
// lines (a CR before it is the line's own), and a line holding nothing is no
// unit.
//
// The handler is told, in the order of the text:
//   between(bytes)    bytes outside every unit
//   startUnit()       a unit starts
//   feedUnit(bytes)  the unit's next bytes
//   finishUnit(last)     the unit's last bytes (perhaps none), and its end, in
//                     one call, so that a word that ends in the piece it
//                     starts in goes on in one call
// A new kind of unit is one more case of TextUnit and its cut here.
#pragma once

#include <cstddef>
#include <string_view>

#include "pipeline/songs.hpp"
#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv {

// What a whole text is converted as.
enum class TextUnit {
    kSong,  // one song: layout is layout, and what the song sets carries on past it;
            // or, where it holds "MML@", each "MML@…;" a song of its own (pipeline/songs.hpp)
    kLine,  // each line a song of its own
    kWord,  // each whitespace-separated word on its own, as the console converts it
};

class UnitSplitter {
public:
    explicit UnitSplitter(TextUnit unit) : unit_(unit) {}

    TextUnit unit() const { return unit_; }
    // Whether the text is cut into MML@ songs; known once a unit starts.
    bool holdsSongs() const { return songs_.holdsSongs(); }

    // The text's next bytes.
    template <typename Handler>
    void feed(std::string_view bytes, Handler& handler) {
        switch (unit_) {
            case TextUnit::kSong: {
                Songs<Handler> songs{handler};
                return songs_.feed(bytes, songs);
            }
            case TextUnit::kLine:
                return cut(bytes, handler, [](auto c) { return c == '\n'; });
            case TextUnit::kWord:
                return cut(bytes, handler, isLayout);
        }
    }

    // The text ends, and the unit it ends in (a last line without a line
    // end, a song however short).
    template <typename Handler>
    void finish(Handler& handler) {
        if (unit_ == TextUnit::kSong) {
            Songs<Handler> songs{handler};
            return songs_.finish(songs);
        }
        if (inUnit_) handler.finishUnit({});
        inUnit_ = false;
    }

private:
    // The songs of a text, as units.
    template <typename Handler>
    struct Songs {
        Handler& handler;
        void startSong() { handler.startUnit(); }
        void feedSong(std::string_view bytes) { handler.feedUnit(bytes); }
        void outside(std::string_view bytes) { handler.between(bytes); }
        void finishSong(bool) { handler.finishUnit({}); }
    };

    template <typename Handler>
    void start(Handler& handler) {
        inUnit_ = true;
        handler.startUnit();
    }

    // Units that end at a byte of `ends`; between units lies every such byte
    // (lines: each line feed, words: the run of layout).
    template <typename Handler, typename Ends>
    void cut(std::string_view bytes, Handler& handler, Ends ends) {
        const auto notEnd = [ends](auto c) { return ends(c) == 0; };
        const bool lines = unit_ == TextUnit::kLine;
        for (std::size_t from = 0; from < bytes.size();) {
            if (!inUnit_) {
                // A line starts where the last ended; words are mostly a
                // byte of layout apart.
                std::size_t next = from;
                if (!lines) {
                    const bool oneApart = from + 1 < bytes.size() && ends(static_cast<unsigned char>(bytes[from])) &&
                                          !ends(static_cast<unsigned char>(bytes[from + 1]));
                    next = oneApart ? from + 1 : findFirst(bytes, from, notEnd);
                }
                if (next > from) handler.between(bytes.substr(from, next - from));
                from = next;
                if (from == bytes.size()) return;
                if (lines && ends(static_cast<unsigned char>(bytes[from]))) {
                    // A line holding nothing.
                    handler.between(bytes.substr(from, 1));
                    ++from;
                    continue;
                }
                start(handler);
            }
            const std::size_t end = findFirst(bytes, from, ends);
            if (end == bytes.size()) {
                handler.feedUnit(bytes.substr(from));
                return;
            }
            handler.finishUnit(bytes.substr(from, end - from));
            inUnit_ = false;
            if (lines) {
                handler.between(bytes.substr(end, 1));
                from = end + 1;
            } else {
                from = end;
            }
        }
    }

    TextUnit unit_;
    bool inUnit_ = false;
    SongSplitter songs_;
};

}  // namespace mmlconv
