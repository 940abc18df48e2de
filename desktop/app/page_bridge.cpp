#include "page_bridge.hpp"

#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "args.hpp"
#include "fs_scope.hpp"
#include "page_services.hpp"

namespace zorvin::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view service_prefix = "plugin:";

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
    bool present = fs::exists(path, ec);
    if (ec)
        return std::unexpected("failed to check " + path.string() + ": " + os_error(ec));
    return encode(present);
}

Reply fs_mkdir(const fs::path& root, const json::Value& args) {
    auto call = ZORVIN_TRY(decode<MkdirArgs>("fs|mkdir", args));
    auto path = ZORVIN_TRY(resolve_in_scope(root, call.path));
    std::error_code ec;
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
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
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
        auto call = ZORVIN_TRY(decode<MessageDialogArgs>("dialog|message", args));
        request.kind = DialogKind::message;
        request.title = call.title.value_or("");
        request.message = std::move(call.message);
    }
    return request;
}

// A key given twice somewhere in a call: among the call's own keys ("cmd"
// or "args" twice: `argument` empty), as an argument's name (`argument` is
// that name, `key` too) or inside the value of `argument`.
struct RepeatedKey {
    std::string argument;
    std::string key;
};

// Reads the members of the object `reader` is at, handing each key to
// `visit`, which reads its value; false when `visit` stops the walk or the
// text does not read.
template <class Visit>
bool each_member(json::TextReader& reader, Visit visit) {
    if (!reader.begin_object())
        return false;
    for (;;) {
        auto key = reader.next_key();
        if (!key || !*key)
            return key.has_value();
        if (!reader.read_colon() || !visit(**key))
            return false;
    }
}

// The call's arguments object, `reader` placed at it; false when it has none.
bool at_arguments(json::TextReader& reader) {
    bool found = false;
    each_member(reader, [&](const std::string& key) {
        found = key == "args";
        return !found && reader.skip_value().has_value();
    });
    return found;
}

// The first repeated key of the call, read from its text level by level: the
// call's own keys first (which "cmd" or "args" would count is then unknown),
// then the argument names, then inside each argument.
std::optional<RepeatedKey> repeated_key(std::string_view call_json) {
    std::optional<RepeatedKey> found;
    const auto first_repeat = [&](json::TextReader& reader, bool named_argument) {
        std::set<std::string> seen;
        each_member(reader, [&](const std::string& key) {
            if (!seen.insert(key).second) {
                found = RepeatedKey{named_argument ? key : "", key};
                return false;
            }
            return reader.skip_value().has_value();
        });
    };
    json::TextReader call(call_json);
    first_repeat(call, false);
    json::TextReader names(call_json);
    if (!found && at_arguments(names))
        first_repeat(names, true);
    json::TextReader values(call_json);
    if (!found && at_arguments(values)) {
        each_member(values, [&](const std::string& argument) {
            auto value = values.read_value(json::DuplicateKeys::Reject);
            if (!value && value.error().code() == json::Error::Code::DuplicateField)
                found = RepeatedKey{argument, value.error().detail()};
            return value.has_value();
        });
    }
    return found;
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
    // A tree holds each key once (the last one), so a repeated key is looked
    // for while the text is still at hand: at any level it refuses the call,
    // which otherwise would run what its last copy says.
    std::optional<RepeatedKey> repeated;
    auto tree = json::parse(call_json, {.duplicate_keys = json::DuplicateKeys::Reject});
    if (!tree && tree.error().code() == json::Error::Code::DuplicateField) {
        repeated = repeated_key(call_json);
        if (!repeated || repeated->argument.empty())
            return reply_with(std::unexpected("malformed call: " + tree.error().message()));
        tree = json::parse(call_json);
    }
    if (!tree)
        return reply_with(std::unexpected("malformed call: " + tree.error().message()));
    auto call = record::from_value<PageCall>(*tree);
    if (!call)
        return reply_with(std::unexpected("malformed call: " + call.error().message()));
    const bool service = call->cmd.starts_with(service_prefix);
    if (!service && !dispatcher_.has(call->cmd))
        return reply_with(std::unexpected(command_not_found(call->cmd)));
    if (repeated)
        return reply_with(
            std::unexpected(invalid_args(repeated->argument, call->cmd,
                                         record::Error::duplicate_field(repeated->key).message())));
    if (service) {
        return call_service(std::string_view(call->cmd).substr(service_prefix.size()), call->args,
                            reply_with);
    }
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
        return dialogs_(*request, [reply](DialogAnswer answer) {
            if (!answer)
                return reply(std::unexpected(answer.error()));
            reply(encode(*answer));
        });
    }
    reply(std::unexpected("plugin:" + std::string(name) + " not allowed"));
}

}  // namespace zorvin::desktop
