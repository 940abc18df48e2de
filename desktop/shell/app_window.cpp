/*
 * Builds the window and its web view, then answers what the view asks for through callbacks. Page
 * loads under the custom scheme go to the thumbnail route, the bridge script or the embedded
 * assets, in that order. Script messages go to the bridge, whose answers are posted back to the
 * main thread. Further handlers decide on navigation and trim the context menu. The scheme and
 * message callbacks hold a raw pointer to the window object, so it must outlive the web context
 * and the view.
 */
#include "app_window.hpp"

#include <unistd.h>

#include <filesystem>

#include "bridge_script.hpp"
#include "main_thread.hpp"
#include "scheme_response.hpp"
#include "thumbnail_route.hpp"

namespace zorvin::desktop::shell {

bool is_under(const char* uri, std::string_view origin) {
    std::string_view text = uri != nullptr ? uri : "";
    return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

void AppWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<AppWindow*>(self)->serve(request);
}

void AppWindow::serve(WebKitURISchemeRequest* request) const {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    // The substitution comes before the asset lookup and media_type(), so a request for the root
    // finds the index page and gets its HTML type.
    if (path.empty() || path == "/")
        path = "/index.html";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_under(uri, scheme_origin))
        return finish_not_found(request);
    // The route is recognised on the path, but the full address is handed on with the origin cut
    // off. The array size counts the terminating NUL, hence the minus one: 19 - 1 = 18 characters
    // go, and the rest starts at the slash. is_under() has already shown that the address is
    // longer than that.
    if (path.starts_with(thumbnail_route)) {
        // The address as sent, escapes kept, so the path is decoded once, by the route.
        return serve_thumbnail(request, std::string_view(uri).substr(std::size(scheme_origin) - 1),
                               thumbnails_, context_.csp);
    }
    if (path == bridge_script_path) {
        return finish_with_bytes(request, webkit_bridge_script(), media_type(".js"), context_.csp);
    }
    const EmbeddedAsset* asset = find_asset(context_.assets, path);
    if (asset == nullptr)
        return finish_not_found(request);
    // Assets are stored Brotli-compressed and unpacked for each request. One that fails to unpack
    // is answered like a missing one.
    auto plain = decompress(asset->brotli, asset->plain_size);
    if (!plain)
        return finish_not_found(request);
    finish_with_bytes(request, std::move(*plain), media_type(path), context_.csp);
}

// Returning TRUE tells WebKit that the message is handled, even when the reply follows later. The
// refusal replies at once; an accepted call is answered from the bridge's callback.
gboolean AppWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer raw) {
    auto* self = static_cast<AppWindow*>(raw);
    // Only our own page may call: the view shows nothing else, but check anyway.
    if (!is_own_page(webkit_web_view_get_uri(self->view_)) || !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(
            reply, "calls are accepted from the application page only");
        return TRUE;
    }
    // The C string belongs to this function, so it is copied and then released with g_free.
    char* text = jsc_value_to_string(value);
    std::string call(text);
    g_free(text);
    // The answer can come after this handler has returned, so the script context and the reply
    // each get a reference of their own. The posted lambda gives both back, which is right only
    // because the bridge answers a call exactly once.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    self->bridge_.call(call, [js, reply](std::string answer) {
        // The bridge may answer from another thread, while the script value and the reply may be
        // touched on the main thread only.
        post_to_main([js, reply, answer = std::move(answer)] {
            JSCValue* result = jsc_value_new_string(js, answer.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    });
    return TRUE;
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the decision to WebKit's default handling. The two remaining types, navigation
    // and new window, both carry a navigation decision, which makes the cast below valid.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    // Navigation to any other origin, and any new window, is refused; so are
    // reloads and history steps, which would throw the work in progress away.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const WebKitNavigationType how = webkit_navigation_action_get_navigation_type(action);
    const bool replays = how == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                         how == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                         how == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    // All three conditions are needed: a followed link within the page's origin passes, a reload
    // of that same address does not, and a new window is refused even for an own address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri) && !replays)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

namespace {

// TRUE suppresses the menu and FALSE lets it show with the items left in it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
    // No browser menu (Back, Reload, Inspect…) anywhere; a text field keeps
    // its clipboard items.
    if (!webkit_hit_test_result_context_is_editable(hit))
        return TRUE;
    // Removing an item changes the menu's own list, so the walk goes over a copy. The copy is
    // shallow: freeing it releases the list links, not the items.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                break;
            // Separators and submenus land here as well, since their stock action is none of the
            // three kept.
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // If nothing was kept, the menu is suppressed rather than shown empty.
    return webkit_context_menu_get_n_items(menu) == 0;
}

struct AutomationTarget {
    WebKitWebView* view;
};

// Hands the automation session the view that already exists instead of opening another one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer target) {
    return static_cast<AutomationTarget*>(target)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer target) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quillmoor-zorvin");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), target);
}

