// The checks on a conversion, as the written dialect's player reads it:
//
//     c64.&d     c64&c128&d: the game plays no length of 128 (kUnplayableLength)
//     V16        V306: above the wide scale, 0-127 (kVolumeOutOfRange)
//     V05        V05: a small-scale volume left on the small scale
//     O4.&       dots before a tie that follow no note: they stay
//     on60c      oO5CO62c: after the note number the game plays octave 6
//                where the song plays octave 4 (kOctaveMisread)
//     V5 v20     V50 V20: the game plays a volume of 20, the song keeps 50
//                (kVolumeAboveSmallScale)
//     o12        the game reads one digit: octave 1 (kOctaveDigitsIgnored)
//     L016 r.    L016 rr2: the rules read the default length as 1, the game
//                as 16 (kDefaultLengthMisread)
//
// and the tracks of a song that end at different times or run over their
// limits; with the scan of the input (input_scan.hpp), what a Checker finds.
#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <optional>

#include "findings/findings.hpp"
#include "findings/input_scan.hpp"
#include "findings/messages.hpp"
#include "music/music.hpp"
#include "passes/volumes.hpp"
#include "pipeline/converter.hpp"
#include "stage/mml_bytes.hpp"
#include "text/places.hpp"

namespace mmlconv::findings {

namespace {

bool isPlayableLength(std::int64_t length) { return length > 0 && length <= 64 && (length & (length - 1)) == 0; }

}  // namespace

// Whether a stretch of bytes outside every song holds what the rules would
// rewrite: it is converted as a song of its own, and where the conversion
// first differs from it is kept, and placed when it is found. Only the few
// bytes the converter has not yet written are held.
class Outside final : public Sink {
public:
    explicit Outside(const Lines& lines) : lines_(lines) {}

    void feed(std::string_view bytes, std::uint64_t position) {
        if (!active_) {
            active_ = true;
            start_ = position;
        }
        if (differs_) return;
        pending_.append(bytes);
        // Made with the first stretch: most texts hold none.
        if (!converter_) converter_.emplace(*this, ConverterOptions{.song = true});
        converter_->feed(bytes);
    }
    // Ends the stretch: where it first differs from its conversion, if it does.
    std::optional<std::pair<std::uint64_t, TextPlace>> finishStretch() {
        if (!active_) return std::nullopt;
        // Once it differs, what the converter still writes is ignored.
        if (converter_) converter_->finish();
        if (!differs_ && !pending_.empty()) differ();
        std::optional<std::pair<std::uint64_t, TextPlace>> at;
        if (differs_) at.emplace(differsAt_, differsPlace_);
        active_ = differs_ = false;
        pending_.clear();
        before_.clear();
        matched_ = 0;
        return at;
    }
    // The first byte of the stretch whose place may still be asked.
    std::uint64_t placesFrom() const { return active_ && !differs_ ? start_ + matched_ : UINT64_MAX; }

private:
    void feed(Chunk chunk) override {
        if (differs_) return;
        const std::size_t same = std::min(chunk.bytes.size(), pending_.size());
        std::size_t k = 0;
        while (k < same && chunk.bytes[k] == pending_[k]) ++k;
        matched_ += k;
        before_.append(pending_, 0, k);
        if (before_.size() > kBefore) before_.erase(0, before_.size() - kBefore);
        if (k < chunk.bytes.size()) return differ();
        pending_.erase(0, k);
    }
    void differ() {
        differs_ = true;
        differsAt_ = start_ + matched_ - commandBefore();
        differsPlace_ = lines_.at(differsAt_);
    }
    // Where the first difference is after the command that made it (a comma
    // and its track defaults, V8 and its 0), how far back that command starts.
    std::uint64_t commandBefore() const {
        if (!before_.empty() && before_.back() == ',') return 1;
        std::size_t k = before_.size();
        while (k > 0 && isDigit(before_[k - 1])) --k;
        if (k > 0 && std::isalpha(static_cast<unsigned char>(before_[k - 1]))) --k;
        return before_.size() - k;
    }
    static constexpr std::size_t kBefore = 32;

