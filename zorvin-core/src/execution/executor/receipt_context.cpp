// The receipt context: signer, receipts file and chain of one execution or
// rollback; each emit appends one signed line to the file.

#include <vector>

#include "execution/executor/append_file.hpp"
#include "execution/executor/read_file.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::executor {
namespace {

using receipts::ReceiptError;

// The file's bytes; nullopt when it does not exist.
std::expected<std::optional<std::string>, detail::RecordReadError> read_existing(
    const std::filesystem::path& path) {
    // An absent file becomes a value here, not an error, so callers can treat it as an empty file
    // while other read failures still stop them.
    auto bytes = detail::read_record_file(path);
    if (!bytes && bytes.error().missing) {
        return std::optional<std::string>();
    }
    return ZORVIN_TRY(std::move(bytes));
}

ReceiptError read_failure(const std::filesystem::path& path, const std::string& why) {
    return ReceiptError::write("read receipt file " + paths::display(path) + ": " + why);
}

}  // namespace

// Only the address of ops is kept, so ops must outlive the context. The receipts file is not
// touched yet: whole_bytes_ stays unset until reread or the first emit finds where the file ends.
ReceiptContext::ReceiptContext(receipts::ReceiptSigner signer, std::filesystem::path key_file,
                               std::filesystem::path receipts_path, FileOps& ops)
    : signer_(std::move(signer)),
      key_file_(std::move(key_file)),
      receipts_path_(std::move(receipts_path)),
      ops_(&ops) {}

// Moving and destroying file_ needs the complete AppendLog type, so both are defaulted here.
ReceiptContext::ReceiptContext(ReceiptContext&&) noexcept = default;
ReceiptContext::~ReceiptContext() = default;

namespace {

ReceiptError known_keys_fault(const std::filesystem::path& path, const std::string& why) {
    return ReceiptError::write("known signing keys " + paths::display(path) + ": " + why);
}

// The keys the application has signed with, and the length of the file's
// whole lines (a line torn by a crash was never relied on).
std::expected<std::pair<receipts::KnownKeys, std::uint64_t>, ReceiptError> read_known_keys(
    const std::filesystem::path& path) {
    auto bytes = read_existing(path);
    if (!bytes) {
        return std::unexpected(known_keys_fault(path, bytes.error().text));
    }
    const std::string text = bytes->value_or(std::string());
    // With no line feed, rfind gives npos and adding 1 wraps to 0, so no line counts as whole. For
    // "ab\ncd" the feed is at 2 and whole is 3: "ab" is parsed and "cd" is left out.
    const std::size_t whole = text.rfind('\n') + 1;
    std::vector<receipts::KnownKey> lines;
    // The range ends just past a line feed, so find always succeeds inside the loop. A blank line
    // is not skipped here; it goes to the parser like any other.
    for (std::size_t start = 0; start < whole;) {
        const std::size_t end = text.find('\n', start);
        auto line = record::from_json<receipts::KnownKey>(
            std::string_view(text).substr(start, end - start));
        if (!line) {
            return std::unexpected(ReceiptError::key_malformed("known key line " +
                                                               std::to_string(lines.size() + 1) +
                                                               ": " + line.error().message()));
        }
        lines.push_back(std::move(*line));
        start = end + 1;
    }
    auto known = ZORVIN_TRY(receipts::KnownKeys::from_lines(lines));
    // The length goes with the keys because record_key opens the file for appending at that
    // offset.
    return std::pair{std::move(known), static_cast<std::uint64_t>(whole)};
}

}  // namespace

std::expected<ReceiptContext, ReceiptError> ReceiptContext::from_env_for(
    const std::filesystem::path& journal, const receipts::KeyEnvironment& env, FileOps& ops,
    const std::filesystem::path& known_keys) {
    receipts::KeyConfig config = ZORVIN_TRY(receipts::KeyConfig::resolve(env));
    // The signer is loaded before config.path is moved into the context; the other way round it
    // would be loaded from a config whose path is gone.
    receipts::ReceiptSigner signer = ZORVIN_TRY(receipts::ReceiptSigner::load(config));
    ReceiptContext context(std::move(signer), std::move(config.path),
                           receipt_path_for_journal(journal), ops);
    if (!known_keys.empty()) {
        auto read = ZORVIN_TRY(read_known_keys(known_keys));
        // Asked before the keys are moved out of read. When the signer's key is not among them,
        // the first emit records it.
        context.key_recorded_ = read.first.holds(context.signer_.key_id());
        context.known_ = std::move(read.first);
        context.known_keys_path_ = known_keys;
    }
    return context;
}

std::expected<ReceiptContext, ReceiptError> ReceiptContext::resume_from_env_for(
    const std::filesystem::path& journal, const receipts::KeyEnvironment& env, FileOps& ops,
    const std::filesystem::path& known_keys) {
    ReceiptContext context = ZORVIN_TRY(from_env_for(journal, env, ops, known_keys));
    // Must be set before reread, which carries the chain on from the file's last receipt only in a
    // resumed context.
    context.resumed_ = true;
    ZORVIN_TRY_VOID(context.reread());
    return context;
}

