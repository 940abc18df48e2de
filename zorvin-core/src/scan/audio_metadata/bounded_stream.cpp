#include "scan/audio_metadata/bounded_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "scan/audio_metadata/byte_search.hpp"
#include "scan/audio_metadata/mpeg_frame.hpp"

namespace zorvin::audio_metadata::detail {
namespace {

// How far past its leading tags a file may hold its first audio frame, and
// how much of its end may hold trailing tags and its last frame.
constexpr long kHeadSlack = 256 * 1024;
constexpr long kTailWindow = 256 * 1024;
// What one read at open takes: all of most small files, the leading tag and
// first frames of most tracks.
constexpr long kFirstRead = 64 * 1024;
// A FLAC file lists its metadata blocks one after another; more than this
// many is no file anyone made.
constexpr int kMaxFlacBlocks = 4096;

// Reads up to `n` bytes at `offset`; fewer only at the end of the file or on
// an error.
std::size_t read_up_to(int fd, long offset, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, offset + static_cast<long>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The end of a leading ID3v2 tag (header, body and footer), or 0 without one.
long id3v2_end(std::span<const unsigned char> head) {
    if (head.size() < 10)
        return 0;
    const unsigned char* h = head.data();
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3')
        return 0;
    if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
        return 0;
    const long body = (long{h[6]} << 21) | (long{h[7]} << 14) | (long{h[8]} << 7) | long{h[9]};
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

}  // namespace

std::unique_ptr<BoundedStream> BoundedStream::open(const std::filesystem::path& path,
                                                   FileKind kind) {
    // Non-blocking and without taking a terminal, so a named pipe or device
    // in a track's place is refused by the status check below instead of
    // stalling the open or becoming the process's terminal.
    zorvin::detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const long length = static_cast<long>(st.st_size);
    std::unique_ptr<BoundedStream> stream(new BoundedStream(path.string(), std::move(fd), length));
    if (kind == FileKind::Mp4) {
        // MP4 files are read atom by atom through their sizes, never searched.
        stream->head_end_ = length;
        stream->tail_start_ = length;
        return stream;
    }
    stream->read_head(std::min(length, kFirstRead));
    long tags_end = id3v2_end(stream->head());
    if (kind == FileKind::Flac)
        tags_end = stream->flac_metadata_end(tags_end);
    stream->tags_end_ = tags_end;
    stream->head_end_ = std::min(length, tags_end + kHeadSlack);
    stream->tail_start_ = std::max(stream->head_end_, length - kTailWindow);
    return stream;
}

void BoundedStream::read_head(long n) {
    const std::size_t want = static_cast<std::size_t>(std::max(0L, n));
    if (want <= head_size_)
        return;
    // Never less than a first read: files of every small size then ask for
    // one block size, which the allocator hands back file after file,
    // instead of each carving a block of its own size out of memory already
    // returned to the system and making it resident again.
    auto grown = std::make_unique_for_overwrite<unsigned char[]>(
        std::max(want, static_cast<std::size_t>(kFirstRead)));
    if (head_size_ > 0)
        std::memcpy(grown.get(), head_.get(), head_size_);
    const std::size_t got = read_up_to(fd_.get(), static_cast<long>(head_size_),
                                       grown.get() + head_size_, want - head_size_);
    head_ = std::move(grown);
    head_size_ += got;
}

bool BoundedStream::read_exact(long offset, unsigned char* out, std::size_t n) const {
    if (offset >= 0 && static_cast<std::size_t>(offset) + n <= head_size_) {
        std::memcpy(out, head_.get() + offset, n);
        return true;
    }
    return read_up_to(fd_.get(), offset, out, n) == n;
}

long BoundedStream::flac_metadata_end(long at) const {
    std::array<unsigned char, 4> h{};
    if (!read_exact(at, h.data(), h.size()) ||
        h != std::array<unsigned char, 4>{'f', 'L', 'a', 'C'})
        return at;
    long pos = at + 4;
    for (int i = 0; i < kMaxFlacBlocks && pos < length_; ++i) {
        if (!read_exact(pos, h.data(), h.size()))
            break;
        pos += 4 + ((long{h[1]} << 16) | (long{h[2]} << 8) | long{h[3]});
        if ((h[0] & 0x80) != 0)
            break;
    }
    return pos;
}

bool BoundedStream::may_hold_audio(FileKind kind) {
    // A leading ID3v2 tag, or for FLAC a marker right after it or at the
    // start, leaves the decision to the tag reader.
    if (kind == FileKind::Mp4 || tags_end_ > 0)
        return true;
    // Both searches below find in a prefix only what they find in the whole
    // window, so the first bytes decide every file that holds audio early
    // and every file that ends within them.
    auto found = [kind](std::span<const unsigned char> bytes) {
        return kind == FileKind::Mpeg ? holds_mpeg_audio(bytes) : contains_bytes(bytes, "fLaC");
    };
    const std::size_t window = static_cast<std::size_t>(std::max(0L, head_end_));
    if (found(head().first(std::min(head_size_, window))))
        return true;
    if (head_size_ >= window)
        return false;
    read_head(head_end_);
    return found(head().first(std::min(head_size_, window)));
}

TagLib::ByteVector BoundedStream::readBlock(unsigned long length) {
    long end = 0;
    if (position_ >= 0 && position_ < head_end_)
        end = head_end_;
    else if (position_ >= tail_start_ && position_ < length_)
        end = length_;
    else
        return {};
    const long wanted =
        std::min(static_cast<long>(std::min<unsigned long>(length, 1L << 30)), end - position_);
    TagLib::ByteVector block(static_cast<unsigned int>(wanted), '\0');
    auto* out = reinterpret_cast<unsigned char*>(block.data());
    const std::size_t n = static_cast<std::size_t>(wanted);
    std::size_t done = 0;
    if (static_cast<std::size_t>(position_) + n <= head_size_) {
        std::memcpy(out, head_.get() + position_, n);
        done = n;
    } else {
        done = read_up_to(fd_.get(), position_, out, n);
    }
    block.resize(static_cast<unsigned int>(done));
    position_ += static_cast<long>(done);
    return block;
}

void BoundedStream::seek(long offset, Position p) {
    switch (p) {
        case Beginning:
            position_ = offset;
            break;
        case Current:
            position_ += offset;
            break;
        case End:
            position_ = length_ + offset;
            break;
    }
    position_ = std::max(position_, 0L);
}

}  // namespace zorvin::audio_metadata::detail
