/*
 * Builds the transcript errors and turns them into the text a user reads. Each factory fills the
 * same four slots in a fixed order, kind, subject, path and detail, and leaves the ones its kind
 * has no use for empty. message() later picks the wording by kind and reads just the slots that
 * kind's factory filled, so a factory and its case have to change together. No text is composed
 * when an error is made; the parts are kept and joined on request.
 */
#include <string>
#include <utility>

#include "zorvin/transcript/transcript_backend.hpp"
#include "zorvin/transcript/transcript_error.hpp"

namespace zorvin::transcript {

// The three override errors keep the variable's value as the subject, not as a path, so message()
// can show it after the variable's name exactly as it was passed in.
TranscriptError TranscriptError::override_not_found(std::string value) {
    return {Kind::OverrideNotFound, std::move(value), {}, {}};
}
TranscriptError TranscriptError::override_relative(std::string value) {
    return {Kind::OverrideRelative, std::move(value), {}, {}};
}
TranscriptError TranscriptError::override_not_executable(std::string value) {
    return {Kind::OverrideNotExecutable, std::move(value), {}, {}};
}
// The path slot holds whichever file or folder the error is about: here the media, elsewhere an
// output, a sidecar, a work folder or a search root.
TranscriptError TranscriptError::media_not_found(std::filesystem::path media) {
    return {Kind::MediaNotFound, {}, std::move(media), {}};
}
TranscriptError TranscriptError::no_backend() {
    return {Kind::NoBackend, {}, {}, {}};
}
// The attempts arrive as one string, already joined: run_local_transcribe collects a line for each
// candidate and separates them with " | ".
TranscriptError TranscriptError::no_usable_backend(std::string attempts) {
    return {Kind::NoUsableBackend, {}, {}, std::move(attempts)};
}
TranscriptError TranscriptError::work_dir(std::filesystem::path dir, std::string system_text) {
    return {Kind::WorkDir, {}, std::move(dir), std::move(system_text)};
}
// Fills all four slots. The problem is either the system's text for the failed read or kNotUtf8
// when the bytes were read but are not UTF-8.
TranscriptError TranscriptError::output_unreadable(std::string backend, std::filesystem::path json,
                                                   std::string problem) {
    return {Kind::OutputUnreadable, std::move(backend), std::move(json), std::move(problem)};
}
// The problem is itself the message() of another TranscriptError, the one parse_whisper_json
// returned, so two texts end up nested: "backend 'x' output could not be parsed into segments:
// whisper JSON contained no usable segments or text".
TranscriptError TranscriptError::output_unparsable(std::string backend, std::string problem) {
    return {Kind::OutputUnparsable, std::move(backend), {}, std::move(problem)};
}
// Raised by finish() before anything is written, when the resolved output and the media are the
// same file on disk.
TranscriptError TranscriptError::output_is_media(std::filesystem::path out) {
    return {Kind::OutputIsMedia, {}, std::move(out), {}};
}
// Names no backend because the parser does not know which tool wrote the text; finish() adds the
// name by wrapping this message in output_unparsable.
TranscriptError TranscriptError::output_not_json(std::string reader_message) {
    return {Kind::OutputNotJson, {}, {}, std::move(reader_message)};
}
TranscriptError TranscriptError::no_segments() {
    return {Kind::NoSegments, {}, {}, {}};
}
// Covers both a failed read and bytes that are not UTF-8; a file that reads well but does not
// decode into a sidecar is sidecar_invalid instead.
TranscriptError TranscriptError::sidecar_unreadable(std::filesystem::path path,
                                                    std::string problem) {
    return {Kind::SidecarUnreadable, {}, std::move(path), std::move(problem)};
}
TranscriptError TranscriptError::sidecar_invalid(std::filesystem::path path,
                                                 std::string reader_message) {
    return {Kind::SidecarInvalid, {}, std::move(path), std::move(reader_message)};
}
TranscriptError TranscriptError::sidecar_folder(std::filesystem::path folder,
                                                std::string system_text) {
    return {Kind::SidecarFolder, {}, std::move(folder), std::move(system_text)};
}
// Returned by write_sidecar when the target exists and its name is not that of a sidecar; the file
// is left as it was.
TranscriptError TranscriptError::not_a_sidecar(std::filesystem::path path) {
    return {Kind::NotASidecar, {}, std::move(path), {}};
}
TranscriptError TranscriptError::sidecar_unserializable(std::string writer_message) {
    return {Kind::SidecarUnserializable, {}, {}, std::move(writer_message)};
}
TranscriptError TranscriptError::sidecar_unwritable(std::filesystem::path path,
                                                    std::string system_text) {
    return {Kind::SidecarUnwritable, {}, std::move(path), std::move(system_text)};
}
TranscriptError TranscriptError::search_root_missing(std::filesystem::path root) {
    return {Kind::SearchRootMissing, {}, std::move(root), {}};
}
TranscriptError TranscriptError::search_root_not_directory(std::filesystem::path root) {
    return {Kind::SearchRootNotDirectory, {}, std::move(root), {}};
}
// Judged after trimming, so a query of blanks alone ends here too.
TranscriptError TranscriptError::empty_query() {
    return {Kind::EmptyQuery, {}, {}, {}};
}

// Builds the text afresh on each call from the stored slots. The switch has no default label,
// which lets a compiler warn when a new Kind is added without a case.
std::string TranscriptError::message() const {
    const std::string variable(kWhisperOverrideVariable);
    // Converted once for all cases; for kinds that carry no path this is an empty string that
    // their case does not use.
    const std::string path = path_.string();
    switch (kind_) {
        case Kind::OverrideNotFound:
            return variable + "=" + subject_ + " not found on PATH or in standard install dirs";
        case Kind::OverrideRelative:
            return variable + "=" + subject_ +
                   " must be an absolute path — a relative path resolves against the launching "
                   "process's working directory, which is `/` for a Finder-launched app";
        case Kind::OverrideNotExecutable:
            return variable + " points at " + subject_ + ", which is not an executable file";
        case Kind::MediaNotFound:
            return "source media not found: " + path;
        case Kind::NoBackend:
            return "No local whisper backend found (names: whisper-cli, whisper, mlx_whisper; "
                   "checked PATH plus standard install dirs incl. /opt/homebrew/bin, "
                   "/usr/local/bin, ~/.local/bin). Install one — `brew install whisper-cpp`, "
                   "`pipx install mlx-whisper`, or `pipx install openai-whisper` — or set " +
                   variable + "=/path/to/binary. Zorvin works fully without transcripts (T0 Off).";
        // The detail is the joined list of candidates with the reason each one failed, so this
        // text grows with the number of tools found.
        case Kind::NoUsableBackend:
            return "No usable local whisper backend. Tried: " + detail_ +
                   ". Refusing to invent a transcript.";
        case Kind::WorkDir:
            return "failed to create whisper work dir " + path + ": " + detail_;
        case Kind::OutputUnreadable:
            return "backend '" + subject_ + "' produced no readable JSON at " + path + ": " +
                   detail_;
        case Kind::OutputUnparsable:
            return "backend '" + subject_ +
                   "' output could not be parsed into segments: " + detail_;
        // Shares its "failed to write" opening with NotASidecar and SidecarUnwritable; the words
        // after the path tell the three apart.
        case Kind::OutputIsMedia:
            return "failed to write " + path +
                   ": refusing to write the transcript over the media file";
        case Kind::OutputNotJson:
            return "whisper output is not valid JSON: " + detail_;
        case Kind::NoSegments:
            return "whisper JSON contained no usable segments or text";
        case Kind::SidecarUnreadable:
            return "failed to read " + path + ": " + detail_;
        case Kind::SidecarInvalid:
            return "invalid transcript sidecar " + path + ": " + detail_;
        case Kind::SidecarFolder:
            return "failed to create sidecar parent " + path + ": " + detail_;
        case Kind::NotASidecar:
            return "failed to write " + path +
                   ": refusing to replace a file that is not a transcript sidecar";
        case Kind::SidecarUnserializable:
            return "failed to serialize transcript sidecar: " + detail_;
        case Kind::SidecarUnwritable:
            return "failed to write " + path + ": " + detail_;
        case Kind::SearchRootMissing:
            return "transcript search root does not exist: " + path;
        case Kind::SearchRootNotDirectory:
            return "transcript search root is not a directory: " + path;
        case Kind::EmptyQuery:
            return "transcript search query must be non-empty";
    }
    // Reached only if kind_ holds a value that none of the cases names; it also gives the function
    // a return on every path.
    return {};
}

}  // namespace zorvin::transcript
