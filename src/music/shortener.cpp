// The shortener (shortener.hpp): a converted song read into steps, each
// track's shortest path over them, and the text of that path.
//
// Reading. The music model reads the conversion and reports each command
// with its place; the bytes between commands are layout, commas or bytes it
// ignores. A command is taken once the byte after it has come (a byte that
// would join it once it is rewritten makes it kept as it stands) and its
// problems have been reported. Notes and rests become pieces: a run of
// tokens between two kept things that plays one note (a tie of one pitch)
// or one rest. A piece of a note that a later piece continues across a kept
// thing ends in a tie; until the next note or rest says so, it and what
// follows wait.
//
// The path. A state is an octave (0-9 or unknown) and a default length (one
// the game plays, or none known): 88 in all. Each piece moves every state to
// the states it can end in, at the fewest characters; a thing kept as it
// stands moves every state to the conversion's state after it, at the cost of
// setting the conversion's state before it. The costs of a piece of length d
// come from a table for d, its letter's cost and whether its last token may
// be dotted, built once: a few whole notes more or fewer only add their
// cost.
#include "music/shortener.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

#include "music/exact.hpp"
#include "music/music.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/mml_commands.hpp"

namespace mmlconv::music {

namespace {

// The lengths the game plays, and the index of "no default length known".
constexpr std::array<std::uint64_t, 7> kLengths = {1, 2, 4, 8, 16, 32, 64};
constexpr std::array<std::string_view, 7> kLengthTexts = {"1", "2", "4", "8", "16", "32", "64"};
constexpr int kNoLength = 7;
constexpr int kNoOctave = 10;
constexpr int kStates = 11 * 8;
constexpr int kMostDots = 3;
// Times in 512ths of a whole note, the finest a token writes (c64... is
// 15/512).
constexpr std::uint64_t kUnits = 512;
// Pieces are costed by table up to four whole notes; whole notes beyond add
// their cost.
constexpr std::uint64_t kSpan = 4 * kUnits;
constexpr int kFar = std::numeric_limits<int>::max() / 4;
constexpr std::size_t kMostSteps = 4096;
constexpr std::size_t kMostHeld = 1 << 20;
constexpr std::size_t kTraceEvery = 256;

int digitsOf(std::uint64_t n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

int lengthIndex(std::uint64_t n) {
    for (int i = 0; i < 7; ++i)
        if (kLengths[i] == n) return i;
    return kNoLength;
}

// The cost of setting length index `to` after `from` (0 where in force).
int lengthSwitch(int from, int to) {
    if (from == to) return 0;
    if (to == kNoLength) return kFar;
    return 1 + digitsOf(kLengths[to]);
}

int octaveMove(int from, int to) {
    if (from == to) return 0;
    if (from != kNoOctave && (from - to == 1 || to - from == 1)) return 1;
    return 2;
}

std::uint64_t dottedUnits(int lengthIndexOf, int dots) {
    const std::uint64_t plain = kUnits / kLengths[lengthIndexOf];
    return 2 * plain - (plain >> dots);
}

// How a piece is written: the tokens of one length, how many; the dotted
// last token, if any.
struct Tokens {
    std::array<std::uint64_t, 7> count{};
    int dottedLength = -1;  // index, or -1
    int dots = 0;
};

// The fewest characters of tokens summing to each length up to kSpan, for
// one cost of a token's letter and tie (`base`: 1 for a rest, 2 for a note
// such as c&, 3 for c+&) and one set of lengths written without digits
// (`free`, a bit per index).
class Table {
public:
    Table(int base, unsigned free) : base_(base), free_(free), least_(kSpan + 1, kFar) {
        least_[0] = 0;
        for (std::uint64_t x = 1; x <= kSpan; ++x) {
            for (int i = 0; i < 7; ++i) {
                const std::uint64_t value = kUnits / kLengths[i];
                if (value <= x && least_[x - value] < kFar)
                    least_[x] = std::min(least_[x], least_[x - value] + tokenCost(i));
            }
        }
    }
    int tokenCost(int i) const { return base_ + ((free_ >> i & 1) != 0 ? 0 : digitsOf(kLengths[i])); }
    // The dotted token comes last, so only the length left in force
    // (`last`) is written without digits there.
    int dottedCost(int i, int dots, int last) const { return base_ + (i == last ? 0 : digitsOf(kLengths[i])) + dots; }
    // The fewest characters for `units`, the last token dotted where
    // `dotted` allows it and that is shorter.
    int cost(std::uint64_t units, bool dotted, int last) const {
        int best = least_[units];
        if (!dotted) return best;
        for (int i = 0; i < 7; ++i)
            for (int k = 1; k <= kMostDots; ++k) {
                const std::uint64_t value = dottedUnits(i, k);
                if (value <= units && least_[units - value] < kFar)
                    best = std::min(best, least_[units - value] + dottedCost(i, k, last));
            }
        return best;
    }
    Tokens tokens(std::uint64_t units, bool dotted, int last) const {
        Tokens tokens;
        const int best = cost(units, dotted, last);
        if (least_[units] != best) {
            for (int i = 0; i < 7 && tokens.dottedLength < 0; ++i)
                for (int k = 1; k <= kMostDots; ++k) {
                    const std::uint64_t value = dottedUnits(i, k);
                    if (value <= units && least_[units - value] < kFar &&
                        least_[units - value] + dottedCost(i, k, last) == best) {
                        tokens.dottedLength = i;
                        tokens.dots = k;
                        units -= value;
                        break;
                    }
                }
        }
        while (units > 0) {
            for (int i = 0; i < 7; ++i) {
                const std::uint64_t value = kUnits / kLengths[i];
                if (value <= units && least_[units - value] < kFar &&
                    least_[units - value] + tokenCost(i) == least_[units]) {
                    ++tokens.count[i];
                    units -= value;
                    break;
                }
            }
        }
        return tokens;
    }

private:
    int base_;
    unsigned free_;
    std::vector<int> least_;
};

// For one remainder, base and dotting: for each default length in force
// before and after the piece, the fewest characters with and without whole
// notes written without digits, and the length switched to in between.
struct PieceCosts {
    struct Entry {
        int withWholes = kFar;  // 1 is among the lengths in force
        int withoutWholes = kFar;
        std::uint8_t middleWith = kNoLength;
        std::uint8_t middleWithout = kNoLength;
    };
    std::array<Entry, 64> entries;
    // For a piece of no whole notes beyond the table: the fewest characters
    // (kFar where there is no way) and the length switched to in between,
    // `before * 8 + after`.
    std::array<int, 64> way;
    std::array<std::uint8_t, 64> middle;
};

unsigned freeSet(int before, int middle, int after) {
    unsigned set = 0;
    for (int i : {before, middle, after})
        if (i != kNoLength) set |= 1u << i;
    return set;
}

// A value built the first time any thread asks for it, kept in `slot` and
// shared from then on: a thread that loses the race to build it drops its
// own and takes the one kept.
template <typename T, typename Make>
const T& builtOnce(std::atomic<T*>& slot, Make make) {
    if (const T* kept = slot.load(std::memory_order_acquire)) return *kept;
    std::unique_ptr<T> made = make();
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *expected;
}

// The tables of costs, the same for every song: built as they are first
// needed, once, for every thread that shortens.
class CostTables {
public:
    CostTables() = default;
    CostTables(const CostTables&) = delete;
    CostTables& operator=(const CostTables&) = delete;
    ~CostTables() {
        for (auto& slot : tables_) delete slot.load();
        for (auto& slot : pieces_) delete slot.load();
    }

    const Table& table(int base, unsigned free) {
        return builtOnce(tables_[static_cast<std::size_t>((base - 1) * 128 + static_cast<int>(free))],
                         [&] { return std::make_unique<Table>(base, free); });
    }
    const PieceCosts& piece(std::uint64_t remainder, int base, bool dotted) {
        return builtOnce(pieces_[(static_cast<std::size_t>(base - 1) * 2 + dotted) * (kSpan + 1) + remainder],
                         [&] { return build(remainder, base, dotted); });
    }

private:
    std::unique_ptr<PieceCosts> build(std::uint64_t remainder, int base, bool dotted) {
        auto slot = std::make_unique<PieceCosts>();
        for (int before = 0; before < 8; ++before)
            for (int after = 0; after < 8; ++after) {
                PieceCosts::Entry& entry = slot->entries[static_cast<std::size_t>(before * 8 + after)];
                for (int middle = 0; middle < 8; ++middle) {
                    if (middle != kNoLength && (middle == before || middle == after)) continue;
                    const int switches = middle == kNoLength
                                             ? lengthSwitch(before, after)
                                             : lengthSwitch(before, middle) + lengthSwitch(middle, after);
                    if (switches >= kFar) continue;
                    const unsigned free = freeSet(before, middle, after);
                    const int cost = table(base, free).cost(remainder, dotted, after) + switches;
                    const bool wholes = (free & 1) != 0;
                    int& best = wholes ? entry.withWholes : entry.withoutWholes;
                    if (cost < best) {
                        best = cost;
                        (wholes ? entry.middleWith : entry.middleWithout) = static_cast<std::uint8_t>(middle);
                    }
                }
                const std::size_t at = static_cast<std::size_t>(before * 8 + after);
                slot->way[at] = std::min(entry.withWholes, entry.withoutWholes);
                slot->middle[at] = entry.withWholes <= entry.withoutWholes ? entry.middleWith : entry.middleWithout;
            }
        return slot;
    }

    std::array<std::atomic<Table*>, 3 * 128> tables_{};
    std::vector<std::atomic<PieceCosts*>> pieces_ = std::vector<std::atomic<PieceCosts*>>(6 * (kSpan + 1));
};

// The costs a shortener asks for: the shared tables, and the ways of
// writing pieces it wrote last, its thread's own.
class Costs {
public:
    const Table& table(int base, unsigned free) { return tables_.table(base, free); }
    const PieceCosts& piece(std::uint64_t remainder, int base, bool dotted) {
        return tables_.piece(remainder, base, dotted);
    }

    // How a piece is written (Table::tokens), kept for the next piece of
    // the same length and letter cost, written with the same lengths in
    // force: a song repeats a few such pieces again and again.
    const Tokens& tokens(int base, unsigned free, std::uint64_t units, bool dotted, int last) {
        const auto key = static_cast<std::uint32_t>(
            ((((units * 4 + static_cast<std::uint64_t>(base)) * 128 + free) * 2 + dotted) * 8) +
            static_cast<std::uint64_t>(last));
        KeptTokens& kept = tokens_[(key * 0x9e3779b1u) >> (32 - kKeptTokensBits)];
        if (kept.key != key + 1) {
            kept.tokens = table(base, free).tokens(units, dotted, last);
            kept.key = key + 1;
        }
        return kept.tokens;
    }

private:
    static CostTables& sharedTables() {
        static CostTables tables;
        return tables;
    }
    static constexpr int kKeptTokensBits = 12;
    struct KeptTokens {
        std::uint32_t key = 0;  // 0 for none
        Tokens tokens;
    };
    CostTables& tables_ = sharedTables();
    std::vector<KeptTokens> tokens_ = std::vector<KeptTokens>(std::size_t{1} << kKeptTokensBits);
};

Costs& sharedCosts() {
    thread_local Costs costs;
    return costs;
}

// A piece's length as whole notes beyond the table and the remainder in it.
struct Split {
    std::uint64_t wholes;
    std::uint64_t remainder;
};
Split splitOf(std::uint64_t units) {
    if (units <= kSpan) return {0, units};
    const std::uint64_t wholes = units / kUnits - 3;
    return {wholes, units - wholes * kUnits};
}

// C D E F G A B for a to g, and the letters of the semitones with one.
constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};
constexpr char kNaturals[12] = {'c', 0, 'd', 0, 'e', 'f', 0, 'g', 0, 'a', 0, 'b'};

// What goes on with a command after its letter (an accidental, a digit, a
// dot, a tie), and what starts one but a comma, in the song as written.
bool isContinuation(unsigned char c) { return kCommandBytes[c] != CommandByte::kOther; }
bool isCommandStart(unsigned char c) {
    const CommandStart start = kStartsWithoutNoteNumbers[c];
    return start != CommandStart::kNothing && start != CommandStart::kComma;
}
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The letter of a command written: the song's own where the command that set
// the value it writes had one (0 where none: ">", "<" or nothing), so that
// shortening a shortened song writes the same letters; otherwise `lower`.
char caseOf(char setter, bool sameValue, char lower) { return sameValue && setter != 0 ? setter : lower; }

// What the conversion has in force.
struct Held {
    int octave = 4;
    std::uint64_t length = 4;
    int volume = 100;
};

enum class ItemKind : std::uint8_t { kLayout, kVerbatim, kKept, kPiece };

// A thing of a track, in the order of the text: layout, bytes the model
// ignores and tempo commands (written as they stand), a command kept as it
// stands with the conversion's state set before it, or a piece.
struct Item {
    ItemKind kind;
    std::uint64_t from;  // in the conversion
    std::uint64_t to;
    Held before;              // the conversion's state before a kept command or a piece
    Held after;               // and after the item
    bool dropBlanks = false;  // layout after commands that are all dropped
    bool tiePending = false;  // a note waits for a tie after this item
    // A piece.
    bool rest = false;
    bool onset = false;    // a note starts here (not a tie's continuation)
    bool tiedOut = false;  // a later piece continues the note
    bool resolved = true;  // tiedOut is final
    int pitch = 0;
    int volume = 0;
    std::uint64_t units = 0;
    char letter = 'c';  // the conversion's first letter, its case and accidental
    char accidental = 0;
    int letterOctave = 0;
    // The letters of the conversion's commands that set the state in
    // force (`before`) at the piece's first token or the kept command.
    char octaveCase = 0, lengthCase = 0, volumeCase = 0;
};

// One step of the path: for each state after it, the state before and the
// default length switched to in between.
// Only the states a step reaches have an entry: the paths are traced back
// from states that are reached alone.
struct Step {
    Step() {}              // NOLINT: `back` is left unset, not zeroed, for every step
    std::size_t item = 0;  // sequence number
    std::array<std::uint16_t, kStates> back;
};

// Four costs in one register, for the compiler to add and compare at once.
using Lanes = int __attribute__((vector_size(16)));

// The states a step reaches, in order.
struct Reached {
    std::array<std::uint8_t, kStates> states;
    int count = 0;
};

int stateOf(int octave, int length) { return octave * 8 + length; }
int octaveOf(int state) { return state / 8; }
int lengthOf(int state) { return state % 8; }

// The time after a note or rest command of the conversion, as the reader
// placed it.
struct Placed {
    std::uint64_t at;
    Fraction after;
    bool exact;
};

// What the reader hears of a shortened stretch, read on its own.
struct StretchHeard final : Listener {
    StretchHeard() : Listener(heard::kNotes | heard::kNotesWithoutSeconds | heard::kTrackEnds) {}
    std::vector<Note> notes;
    std::vector<TrackEnd> tracks;
    void note(const Note& note) override { notes.push_back(note); }
    void trackEnd(const TrackEnd& end) override { tracks.push_back(end); }
};

// The settings a stretch is read from, as a track after a comma: octave,
// default length and volume where they are known (-1, kUnknownLength and
// -1 where not).
std::string preludeOf(int octave, std::uint64_t length, int volume) {
    std::string text = ",";
    if (octave >= 0 && octave <= 9) text += 'o' + std::to_string(octave);
    if (length != kUnknownLength) text += 'l' + std::to_string(length);
    if (volume >= 0) text += 'v' + std::to_string(volume);
    // A blank ends the last setting, so that a stray digit the stretch
    // starts with stays a stray digit.
    return text + ' ';
}

}  // namespace

struct Shortener::State final : Listener {
    explicit State(Sink& out)
        : Listener(heard::kCommands | heard::kProblems | heard::kNotes | heard::kNotesWithoutSeconds |
                   heard::kPlacements),
          out(out),
          reader(*this, Dialect::kWritten, AtComma::kUnknown),
          stretchReader(stretchHeard, Dialect::kWritten, AtComma::kUnknown) {
        startTrack(true);
    }

