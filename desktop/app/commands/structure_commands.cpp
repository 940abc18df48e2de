/*
 * Resolves a folder layout and writes it out as a template file. The command handler unpacks the
 * JSON request and calls the export function, which asks the resolver for the layout, turns the
 * profile into TOML text and writes that text. The resolver gives a template path precedence over
 * a style name and lays the prompt over either one. Output path checks come before any template is
 * read, and folders are created only once the layout has resolved, so a failed request leaves no
 * new folders behind.
 */
#include "commands/structure_commands.hpp"

#include <system_error>

#include "args.hpp"
#include "commands/output_files.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin::desktop::commands {

namespace {

struct ExportStructureStyleRequest {
    std::optional<std::string> structure_style;
    std::optional<std::string> structure_prompt;
    std::optional<std::filesystem::path> structure_template;
    std::filesystem::path out_path;
};

struct ExportStructureStyleResponse {
    std::filesystem::path path;
    std::string profile_id;
    std::uint64_t bytes = 0;
};

}  // namespace
}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ExportStructureStyleRequest> {
    using R = desktop::commands::ExportStructureStyleRequest;
    static constexpr std::string_view name = "ExportStructureStyleRequest";
    static constexpr auto fields = std::make_tuple(
        field("structure_style", &R::structure_style),
        field("structure_prompt", &R::structure_prompt),
        field("structure_template", &R::structure_template), field("out_path", &R::out_path));
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
    // The one required field comes last: a short array names where it is due.
    static constexpr auto short_array_length = ShortArrayLength::FirstMissingPosition;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::ExportStructureStyleResponse> {
    using R = desktop::commands::ExportStructureStyleResponse;
    static constexpr std::string_view name = "ExportStructureStyleResponse";
    static constexpr auto fields = std::make_tuple(
        field("path", &R::path), field("profile_id", &R::profile_id), field("bytes", &R::bytes));
};

namespace zorvin::desktop::commands {

namespace {

Reply export_command(const json::Value& args) {
    const auto request = ZORVIN_TRY(
        required_arg<ExportStructureStyleRequest>(args, "export_structure_style", "request"));
    const ExportedStyle exported =
        ZORVIN_TRY(export_structure_style_to_path(request.structure_style, request.structure_prompt,
                                                  request.structure_template, request.out_path));
    return json_reply(
        ExportStructureStyleResponse{request.out_path, exported.profile_id, exported.bytes});
}

}  // namespace

std::expected<structure_style::ResolvedStructureStyle, std::string> resolve_profile_for_ui(
    const std::optional<std::string>& style, const std::optional<std::string>& prompt,
    const std::optional<std::filesystem::path>& template_path) {
    // Stays empty for a prompt of white space alone, so such a request takes the same path as one
    // without a prompt; "  by year " is passed on as "by year".
    std::optional<std::string> used_prompt;
    if (prompt) {
        const std::string_view trimmed = text::trim_white_space(*prompt);
        if (!trimmed.empty())
            used_prompt = std::string(trimmed);
    }
    // Without a template the style name and the trimmed prompt go to the library together, and its
    // error is reduced to message text.
    if (!template_path) {
        auto resolved = structure_style::resolve_structure_style_detailed({style, used_prompt});
        if (!resolved)
            return std::unexpected(resolved.error().message());
        return std::move(*resolved);
    }

    // The error_code overload does not throw: a path that cannot be examined yields false and gets
    // the same message as a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*template_path, ec))
        return std::unexpected("structure_template missing: " + paths::display(*template_path));
    auto profile = structure_profile::load_from_path(*template_path);
    if (!profile)
        return std::unexpected(profile.error().message());
    // The style argument plays no part from here on. A template at /t/a.toml gets the id
    // "template:/t/a.toml", with an empty fingerprint and no note until a prompt supplies them.
    structure_style::ResolvedStructureStyle resolved{
        std::move(*profile), "template:" + paths::display(*template_path), "", std::nullopt};
    // The fingerprint is taken from the trimmed prompt, so surrounding spaces do not change it.
    // The profile is moved into the overlay call and has to be put back from its result, since the
    // old value is spent.
    if (used_prompt) {
        resolved.prompt_fingerprint = structure_style::fingerprint_prompt(*used_prompt);
        auto [adjusted, note] =
            structure_style::apply_prompt_overlay(std::move(resolved.profile), *used_prompt);
        resolved.profile = std::move(adjusted);
        resolved.overlay_note = std::move(note);
    }
    return resolved;
}

std::expected<ExportedStyle, std::string> export_structure_style_to_path(
    const std::optional<std::string>& style, const std::optional<std::string>& prompt,
    const std::optional<std::filesystem::path>& template_path,
    const std::filesystem::path& out_path) {
    // A path that does not exist yet is simply not a directory here, so a new file name passes on
    // to the next checks.
    std::error_code ec;
    if (std::filesystem::is_directory(out_path, ec))
        return std::unexpected("out_path is a directory: " + paths::display(out_path));
    // A bare file name would land in whatever folder the application runs in.
    const std::optional<std::filesystem::path> parent = paths::parent(out_path);
    if (!parent || parent->empty())
        return std::unexpected("out_path names no folder: " + paths::display(out_path));
    // Judged before the layout is resolved, so a refused path costs no template loading and
    // creates no folders.
    ZORVIN_TRY_VOID(judge_output_path(out_path, OutputKind::StructureStyle));
    const auto resolved = ZORVIN_TRY(resolve_profile_for_ui(style, prompt, template_path));
    ZORVIN_TRY_VOID(ensure_parent(out_path));
    const std::string text = structure_profile::to_toml_string(resolved.profile);
    ZORVIN_TRY_VOID(
        write_output_file(out_path, OutputKind::StructureStyle, text, "structure style"));
    // The byte count is the length of the text handed to the writer; the file is not read back to
    // measure it.
    return ExportedStyle{resolved.profile.id, text.size()};
}

std::vector<Command> structure_commands() {
    return {{"export_structure_style", Runs::task, export_command}};
}

}  // namespace zorvin::desktop::commands
