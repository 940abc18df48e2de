// The run's steps in the order the driver reports them, their numbering, and
// the words of each named stage.
#include "scan/pipeline/stage_progress.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "zorvin/scan/pipeline.hpp"

namespace zorvin::pipeline {

// Builds the list of steps a run will report, numbers progress reports by their place in that
// list, and supplies the wording for named stages. The list has to follow the order in which the
// driver runs its stages and the same profile rules, because a report is matched to its step by
// name alone. A step missing from the list still reaches the listener, but without a number from
// here.
std::vector<std::string> run_steps(StageProfile profile, bool skip_checkpoint) {
    std::vector<std::string> steps;
    if (!skip_checkpoint) {
        steps.emplace_back("load_checkpoint");
    }
    for (const char* step :
         {"clear_store", "walk", "scan", "save_checkpoint", "persist_file_nodes"}) {
        steps.emplace_back(step);
    }
    // A full run with a checkpoint has 1 + 5 + 4 + 2 + 1 = 13 steps; a project run that skips it
    // has 5 + 2 = 7.
    const bool full = profile == StageProfile::Full;
    if (full) {
        for (const char* step :
             {"audio_metadata", "exact_duplicates", "perceptual_duplicates", "temporal_clusters"}) {
            steps.emplace_back(step);
        }
    }
    if (full || profile == StageProfile::Project) {
        steps.emplace_back("project_detection");
        steps.emplace_back("migration_assessment");
    }
    if (full) {
        steps.emplace_back("candidate_confirmation");
    }
    return steps;
}

scanner::ScanControls number_steps(scanner::ScanControls controls, std::vector<std::string> steps) {
    // Covers both a missing pointer and an empty function, so the wrapper below can call the
    // listener without testing it.
    if (!controls.progress || !*controls.progress) {
        return controls;
    }
    // A new function is made rather than the shared one changed, so other holders of the old one
    // see unnumbered reports as before. The wrapper keeps the original alive.
    controls.progress = std::make_shared<std::function<void(scanner::ScanProgress)>>(
        [next = controls.progress, steps = std::move(steps)](scanner::ScanProgress progress) {
            const auto at = std::find(steps.begin(), steps.end(), progress.stage);
            if (at != steps.end()) {
                // Steps count from 1: in a full run with a checkpoint, "walk" is at index 2 and
                // becomes step 3 of 13.
                progress.step = std::uint64_t(at - steps.begin()) + 1;
                progress.steps = steps.size();
            }
            (*next)(std::move(progress));
        });
    return controls;
}

}  // namespace zorvin::pipeline

namespace zorvin::pipeline::detail {

namespace {

// The words of each named stage; "{}" stands for the file count.
struct StageWords {
    std::string_view stage;
    std::string_view words;
};
// Only the first "{}" in an entry is filled in.
constexpr StageWords kStageWords[] = {
    {"load_checkpoint", "reading the last scan's checkpoint"},
    {"clear_store", "clearing the scan database"},
    {"save_checkpoint", "saving the checkpoint of {} files"},
    {"persist_file_nodes", "saving {} files"},
    {"audio_metadata", "reading audio tags"},
    {"exact_duplicates", "finding exact duplicates"},
    {"perceptual_duplicates", "finding perceptual duplicates"},
    {"temporal_clusters", "grouping files changed together"},
    {"project_detection", "detecting project folders"},
    {"migration_assessment", "classifying migration and backup copies"},
    {"candidate_confirmation", "confirming duplicates of the same size"},
};

}  // namespace

// A name without an entry is returned as its own message.
std::string stage_message(std::string_view stage, std::uint64_t files) {
    const auto known = std::find_if(std::begin(kStageWords), std::end(kStageWords),
                                    [&](const StageWords& w) { return w.stage == stage; });
    if (known == std::end(kStageWords)) {
        return std::string(stage);
    }
    std::string message(known->words);
    // With 1200 files, "saving {} files" becomes "saving 1200 files"; words without a slot stay as
    // they are.
    if (const std::size_t slot = message.find("{}"); slot != std::string::npos) {
        message.replace(slot, 2, std::to_string(files));
    }
    return message;
}

}  // namespace zorvin::pipeline::detail
