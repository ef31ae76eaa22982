// How a fuzz target's input becomes a text and the chunks to feed it in:
// shared by the targets that compare whole and chunked reading.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The input's first byte says how many of the next bytes are cut points
// (its low three bits) and whether to cut into single bytes instead (its
// top bit); the rest is the text.
struct Cut {
    std::string text;
    std::vector<std::string_view> chunks;
};

inline Cut cutInput(const std::uint8_t* data, std::size_t size) {
    Cut cut;
    if (size == 0) return cut;
    const std::size_t points = std::min<std::size_t>(data[0] & 7, size - 1);
    const bool singleBytes = (data[0] & 0x80) != 0;
    cut.text.assign(reinterpret_cast<const char*>(data) + 1 + points, size - 1 - points);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < points; ++i) at.push_back(data[1 + i] % (cut.text.size() + 1));
    at.push_back(cut.text.size());
    std::sort(at.begin(), at.end());
    std::string_view text = cut.text;
    if (singleBytes) {
        for (std::size_t i = 0; i < text.size(); ++i) cut.chunks.push_back(text.substr(i, 1));
    } else {
        std::size_t from = 0;
        for (std::size_t to : at) {
            cut.chunks.push_back(text.substr(from, to - from));
            from = to;
        }
    }
    return cut;
}
