// The MML rewriting passes and the two position scanners they use.
//
// A front end converts one MML text (one whitespace-free word) by handing it
// through `kPasses` in order; `convert` does exactly that. Every pass takes
// the text by value and returns the rewritten text; none keeps state, reads
// or writes anything else, or fails. Text is bytes: every byte value is data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace mmlconv {

// Writes the track default state "L4O4V100" right after every comma.
std::string appendDefault(std::string text);

using Pass = std::string (*)(std::string);

// The order in which a word goes through the passes. Each pass relies on the
// ones before it: the later ones read the default state written after each
// comma, and dotted ties are looked for only once dotted rests are gone.
inline constexpr Pass kPasses[] = {appendDefault};

// One word through every pass, in order.
inline std::string convert(std::string text) {
    for (Pass pass : kPasses) text = pass(std::move(text));
    return text;
}

}  // namespace mmlconv
