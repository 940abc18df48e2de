/*
 * Turns one JSON text from the page into one JSON answer. PageBridge::call checks size, syntax,
 * shape, command name and repeated arguments in that order, and only then hands over to the
 * dispatcher or to call_service. The file services decode their arguments into a record, resolve
 * the path against the data directory and then act. Replies from both routes pass through
 * envelope, where the outgoing text is built. A dialog answers through a callback that carries its
 * own copy of the reply function.
 */
#include "page_bridge.hpp"

#include <memory>
#include <optional>
#include <system_error>

#include "args.hpp"
#include "fs_scope.hpp"
#include "page_services.hpp"

namespace zorvin::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view service_prefix = "plugin:";

// A result is JSON already and is pasted in as it is, so the reply null gives {"ok":null}. An
// error is plain text and has to be encoded, or a quote in it would break the envelope.
std::string envelope(const Reply& reply) {
    if (reply)
        return "{\"ok\":" + *reply + "}";
    return "{\"error\":" + json::to_string(json::Value(reply.error())) + "}";
}

template <class T>
Reply encode(const T& value) {
    auto text = record::to_json(value);
    if (!text)
        return std::unexpected(text.error().message());
    return std::move(*text);
}

template <class T>
std::expected<T, std::string> decode(std::string_view service, const json::Value& args) {
    auto decoded = record::from_value<T>(args);
    if (!decoded) {
        return std::unexpected("invalid args for " + std::string(service) + ": " +
                               decoded.error().message());
    }
    return std::move(*decoded);
}

std::string os_error(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Reply fs_exists(const fs::path& root, const json::Value& args) {
    auto call = ZORVIN_TRY(decode<PathArgs>("fs|exists", args));
    auto path = ZORVIN_TRY(resolve_in_scope(root, call.path));
    std::error_code ec;
    // A missing file is no error here: it gives false with ec clear. Only a check that could not
    // be made is reported as a failure.
    bool present = fs::exists(path, ec);
    if (ec)
        return std::unexpected("failed to check " + path.string() + ": " + os_error(ec));
    return encode(present);
}

Reply fs_mkdir(const fs::path& root, const json::Value& args) {
    auto call = ZORVIN_TRY(decode<MkdirArgs>("fs|mkdir", args));
    auto path = ZORVIN_TRY(resolve_in_scope(root, call.path));
    std::error_code ec;
    // Both calls leave ec clear when the directory is already there, so repeating a request
    // succeeds. Without recursive, a missing parent is an error.
    if (call.recursive) {
        fs::create_directories(path, ec);
    } else {
        fs::create_directory(path, ec);
    }
    if (ec)
        return std::unexpected("failed to create directory " + path.string() + ": " + os_error(ec));
    return std::string("null");
}

Reply fs_read_dir(const fs::path& root, const json::Value& args) {
    auto call = ZORVIN_TRY(decode<PathArgs>("fs|read_dir", args));
    auto path = ZORVIN_TRY(resolve_in_scope(root, call.path));
    std::error_code ec;
    std::vector<DirEntry> entries;
    fs::directory_iterator it(path, ec);
    // A failed increment sets ec and leaves the end iterator, so the check after the loop is what
    // tells an aborted listing from a complete one. The entries read so far are then dropped.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Kept apart from ec so that one entry whose type cannot be read does not end the listing.
        // The file and directory flags follow a link while isSymlink describes the entry itself: a
        // link to a folder sets isDirectory and isSymlink, a dangling one only isSymlink.
        std::error_code type_ec;
        auto link = it->symlink_status(type_ec);
        auto target = it->status(type_ec);
        entries.push_back({.name = it->path().filename().string(),
                           .isFile = fs::is_regular_file(target),
                           .isDirectory = fs::is_directory(target),
                           .isSymlink = fs::is_symlink(link)});
    }
    if (ec)
        return std::unexpected("failed to read directory " + path.string() + ": " + os_error(ec));
    return encode(entries);
}