    const Lines& lines_;
    std::optional<Converter> converter_;
    bool active_ = false, differs_ = false;
    std::uint64_t start_ = 0, matched_ = 0;
    std::uint64_t differsAt_ = 0;
    TextPlace differsPlace_{1, 1};
    std::string pending_;
    std::string before_;  // the last bytes that were the same
};

struct Checker::State final : music::Listener, Reports {
    explicit State(CheckerOptions options)
        : Listener(music::heard::kCommands | music::heard::kProblems | music::heard::kTrackEnds |
                   (options.notes ? options.notes->hears() & (music::heard::kNotes | music::heard::kNotesWithoutSeconds)
                                  : 0u)),
          Reports(options.kept),
          options(std::move(options)),
          lines(this->options.part
                    ? Lines(this->options.part->position, this->options.part->line, this->options.part->lineStart)
                    : Lines()),
          reader(*this, music::Dialect::kWritten),
          tracks([this](const Track& track) { checkTrack(track); },
                 [this](const Track& track) {
                     trackPlace = track.start == emptyTrackAt ? emptyTrackPlace : lines.at(track.start);
                 }),
          shortTracks([this](const Track& track) {
              shortLengths.push_back(track.length);
              checkShortened();
          }) {}

    using Reports::report;
    void report(Kind kind, std::uint64_t position, TextPlace place, std::string message) override {
        ++count;
        if (!keeps()) return;
        kept.push_back({kind, position, place, std::move(message), song});
        if (elsewhere) keptWhen.push_back(when);
        keptOne();
    }
    TextPlace place(std::uint64_t position) const override { return lines.at(position); }
    // What the conversion's findings are about lies in the input's last
    // block or on the line it continues, among the lines kept; they are
    // placed, and their messages made, only where they are kept.
    void report(Kind kind, std::uint64_t position, std::string message) {
        report(kind, position, keeps() ? lines.at(position) : TextPlace{}, std::move(message));
    }

    void command(const music::Command& command) override;
    void commands(std::span<const music::Command> run) override {
        using music::CommandKind;
        for (const music::Command& each : run) {
            switch (each.kind) {
                case CommandKind::kNote:
                    restoring = each.origin == Origin::kNoteNumbers;
                    doubledLength(each);
                    if (!isPlayableLength(each.value)) command(each);
                    break;
                case CommandKind::kRest:
                    restoring = false;
                    doubledLength(each);
                    if (each.dots > 0 || !isPlayableLength(each.value)) command(each);
                    break;
                case CommandKind::kOctave:
                case CommandKind::kOctaveUp:
                case CommandKind::kOctaveDown:
                    octaveCommand(each);
                    break;
                case CommandKind::kVolume:
                    restoring = false;
                    if (each.written) command(each);
                    break;
                default:
                    restoring = false;
                    break;
            }
        }
    }
    void note(const music::Note& note) override { options.notes->note(note); }
    // Plain notes and rests of a length the game plays leave only what the
    // last of them sets: a note of a note number's conversion restores an
    // octave after it; each is at the default length.
    void plainRun(const music::PlainRun& run) override {
        if (!isPlayableLength(run.length)) return Listener::plainRun(run);
        const std::size_t last = findLast(run.bytes, 0, run.bytes.size(), isNoteOrRestLetter);
        restoring = run.bytes[last] != 'r' && run.origin(last) == Origin::kNoteNumbers;
        lastAtDefault = true;
        lastLength = run.length;
    }
    void problem(const music::Problem& problem) override;
    void trackEnd(const music::TrackEnd& end) override;
    void checkTrack(const Track& track);
    void checkShortened();
    void checkTrackEnds();
    void takeOutputDots(Chunk chunk);
    void placeEmptyTrack(Chunk chunk);
    void inPositionOrder(std::size_t start, std::size_t room);
    void readToTheEnd();

    // Forgets the lines of the input that nothing will place again.
    void forgetLines();
    void takeCopiedNumbers(Chunk chunk);
    std::size_t followNumber(Chunk chunk, std::size_t i);
    void octaveCommand(const music::Command& command);
    void doubledLength(const music::Command& command);

