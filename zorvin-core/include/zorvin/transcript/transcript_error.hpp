// The error value of transcription: every way finding a speech-to-text tool,
// running it, reading its output, reading or writing a sidecar and searching
// sidecars can fail, each with the one text the user sees.
//
// Plain value; thread-safe to copy and read.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace zorvin::transcript {

class TranscriptError {
  public:
    enum class Kind {
        // The QUILLMOOR_ZORVIN_WHISPER override cannot be used.
        OverrideNotFound,
        OverrideRelative,
        OverrideNotExecutable,
        // A transcription run.
        MediaNotFound,
        NoBackend,
        NoUsableBackend,
        WorkDir,
        OutputUnreadable,
        OutputUnparsable,
        OutputIsMedia,
        // A tool's JSON output.
        OutputNotJson,
        NoSegments,
        // A sidecar.
        SidecarUnreadable,
        SidecarInvalid,
        SidecarFolder,
        NotASidecar,
        SidecarUnserializable,
        SidecarUnwritable,
        // A transcript search.
        SearchRootMissing,
        SearchRootNotDirectory,
        EmptyQuery,
    };

    // "QUILLMOOR_ZORVIN_WHISPER={value} not found on PATH or in standard install dirs".
    static TranscriptError override_not_found(std::string value);
    // "QUILLMOOR_ZORVIN_WHISPER={value} must be an absolute path — …".
    static TranscriptError override_relative(std::string value);
    // "QUILLMOOR_ZORVIN_WHISPER points at {value}, which is not an executable file".
    static TranscriptError override_not_executable(std::string value);
    // "source media not found: {path}".
    static TranscriptError media_not_found(std::filesystem::path media);
    // "No local whisper backend found (…)", with the install advice.
    static TranscriptError no_backend();
    // "No usable local whisper backend. Tried: {attempts}. Refusing to invent
    // a transcript.", the attempts joined by " | ".
    static TranscriptError no_usable_backend(std::string attempts);
    // "failed to create whisper work dir {path}: {system text}".
    static TranscriptError work_dir(std::filesystem::path dir, std::string system_text);
    // "backend '{backend}' produced no readable JSON at {path}: {problem}".
    static TranscriptError output_unreadable(std::string backend, std::filesystem::path json,
                                             std::string problem);
    // "backend '{backend}' output could not be parsed into segments: {problem}".
    static TranscriptError output_unparsable(std::string backend, std::string problem);
    // "failed to write {path}: refusing to write the transcript over the media file".
    static TranscriptError output_is_media(std::filesystem::path out);
    // "whisper output is not valid JSON: {reader's message}".
    static TranscriptError output_not_json(std::string reader_message);
    // "whisper JSON contained no usable segments or text".
    static TranscriptError no_segments();
    // "failed to read {path}: {problem}" (the system's text, or that the
    // bytes are not UTF-8).
    static TranscriptError sidecar_unreadable(std::filesystem::path path, std::string problem);
    // "invalid transcript sidecar {path}: {reader's message}".
    static TranscriptError sidecar_invalid(std::filesystem::path path, std::string reader_message);
    // "failed to create sidecar parent {path}: {system text}".
    static TranscriptError sidecar_folder(std::filesystem::path folder, std::string system_text);
    // "failed to write {path}: refusing to replace a file that is not a transcript sidecar".
    static TranscriptError not_a_sidecar(std::filesystem::path path);
    // "failed to serialize transcript sidecar: {writer's message}".
    static TranscriptError sidecar_unserializable(std::string writer_message);
    // "failed to write {path}: {system text}".
    static TranscriptError sidecar_unwritable(std::filesystem::path path, std::string system_text);
    // "transcript search root does not exist: {path}".
    static TranscriptError search_root_missing(std::filesystem::path root);
    // "transcript search root is not a directory: {path}".
    static TranscriptError search_root_not_directory(std::filesystem::path root);
    // "transcript search query must be non-empty".
    static TranscriptError empty_query();

    Kind kind() const { return kind_; }
    // The override's value, or the backend's name; else empty.
    const std::string& subject() const { return subject_; }
    // The file or folder the failure is about; else empty.
    const std::filesystem::path& path() const { return path_; }
    // The system's, reader's or writer's text, the problem, or the attempts; else empty.
    const std::string& detail() const { return detail_; }
    std::string message() const;

    friend bool operator==(const TranscriptError&, const TranscriptError&) = default;

  private:
    TranscriptError(Kind kind, std::string subject, std::filesystem::path path, std::string detail)
        : kind_(kind),
          subject_(std::move(subject)),
          path_(std::move(path)),
          detail_(std::move(detail)) {}

    Kind kind_;
    std::string subject_;
    std::filesystem::path path_;
    std::string detail_;
};

}  // namespace zorvin::transcript
