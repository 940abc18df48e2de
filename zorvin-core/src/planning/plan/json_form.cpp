// The plan checksum and the plan readers.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_view.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::plan {

namespace {

// Actions are written on the pool in slices of this many, a window of
// slices at a time, and hashed in order: the text held at once is that of
// one window, however long the plan.
constexpr std::size_t kSliceActions = 256;
constexpr std::size_t kWindowSlices = 64;
// The list is hashed in pieces of this many 1 KiB chunks side by side too
// (BLAKE3 is a tree of them: the digest is the same); hashing a long one on
// one thread took as long as writing it on all.
constexpr std::size_t kPieceChunks = 256;
constexpr std::size_t kPieceBytes = kPieceChunks * 1024;
// Fewer pieces are hashed on this thread: so is every list of one slice of
// common actions, which a process forked from one with a pool may check
// (the pool's threads are not there in it, and waiting for them hangs).
constexpr std::size_t kLeastPiecesSideBySide = 4;

// The actions of a slice as the inside of their compact list: a compact
// list is "[" + its elements joined by "," + "]", so the insides of the
// slices joined by "," are the inside of the whole list.
std::expected<std::string, record::Error> slice_text(std::span<const PlannedAction> slice) {
    json::Writer w(json::Style::Compact, json::ExponentSign::Explicit);
    w.begin_array();
    for (const PlannedAction& action : slice)
        ZORVIN_TRY_VOID(record::write(w, action));
    w.end_array();
    std::string text = std::move(w).take();
    return text.substr(1, text.size() - 2);
}

// The list's text in pieces: what is given is hashed a whole piece at a
// time, side by side, but for its last byte or more, which waits for the
// next text or the end (the tree's last piece goes in as plain input).
class PieceHasher {
  public:
    // `first` comes before `texts`, which are joined by ",".
    void add(std::string_view first, std::span<const std::string> texts) {
        std::size_t size = held_.size() + first.size();
        for (const std::string& text : texts)
            size += text.size();
        size += texts.empty() ? 0 : texts.size() - 1;
        std::string joined;
        joined.resize_and_overwrite(size, [&](char* out, std::size_t) {
            std::memcpy(out, held_.data(), held_.size());
            std::memcpy(out + held_.size(), first.data(), first.size());
            std::vector<std::size_t> at(texts.size());
            std::size_t next = held_.size() + first.size();
            for (std::size_t i = 0; i < texts.size(); ++i) {
                at[i] = next;
                next += texts[i].size() + 1;
            }
            // One text (a list of one slice) is copied on this thread.
            tbb::parallel_for(std::size_t{0}, texts.size(), [&](std::size_t i) {
                std::memcpy(out + at[i], texts[i].data(), texts[i].size());
                if (i + 1 < texts.size())
                    out[at[i] + texts[i].size()] = ',';
            });
            return size;
        });
        const auto bytes = zorvin::detail::byte_view(std::string_view(joined));
        const std::size_t pieces = bytes.empty() ? 0 : (bytes.size() - 1) / kPieceBytes;
        values_.resize(pieces);
        const auto hash = [&](std::size_t i) {
            values_[i] = blake3::Hasher::hash_piece(bytes.subspan(i * kPieceBytes, kPieceBytes),
                                                    chunks_ + i * kPieceChunks);
        };
        if (pieces < kLeastPiecesSideBySide) {
            for (std::size_t i = 0; i < pieces; ++i)
                hash(i);
        } else {
            tbb::parallel_for(std::size_t{0}, pieces, hash);
        }
        for (const blake3::Hasher::PieceValue& value : values_)
            hasher_.append_piece(value, kPieceChunks);
        chunks_ += pieces * kPieceChunks;
        held_ = joined.substr(pieces * kPieceBytes);
    }

    // The digest of everything given, then `last`.
    blake3::Digest finish(std::string_view last) {
        hasher_.update(held_);
        hasher_.update(last);
        return hasher_.finalize();
    }

  private:
    blake3::Hasher hasher_;
    std::string held_;
    std::uint64_t chunks_ = 0;
    std::vector<blake3::Hasher::PieceValue> values_;
};

}  // namespace

std::expected<std::string, record::Error> plan_checksum(std::span<const PlannedAction> actions) {
    PieceHasher hasher;
    std::vector<std::expected<std::string, record::Error>> texts;
    std::vector<std::string> written;
    for (std::size_t begin = 0; begin < actions.size(); begin += kSliceActions * kWindowSlices) {
        const std::span<const PlannedAction> window =
            actions.subspan(begin, std::min(kSliceActions * kWindowSlices, actions.size() - begin));
        texts.assign((window.size() + kSliceActions - 1) / kSliceActions, std::string());
        tbb::parallel_for(std::size_t{0}, texts.size(), [&](std::size_t i) {
            const std::size_t first = i * kSliceActions;
            texts[i] =
                slice_text(window.subspan(first, std::min(kSliceActions, window.size() - first)));
        });
        // The first action that cannot be written fails the checksum, as it
        // would a writer going through the list in order.
        written.clear();
        for (std::expected<std::string, record::Error>& text : texts) {
            if (!text)
                return std::unexpected(text.error());
            written.push_back(std::move(*text));
        }
        hasher.add(begin == 0 ? "[" : ",", written);
    }
    return hex::encode(hasher.finish(actions.empty() ? "[]" : "]"));
}

std::expected<ActionPlan, record::Error> read_plan_text(std::string_view text) {
    return record::from_json<ActionPlan>(text);
}

std::expected<ActionPlan, record::Error> read_plan_value(const json::Value& value) {
    return record::from_value<ActionPlan>(value);
}

}  // namespace zorvin::plan