    CheckerOptions options;
    Lines lines;
    InputScan input;
    music::Reader reader;
    TrackMeter tracks;
    // Where the song is shortened: the conversion's tracks (and where each
    // stands) and the shortened lengths, each waiting for the other.
    TrackMeter shortTracks;
    std::deque<std::pair<Track, TextPlace>> longTracks;
    std::deque<std::uint64_t> shortLengths;
    // Whether a track was over its limit, its finding kept or not.
    bool overLimit = false;
    // The ends of the song's tracks, and where its first command stands.
    TrackEnds ends;
    std::optional<std::uint64_t> songStart;
    TextPlace songPlace{1, 1};
    // Where the present track's first command stands, placed when it comes
    // (where it has none, the track has nothing to be over its limit with):
    // a track may run on for many lines.
    TextPlace trackPlace{1, 1};
    // Where a track with nothing of its own would stand, right after the
    // last comma, placed when the comma comes: layout after it may run on
    // for many lines before the next comma ends the track.
    std::uint64_t emptyTrackAt = UINT64_MAX;
    TextPlace emptyTrackPlace{1, 1};
    // A run of dots at the end of the output so far, and its first's source.
    bool inDots = false;
    std::uint64_t dotsAt = 0;
    // The letter of an octave command whose digits are being read, and
    // those that came from the input as they stand (as many as are looked
    // at), where a chunk ends before them.
    struct NumberLetter {
        std::uint64_t at;
        char letter;
        // Its first digits, as many as are looked at (two), kept in place.
        std::array<char, 2> digits{};
        std::size_t size = 0;
        std::string text() const { return std::string(1, letter).append(digits.data(), size); }
    };
    std::optional<NumberLetter> numberLetter;
    // The octave the song is in and the one the game plays, which part only
    // where a note number's conversion restores another octave than the one
    // in force; whether the last command was the note of a note number.
    int songOctave = 4, gameOctave = 4;
    bool restoring = false;
    // Whether the last note or rest of the track was of the default length,
    // and its length: what a dot after it doubles.
    bool lastAtDefault = false;
    std::int64_t lastLength = 0;
    std::vector<Finding> kept;
    std::uint64_t count = 0;

    // Where the conversion is checked elsewhere: when each finding kept
    // was made (twice the blocks of the input read before the one being
    // read; the most at the end), for putting them in order with the
    // conversion's; those, once given, and how many there were.
    bool elsewhere = false;
    std::uint64_t when = 0, inputsRead = 0;
    std::vector<std::uint64_t> keptWhen;
    std::uint64_t conversionCount = 0;
    void takeConversion(ConversionInParts& found);

    // The MML@ songs of the text, as the converter cuts it; the song the
    // present finding is in (0: none), and how many songs the conversion
    // has ended.
    SongSplitter splitter;
    std::uint64_t song = 0;
    std::uint64_t songsEnded = 0;
    // Where each song that the input has begun and the conversion has not
    // yet ended starts, and the source of the conversion's last byte (and
    // its song): the conversion of what comes after it may not have come.
    std::deque<std::uint64_t> songStarts;
    std::uint64_t lastSource = 0, lastSourceSong = 0;
    std::uint64_t inputPosition = 0;
    std::uint64_t headerAt = 0;
    TextPlace headerPlace{1, 1};
    bool finishing = false;
    Outside outside{lines};
    std::optional<ConversionInParts> conversion;
    std::vector<Checker::SongEnd> partSongs;

