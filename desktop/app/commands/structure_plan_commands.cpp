// `create_structure_plan` and `create_suggest`: the scan's nodes, the
// resolved layout, the census and the organisation plan, then the structure
// planner (a plan to return, or a sample of moves to preview).
#include "args.hpp"
#include "commands/plan_response.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "commands/structure_commands.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/planning/organizer.hpp"
#include "zorvin/planning/structure_plan.hpp"
#include "zorvin/scan/census.hpp"
#include "zorvin/structure/structure_document.hpp"

namespace zorvin::desktop::commands {

namespace {

// Passed to the document generator by create_suggest; the plan command does not use it.
constexpr std::string_view kToolVersion = "2.3.0";
// Limits only the sample lines in the response. The total printed in the document still counts
// every action of the plan.
constexpr std::size_t kSampleMoves = 12;

// The destination folder doubles as the root that the organisation plan is built for.
// include_review is handed to the planner unchanged, and output_path is checked before any scan
// data is read.
struct StructurePlanRequest {
    std::filesystem::path db_path;
    std::filesystem::path destination_root;
    bool include_review = false;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::string> structure_style;
    std::optional<std::string> structure_prompt;
    std::optional<std::filesystem::path> structure_template;
};

// Has no include_review field, since the preview always runs the planner with false. A missing
// scan_mode is treated as "quick".
struct SuggestRequest {
    std::filesystem::path db_path;
    std::filesystem::path target_root;
    std::optional<std::string> scan_mode;
    std::optional<std::string> structure_style;
    std::optional<std::string> structure_prompt;
    std::optional<std::filesystem::path> structure_template;
};

struct SuggestResponse {
    std::string profile_id;
    std::string structure_markdown;
    // The larger of the sample count and the size of the suggested tree, not the number of planned
    // moves.
    std::uint64_t suggestion_count = 0;
    std::vector<std::string> folder_planes;
    // Stays empty when the planner fails or plans nothing; the response is sent all the same.
    std::vector<std::string> sample_moves;
    std::string style_id;
    std::string prompt_fingerprint;
    // Carries the overlay note of the resolved style, the same text that is quoted in the
    // markdown.
    std::optional<std::string> prompt_unused_note;
};

}  // namespace
}  // namespace zorvin::desktop::commands

