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
std::expected<std::optional<std::string>, std::string> read_existing(
    const std::filesystem::path& path) {
    auto bytes = detail::read_record_file(path);
    if (!bytes) {
        if (bytes.error().missing) {
            return std::optional<std::string>();
        }
        return std::unexpected(std::move(bytes.error().text));
    }
    return std::optional<std::string>(std::move(*bytes));
}

ReceiptError read_failure(const std::filesystem::path& path, const std::string& why) {
    return ReceiptError::write("read receipt file " + paths::display(path) + ": " + why);
}

}  // namespace

ReceiptContext::ReceiptContext(receipts::ReceiptSigner signer, std::filesystem::path key_file,
                               std::filesystem::path receipts_path, FileOps& ops)
    : signer_(std::move(signer)),
      key_file_(std::move(key_file)),
      receipts_path_(std::move(receipts_path)),
      ops_(&ops) {}

ReceiptContext::ReceiptContext(ReceiptContext&&) noexcept = default;
ReceiptContext::~ReceiptContext() = default;

namespace {

// The keys the application has signed with, the signer's added (appended and
// flushed) when it is new.
std::expected<receipts::KnownKeys, ReceiptError> remember_key(const std::filesystem::path& path,
                                                              const receipts::ReceiptSigner& signer,
                                                              FileOps& ops) {
    const auto fault = [&](const std::string& why) {
        return std::unexpected(
            ReceiptError::write("known signing keys " + paths::display(path) + ": " + why));
    };
    auto bytes = read_existing(path);
    if (!bytes) {
        return fault(bytes.error());
    }
    const std::string text = bytes->value_or(std::string());
    // Only whole lines count: a line torn by a crash was never relied on.
    const std::size_t whole = text.rfind('\n') + 1;
    std::vector<receipts::KnownKey> lines;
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
    if (known.holds(signer.key_id())) {
        return known;
    }
    if (const auto parent = path.parent_path(); !parent.empty()) {
        if (auto made = ops.create_directories(parent); !made) {
            return fault(made.error().os_text());
        }
    }
    auto file = detail::AppendFile::open(path, whole);
    if (!file) {
        return fault(file.error().os_text());
    }
    const std::string line =
        record::to_json(receipts::known_key_of(signer, timefmt::now())).value() + "\n";
    if (auto written = file->append(ops, line, true); !written) {
        return fault(written.error().os_text());
    }
    known.add(signer.key_id(), signer.public_key());
    return known;
}

}  // namespace

std::expected<ReceiptContext, ReceiptError> ReceiptContext::from_env_for(
    const std::filesystem::path& journal, const receipts::KeyEnvironment& env, FileOps& ops,
    const std::filesystem::path& known_keys) {
    auto config = receipts::KeyConfig::resolve(env);
    if (!config) {
        return std::unexpected(config.error());
    }
    auto signer = receipts::ReceiptSigner::load(*config);
    if (!signer) {
        return std::unexpected(signer.error());
    }
    receipts::KnownKeys known;
    if (!known_keys.empty()) {
        known = ZORVIN_TRY(remember_key(known_keys, *signer, ops));
    }
    ReceiptContext context(std::move(*signer), std::move(config->path),
                           receipt_path_for_journal(journal), ops);
    context.known_ = std::move(known);
    return context;
}

std::expected<ReceiptContext, ReceiptError> ReceiptContext::resume_from_env_for(
    const std::filesystem::path& journal, const receipts::KeyEnvironment& env, FileOps& ops,
    const std::filesystem::path& known_keys) {
    auto context = from_env_for(journal, env, ops, known_keys);
    if (!context) {
        return context;
    }
    context->resumed_ = true;
    if (auto read = context->reread(); !read) {
        return std::unexpected(read.error());
    }
    return context;
}

namespace {

std::string execute_key(std::string_view op_id, std::string_view digest) {
    std::string key;
    key.reserve(op_id.size() + 1 + digest.size());
    key.append(op_id).append(1, '\n').append(digest);
    return key;
}

bool records_intent(const receipts::SignedReceipt& receipt) {
    return receipt.op_type == receipts::ReceiptOpType::Execute &&
           (receipt.status == receipts::ReceiptStatus::Pending ||
            receipt.status == receipts::ReceiptStatus::Complete);
}

}  // namespace

bool ReceiptContext::holds_signed_execute(std::string_view op_id, std::string_view digest) const {
    return signed_executes_.contains(execute_key(op_id, digest));
}

