// The quarantine plan of a scan database, timed: `answer` records the bulk
// answer by folder that a person gives in Decide (every copy under FOLDER to
// quarantine), `plan` makes the plan RUNS times and prints each time, and
// with --dump writes the last plan's pretty JSON with its id and time left
// blank, to compare the plans of two builds byte for byte.
//   plan-probe answer <database> <folder>
//   plan-probe plan <database> <quarantine root> [runs] [--dump FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "zorvin/graph/store.hpp"
#include "zorvin/planning/plan.hpp"
#include "zorvin/planning/planner.hpp"
#include "zorvin/planning/review.hpp"

int main(int argc, char** argv) {
    using namespace zorvin;
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: plan-probe answer|plan <database> <folder> [runs] [--dump FILE]\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    // Opened for reading to plan, as the plan command opens it.
    auto store = mode == "answer" ? store::GraphStore::open(argv[2])
                                  : store::GraphStore::open_for_reading(argv[2]);
    if (!store) {
        std::fprintf(stderr, "cannot open: %s\n", store.error().message().c_str());
        return 1;
    }
    if (mode == "answer") {
        review::BulkRule rule;
        rule.quarantine_under = argv[3];
        const auto done = review::record_bulk_answer(*store, "vnx.zorvin.base.v1", rule);
        if (!done) {
            std::fprintf(stderr, "cannot answer: %s\n", done.error().message().c_str());
            return 1;
        }
        std::printf("answered %zu findings, %llu files\n", done->decisions.size(),
                    static_cast<unsigned long long>(done->files));
        return 0;
    }
    int runs = 1;
    std::string dump;
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else
            runs = std::atoi(argv[i]);
    }
    for (int r = 0; r < runs; ++r) {
        const auto begun = std::chrono::steady_clock::now();
        auto plan = planner::generate_plan(*store, argv[3]);
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun)
                .count();
        if (!plan) {
            std::fprintf(stderr, "plan failed: %s\n", plan.error().message().c_str());
            return 1;
        }
        std::printf("plan of %zu actions: %.1f ms\n", plan->actions.size(), took);
        if (r + 1 == runs && !dump.empty()) {
            plan->plan_id.clear();
            plan->created_at = {};
            std::ofstream(dump) << plan::to_json(*plan, json::Style::Pretty).value();
        }
    }
    return 0;
}
