// The editing bin: media files chosen from transcript hits, exported as one
// bin in the XML interchange format of video-editing applications (xmeml
// version 5), one clip per file carrying only its name and location. The
// builder checks nothing and cannot fail; the command layer decides what goes
// in and where it is written. Pure functions, safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::edit_adjacent {

// The document text, lines ending in "\n", the last one included. Each clip's
// name is its file name ("clip" when it has none in UTF-8), its location a
// "file://" URL of the path with every byte outside letters, digits and
// "-./_~" percent-encoded; both XML-escaped.
std::string build_fcp7_xml_bin(std::string_view bin_name,
                               const std::vector<std::filesystem::path>& clips);

// "&", "<", ">", '"' and "'" replaced by their entities; nothing else changes.
std::string xml_escape(std::string_view text);

}  // namespace zorvin::edit_adjacent
