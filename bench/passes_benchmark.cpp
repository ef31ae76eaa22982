// Throughput of every pass on the texts that are hardest for it, from 64 KiB
// to 16 MiB, and of the step-by-step model on small texts for comparison.
//
// Each family is a text built by repeating one short unit (or one long run of
// a character) up to the requested size; each is chosen to make a pass do
// the most work per byte or to defeat a shortcut: dense note numbers, octave
// changes whose restoring commands read back differently, long runs of dots,
// chains of dotted ties, dense volume commands, dense commas, and plain notes
// with nothing to rewrite. A linear pass shows the same bytes per second at
// every size; bench/run checks that from the JSON this writes. The short
// words of bench/run's stream of words are timed one by one as well.
//
// Benchmark names read model/pass/family/size. Only the pass call is timed:
// the copy of the input each call takes is made before the clock starts, and
// the result is freed after it stops. The copies are made well ahead, so that
// at every size the input comes from memory rather than from the cache; and
// each result is kept until as many bytes of later results have been
// written, so that the memory a call writes its result to (the allocator
// hands back the block freed last) has left the cache too. Otherwise a
// 2 MiB result would be written to a block still in the cache from the call
// before and a 16 MiB one to memory, and a pass that copies at memory speed
// would seem to slow down as its input grows.
//
// The fast passes run three times each, and bench/run interleaves all runs
// at random and reads the fastest of the three ("_min"): this machine's speed
// drifts over seconds, and runs of neighbouring sizes must not fall on
// different sides of a drift. The model runs once.
//
// Memory: the allocator is told to keep what is freed (no mmap, no trimming)
// and every fast run makes one untimed call first, so every size is timed on
// memory the process already holds (the "faults" counter shows what is not).
// Left alone, glibc recycles blocks of up to 32 MiB but maps larger ones
// afresh for every call, and whether a block is recycled also depends on
// what ran before; first-touch page faults (here about 2.5 us per 4 KiB page)
// would then be charged to some sizes and not to others. The cost of fresh
// memory is in the whole-program timings of bench/run instead, where every
// byte is touched for the first time.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "passes/passes.hpp"
#include "pipeline/converter.hpp"
#include "reference/reference.hpp"

