// A read-only file stream for the tag reader that lets it see only the parts
// of a file where tags and the first audio frames live: the head up to
// 256 KiB past the leading ID3v2 tag (FLAC: past its metadata blocks, walked
// by their headers), and the last 256 KiB (trailing tags, the last frame).
// TagLib searches an MPEG or FLAC file byte by byte for a frame or stream
// marker, to its end; an MP4 file it reads atom by atom through their sizes,
// so that one is not windowed.
// Reads anywhere else come back empty, as at the end of a file, so the
// reader's searches for a frame header stop there instead of crossing a
// multi-gigabyte file that holds none. The reported length stays the file's
// own, so durations computed from it are right. The first 64 KiB of the file
// are read once, with one call, and serve the head check and every read the
// tag reader makes inside them; the rest of the head window is read only
// when they decide nothing.
#pragma once

#include <taglib/tiostream.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/unique_fd.hpp"
#include "scan/audio_metadata/tag_reader.hpp"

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
    // would only be searched byte by byte to find nothing. Reads past the
    // first bytes only when they hold neither.
    bool may_hold_audio(FileKind kind);

  private:
    BoundedStream(std::string path, zorvin::detail::UniqueFd fd, long length)
        : path_(std::move(path)), fd_(std::move(fd)), length_(length) {}

    // Extends `head_` to the file's first `n` bytes (fewer at its end).
    void read_head(long n);
    std::span<const unsigned char> head() const { return {head_.get(), head_size_}; }
    // Exactly `n` bytes at `offset`, from `head_` where it holds them.
    bool read_exact(long offset, unsigned char* out, std::size_t n) const;
    // The end of the metadata blocks of a FLAC stream whose "fLaC" marker
    // stands at `at`, or `at` when there is no marker.
    long flac_metadata_end(long at) const;

    std::string path_;
    zorvin::detail::UniqueFd fd_;
    long length_;
    long position_ = 0;
    long tags_end_ = 0;    // end of the leading tags (FLAC: of its metadata)
    long head_end_ = 0;    // readable: [0, head_end_)
    long tail_start_ = 0;  // and [tail_start_, length_)
    // The file's first bytes, read once; left uninitialised until read.
    std::unique_ptr<unsigned char[]> head_;
    std::size_t head_size_ = 0;
};

}  // namespace zorvin::audio_metadata::detail
