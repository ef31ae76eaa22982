// The names of new files, for both platforms' replacements.
#include "io/files/new_file_names.hpp"

#include <algorithm>
#include <random>

namespace mmlconv::io {

namespace {

// Builds names by appending random letters to a fixed mark, and recognizes or splits them by
// counting back from the end, so all three functions depend on the same mark, alphabet and length.
constexpr std::string_view kMark = ".mmlconv-";
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 6;

bool isLetter(char c) { return kLetters.find(c) != std::string_view::npos; }

}  // namespace

std::string newFileName(std::string_view base) {
    // Seeded once, on the first call; later calls continue the sequence, so a retry gets new
    // letters.
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string name = ".";
    name.append(base).append(kMark);
    for (std::size_t i = 0; i < kRandomLetters; ++i) name += kLetters[pick(generator)];
    return name;
}

bool isNewFileName(std::string_view name) {
    // At least 2 + 9 + 6 = 17 characters, as in ".a.mmlconv-Q3xZ9a": an empty base is refused, and
    // the subtractions below cannot wrap.
    if (name.size() < 2 + kMark.size() + kRandomLetters || name[0] != '.') return false;
    std::string_view letters = name.substr(name.size() - kRandomLetters);
    return name.substr(0, name.size() - kRandomLetters).ends_with(kMark) &&
           std::all_of(letters.begin(), letters.end(), isLetter);
}

std::string_view newFileToken(std::string_view name) {
    // A name shorter than six characters comes back whole; the view points into the caller's
    // characters.
    return name.substr(name.size() - std::min(name.size(), kRandomLetters));
}

}  // namespace mmlconv::io