namespace {

// The line feed keeps the two parts apart: "op1" with "ab" and "op1a" with "b" would otherwise
// both give "op1ab".
std::string execute_key(std::string_view op_id, std::string_view digest) {
    std::string key;
    key.reserve(op_id.size() + 1 + digest.size());
    key.append(op_id).append(1, '\n').append(digest);
    return key;
}

// Pending is enough, so an action cut short before its Complete receipt was written can still be
// rolled back.
bool records_intent(const receipts::SignedReceipt& receipt) {
    return receipt.op_type == receipts::ReceiptOpType::Execute &&
           (receipt.status == receipts::ReceiptStatus::Pending ||
            receipt.status == receipts::ReceiptStatus::Complete);
}

}  // namespace

// Answers from what the last reread found; receipts emitted since then are not added, and before a
// reread the answer is false.
bool ReceiptContext::holds_signed_execute(std::string_view op_id, std::string_view digest) const {
    return signed_executes_.contains(execute_key(op_id, digest));
}

// A key can be reported here even when another receipt for the same action is accepted, so callers
// ask holds_signed_execute first, as rollback does.
std::optional<std::string> ReceiptContext::unknown_signer(std::string_view op_id,
                                                          std::string_view digest) const {
    const auto found = unknown_signers_.find(execute_key(op_id, digest));
    if (found == unknown_signers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Decides where the next receipt is written and whether a line feed must go before it. Take
// "R1\nR2", where the rest starts at 3: if R2 parses, whole_bytes_ is 5, a line feed is needed and
// R2 is returned; if it does not, whole_bytes_ goes back to 3 and no line feed is needed.
std::optional<receipts::SignedReceipt> ReceiptContext::settle_end(std::string_view text) {
    // The bytes after the last line feed: a last line a hand edit left
    // without one (white space, or a receipt), or a receipt torn by a crash
    // mid-write, which no step relied on (each is flushed before the step it
    // records) and is dropped.
    const std::size_t after_last_feed = text.rfind('\n') + 1;  // 0 when none
    const std::string_view rest = text.substr(after_last_feed);
    // Starts from keeping the whole text; the branches below move the end back when the rest is
    // dropped.
    whole_bytes_ = text.size();
    needs_line_feed_ = !rest.empty();
    if (rest.empty() || !text::is_valid_utf8(rest)) {
        if (!rest.empty()) {
            whole_bytes_ = after_last_feed;
            needs_line_feed_ = false;
        }
        return std::nullopt;
    }
    // White space is kept, with needs_line_feed_ still set, so the next receipt starts on a line
    // of its own.
    if (text::trim_white_space(rest).empty()) {
        return std::nullopt;
    }
    auto receipt = receipts::SignedReceipt::from_jsonl(rest);
    if (!receipt) {
        whole_bytes_ = after_last_feed;
        needs_line_feed_ = false;
        return std::nullopt;
    }
    return std::move(*receipt);
}

// Rebuilds what the context knows from the file as it is now. Rollback calls it once it holds the
// journal lock. The sets are cleared first, so after a failed read no earlier receipt still
// vouches for an entry.
std::expected<void, ReceiptError> ReceiptContext::reread() {
    signed_executes_.clear();
    unknown_signers_.clear();
    auto bytes = read_existing(receipts_path_);
    if (!bytes) {
        return std::unexpected(read_failure(receipts_path_, bytes.error().text));
    }
    // The open log belongs to the end found earlier; the next emit opens the file again at the end
    // found here.
    file_.reset();
    if (!*bytes) {
        whole_bytes_ = 0;
        needs_line_feed_ = false;
        return {};
    }
    const std::string_view text = **bytes;
    const std::size_t after_last_feed = text.rfind('\n') + 1;  // 0 when none
    // Only whole lines are checked. A crash can cut the last line inside a character, and that
    // must not make the whole file unreadable; settle_end deals with it.
    if (!text::is_valid_utf8(text.substr(0, after_last_feed))) {
        return std::unexpected(read_failure(receipts_path_, "stream did not contain valid UTF-8"));
    }
    std::optional<std::string> last;
    const auto take = [&](const receipts::SignedReceipt& receipt) {
        if (records_intent(receipt)) {
            const std::string key = execute_key(receipt.op_id, receipt.inputs_hash);
            // A receipt that fails both checks although its key id is ours or known goes into
            // neither set, so rollback reports that no signed receipt matches.
            if (signer_.signed_this(receipt) || known_.signed_by_known(receipt)) {
                signed_executes_.insert(key);
            } else if (receipt.key_id != signer_.key_id() && !known_.holds(receipt.key_id)) {
                // emplace keeps the first unknown key found for an action; later ones do not
                // replace it.
                unknown_signers_.emplace(key, receipt.key_id);
            }
        }
        // Taken from each receipt, whatever its type or signer, because the chain goes on from the
        // last one in the file.
        last = receipt.receipt_hash;
    };
    std::size_t start = 0;
    while (start < after_last_feed) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        // Accepts lines ending in "\r\n", as an editor may leave them.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Blank lines are passed over, but a whole line that does not parse ends the reread with
        // an error; only an unfinished last line may be dropped.
        if (!text::trim_white_space(line).empty()) {
            take(ZORVIN_TRY(receipts::SignedReceipt::from_jsonl(line)));
        }
        start = end + 1;
    }
    // Taken after the whole lines, so that its hash, when there is such a receipt, is the one the
    // chain goes on from.
    if (auto hand_edited = settle_end(text)) {
        take(*hand_edited);
    }
    if (resumed_) {
        chain_.last_receipt_hash = std::move(last);
    }
    return {};
}

// Finds the end of the file if it is not yet known, records the signing key if needed, then signs
// the receipt and appends it. The file is opened on the first call and kept open for later ones.
std::expected<receipts::SignedReceipt, ReceiptError> ReceiptContext::emit(
    receipts::ReceiptOpType op_type, std::string_view op_id, std::string_view plan_id,
    std::string_view inputs_hash, std::string_view outputs_hash, receipts::ReceiptStatus status,
    Flush flush) {
    if (!whole_bytes_) {
        // Only where the file ends is needed: its bytes are not read as
        // receipts here.
        auto bytes = read_existing(receipts_path_);
        if (!bytes) {
            return std::unexpected(read_failure(receipts_path_, bytes.error().text));
        }
        (void)settle_end(bytes->value_or(std::string()));
    }
    receipts::ReceiptOp op{op_type,
                           std::string(op_id),
                           std::string(plan_id),
                           std::string(inputs_hash),
                           std::string(outputs_hash),
                           status};
    // The key is recorded and flushed before a receipt is signed with it. A crash in between
    // leaves a known key without receipts, not a receipt whose key later runs cannot recognise.
    if (!key_recorded_) {
        ZORVIN_TRY_VOID(record_key());
    }
    auto receipt = ZORVIN_TRY(chain_.append_at(std::move(op), signer_, timefmt::now()));
    if (!file_) {
        if (const auto parent = receipts_path_.parent_path(); !parent.empty()) {
            ZORVIN_TRY_MAP(ops_->create_directories(parent), [](const fsops::FsError& e) {
                return ReceiptError::write("create receipt dir: " + e.os_text());
            });
        }
        auto opened = detail::AppendFile::open(receipts_path_, *whole_bytes_);
        if (!opened) {
            return std::unexpected(ReceiptError::write("open receipt file " +
                                                       paths::display(receipts_path_) + ": " +
                                                       opened.error().os_text()));
        }
        file_ = std::make_unique<AppendLog>(std::move(*opened));
    }
    // The missing line feed goes out in the same append as the receipt: after a file ending in
    // "R2", the bytes written are "\nR3\n".
    std::string line = needs_line_feed_ ? "\n" : "";
    line += ZORVIN_TRY(receipt.to_jsonl());
    line += '\n';
    // Without Flush::Now the line is appended but not synced; the caller must call flush before
    // relying on it, as rollback does after each batch.
    ZORVIN_TRY_MAP(file_->file.append(*ops_, line, flush == Flush::Now),
                   [](const fsops::FsError& e) {
                       const std::string step = e.operation() == "sync" ? "sync" : "append";
                       return ReceiptError::write(step + " receipt: " + e.os_text());
                   });
    // Changed only after the append succeeded, so a failure leaves the recorded end of the file as
    // it was.
    needs_line_feed_ = false;
    whole_bytes_ = file_->file.size();
    return receipt;
}

std::expected<void, ReceiptError> ReceiptContext::record_key() {
    // Read again: another run may have added a line since.
    auto [known, whole] = ZORVIN_TRY(read_known_keys(known_keys_path_));
    // If another run has already recorded this key, nothing is written and only the fields below
    // are updated.
    if (!known.holds(signer_.key_id())) {
        const auto fault = [this](const fsops::FsError& e) {
            return known_keys_fault(known_keys_path_, e.os_text());
        };
        if (const auto parent = known_keys_path_.parent_path(); !parent.empty()) {
            ZORVIN_TRY_MAP(ops_->create_directories(parent), fault);
        }
        detail::AppendFile file =
            ZORVIN_TRY_MAP(detail::AppendFile::open(known_keys_path_, whole), fault);
        const std::string line =
            record::to_json(receipts::known_key_of(signer_, timefmt::now())).value() + "\n";
        ZORVIN_TRY_MAP(file.append(*ops_, line, true), fault);
        known.add(signer_.key_id(), signer_.public_key());
    }
    // Also takes in keys other runs have added. Both fields are set last, so after a failure above
    // the next emit tries again.
    known_ = std::move(known);
    key_recorded_ = true;
    return {};
}

std::expected<void, ReceiptError> ReceiptContext::flush() {
    // No open file means nothing has been appended since the context was made or last reread.
    if (!file_) {
        return {};
    }
    ZORVIN_TRY_MAP(file_->file.sync(*ops_), [](const fsops::FsError& e) {
        return ReceiptError::write("sync receipt: " + e.os_text());
    });
    return {};
}

}  // namespace zorvin::executor
