// A fresh folder under the system's temporary directory, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace zorvin::desktop::testing {

class TempDir {
  public:
    // mkdtemp replaces the six X characters in place and creates the folder, so the pattern must
    // be a writable string.
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorvin-desktop-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // With two copies, the first one destroyed would remove the folder the other still uses.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace zorvin::desktop::testing
