// Names of the review enumerations, the error and the decision filter.
#include "texts.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::review {

std::string_view display_text(ReviewFindingKind kind) {
    switch (kind) {
        case ReviewFindingKind::ExactDuplicate:
            return "Exact Duplicate";
        case ReviewFindingKind::PerceptualDuplicate:
            return "Perceptual Duplicate";
        case ReviewFindingKind::MigrationArtifact:
            return "Migration Artifact";
        case ReviewFindingKind::BackupArtifact:
            return "Backup Artifact";
    }
    // Reached only by a value that names no enumerator. With no default case, compilers can warn
    // when a new kind is left out of the switch.
    return "";
}

std::string_view identifier_word(ReviewFindingKind kind) {
    switch (kind) {
        case ReviewFindingKind::ExactDuplicate:
            return "exact_duplicate";
        case ReviewFindingKind::PerceptualDuplicate:
            return "perceptual_duplicate";
        case ReviewFindingKind::MigrationArtifact:
            return "migration_artifact";
        case ReviewFindingKind::BackupArtifact:
            return "backup_artifact";
    }
    return "";
}

plan::RiskLevel risk_level_of(RiskBand band) {
    switch (band) {
        case RiskBand::Low:
            return plan::RiskLevel::Low;
        case RiskBand::Medium:
            return plan::RiskLevel::Medium;
        case RiskBand::High:
            return plan::RiskLevel::High;
        case RiskBand::Critical:
            return plan::RiskLevel::Critical;
    }
    // A value outside the four bands is rated at the highest risk, so an unexpected band is not
    // understated.
    return plan::RiskLevel::Critical;
}

// Only the store error's text is kept, so callers can tell store failures apart by that text but
// not by a code.
ReviewError ReviewError::store(const store::StoreError& error) {
    return ReviewError(Kind::Store, error.message());
}

ReviewError ReviewError::inconsistent_data(std::string text) {
    return ReviewError(Kind::InconsistentData, std::move(text));
}

// The text held is the bare answer id. For "a7", message() gives "only the last answer can be
// taken back: a7".
ReviewError ReviewError::not_last_answer(std::string answer_id) {
    return ReviewError(Kind::NotLastAnswer, std::move(answer_id));
}

std::string ReviewError::message() const {
    switch (kind_) {
        case Kind::Store:
            return std::string(texts::kStorePrefix) + text_;
        case Kind::InconsistentData:
            return std::string(texts::kInconsistentPrefix) + text_;
        case Kind::NotLastAnswer:
            return std::string(texts::kNotLastAnswerPrefix) + text_;
    }
    return text_;
}

// A null pointer stands for no stored decision, and is tested first so that it is not
// dereferenced. A stored Skip counts as unanswered, while every other decision closes the finding.
bool leaves_open(const UserDecision* stored) {
    return stored == nullptr || stored->decision == Decision::Skip;
}

}  // namespace zorvin::review
