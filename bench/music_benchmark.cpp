// Throughput of the music model (music/music.hpp): songs of 2 MiB to 16 MiB
// read into notes by the streaming reader, to show its time linear in the
// text. A linear reader shows the same bytes per second at every size, the
// 16 MiB song at most 10 times the time of the 2 MiB one, and the O(N) fit
// Google Benchmark prints for each family a small RMS.
//
// The families: generated songs of every construct with layout (one track
// and many), a single note tied on and on (one note whose length grows
// with the text), dotted notes with accidentals before ties, note numbers,
// and sixty-fourth notes, whose times have the largest denominators.
//
// Names read fast/music/family/size, as bench/summarize.py reads the pass
// benchmarks. Only the reading is timed; the listener counts the notes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "music/music.hpp"
#include "reference/song_generator.hpp"

namespace {

using mmlconv::music::Dialect;
using Maker = std::function<std::string(std::size_t)>;

// Whole copies of `unit`, as many as fit in `size` bytes.
Maker repeated(std::string unit) {
    return [unit](std::size_t size) {
        std::string text;
        text.reserve(size);
        while (text.size() + unit.size() <= size) text += unit;
        return text;
    };
}

// Generated tracks joined by commas (or one track) up to `size` bytes.
Maker generated(bool oneTrack) {
    return [oneTrack](std::size_t size) {
        mmlconv::testing::SongGenerator generator(1, {.layout = true, .mostCommands = 64});
        std::string text;
        while (text.size() < size) {
            text += generator.track(64);
            if (!oneTrack) text += ',';
        }
        text.resize(size);
        return text;
    };
}

struct Family {
    const char* name;
    Dialect dialect;
    Maker make;
};

const Family kFamilies[] = {
    {"songs", Dialect::kAccepted, generated(false)},
    {"one_track_song", Dialect::kAccepted, generated(true)},
    {"written_song", Dialect::kWritten, generated(true)},
    {"one_long_tie", Dialect::kAccepted, repeated("c&")},
    {"dotted_ties", Dialect::kAccepted, repeated("c+4..&c-8.&")},
    {"note_numbers", Dialect::kAccepted, repeated("n60N88n10")},
    {"sixty_fourths", Dialect::kAccepted, repeated("c64d64.")},
};

struct CountingListener final : mmlconv::music::Listener {
    std::uint64_t notes = 0;
    std::int64_t pitches = 0;
    void note(const mmlconv::music::Note& note) override {
        ++notes;
        pitches += note.pitch;
    }
};

void measure(benchmark::State& state, const Family& family) {
    const std::string text = family.make(static_cast<std::size_t>(state.range(0)));
    CountingListener listener;
    for (auto _ : state) {
        mmlconv::music::Reader reader(listener, family.dialect);
        reader.feed(text);
        reader.finish();
        benchmark::DoNotOptimize(listener.pitches);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
    state.counters["notes"] = static_cast<double>(listener.notes / std::max<std::uint64_t>(1, state.iterations()));
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void registerAll() {
    constexpr std::int64_t kMiB = 1 << 20;
    for (const Family& family : kFamilies) {
        std::string name = std::string("fast/music/") + family.name;
        benchmark::RegisterBenchmark(name.c_str(), [&family](benchmark::State& state) { measure(state, family); })
            ->RangeMultiplier(2)
            ->Range(2 * kMiB, 16 * kMiB)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3)
            ->ComputeStatistics("min", fastest)
            ->Complexity(benchmark::oN);
    }
}

// Registered before benchmark_main runs them.
[[maybe_unused]] const bool kRegistered = (registerAll(), true);

}  // namespace
