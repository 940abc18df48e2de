// The page's thumbnail addresses on our own URI scheme, answered from the
// thumbnail service; the request is finished on the main thread once the
// picture is ready, so the window never waits for a decode.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "thumbnails.hpp"

namespace zorvin::desktop::shell {

/// Answers `request`, whose address path (still percent-encoded) is
/// `address_path`. Main thread.
void serve_thumbnail(WebKitURISchemeRequest* request, std::string_view address_path,
                     const Thumbnails& thumbnails, std::string_view csp);

}  // namespace zorvin::desktop::shell
