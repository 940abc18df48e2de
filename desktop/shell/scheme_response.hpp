// Answers to the page's requests on our own URI scheme. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::desktop::shell {

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

/// Status 200 with `bytes` of media type `type`, the page's policy `csp` and
/// no content sniffing, plus `extra` headers.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view type,
                       std::string_view csp, const ExtraHeaders& extra = {});

/// The HTTP status with no body.
void finish_with_status(WebKitURISchemeRequest* request, int status, std::string_view csp);

/// A request for something that is not there: the load fails.
void finish_not_found(WebKitURISchemeRequest* request);

}  // namespace zorvin::desktop::shell