// True when a GPU render node is there for us to use.
bool has_gpu_render_node() {
    // With the error code given, a missing or unreadable directory ends the loop instead of
    // throwing, and the answer is then false. A node counts only if this process may both read and
    // write it.
    std::error_code error;
    std::filesystem::directory_iterator entry("/dev/dri", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD") &&
            access(entry->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

WebKitWebContext* make_web_context(const AppContext& context) {
    // Local storage persists in the application data directory.
    std::filesystem::path base = app_data_dir(context.identifier) / "webview";
    // The directories can be set only at construction. The context takes its own reference to the
    // manager, so the local one is dropped, and the caller owns the returned context.
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                        "base-cache-directory", (base / "cache").c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return web;
}

}  // namespace

std::expected<std::unique_ptr<AppWindow>, std::string> AppWindow::create(
    const AppContext& context, const PageBridge& bridge, const Thumbnails& thumbnails,
    ShellOptions options) {
    std::unique_ptr<AppWindow> self(new AppWindow(context, bridge, thumbnails));
    WebKitWebContext* web = make_web_context(context);
    // The context gets the pointer without a destroy notifier, so it does not own the window
    // object. Moving the unique_ptr to the caller leaves the object's address unchanged.
    webkit_web_context_register_uri_scheme(web, scheme, on_scheme_request, self.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Secure makes WebKit treat the scheme like https, so it is not held to be mixed or insecure
    // content; CORS-enabled lets cross-origin requests address it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, std::string(message_handler_name).c_str(), nullptr)) {
        return std::unexpected("the script message handler could not be registered");
    }
    if (from_dev_server) {
        // The dev server has no bridge script of its own; put it in before the page's.
        WebKitUserScript* bridge_script = webkit_user_script_new(
            webkit_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge_script);
        webkit_user_script_unref(bridge_script);
    }
    // The signal detail after "::" must be the name registered above, or on_message would not be
    // called.
    std::string signal = "script-message-with-reply-received::" + std::string(message_handler_name);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), self.get());

    // Developer tools and console output to stdout are switched on for automation only.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", options.automation, "enable-write-console-messages-to-stdout",
        options.automation, "javascript-can-open-windows-automatically", FALSE, nullptr);
    // Without a GPU, WebKit's composited drawing leaves the area under a
    // closed popup (menu, dialog, tooltip) unpainted until the page draws there
    // again; drawn without compositing the view keeps its own copy and repaints
    // at once. Software compositing buys nothing on such a machine anyway.
    if (!has_gpu_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context, the content manager and the automation flag can be given only while the view is
    // constructed. The view keeps its own references, so the local ones are released afterwards;
    // the context's is held a little longer for the automation setup.
    self->view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", options.automation, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(self->view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        auto* target = new AutomationTarget{self->view_};  // lives as long as the process
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), target);
    }
    g_object_unref(web);

    const WindowConfig& w = context.window;
    self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(self->window_, std::string(w.title).c_str());
    gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(self->window_, TRUE);
    // The page area gets the configured inner size; the menu bar is added above it.
    gtk_widget_set_size_request(GTK_WIDGET(self->view_), w.min_width, w.min_height);
    gtk_window_set_default_size(self->window_, w.width, w.height);
    // The pixbuf uses the icon bytes in place without copying them, so they must outlive it. A row
    // is four bytes per pixel, red, green, blue and alpha, with no padding: a width of 32 would
    // give a stride of 128.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_size,
                                 icon_size, icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(self->window_, icon);
    g_object_unref(icon);
    self->layout_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    // Packed from the end and expanding, the view takes the lower part and all spare height, which
    // leaves the top for widgets packed from the start through layout().
    gtk_box_pack_end(self->layout_, GTK_WIDGET(self->view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->layout_));
    // Closing the window ends the GTK main loop.
    g_signal_connect(self->window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    std::string start =
        std::string(page_origin) + "/" + (from_dev_server ? "" : std::string(w.url));
    // Loading starts only after the handlers are connected, so the first navigation already passes
    // through on_decide_policy.
    webkit_web_view_load_uri(self->view_, start.c_str());
    gtk_widget_show_all(GTK_WIDGET(self->window_));
    gtk_widget_grab_focus(GTK_WIDGET(self->view_));
    return self;
}

}  // namespace zorvin::desktop::shell