    // What the song splitter says, for the scan of the input.
    void startSong();
    void songBytes(std::string_view bytes);
    void outsideBytes(std::string_view bytes);
    void finishSong(bool closed);
    struct Splits {
        State& state;
        void startSong() { state.startSong(); }
        void feedSong(std::string_view bytes) { state.songBytes(bytes); }
        void outside(std::string_view bytes) { state.outsideBytes(bytes); }
        void finishSong(bool closed) { state.finishSong(closed); }
    };
    void endOutside();
};

void Checker::State::startSong() {
    endOutside();
    if (options.output) songStarts.push_back(inputPosition);
    if (splitter.holdsSongs()) {
        headerAt = inputPosition - SongSplitter::kHeaderSize;
        headerPlace = lines.at(headerAt);
    }
}

void Checker::State::songBytes(std::string_view bytes) {
    song = splitter.songs();
    input.feed(bytes, *this);
    inputPosition += bytes.size();
}

void Checker::State::outsideBytes(std::string_view bytes) {
    input.skip(bytes);
    outside.feed(bytes, inputPosition);
    inputPosition += bytes.size();
}

void Checker::State::finishSong(bool closed) {
    song = splitter.songs();
    input.finishSong(*this);
    if (!closed && splitter.holdsSongs())
        report(Kind::kSongEndMissing, headerAt, headerPlace, message::songEndMissing(finishing));
}

// Bytes outside every song that a rule would rewrite, were they a song.
void Checker::State::endOutside() {
    if (const auto at = outside.finishStretch()) {
        song = 0;
        report(Kind::kOutsideSongs, at->first, at->second, message::outsideSongs());
    }
}

// Forgets the lines before the first byte that something may still place:
// the scan of the input has placed what it may still find about its
// earlier lines, and so have the checks of the conversion (where each song
// and track starts); what they find in the conversion yet to come, and in
// the command it is reading, stands at or after the source of the last
// byte of the conversion so far, or where its song starts. Line by line or
// word by word, a unit ends at its line end or layout, and the converter
// writes it all there.
void Checker::State::forgetLines() {
    if (options.part) {
        // What is found from here on stands at or after the source of the
        // conversion's last byte so far, or where the part starts.
        return lines.forget(std::min(lines.size(), lastSourceSong != 0 ? lastSource : options.part->position));
    }
    std::uint64_t needed = std::min(lines.size(), outside.placesFrom());
    if (options.songs) {
        // Until the text's first MML@ or its 64 KiB, the converter holds
        // it all, as the splitter here does.
        if (splitter.songs() == 0) return;
        if (options.output && !songStarts.empty())
            needed = std::min(needed, lastSourceSong == songsEnded + 1 ? lastSource : songStarts.front());
    }
    lines.forget(needed);
}

void Checker::State::command(const music::Command& command) {
    using music::CommandKind;
    if (command.kind == CommandKind::kNote || command.kind == CommandKind::kRest) {
        const bool rest = command.kind == CommandKind::kRest;
        // In the order of their positions: the command, then its dot.
        if (!isPlayableLength(command.value)) {
            report(Kind::kUnplayableLength, command.at,
                   [&] { return message::unplayableLength(rest, command.value, command.written); });
        }
        if (rest && command.dots > 0) {
            // At the dot the rules could not rewrite: in r64.. the second,
            // after the r128 the first became.
            report(Kind::kDottedRestLeft, command.firstDot, [&] { return message::dottedRestLeft(command.value); });
        }
    } else if (command.kind == CommandKind::kVolume && command.written) {
        // Its digits the input's as they stand: a volume the rules passed
        // (V016: the leading zero ends the rule) or whose letter alone they
        // rewrote (v20 becomes V20).
        const bool copied = command.numberOrigin == Origin::kInput;
        if (command.value >= kSmallScaleLowest && command.value <= kSmallScaleHighest) {
            report(Kind::kSmallScaleVolume, command.at, [&] { return message::smallScaleVolume(command.value); });
        } else if (command.value > 127) {
            report(Kind::kVolumeOutOfRange, command.at, [&] { return message::volumeOutOfRange(command.value); });
        } else if (copied && command.value > kSmallScaleHighest && command.value < 100 && !options.gameReady) {
            // The song's player finds 16 to 99 above its scale and keeps the
            // volume before; the game plays them. (MML the game plays as it
            // stands has no small scale.)
            report(Kind::kVolumeAboveSmallScale, command.at,
                   [&] { return message::volumeAboveSmallScale(command.value); });
        }
    }
}

// Follows the octave of the song and of the game. A note number's
// conversion is an octave command, a note and an octave command, all written
// by the note numbers: the first sets the game's octave for the note alone,
// the last restores the octave the rules read before the note number, which
// the game may read otherwise than the song (on60c: O62 is octave 6 to the
// game, where the song is in octave 4).
[[gnu::always_inline]] inline void Checker::State::octaveCommand(const music::Command& command) {
    using music::CommandKind;
    const bool ofNoteNumber = command.origin == Origin::kNoteNumbers;
    switch (command.kind) {
        case CommandKind::kOctave:
            if (command.written) gameOctave = static_cast<int>(command.value);
            if (!ofNoteNumber) {
                songOctave = gameOctave;
            } else if (restoring && gameOctave != songOctave) {
                report(Kind::kOctaveMisread, command.at,
                       [&] { return message::octaveMisread(gameOctave, songOctave); });
            }
            break;
        case CommandKind::kOctaveUp:
        case CommandKind::kOctaveDown: {
            const int asked = songOctave + (command.kind == CommandKind::kOctaveUp ? 1 : -1);
            if (asked >= 0 && asked <= 9) songOctave = asked;
            gameOctave = static_cast<int>(command.value);
            break;
        }
        default:
            break;
    }
    // (A note of a note number's conversion sets `restoring`.)
    restoring = false;
}

// Of a note or rest: a dotted rest, or a dotted note before a tie, of the
// default length becomes the note or rest and one of twice the default length the rules
// read (r. becomes rr8 after L4). They read two digits of a length command,
// where the game reads them all: after L016 r. becomes rr2, where the game's
// default length is 16.
[[gnu::always_inline]] inline void Checker::State::doubledLength(const music::Command& command) {
    const bool added = command.origin == Origin::kDottedRests || command.origin == Origin::kDottedTies;
    // A length the game does not play is said as such.
    if (added && command.written && lastAtDefault && command.value != 2 * lastLength &&
        isPlayableLength(command.value)) {
        report(Kind::kDefaultLengthMisread, command.at,
               [&] { return message::defaultLengthMisread(command.value, lastLength); });
    }
    lastAtDefault = !command.written;
    lastLength = command.value;
}

void Checker::State::problem(const music::Problem& problem) {
    using music::ProblemKind;
    switch (problem.kind) {
        case ProblemKind::kOctaveOutOfRange:
            return report(Kind::kOctaveOutOfRange, problem.at, [&] { return music::describe(problem); });
        case ProblemKind::kNumberMissing:
        case ProblemKind::kTempoZero:
        case ProblemKind::kNumberTooLarge:
        case ProblemKind::kTimeOverflow:
            return report(Kind::kMalformedCommand, problem.at, [&] { return music::describe(problem); });
        default:
            // The commands' own checks say these (lengths of 0, volumes), or
            // the written dialect has none of them.
            return;
    }
}

void Checker::State::checkTrack(const Track& track) {
    if (!options.limits) return;
    if (options.shortened) {
        longTracks.emplace_back(track, trackPlace);
        return checkShortened();
    }
    if (!options.limits->over(track.number, track.length)) return;
    const std::uint64_t limit = options.limits->of(track.number);
    overLimit = true;
    report(Kind::kTrackOverLimit, track.start, trackPlace, message::trackOverLimit(track.number, track.length, limit));
}

void Checker::State::checkShortened() {
    for (; !longTracks.empty() && !shortLengths.empty(); longTracks.pop_front(), shortLengths.pop_front()) {
        const auto& [track, place] = longTracks.front();
        if (!options.limits->over(track.number, shortLengths.front())) continue;
        const std::uint64_t limit = options.limits->of(track.number);
        overLimit = true;
        report(Kind::kTrackOverLimit, track.start, place,
               message::shortenedTrackOverLimit(track.number, track.length, shortLengths.front(), limit));
    }
}

void Checker::State::trackEnd(const music::TrackEnd& end) {
    if (options.trackEnded) options.trackEnded(end);
    songOctave = gameOctave = 4;
    restoring = lastAtDefault = false;
    // A track that takes no time (empty, or only settings) plays nothing
    // that could end apart from the others: "c," has one track that plays.
    if (end.exact && end.length == music::Fraction{}) return;
    ends.add(end);
}

void Checker::State::checkTrackEnds() {
    if (ends.apart) {
        report(Kind::kTracksEndApart, songStart.value_or(0), songPlace,
               message::tracksEndApart(ends.shown, ends.count - ends.shown.size()));
    }
    ends = {};
}

// Dots before a tie that the conversion leaves: what the player cannot play.
// The output is searched for its dots, and only the byte after each run of
// them is looked at.
// Where a track with nothing of its own would stand: right after the last
// comma.
void Checker::State::placeEmptyTrack(Chunk chunk) {
    if (chunk.sources == nullptr) return;
    const std::size_t comma = findLast(chunk.bytes, 0, chunk.bytes.size(), [](auto c) { return c == ','; });
    if (comma == kNotFound) return;
    emptyTrackAt = chunk.sources[comma].position + 1;
    emptyTrackPlace = lines.at(emptyTrackAt);
}

void Checker::State::takeOutputDots(Chunk chunk) {
    const std::string_view bytes = chunk.bytes;
    ByteScanner dots(bytes, [](auto c) { return c == '.'; });
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!inDots) {
            i = dots.next(i);
            if (i == bytes.size()) break;
            dotsAt = chunk.sources != nullptr ? chunk.sources[i].position : 0;
            inDots = true;
        }
        while (i < bytes.size() && bytes[i] == '.') ++i;
        if (i == bytes.size()) break;
        if (bytes[i] == '&') report(Kind::kDottedTieLeft, dotsAt, [] { return message::dottedTieLeft(); });
        inDots = false;
    }
}

