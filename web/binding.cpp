// The web page's entry into the library: the song's overview (src/song), its
// notes for the player and the steps of one line, over the module's memory.
//
// Text crosses as bytes with an explicit length, so that no byte value is
// special. Numbers cross as 64-bit floats (every offset and count the page
// can hold is exact in one), in rows of a fixed width, so that the page reads
// each table as one Float64Array:
//
//   char* at = mmlconv_input(size);       // the page copies the song's bytes here
//   char* at = mmlconv_limits_input(size) // and the limits as typed ("1200, 800")
//   int set = mmlconv_set_limits();       // 2: a list; 1: none (only layout); 0: not a list
//
//   mmlconv_set_shorten(on)               // the result shortened (1) or not (0)
//   size_t n = mmlconv_convert(markLimit) // the song as one song, and all below
//   mmlconv_result()                      // its `n` converted bytes
//   mmlconv_marks(), mmlconv_mark_count() // offset, length, pass of each mark (uint32)
//   mmlconv_marked_until()                // the result is marked up to here
//   mmlconv_marked_line()                 // the line (from 1) of the result
//       that holds that byte
//   mmlconv_pass_marks()                  // marks per pass, whole song (uint32)
//   mmlconv_tracks(), mmlconv_track_rows(), mmlconv_track_count()
//       kTrackWidth numbers a track: number, input length, output length,
//       limit (-1 for none), input start and end, output start and end,
//       input seconds, output seconds, whether each side's time is exact,
//       output beats, whether the output is over the limit, and the
//       shortened length (-1 where the song is not shortened; the output
//       span is then the shortened result's), and its MML@ song (from 1
//       where the song holds several, each's tracks from 1; 0 otherwise)
//   mmlconv_tracks_over_limit()           // tracks over their limits, rows or not
//   mmlconv_songs(), mmlconv_song_rows()  // where the song holds
//       MML@ songs, 4 numbers each: where it starts and ends in the input
//       and in the result (from its MML@ to just after its ";"); none
//       where the song is one
//   mmlconv_findings(), mmlconv_finding_rows(), mmlconv_finding_count()
//       kFindingWidth numbers a finding: kind, input position, line, column,
//       output offset, and where its message stands in mmlconv_messages()
//   mmlconv_kind_name(kind), mmlconv_kind_name_size(kind)
//
//   size_t n = mmlconv_notes(side, limit)  // the notes of the last result (0,
//       read as the converter writes), or of the song at mmlconv_input (1,
//       read as the converter accepts), at most `limit`; kNoteWidth numbers each at mmlconv_note_data(): track, start
//       and length in seconds, frequency, pitch, volume, position and size of its first command; mmlconv_note_total()
//       counts them all
//
//   char* at = mmlconv_name_input(size)  // the song's file name, for its parts' names
//   double n = mmlconv_split(shorten)    // the song at mmlconv_input split into
//       the fewest parts that fit the limits (once shortened, where `shorten`) (-1: no limits set, or a text of
//       several MML@ songs, whose reason is at mmlconv_split_refusal()); the
//       parts' texts, as mmlconv-file --split writes them and converted, and
//       their file names, stand one after the other at mmlconv_split_text();
//       kPartWidth numbers a part at mmlconv_parts(): where its written text
//       starts and its size, the same for its conversion and its name, where
//       it starts in beats, and whether a track of it is over its limit; then mmlconv_split_tracks() numbers a track
//       of a part: its length converted, its limit and whether it is over it, the tracks of part 1
//       first, mmlconv_split_track_count() a part
//   size_t n = mmlconv_part_notes(part, limit)  // the notes of part `part`'s
//       conversion (from 0), as mmlconv_notes gives them
//
//   double line = mmlconv_line_with_text(offset)  // the line (from 0) of the
//       song at mmlconv_input that holds byte `offset`, or the nearest line
//       with more than layout where it holds layout alone; then
//       mmlconv_line_nearest() is 1
//   size_t n = mmlconv_line_steps(line)   // line `line` (from 0) of the song
//       at mmlconv_input (without its line end), then that line after each
//       pass, the song converted as mmlconv_convert converts it; the texts
//       stand one after the other at mmlconv_steps_text(),
//       mmlconv_step_sizes() long (the line's first, then each pass's)
//
//   size_t n = mmlconv_midi(side)        // a MIDI file of the notes of the
//       last result (0) or of the song at mmlconv_input (1), `n` bytes at
//       mmlconv_midi_bytes(); 0 where none can be made, and
//       mmlconv_midi_refusal() says why
//   size_t n = mmlconv_from_midi()        // the MIDI file at mmlconv_input as
//       a song to convert (volumes on the small scale), `n` bytes at
//       mmlconv_midi_bytes(); 0 where it cannot be read, and
//       mmlconv_midi_refusal() says why
//   mmlconv_midi_findings()              // what either found, one a line;
//       the texts' sizes at mmlconv_midi_refusal_size(), _findings_size()
//
// Passes are numbered from 1 in the order of `kPasses` (0 is the input), as
// `mmlconv::Origin` numbers them; `mmlconv_pass_id` and `mmlconv_pass_name`
// give their names. The bytes at mmlconv_input stay until the next
// mmlconv_input, so the page can ask for notes or steps of the song it
// converted without copying it again. The buffers belong to this file and
// are reused by the next call, so the page allocates and frees nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "findings/findings.hpp"
#include "midi/export.hpp"
#include "midi/import.hpp"
#include "midi/smf.hpp"
#include "music/shortener.hpp"
#include "pipeline/converter.hpp"
#include "pipeline/songs.hpp"
#include "song/overview.hpp"
#include "song/split.hpp"

