/*
 * Keeps a thumbnail request open while the thumbnail service works, then finishes it from the main
 * loop with the PNG or with a bodiless status.
 */
#include "thumbnail_route.hpp"

#include "main_thread.hpp"
#include "scheme_response.hpp"

namespace zorvin::desktop::shell {

void serve_thumbnail(WebKitURISchemeRequest* request, std::string_view address_path,
                     const Thumbnails& thumbnails, std::string_view csp) {
    // Keeps the request alive until the posted step has finished it and drops this reference. csp
    // is captured as a view, so its characters must outlive the answer.
    g_object_ref(request);
    thumbnails.serve(address_path, [request, csp](ThumbnailReply reply) {
        post_to_main([request, csp, reply = std::move(reply)] {
            if (reply.outcome == ThumbnailOutcome::image) {
                finish_with_bytes(request, reply.image->png, "image/png", csp,
                                  {{image_size_header, image_size_text(reply.image->source_size)}});
            } else {
                finish_with_status(request, thumbnail_status(reply.outcome), csp);
            }
            g_object_unref(request);
        });
    });
}

}  // namespace zorvin::desktop::shell