namespace {

using Pass = std::string (*)(std::string);
using Maker = std::function<std::string(std::size_t)>;

// `head`, then whole copies of `unit`, as many as fit in `size` bytes.
Maker repeated(std::string unit, std::string head = "") {
    return [unit, head](std::size_t size) {
        std::string text = head;
        text.reserve(size);
        while (text.size() + unit.size() <= size) text += unit;
        return text;
    };
}

// `head`, then `filler` up to `size` bytes less the tail, then `tail`.
Maker run(std::string head, char filler, std::string tail) {
    return [head, filler, tail](std::size_t size) {
        std::size_t fill = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
        return head + std::string(fill, filler) + tail;
    };
}

struct Family {
    std::string name;
    std::string shape;  // what the text looks like, for the label
    Maker make;
};

const Family kNoteNumbers{"note_numbers", "N88...", repeated("N88")};
const Family kOctaveSteps{"octave_steps", "o9>n61n60<...", repeated("o9>n61n60<")};
const Family kOctaveRaises{"octave_raises", "o7>>>n10n11...", repeated("o7>>>n10n11")};
const Family kRestDotRun{"rest_dot_run", "r.....", run("r", '.', "")};
const Family kRest4DotRun{"rest4_dot_run", "r4.....", run("r4", '.', "")};
const Family kLengthDottedRests{"length_dotted_rests", "L3r.4....", repeated("L3r.4.")};
const Family kDottedRests{"dotted_rests", "r8.r8....", repeated("r8.")};
const Family kDefaultDottedRests{"default_dotted_rests", "r.r....", repeated("r.")};
const Family kDottedTies{"dotted_ties", "c4.&c4.&...", repeated("c4.&")};
// The default length of these notes is set once, far back.
const Family kDefaultDottedTies{"default_dotted_ties", "l8c.&c.&...", repeated("c.&", "l8")};
const Family kDotRunTie{"dot_run_tie", "c.....&", run("c", '.', "&")};
const Family kVolumes{"volumes", "V8v12V130...", repeated("V8v12V130")};
const Family kCommas{"commas", ",,,,...", repeated(",")};
const Family kTrackDefaults{"track_defaults", ",L4O4V100...", repeated(",L4O4V100")};
const Family kCommaTracks{"comma_tracks", "a,b,a,b...", repeated("a,b,")};
const Family kPlain{"plain", "cdefgab...", repeated("cdefgab")};
const Family kMixed{"mixed", "V8cn49r8.,l8d.&eV3...", repeated("V8cn49r8.,l8d.&eV3o9>n61c4.&r4..,")};

struct PassUnderTest {
    const char* name;
    Pass fast;
    Pass reference;
    std::vector<const Family*> families;
    std::vector<const Family*> compared;  // also run through the model at small sizes
};

constexpr std::int64_t kKiB = 1 << 10;
constexpr std::int64_t kMiB = 1 << 20;
// Consecutive sizes eight times apart where bench/run checks the growth of
// the time: 64 KiB -> 512 KiB -> 4 MiB, and 2 MiB -> 16 MiB.
const std::vector<std::int64_t> kFastSizes = {64 * kKiB, 512 * kKiB, 2 * kMiB, 4 * kMiB, 16 * kMiB};
// The model is quadratic or worse: 16 KiB of dense note numbers take it
// seconds.
const std::vector<std::int64_t> kSmallSizes = {2 * kKiB, 4 * kKiB, 8 * kKiB, 16 * kKiB};

// Page faults so far: memory the process touches for the first time.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Enough copies of an input that the one a call takes has left the cache
// (32 MiB here) by the time it is used, and as many bytes of results kept.
constexpr std::size_t kCopiedBytes = 128 << 20;

// How a model is timed: the fast passes after one untimed call and three
// times over, the model (which takes seconds on the larger sizes) once.
struct Timing {
    bool warmUp;
    int repetitions;
};

constexpr Timing kFastTiming{true, 3};
constexpr Timing kModelTiming{false, 1};

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void measure(benchmark::State& state, Pass pass, const Family& family, Timing timing) {
    const std::string text = family.make(static_cast<std::size_t>(state.range(0)));
    if (timing.warmUp) benchmark::DoNotOptimize(pass(text).size());

    // Every call reads its input from memory, not from the cache, at every
    // size: otherwise a 2 MiB text would be read from the cache and a 16 MiB
    // one from memory, and comparing the sizes would measure the cache.
    std::vector<std::string> copies(std::max<std::size_t>(2, kCopiedBytes / std::max<std::size_t>(1, text.size())));
    std::size_t next = copies.size();
    // The latest results, oldest first, freed once later ones add up to
    // kCopiedBytes.
    std::deque<std::string> results;
    std::size_t resultBytes = 0;
    std::size_t produced = 0;
    long faults = 0;
    for (auto _ : state) {
        if (next == copies.size()) {
            for (std::string& copy : copies) copy = text;
            next = 0;
        }
        std::string& input = copies[next++];
        long faultsBefore = minorFaults();
        auto start = std::chrono::steady_clock::now();
        std::string output = pass(std::move(input));
        auto stop = std::chrono::steady_clock::now();
        faults += minorFaults() - faultsBefore;
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        produced = output.size();
        resultBytes += output.capacity();
        results.push_back(std::move(output));
        while (resultBytes > kCopiedBytes) {
            resultBytes -= results.front().capacity();
            results.pop_front();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["input_bytes"] = static_cast<double>(text.size());
    state.counters["output_bytes"] = static_cast<double>(produced);
    // Page faults per call: memory touched for the first time while timed.
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    state.SetLabel(family.shape);
}

void registerRuns(const char* model, const char* pass, Pass function, const Family& family,
                  const std::vector<std::int64_t>& sizes) {
    std::string name = std::string(model) + "/" + pass + "/" + family.name;
    Timing timing = std::string_view(model) == "fast" ? kFastTiming : kModelTiming;
    auto* benchmark = benchmark::RegisterBenchmark(name.c_str(), [function, &family, timing](benchmark::State& state) {
        measure(state, function, family, timing);
    });
    for (std::int64_t size : sizes) benchmark->Arg(size);
    benchmark->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(timing.repetitions);
    benchmark->ComputeStatistics("min", fastest);
}

// One short word at a time, as the console loop converts a stream of words.
void measureWord(benchmark::State& state, Pass pass, std::string_view word) {
    for (auto _ : state) {
        std::string output = pass(std::string(word));
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(word.size()));
}

void registerWords() {
    const std::string_view words[] = {"c4.&d", "V8", "n60", "r4.", "cdefgab"};
    const std::pair<const char*, Pass> models[] = {{"fast", mmlconv::convert},
                                                   {"reference", mmlconv::reference::convert}};
    for (auto [model, pass] : models) {
        for (std::string_view word : words) {
            std::string name = std::string(model) + "/convert/word:" + std::string(word);
            // A copy of the binding: clang before 16 cannot capture one.
            benchmark::RegisterBenchmark(
                name.c_str(), [pass = pass, word](benchmark::State& state) { measureWord(state, pass, word); })
                ->MinTime(0.1)
                ->Repetitions(3)
                ->ComputeStatistics("min", fastest);
        }
    }
}

void registerAll() {
    const PassUnderTest passes[] = {
        {"appendDefault",
         mmlconv::appendDefault,
         mmlconv::reference::appendDefault,
         {&kCommas, &kCommaTracks, &kPlain},
         {&kCommas}},
        {"convertNote",
         mmlconv::convertNote,
         mmlconv::reference::convertNote,
         {&kNoteNumbers, &kOctaveSteps, &kOctaveRaises, &kPlain},
         {&kNoteNumbers, &kOctaveSteps}},
        {"convertDotRest",
         mmlconv::convertDotRest,
         mmlconv::reference::convertDotRest,
         {&kRestDotRun, &kRest4DotRun, &kLengthDottedRests, &kDottedRests, &kDefaultDottedRests, &kPlain},
         {&kDottedRests, &kDefaultDottedRests, &kLengthDottedRests}},
        {"convertDotSlur",
         mmlconv::convertDotSlur,
         mmlconv::reference::convertDotSlur,
         {&kDottedTies, &kDefaultDottedTies, &kDotRunTie, &kPlain},
         {&kDottedTies}},
        {"convertVolume",
         mmlconv::convertVolume,
         mmlconv::reference::convertVolume,
         {&kVolumes, &kTrackDefaults, &kPlain},
         {&kVolumes}},
        {"convert", mmlconv::convert, mmlconv::reference::convert, {&kMixed, &kCommas, &kPlain}, {&kMixed}},
    };
    for (const PassUnderTest& pass : passes) {
        for (const Family* family : pass.families) {
            bool compared = std::find(pass.compared.begin(), pass.compared.end(), family) != pass.compared.end();
            std::vector<std::int64_t> sizes = kFastSizes;
            // The fast pass also at the model's sizes, for the ratio.
            if (compared) sizes.insert(sizes.begin(), {2 * kKiB, 16 * kKiB});
            registerRuns("fast", pass.name, pass.fast, *family, sizes);
        }
        for (const Family* family : pass.compared)
            registerRuns("reference", pass.name, pass.reference, *family, kSmallSizes);
    }
    registerWords();
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
