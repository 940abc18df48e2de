/*
 * Finds the JSON file a speech-to-text tool left in the work folder, going from the most certain
 * name to the loosest match: three fixed names, then a sole .json file, then one whose name begins
 * with the media's stem.
 */
#include <system_error>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/transcript/transcript_run.hpp"

namespace zorvin::transcript {

std::optional<std::filesystem::path> find_json_output(const std::filesystem::path& work_dir,
                                                      const std::filesystem::path& media) {
    const std::optional<std::string> raw_stem = paths::file_stem(media);
    if (!raw_stem)
        return std::nullopt;
    const std::string stem = text::lossy_utf8(*raw_stem);
    std::error_code ec;
    // For talk.mp4 this tries talk.json, out.json and talk.transcript.json, in that order.
    for (const std::string& name :
         {stem + ".json", std::string("out.json"), stem + ".transcript.json"}) {
        if (std::filesystem::is_regular_file(work_dir / name, ec))
            return work_dir / name;
    }
    std::vector<std::filesystem::path> json_files;
    for (std::filesystem::directory_iterator it(work_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (paths::extension(it->path()) == "json")
            json_files.push_back(it->path());
    }
    // A single .json file is taken whatever its name, since nothing competes with it.
    if (json_files.size() == 1)
        return json_files.front();
    // Among several, talk.en.json matches talk.mp4 because its stem "talk.en" starts with "talk";
    // the first match in directory order wins.
    for (const auto& file : json_files) {
        const std::optional<std::string> file_stem = paths::file_stem(file);
        if (file_stem && text::is_valid_utf8(*file_stem) && file_stem->starts_with(stem))
            return file;
    }
    return std::nullopt;
}

}  // namespace zorvin::transcript