    Sink& out;
    Reader reader;
    // The conversion's notes and times as `reader` hears them in the whole
    // song, from the written text's end on, for the check of each stretch.
    std::deque<Note> heardNotes;
    std::deque<Placed> placements;
    Fraction stretchStart;   // the conversion's time where the written text ends, in its track
    bool timesExact = true;  // every time of the track so far
    // The shortened stretch, read on its own.
    StretchHeard stretchHeard;
    Reader stretchReader;
    // The tables are the same for every song and every thread (CostTables);
    // the ways of writing pieces kept are this thread's.
    Costs& costs = sharedCosts();

    // What has come and is not yet written, from `rawBase` on.
    std::string raw;
    std::vector<Source> rawSources;
    bool sourced = false;
    std::uint64_t rawBase = 0;
    std::uint64_t read = 0;  // bytes classified (gap) or taken (commands)

    // The command waiting for the byte after it.
    std::optional<Command> waiting;
    bool waitingFlagged = false;
    std::uint64_t strayTies = 0;  // the end of the ties after it to drop, or 0

    // The conversion as read.
    Held held;
    bool stopped = false;  // timing stopped in this track
    bool tiePending = false;
    int tiePitch = 0;
    std::optional<std::size_t> lastPiece;  // the pending note's latest piece, if a piece
    std::optional<std::size_t> openPiece;  // the piece tokens may still join
    bool segmentHadCommands = false;
    bool segmentHasItems = false;
    std::optional<ItemKind> lastFixed;  // none at a track's start after a comma
    bool atSongStart = true;
    char octaveCase = 0, lengthCase = 0, volumeCase = 0;  // the letters that set the state in force

