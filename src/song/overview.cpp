#include "song/overview.hpp"

#include <algorithm>

#include "pipeline/converter.hpp"
#include "pipeline/steps.hpp"
#include "song/checked_conversion.hpp"
#include "text/places.hpp"

namespace mmlconv::song {
namespace {

// The spans and lengths of the tracks of one side, as its bytes stream past:
// each comma closes a track, and so does the end of each song. Bytes outside
// every MML@ song are no track's. Where limits are given, it counts the
// tracks over them, kept or not.
class TrackSide {
public:
    explicit TrackSide(std::size_t kept, const std::optional<TrackLimits>& limits = std::nullopt)
        : kept_(kept), limits_(limits), meter_([this](const Track& track) { ended(track); }) {}

    // A song's bytes.
    void feed(std::string_view bytes) {
        for (std::size_t at = bytes.find(','); at != std::string_view::npos; at = bytes.find(',', at + 1)) {
            close(offset_ + at);
            start_ = offset_ + at + 1;
        }
        meter_.feed({bytes, nullptr});
        offset_ += bytes.size();
    }
    // Bytes outside every song.
    void skip(std::string_view bytes) {
        offset_ += bytes.size();
        start_ = offset_;
    }
    // The song ends, and its last track with it.
    void finishSong() {
        close(offset_);
        meter_.finishSong();
        ++song_;
    }

    std::uint64_t count() const { return count_; }
    std::uint64_t overLimit() const { return overLimit_; }
    std::uint64_t songs() const { return song_; }
    struct Span {
        std::uint64_t song, start, end, length = 0;
    };
    const Span& track(std::size_t i) const { return spans_[i]; }

private:
    void close(std::uint64_t end) {
        if (spans_.size() < kept_) spans_.push_back({song_ + 1, start_, end});
    }
    void ended(const Track& track) {
        if (count_ < spans_.size()) spans_[count_].length = track.length;
        ++count_;
        if (limits_ && limits_->over(track.number, track.length)) ++overLimit_;
    }

    std::size_t kept_;
    std::optional<TrackLimits> limits_;
    TrackMeter meter_;
    std::vector<Span> spans_;
    std::uint64_t offset_ = 0, start_ = 0, song_ = 0, count_ = 0, overLimit_ = 0;
};

// How long each track of one side plays.
class TrackTimes final : public music::Listener {
public:
    TrackTimes(music::Dialect dialect, std::size_t kept)
        : Listener(music::heard::kTrackEnds), kept_(kept), reader_(*this, dialect) {}

    void feed(std::string_view bytes) { reader_.feed(bytes); }
    // The song ends: the next starts from the start state.
    void finishSong() { reader_.finish(); }
    const std::vector<music::TrackEnd>& ends() const { return ends_; }

private:
    void trackEnd(const music::TrackEnd& end) override {
        if (ends_.size() < kept_) ends_.push_back(end);
    }

    std::size_t kept_;
    std::vector<music::TrackEnd> ends_;
    music::Reader reader_;
};

// The shortened result, to the overview and its tracks.
class Shortened final : public Sink {
public:
    Shortened(Overview& overview, const OverviewOptions& options)
        : overview_(overview), tracks_(options.trackLimit, options.limits) {}
    void feed(Chunk chunk) override {
        overview_.shortened.append(chunk.bytes);
        tracks_.feed(chunk.bytes);
    }
    void outside(Chunk chunk) override {
        overview_.shortened.append(chunk.bytes);
        tracks_.skip(chunk.bytes);
    }
    void finish() override { tracks_.finishSong(); }
    const TrackSide& tracks() const { return tracks_; }

private:
    Overview& overview_;
    TrackSide tracks_;
};

// Where the findings stand in the conversion: for each output byte, the
// furthest input position that it or any byte before it came from. That
// grows by one a byte wherever bytes are copied as they stand, so it is kept
// as the stretches where it does, and a finding is placed at the first
// output byte whose source is at its position or after it (the end of the
// output where none is) without converting the text again. Each stretch is
// kept as three small numbers of 7 bits a byte (how far after the last it
// starts, in the output and in the input, and its size): a few bytes for
// each rewrite.
class Reach {
public:
    void feed(Chunk chunk) {
        if (chunk.sources != nullptr) {
            for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
                const std::uint64_t position = chunk.sources[i].position;
                if (position < reached_) continue;
                const std::uint64_t offset = offset_ + i;
                if (open_.size != 0 && open_.offset + open_.size == offset && position == reached_) {
                    ++open_.size;
                } else {
                    keep();
                    open_ = {offset, position, 1};
                }
                reached_ = position + 1;
            }
        }
        offset_ += chunk.bytes.size();
    }
    // The conversion is complete.
    void finish() {
        keep();
        open_.size = 0;
    }