// Octave commands of two digits from the input as they stand (o12), which
// the game reads as octave 1.
void Checker::State::takeCopiedNumbers(Chunk chunk) {
    if (chunk.sources == nullptr) return;
    std::size_t i = numberLetter ? followNumber(chunk, 0) : 0;
    // The letters found 64 bytes at a time.
    ByteScanner letters(chunk.bytes, [](auto c) { return (c | 0x20) == 'o'; });
    const auto copiedDigit = [&](std::size_t k) {
        return isDigit(static_cast<unsigned char>(chunk.bytes[k])) && chunk.sources[k].pass() == Origin::kInput;
    };
    for (i = letters.next(i); i < chunk.bytes.size(); i = letters.next(i)) {
        if (i + 2 < chunk.bytes.size()) {
            // Both digits looked at are in the chunk, the usual case.
            if (!copiedDigit(i + 1) || !copiedDigit(i + 2)) {
                ++i;
                continue;
            }
            numberLetter =
                NumberLetter{chunk.sources[i].position, chunk.bytes[i], {chunk.bytes[i + 1], chunk.bytes[i + 2]}, 2};
            i = followNumber(chunk, i + 3);
            continue;
        }
        numberLetter = NumberLetter{chunk.sources[i].position, chunk.bytes[i], {}};
        i = followNumber(chunk, i + 1);
    }
}

