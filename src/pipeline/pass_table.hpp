// The table of passes: one row a pass, in the order a text goes through
// them. Each pass relies on the ones before it: the later ones read the
// default state written after each comma, and dotted ties are looked for only
// once dotted rests are gone.
//
// Everything that chains the passes is built from this table: the
// converter's chain and its bypasses (converter.cpp), the steps of a text
// pass by pass (steps.cpp), the names --steps and the page show, the classes
// of the page's marks and the count of marks per pass. Adding a pass is one
// row here, its stage and string function in passes/, and its Origin (the
// mark its bytes carry, stage/chunk.hpp).
//
// A row:
//   Stage     the pass's stage (stage/stage.hpp), built as
//             Stage(next, tracked, StageOptions)
//   function  the pass over a whole text (passes/passes.hpp)
//   name      what users call it: "dotted rests"
//   id        its name in markup, the class of its marks: "dotted-rests"
//   origin    the Origin of the bytes it writes; the rows' origins follow the
//             table's order from 1 (0 is the input)
//   fused     in the converter the next row's stage writes this pass too
//             (it says so with kWritesPrevious), so this pass has no stage of
//             its own there; the steps run it alone
//   group     consecutive rows of one nonzero group share a bypass in the
//             converter: where all their stages are idle, a stretch none of
//             them acts on goes past them in one scan. (The dot stages: a
//             song with only note numbers and volumes to rewrite is not
//             walked for dots.)
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "passes/dotted_rests.hpp"
#include "passes/dotted_ties.hpp"
#include "passes/note_numbers.hpp"
#include "passes/passes.hpp"
#include "passes/track_defaults.hpp"
#include "passes/volumes.hpp"
#include "stage/chunk.hpp"

namespace mmlconv {

using PassFunction = std::string (*)(std::string);

// What the table says of a pass, whatever its stage.
struct PassEntry {
    PassFunction pass;
    std::string_view name;
    std::string_view id;
    Origin origin;
    bool fused = false;
    int group = 0;
};

template <typename StageType>
struct PassRow {
    using Stage = StageType;
    PassEntry entry;
};

// The columns fused and group.
inline constexpr bool kFused = true, kOwnStage = false;
inline constexpr int kAlone = 0, kDotStages = 1;

inline constexpr std::tuple kPassTable{
    PassRow<TrackDefaultsStage>{
        {appendDefault, "track defaults", "track-defaults", Origin::kTrackDefaults, kFused, kAlone}},
    PassRow<NoteNumbersStage>{{convertNote, "note numbers", "note-numbers", Origin::kNoteNumbers, kOwnStage, kAlone}},
    PassRow<DottedRestsStage>{
        {convertDotRest, "dotted rests", "dotted-rests", Origin::kDottedRests, kOwnStage, kDotStages}},
    PassRow<DottedTiesStage>{
        {convertDotSlur, "dotted ties", "dotted-ties", Origin::kDottedTies, kOwnStage, kDotStages}},
    PassRow<VolumesStage>{{convertVolume, "volumes", "volumes", Origin::kVolumes, kOwnStage, kAlone}},
};

inline constexpr std::size_t kPassCount = std::tuple_size_v<decltype(kPassTable)>;

// The row of pass `i`, and its stage.
template <std::size_t i>
inline constexpr PassEntry kPassAt = std::get<i>(kPassTable).entry;
template <std::size_t i>
using PassStage = typename std::tuple_element_t<i, decltype(kPassTable)>::Stage;

// What the table says of each pass, in order.
inline constexpr std::array<PassEntry, kPassCount> kPasses =
    std::apply([](auto... rows) { return std::array<PassEntry, kPassCount>{rows.entry...}; }, kPassTable);

namespace pass_table_checks {
constexpr bool originsInOrder() {
    for (std::size_t i = 0; i < kPassCount; ++i) {
        if (static_cast<std::size_t>(kPasses[i].origin) != i + 1) return false;
    }
    return true;
}
static_assert(originsInOrder(), "the passes' origins follow the table's order, from 1");
static_assert(!kPasses[kPassCount - 1].fused, "the last pass has no next stage to write it");
template <std::size_t... i>
constexpr bool fusedIntoWriters(std::index_sequence<i...>) {
    return ((!kPassAt<i>.fused || requires { PassStage<i + 1>::kWritesPrevious; }) && ...);
}
static_assert(fusedIntoWriters(std::make_index_sequence<kPassCount - 1>{}),
              "a fused pass is followed by a stage that writes it (kWritesPrevious)");
}  // namespace pass_table_checks

}  // namespace mmlconv
