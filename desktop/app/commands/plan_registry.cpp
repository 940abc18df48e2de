/*
 * Keeps one small JSON record per plan on disk, and later decides whether a plan handed back is
 * the one recorded. Both directions build their text with record_text, so the check compares whole
 * files byte for byte and parses nothing. A plan has to be remembered before it can pass the
 * check, and both calls test the id before a path is formed from it.
 */
#include "commands/plan_registry.hpp"

#include "app_context.hpp"
#include "app_context_values.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;

// A plan's record is at most three short fields.
constexpr std::size_t kRecordLimit = 64 * 1024;

// Planners name plans by a fresh UUID; any other id (from the page, so from
// outside) never becomes a file name.
bool is_plan_id(std::string_view id) {
    // 32 hex digits and 4 hyphens, in groups of 8-4-4-4-12.
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        // Upper-case hex fails too, so an id has one spelling and one file name. With only these
        // characters let through, no slash or dot can lead the name out of the folder.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Callers must have passed the id through is_plan_id first, since it goes into the file name as it
// is.
fs::path record_path(const std::string& plan_id) {
    return plan_registry_dir() / (plan_id + ".json");
}

// The record's text: the fields that say which plan runs and where.
std::expected<std::string, std::string> record_text(const plan::ActionPlan& plan) {
    const std::string& root = plan.volume_root.native();
    if (!text::is_valid_utf8(root)) {
        return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    }
    // Field order and form are part of the comparison: changing either makes records already on
    // disk stop matching their plans.
    json::Writer w;
    w.begin_object();
    w.key("plan_id");
    w.string(plan.plan_id);
    w.key("checksum");
    w.string(plan.checksum);
    w.key("volume_root");
    w.string(root);
    w.end_object();
    return std::move(w).take();
}

std::string not_a_made_plan(const plan::ActionPlan& plan) {
    return "plan refused: " + plan.plan_id +
           " is not a plan this application made, or it was changed since";
}

}  // namespace

fs::path plan_registry_dir() {
    return app_data_dir(context_values::identifier) / "plans";
}

std::expected<void, std::string> remember_plan(const plan::ActionPlan& plan) {
    const auto failed = [&](const std::string& cause) {
        return std::unexpected("failed to record plan " + plan.plan_id + ": " + cause);
    };
    if (!is_plan_id(plan.plan_id)) {
        return failed("its id is not a UUID");
    }
    auto text = record_text(plan);
    if (!text) {
        return failed(text.error());
    }
    const fs::path path = record_path(plan.plan_id);
    if (auto made = ensure_parent(path); !made) {
        return failed(made.error());
    }
    if (auto written = fsops::atomic_replace(path, *text); !written) {
        return failed(written.error().os_text());
    }
    return {};
}

std::expected<void, std::string> check_known_plan(const plan::ActionPlan& plan) {
    if (!is_plan_id(plan.plan_id)) {
        return std::unexpected(not_a_made_plan(plan));
    }
    const auto expected = record_text(plan);
    const auto stored =
        fsops::read_regular(record_path(plan.plan_id), fsops::LinkRule::RefuseLast, kRecordLimit);
    // A missing record, a failed read, a root that is not UTF-8 and a single differing byte all
    // end in the same refusal.
    if (!expected || !stored || *stored != *expected) {
        return std::unexpected(not_a_made_plan(plan));
    }
    return {};
}

}  // namespace zorvin::desktop::commands
