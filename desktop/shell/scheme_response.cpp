/*
 * Turns bytes, a bare status or a missing item into a finished WebKit request. Both functions that
 * send a response go through finish, which wraps the body in a stream and sets the common headers.
 * A missing item bypasses it and ends the request with a GLib error, so it carries neither a
 * status nor a policy header.
 */
#include "scheme_response.hpp"

namespace zorvin::desktop::shell {
namespace {

void finish(WebKitURISchemeRequest* request, std::string bytes, int status, std::string_view type,
            std::string_view csp, const ExtraHeaders& extra) {
    // The body moves into a heap string that GBytes points into without copying; the deleter frees
    // it with the last reference. The pointer has to come from the moved-to string, since a short
    // string keeps its characters inside the object.
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // With headers of its own the response takes its type from them too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(csp).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : extra)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the local references: the response holds the stream, and the stream holds
    // the bytes, while WebKit still reads them.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

}  // namespace

void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view type,
                       std::string_view csp, const ExtraHeaders& extra) {
    finish(request, std::move(bytes), 200, type, csp, extra);
}

void finish_with_status(WebKitURISchemeRequest* request, int status, std::string_view csp) {
    finish(request, {}, status, "text/plain", csp, {});
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace zorvin::desktop::shell