    // Items from sequence number `firstItem` on; steps for items before `stepped`.
    std::deque<Item> items;
    std::size_t firstItem = 0;
    std::size_t stepped = 0;
    std::vector<Step> steps;  // few stay after a commit: cheaper than a deque
    std::array<int, kStates> cost{};
    // The states whose cost is not far, in order.
    std::array<std::uint8_t, kStates> liveStates{};
    int liveCount = 0;
    // What "no playable default length" holds on every path: a length the
    // game does not play that a kept command needed, or none known.
    std::uint64_t oddLength = kUnknownLength;
    std::size_t sinceTrace = 0;

    // What is written, and the state it leaves.
    std::string written;
    int outOctave = 4;
    int outLength = 2;
    int outVolume = 100;
    std::uint64_t outOdd = kUnknownLength;
    Held committedHeld;  // the conversion's state where the written text ends
    std::uint64_t committedTo = 0;
    bool firstTrack = true;
    std::vector<std::uint64_t> refusals;

    Item& item(std::size_t sequence) { return items[sequence - firstItem]; }
    std::size_t nextItem() const { return firstItem + items.size(); }
    std::string_view rawAt(std::uint64_t from, std::uint64_t to) const {
        return std::string_view(raw).substr(from - rawBase, to - from);
    }

    void command(const Command& command) override;
    void problem(const Problem& problem) override;
    void note(const Note& note) override { heardNotes.push_back(note); }
    void placed(const Placement& placement) override {
        placements.push_back({placement.at, placement.after, placement.exact});
    }

    void take(Chunk chunk);
    void takeSlice(Chunk chunk);
    void trim();
    void finishSong();
    void takeWaiting();
    void takeCommand();
    std::uint64_t afterTies(std::uint64_t at) const;
    void classify(std::uint64_t upTo);
    void takeNote(const Command& command, bool keep);
    void startTrack(bool first);
    void endTrack();
    void push(Item item);
    void fixed(ItemKind kind, std::uint64_t from, std::uint64_t to);
    void keep(std::uint64_t from, std::uint64_t to, const Held& before);
    void closePiece();
    void resolveTie(bool continued);

