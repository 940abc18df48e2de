// A read-only file stream for the tag reader that lets it see only the parts
// of a file where tags and the first audio frames live: the head up to a
// little past the leading tags, and the tail (trailing tags, the last frame).
// Reads anywhere else come back empty, as at the end of a file, so the
// reader's searches for a frame header stop there instead of crossing a
// multi-gigabyte file that holds none. The reported length stays the file's
// own, so durations computed from it are right.
#pragma once

#include <taglib/tiostream.h>

#include <filesystem>
#include <memory>
#include <string>

#include "audio_metadata/tag_reader.hpp"
#include "unique_fd.hpp"

namespace zorvin::audio_metadata::detail {

class BoundedStream : public TagLib::IOStream {
  public:
    // Opens `path` read-only and places the windows for a file of `kind`.
    // Null when the file cannot be opened or its status read.
    static std::unique_ptr<BoundedStream> open(const std::filesystem::path& path, FileKind kind);

    TagLib::FileName name() const override { return path_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override { return length_; }
    void truncate(long) override {}

    // False when the head holds nothing the tag reader could use: for MPEG
    // no ID3v2 tag and no audio frame, for FLAC no stream marker. Such a file
    // would only be searched byte by byte to find nothing.
    bool may_hold_audio(FileKind kind) const;

  private:
    BoundedStream(std::string path, zorvin::detail::UniqueFd fd, long length)
        : path_(std::move(path)), fd_(std::move(fd)), length_(length) {}

    std::string path_;
    zorvin::detail::UniqueFd fd_;
    long length_;
    long position_ = 0;
    long tags_end_ = 0;    // end of the leading tags (FLAC: of its metadata)
    long head_end_ = 0;    // readable: [0, head_end_)
    long tail_start_ = 0;  // and [tail_start_, length_)
};

}  // namespace zorvin::audio_metadata::detail
