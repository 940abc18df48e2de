// Cloud-storage placeholders: files whose content lives in the cloud and is
// not on disk, which the scanner must not read (reading would download them).
#pragma once

#include <filesystem>

namespace zorvin::cloud_sparse {

// True when the file name, lower-cased, ends with ".icloud", or begins with
// "." and contains "icloud" (iCloud Drive names a file that is not downloaded
// "." + its name + ".icloud"). A name test only: nothing on disk is read. A
// path without a name, or one whose name is not UTF-8, is no placeholder.
// Pure; safe from any thread.
bool is_icloud_placeholder(const std::filesystem::path& path);

}  // namespace zorvin::cloud_sparse
