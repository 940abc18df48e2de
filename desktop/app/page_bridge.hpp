// Everything a call from the page goes through, whatever carries it (the web
// view's message handler, or the test host's HTTP endpoint): the call arrives
// as the JSON text {"cmd": name, "args": {...}} and is answered exactly once
// with {"ok": result} or {"error": text}. Names beginning "plugin:" go to the
// shell's own services (paths, dialogs, scoped files); all others go to the
// command dispatcher.
//
// Refused before anything runs: a call over max_call_bytes ("request too
// large: …"), one that is not such an object ("malformed call: …"), an unknown
// command ("Command {name} not found"), and a key repeated inside one of a
// command's arguments, answered as that argument's duplicate field in the
// framing of args.hpp. The services are only those the page uses:
// path|app_data_dir, fs|exists, fs|mkdir, fs|read_dir (every path checked by
// fs_scope.hpp), dialog|open (one file or folder, never several),
// dialog|save and dialog|message; any other is "plugin:{name} not allowed",
// and bad service arguments are "invalid args for {service}: …".
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.hpp"

namespace zorvin::desktop {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

enum class DialogKind { open, save, message };

struct DialogRequest {
    DialogKind kind = DialogKind::open;
    std::string title;
    bool directory = false;    // open: choose a folder instead of a file
    std::string default_path;  // save: the proposed file name
    std::vector<FileFilter> filters;
    std::string message;  // message: the text shown
};

/// The chosen path, null when the user cancels (always null for a message), or a failure text.
using DialogAnswer = std::expected<std::optional<std::string>, std::string>;
/// Shows the dialog and answers once: native GTK dialogs in the window
/// (shell/dialogs.hpp), a queue of prepared answers in the test host.
using DialogHandler = std::function<void(const DialogRequest&, std::function<void(DialogAnswer)>)>;

/// The largest call text the bridge reads. The largest real one is
/// execute_plan, which carries its whole plan: about 1.1 KB a move, so 110 MB
/// for 100,000 moves. A larger one is refused before it is parsed, so it
/// cannot grow the process.
inline constexpr std::size_t max_call_bytes = std::size_t{256} << 20;

class PageBridge {
  public:
    /// `dialogs` is called on the thread that delivers calls; the others run where
    /// the dispatcher puts them. All references must outlive the bridge.
    PageBridge(const Dispatcher& dispatcher, std::filesystem::path data_dir, DialogHandler dialogs);

    /// Answers the call once through `answer`, now or later and from any thread.
    /// A call over `max_call_bytes` is answered "request too large: …".
    void call(std::string_view call_json, std::function<void(std::string)> answer) const;

  private:
    void call_service(std::string_view name, const json::Value& args,
                      std::function<void(Reply)> reply) const;

    const Dispatcher& dispatcher_;
    std::filesystem::path data_dir_;
    DialogHandler dialogs_;
};

}  // namespace zorvin::desktop
