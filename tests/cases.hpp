// What the tests share: tables of input and expected output, and a readable
// form of bytes for failure messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mmlconv::testing {

// One row of a table: what goes in, what must come out, and the trap the
// row pins down.
struct Case {
    std::string input;
    std::string expected;
    const char* trap;
};

// `convert` of each row's input must be its expected output.
template <typename Convert, std::size_t kRows>
void expectEachRow(Convert convert, const Case (&cases)[kRows]) {
    for (const Case& c : cases) EXPECT_EQ(convert(c.input), c.expected) << c.trap;
}

// Bytes as a C string literal would show them: printable ASCII as it is,
// everything else as \xHH.
inline std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace mmlconv::testing
