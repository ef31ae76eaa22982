// What mmlconv-file shows instead of the result: the road of each line (or
// word) through the passes (--steps), and the notes a song plays (--notes,
// --input-notes).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/files/files.hpp"
#include "midi/export.hpp"
#include "music/music.hpp"
#include "music/note_lines.hpp"
#include "pipeline/converter.hpp"
#include "pipeline/pass_table.hpp"
#include "pipeline/songs.hpp"
#include "pipeline/steps.hpp"
#include "stage/chunk.hpp"
#include "text/places.hpp"

namespace mmlconv::file_tool {

// --steps: each line of a FILE (each word, with --each-word) that holds more
// than layout, then one line per pass with its text after that pass (two
// blanks, the pass's name, a colon, a blank, the text), and a blank line
// before the next. A song's lines are shown as the song converts them, each
// with what the lines before it set. A line longer than 1 MiB is shown in
// part: each of its texts up to its first MiB, then a line that says so
// (kLineShownInPart), so that a line of any length takes the same memory.
class ShownText;

inline constexpr std::string_view kLineShownInPart =
    "  (shown in part: each text of this line is shown up to its first MiB)\n";
inline constexpr std::string_view kWordShownInPart =
    "  (shown in part: each text of this word is shown up to its first MiB)\n";

class StepShow {
public:
    // With `shorten`, the shortened conversion is shown as a last step.
    StepShow(io::BlockWriter& out, TextUnit unit, bool shorten = false);
    ~StepShow();
    StepShow(const StepShow&) = delete;
    StepShow& operator=(const StepShow&) = delete;

    void feed(std::string_view bytes);
    // Ends the FILE: a last line without a line end is a line too.
    void finish();
    // Drops what is left of a FILE whose read failed.
    void abandon();

private:
    struct Lines;
    struct Words;
    void restart();
    void show(const ShownText& text, std::string_view songs, const std::array<ShownText, kPassCount>& steps,
              const ShownText* shortened);
    void showWritten();
    void endLine();

    io::BlockWriter& out_;
    TextUnit unit_;
    bool shorten_;
    std::unique_ptr<Lines> lines_;
    std::unique_ptr<Words> words_;  // with --each-word
    bool shownAny_ = false;
};

// --notes and --input-notes: the notes a song plays, one a line, as
// music::formatNote writes them: in track order and, within a track, in
// time order. It reads the text it is fed itself, or, handed on, is told
// the notes of a reading of the text that serves another listener too (the
// findings' checker reads the conversion), and is then fed the text only to
// know where its pieces end.
//
// The lines are written on a thread of their own where one can start: the
// notes are held a block at a time and handed to it, a few blocks waiting
// at most, so that writing them (and the output's writes) goes on beside
// the reading and memory stays bounded. What fails in writing is thrown
// where the next block is handed on, or by `finish`.
class NoteShow final : public music::Listener {
public:
    enum class Reading { kOwn, kHandedOn };
    NoteShow(io::BlockWriter& out, music::Dialect dialect, Reading reading = Reading::kOwn);
    // The lines of the notes handed on so far are written, unless a write
    // failed, before it returns.
    ~NoteShow();
    NoteShow(const NoteShow&) = delete;
    NoteShow& operator=(const NoteShow&) = delete;

    void feed(std::string_view bytes) {
        if (reader_) reader_->feed(bytes);
        handOn();
    }
    // The song ends: its last notes are shown (handed on, they have been
    // told by now).
    void finishSong() {
        if (reader_) reader_->finish();
        handOn();
        ++song_;
    }
    // The text holds MML@ songs: each note line starts with its song's
    // number, from 1, and a tab.
    void numberSongs() { numbered_ = true; }
    // The text has ended: every line is written out.
    void finish();

private:
    struct Writer;
    static constexpr std::size_t kBlockNotes = 4096;

    void note(const music::Note& note) override {
        const std::uint64_t song = numbered_ ? song_ : 0;
        if (held_.size() == kBlockNotes || (heldSong_ != song && !held_.empty())) handOn();
        heldSong_ = song;
        held_.push_back(note);
    }
    // The notes held, to be written.
    void handOn();

    std::unique_ptr<Writer> writer_;
    // The notes not yet handed on, all of one song (0: not numbered).
    std::vector<music::Note> held_;
    std::uint64_t heldSong_ = 0;
    std::optional<music::Reader> reader_;
    std::uint64_t song_ = 1;
    bool numbered_ = false;
};

// --midi and --midi-input: the notes of a song (of the conversion, read in
// the written dialect with the sources that place them in the input, or of
// the input's MML@...; song, read in the accepted one), kept to be written
// as one MIDI file once the file ends: a file's tracks are written whole,
// their lengths first. A MIDI file is of one song, so a file of several
// MML@ songs is refused, as --split refuses it.
class MidiShow {
public:
    explicit MidiShow(music::Dialect dialect)
        : reader_(collector_, dialect), songs_{this, 0, {}}, ofInput_(dialect == music::Dialect::kAccepted) {}

    // The file as it comes.
    void feedInput(std::string_view bytes) {
        lines_.feed(bytes);
        splitter_.feed(bytes, songs_);
    }
    // Its conversion, with sources.
    void feedOutput(Chunk chunk) {
        if (!ofInput_) reader_.feed(chunk.bytes, chunk.sources);
    }
    // The file ends: its song's MIDI file, or why there is none.
    midi::Exported finish() {
        splitter_.finish(songs_);
        reader_.finish();
        if (splitter_.songs() > 1) {
            midi::Exported refused;
            refused.refusal = "holds " + std::to_string(splitter_.songs()) +
                              " MML@ songs, and a MIDI file is of one song (give each song a file of its own)";
            return refused;
        }
        return midi::exportSong(collector_.song);
    }
    TextPlace place(std::uint64_t position) const { return lines_.at(position); }

private:
    // The input's song bytes to the reader (of the input), placed where they
    // stand in the file.
    struct Songs {
        MidiShow* show;
        std::uint64_t position = 0;
        std::vector<Source> sources;
        void startSong() {}
        void feedSong(std::string_view bytes) {
            if (show->ofInput_) {
                sources.resize(bytes.size());
                for (std::size_t i = 0; i < bytes.size(); ++i) sources[i] = Source::at(position + i);
                show->reader_.feed(bytes, sources.data());
            }
            position += bytes.size();
        }
        void outside(std::string_view bytes) { position += bytes.size(); }
        void finishSong(bool) {}
    };

    music::SongCollector collector_;
    music::Reader reader_;
    Lines lines_;
    SongSplitter splitter_;
    Songs songs_;
    bool ofInput_;
};

}  // namespace mmlconv::file_tool
