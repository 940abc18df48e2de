// Decoding of a command's top-level arguments. Every argument type (text, path,
// list of paths, u64, request record) is read through the record layer, so the
// type and record messages are the record layer's, framed here as
//   "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zorvin/base/json.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin::desktop {

/// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

/// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);

/// A required argument: present in the arguments object and of type T.
template <class T>
std::expected<T, std::string> required_arg(const json::Value& args, std::string_view command,
                                           std::string_view key) {
    const json::Value* value = args.find(key);
    if (value == nullptr) {
        return std::unexpected(invalid_args(key, command, missing_required_key(command, key)));
    }
    auto decoded = record::from_value<T>(*value);
    if (!decoded)
        return std::unexpected(invalid_args(key, command, decoded.error().message()));
    return std::move(*decoded);
}

/// An optional argument: absent or null gives nothing, so the command uses its default.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const json::Value& args,
                                                          std::string_view command,
                                                          std::string_view key) {
    const json::Value* value = args.find(key);
    if (value == nullptr || value->is_null())
        return std::optional<T>();
    auto decoded = record::from_value<T>(*value);
    if (!decoded)
        return std::unexpected(invalid_args(key, command, decoded.error().message()));
    return std::optional<T>(std::move(*decoded));
}

}  // namespace zorvin::desktop
