// libFuzzer target for the Standard MIDI File reader: any bytes are read
// without fault (the sanitizers watch every access); a file it refuses is
// refused at an offset inside the bytes, for a reason; and a file it reads,
// written again and read back, is the same file: the reader took nothing
// the writer cannot say.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "midi/smf.hpp"

namespace {

void expect(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    mmlconv::midi::ReadResult result = mmlconv::midi::read(bytes);
    expect(result.file.has_value() != result.error.has_value());
    if (result.error) {
        expect(result.error->offset <= size && !result.error->reason.empty());
        return 0;
    }
    for (const mmlconv::midi::Track& track : result.file->tracks) {
        std::uint64_t last = 0;
        for (const mmlconv::midi::Message& message : track.messages) {
            expect(message.tick >= last && message.tick <= track.end && message.status >= 0x80 &&
                   message.status < 0xF0 && message.data1 < 0x80 && message.data2 < 0x80);
            last = message.tick;
        }
        for (const mmlconv::midi::Tempo& tempo : track.tempos)
            expect(tempo.microsecondsPerQuarter != 0 && tempo.tick <= track.end);
    }
    mmlconv::midi::ReadResult again = mmlconv::midi::read(mmlconv::midi::write(*result.file));
    expect(again.file && *again.file == *result.file);
    return 0;
}
