#include "audio_metadata/bounded_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_metadata/mpeg_frame.hpp"

namespace zorvin::audio_metadata::detail {
namespace {

// How far past its leading tags a file may hold its first audio frame, and
// how much of its end may hold trailing tags and its last frame.
constexpr long kHeadSlack = 256 * 1024;
constexpr long kTailWindow = 256 * 1024;
// A FLAC file lists its metadata blocks one after another; more than this
// many is no file anyone made.
constexpr int kMaxFlacBlocks = 4096;

// Reads exactly `n` bytes at `offset`, or fails.
bool read_at(int fd, long offset, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, offset + static_cast<long>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The end of a leading ID3v2 tag (header, body and footer), or 0 without one.
long id3v2_end(int fd) {
    std::array<unsigned char, 10> h{};
    if (!read_at(fd, 0, h.data(), h.size()) || h[0] != 'I' || h[1] != 'D' || h[2] != '3')
        return 0;
    if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
        return 0;
    const long body = (long{h[6]} << 21) | (long{h[7]} << 14) | (long{h[8]} << 7) | long{h[9]};
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

// The end of the metadata blocks of a FLAC stream starting at `at` ("fLaC"),
// or `at` when none are there.
long flac_metadata_end(int fd, long at, long length) {
    std::array<unsigned char, 4> h{};
    if (!read_at(fd, at, h.data(), h.size()) ||
        h != std::array<unsigned char, 4>{'f', 'L', 'a', 'C'})
        return at;
    long pos = at + 4;
    for (int i = 0; i < kMaxFlacBlocks && pos < length; ++i) {
        if (!read_at(fd, pos, h.data(), h.size()))
            break;
        pos += 4 + ((long{h[1]} << 16) | (long{h[2]} << 8) | long{h[3]});
        if ((h[0] & 0x80) != 0)
            break;
    }
    return pos;
}

}  // namespace

std::unique_ptr<BoundedStream> BoundedStream::open(const std::filesystem::path& path,
                                                   FileKind kind) {
    zorvin::detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    long tags_end = id3v2_end(stream->fd_.get());
    if (kind == FileKind::Flac)
        tags_end = flac_metadata_end(stream->fd_.get(), tags_end, length);
    stream->tags_end_ = tags_end;
    stream->head_end_ = std::min(length, tags_end + kHeadSlack);
    stream->tail_start_ = std::max(stream->head_end_, length - kTailWindow);
    return stream;
}

bool BoundedStream::may_hold_audio(FileKind kind) const {
    if (kind == FileKind::Mp4 || (kind == FileKind::Mpeg && tags_end_ > 0))
        return true;
    std::vector<unsigned char> head(static_cast<std::size_t>(std::max(0L, head_end_)));
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n =
            ::pread(fd_.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    if (kind == FileKind::Mpeg)
        return holds_mpeg_audio(head);
    // FLAC: the marker after a leading ID3v2 tag, or anywhere the reader
    // would search for it.
    return tags_end_ > 0 ||
           (!head.empty() && memmem(head.data(), head.size(), "fLaC", 4) != nullptr);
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
    long done = 0;
    while (done < wanted) {
        const ssize_t got = ::pread(fd_.get(), block.data() + done,
                                    static_cast<std::size_t>(wanted - done), position_ + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    block.resize(static_cast<unsigned int>(done));
    position_ += done;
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
