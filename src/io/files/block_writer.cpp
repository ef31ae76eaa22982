// Bytes gathered into blocks before they are written, on every platform.
#include "io/files/files.hpp"
#include "io/shared/block_sizes.hpp"

namespace mmlconv::io {

BlockWriter::BlockWriter() { pending_.reserve(io::kWriteBlock); }

BlockWriter::BlockWriter(BlockWriter&& other) noexcept : pending_(std::move(other.pending_)) {}

BlockWriter::~BlockWriter() = default;

void BlockWriter::write(std::string_view bytes) {
    if (pending_.size() + bytes.size() > io::kWriteBlock) {
        flush();
        // A large piece goes out as it is, without a copy.
        if (bytes.size() >= io::kWriteBlock) return send(bytes);
    }
    pending_.append(bytes);
}

void BlockWriter::flush() {
    try {
        send(pending_);
    } catch (...) {
        pending_.clear();
        throw;
    }
    pending_.clear();
}

}  // namespace mmlconv::io