namespace {

constexpr std::size_t kTrackWidth = 16;
constexpr std::size_t kFindingWidth = 7;
constexpr std::size_t kNoteWidth = 8;
constexpr std::size_t kPartWidth = 8;

std::string input;
std::string limitsText;
bool shorten = false;
std::optional<mmlconv::TrackLimits> limits;

std::string result;
std::vector<std::uint32_t> marks;
std::size_t markedUntil = 0;
double markedLine = 1;
std::array<std::uint32_t, mmlconv::kPassCount> passMarks{};
std::vector<double> tracks;
std::vector<double> songRows;
bool lineNearest = false;
double trackCount = 0;
double tracksOverLimit = 0;
std::vector<double> findingRows;
std::string messages;
double findingCount = 0;
std::vector<double> notes;
double noteTotal = 0;
std::string fileName;
std::string splitText;
std::string splitRefusal;
std::vector<double> partRows;
std::vector<double> partTracks;
std::size_t partTrackCount = 0;
std::vector<std::string> partConversions;
std::string stepsText;
std::array<std::uint32_t, mmlconv::kPassCount + 1> stepSizes{};
std::string midiBytes;
std::string midiRefusal;
std::string midiFindings;

void keepMidiFindings(const std::vector<mmlconv::midi::Finding>& found) {
    midiFindings.clear();
    for (const mmlconv::midi::Finding& finding : found) midiFindings += finding.message + "\n";
}

double number(std::uint64_t value) { return static_cast<double>(value); }

// The notes as rows of kNoteWidth numbers, for mmlconv_note_data().
std::size_t putNotes(const mmlconv::song::Notes& read) {
    notes.clear();
    notes.reserve(read.notes.size() * kNoteWidth);
    for (const mmlconv::music::Note& note : read.notes) {
        notes.insert(notes.end(), {number(note.track), note.startSeconds, note.lengthSeconds,
                                   mmlconv::music::frequency(note.pitch), static_cast<double>(note.pitch),
                                   static_cast<double>(note.volume), number(note.at), number(note.size)});
    }
    noteTotal = number(read.count);
    return read.notes.size();
}

}  // namespace

