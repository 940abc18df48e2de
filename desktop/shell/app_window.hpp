// The one application window: a GtkWindow holding the menu bar and a web view
// that shows the embedded page from our own URI scheme and carries the page's
// calls to the bridge.
//
// The scheme (secure, CORS-enabled) serves zorvin://localhost/… from the asset
// table with the page's policy as a Content-Security-Policy header, plus the
// bridge script and the thumbnail route. Calls arrive on the script message
// handler, are accepted from our own page only and are answered on the main
// thread. The view refuses navigation to any other origin, new windows,
// reloads and history steps (a reload would lose the work in progress); it
// shows no browser context menu, only Cut, Copy and Paste in a text field.
// Local storage persists under the data directory's webview/. Without a GPU
// render node (/dev/dri/renderD*) the view draws without compositing: drawn
// composited in software, the area under a closed popup stays unpainted.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>

#include "app_context.hpp"
#include "page_bridge.hpp"
#include "thumbnails.hpp"

namespace zorvin::desktop::shell {

inline constexpr char scheme[] = "zorvin";
inline constexpr char scheme_origin[] = "zorvin://localhost";
#ifdef ZORVIN_DESKTOP_DEV_SERVER
// Development builds show the page from the front end's dev server (npm exec vite).
inline constexpr char page_origin[] = "http://127.0.0.1:1421";
inline constexpr bool from_dev_server = true;
#else
inline constexpr char page_origin[] = "zorvin://localhost";
inline constexpr bool from_dev_server = false;
#endif

struct ShellOptions {
    bool automation = false;  // test builds only: let WebKitWebDriver drive the view
};

class AppWindow {
  public:
    /// Creates the web context, the window and the web view and loads the page.
    /// The page's thumbnail addresses go to `thumbnails`. Main thread; GTK
    /// must be initialised.
    static std::expected<std::unique_ptr<AppWindow>, std::string> create(
        const AppContext& context, const PageBridge& bridge, const Thumbnails& thumbnails,
        ShellOptions options);
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;
    ~AppWindow() = default;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    GtkBox* layout() const { return layout_; }
    const AppContext& context() const { return context_; }

  private:
    AppWindow(const AppContext& context, const PageBridge& bridge, const Thumbnails& thumbnails)
        : context_(context), bridge_(bridge), thumbnails_(thumbnails) {}

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);

    void serve(WebKitURISchemeRequest* request) const;

    const AppContext& context_;
    const PageBridge& bridge_;
    const Thumbnails& thumbnails_;
    GtkWindow* window_ = nullptr;
    GtkBox* layout_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

/// True for an address under `origin` ("zorvin://localhost/…").
bool is_under(const char* uri, std::string_view origin);

/// True for an address of our own page.
inline bool is_own_page(const char* uri) {
    return is_under(uri, page_origin);
}

}  // namespace zorvin::desktop::shell