    // The places of `positions`, read in one pass over the stretches where
    // the positions come in order (the findings do).
    std::vector<std::uint64_t> place(const std::vector<std::uint64_t>& positions) const {
        std::vector<std::uint64_t> places;
        places.reserve(positions.size());
        std::size_t at = 0;
        Stretch stretch{0, 0, 0};
        bool more = next(at, stretch);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const std::uint64_t position = positions[i];
            if (i > 0 && position < positions[i - 1]) {
                at = 0;
                stretch = {0, 0, 0};
                more = next(at, stretch);
            }
            while (more && stretch.position + stretch.size <= position) more = next(at, stretch);
            places.push_back(!more ? offset_
                                   : stretch.offset + (position > stretch.position ? position - stretch.position : 0));
        }
        return places;
    }

private:
    // Output bytes [offset, offset + size) reach input positions position,
    // position + 1, and so on; between stretches the reach stands still.
    struct Stretch {
        std::uint64_t offset, position, size;
    };
    void keep() {
        if (open_.size == 0) return;
        put(open_.offset - keptEnd_.offset);
        put(open_.position - keptEnd_.position);
        put(open_.size);
        keptEnd_ = {open_.offset + open_.size, open_.position + open_.size, 0};
    }
    void put(std::uint64_t number) {
        for (; number >= 0x80; number >>= 7) kept_.push_back(static_cast<std::uint8_t>(number | 0x80));
        kept_.push_back(static_cast<std::uint8_t>(number));
    }
    std::uint64_t take(std::size_t& at) const {
        std::uint64_t number = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = kept_[at++];
            number |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (byte < 0x80) return number;
        }
    }
    // The stretch after `stretch`, read from byte `at` of those kept.
    bool next(std::size_t& at, Stretch& stretch) const {
        if (at == kept_.size()) return false;
        const std::uint64_t offset = stretch.offset + stretch.size + take(at);
        const std::uint64_t position = stretch.position + stretch.size + take(at);
        stretch = {offset, position, take(at)};
        return true;
    }

    std::vector<std::uint8_t> kept_;
    Stretch open_{0, 0, 0};
    // Where the last stretch kept ends, in the output and the input.
    Stretch keptEnd_{0, 0, 0};
    std::uint64_t offset_ = 0;
    // One past the furthest position reached.
    std::uint64_t reached_ = 0;
};

// The conversion goes to the result, the marks, the output side's tracks
// and the findings' places; bytes outside every MML@ song to the result,
// the marks and the places as they stand, and to no track. How long each
// track plays comes from the findings' checks, which read the conversion.
class Collector final : public Sink {
public:
    Collector(Overview& overview, const OverviewOptions& options)
        : overview_(overview), marks_(options.markLimit), tracks_(options.trackLimit, options.limits) {}

    void feed(Chunk chunk) override {
        overview_.result.append(chunk.bytes);
        marks_.fold(chunk.sources, chunk.bytes.size());
        tracks_.feed(chunk.bytes);
        reach_.feed(chunk);
    }
    void outside(Chunk chunk) override {
        overview_.result.append(chunk.bytes);
        marks_.fold(chunk.sources, chunk.bytes.size());
        tracks_.skip(chunk.bytes);
        reach_.feed(chunk);
    }
    void finish() override { tracks_.finishSong(); }

    void finishAll() {
        marks_.finish();
        reach_.finish();
    }
    MarkFolder& marks() { return marks_; }
    const TrackSide& tracks() const { return tracks_; }
    const Reach& reach() const { return reach_; }

private:
    Overview& overview_;
    MarkFolder marks_;
    TrackSide tracks_;
    Reach reach_;
};

}  // namespace

