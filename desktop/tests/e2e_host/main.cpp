// Test-only host of the page (never installed): serves the embedded front end
// and the same page bridge and dispatcher as the window, over HTTP on
// 127.0.0.1 with a random port, so a browser can drive the page.
//
//   zorvin-e2e-host <data dir>
// prints one line "http://127.0.0.1:<port>/ <token>" and serves until killed.
//
// Calls must carry the run's token in "x-qz-token" and come from the host's own
// origin; anything else is refused. Dialogs are answered from a queue that the
// test fills through POST /__test/dialog with {"answer": "<path>" | null}.
// Thumbnail addresses are answered by the window's own thumbnail service.
#include <glib.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <tuple>

#include "app_context.hpp"
#include "bridge_script.hpp"
#include "commands/run_board.hpp"
#include "commands/scan_registry.hpp"
#include "dispatcher.hpp"
#include "page_bridge.hpp"
#include "thumbnails.hpp"
#include "worker_pool.hpp"
#include "zorvin/base/json.hpp"

namespace zd = zorvin::desktop;

namespace {

// Used twice: handle() routes on it, and the bridge script is built with it so that the page posts
// its calls here.
constexpr char ipc_path[] = "/__qz/ipc";
constexpr char dialog_path[] = "/__test/dialog";

// One instance lives in main and is reached by the request handlers and the dialog function. The
// mutex guards dialog_answers; the other members are set in main before its loop starts. The two
// pointers are not owned and point to locals of main.
struct Host {
    std::string origin;  // "http://127.0.0.1:<port>"
    std::string token;
    zd::AppContext context{};
    std::mutex mutex;
    std::deque<zd::DialogAnswer> dialog_answers;
    const zd::PageBridge* bridge = nullptr;
    const zd::Thumbnails* thumbnails = nullptr;
};

// Sets the complete response but does not send a paused message; the caller has to unpause it
// afterwards. The policy header is added only when `csp` is not empty.
void respond(SoupServerMessage* msg, int status, std::string_view type, std::string_view body,
             std::string_view csp = {}) {
    soup_server_message_set_status(msg, status, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    if (!csp.empty())
        soup_message_headers_replace(headers, "Content-Security-Policy", std::string(csp).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // libsoup copies the body here, so callers may free their text as soon as this returns, as the
    // main loop callbacks below do.
    soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

std::string request_body(SoupServerMessage* msg) {
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // GLib may return a null pointer for empty bytes, and a std::string must not be built from
    // null, so an empty body takes the literal instead.
    std::string body(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return body;
}

// Refuses calls without the run's token or from another origin (DNS rebinding,
// drive-by pages).
bool trusted_call(const Host& host, SoupServerMessage* msg) {
    auto* headers = soup_server_message_get_request_headers(msg);
    const char* token = soup_message_headers_get_one(headers, "x-qz-token");
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    const char* name = soup_message_headers_get_one(headers, "Host");
    std::string expected_host = host.origin.substr(std::string_view("http://").size());
    return token != nullptr && host.token == token && origin != nullptr && host.origin == origin &&
           name != nullptr && expected_host == name;
}

void answer_call(Host& host, SoupServerMessage* msg) {
    std::string call = request_body(msg);
    // Pausing keeps libsoup from sending a response when the handler returns, and the extra
    // reference keeps the message alive until the answer comes. Both must happen before the call,
    // since an answer may arrive before call() returns.
    soup_server_message_pause(msg);
    g_object_ref(msg);
    host.bridge->call(call, [msg](std::string answer) {
        // Answers arrive from worker threads; the server belongs to the main loop.
        auto* boxed = new std::pair<SoupServerMessage*, std::string>(msg, std::move(answer));
        // The C callback takes a single pointer, hence the boxed pair. The callback frees the box
        // and drops the reference taken above, so each call must be answered exactly once.
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                auto* reply = static_cast<std::pair<SoupServerMessage*, std::string>*>(data);
                respond(reply->first, 200, "application/json", reply->second);
                soup_server_message_unpause(reply->first);
                g_object_unref(reply->first);
                delete reply;
                return G_SOURCE_REMOVE;
            },
            boxed);
    });
}

// The same thumbnail service as the window's, over HTTP. The server hands
// over the path already decoded, so the rest after the route is encoded
// again as the one segment the page sent; a query stays a refusal.
void answer_thumbnail(Host& host, SoupServerMessage* msg) {
    GUri* uri = soup_server_message_get_uri(msg);
    const std::string_view decoded = g_uri_get_path(uri);
    // handle() has already checked that the path starts with the route, so the substr stays in
    // range.
    std::string address = zd::thumbnail_address(decoded.substr(zd::thumbnail_route.size()));
    if (const char* query = g_uri_get_query(uri))
        address += "?" + std::string(query);
    soup_server_message_pause(msg);
    g_object_ref(msg);
    // Same pattern as answer_call: pause, reference, then finish on the main loop. The host
    // travels along because the reply needs its content policy.
    host.thumbnails->serve(address, [msg, &host](zd::ThumbnailReply reply) {
        auto* boxed = new std::tuple<SoupServerMessage*, zd::ThumbnailReply, Host*>(
            msg, std::move(reply), &host);
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                auto* answer =
                    static_cast<std::tuple<SoupServerMessage*, zd::ThumbnailReply, Host*>*>(data);
                // Binds by reference into the box, so the image is not copied; the names are dead
                // once `answer` is deleted.
                auto& [message, thumbnail, owner] = *answer;
                // The image is read only for this outcome. Any other one is turned into a status
                // code with an empty body.
                if (thumbnail.outcome == zd::ThumbnailOutcome::image) {
                    soup_message_headers_replace(
                        soup_server_message_get_response_headers(message), zd::image_size_header,
                        zd::image_size_text(thumbnail.image->source_size).c_str());
                    respond(message, 200, "image/png", thumbnail.image->png, owner->context.csp);
                } else {
                    respond(message, zd::thumbnail_status(thumbnail.outcome), "text/plain", "",
                            owner->context.csp);
                }
                soup_server_message_unpause(message);
                g_object_unref(message);
                delete answer;
                return G_SOURCE_REMOVE;
            },
            boxed);
    });
}

void queue_dialog_answer(Host& host, SoupServerMessage* msg) {
    auto tree = zorvin::json::parse(request_body(msg));
    // A body that does not parse and one without "answer" both end as null here and get the same
    // 400.
    const zorvin::json::Value* answer = tree ? tree->find("answer") : nullptr;
    if (answer == nullptr || !(answer->is_null() || answer->if_string())) {
        return respond(msg, 400, "text/plain", "expected {\"answer\": path or null}");
    }
    // The dialog function in main takes from the same queue, possibly on another thread.
    std::lock_guard lock(host.mutex);
    // Null queues an empty optional, a string queues its text. Answers are used up in the order
    // they were posted.
    host.dialog_answers.push_back(answer->is_null()
                                      ? std::optional<std::string>()
                                      : std::optional<std::string>(*answer->if_string()));
    respond(msg, 204, "text/plain", "");
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    std::string_view method = soup_server_message_get_method(msg);
    std::string_view p = path;
    // The two POST routes come first, so a POST to any other path falls through to the 405 below.
    if (method == "POST" && (p == ipc_path || p == dialog_path)) {
        if (!trusted_call(host, msg))
            return respond(msg, 403, "text/plain", "forbidden");
        return p == ipc_path ? answer_call(host, msg) : queue_dialog_answer(host, msg);
    }
    if (method != "GET")
        return respond(msg, 405, "text/plain", "method not allowed");
    if (p.starts_with(zd::thumbnail_route))
        return answer_thumbnail(host, msg);
    if (p == zd::bridge_script_path) {
        return respond(msg, 200, zd::media_type(".js"),
                       zd::http_bridge_script(ipc_path, host.token), host.context.csp);
    }
    // Rewritten before the lookup, so that media_type(p) further down sees the .html ending as
    // well.
    if (p == "/")
        p = "/index.html";
    const zd::EmbeddedAsset* asset = zd::find_asset(host.context.assets, p);
    if (asset == nullptr)
        return respond(msg, 404, "text/plain", "not found");
    // Assets are embedded brotli-compressed, with their unpacked size alongside; they are unpacked
    // again for each request.
    auto plain = zd::decompress(asset->brotli, asset->plain_size);
    if (!plain)
        return respond(msg, 500, "text/plain", plain.error());
    respond(msg, 200, zd::media_type(p), *plain, host.context.csp);
}

// 24 random bytes become 48 hex digits, and the buffer has one more place for the ending zero.
// main runs sodium_init before calling this.
std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: zorvin-e2e-host <data dir>\n");
        return 2;
    }
    Host host;
    host.token = random_token();
    host.context = zd::assemble_context(zd::embedded_assets());
    // Shared between the command table and the thumbnail service, so both work on the same object.
    auto shown = std::make_shared<zd::FindingPaths>();
    const zd::Dispatcher dispatcher(zd::command_table(std::make_shared<zd::commands::Registry>(),
                                                      shown, zd::commands::run_pace_from_env()),
                                    zd::command_pool());
    const zd::Thumbnails thumbnails(*shown);
    host.thumbnails = &thumbnails;
    const zd::PageBridge bridge(
        dispatcher, argv[1], [&host](const zd::DialogRequest&, auto answer) {
            // A unique_lock, because the mutex is released by hand before answer() runs; whatever
            // the answer sets off then does not run under it.
            std::unique_lock lock(host.mutex);
            // An empty queue is answered with an error at once instead of waiting, so a test must
            // post its answer before it makes the page open a dialog.
            if (host.dialog_answers.empty()) {
                lock.unlock();
                return answer(std::unexpected(std::string("no dialog answer queued")));
            }
            zd::DialogAnswer next = host.dialog_answers.front();
            host.dialog_answers.pop_front();
            lock.unlock();
            answer(next);
        });
    host.bridge = &bridge;

    SoupServer* server = soup_server_new("server-header", "zorvin-e2e-host", nullptr);
    // A null path registers the handler for every path; handle() does the routing itself.
    soup_server_add_handler(server, nullptr, handle, &host, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, which is read back below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error)) {
        std::fprintf(stderr, "zorvin-e2e-host: %s\n", error->message);
        return 1;
    }
    GSList* uris = soup_server_get_uris(server);
    // The port is known only after listening. Requests are handled once the main loop runs, so
    // trusted_call finds the origin already filled in.
    host.origin =
        "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    std::printf("%s/ %s\n", host.origin.c_str(), host.token.c_str());
    // Stdout is usually block-buffered when it goes to a pipe, so without the flush the program
    // waiting for this line might not see it.
    std::fflush(stdout);
    // Blocks for the rest of the process, which keeps the locals that the handlers point to alive.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
