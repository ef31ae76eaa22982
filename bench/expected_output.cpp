// What the conversion of a long word made of one repeated unit must be,
// derived from the step-by-step model, so that bench/run can check the
// program's output on words far too long for the model to convert itself.
//
//   mmlconv_expected_output UNIT COUNT          writes the conversion of UNIT
//                                               repeated COUNT times
//   mmlconv_expected_output --size UNIT COUNT   prints its length in bytes
//
// The conversion of a repeated unit is not the unit's conversion repeated:
// the first repeats differ (a note number reads the octave set by the one
// before, a dotted tie the length letter of an earlier unit) and so does the
// end of the word. But every rule looks only a bounded way back and ahead,
// so once a few units have set the state, each further unit adds the same
// bytes at the same distance from the end. The model's conversions of k and
// k + 1 units show those bytes: if they are head + tail and head + repeat +
// tail, the conversion of k + m units is head, m repeats, and tail. That form
// is checked against the model on every count up to a few KiB of input
// before it is trusted, and the program fails when it does not hold.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "reference/reference.hpp"

namespace {

// The model is quadratic: converting more than this takes it seconds.
constexpr std::size_t kCheckedInputBytes = 4096;
// Units converted before the repeat is looked for.
constexpr std::int64_t kMaxSettleUnits = 8;

struct Periodic {
    std::int64_t settle;  // the conversion of `settle` units is head + tail
    std::string head;
    std::string repeat;  // what each further unit adds
    std::string tail;
};

std::string repeated(std::string_view unit, std::int64_t count) {
    std::string text;
    text.reserve(unit.size() * static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) text += unit;
    return text;
}

std::string modelConversion(std::string_view unit, std::int64_t count) {
    return mmlconv::reference::convert(repeated(unit, count));
}

bool matches(const Periodic& form, std::string_view conversion, std::int64_t count) {
    std::size_t repeats = static_cast<std::size_t>(count - form.settle);
    if (conversion.size() != form.head.size() + repeats * form.repeat.size() + form.tail.size()) return false;
    if (!conversion.starts_with(form.head) || !conversion.ends_with(form.tail)) return false;
    std::string_view middle = conversion.substr(form.head.size(), repeats * form.repeat.size());
    for (std::size_t i = 0; i < repeats; ++i)
        if (middle.substr(i * form.repeat.size(), form.repeat.size()) != form.repeat) return false;
    return true;
}

// The split of the model's conversions of `settle` and `settle` + 1 units
// into head, repeat and tail: the tail is as long as their common end, and
// the longer one must then start with the shorter one's head. Any split that
// exists is found this way (a longer common end only rotates the repeat).
std::optional<Periodic> splitAt(std::string_view unit, std::int64_t settle) {
    std::string shorter = modelConversion(unit, settle);
    std::string longer = modelConversion(unit, settle + 1);
    if (longer.size() <= shorter.size()) return std::nullopt;
    std::size_t common = 0;
    while (common < shorter.size() && shorter[shorter.size() - 1 - common] == longer[longer.size() - 1 - common])
        ++common;
    std::size_t headSize = shorter.size() - common;
    if (std::string_view(longer).substr(0, headSize) != std::string_view(shorter).substr(0, headSize))
        return std::nullopt;
    return Periodic{settle, shorter.substr(0, headSize), longer.substr(headSize, longer.size() - shorter.size()),
                    shorter.substr(headSize)};
}

std::optional<Periodic> findPeriodic(std::string_view unit) {
    std::int64_t checkedUnits = std::max<std::int64_t>(
        kMaxSettleUnits + 16, static_cast<std::int64_t>(kCheckedInputBytes / std::max<std::size_t>(1, unit.size())));
    for (std::int64_t settle = 1; settle <= kMaxSettleUnits; ++settle) {
        std::optional<Periodic> form = splitAt(unit, settle);
        if (!form) continue;
        bool holds = true;
        // Every count just after the split, then ever further apart.
        for (std::int64_t count = settle; holds && count <= checkedUnits; count += count < settle + 16 ? 1 : count / 4)
            holds = matches(*form, modelConversion(unit, count), count);
        if (holds && matches(*form, modelConversion(unit, checkedUnits), checkedUnits)) return form;
    }
    return std::nullopt;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "mmlconv_expected_output: %s\n", message.c_str());
    return EXIT_FAILURE;
}

bool writeAll(std::string_view bytes) { return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size(); }

bool writeConversion(const Periodic& form, std::string_view unit, std::int64_t count) {
    if (count < form.settle) return writeAll(modelConversion(unit, count));
    // The repeats go out in blocks of about a MiB.
    std::int64_t perBlock = std::max<std::int64_t>(1, static_cast<std::int64_t>((1 << 20) / form.repeat.size()));
    std::string block = repeated(form.repeat, perBlock);
    if (!writeAll(form.head)) return false;
    for (std::int64_t left = count - form.settle; left > 0; left -= perBlock) {
        std::string_view part = block;
        if (left < perBlock) part = part.substr(0, static_cast<std::size_t>(left) * form.repeat.size());
        if (!writeAll(part)) return false;
    }
    return writeAll(form.tail) && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool sizeOnly = argc == 4 && std::string_view(argv[1]) == "--size";
    if (argc != 3 && !sizeOnly) return fail("usage: mmlconv_expected_output [--size] UNIT COUNT");
    std::string_view unit = argv[argc - 2];
    char* end = nullptr;
    long long count = std::strtoll(argv[argc - 1], &end, 10);
    if (unit.empty() || *end != '\0' || count < 0) return fail("the unit must not be empty, the count a number");

    std::optional<Periodic> form = findPeriodic(unit);
    if (!form)
        return fail("the model's conversions of \"" + std::string(unit) +
                    "\" repeated do not settle into one repeat; this unit cannot be checked");
    if (sizeOnly) {
        std::uint64_t size = count < form->settle
                                 ? modelConversion(unit, count).size()
                                 : form->head.size() + form->tail.size() +
                                       static_cast<std::uint64_t>(count - form->settle) * form->repeat.size();
        std::printf("%llu\n", static_cast<unsigned long long>(size));
        return EXIT_SUCCESS;
    }
    if (!writeConversion(*form, unit, count)) return fail("cannot write the expected output");
    return EXIT_SUCCESS;
}