std::optional<std::string> ReceiptContext::unknown_signer(std::string_view op_id,
                                                          std::string_view digest) const {
    const auto found = unknown_signers_.find(execute_key(op_id, digest));
    if (found == unknown_signers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<receipts::SignedReceipt> ReceiptContext::settle_end(std::string_view text) {
    // The bytes after the last line feed: a last line a hand edit left
    // without one (white space, or a receipt), or a receipt torn by a crash
    // mid-write, which no step relied on (each is flushed before the step it
    // records) and is dropped.
    const std::size_t after_last_feed = text.rfind('\n') + 1;  // 0 when none
    const std::string_view rest = text.substr(after_last_feed);
    whole_bytes_ = text.size();
    needs_line_feed_ = !rest.empty();
    if (rest.empty() || !text::is_valid_utf8(rest)) {
        if (!rest.empty()) {
            whole_bytes_ = after_last_feed;
            needs_line_feed_ = false;
        }
        return std::nullopt;
    }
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

std::expected<void, ReceiptError> ReceiptContext::reread() {
    signed_executes_.clear();
    unknown_signers_.clear();
    auto bytes = read_existing(receipts_path_);
    if (!bytes) {
        return std::unexpected(read_failure(receipts_path_, bytes.error()));
    }
    file_.reset();
    if (!*bytes) {
        whole_bytes_ = 0;
        needs_line_feed_ = false;
        return {};
    }
    const std::string_view text = **bytes;
    const std::size_t after_last_feed = text.rfind('\n') + 1;  // 0 when none
    if (!text::is_valid_utf8(text.substr(0, after_last_feed))) {
        return std::unexpected(read_failure(receipts_path_, "stream did not contain valid UTF-8"));
    }
    std::optional<std::string> last;
    const auto take = [&](const receipts::SignedReceipt& receipt) {
        if (records_intent(receipt)) {
            const std::string key = execute_key(receipt.op_id, receipt.inputs_hash);
            if (signer_.signed_this(receipt) || known_.signed_by_known(receipt)) {
                signed_executes_.insert(key);
            } else if (receipt.key_id != signer_.key_id() && !known_.holds(receipt.key_id)) {
                unknown_signers_.emplace(key, receipt.key_id);
            }
        }
        last = receipt.receipt_hash;
    };
    std::size_t start = 0;
    while (start < after_last_feed) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!text::trim_white_space(line).empty()) {
            auto receipt = receipts::SignedReceipt::from_jsonl(line);
            if (!receipt) {
                return std::unexpected(receipt.error());
            }
            take(*receipt);
        }
        start = end + 1;
    }
    if (auto hand_edited = settle_end(text)) {
        take(*hand_edited);
    }
    if (resumed_) {
        chain_.last_receipt_hash = std::move(last);
    }
    return {};
}

std::expected<receipts::SignedReceipt, ReceiptError> ReceiptContext::emit(
    receipts::ReceiptOpType op_type, std::string_view op_id, std::string_view plan_id,
    std::string_view inputs_hash, std::string_view outputs_hash, receipts::ReceiptStatus status,
    Flush flush) {
    if (!whole_bytes_) {
        // Only where the file ends is needed: its bytes are not read as
        // receipts here.
        auto bytes = read_existing(receipts_path_);
        if (!bytes) {
            return std::unexpected(read_failure(receipts_path_, bytes.error()));
        }
        (void)settle_end(bytes->value_or(std::string()));
    }
    receipts::ReceiptOp op{op_type,
                           std::string(op_id),
                           std::string(plan_id),
                           std::string(inputs_hash),
                           std::string(outputs_hash),
                           status};
    auto receipt = ZORVIN_TRY(chain_.append_at(std::move(op), signer_, timefmt::now()));
    if (!file_) {
        if (const auto parent = receipts_path_.parent_path(); !parent.empty()) {
            if (auto made = ops_->create_directories(parent); !made) {
                return std::unexpected(
                    ReceiptError::write("create receipt dir: " + made.error().os_text()));
            }
        }
        auto opened = detail::AppendFile::open(receipts_path_, *whole_bytes_);
        if (!opened) {
            return std::unexpected(ReceiptError::write("open receipt file " +
                                                       paths::display(receipts_path_) + ": " +
                                                       opened.error().os_text()));
        }
        file_ = std::make_unique<AppendLog>(std::move(*opened));
    }
    std::string line = needs_line_feed_ ? "\n" : "";
    line += ZORVIN_TRY(receipt.to_jsonl());
    line += '\n';
    if (auto written = file_->file.append(*ops_, line, flush == Flush::Now); !written) {
        const std::string step = written.error().operation() == "sync" ? "sync" : "append";
        return std::unexpected(
            ReceiptError::write(step + " receipt: " + written.error().os_text()));
    }
    needs_line_feed_ = false;
    whole_bytes_ = file_->file.size();
    return receipt;
}

std::expected<void, ReceiptError> ReceiptContext::flush() {
    if (!file_) {
        return {};
    }
    if (auto synced = file_->file.sync(*ops_); !synced) {
        return std::unexpected(ReceiptError::write("sync receipt: " + synced.error().os_text()));
    }
    return {};
}

}  // namespace zorvin::executor