// The digits after `numberLetter`, from byte `i` on; returns the byte after
// those looked at. Where the chunk ends first, the letter waits for the next.
std::size_t Checker::State::followNumber(Chunk chunk, std::size_t i) {
    NumberLetter& number = *numberLetter;
    constexpr std::size_t looked = 2;
    for (; i < chunk.bytes.size() && number.size < looked; ++i) {
        if (!isDigit(static_cast<unsigned char>(chunk.bytes[i])) || chunk.sources[i].pass() != Origin::kInput) {
            numberLetter.reset();
            return i;
        }
        number.digits[number.size++] = chunk.bytes[i];
    }
    if (number.size < looked) return i;
    report(Kind::kOctaveDigitsIgnored, number.at,
           [&] { return message::octaveDigitsIgnored(quoted(number.text()), number.digits[0] - '0'); });
    numberLetter.reset();
    return i;
}

Checker::Checker(CheckerOptions options) : state_(std::make_unique<State>(std::move(options))) {}
Checker::~Checker() = default;

void Checker::feedInput(std::string_view bytes) {
    State& state = *state_;
    state.forgetLines();
    state.lines.feed(bytes);
    if (state.options.part) return;
    state.when = 2 * state.inputsRead++;
    if (!state.options.songs) {
        state.input.feed(bytes, state);
        return;
    }
    State::Splits splits{state};
    state.splitter.feed(bytes, splits);
}

void Checker::feedOutput(Chunk chunk) {
    State& state = *state_;
    state.song = state.songsEnded + 1;
    if (!state.songStart && chunk.sources != nullptr) {
        // A song stands where its first command does.
        const std::size_t first = findFirst(chunk.bytes, 0, isNotLayout);
        if (first < chunk.bytes.size()) {
            state.songStart = chunk.sources[first].position;
            state.songPlace = state.lines.at(*state.songStart);
        }
    }
    if (chunk.sources != nullptr && !chunk.bytes.empty()) {
        state.lastSource = chunk.sources[chunk.bytes.size() - 1].position;
        state.lastSourceSong = state.song;
    }
    // Walks over the chunk find what it holds. What they find is made in
    // the order of its positions (at one position, in the order of the
    // walks), as one walk would make it, so that which findings are kept,
    // where there are more, does not hang on where the conversion's chunks
    // end, and a conversion checked in parts keeps the same: each walk may
    // keep as many as there is room for, and the first of them all stay.
    // (With limits, which are never checked in parts, they stay in the
    // order of the walks, the long tracks of a chunk before its dots.)
    const bool ordered = !state.options.limits;
    const std::size_t room = state.room();
    const std::size_t start = state.kept.size();
    const auto walk = [&](auto&& walk) {
        if (ordered) state.setRoom(room);
        walk();
    };
    walk([&] { state.takeCopiedNumbers(chunk); });
    walk([&] { state.reader.feed(chunk.bytes, chunk.sources); });
    // The tracks are measured only to be weighed against their limits.
    if (state.options.limits) {
        state.tracks.feed(chunk);
        state.placeEmptyTrack(chunk);
    }
    walk([&] { state.takeOutputDots(chunk); });
    if (ordered) state.inPositionOrder(start, room);
}