extern "C" {

// Makes room for a song of `size` bytes and returns where the page writes it.
char* mmlconv_input(std::size_t size) {
    input.resize(size);
    return input.data();
}

char* mmlconv_limits_input(std::size_t size) {
    limitsText.resize(size);
    return limitsText.data();
}

// Reads the limits written at mmlconv_limits_input, as typed, for the
// conversions that follow: 2 where they set limits, 1 where they set none
// (nothing but layout), 0 where they are not a list.
int mmlconv_set_limits() {
    mmlconv::LimitsField field = mmlconv::TrackLimits::field(limitsText);
    limits = std::move(field.limits);
    return !field.valid ? 0 : limits ? 2 : 1;
}

// Converts the song at mmlconv_input, keeping at most `markLimit` marks, and
// returns the size of the result.
// Whether the results that follow are shortened (mmlconv-file --shorten):
// the result is then the shortened song, which the marks of the passes do
// not describe, so it has none.
void mmlconv_set_shorten(int on) { shorten = on != 0; }

std::size_t mmlconv_convert(std::size_t markLimit) {
    mmlconv::song::OverviewOptions options;
    options.markLimit = markLimit;
    options.limits = limits;
    options.shorten = shorten;
    mmlconv::song::Overview seen = mmlconv::song::overview(input, options);
    result = std::move(shorten ? seen.shortened : seen.result);
    if (shorten) {
        seen.marks.clear();
        seen.markedUntil = 0;
        seen.markedLine = 1;
        for (mmlconv::song::PlacedFinding& placed : seen.findings) placed.outputOffset = result.size();
        for (mmlconv::song::TrackRow& row : seen.tracks) {
            row.outputStart = row.shortenedStart;
            row.outputEnd = row.shortenedEnd;
        }
    }

    marks.clear();
    for (const mmlconv::Mark& mark : seen.marks) {
        marks.insert(marks.end(), {static_cast<std::uint32_t>(mark.offset), static_cast<std::uint32_t>(mark.length),
                                   static_cast<std::uint32_t>(mark.pass)});
    }
    markedUntil = seen.markedUntil;
    markedLine = number(seen.markedLine);
    for (std::size_t i = 0; i < passMarks.size(); ++i) passMarks[i] = static_cast<std::uint32_t>(seen.passMarks[i]);

    tracks.clear();
    for (const mmlconv::song::TrackRow& row : seen.tracks) {
        tracks.insert(tracks.end(),
                      {number(row.number), number(row.inputLength), number(row.outputLength),
                       row.limit ? number(*row.limit) : -1.0, number(row.inputStart), number(row.inputEnd),
                       number(row.outputStart), number(row.outputEnd), row.inputSeconds, row.outputSeconds,
                       row.inputExact ? 1.0 : 0.0, row.outputExact ? 1.0 : 0.0, row.outputBeats, row.over ? 1.0 : 0.0,
                       row.shortenedLength ? number(*row.shortenedLength) : -1.0, number(row.song)});
    }
    // The conversion passes every MML@ and ";" as they stand; it may move
    // the first past the bytes a song is looked for in.
    songRows.clear();
    const std::vector<mmlconv::SongSpan> inputSongs = mmlconv::songSpans(input);
    const std::vector<mmlconv::SongSpan> resultSongs =
        inputSongs.empty() ? inputSongs : mmlconv::songSpans(result, UINT64_MAX);
    if (resultSongs.size() == inputSongs.size()) {
        for (std::size_t i = 0; i < inputSongs.size(); ++i) {
            songRows.insert(songRows.end(), {number(inputSongs[i].start), number(inputSongs[i].end),
                                             number(resultSongs[i].start), number(resultSongs[i].end)});
        }
    }
    trackCount = number(seen.trackCount);
    tracksOverLimit = number(seen.tracksOverLimit);

    findingRows.clear();
    messages.clear();
    for (const mmlconv::song::PlacedFinding& placed : seen.findings) {
        const mmlconv::findings::Finding& finding = placed.finding;
        findingRows.insert(findingRows.end(),
                           {static_cast<double>(finding.kind), number(finding.position), number(finding.place.line),
                            number(finding.place.column), number(placed.outputOffset), number(messages.size()),
                            number(finding.message.size())});
        messages += finding.message;
    }
    findingCount = number(seen.findingCount);
    return result.size();
}

// The bytes of the last result, valid until the next call into this file.
const char* mmlconv_result() { return result.data(); }

const std::uint32_t* mmlconv_marks() { return marks.data(); }
std::size_t mmlconv_mark_count() { return marks.size() / 3; }
std::size_t mmlconv_marked_until() { return markedUntil; }
double mmlconv_marked_line() { return markedLine; }
const std::uint32_t* mmlconv_pass_marks() { return passMarks.data(); }

const double* mmlconv_songs() { return songRows.data(); }
std::size_t mmlconv_song_rows() { return songRows.size() / 4; }

std::size_t mmlconv_track_width() { return kTrackWidth; }
const double* mmlconv_tracks() { return tracks.data(); }
std::size_t mmlconv_track_rows() { return tracks.size() / kTrackWidth; }
double mmlconv_track_count() { return trackCount; }
double mmlconv_tracks_over_limit() { return tracksOverLimit; }

std::size_t mmlconv_finding_width() { return kFindingWidth; }
const double* mmlconv_findings() { return findingRows.data(); }
std::size_t mmlconv_finding_rows() { return findingRows.size() / kFindingWidth; }
double mmlconv_finding_count() { return findingCount; }
const char* mmlconv_messages() { return messages.data(); }
const char* mmlconv_kind_name(int kind) {
    return mmlconv::findings::nameOf(static_cast<mmlconv::findings::Kind>(kind)).data();
}
std::size_t mmlconv_kind_name_size(int kind) {
    return mmlconv::findings::nameOf(static_cast<mmlconv::findings::Kind>(kind)).size();
}

std::size_t mmlconv_note_width() { return kNoteWidth; }
std::size_t mmlconv_notes(int side, std::size_t limit) {
    const mmlconv::song::Notes read = side == 1
                                          ? mmlconv::song::notes(input, mmlconv::music::Dialect::kAccepted, limit)
                                          : mmlconv::song::notes(result, mmlconv::music::Dialect::kWritten, limit);
    return putNotes(read);
}
const double* mmlconv_note_data() { return notes.data(); }

char* mmlconv_name_input(std::size_t size) {
    fileName.resize(size);
    return fileName.data();
}

double mmlconv_split(int shorten) {
    splitText.clear();
    splitRefusal.clear();
    partRows.clear();
    partTracks.clear();
    partConversions.clear();
    if (!limits) return -1;
    const mmlconv::song::SongParts split =
        mmlconv::song::splitSong(input, *limits, mmlconv::song::PartForm::kFile, {.shorten = shorten != 0});
    if (split.refusal) {
        splitRefusal = *split.refusal;
        return -1;
    }
    for (std::size_t k = 0; k < split.parts.size(); ++k) {
        const mmlconv::music::Part& part = split.parts[k];
        const std::string conversion = mmlconv::convertText(split.texts[k]);
        partConversions.push_back(shorten != 0 ? mmlconv::music::shortenText(conversion) : conversion);
        const double written = number(splitText.size());
        splitText += split.texts[k];
        const double converted = number(splitText.size());
        splitText += partConversions.back();
        const double name = number(splitText.size());
        const std::string partName = mmlconv::song::partName(fileName, k + 1);
        splitText += partName;
        const double beats = 4.0 * part.start.toDouble();
        partRows.insert(partRows.end(),
                        {written, number(split.texts[k].size()), converted, number(partConversions.back().size()), name,
                         number(partName.size()), beats, part.over() ? 1.0 : 0.0});
        for (const mmlconv::music::PartTrack& track : part.tracks)
            partTracks.insert(partTracks.end(), {number(track.length), number(track.limit), track.over() ? 1.0 : 0.0});
        partTrackCount = part.tracks.size();
    }
    return number(split.parts.size());
}
const char* mmlconv_split_text() { return splitText.data(); }
const char* mmlconv_split_refusal() { return splitRefusal.data(); }
std::size_t mmlconv_split_refusal_size() { return splitRefusal.size(); }
std::size_t mmlconv_part_width() { return kPartWidth; }
const double* mmlconv_parts() { return partRows.data(); }
const double* mmlconv_split_tracks() { return partTracks.data(); }
std::size_t mmlconv_split_track_count() { return partTrackCount; }

std::size_t mmlconv_part_notes(std::size_t part, std::size_t limit) {
    return putNotes(mmlconv::song::notes(partConversions.at(part), mmlconv::music::Dialect::kWritten, limit));
}
double mmlconv_note_total() { return noteTotal; }

double mmlconv_line_with_text(double offset) {
    const mmlconv::LineWithText found = mmlconv::lineWithText(input, static_cast<std::uint64_t>(offset));
    lineNearest = found.nearest;
    return number(found.line);
}
int mmlconv_line_nearest() { return lineNearest ? 1 : 0; }

std::size_t mmlconv_line_steps(double line) {
    const auto steps = mmlconv::song::lineSteps(input, static_cast<std::uint64_t>(line));
    const std::string_view shown = mmlconv::lineOf(input, static_cast<std::uint64_t>(line));
    stepsText.assign(shown);
    stepSizes[0] = static_cast<std::uint32_t>(shown.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        stepSizes[i + 1] = static_cast<std::uint32_t>(steps[i].size());
        stepsText.append(steps[i]);
    }
    return stepsText.size();
}
const char* mmlconv_steps_text() { return stepsText.data(); }
const std::uint32_t* mmlconv_step_sizes() { return stepSizes.data(); }

std::size_t mmlconv_midi(int side) {
    const bool ofInput = side == 1;
    mmlconv::music::Song song = mmlconv::music::read(
        ofInput ? input : result, ofInput ? mmlconv::music::Dialect::kAccepted : mmlconv::music::Dialect::kWritten);
    mmlconv::midi::Exported exported = mmlconv::midi::exportSong(song);
    midiBytes = std::move(exported.bytes);
    midiRefusal = exported.refusal.value_or("");
    keepMidiFindings(exported.findings);
    return midiBytes.size();
}

std::size_t mmlconv_from_midi() {
    mmlconv::midi::ReadResult file = mmlconv::midi::read(input);
    midiBytes.clear();
    midiFindings.clear();
    midiRefusal = file.error ? "it is no MIDI file that can be read: " + file.error->toString() : "";
    if (!file.file) return 0;
    // The page's song is converted before it is played or saved, so it is
    // written in the dialect the converter reads, volumes on the small scale.
    mmlconv::midi::Imported imported = mmlconv::midi::importFile(
        *file.file,
        {.grid = 64, .tracks = std::nullopt, .dialect = mmlconv::music::Dialect::kAccepted, .shorten = false});
    midiRefusal = imported.refusal ? "it cannot be written as MML: " + *imported.refusal : "";
    if (imported.refusal) return 0;
    midiBytes = std::move(imported.text);
    keepMidiFindings(imported.findings);
    return midiBytes.size();
}
const char* mmlconv_midi_bytes() { return midiBytes.data(); }
const char* mmlconv_midi_refusal() { return midiRefusal.data(); }
std::size_t mmlconv_midi_refusal_size() { return midiRefusal.size(); }
const char* mmlconv_midi_findings() { return midiFindings.data(); }
std::size_t mmlconv_midi_findings_size() { return midiFindings.size(); }

// The passes' names as markup and as people read them, for pass 1 to
// mmlconv_pass_count(); the bytes are not terminated, their size comes apart.
std::size_t mmlconv_pass_count() { return mmlconv::kPassCount; }
const char* mmlconv_pass_id(std::size_t pass) { return mmlconv::kPasses[pass - 1].id.data(); }
std::size_t mmlconv_pass_id_size(std::size_t pass) { return mmlconv::kPasses[pass - 1].id.size(); }
const char* mmlconv_pass_name(std::size_t pass) { return mmlconv::kPasses[pass - 1].name.data(); }
std::size_t mmlconv_pass_name_size(std::size_t pass) { return mmlconv::kPasses[pass - 1].name.size(); }

}  // extern "C"
