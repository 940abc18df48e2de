// The planner error and its texts.
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::plan {

PlanError PlanError::store(const store::StoreError& error) {
    return PlanError(Kind::Store, error.message());
}
PlanError PlanError::store(std::string text) {
    return PlanError(Kind::Store, std::move(text));
}
PlanError PlanError::sacred_path(std::string path_text) {
    return PlanError(Kind::SacredPath, std::move(path_text));
}
PlanError PlanError::validation(std::string text) {
    return PlanError(Kind::Validation, std::move(text));
}

// The prefix is joined on here and text_ stays bare: sacred_path("/a/b") reads "sacred file in
// action set: /a/b".
std::string PlanError::message() const {
    switch (kind_) {
        case Kind::Store:
            return "store: " + text_;
        case Kind::SacredPath:
            return "sacred file in action set: " + text_;
        case Kind::Validation:
            return "plan validation failed: " + text_;
    }
    // Reached only if kind_ holds none of the listed values; without a default label, compilers
    // can warn when a new kind is left out.
    return text_;
}

}  // namespace zorvin::plan
