// The music model's reader as it was first written: one byte at a time, a
// function call per byte and an event per command, and nothing skipped. Slow
// and plain, and so kept to check the reader of src/music against: both
// must tell a listener the same events in the same order for any bytes,
// cut anywhere.
#pragma once

#include <memory>
#include <string_view>

#include "music/music.hpp"

namespace mmlconv::testing {

class ByteReader {
public:
    ByteReader(music::Listener& listener, music::Dialect dialect, music::AtComma atComma = music::AtComma::kReset);
    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    void feed(std::string_view bytes, const Source* sources = nullptr);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mmlconv::testing
