// The rows of the review queue as the review module stores them in the
// store's review table (GraphStore::visit_review_rows):
//   "state:3"                   QueueState
//   "id:" + review id           the finding's queue key
//   "finding:" + queue key      QueuedFinding, written when the queue is built
//   "open:" + queue key         empty: the finding is open
//   "video:", "images:" or "other:" + queue key
//                               empty: the finding is open and passes that
//                               media filter
//   "answer:" + 20-digit number StoredAnswer, numbered from 0
// A queue key sorts as the findings are given: kind, recoverable bytes
// descending, review id. An answer that closes a finding removes its small
// "open:" and media rows and nothing else, so the findings' own rows are
// written once, and a page of the open findings that pass a filter is a
// range of one prefix's keys. The state's key names this layout: a queue
// kept in an earlier one has no such row, and is built again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/planning/review.hpp"

namespace zorvin::review::queue_rows {

inline constexpr std::string_view kState = "state:3";
inline constexpr std::string_view kId = "id:";
inline constexpr std::string_view kFinding = "finding:";
inline constexpr std::string_view kOpen = "open:";
inline constexpr std::string_view kAnswer = "answer:";

struct QueueState {
    QueueCounts counts;
    std::uint64_t answers = 0;  // answer rows standing
    QueueTotals totals;
    store::StoreStats stats;  // when the queue was built
};

// The prefix of the rows that list the open findings passing `filter`.
std::string_view open_prefix(MediaFilter filter);

// The filters a finding passes, All first.
std::vector<MediaFilter> filters_passed(const FindingTally& tally);

// One finding an answer decided, and what it replaced.
struct AnsweredFinding {
    std::string review_id;
    std::string queue_key;
    std::optional<UserDecision> before;
    bool closed = false;  // the answer took it out of the queue
    FindingTally tally;
};

struct StoredAnswer {
    std::string id;
    std::vector<AnsweredFinding> findings;
};

std::string queue_key(const ReviewFinding& finding);
// The review id a queue key ends with.
std::string_view review_id_of(std::string_view queue_key);
std::string answer_key(std::uint64_t number);

}  // namespace zorvin::review::queue_rows

template <>
struct zorvin::record::Describe<zorvin::review::queue_rows::QueueState> {
    using S = review::queue_rows::QueueState;
    static constexpr std::string_view name = "QueueState";
    static constexpr auto fields =
        std::make_tuple(field("counts", &S::counts), field("answers", &S::answers),
                        field("totals", &S::totals), field("stats", &S::stats));
};

template <>
struct zorvin::record::Describe<zorvin::review::queue_rows::AnsweredFinding> {
    using A = review::queue_rows::AnsweredFinding;
    static constexpr std::string_view name = "AnsweredFinding";
    static constexpr auto fields = std::make_tuple(
        field("review_id", &A::review_id), field("queue_key", &A::queue_key),
        field("before", &A::before), field("closed", &A::closed), field("tally", &A::tally));
};

template <>
struct zorvin::record::Describe<zorvin::review::queue_rows::StoredAnswer> {
    using A = review::queue_rows::StoredAnswer;
    static constexpr std::string_view name = "StoredAnswer";
    static constexpr auto fields =
        std::make_tuple(field("id", &A::id), field("findings", &A::findings));
};