    void advance();
    void stepPiece(const Item& piece, Step& step);
    void stepKept(const Item& kept, Step& step);
    void settle(const std::array<int, kStates>& next, const Reached& reached);
    void relist();
    void restartAt(int state);
    void trace(bool force);
    void commit(std::size_t lastStep, int state);
    bool writeItems(std::size_t upTo, const std::vector<std::pair<int, int>>& path);
    void writeSettings(int octave, int lengthIndex, std::uint64_t length, int volume, const Item& at);
    void writePiece(const Item& piece, int before, int after, int middle);
    void writeLayout(const Item& layout);
    bool sameNotes(std::string_view shortened, std::uint64_t from, std::uint64_t to, const Held& heldFrom, int octave,
                   int length, int volume) const;
    bool sameAsHeard(std::string_view shortened, std::uint64_t from, std::uint64_t to, int octave, int length,
                     int volume);
    void passHeard(std::uint64_t to);
    void restartFrom(std::size_t sequence);
    void flush();
};

// ---------------------------------------------------------------------------
// Reading the conversion.

// A chunk is read in slices, so that what waits to be written stays small
// however large the chunk.
void Shortener::State::take(Chunk chunk) {
    constexpr std::size_t kSlice = 4096;
    for (std::size_t at = 0; at < chunk.bytes.size(); at += kSlice) takeSlice(chunk.slice(at, kSlice));
    flush();
}

void Shortener::State::takeSlice(Chunk chunk) {
    if (chunk.sources != nullptr) sourced = true;
    raw.append(chunk.bytes);
    if (sourced) {
        if (chunk.sources != nullptr) {
            rawSources.insert(rawSources.end(), chunk.sources, chunk.sources + chunk.bytes.size());
        } else {
            rawSources.resize(raw.size(), Source::at(0));
        }
    }
    reader.feed(chunk.bytes);
    // What certainly is no command yet: the bytes before any that may start
    // one, and the command waiting, where the byte after it has come.
    if (waiting && afterTies(waiting->at + waiting->size) < rawBase + raw.size()) takeWaiting();
    if (!waiting) {
        std::uint64_t upTo = read;
        const std::uint64_t end = rawBase + raw.size();
        while (upTo < end && !isCommandStart(static_cast<unsigned char>(raw[upTo - rawBase]))) ++upTo;
        classify(upTo);
    }
    advance();
    // With nothing to decide, what is fixed is written at once (the line
    // ends between the songs of a file converted line by line).
    if (steps.empty()) commit(0, -1);
    trim();
}

void Shortener::State::command(const Command& command) {
    if (waiting) takeWaiting();
    classify(command.at);
    waiting = command;
    waitingFlagged = false;
}

void Shortener::State::problem(const Problem& problem) {
    if (waiting && problem.at == waiting->at) {
        waitingFlagged = true;
        if (problem.kind == ProblemKind::kTimeOverflow || problem.kind == ProblemKind::kNumberTooLarge) stopped = true;
    }
}

// The bytes between commands, up to `upTo`: layout runs, commas and bytes
// the model ignores.
void Shortener::State::classify(std::uint64_t upTo) {
    while (read < upTo) {
        const std::uint64_t from = read;
        const unsigned char c = static_cast<unsigned char>(raw[from - rawBase]);
        if (c == ',') {
            read = from + 1;
            endTrack();
            // The comma itself is written as it is decided: after the track.
            written += ',';
            committedTo = read;
            startTrack(false);
            continue;
        }
        const bool layout = isLayout(c);
        std::uint64_t to = from + 1;
        while (to < upTo) {
            const unsigned char next = static_cast<unsigned char>(raw[to - rawBase]);
            if (next == ',' || (isLayout(next) != 0) != layout) break;
            ++to;
        }
        read = to;
        fixed(layout ? ItemKind::kLayout : ItemKind::kVerbatim, from, to);
    }
}

std::uint64_t Shortener::State::afterTies(std::uint64_t at) const {
    const std::uint64_t end = rawBase + raw.size();
    while (at < end && raw[at - rawBase] == '&') ++at;
    return at;
}

void Shortener::State::takeWaiting() {
    takeCommand();
    if (strayTies != 0) {
        read = strayTies;
        strayTies = 0;
        segmentHadCommands = true;
    }
}

void Shortener::State::takeCommand() {
    const Command command = *waiting;
    waiting.reset();
    const std::uint64_t end = command.at + command.size;
    read = end;
    // A byte that would join the command once it is rewritten, or dropped:
    // the command stays as it is.
    // Ties right after it that tie nothing (after a rest, a setting or a
    // tie) are dropped, where what follows them joins nothing.
    const std::uint64_t after = afterTies(end);
    const bool joins = after < rawBase + raw.size() && isContinuation(static_cast<unsigned char>(raw[after - rawBase]));
    const bool keepIt = waitingFlagged || stopped || joins;
    if (!keepIt && after > end) {
        // Taken as dropped commands once the command itself is.
        strayTies = after;
    }
    const Held before = held;
    const unsigned char letter = static_cast<unsigned char>(raw[command.at - rawBase]);
    switch (command.kind) {
        case CommandKind::kNote:
        case CommandKind::kRest:
            return takeNote(command, keepIt);
        case CommandKind::kTempo:
            if (keepIt) return keep(command.at, end, before);
            return fixed(ItemKind::kVerbatim, command.at, end);
        case CommandKind::kOctave:
        case CommandKind::kOctaveUp:
        case CommandKind::kOctaveDown:
            if (!waitingFlagged) held.octave = static_cast<int>(command.value);
            octaveCase = command.kind == CommandKind::kOctave ? static_cast<char>(letter) : 0;
            break;
        case CommandKind::kLength:
            if (!waitingFlagged) held.length = static_cast<std::uint64_t>(command.value);
            lengthCase = static_cast<char>(letter);
            break;
        case CommandKind::kVolume:
            if (!waitingFlagged) held.volume = static_cast<int>(command.value);
            volumeCase = static_cast<char>(letter);
            break;
        case CommandKind::kNoteNumber:
            break;
    }
    if (keepIt) return keep(command.at, end, before);
    segmentHadCommands = true;
}

void Shortener::State::takeNote(const Command& command, bool keepIt) {
    const std::uint64_t end = command.at + command.size;
    const bool rest = command.kind == CommandKind::kRest;
    const bool tied = !rest && raw[end - 1 - rawBase] == '&';
    const int index = lengthIndex(static_cast<std::uint64_t>(command.value));
    const Held before = held;
    if (index == kNoLength || command.dots > kMostDots || (rest && command.dots > 0) || (tied && command.dots > 0) ||
        (!command.written && held.length != static_cast<std::uint64_t>(command.value)))
        keepIt = true;
    int pitch = 0;
    char letter = 'r', accidental = 0;
    if (!rest) {
        letter = raw[command.at - rawBase];
        pitch = kSemitones[(letter | 0x20) - 'a'];
        if (command.size > 1) {
            const char next = raw[command.at + 1 - rawBase];
            if (next == '+' || next == '#' || next == '-') {
                accidental = next;
                pitch += next == '-' ? -1 : 1;
            }
        }
        if (held.octave > 9 || held.volume < 0) keepIt = true;
        pitch += 12 * held.octave;
    }
    if (keepIt) {
        closePiece();
        // What it does to a tie is the model's: a note joins the waiting one
        // or ends it, a rest ends it; a length of 0 does neither.
        if (!waitingFlagged || stopped) {
            if (rest) {
                resolveTie(false);
            } else {
                resolveTie(tiePending && tiePitch == pitch);
                tiePending = tied;
                tiePitch = pitch;
                lastPiece.reset();
            }
        }
        keep(command.at, end, before);
        if (tiePending) items.back().tiePending = true;
        return;
    }
    const std::uint64_t units = dottedUnits(index, 0) * ((std::uint64_t{2} << command.dots) - 1) >> command.dots;
    if (rest) {
        resolveTie(false);
        if (!openPiece || !item(*openPiece).rest) {
            closePiece();
            Item piece{ItemKind::kPiece, command.at, end, held, {}};
            piece.lengthCase = lengthCase;
            piece.rest = true;
            push(piece);
            openPiece = nextItem() - 1;
        }
    } else {
        const bool joins = tiePending && tiePitch == pitch;
        resolveTie(joins);
        if (!(joins && openPiece && lastPiece == openPiece)) {
            closePiece();
            Item piece{ItemKind::kPiece, command.at, end, held, {}};
            piece.octaveCase = octaveCase;
            piece.lengthCase = lengthCase;
            piece.volumeCase = volumeCase;
            piece.onset = !joins;
            piece.pitch = pitch;
            piece.volume = held.volume;
            piece.letter = letter;
            piece.accidental = accidental;
            piece.letterOctave = held.octave;
            push(piece);
            openPiece = nextItem() - 1;
        }
        tiePending = tied;
        tiePitch = pitch;
        lastPiece = openPiece;
        item(*openPiece).resolved = !tied;
    }
    Item& piece = item(*openPiece);
    piece.units += units;
    piece.to = end;
    piece.after = held;
}

// The note waiting for a tie is continued by the next note, or not.
void Shortener::State::resolveTie(bool continued) {
    // A piece already written (a track whose paths do not meet is written
    // whole every few thousand steps) was resolved, and so was not tied:
    // nothing of it is left to change.
    if (lastPiece && *lastPiece >= firstItem) {
        Item& piece = item(*lastPiece);
        if (continued && lastPiece != openPiece) piece.tiedOut = true;
        if (!continued || lastPiece != openPiece) piece.resolved = true;
    }
    if (!continued) {
        tiePending = false;
        lastPiece.reset();
    }
}

void Shortener::State::closePiece() { openPiece.reset(); }

void Shortener::State::push(Item next) {
    segmentHasItems = true;
    items.push_back(next);
}

void Shortener::State::fixed(ItemKind kind, std::uint64_t from, std::uint64_t to) {
    closePiece();
    Item next{kind, from, to, held, held};
    if (kind == ItemKind::kLayout) {
        const bool afterDropped = lastFixed != ItemKind::kVerbatim && (lastFixed || atSongStart);
        next.dropBlanks = afterDropped && segmentHadCommands && !segmentHasItems;
        lastFixed = kind;
    } else {
        lastFixed = kind;
    }
    next.tiePending = tiePending;
    items.push_back(next);
    segmentHadCommands = false;
    segmentHasItems = false;
}

void Shortener::State::keep(std::uint64_t from, std::uint64_t to, const Held& before) {
    closePiece();
    Item next{ItemKind::kKept, from, to, before, held};
    next.octaveCase = octaveCase;
    next.lengthCase = lengthCase;
    next.volumeCase = volumeCase;
    push(next);
}

void Shortener::State::startTrack(bool first) {
    firstTrack = first;
    held = first ? Held{} : Held{kUnknownOctave, kUnknownLength, kUnknownVolume};
    committedHeld = held;
    octaveCase = lengthCase = volumeCase = 0;
    stopped = false;
    tiePending = false;
    lastPiece.reset();
    openPiece.reset();
    segmentHadCommands = false;
    segmentHasItems = false;
    lastFixed.reset();
    atSongStart = first;
    outOctave = first ? 4 : kNoOctave;
    outLength = first ? 2 : kNoLength;
    outVolume = first ? 100 : kUnknownVolume;
    oddLength = kUnknownLength;
    outOdd = kUnknownLength;
    restartAt(stateOf(outOctave, outLength));
    // What the reader heard of the tracks before is checked.
    passHeard(committedTo);
    stretchStart = Fraction{};
    timesExact = true;
}

// The track ends (at a comma or the end of the song): its ties are settled
// and its whole path written.
void Shortener::State::endTrack() {
    resolveTie(false);
    closePiece();
    advance();
    trace(true);
}

void Shortener::State::finishSong() {
    reader.finish();
    if (waiting) takeWaiting();
    classify(rawBase + raw.size());
    endTrack();
    flush();
    raw.clear();
    rawSources.clear();
    rawBase = 0;
    read = 0;
    committedTo = 0;
    items.clear();
    firstItem = 0;
    stepped = 0;
    steps.clear();
    heardNotes.clear();
    placements.clear();
    startTrack(true);
}

// ---------------------------------------------------------------------------
// The path.

// Steps every item that is settled.
void Shortener::State::advance() {
    while (stepped < nextItem()) {
        const Item& next = item(stepped);
        if (next.kind == ItemKind::kPiece && (!next.resolved || openPiece == stepped)) break;
        if (next.kind == ItemKind::kPiece || next.kind == ItemKind::kKept) {
            steps.emplace_back();
            steps.back().item = stepped;
            // Where no state is reached at all (a piece too long for the
            // costs to count), the best path is traced through state 0.
            steps.back().back[0] = 0;
            if (next.kind == ItemKind::kPiece) {
                stepPiece(next, steps.back());
            } else {
                stepKept(next, steps.back());
            }
            ++sinceTrace;
        }
        ++stepped;
    }
    const std::uint64_t held = rawBase + raw.size() - committedTo;
    if (sinceTrace >= kTraceEvery || steps.size() >= kMostSteps || held >= kMostHeld)
        trace(steps.size() >= kMostSteps || held >= kMostHeld);
}

// The states of one octave after a piece, from the cheapest way into each
// default length before it (`from`, from state `source`): for each length
// after it, the least of from[before] + the piece's cost, the first
// `before` of that least cost winning. Only this octave's states are set,
// and each state reached is added to `reached`.
void relaxOctave(const PieceCosts& table, std::uint64_t wholes, int base, const std::array<int, 8>& from,
                 const std::array<std::uint8_t, 8>& source, int octave, std::array<int, kStates>& next, Step& step,
                 Reached& reached) {
    std::array<int, 8> best;
    std::array<int, 8> winner{};
    std::array<int, 8> middle;
    best.fill(kFar);
    if (wholes == 0) {
        // The common piece: one table row a length before, the lengths
        // after it four at a time, added and compared without a branch.
        Lanes best0 = {kFar, kFar, kFar, kFar}, best1 = best0;
        Lanes winner0 = {0, 0, 0, 0}, winner1 = winner0;
        for (int before = 0; before < 8; ++before) {
            const int cost = from[static_cast<std::size_t>(before)];
            if (cost >= kFar) continue;
            const int* way = table.way.data() + before * 8;
            Lanes way0, way1;
            std::memcpy(&way0, way, sizeof way0);
            std::memcpy(&way1, way + 4, sizeof way1);
            const Lanes total0 = way0 + cost, total1 = way1 + cost;
            const Lanes better0 = total0 < best0, better1 = total1 < best1;
            best0 = better0 ? total0 : best0;
            best1 = better1 ? total1 : best1;
            winner0 = better0 ? before : winner0;
            winner1 = better1 ? before : winner1;
        }
        for (std::size_t after = 0; after < 4; ++after) {
            best[after] = best0[after];
            best[after + 4] = best1[after];
            winner[after] = winner0[after];
            winner[after + 4] = winner1[after];
        }
    } else {
        const int whole = static_cast<int>(wholes);
        for (int before = 0; before < 8; ++before) {
            const int cost = from[static_cast<std::size_t>(before)];
            if (cost >= kFar) continue;
            for (std::size_t after = 0; after < 8; ++after) {
                const PieceCosts::Entry& entry = table.entries[static_cast<std::size_t>(before * 8) + after];
                const int with = entry.withWholes + whole * base;
                const int without = entry.withoutWholes + whole * (base + 1);
                const int way = std::min(with, without);
                if (way >= kFar) continue;
                if (cost + way < best[after]) {
                    best[after] = cost + way;
                    winner[after] = before;
                    middle[after] = with <= without ? entry.middleWith : entry.middleWithout;
                }
            }
        }
    }
    for (std::size_t after = 0; after < 8; ++after) {
        if (best[after] >= kFar) continue;
        if (wholes == 0) middle[after] = table.middle[static_cast<std::size_t>(winner[after] * 8) + after];
        const auto to = static_cast<std::size_t>(stateOf(octave, static_cast<int>(after)));
        next[to] = best[after];
        step.back[to] =
            static_cast<std::uint16_t>(source[static_cast<std::size_t>(winner[after])] | middle[after] << 8);
        reached.states[reached.count++] = static_cast<std::uint8_t>(to);
    }
}

void Shortener::State::stepPiece(const Item& piece, Step& step) {
    std::array<int, kStates> next;
    next.fill(kFar);
    Reached reached;
    const Split split = splitOf(piece.units);
    std::array<int, 8> from;
    std::array<std::uint8_t, 8> source;
    if (piece.rest) {
        // A rest leaves the octave as it is: each octave of live states on
        // its own, in order.
        const PieceCosts& table = costs.piece(split.remainder, 1, false);
        for (int i = 0; i < liveCount;) {
            const int octave = octaveOf(liveStates[static_cast<std::size_t>(i)]);
            from.fill(kFar);
            for (int length = 0; length < 8; ++length)
                source[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(stateOf(octave, length));
            for (; i < liveCount && octaveOf(liveStates[static_cast<std::size_t>(i)]) == octave; ++i) {
                const int state = liveStates[static_cast<std::size_t>(i)];
                from[static_cast<std::size_t>(lengthOf(state))] = cost[static_cast<std::size_t>(state)];
            }
            relaxOctave(table, split.wholes, 1, from, source, octave, next, step, reached);
        }
        settle(next, reached);
        return;
    }
    // The cheapest state of each default length, for an octave set by "O".
    std::array<int, 8> cheapest;
    std::array<std::uint8_t, 8> cheapestState{};
    cheapest.fill(kFar);
    for (int i = 0; i < liveCount; ++i) {
        const int state = liveStates[static_cast<std::size_t>(i)];
        const auto length = static_cast<std::size_t>(lengthOf(state));
        if (cost[static_cast<std::size_t>(state)] < cheapest[length]) {
            cheapest[length] = cost[static_cast<std::size_t>(state)];
            cheapestState[length] = static_cast<std::uint8_t>(state);
        }
    }
    // The octaves the piece's tokens may be written in, and their letter's
    // cost: a natural letter 1, one with an accidental 2.
    for (int octave = 0; octave <= 9; ++octave) {
        const int semitone = piece.pitch - 12 * octave;
        if (semitone < -1 || semitone > 12) continue;
        const bool natural = semitone >= 0 && semitone < 12 && kNaturals[semitone] != 0;
        const int base = (natural ? 1 : 2) + 1;
        const PieceCosts& table = costs.piece(split.remainder, base, !piece.tiedOut);
        for (std::size_t l = 0; l < 8; ++l) {
            // By "O" from the cheapest, else by ">" or "<" from a
            // neighbour, else from this octave, the later at equal cost.
            int best = cheapest[l] < kFar ? cheapest[l] + 2 : kFar;
            std::uint8_t state = cheapestState[l];
            for (int near : {octave + 1, octave - 1, octave}) {
                if (near < 0 || near > 9) continue;
                const auto at = static_cast<std::size_t>(stateOf(near, static_cast<int>(l)));
                const int way = cost[at] + (near == octave ? 0 : 1);
                if (cost[at] < kFar && way <= best) {
                    best = way;
                    state = static_cast<std::uint8_t>(at);
                }
            }
            from[l] = best;
            source[l] = state;
        }
        relaxOctave(table, split.wholes, base, from, source, octave, next, step, reached);
    }
    settle(next, reached);
}

// The costs after a step, without the states that can never be on a
// shortest path: any state is reached from the cheapest by at most five
// characters (an octave "O5", a length "l16"), so one that costs more than
// that above it never matters. A state without a default length is kept,
// for a length a kept command needs. `reached` holds the states of `next`
// that are not far, in order. Costs are counted from the cheapest state's,
// so that they stay small however long the track: only their differences
// choose a path.
void Shortener::State::settle(const std::array<int, kStates>& next, const Reached& reached) {
    int least = kFar;
    for (int i = 0; i < reached.count; ++i) least = std::min(least, next[reached.states[static_cast<std::size_t>(i)]]);
    for (int i = 0; i < liveCount; ++i) cost[liveStates[static_cast<std::size_t>(i)]] = kFar;
    liveCount = 0;
    for (int i = 0; i < reached.count; ++i) {
        const std::uint8_t s = reached.states[static_cast<std::size_t>(i)];
        if (next[s] > least + 5 && lengthOf(s) != kNoLength) continue;
        cost[s] = next[s] - least;
        liveStates[static_cast<std::size_t>(liveCount++)] = s;
    }
}

// The live states again, after the costs were set otherwise.
void Shortener::State::relist() {
    int least = kFar;
    for (const int c : cost) least = std::min(least, c);
    for (int& c : cost)
        if (c < kFar) c -= least;
    liveCount = 0;
    for (std::size_t s = 0; s < kStates; ++s)
        if (cost[s] < kFar) liveStates[static_cast<std::size_t>(liveCount++)] = static_cast<std::uint8_t>(s);
}

// Every path from here starts in `state`, at no cost.
void Shortener::State::restartAt(int state) {
    cost.fill(kFar);
    cost[static_cast<std::size_t>(state)] = 0;
    liveStates[0] = static_cast<std::uint8_t>(state);
    liveCount = 1;
}

void Shortener::State::stepKept(const Item& kept, Step& step) {
    std::array<int, kStates> next;
    next.fill(kFar);
    step.back.fill(0);
    for (int from = 0; from < kStates; ++from) {
        if (cost[static_cast<std::size_t>(from)] >= kFar) continue;
        int octave = octaveOf(from);
        int length = lengthOf(from);
        int setting = 0;
        if (kept.before.octave <= 9) {
            setting += octaveMove(octave, kept.before.octave);
            octave = kept.before.octave;
        }
        if (kept.before.length != kUnknownLength) {
            const int index = lengthIndex(kept.before.length);
            if (index != length || (index == kNoLength && kept.before.length != oddLength))
                setting += 1 + digitsOf(kept.before.length);
            length = index;
        }
        if (kept.after.octave <= 9) octave = kept.after.octave;
        if (kept.after.length != kUnknownLength) length = lengthIndex(kept.after.length);
        const int to = stateOf(octave, length);
        const int total = cost[static_cast<std::size_t>(from)] + setting;
        if (total < next[static_cast<std::size_t>(to)]) {
            next[static_cast<std::size_t>(to)] = total;
            step.back[static_cast<std::size_t>(to)] = static_cast<std::uint16_t>(from | kNoLength << 8);
        }
    }
    cost = next;
    relist();
    if (kept.after.length != kUnknownLength) oddLength = kept.after.length;
}

// Finds where the paths of all states meet and writes what is before; with
// `force`, writes the best path whole.
void Shortener::State::trace(bool force) {
    sinceTrace = 0;
    if (steps.empty()) {
        if (force) commit(0, -1);
        return;
    }
    if (force) {
        int best = 0;
        for (int s = 1; s < kStates; ++s)
            if (cost[static_cast<std::size_t>(s)] < cost[static_cast<std::size_t>(best)]) best = s;
        commit(steps.size(), best);
        return;
    }
    std::array<bool, kStates> live{};
    for (int s = 0; s < kStates; ++s) live[static_cast<std::size_t>(s)] = cost[static_cast<std::size_t>(s)] < kFar;
    for (std::size_t i = steps.size(); i-- > 0;) {
        // `live`: the states after step i on some shortest path.
        int only = -1;
        int many = 0;
        for (int s = 0; s < kStates; ++s)
            if (live[static_cast<std::size_t>(s)]) {
                only = s;
                ++many;
            }
        if (many == 1 && !item(steps[i].item).tiePending &&
            !(item(steps[i].item).kind == ItemKind::kPiece && item(steps[i].item).tiedOut)) {
            commit(i + 1, only);
            return;
        }
        std::array<bool, kStates> before{};
        for (int s = 0; s < kStates; ++s)
            if (live[static_cast<std::size_t>(s)]) before[steps[i].back[static_cast<std::size_t>(s)] & 0xff] = true;
        live = before;
    }
}

// Writes steps [0, count) on the path that ends in `state` after the last of
// them, and the fixed items after them up to the next step; with count 0
// and no state, the fixed items before the first step.
void Shortener::State::commit(std::size_t count, int state) {
    std::vector<std::pair<int, int>> path(count);  // state after, middle length
    for (std::size_t i = count; i-- > 0;) {
        const std::uint16_t back = steps[i].back[static_cast<std::size_t>(state)];
        path[i] = {state, back >> 8};
        state = back & 0xff;
    }
    if (!path.empty()) state = path.back().first;
    const std::size_t upTo = count < steps.size() ? steps[count].item : stepped;
    if (!writeItems(upTo, path)) return;
    const bool all = count == steps.size();
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(count));
    // Everything stepped is written: the path goes on from its end alone.
    if (all && count > 0) {
        restartAt(state);
    }
}

// Writes the items before sequence `upTo` on `path`, checking the stretch
// against the conversion.
bool Shortener::State::writeItems(std::size_t upTo, const std::vector<std::pair<int, int>>& path) {
    if (upTo <= firstItem) return true;
    const std::uint64_t from = committedTo;
    const std::uint64_t to = item(upTo - 1).to;
    const Held heldFrom = committedHeld;
    const Held heldTo = item(upTo - 1).after;
    const int octaveFrom = outOctave, lengthFrom = outLength, volumeFrom = outVolume;
    const std::size_t writtenFrom = written.size();
    std::size_t step = 0;
    for (std::size_t sequence = firstItem; sequence < upTo; ++sequence) {
        const Item& next = item(sequence);
        switch (next.kind) {
            case ItemKind::kLayout:
                writeLayout(next);
                break;
            case ItemKind::kVerbatim:
                written += rawAt(next.from, next.to);
                break;
            case ItemKind::kKept: {
                const int after = path[step++].first;
                writeSettings(next.before.octave, lengthIndex(next.before.length), next.before.length,
                              next.before.volume, next);
                written += rawAt(next.from, next.to);
                outOctave = octaveOf(after);
                outLength = lengthOf(after);
                if (next.after.length != kUnknownLength) outOdd = next.after.length;
                if (next.after.volume >= 0) outVolume = next.after.volume;
                break;
            }
            case ItemKind::kPiece: {
                const auto [after, middle] = path[step++];
                writePiece(next, stateOf(outOctave, outLength), after, middle);
                break;
            }
        }
    }
    const std::string_view shortened = std::string_view(written).substr(writtenFrom);
    const bool same = sameAsHeard(shortened, from, to, octaveFrom, lengthFrom, volumeFrom) ||
                      sameNotes(shortened, from, to, heldFrom, octaveFrom, lengthFrom, volumeFrom);
    passHeard(to);
    if (!same) {
        // Never expected: the conversion's text, with the state it needs.
        written.resize(writtenFrom);
        outOctave = octaveFrom;
        outLength = lengthFrom;
        outVolume = volumeFrom;
        Item at{ItemKind::kKept, from, to, heldFrom, heldTo};
        at.octaveCase = at.lengthCase = at.volumeCase = 0;
        writeSettings(heldFrom.octave, lengthIndex(heldFrom.length), heldFrom.length, heldFrom.volume, at);
        written += rawAt(from, to);
        outOctave = heldTo.octave <= 9 ? heldTo.octave : kNoOctave;
        outLength = lengthIndex(heldTo.length);
        outVolume = heldTo.volume;
        refusals.push_back(sourced ? rawSources[from - rawBase].position : from);
        committedTo = to;
        committedHeld = heldTo;
        restartFrom(upTo);
        return false;
    }
    committedTo = to;
    committedHeld = heldTo;
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(upTo - firstItem));
    firstItem = upTo;
    return true;
}

