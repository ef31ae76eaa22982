// What mmlconv-file reports, and the steps it shows.
#include "mmlconv-file/reports.hpp"

namespace mmlconv::file_tool {

namespace {

// The length of the valid UTF-8 sequence `text` starts with (overlong forms,
// surrogates and code points above U+10FFFF are not valid), or 0.
std::size_t utf8Length(std::string_view text) {
    // Past the end this gives 0, which no continuation range admits, so a sequence cut short by
    // the end of the name comes out as length 0.
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    auto follows = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    unsigned lead = byte(0);
    // 0xC0 and 0xC1 could only start overlong forms; like a stray continuation byte, they match no
    // branch and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be overlong, and after 0xED one above 0x9F a
        // surrogate: ED A0 80 would be U+D800.
        unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F
        // would pass U+10FFFF.
        unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

// Byte 10 takes kLetters[3] and becomes \n; 0x1B has no letter and becomes \x1b, always with two
// hex digits.
void appendEscaped(std::string& shown, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kLetters = "abtnvfr";  // \a to \r, bytes 7 to 13
    shown += '\\';
    if (byte >= 7 && byte <= 13) {
        shown += kLetters[byte - 7];
    } else if (byte == '\\') {
        shown += '\\';
    } else {
        shown += 'x';
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
    }
}

}  // namespace

std::string shownName(std::string_view name, bool backslashSeparates) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        auto byte = static_cast<unsigned char>(name[at]);
        std::size_t length = byte < 0x80 ? 1 : utf8Length(name.substr(at));
        // U+0080 to U+009F, C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
        bool control = byte < 0x20 || byte == 0x7F || (byte == '\\' && !backslashSeparates) ||
                       (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0);
        if (length == 0 || control) {
            // An invalid byte is escaped alone, so that reading resumes at the very next byte and
            // a valid character there still shows. A C1 control is escaped byte by byte: U+0085
            // becomes \xc2\x85.
            std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < bytes; ++i) appendEscaped(shown, static_cast<unsigned char>(name[at + i]));
            at += bytes;
        } else {
            shown.append(name.substr(at, length));
            at += length;
        }
    }
    return shown;
}

// The mark is never taken back: the exit status stays 2 whatever else is found, and
// Run::finishOutput then discards a replacement of the -o file.
void Reports::failure(std::string_view name, std::string_view reason) {
    note(name, reason);
    failed_ = true;
}

void Reports::note(std::string_view name, std::string_view text) {
    io::writeErrorLine(std::string(kProgram) + ": " + std::string(name) + ": " + std::string(text));
}

void reportLeftovers(Reports& reports, const io::Leftovers& found) {
    for (const std::string& left : found.removed)
        reports.note(shownName(left), "removed, the new file of a run that was ended before it could remove it");
    for (const std::string& left : found.unproven)
        reports.note(shownName(left),
                     "left as it is: named like a new file of mmlconv-file, but without the mark that would prove it "
                     "one");
}

// The change of type keeps a failing result apart from a failing input: Run::handle catches
// FileError as the FILE's own, but lets a WriteFailure end the run unless -i is given.
void put(io::BlockWriter& writer, std::string_view bytes) {
    try {
        writer.write(bytes);
    } catch (const io::FileError& error) {
        throw WriteFailure{error.what()};
    }
}

void Reports::warnings(std::string_view name, const std::vector<findings::Finding>& kept, std::uint64_t count) {
    if (count == 0) return;
    // The lines go out some KiB at a time, not in a write each.
    constexpr std::size_t kBlock = 64 << 10;
    std::string lines;
    // Needs at least one finished line in `lines`, since pop_back on an empty string is undefined;
    // both calls come just after a line end is appended.
    auto write = [&] {
        lines.pop_back();  // the line end writeErrorLine adds
        io::writeErrorLine(lines);
        lines.clear();
    };
    for (const findings::Finding& finding : kept) {
        lines.append(name).append(":").append(std::to_string(finding.place.line)).append(":");
        lines.append(std::to_string(finding.place.column)).append(": warning: ").append(finding.message).append("\n");
        if (lines.size() >= kBlock) write();
    }
    // With 250 findings and 100 kept, this reads "song.mml: 250 warnings, the first 100 shown".
    lines.append(name).append(": ").append(std::to_string(count)).append(count == 1 ? " warning" : " warnings");
    if (count > kept.size()) lines.append(", the first ").append(std::to_string(kept.size())).append(" shown");
    lines.append("\n");
    write();
}

// Leaves the exit status alone; for --strict the caller calls finding() itself, as Run::writeMidi
// does.
void Reports::warning(std::string_view name, std::optional<TextPlace> place, std::string_view message) {
    std::string line(name);
    if (place) line.append(":").append(std::to_string(place->line)).append(":").append(std::to_string(place->column));
    io::writeErrorLine(line.append(": warning: ").append(message));
}

}  // namespace mmlconv::file_tool
