// Shortening on worker threads (song/parallel_shortener.hpp): the same text
// and refusals as one shortener, whatever the cuts, the workers and the
// lengths of the tracks.
#include "song/parallel_shortener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "music/shortener.hpp"
#include "pipeline/converter.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"

namespace {

using mmlconv::Chunk;
using mmlconv::Source;
using mmlconv::song::ParallelShortener;

// What a sink is given, and how it ends.
struct Collect final : mmlconv::Sink {
    std::string text;
    int finished = 0;
    void feed(Chunk chunk) override {
        EXPECT_EQ(finished, 0) << "bytes after the end";
        text += chunk.bytes;
    }
    void finish() override { ++finished; }
    void outside(Chunk chunk) override {
        text += '[';
        text += chunk.bytes;
        text += ']';
    }
};

// A converted song of many tracks: generated ones, empty ones, and
// now and then one far longer than a batch, of notes whose octaves keep
// the shortest paths apart for thousands of steps.
std::string longSong(std::uint64_t seed, std::size_t size, bool longTracks) {
    mmlconv::testing::RandomPicks picks(seed);
    std::string song;
    for (std::uint64_t track = 0; song.size() < size; ++track) {
        if (track > 0) song += picks.pick(0, 3) == 0 ? ",\n" : ",";
        const int kind = picks.pick(0, 40);
        if (kind == 0) continue;
        if (kind == 1 && longTracks) {
            for (int i = picks.pick(40000, 90000); i > 0; --i) song += picks.pick(0, 1) ? "r8 " : "n60&c+ ";
            continue;
        }
        std::string generated = mmlconv::testing::SongGenerator(seed * 1000 + track, {.layout = true}).song();
        for (char& c : generated)
            if (c == ',') c = ' ';
        song += generated;
    }
    return mmlconv::convertText(song);
}

struct Shortened {
    std::string text;
    std::vector<std::uint64_t> refusals;
};

// Shortened by one shortener, in chunks of `size` (the cuts a long track
// is written at follow the chunks), with the bytes outside between the
// songs as the sink shows them.
Shortened alone(const std::vector<std::string>& songs, std::size_t size) {
    Shortened shortened;
    for (const std::string& song : songs) {
        if (&song != &songs.front()) shortened.text += "[;]";
        Collect collect;
        mmlconv::music::Shortener shortener(collect);
        for (std::size_t at = 0; at < song.size(); at += size)
            shortener.feed(Chunk{std::string_view(song).substr(at, size)});
        shortener.finish();
        shortened.text += collect.text;
        shortened.refusals.insert(shortened.refusals.end(), shortener.refusals().begin(), shortener.refusals().end());
    }
    return shortened;
}

// The songs one after another, with bytes outside them between each two,
// in chunks of `size` (with sources, where `sourced`).
Shortened inParallel(const std::vector<std::string>& songs, unsigned workers, std::size_t size, bool sourced) {
    Collect collect;
    ParallelShortener shortener(collect, workers);
    std::uint64_t position = 0;
    for (std::size_t song = 0; song < songs.size(); ++song) {
        const std::string& text = songs[song];
        if (song > 0) shortener.outside(Chunk{";"});
        std::vector<Source> sources;
        for (std::size_t i = 0; i < text.size(); ++i) sources.push_back(Source::at(position + i));
        for (std::size_t at = 0; at < text.size(); at += size) {
            const Chunk chunk{std::string_view(text).substr(at, size), sourced ? sources.data() + at : nullptr};
            shortener.feed(chunk);
        }
        shortener.finish();
        EXPECT_EQ(collect.finished, 1);
        collect.finished = 0;
        position += text.size();
    }
    return {collect.text, shortener.refusals()};
}

// Every cut, any number of workers, songs of short and of very long
// tracks, with sources and without: the text of one shortener.
TEST(ParallelShortener, WritesWhatOneShortenerWrites) {
    const std::vector<std::string> songs = {longSong(1, 200 << 10, false), longSong(2, 1 << 20, true), "",
                                            longSong(3, 40 << 10, false) + ","};
    // The second song holds a track longer than a batch may be.
    std::size_t longest = 0;
    for (std::size_t at = 0, comma; at < songs[1].size(); at = comma + 1) {
        comma = std::min(songs[1].find(',', at), songs[1].size());
        longest = std::max(longest, comma - at);
    }
    ASSERT_GT(longest, 300u << 10);
    const struct {
        unsigned workers;
        std::size_t size;
        bool sourced;
    } runs[] = {{1, 1 << 16, false}, {3, 4096, true}, {4, 1000, false}, {2, 100003, true}, {8, 1 << 20, false}};
    for (const auto& run : runs) {
        const Shortened expected = alone(songs, run.size);
        const Shortened shortened = inParallel(songs, run.workers, run.size, run.sourced);
        EXPECT_TRUE(shortened.text == expected.text) << run.workers << " workers, chunks of " << run.size << ": "
                                                     << shortened.text.size() << " bytes, not " << expected.text.size();
        EXPECT_EQ(shortened.refusals, expected.refusals);
    }
}

}  // namespace