namespace zorvin::record {

template <>
struct Describe<desktop::commands::StructurePlanRequest> {
    using R = desktop::commands::StructurePlanRequest;
    static constexpr std::string_view name = "StructurePlanRequest";
    static constexpr auto fields = std::make_tuple(
        field("db_path", &R::db_path), field("destination_root", &R::destination_root),
        defaulted("include_review", &R::include_review), field("output_path", &R::output_path),
        field("structure_style", &R::structure_style),
        field("structure_prompt", &R::structure_prompt),
        field("structure_template", &R::structure_template));
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct Describe<desktop::commands::SuggestRequest> {
    using R = desktop::commands::SuggestRequest;
    static constexpr std::string_view name = "SuggestRequest";
    static constexpr auto fields = std::make_tuple(
        field("db_path", &R::db_path), field("target_root", &R::target_root),
        field("scan_mode", &R::scan_mode), field("structure_style", &R::structure_style),
        field("structure_prompt", &R::structure_prompt),
        field("structure_template", &R::structure_template));
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct Describe<desktop::commands::SuggestResponse> {
    using R = desktop::commands::SuggestResponse;
    static constexpr std::string_view name = "SuggestResponse";
    static constexpr auto fields = std::make_tuple(
        field("profile_id", &R::profile_id), field("structure_markdown", &R::structure_markdown),
        field("suggestion_count", &R::suggestion_count), field("folder_planes", &R::folder_planes),
        field("sample_moves", &R::sample_moves), field("style_id", &R::style_id),
        field("prompt_fingerprint", &R::prompt_fingerprint),
        field("prompt_unused_note", &R::prompt_unused_note));
};

}  // namespace zorvin::record

namespace zorvin::desktop::commands {

namespace {

// What both commands read from the scan and build before the planner runs.
struct StructureInputs {
    std::vector<graph::FileNode> files;
    std::vector<graph::DirectoryNode> dirs;
    structure_style::ResolvedStructureStyle style;
    // The canonical form of the requested root, or the root as it was sent when it cannot be
    // resolved.
    std::filesystem::path scan_root;
    census::CensusReport census;
    organize::OrganizationPlan organization;
    // Handed to the planner by address, so the inputs object must outlive the planner call; both
    // commands keep it as a local for that reason.
    planner::SacredPaths protected_paths;
    std::string volume_id;
};

// Holds references into the request rather than copies. It is meant to be built in the call to
// load_inputs, while the request is still alive, and must not be stored beyond it.
struct LayoutChoice {
    const std::optional<std::string>& style;
    const std::optional<std::string>& prompt;
    const std::optional<std::filesystem::path>& template_path;
};

// Gathers everything the planner needs, in dependent order: nodes from the store, then the layout,
// the canonical root, the census, and the organisation plan that uses all of them. The first
// failure ends the work with its message. The caller supplies the text for an empty scan because
// the two commands word it differently.
std::expected<StructureInputs, std::string> load_inputs(const std::filesystem::path& db_path,
                                                        const std::filesystem::path& root,
                                                        const LayoutChoice& layout,
                                                        std::string_view no_nodes_message) {
    // The store is closed once the nodes are read: the planning works on the
    // copies, and the commands that read the same database (the findings
    // beside the suggestion) do not wait for it.
    std::expected<std::vector<graph::FileNode>, store::StoreError> files;
    // Both results are declared outside the block so that they outlive the store. Until assigned,
    // each holds an empty vector, not an error.
    std::expected<std::vector<graph::DirectoryNode>, store::StoreError> dirs;
    {
        // The block exists for this object's lifetime: its closing brace destroys the store before
        // the census and planning begin. Moving later steps inside would keep the database open
        // through them.
        const store::GraphStore store = ZORVIN_TRY(open_existing_store(db_path));
        files = store.list_file_nodes();
        if (!files)
            return std::unexpected("list file nodes: " + files.error().message());
        dirs = store.list_dir_nodes();
        if (!dirs)
            return std::unexpected("list dir nodes: " + dirs.error().message());
    }
    // Must stay ahead of the read of the first file's volume below, which needs at least one
    // element. An empty directory list is accepted. An empty scan is also reported before any
    // fault in the chosen style or template.
    if (files->empty())
        return std::unexpected(std::string(no_nodes_message));
    auto style =
        ZORVIN_TRY(resolve_profile_for_ui(layout.style, layout.prompt, layout.template_path));
    // canonical needs an existing path and returns an empty one on failure. The fallback keeps the
    // root as sent, so a destination that has not been created yet can still be planned for.
    std::error_code ec;
    std::filesystem::path scan_root = std::filesystem::canonical(root, ec);
    if (ec)
        scan_root = root;
    // Built from the file nodes alone, then used together with files, directories and the resolved
    // profile for the organisation plan. All of these are still needed here, so they are moved
    // only in the final return.
    census::CensusReport census = census::generate_census(*files);
    organize::OrganizationPlan organization = organize::generate_organization_plan_with_profile(
        *files, *dirs, census, paths::display(scan_root), style.profile);
    // Collects the paths of the files flagged as sacred. This has to happen before the node list
    // is moved away.
    planner::SacredPaths protected_paths;
    for (const graph::FileNode& node : *files) {
        if (node.is_sacred)
            protected_paths.insert(node.path);
    }
    // The first file's volume stands for the whole scan, and an empty one becomes "unknown".
    // Reading it in the return below is valid even though the files are moved first: moving a
    // vector hands over its elements in place, so a reference into the first node still holds.
    const std::string& first_volume = files->front().volume_id.value();
    return StructureInputs{
        std::move(*files),          std::move(*dirs),
        std::move(style),           std::move(scan_root),
        std::move(census),          std::move(organization),
        std::move(protected_paths), first_volume.empty() ? "unknown" : first_volume};
}

Reply structure_plan_command(const json::Value& args) {
    const auto request =
        ZORVIN_TRY(required_arg<StructurePlanRequest>(args, "create_structure_plan", "request"));
    // Checked first, so an unacceptable output path is reported before the database is opened and
    // the plan is computed.
    ZORVIN_TRY_VOID(check_plan_output(request.output_path));
    const StructureInputs in = ZORVIN_TRY(
        load_inputs(request.db_path, request.destination_root,
                    {request.structure_style, request.structure_prompt, request.structure_template},
                    "No file nodes in database. Run scan first."));
    // The destination goes in as the caller wrote it, while the scan root is canonical. If /lib is
    // a link to /data/lib, the planner receives /lib as the target and /data/lib as the root.
    auto plan = planner::generate_structure_plan_with_nodes(
        in.organization, in.files, request.destination_root, in.scan_root, in.volume_id,
        request.include_review, &in.protected_paths, &in.style.profile);
    if (!plan)
        return std::unexpected("structure-plan generation failed: " + plan.error().message());
    // The plan is moved into the response, together with the optional output path, and is not
    // usable afterwards.
    return plan_family_reply(plan_response(std::move(*plan), request.output_path));
}

Reply suggest_command(const json::Value& args) {
    const auto request =
        ZORVIN_TRY(required_arg<SuggestRequest>(args, "create_suggest", "request"));
    const StructureInputs in = ZORVIN_TRY(
        load_inputs(request.db_path, request.target_root,
                    {request.structure_style, request.structure_prompt, request.structure_template},
                    "No file nodes. Run scan first."));
    // Only the exact text "full" turns the flag passed below to false. "quick", a missing mode and
    // any other word all give true, while the word itself also goes into the call unchanged.
    const std::string mode = request.scan_mode.value_or("quick");
    std::string markdown = structure_md::generate_structure_md_with_profile(
        {in.census, in.organization, kToolVersion, mode, mode != "full", in.style.profile});
    // The fingerprint part appears only when there is a fingerprint. For a style id of "x" the
    // line is either the bold label and `x`, or the same followed by the prompt_fp value.
    markdown += in.style.prompt_fingerprint.empty()
                    ? "\n**Style:** `" + in.style.style_id + "`\n"
                    : "\n**Style:** `" + in.style.style_id + "` · prompt_fp=`" +
                          in.style.prompt_fingerprint + "`\n";
    // Added as a block quote under the style line, and only when the overlay produced a note.
    if (in.style.overlay_note)
        markdown += "\n> " + *in.style.overlay_note + "\n";

    SuggestResponse response;
    // A planner that fails only leaves the preview without its moves.
    auto plan = planner::generate_structure_plan_with_nodes(in.organization, in.files, in.scan_root,
                                                            in.scan_root, in.volume_id, false,
                                                            &in.protected_paths, &in.style.profile);
    if (plan) {
        // The total covers the full plan: with 30 actions the text says 30 while the response gets
        // 12 samples; with 5 it says 5 and gets 5.
        markdown += "\n## Proposed moves (preview, not applied)\n\n**" +
                    std::to_string(plan->actions.size()) +
                    "** Move actions ready for structure-plan / skill execute.\n\n";
        for (std::size_t i = 0; i < plan->actions.size() && i < kSampleMoves; ++i) {
            const plan::PlannedAction& action = plan->actions[i];
            // The sample goes to the response list, not into the markdown. An action without a
            // target path ends after the arrow.
            response.sample_moves.push_back(
                paths::display(action.source_path) + " → " +
                (action.target_path ? paths::display(*action.target_path) : std::string()));
        }
    }
    response.profile_id = in.style.profile.id;
    // The text is moved out here, so anything to be added to the document has to be appended above
    // this step.
    response.structure_markdown = std::move(markdown);
    // With 12 samples and a tree of 7 entries this gives 12; with 3 samples and 20 entries it
    // gives 20. After a planner failure the samples are zero, so the tree size alone decides.
    response.suggestion_count = std::max<std::uint64_t>(response.sample_moves.size(),
                                                        in.organization.suggested_tree.size());
    // Lists the folder paths in the order the profile holds them, after any prompt overlay has
    // been applied.
    for (const auto& folder : in.style.profile.folders)
        response.folder_planes.push_back(folder.path);
    response.style_id = in.style.style_id;
    response.prompt_fingerprint = in.style.prompt_fingerprint;
    response.prompt_unused_note = in.style.overlay_note;
    return json_reply(response);
}

}  // namespace

// A separate table from structure_commands, so a caller needs both lists to offer all the
// structure commands.
std::vector<Command> structure_plan_commands() {
    return {
        {"create_structure_plan", Runs::task, structure_plan_command},
        {"create_suggest", Runs::task, suggest_command},
    };
}

}  // namespace zorvin::desktop::commands
