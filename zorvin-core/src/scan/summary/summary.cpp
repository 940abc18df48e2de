// The Markdown volume summary: every line and condition in one place.
#include "zorvin/scan/summary.hpp"

#include <vector>

#include "zorvin/base/text.hpp"

namespace zorvin::summary {
namespace {

// Plain decimal digits with no grouping, so 1234567 prints as "1234567".
std::string num(std::uint64_t n) {
    return std::to_string(n);
}

// `one` when the count is 1, else `many`.
std::string_view by_count(std::uint64_t count, std::string_view one, std::string_view many) {
    // Only exactly 1 takes the singular, so 0 would read as plural; the callers here ask only
    // after checking that the count is above zero. The result views one of the arguments, which
    // are literals at each call, and the callers wrap it in std::string to join it with +.
    return count == 1 ? one : many;
}

// The findings come in a fixed order, not ranked by size, and each is left out when its count is
// zero. generate_summary numbers them by position, so the list has no gaps: with only perceptual
// groups and project directories present, those become 1 and 2.
std::vector<std::string> top_findings(const pipeline::PipelineResult& r) {
    std::vector<std::string> findings;
    if (r.exact.groups > 0) {
        findings.push_back(text::format_bytes_up_to_gb(r.exact.space_recoverable_bytes) +
                           " recoverable from " + num(r.exact.groups) + " exact duplicate groups");
    }
    if (r.perceptual.groups > 0) {
        findings.push_back(num(r.perceptual.groups) +
                           " perceptual duplicate groups need human review");
    }
    // The presence test must come first, since the next member access needs a value. Confirmation
    // results that are absent and results with zero groups are treated alike: no line.
    if (r.confirmed_candidates && r.confirmed_candidates->confirmed_groups > 0) {
        std::uint64_t n = r.confirmed_candidates->confirmed_groups;
        findings.push_back(num(n) + " candidate " + std::string(by_count(n, "group", "groups")) +
                           " confirmed via targeted BLAKE3");
    }
    // The count picks both the noun and the verb: 1 gives "1 candidate duplicate group remains
    // unverified", 2 gives "2 candidate duplicate groups remain unverified".
    if (std::uint64_t n = r.candidate_stats.groups; n > 0) {
        findings.push_back(num(n) + " candidate duplicate " +
                           std::string(by_count(n, "group", "groups")) + " " +
                           std::string(by_count(n, "remains", "remain")) + " unverified");
    }
    if (r.project_dirs > 0) {
        findings.push_back(num(r.project_dirs) + " project directories detected");
    }
    if (r.migration_artifacts > 0) {
        findings.push_back(num(r.migration_artifacts) + " migration artifacts detected");
    }
    if (r.stats.sacred_count > 0) {
        findings.push_back(num(r.stats.sacred_count) + " sacred/protected paths inventoried");
    }
    // This must stay after all the checks above. It keeps the list from being empty, so the Top
    // Findings heading has at least an item 1 below it.
    if (findings.empty()) {
        findings.emplace_back("No major findings yet.");
    }
    return findings;
}

// Appends its lines without a closing blank line; generate_summary adds that. Files, directories,
// sizes and the sacred count are printed even at zero, while sparse files, directories not
// entered, scan errors and uncompared names appear only when there are some.
void scan_section(std::vector<std::string>& out, const pipeline::ScanStats& s) {
    out.push_back("## Scan");
    out.push_back("- Mode: " + s.scan_mode);
    out.push_back("- Stage profile: " + s.stage_profile);
    if (s.is_partial) {
        out.push_back(
            "- Note: This is partial evidence. Run with --mode full and --stage-profile full for "
            "complete analysis including duplicate verification and perceptual matching.");
    }
    out.push_back("- Files: " + num(s.file_count));
    out.push_back("- Directories: " + num(s.dir_count));
    out.push_back("- Total size: " + text::format_bytes_up_to_gb(s.total_size_bytes));
    out.push_back("- Allocated on disk: " + text::format_bytes_up_to_gb(s.total_allocated_bytes));
    if (s.sparse_file_count > 0) {
        out.push_back("- Sparse/logically inflated files: " + num(s.sparse_file_count));
    }
    out.push_back("- Sacred/protected: " + num(s.sacred_count));
    // Tested apart from is_partial above, so one summary can carry both notes: that one concerns
    // the kind of scan, this one the directories left out by the depth cap.
    if (s.dirs_not_entered > 0) {
        out.push_back(
            "- ⚠ Directories NOT entered (quick-scan depth cap): " + num(s.dirs_not_entered) +
            " — coverage is partial; run `--mode metadata` or `--mode full` for the "
            "complete tree");
    }
    if (s.error_count > 0) {
        out.push_back("- Scan errors: " + num(s.error_count) +
                      " (permission denied, broken symlinks)");
    }
    if (s.names_not_utf8 > 0) {
        out.push_back("- Not compared: " + num(s.names_not_utf8) +
                      " files whose names are not valid UTF-8 (such a name cannot be stored, so "
                      "their duplicates are not looked for; each is named among the scan errors)");
    }
}

// Like scan_section, leaves the blank line after it to generate_summary. The conditions on
// perceptual, confirmed and candidate groups repeat those in top_findings; change them together,
// or the two parts of the summary will disagree.
void duplicates_section(std::vector<std::string>& out, const pipeline::PipelineResult& r) {
    out.push_back("## Duplicates");
    // Three outcomes are kept apart. A count above zero is reported whatever the flag says; a
    // count of zero means "none found" only when duplicates_verified is set, and otherwise the
    // text says that nothing was verified.
    if (std::uint64_t n = r.exact.groups; n > 0) {
        out.push_back("- " + num(n) + " exact duplicate " +
                      std::string(by_count(n, "group", "groups")) + " found (" +
                      num(r.exact.total_files) + " files)");
        out.push_back("- Space recoverable: " +
                      text::format_bytes_up_to_gb(r.exact.space_recoverable_bytes));
        // Nested under the exact groups, so the sacred warning shows only next to the groups it
        // qualifies.
        if (std::uint64_t sacred = r.exact.sacred_clusters; sacred > 0) {
            out.push_back("- " + num(sacred) + " " +
                          std::string(by_count(sacred, "group contains", "groups contain")) +
                          " sacred files (review required)");
        }
    } else if (r.duplicates_verified) {
        out.push_back("- No exact duplicates found.");
    } else {
        out.push_back("- Not verified in quick scan — run full scan to confirm duplicate status.");
    }
    if (std::uint64_t n = r.perceptual.groups; n > 0) {
        out.push_back("- " + num(n) + " perceptual duplicate " +
                      std::string(by_count(n, "group", "groups")) + " found (" +
                      num(r.perceptual.total_files) + " files, review only)");
    }
    if (r.confirmed_candidates && r.confirmed_candidates->confirmed_groups > 0) {
        std::uint64_t n = r.confirmed_candidates->confirmed_groups;
        out.push_back("- " + num(n) + " candidate " + std::string(by_count(n, "group", "groups")) +
                      " confirmed as exact duplicates via targeted BLAKE3 (" +
                      num(r.confirmed_candidates->confirmed_files) + " files)");
    }
    // Independent of the exact groups above: a summary may list verified groups and still have
    // candidates waiting for a check.
    if (std::uint64_t n = r.candidate_stats.groups; n > 0) {
        out.push_back("- " + num(n) + " candidate duplicate " +
                      std::string(by_count(n, "group", "groups")) + " (" +
                      num(r.candidate_stats.total_files) +
                      " files, unverified — run --mode full to confirm)");
        // Small scans group by size alone; say so rather than claim an extension match.
        std::string_view basis =
            candidate_basis(r) == "size" ? "size match" : "size+extension match";
        // Kept apart in wording from "Space recoverable" above, because these bytes come from
        // candidate groups whose files have not been verified as equal.
        out.push_back("- Potential space savings: " +
                      text::format_bytes_up_to_gb(r.candidate_stats.potential_bytes) +
                      " (estimated, based on " + std::string(basis) + ")");
    }
}

// Appends a heading, its lines and a closing blank line, moving the strings out of its own copies.
// With no lines the heading still goes out, followed by the blank line. Do not add another blank
// line after calling it, as is done after scan_section and duplicates_section.
void section(std::vector<std::string>& out, std::string heading, std::vector<std::string> lines) {
    out.push_back(std::move(heading));
    for (std::string& line : lines) {
        out.push_back(std::move(line));
    }
    out.emplace_back();
}

}  // namespace

// Collects the whole summary as separate lines and joins them at the end. The scan, duplicates,
// graph and method parts are always present; temporal clusters, projects and artifacts get a
// heading only when there is something to report.
std::string generate_summary(const pipeline::PipelineResult& r, const store::GraphStore& store) {
    std::vector<std::string> out{"# Quillmoor Zorvin — Volume Summary", "", "## Top Findings"};
    std::vector<std::string> findings = top_findings(r);
    for (std::size_t i = 0; i < findings.size(); ++i) {
        out.push_back(num(i + 1) + ". " + findings[i]);
    }
    out.emplace_back();
    scan_section(out, r.stats);
    out.emplace_back();
    duplicates_section(out, r);
    out.emplace_back();
    if (r.temporal_clusters > 0) {
        section(out, "## Temporal Clusters",
                {"- " + num(r.temporal_clusters) +
                 " temporal clusters detected (files modified close together)"});
    }
    if (r.project_dirs > 0) {
        section(out, "## Projects", {"- " + num(r.project_dirs) + " project directories detected"});
    }
    // Either count opens the section, and each line then checks its own count, so a volume with
    // only backup artifacts gets the heading and one line.
    if (r.migration_artifacts > 0 || r.backup_artifacts > 0) {
        std::vector<std::string> lines;
        if (r.migration_artifacts > 0) {
            lines.push_back("- " + num(r.migration_artifacts) + " migration artifacts detected");
        }
        if (r.backup_artifacts > 0) {
            lines.push_back("- " + num(r.backup_artifacts) + " backup artifacts detected");
        }
        section(out, "## Migration & Backup Artifacts", std::move(lines));
    }
    std::vector<std::string> graph_lines;
    // When the store gives no counts, the lines stay empty and the Graph heading stands alone; the
    // summary is still produced and the failure is not reported in it.
    if (auto counts = store.stats()) {
        graph_lines = {"- File nodes: " + num(counts->file_nodes),
                       "- Directory nodes: " + num(counts->dir_nodes),
                       "- Clusters: " + num(counts->clusters), "- Edges: " + num(counts->edges)};
    }
    section(out, "## Graph", std::move(graph_lines));
    out.push_back("## Method");
    out.push_back("- All classifications are deterministic (rule-based and graph-based)");
    out.push_back("- No AI model calls were used in this scan");
    // This empty last line is what ends the text with a newline, because the join below puts
    // newlines only between lines: "a" and "" become "a" plus one newline.
    out.emplace_back();

    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The separator goes before each line but the first, so the text does not begin with a
        // blank line.
        if (i > 0) {
            text += '\n';
        }
        text += out[i];
    }
    return text;
}

}  // namespace zorvin::summary