// After a refusal: the path of everything not yet written again, from the
// state the conversion's text left.
void Shortener::State::restartFrom(std::size_t sequence) {
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(sequence - firstItem));
    firstItem = sequence;
    steps.clear();
    stepped = sequence;
    restartAt(stateOf(outOctave, outLength));
    advance();
}

void Shortener::State::writeSettings(int octave, int index, std::uint64_t length, int volume, const Item& at) {
    if (octave <= 9 && octave != outOctave) {
        if (outOctave != kNoOctave && octaveMove(outOctave, octave) == 1) {
            written += octave > outOctave ? '>' : '<';
        } else {
            written += caseOf(at.octaveCase, octave == at.before.octave, 'o');
            written += static_cast<char>('0' + octave);
        }
        outOctave = octave;
    }
    if (length != kUnknownLength && (index != outLength || (index == kNoLength && length != outOdd))) {
        written += caseOf(at.lengthCase, length == at.before.length, 'l');
        written += std::to_string(length);
        outLength = index;
    }
    if (volume >= 0 && volume != outVolume) {
        written += caseOf(at.volumeCase, volume == at.before.volume, 'v');
        written += std::to_string(volume);
        outVolume = volume;
    }
}

void Shortener::State::writePiece(const Item& piece, int before, int after, int middle) {
    const int octave = piece.rest ? octaveOf(before) : octaveOf(after);
    if (!piece.rest) writeSettings(octave, outLength, kUnknownLength, piece.onset ? piece.volume : -1, piece);
    // The letter: natural where one is, else the conversion's where it
    // stands in this octave, else the neighbour's with an accidental.
    std::string letter;
    int base = 1;
    if (piece.rest) {
        letter = "r";
    } else {
        const int semitone = piece.pitch - 12 * octave;
        const bool upper = piece.letter >= 'A' && piece.letter <= 'G';
        const auto cased = [&](char c) { return static_cast<char>(upper ? c - 'a' + 'A' : c); };
        if (semitone >= 0 && semitone < 12 && kNaturals[semitone] != 0) {
            letter = cased(kNaturals[semitone]);
        } else if (octave == piece.letterOctave && piece.accidental != 0) {
            letter = {piece.letter, piece.accidental};
        } else if (semitone == -1) {
            letter = {cased('c'), '-'};
        } else {
            letter = {cased(kNaturals[semitone - 1]), '+'};
        }
        base = static_cast<int>(letter.size()) + 1;
    }
    const Split split = splitOf(piece.units);
    const int lengthBefore = lengthOf(before);
    const int lengthAfter = lengthOf(after);
    const unsigned free = freeSet(lengthBefore, middle, lengthAfter);
    Tokens tokens = costs.tokens(base, free, split.remainder, !piece.rest && !piece.tiedOut, lengthAfter);
    tokens.count[0] += split.wholes;
    int length = lengthBefore;
    std::uint64_t left = tokens.dottedLength >= 0 ? 1 : 0;
    for (std::uint64_t n : tokens.count) left += n;
    const std::uint64_t total = left;
    // A tie belongs to the note before it: a length command comes after it.
    const auto token = [&](int index, int dots) {
        written += letter;
        if (index != length) written += kLengthTexts[static_cast<std::size_t>(index)];
        written.append(static_cast<std::size_t>(dots), '.');
        if ((--left > 0 || piece.tiedOut) && !piece.rest) written += '&';
    };
    const auto run = [&](int index) {
        for (std::uint64_t n = tokens.count[static_cast<std::size_t>(index)]; n > 0; --n) token(index, 0);
        tokens.count[static_cast<std::size_t>(index)] = 0;
    };
    const auto setLength = [&](int index) {
        if (index == length) return;
        // Before the first token, the song's case where its own command
        // set this length; between tokens, lower case.
        const bool first = left == total;
        written += first ? caseOf(piece.lengthCase, kLengths[index] == piece.before.length, 'l') : 'l';
        written += kLengthTexts[static_cast<std::size_t>(index)];
        length = index;
    };
    if (lengthBefore != kNoLength) run(lengthBefore);
    if (middle != kNoLength) {
        setLength(middle);
        run(middle);
    }
    for (int index = 0; index < 7; ++index)
        if (index != lengthAfter) run(index);
    if (lengthAfter != kNoLength) {
        setLength(lengthAfter);
        run(lengthAfter);
    }
    if (tokens.dottedLength >= 0) token(tokens.dottedLength, tokens.dots);
    outLength = length;
    if (!piece.rest) outOctave = octave;
}

