// libFuzzer target that feeds arbitrary bytes to one pass (or to the whole
// conversion, or to the scanners) and traps when the result differs from the
// step-by-step model by a single byte. MMLCONV_FUZZ_TARGET names which.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "passes/passes.hpp"
#include "reference/reference.hpp"

namespace {

template <typename Fast, typename Reference>
void compare(const std::string& text, Fast fast, Reference reference) {
    if (fast(text) != reference(text)) __builtin_trap();
}

// The scanners take a limit: the first two bytes give it, the rest is the
// text, so limits before the start and past the end are reached too.
void compareScanners(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    std::int16_t limit = 0;
    std::memcpy(&limit, data, sizeof limit);
    std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (mmlconv::currentOctave(text, limit) != mmlconv::reference::currentOctave(text, limit)) __builtin_trap();
    if (mmlconv::currentLength(text, limit) != mmlconv::reference::currentLength(text, limit)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string_view target = MMLCONV_FUZZ_TARGET;
    if (target == "append_default") compare(text, mmlconv::appendDefault, mmlconv::reference::appendDefault);
    if (target == "convert_note") compare(text, mmlconv::convertNote, mmlconv::reference::convertNote);
    if (target == "convert_dot_rest") compare(text, mmlconv::convertDotRest, mmlconv::reference::convertDotRest);
    if (target == "convert_dot_slur") compare(text, mmlconv::convertDotSlur, mmlconv::reference::convertDotSlur);
    if (target == "convert_volume") compare(text, mmlconv::convertVolume, mmlconv::reference::convertVolume);
    if (target == "convert") compare(text, mmlconv::convert, mmlconv::reference::convert);
    if (target == "scanners") compareScanners(data, size);
    return 0;
}