// The end of the song, to the reader: the command it ends, and the track.
void Checker::State::readToTheEnd() {
    if (options.limits) return reader.finish();
    const std::size_t room = this->room(), start = kept.size();
    reader.finish();
    inPositionOrder(start, room);
}

// The findings kept from `start` on, in the order of their positions, the
// first made first where two stand at one; at most `room` of them stay.
void Checker::State::inPositionOrder(std::size_t start, std::size_t room) {
    const auto from = kept.begin() + static_cast<std::ptrdiff_t>(start);
    if (kept.size() - start > 1) {
        std::stable_sort(from, kept.end(), [](const Finding& a, const Finding& b) { return a.position < b.position; });
    }
    if (kept.size() - start > room) kept.erase(from + static_cast<std::ptrdiff_t>(room), kept.end());
    setRoom(room - (kept.size() - start));
}

void Checker::feedShortened(std::string_view bytes) {
    if (state_->options.limits) state_->shortTracks.feed(Chunk{bytes});
}

void Checker::shorteningRefused(std::uint64_t position) {
    state_->report(Kind::kShorteningRefused, position, message::shorteningRefused());
}

void Checker::finishSong() {
    State& state = *state_;
    state.song = ++state.songsEnded;
    if (state.options.part) {
        state.readToTheEnd();
        state.ends.songStart = state.songStart;
        state.ends.songPlace = state.songPlace;
        state.partSongs.push_back({state.count + state.passed(), std::move(state.ends)});
        state.ends = {};
        state.songStart.reset();
        state.inDots = false;
        state.numberLetter.reset();
        return;
    }
    if (!state.songStarts.empty()) state.songStarts.pop_front();
    state.readToTheEnd();
    if (state.options.shortened && state.options.limits) state.shortTracks.finishSong();
    if (state.options.limits) state.tracks.finishSong();
    state.checkTrackEnds();
    state.inDots = false;
    state.numberLetter.reset();
    state.songStart.reset();
}

void Checker::finish() {
    State& state = *state_;
    state.when = UINT64_MAX;
    if (state.options.songs) {
        state.finishing = true;
        State::Splits splits{state};
        state.splitter.finish(splits);
        state.endOutside();
    }
    state.input.finish(state);
    state.song = 0;
    if (!state.options.gameReady && state.input.convertedAlready())
        state.report(Kind::kConvertedAlready, 0, TextPlace{1, 1}, message::convertedAlready());
    if (state.elsewhere && state.conversion) state.takeConversion(*state.conversion);
    // At one position, what the song as it came shows before what its
    // conversion does (the scan of the input may wait for the first MML@).
    auto ofInput = [](Kind kind) {
        return kind == Kind::kNoteNumberLeft || kind == Kind::kDotsAfterNoteNumber || kind == Kind::kSplitByLayout ||
               kind == Kind::kOutsideSongs || kind == Kind::kSongEndMissing;
    };
    std::stable_sort(state.kept.begin(), state.kept.end(), [&](const Finding& a, const Finding& b) {
        if (a.position != b.position) return a.position < b.position;
        return ofInput(a.kind) && !ofInput(b.kind);
    });
    // Where the text holds several songs, each finding says which.
    const bool numbered = state.splitter.holdsSongs() && state.splitter.songs() > 1;
    for (Finding& finding : state.kept) {
        if (!numbered) {
            finding.song = 0;
        } else if (finding.song != 0) {
            finding.message = "song " + std::to_string(finding.song) + ": " + finding.message;
        }
    }
}

const std::vector<Finding>& Checker::findings() const { return state_->kept; }
std::uint64_t Checker::count() const { return state_->count + state_->passed() + state_->conversionCount; }
const TrackEnds& Checker::partEnds() const { return state_->ends; }
const std::vector<Checker::SongEnd>& Checker::partSongs() const { return state_->partSongs; }

void Checker::finishPart() {
    State& state = *state_;
    state.readToTheEnd();
    state.ends.songStart = state.songStart;
    state.ends.songPlace = state.songPlace;
}

