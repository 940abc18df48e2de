#include "scan/audio_metadata/tag_reader.hpp"

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <memory>
#include <string_view>

#include "scan/audio_metadata/bounded_stream.hpp"

namespace zorvin::audio_metadata::detail {
namespace {

std::string utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

std::optional<std::string> first_of(const TagLib::StringList& values) {
    if (values.isEmpty())
        return std::nullopt;
    return utf8(values.front());
}

// The native item that serves each meaning in one tag format; null where the
// format has none.
struct ItemNames {
    const char* title;
    const char* artist;
    const char* album;
    const char* genre;
    const char* recording_date;
    const char* year;
    const char* decimal_tempo;
    const char* integer_tempo;
    const char* initial_key;
};

constexpr ItemNames id3v2_names{"TIT2",  "TPE1",  "TALB", "TCON", "TDRC",
                                nullptr, nullptr, "TBPM", "TKEY"};
constexpr ItemNames mp4_names{"\251nam",
                              "\251ART",
                              "\251alb",
                              "\251gen",
                              "\251day",
                              nullptr,
                              "----:com.apple.iTunes:BPM",
                              nullptr,  // tmpo is an integer item, read below
                              "----:com.apple.iTunes:initialkey"};
constexpr ItemNames vorbis_names{"TITLE", "ARTIST", "ALBUM", "GENRE",     "DATE",
                                 "YEAR",  "BPM",    nullptr, "INITIALKEY"};

// `text_of(name)` gives the first text value of the named item, if any.
template <class TextOf>
RawTag by_names(const ItemNames& names, TextOf text_of) {
    auto get = [&](const char* name) { return name == nullptr ? std::nullopt : text_of(name); };
    return {get(names.title),         get(names.artist),         get(names.album),
            get(names.genre),         get(names.recording_date), get(names.year),
            get(names.decimal_tempo), get(names.integer_tempo),  get(names.initial_key)};
}

RawTag from_id3v2(const TagLib::ID3v2::Tag& tag) {
    const auto& frames = tag.frameListMap();
    return by_names(id3v2_names, [&](const char* id) -> std::optional<std::string> {
        auto it = frames.find(id);
        if (it == frames.end() || it->second.isEmpty())
            return std::nullopt;
        const auto* text =
            dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(it->second.front());
        return text == nullptr ? std::nullopt : first_of(text->fieldList());
    });
}

RawTag from_mp4(const TagLib::MP4::Tag& tag) {
    const auto& items = tag.itemMap();
    RawTag raw = by_names(mp4_names, [&](const char* key) -> std::optional<std::string> {
        auto it = items.find(TagLib::String(key, TagLib::String::Latin1));
        return it == items.end() ? std::nullopt : first_of(it->second.toStringList());
    });
    if (auto it = items.find("tmpo"); it != items.end() && it->second.isValid()) {
        // The atom holds an unsigned 16-bit value that TagLib hands over as a
        // signed short; masking keeps 40000 from turning into a negative tempo.
        raw.integer_tempo = std::to_string(static_cast<unsigned>(it->second.toInt()) & 0xFFFFu);
    }
    return raw;
}

RawTag from_xiph(const TagLib::Ogg::XiphComment& comment) {
    const auto& fields = comment.fieldListMap();
    return by_names(vorbis_names, [&](const char* key) -> std::optional<std::string> {
        auto it = fields.find(key);
        return it == fields.end() ? std::nullopt : first_of(it->second);
    });
}

std::uint32_t non_negative(int value) {
    return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

template <class F>
std::optional<RawAudioFile> read_with(F& file) {
    if (!file.isValid())
        return std::nullopt;
    RawAudioFile out;
    if (const auto* props = file.audioProperties()) {
        out.duration_ms = non_negative(props->lengthInMilliseconds());
        out.bitrate_kbps = non_negative(props->bitrate());
        out.sample_rate_hz = non_negative(props->sampleRate());
    }
    if constexpr (std::is_same_v<F, TagLib::MPEG::File>) {
        if (file.hasID3v2Tag())
            out.tag = from_id3v2(*file.ID3v2Tag(false));
    } else if constexpr (std::is_same_v<F, TagLib::MP4::File>) {
        if (file.hasMP4Tag())
            out.tag = from_mp4(*file.tag());
    } else {
        if (file.hasXiphComment())
            out.tag = from_xiph(*file.xiphComment(false));
    }
    return out;
}

}  // namespace

std::optional<RawAudioFile> read_raw(const std::filesystem::path& path, FileKind kind) {
    try {
        // Read-only (TagLib would otherwise open a writable file for update,
        // and nothing here may ever change a user's file) and bounded: a file
        // with no audio frame near its tags gives no stream properties
        // instead of being searched to its end. Only regular files are read
        // (the stream checks the opened file itself, so a path swapped after
        // a check cannot slip through).
        auto stream = BoundedStream::open(path, kind);
        if (!stream || !stream->may_hold_audio(kind))
            return std::nullopt;
        constexpr auto fast = TagLib::AudioProperties::Fast;
        switch (kind) {
            case FileKind::Mpeg: {
                TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), true,
                                        fast);
                return read_with(file);
            }
            case FileKind::Mp4: {
                TagLib::MP4::File file(stream.get(), true, fast);
                return read_with(file);
            }
            case FileKind::Flac: {
                TagLib::FLAC::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), true,
                                        fast);
                return read_with(file);
            }
        }
    } catch (...) {
        // A malformed file must cost its facts, never the scan.
    }
    return std::nullopt;
}

}  // namespace zorvin::audio_metadata::detail