Overview overview(std::string_view text, const OverviewOptions& options) {
    Overview overview;
    // The passes mostly lengthen a text; a little room up front saves most
    // of the regrowth on a large paste.
    overview.result.reserve(text.size() + text.size() / 4);

    // How long each track of the conversion plays, as the checks read it.
    std::vector<music::TrackEnd> outputEnds;
    findings::Checker checker({.limits = options.limits,
                               .kept = options.findingLimit,
                               .shortened = options.shorten,
                               .trackEnded = [&](const music::TrackEnd& end) {
                                   if (outputEnds.size() < options.trackLimit) outputEnds.push_back(end);
                               }});
    Collector collector(overview, options);
    Shortened shortenedSide(overview, options);
    CheckedConversion checked(&checker,
                              {.converted = &collector, .shortened = options.shorten ? &shortenedSide : nullptr});
    // The song as it came, its MML@ songs cut as the converter cuts them.
    struct InputSide {
        explicit InputSide(std::size_t kept) : tracks(kept), times(music::Dialect::kAccepted, kept) {}
        TrackSide tracks;
        TrackTimes times;
        SongSplitter splitter;
        void startSong() {}
        void feedSong(std::string_view bytes) {
            tracks.feed(bytes);
            times.feed(bytes);
        }
        void outside(std::string_view bytes) { tracks.skip(bytes); }
        void finishSong(bool) {
            tracks.finishSong();
            times.finishSong();
        }
    } input(options.trackLimit);
    const TrackSide& inputTracks = input.tracks;
    const TrackTimes& inputTimes = input.times;
    TextConverter converter(checked, TextUnit::kSong, true);
    // The text is converted as it is read, a block at a time, as a file is:
    // the findings then place what they find while its lines are at hand,
    // and forget the lines before, whatever the number of lines.
    constexpr std::size_t kBlock = 64 * 1024;
    for (std::size_t at = 0; at < text.size(); at += kBlock) {
        const std::string_view block = text.substr(at, kBlock);
        checker.feedInput(block);
        input.splitter.feed(block, input);
        converter.feed(block);
    }
    converter.finish();
    collector.finishAll();
    checker.finish();
    input.splitter.finish(input);

    MarkFolder& marks = collector.marks();
    overview.marks = marks.marks();
    overview.markedUntil = std::min<std::uint64_t>(marks.markedUntil(), overview.result.size());
    Lines resultLines;
    resultLines.feed(std::string_view(overview.result).substr(0, overview.markedUntil));
    overview.markedLine = resultLines.at(overview.markedUntil).line;
    overview.passMarks = marks.counts();

    // The passes write no comma, so both sides have the same tracks.
    const TrackSide& outputTracks = collector.tracks();
    overview.trackCount = outputTracks.count();
    const Shortened* shortened = options.shorten ? &shortenedSide : nullptr;
    overview.tracksOverLimit = shortened ? shortened->tracks().overLimit() : outputTracks.overLimit();
    const std::size_t rows = std::min<std::uint64_t>(outputTracks.count(), options.trackLimit);
    // Each song's tracks count from 1; where the text holds several songs,
    // each row says which.
    const bool numbered = outputTracks.songs() > 1;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const TrackSide::Span& in = inputTracks.track(i);
        const TrackSide::Span& out = outputTracks.track(i);
        number = i > 0 && out.song == outputTracks.track(i - 1).song ? number + 1 : 1;
        TrackRow row{number, in.length, out.length, std::nullopt, in.start, in.end, out.start, out.end};
        if (numbered) row.song = out.song;
        if (shortened) {
            const TrackSide::Span& shortTrack = shortened->tracks().track(i);
            row.shortenedLength = shortTrack.length;
            row.shortenedStart = shortTrack.start;
            row.shortenedEnd = shortTrack.end;
        }
        if (options.limits) {
            row.limit = options.limits->of(row.number);
            row.over = options.limits->over(row.number, row.shortenedLength.value_or(row.outputLength));
        }
        if (i < inputTimes.ends().size()) {
            row.inputSeconds = inputTimes.ends()[i].seconds;
            row.inputExact = inputTimes.ends()[i].exact;
        }
        if (i < outputEnds.size()) {
            row.outputSeconds = outputEnds[i].seconds;
            row.outputExact = outputEnds[i].exact;
            row.outputBeats = outputEnds[i].length.toDouble() * 4;
        }
        overview.tracks.push_back(row);
    }

    overview.findingCount = checker.count();
    std::vector<std::uint64_t> positions;
    positions.reserve(checker.findings().size());
    for (const findings::Finding& finding : checker.findings()) positions.push_back(finding.position);
    const std::vector<std::uint64_t> places = collector.reach().place(positions);
    overview.findings.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) overview.findings.push_back({checker.findings()[i], places[i]});
    return overview;
}

Notes notes(std::string_view text, music::Dialect dialect, std::size_t limit) {
    struct Collect final : music::Listener {
        Notes& notes;
        std::size_t limit;
        Collect(Notes& n, std::size_t l) : Listener(music::heard::kNotes), notes(n), limit(l) {}
        void note(const music::Note& note) override {
            if (notes.notes.size() < limit) notes.notes.push_back(note);
            ++notes.count;
        }
    };
    Notes result;
    Collect collect(result, limit);
    music::Reader reader(collect, dialect);
    reader.feed(text);
    reader.finish();
    return result;
}

std::array<std::string, kPassCount> lineSteps(std::string_view text, std::uint64_t line) {
    // Each pass's text, cut to the line asked for: the passes write no line
    // feed, so line `line` of every step stands for line `line` of the text.
    struct LineOf final : Sink {
        std::uint64_t wanted, line = 0;
        std::string text;
        explicit LineOf(std::uint64_t w) : wanted(w) {}
        void feed(Chunk chunk) override {
            for (const char c : chunk.bytes) {
                if (c == '\n') {
                    ++line;
                } else if (line == wanted) {
                    text.push_back(c);
                }
            }
        }
    };
    // The lines after the one asked for change nothing in it (layout ends
    // every construct as the end of the text would) once it is known
    // whether the text holds MML@ songs, each converted on its own.
    const std::size_t end =
        std::max<std::size_t>(lineSpan(text, line).end + 1, SongSplitter::kDecideWithin + SongSplitter::kHeaderSize);
    std::vector<LineOf> lines(kPassCount, LineOf(line));
    std::array<Sink*, kPassCount> sinks;
    for (std::size_t i = 0; i < kPassCount; ++i) sinks[i] = &lines[i];
    TextStepsConverter steps(sinks, TextUnit::kSong);
    steps.feed(text.substr(0, end));
    steps.finish();
    std::array<std::string, kPassCount> result;
    for (std::size_t i = 0; i < kPassCount; ++i) {
        result[i] = shownLine(lines[i].text);
    }
    return result;
}

}  // namespace mmlconv::song
