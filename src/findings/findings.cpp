#include "findings/findings.hpp"

#include <algorithm>
#include <array>

#include "music/music.hpp"
#include "passes/track_defaults.hpp"
#include "pipeline/converter.hpp"
#include "stage/layout.hpp"
#include "text/places.hpp"

namespace mmlconv::findings {

namespace {

constexpr std::string_view kNames[] = {
    "note-number-left",    "dots-after-note-number", "dotted-rest-left",    "dotted-tie-left",   "unplayable-length",
    "volume-out-of-range", "small-scale-volume",     "octave-out-of-range", "malformed-command", "split-by-layout",
    "converted-already",   "tracks-end-apart",       "track-over-limit",
};

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isNoteLetter(int c) { return (c >= 'a' && c <= 'g') || (c >= 'A' && c <= 'G'); }
bool isAccidental(int c) { return c == '+' || c == '#' || c == '-'; }
bool isPlayableLength(std::int64_t length) { return length > 0 && length <= 64 && (length & (length - 1)) == 0; }

// How much of a construct a message quotes.
constexpr std::size_t kQuoted = 24;

// What layout is, in a message.
std::string_view layoutName(unsigned char c) {
    switch (c) {
        case ' ':
            return "a blank";
        case '\t':
            return "a tab";
        case '\n':
        case '\r':
            return "a line end";
        default:
            return "a page or line break";
    }
}

// The bytes of a construct as a message quotes them: as they are, where
// they are printable ASCII.
std::string quoted(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    return text;
}

}  // namespace

std::string_view nameOf(Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// ---------------------------------------------------------------------------
// The song as it came: note numbers, constructs split by layout, and whether
// it looks converted already, byte by byte.

namespace {

class InputScan {
public:
    template <typename Report>
    void take(unsigned char c, Report report);
    // The end of the text, which ends whatever is being read.
    template <typename Report>
    void end(Report report) {
        endNoteNumber(-1, report);
        construct_ = Construct::kNone;
    }
    bool convertedAlready() const { return commas_ > 0 && defaultsMissing_ == 0 && !smallVolume_; }

private:
    // What the bytes before the present one end in, as far as layout can
    // split it.
    enum class Construct { kNone, kNoteNumber, kNumberCommand, kNote, kDots };

    template <typename Report>
    void endNoteNumber(int next, Report report);
    template <typename Report>
    void afterLayout(unsigned char c, Report report);
    void follow(unsigned char c);

    std::uint64_t position_ = 0;
    // Where the line of the present byte starts, and its number.
    std::uint64_t line_ = 1, lineStart_ = 0;
    TextPlace here() const { return {line_, position_ - lineStart_ + 1}; }
    // A note-number command being read: where, its digits (as many as a
    // message quotes), how many.
    bool inNoteNumber_ = false;
    std::uint64_t noteNumberAt_ = 0;
    TextPlace noteNumberPlace_{1, 1};
    std::string noteNumber_;
    std::uint64_t noteNumberDigits_ = 0;
    // The construct the last bytes before any layout make, and where it starts.
    Construct construct_ = Construct::kNone;
    bool constructHasDigits_ = false;
    std::uint64_t constructAt_ = 0;
    TextPlace constructPlace_{1, 1};
    std::string constructText_;
    // Layout read since the construct, and its first byte.
    bool inLayout_ = false;
    unsigned char layout_ = 0;
    // Whether the song looks converted: the commas, those not followed by
    // the track defaults, a volume command being read and its value.
    std::uint64_t commas_ = 0, defaultsMissing_ = 0;
    std::size_t defaultsMatched_ = kTrackDefaults.size();
    bool inVolume_ = false;
    std::uint64_t volume_ = 0, volumeDigits_ = 0;
    bool smallVolume_ = false;
};

template <typename Report>
void InputScan::endNoteNumber(int next, Report report) {
    if (!inNoteNumber_) return;
    inNoteNumber_ = false;
    if (noteNumberDigits_ == 0) return;
    const std::string code = quoted(noteNumber_) + (noteNumberDigits_ > noteNumber_.size() - 1 ? "..." : "");
    const int tens = isDigit(static_cast<unsigned char>(noteNumber_[1])) ? noteNumber_[1] - '0' : 0;
    const int number = noteNumberDigits_ >= 2 ? 10 * tens + (noteNumber_[2] - '0') : tens;
    const bool converted = noteNumberDigits_ >= 2 && number >= 10 && number <= 88;
    if (!converted) {
        report(Kind::kNoteNumberLeft, noteNumberAt_, noteNumberPlace_,
               code + " is " + (noteNumberDigits_ >= 2 && number > 88 ? "above" : "below") +
                   " the note numbers that are converted (10–88); it stays a note-number command");
    } else if (noteNumberDigits_ > 2) {
        report(Kind::kNoteNumberLeft, noteNumberAt_, noteNumberPlace_,
               code + " has more than two digits: " + code.substr(0, 3) +
                   " is converted, and the digits after it stay behind the octave command that restores the octave");
    } else if (next == '.') {
        report(Kind::kDotsAfterNoteNumber, position_, here(),
               code +
                   ". has a dot after a note number: the conversion leaves it after an octave command, where it "
                   "lengthens nothing");
    }
}

// The bytes after layout: where they would have continued the construct
// before it, layout split it.
template <typename Report>
void InputScan::afterLayout(unsigned char c, Report report) {
    bool split = false;
    switch (construct_) {
        case Construct::kNoteNumber:
        case Construct::kNumberCommand:
            split = isDigit(c);
            break;
        case Construct::kNote:
            split = c == '.' || (!constructHasDigits_ && (isDigit(c) || isAccidental(c)));
            break;
        case Construct::kDots:
            split = c == '.' || c == '&';
            break;
        case Construct::kNone:
            break;
    }
    if (!split) return;
    // Built by appending: GCC 12 at -O3 warns falsely of overlapping copies
    // in a chain of + that starts with a literal.
    std::string message = "\"";
    message.append(quoted(constructText_)).append(" ");
    message.append(quoted(std::string_view(reinterpret_cast<const char*>(&c), 1))).append("\": ");
    message.append(layoutName(layout_))
        .append(" splits what would be one command, and each part is converted on its own");
    report(Kind::kSplitByLayout, constructAt_, constructPlace_, std::move(message));
}

// Follows the construct the bytes make, for the layout after them.
void InputScan::follow(unsigned char c) {
    auto start = [&](Construct construct) {
        construct_ = construct;
        constructHasDigits_ = false;
        constructAt_ = position_;
        constructPlace_ = here();
        constructText_.assign(1, static_cast<char>(c));
    };
    auto extend = [&] {
        if (constructText_.size() < kQuoted) constructText_ += static_cast<char>(c);
    };
    const auto folded = c | 0x20;
    switch (construct_) {
        case Construct::kNoteNumber:
            if (isDigit(c) && constructText_.size() < 2) return extend();
            break;
        case Construct::kNumberCommand:
            if (isDigit(c)) {
                constructHasDigits_ = true;
                return extend();
            }
            break;
        case Construct::kNote:
            if (isDigit(c) || (isAccidental(c) && constructText_.size() == 1 && constructText_[0] != 'r')) {
                constructHasDigits_ = constructHasDigits_ || isDigit(c);
                return extend();
            }
            if (c == '.') {
                construct_ = Construct::kDots;
                return extend();
            }
            break;
        case Construct::kDots:
            if (c == '.') return extend();
            break;
        case Construct::kNone:
            break;
    }
    if (folded == 'n') {
        start(Construct::kNoteNumber);
    } else if (folded == 'o' || folded == 'l' || folded == 'v' || folded == 't') {
        start(Construct::kNumberCommand);
    } else if (isNoteLetter(c) || c == 'r') {
        start(Construct::kNote);
    } else {
        construct_ = Construct::kNone;
    }
}

template <typename Report>
void InputScan::take(unsigned char c, Report report) {
    // Note numbers.
    if (inNoteNumber_) {
        if (isDigit(c)) {
            ++noteNumberDigits_;
            if (noteNumber_.size() < kQuoted) noteNumber_ += static_cast<char>(c);
        } else {
            endNoteNumber(c, report);
        }
    }
    if ((c | 0x20) == 'n') {
        inNoteNumber_ = true;
        noteNumberAt_ = position_;
        noteNumberPlace_ = here();
        noteNumber_.assign(1, static_cast<char>(c));
        noteNumberDigits_ = 0;
    }
    // Constructs split by layout.
    if (isLayout(c)) {
        if (!inLayout_) layout_ = c;
        inLayout_ = true;
    } else {
        if (inLayout_) afterLayout(c, report);
        if (inLayout_) construct_ = Construct::kNone;
        inLayout_ = false;
        follow(c);
    }
    // Whether it looks converted.
    if (defaultsMatched_ < kTrackDefaults.size()) {
        if (static_cast<char>(c) == kTrackDefaults[defaultsMatched_]) {
            ++defaultsMatched_;
        } else {
            ++defaultsMissing_;
            defaultsMatched_ = kTrackDefaults.size();
        }
    }
    if (c == ',') {
        if (defaultsMatched_ < kTrackDefaults.size()) ++defaultsMissing_;
        ++commas_;
        defaultsMatched_ = 0;
    }
    if (inVolume_) {
        if (isDigit(c) && volumeDigits_ < 4) {
            volume_ = 10 * volume_ + static_cast<std::uint64_t>(c - '0');
            ++volumeDigits_;
        } else if (!isDigit(c)) {
            smallVolume_ = smallVolume_ || (volumeDigits_ > 0 && volume_ >= 1 && volume_ <= 15);
            inVolume_ = false;
        }
    }
    if ((c | 0x20) == 'v') {
        inVolume_ = true;
        volume_ = volumeDigits_ = 0;
    }
    ++position_;
    if (c == '\n') {
        ++line_;
        lineStart_ = position_;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The conversion as the written dialect's player reads it.

struct Checker::State final : music::Listener {
    explicit State(CheckerOptions options)
        : options(std::move(options)),
          reader(*this, music::Dialect::kWritten),
          tracks([this](const Track& track) { checkTrack(track); },
                 [this](const Track& track) { trackPlace = lines.at(track.start); }) {}

    void report(Kind kind, std::uint64_t position, TextPlace place, std::string message) {
        ++count;
        if (kept.size() < options.kept) kept.push_back({kind, position, place, std::move(message)});
    }
    // What the conversion's findings are about lies in the input's last
    // block or just before it, among the lines kept.
    void report(Kind kind, std::uint64_t position, std::string message) {
        report(kind, position, lines.at(position), std::move(message));
    }
    auto reporter() {
        return [this](Kind kind, std::uint64_t position, TextPlace place, std::string message) {
            report(kind, position, place, std::move(message));
        };
    }

    void command(const music::Command& command) override;
    void problem(const music::Problem& problem) override;
    void trackEnd(const music::TrackEnd& end) override;
    void checkTrack(const Track& track);
    void checkTrackEnds();
    void takeOutputDots(Chunk chunk);

    CheckerOptions options;
    Lines lines{1 << 16};
    InputScan input;
    music::Reader reader;
    TrackMeter tracks;
    // The ends of the song's first tracks, for the message, and whether any
    // track ends elsewhere than the first.
    static constexpr std::size_t kShownTracks = 8;
    std::vector<music::TrackEnd> trackEnds;
    std::uint64_t tracksEnded = 0;
    bool tracksApart = false;
    std::optional<std::uint64_t> songStart;
    TextPlace songPlace{1, 1};
    // Where the present track's first command stands, placed when it comes
    // (where it has none, the track has nothing to be over its limit with):
    // a track may run on for many lines.
    TextPlace trackPlace{1, 1};
    // A run of dots at the end of the output so far, and its first's source.
    bool inDots = false;
    std::uint64_t dotsAt = 0;
    std::vector<Finding> kept;
    std::uint64_t count = 0;
};

void Checker::State::command(const music::Command& command) {
    using music::CommandKind;
    if (command.kind == CommandKind::kNote || command.kind == CommandKind::kRest) {
        const bool rest = command.kind == CommandKind::kRest;
        if (rest && command.dots > 0) {
            report(Kind::kDottedRestLeft, command.at,
                   "a dotted rest of length " + std::to_string(command.value) +
                       " is left as it stands: only rests without a length, or of length 1, 2, 4, 8, 16, 32 or 64, "
                       "are rewritten");
        }
        if (!isPlayableLength(command.value)) {
            report(Kind::kUnplayableLength, command.at,
                   std::string(rest ? "a rest" : "a note") + " of length " + std::to_string(command.value) +
                       (command.written ? "" : " (the default length)") +
                       ": the game plays only lengths 1, 2, 4, 8, 16, 32 and 64");
        }
    } else if (command.kind == CommandKind::kVolume && command.written) {
        if (command.value >= 1 && command.value <= 15) {
            report(Kind::kSmallScaleVolume, command.at,
                   "a volume of " + std::to_string(command.value) +
                       " is left on the small scale: the game plays it at " + std::to_string(command.value) +
                       " of 127");
        } else if (command.value > 127) {
            report(Kind::kVolumeOutOfRange, command.at,
                   "the conversion writes a volume of " + std::to_string(command.value) +
                       ", above the wide scale (0–127)");
        }
    }
}

void Checker::State::problem(const music::Problem& problem) {
    using music::ProblemKind;
    switch (problem.kind) {
        case ProblemKind::kOctaveOutOfRange:
            return report(Kind::kOctaveOutOfRange, problem.at, music::describe(problem));
        case ProblemKind::kNumberMissing:
        case ProblemKind::kTempoZero:
        case ProblemKind::kNumberTooLarge:
        case ProblemKind::kTimeOverflow:
            return report(Kind::kMalformedCommand, problem.at, music::describe(problem));
        default:
            // The commands' own checks say these (lengths of 0, volumes), or
            // the written dialect has none of them.
            return;
    }
}

void Checker::State::checkTrack(const Track& track) {
    if (!options.limits) return;
    const std::uint64_t limit = options.limits->of(track.number);
    if (track.length <= limit) return;
    report(Kind::kTrackOverLimit, track.start, trackPlace,
           "track " + std::to_string(track.number) + " is " + std::to_string(track.length) +
               " characters after conversion, longer than its limit of " + std::to_string(limit));
}

void Checker::State::trackEnd(const music::TrackEnd& end) {
    if (!trackEnds.empty() && end.length != trackEnds.front().length) tracksApart = true;
    if (trackEnds.size() < kShownTracks) trackEnds.push_back(end);
    ++tracksEnded;
}

namespace {

// Where a track ends, as a songwriter reads it: seconds, and beats (quarter
// notes, whatever the tempo) to two places, "2.42 s (4.83 beats)".
std::string timeText(const music::TrackEnd& end) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", end.seconds);
    char beats[32];
    const double count = end.length.toDouble() * 4;
    std::snprintf(beats, sizeof beats, "%.2f", count);
    std::string beatText = beats;
    while (beatText.back() == '0') beatText.pop_back();
    if (beatText.back() == '.') beatText.pop_back();
    return std::string(seconds) + " s (" + beatText + (beatText == "1" ? " beat)" : " beats)");
}

}  // namespace

void Checker::State::checkTrackEnds() {
    if (tracksApart) {
        std::string message = "the tracks end at different times:";
        for (std::size_t i = 0; i < trackEnds.size(); ++i) {
            message += (i ? ", track " : " track ") + std::to_string(trackEnds[i].track) + " at " +
                       timeText(trackEnds[i]);
        }
        if (tracksEnded > trackEnds.size())
            message += ", and " + std::to_string(tracksEnded - trackEnds.size()) + " more tracks";
        report(Kind::kTracksEndApart, songStart.value_or(0), songPlace, message);
    }
    trackEnds.clear();
    tracksEnded = 0;
    tracksApart = false;
}

// Dots before a tie that the conversion leaves: what the player cannot play.
void Checker::State::takeOutputDots(Chunk chunk) {
    for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
        const char c = chunk.bytes[i];
        if (c == '.') {
            if (!inDots) dotsAt = chunk.sources != nullptr ? chunk.sources[i].position : 0;
            inDots = true;
            continue;
        }
        if (inDots && c == '&') {
            report(Kind::kDottedTieLeft, dotsAt,
                   "dots before a tie that follow no note (a letter, an accidental and digits) are left as they "
                   "stand");
        }
        inDots = false;
    }
}

Checker::Checker(CheckerOptions options) : state_(std::make_unique<State>(std::move(options))) {}
Checker::~Checker() = default;

void Checker::input(std::string_view bytes) {
    state_->lines.feed(bytes);
    for (char c : bytes) state_->input.take(static_cast<unsigned char>(c), state_->reporter());
}

void Checker::output(Chunk chunk) {
    State& state = *state_;
    if (!state.songStart && chunk.sources != nullptr) {
        // A song stands where its first command does.
        const std::size_t first = findFirst(chunk.bytes, 0, isNotLayout);
        if (first < chunk.bytes.size()) {
            state.songStart = chunk.sources[first].position;
            state.songPlace = state.lines.at(*state.songStart);
        }
    }
    state.reader.feed(chunk.bytes, chunk.sources);
    state.tracks.take(chunk);
    state.takeOutputDots(chunk);
}

void Checker::endSong() {
    State& state = *state_;
    state.reader.finish();
    state.tracks.endSong();
    state.checkTrackEnds();
    state.inDots = false;
    state.songStart.reset();
}

void Checker::finish() {
    State& state = *state_;
    state.input.end(state.reporter());
    if (state.input.convertedAlready()) {
        state.report(Kind::kConvertedAlready, 0, TextPlace{1, 1},
                     "this song looks converted already: every track after the first starts with " +
                         std::string(kTrackDefaults) +
                         " and no volume is on the small scale; converting it again writes the track defaults "
                         "again");
    }
    std::stable_sort(state.kept.begin(), state.kept.end(),
                     [](const Finding& a, const Finding& b) { return a.position < b.position; });
}

const std::vector<Finding>& Checker::findings() const { return state_->kept; }
std::uint64_t Checker::count() const { return state_->count; }
bool Checker::convertedAlready() const { return state_->input.convertedAlready(); }

std::vector<Finding> check(std::string_view text, CheckerOptions options) {
    Checker checker(std::move(options));
    struct Output final : Sink {
        Checker& checker;
        explicit Output(Checker& c) : checker(c) {}
        void write(Chunk chunk) override { checker.output(chunk); }
        void end() override { checker.endSong(); }
    } output(checker);
    checker.input(text);
    TextConverter converter(output, TextUnit::kSong, true);
    converter.feed(text);
    converter.finish();
    checker.finish();
    return checker.findings();
}

}  // namespace mmlconv::findings