void Shortener::State::writeLayout(const Item& layout) {
    const std::string_view bytes = rawAt(layout.from, layout.to);
    if (!layout.dropBlanks) {
        written += bytes;
        return;
    }
    // After commands that are all dropped: the line ends stay, and the
    // indent after the last of them.
    std::size_t last = bytes.size();
    for (std::size_t i = bytes.size(); i-- > 0;)
        if (isLineEnd(bytes[i])) {
            last = i;
            break;
        }
    if (last == bytes.size()) return;
    for (std::size_t i = 0; i < last; ++i)
        if (isLineEnd(bytes[i])) written += bytes[i];
    written += bytes.substr(last);
}

// Whether the shortened stretch plays what the conversion's does, each read
// from the state it starts from, as a track after a comma.
bool Shortener::State::sameNotes(std::string_view shortened, std::uint64_t from, std::uint64_t to, const Held& heldFrom,
                                 int octave, int length, int volume) const {
    const Song conversion =
        music::read(preludeOf(heldFrom.octave, heldFrom.length, heldFrom.volume) + std::string(rawAt(from, to)),
                    Dialect::kWritten, AtComma::kUnknown);
    const Song mine = music::read(
        preludeOf(octave == kNoOctave ? -1 : octave,
                  length == kNoLength ? kUnknownLength : kLengths[static_cast<std::size_t>(length)], volume) +
            std::string(shortened),
        Dialect::kWritten, AtComma::kUnknown);
    if (conversion.notes.size() != mine.notes.size() || conversion.tracks.size() != mine.tracks.size()) return false;
    for (std::size_t i = 0; i < mine.notes.size(); ++i) {
        const Note& a = conversion.notes[i];
        const Note& b = mine.notes[i];
        if (a.track != b.track || a.start != b.start || a.length != b.length || a.pitch != b.pitch ||
            a.volume != b.volume)
            return false;
    }
    for (std::size_t i = 0; i < mine.tracks.size(); ++i)
        if (conversion.tracks[i].length != mine.tracks[i].length || conversion.tracks[i].exact != mine.tracks[i].exact)
            return false;
    return true;
}

