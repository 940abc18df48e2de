/*
 * Builds errors that pair an image's path with the reason it failed; the path becomes display text
 * right away, so message() just joins strings, and a kind other than Io gets the decoding prefix.
 */
#include "zorvin/base/paths.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint {

FingerprintError FingerprintError::io(const std::filesystem::path& path, std::string error) {
    return FingerprintError(Kind::Io, paths::display(path), std::move(error));
}

FingerprintError FingerprintError::image_decode(const std::filesystem::path& path,
                                                std::string error) {
    return FingerprintError(Kind::ImageDecode, paths::display(path), std::move(error));
}

std::string FingerprintError::message() const {
    const char* prefix = kind_ == Kind::Io ? "IO error reading " : "image decode error reading ";
    return prefix + path_ + ": " + error_;
}

}  // namespace zorvin::fingerprint