std::expected<DialogRequest, std::string> dialog_request(std::string_view command,
                                                         const json::Value& args) {
    DialogRequest request;
    if (command == "open") {
        auto call = ZORVIN_TRY(decode<OpenDialogArgs>("dialog|open", args));
        if (call.multiple)
            return std::unexpected(std::string("choosing several files is not offered"));
        request.kind = DialogKind::open;
        request.title = std::move(call.title);
        request.directory = call.directory;
        request.filters = std::move(call.filters);
    } else if (command == "save") {
        auto call = ZORVIN_TRY(decode<SaveDialogArgs>("dialog|save", args));
        request.kind = DialogKind::save;
        request.title = std::move(call.title);
        request.default_path = call.defaultPath.value_or("");
        request.filters = std::move(call.filters);
    } else {
        // Reached for message alone, since call_service passes on just the three dialog names.
        auto call = ZORVIN_TRY(decode<MessageDialogArgs>("dialog|message", args));
        request.kind = DialogKind::message;
        request.title = call.title.value_or("");
        request.message = std::move(call.message);
    }
    return request;
}

}  // namespace

PageBridge::PageBridge(const Dispatcher& dispatcher, fs::path data_dir, DialogHandler dialogs)
    : dispatcher_(dispatcher), data_dir_(std::move(data_dir)), dialogs_(std::move(dialogs)) {}

void PageBridge::call(std::string_view call_json, std::function<void(std::string)> answer) const {
    auto reply_with = [answer](Reply reply) { answer(envelope(reply)); };
    if (call_json.size() > max_call_bytes) {
        return reply_with(std::unexpected("request too large: " + std::to_string(call_json.size()) +
                                          " bytes, the limit is " +
                                          std::to_string(max_call_bytes)));
    }
    // A tree holds each key once (its last value), so the reader notes a key
    // given twice: at any level it refuses the call, which otherwise would run
    // what its last copy says. Among the call's own keys, or inside any but
    // "args", it makes the call malformed; inside "args" it is a bad argument:
    // the argument repeated, or the one whose value repeats a key.
    auto read = json::parse_noting_repeat(call_json);
    if (!read)
        return reply_with(std::unexpected("malformed call: " + read.error().message()));
    std::optional<std::string> repeated_in;
    if (const auto& repeat = read->repeat) {
        // With args {"plan":{"a":1,"a":2}} the enclosing keys are args and plan, so plan is the
        // bad argument. With args {"a":1,"a":2} there is only args, and the repeated key itself is
        // named.
        const auto& outer = repeat->enclosing_keys();
        if (outer.empty() || outer.front() != "args")
            return reply_with(std::unexpected("malformed call: " + repeat->message()));
        repeated_in = outer.size() == 1 ? repeat->detail() : outer[1];
    }
    auto call = record::from_value<PageCall>(read->value);
    if (!call)
        return reply_with(std::unexpected("malformed call: " + call.error().message()));
    const bool service = call->cmd.starts_with(service_prefix);
    // Tested before the repeated argument is reported, so an unknown command is answered as not
    // found whatever its arguments hold.
    if (!service && !dispatcher_.has(call->cmd))
        return reply_with(std::unexpected(command_not_found(call->cmd)));
    if (repeated_in) {
        return reply_with(std::unexpected(
            invalid_args(*repeated_in, call->cmd,
                         record::Error::duplicate_field(read->repeat->detail()).message())));
    }
    if (service) {
        return call_service(std::string_view(call->cmd).substr(service_prefix.size()), call->args,
                            reply_with);
    }
    // The result can be ignored: has found this name in the same unchanging table, so dispatch
    // will call reply_with.
    dispatcher_.dispatch(call->cmd, std::move(call->args), reply_with);
}

void PageBridge::call_service(std::string_view name, const json::Value& args,
                              std::function<void(Reply)> reply) const {
    // Exactly what the page uses, and nothing more.
    if (name == "path|app_data_dir")
        return reply(encode(data_dir_));
    if (name == "fs|exists")
        return reply(fs_exists(data_dir_, args));
    if (name == "fs|mkdir")
        return reply(fs_mkdir(data_dir_, args));
    if (name == "fs|read_dir")
        return reply(fs_read_dir(data_dir_, args));
    if (name == "dialog|open" || name == "dialog|save" || name == "dialog|message") {
        auto request = dialog_request(name.substr(name.find('|') + 1), args);
        if (!request)
            return reply(std::unexpected(request.error()));
        // The request is a local object, so a handler that answers later has to copy what it still
        // needs before it returns.
        return dialogs_(*request, [reply](DialogAnswer answer) {
            if (!answer)
                return reply(std::unexpected(answer.error()));
            reply(encode(*answer));
        });
    }
    reply(std::unexpected("plugin:" + std::string(name) + " not allowed"));
}

}  // namespace zorvin::desktop
