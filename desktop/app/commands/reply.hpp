// A command's outcome as its reply: the record as compact JSON, or the
// command's message. A record that cannot be written (a path that is not
// UTF-8) fails the call with the writer's message.
#pragma once

#include <expected>
#include <string>

#include "dispatcher.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::desktop::commands {

template <class T>
Reply json_reply(const T& record) {
    auto text = record::to_json(record);
    if (!text)
        return std::unexpected(text.error().message());
    return std::move(*text);
}

template <class T>
Reply record_reply(const std::expected<T, std::string>& outcome) {
    if (!outcome)
        return std::unexpected(outcome.error());
    return json_reply(*outcome);
}

// For records that hold plans or planned actions, which have their own
// number form (see zorvin/planning/plan.hpp).
template <class T>
Reply plan_family_reply(const std::expected<T, std::string>& outcome) {
    if (!outcome)
        return std::unexpected(outcome.error());
    auto text = plan::to_json(*outcome);
    if (!text)
        return std::unexpected(text.error().message());
    return std::move(*text);
}

}  // namespace zorvin::desktop::commands