void Checker::checkConversionElsewhere() {
    State& state = *state_;
    state.elsewhere = true;
    state.options.output = false;
}

std::optional<CheckerOptions> Checker::partOptions() const {
    const CheckerOptions& options = state_->options;
    if (options.limits || options.shortened || !options.songs || !options.output || options.trackEnded ||
        options.notes || options.part)
        return std::nullopt;
    CheckerOptions part;
    part.kept = options.kept;
    part.gameReady = options.gameReady;
    return part;
}

void Checker::takeConversionFindings(ConversionInParts&& found) { state_->conversion.emplace(std::move(found)); }

// The findings of the input and of the conversion, each in the order made,
// merged in the order a checker of both makes them: the input's block, then
// its conversion. The first as many as are kept stand.
void Checker::State::takeConversion(ConversionInParts& found) {
    std::vector<Finding> merged;
    merged.reserve(std::min(options.kept, kept.size() + found.findings_.size()));
    std::size_t i = 0, j = 0;
    while (merged.size() < options.kept && (i < kept.size() || j < found.findings_.size())) {
        const bool input = j == found.findings_.size() || (i < kept.size() && keptWhen[i] < 2 * found.madeBy_[j] + 1);
        merged.push_back(std::move(input ? kept[i++] : found.findings_[j++]));
    }
    kept = std::move(merged);
    conversionCount = found.count_;
}

void TrackEnds::add(const TrackEnds& part, std::uint64_t firstTrack) {
    if (!songStart && part.songStart) {
        songStart = part.songStart;
        songPlace = part.songPlace;
    }
    // The part's first ends, then those it only counted: whether they end
    // apart from its first, it says.
    for (music::TrackEnd end : part.shown) {
        end.track += firstTrack - 1;
        add(end);
    }
    if (part.apart) apart = true;
    count += part.count - part.shown.size();
}

void ConversionInParts::keep(Finding finding, std::uint64_t block) {
    findings_.push_back(std::move(finding));
    madeBy_.push_back(block);
}

// A part's findings in their order, each of the text's song it is in, and
// the ends of its songs where they come among them: a song's tracks weighed
// once its last part is in, the first song's with those of the parts before
// where the part starts inside it.
void ConversionInParts::add(const Part& part) {
    std::size_t k = 0, ended = 0;
    const auto endSongs = [&](std::uint64_t upTo) {
        for (; ended < part.songs.size() && part.songs[ended].findings <= upTo; ++ended) {
            song_.add(part.songs[ended].ends, ended == 0 ? part.firstTrack : 1);
            finishSong(part.firstSong + ended, part.songEndBlocks[ended]);
        }
    };
    for (const auto& [upTo, block] : part.madeBy) {
        for (; k < upTo && k < part.findings.size(); ++k) {
            endSongs(k);
            if (full()) continue;
            Finding finding = part.findings[k];
            finding.song = part.firstSong + finding.song - 1;
            keep(std::move(finding), block);
        }
    }
    endSongs(UINT64_MAX);
    count_ += part.count;
    if (part.open) song_.add(*part.open, part.songs.empty() ? part.firstTrack : 1);
}

void ConversionInParts::finishSong(std::uint64_t song, std::uint64_t block) {
    if (song_.apart) {
        ++count_;
        if (!full()) {
            keep({Kind::kTracksEndApart, song_.songStart.value_or(0), song_.songPlace,
                  message::tracksEndApart(song_.shown, song_.count - song_.shown.size()), song},
                 block);
        }
    }
    song_ = {};
}
bool Checker::overLimit() const { return state_->overLimit; }
bool Checker::convertedAlready() const { return state_->input.convertedAlready(); }

std::vector<Finding> check(std::string_view text, CheckerOptions options) {
    Checker checker(std::move(options));
    struct Output final : Sink {
        Checker& checker;
        explicit Output(Checker& c) : checker(c) {}
        void feed(Chunk chunk) override { checker.feedOutput(chunk); }
        void outside(Chunk) override {}
        void finish() override { checker.finishSong(); }
    } output(checker);
    checker.feedInput(text);
    TextConverter converter(output, TextUnit::kSong, true);
    converter.feed(text);
    converter.finish();
    checker.finish();
    return checker.findings();
}

}  // namespace mmlconv::findings