// The same question asked of the conversion's notes as the reader heard
// them in the whole song, so that the conversion is read once: the
// shortened stretch read on its own from the state it starts in, its times
// counted from the conversion's time where the stretch starts. Where a
// time of the track was not exact, or a tie runs across either end of the
// stretch (a note the stretch read on its own would cut), the notes differ
// here and the stretches are both read on their own (sameNotes).
bool Shortener::State::sameAsHeard(std::string_view shortened, std::uint64_t from, std::uint64_t to, int octave,
                                   int length, int volume) {
    if (!timesExact) return false;
    Fraction end = stretchStart;
    for (std::size_t i = 0; i < placements.size() && placements[i].at < to; ++i) {
        if (!placements[i].exact || placements[i].at < from) return false;
        end = placements[i].after;
    }
    stretchHeard.notes.clear();
    stretchHeard.tracks.clear();
    stretchReader.feed(preludeOf(octave == kNoOctave ? -1 : octave,
                                 length == kNoLength ? kUnknownLength : kLengths[static_cast<std::size_t>(length)],
                                 volume));
    stretchReader.feed(shortened);
    stretchReader.finish();
    const std::vector<TrackEnd>& tracks = stretchHeard.tracks;
    if (tracks.size() != 2 || tracks[0].length != Fraction{} || !tracks[0].exact || !tracks[1].exact ||
        subtract(end, stretchStart) != tracks[1].length)
        return false;
    std::size_t count = 0;
    for (; count < heardNotes.size() && heardNotes[count].at < to; ++count)
        if (heardNotes[count].at < from) return false;
    if (count != stretchHeard.notes.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const Note& a = heardNotes[i];
        const Note& b = stretchHeard.notes[i];
        if (b.track != 2 || add(b.start, stretchStart) != a.start || a.length != b.length || a.pitch != b.pitch ||
            a.volume != b.volume)
            return false;
    }
    return true;
}

