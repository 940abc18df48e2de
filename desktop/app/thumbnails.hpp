// The thumbnails the page's member cards show. The page names an image by an
// address under its own origin: the route below followed by the file's path
// percent-encoded as one segment. A thumbnail is made only for a path in
// the findings handed to the page (FindingPaths) that has an image
// extension of the cards' rule; anything else is refused without touching
// the file system. The file is opened without following a link anywhere on
// its path, decoded on the pool for blocking work with the fingerprint
// decoders' limits, and the encoded PNG (or the failure to decode) is cached
// in memory, keyed by the file's identity (device, inode, size, change
// times), least recently used dropped first past a byte cap. The shell never
// serves the file's own bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "finding_paths.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::desktop {

inline constexpr std::string_view thumbnail_route = "/__qz/thumbnail/";
/// The response header with the image's own upright pixel size, "{width}x{height}".
inline constexpr char image_size_header[] = "X-Image-Size";

inline constexpr std::size_t thumbnail_cache_bytes = std::size_t{64} << 20;

enum class ThumbnailOutcome {
    image,    // a thumbnail to serve
    refused,  // not served and not opened (or not a plain file at its path): 404, no body
    failed,   // opened but not decodable: an error status, no body
};

struct ThumbnailReply {
    ThumbnailOutcome outcome = ThumbnailOutcome::refused;
    std::shared_ptr<const fingerprint::ImageThumbnail> image;  // set for `image`
};

/// The HTTP status of a reply: 200 for an image, 404 for a refusal, 415 for
/// an image that could not be decoded. Only an image has a body.
int thumbnail_status(ThumbnailOutcome outcome);

/// The value of image_size_header: "{width}x{height}".
std::string image_size_text(const fingerprint::ImageDimensions& size);

/// The address path of a file's thumbnail, as the page's conversion makes it:
/// the route, then the path with every byte but ASCII letters, digits and
/// "-_.!~*'()" percent-encoded. thumbnail_target gives the path back.
std::string thumbnail_address(std::string_view path);

/// The file path that an address path (the part after the origin, still
/// percent-encoded, without query) names: the rest after the route, decoded.
/// None when the address is not under the route, has a query, a malformed
/// escape, a "/" left unencoded or a NUL.
std::optional<std::string> thumbnail_target(std::string_view address_path);

/// The cards' extension rule: the text after the last "." of the last path
/// component, lower-cased, is jpg, jpeg, png, gif, webp, bmp, tif or tiff (a
/// dot first or last in the component is no extension).
bool has_thumbnail_extension(std::string_view path);

class Thumbnails {
  public:
    /// `shown` must outlive every answer.
    explicit Thumbnails(const FindingPaths& shown, std::size_t cache_bytes = thumbnail_cache_bytes);

    /// Answers `address_path` exactly once through `done`: refusals at once on
    /// the calling thread, everything that opens a file later from a worker
    /// thread. One decode per core (at least 2, at most 8) runs at a time; the
    /// rest wait their turn.
    void serve(std::string_view address_path, std::function<void(ThumbnailReply)> done) const;

  private:
    struct State;
    const FindingPaths& shown_;
    std::shared_ptr<State> state_;
};

}  // namespace zorvin::desktop
