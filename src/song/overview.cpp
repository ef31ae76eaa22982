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

// The conversion goes to the result, the marks, and the output side's
// tracks and times; bytes outside every MML@ song to the result and the
// marks as they stand, and to no track.
class Collector final : public Sink {
public:
    Collector(Overview& overview, const OverviewOptions& options)
        : overview_(overview),
          marks_(options.markLimit),
          tracks_(options.trackLimit, options.limits),
          times_(music::Dialect::kWritten, options.trackLimit) {}

    void feed(Chunk chunk) override {
        overview_.result.append(chunk.bytes);
        marks_.fold(chunk.sources, chunk.bytes.size());
        tracks_.feed(chunk.bytes);
        times_.feed(chunk.bytes);
    }
    void outside(Chunk chunk) override {
        overview_.result.append(chunk.bytes);
        marks_.fold(chunk.sources, chunk.bytes.size());
        tracks_.skip(chunk.bytes);
    }
    void finish() override {
        tracks_.finishSong();
        times_.finishSong();
    }

    void finishAll() { marks_.finish(); }
    MarkFolder& marks() { return marks_; }
    const TrackSide& tracks() const { return tracks_; }
    const TrackTimes& times() const { return times_; }

private:
    Overview& overview_;
    MarkFolder marks_;
    TrackSide tracks_;
    TrackTimes times_;
};

// Finds, for input positions in order, the first output byte whose source
// is at that position or after it (the end of the output where none is).
class Placer final : public Sink {
public:
    Placer(const std::vector<std::uint64_t>& positions, std::vector<std::uint64_t>& offsets)
        : positions_(positions), offsets_(offsets) {}

    void feed(Chunk chunk) override {
        for (std::size_t i = 0; i < chunk.bytes.size() && offsets_.size() < positions_.size(); ++i) {
            while (offsets_.size() < positions_.size() && chunk.sources[i].position >= positions_[offsets_.size()]) {
                offsets_.push_back(offset_ + i);
            }
        }
        offset_ += chunk.bytes.size();
    }
    void finishAll() { offsets_.resize(positions_.size(), offset_); }

private:
    const std::vector<std::uint64_t>& positions_;
    std::vector<std::uint64_t>& offsets_;
    std::uint64_t offset_ = 0;
};

std::vector<std::uint64_t> outputOffsets(std::string_view text, const std::vector<std::uint64_t>& positions) {
    std::vector<std::uint64_t> offsets;
    if (positions.empty()) return offsets;
    Placer placer(positions, offsets);
    TextConverter converter(placer, TextUnit::kSong, true);
    converter.feed(text);
    converter.finish();
    placer.finishAll();
    return offsets;
}

}  // namespace

Overview overview(std::string_view text, const OverviewOptions& options) {
    Overview overview;
    // The passes mostly lengthen a text; a little room up front saves most
    // of the regrowth on a large paste.
    overview.result.reserve(text.size() + text.size() / 4);

    findings::Checker checker({.limits = options.limits, .kept = options.findingLimit, .shortened = options.shorten});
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
        if (i < collector.times().ends().size()) {
            row.outputSeconds = collector.times().ends()[i].seconds;
            row.outputExact = collector.times().ends()[i].exact;
            row.outputBeats = collector.times().ends()[i].length.toDouble() * 4;
        }
        overview.tracks.push_back(row);
    }

    overview.findingCount = checker.count();
    std::vector<std::uint64_t> positions;
    for (const findings::Finding& finding : checker.findings()) positions.push_back(finding.position);
    const std::vector<std::uint64_t> offsets = outputOffsets(text, positions);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        overview.findings.push_back({checker.findings()[i], offsets[i]});
    }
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