// The conversion's notes and times before `to` are checked: the next
// stretch starts where they end.
void Shortener::State::passHeard(std::uint64_t to) {
    while (!heardNotes.empty() && heardNotes.front().at < to) heardNotes.pop_front();
    while (!placements.empty() && placements.front().at < to) {
        timesExact = timesExact && placements.front().exact;
        stretchStart = placements.front().after;
        placements.pop_front();
    }
}

void Shortener::State::flush() {
    if (!written.empty()) {
        out.feed(Chunk{written, nullptr, written.data()});
        written.clear();
    }
}

void Shortener::State::trim() {
    // The bytes written and classified are no longer needed.
    const std::uint64_t keepFrom =
        std::min({committedTo, read, waiting ? waiting->at : read, items.empty() ? read : items.front().from});
    if (keepFrom - rawBase > raw.size() / 2 && keepFrom > rawBase) {
        const std::size_t drop = static_cast<std::size_t>(keepFrom - rawBase);
        raw.erase(0, drop);
        if (sourced) rawSources.erase(rawSources.begin(), rawSources.begin() + static_cast<std::ptrdiff_t>(drop));
        rawBase = keepFrom;
    }
}

Shortener::Shortener(Sink& out) : state_(std::make_unique<State>(out)) {}
Shortener::~Shortener() = default;

void Shortener::feed(Chunk chunk) { state_->take(chunk); }

void Shortener::finish() {
    state_->finishSong();
    state_->out.finish();
}

const std::vector<std::uint64_t>& Shortener::refusals() const { return state_->refusals; }

std::string shortenText(std::string_view converted) {
    struct Collect final : Sink {
        std::string text;
        void feed(Chunk chunk) override { text += chunk.bytes; }
    } collect;
    Shortener shortener(collect);
    shortener.feed(Chunk{converted});
    shortener.finish();
    return std::move(collect.text);
}

}  // namespace mmlconv::music
