// The receipt context: signer, receipts file and chain of one execution or
// rollback; each emit appends one signed line by replacing the whole file.

#include "execution/executor/read_file.hpp"
#include "execution/executor/write_steps.hpp"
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

std::expected<ReceiptContext, ReceiptError> ReceiptContext::from_env_for(
    const std::filesystem::path& journal, const receipts::KeyEnvironment& env, FileOps& ops) {
    auto config = receipts::KeyConfig::resolve(env);
    if (!config) {
        return std::unexpected(config.error());
    }
    auto signer = receipts::ReceiptSigner::load(*config);
    if (!signer) {
        return std::unexpected(signer.error());
    }
    return ReceiptContext(std::move(*signer), std::move(config->path),
                          receipt_path_for_journal(journal), ops);
}

std::expected<ReceiptContext, ReceiptError> ReceiptContext::resume_from_env_for(
    const std::filesystem::path& journal, const receipts::KeyEnvironment& env, FileOps& ops) {
    auto context = from_env_for(journal, env, ops);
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

std::expected<void, ReceiptError> ReceiptContext::reread() {
    signed_executes_.clear();
    auto bytes = read_existing(receipts_path_);
    if (!bytes) {
        return std::unexpected(read_failure(receipts_path_, bytes.error()));
    }
    if (!*bytes) {
        content_ = std::string();
        return {};
    }
    const std::string& text = **bytes;
    if (!text::is_valid_utf8(text)) {
        return std::unexpected(read_failure(receipts_path_, "stream did not contain valid UTF-8"));
    }
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!text::trim_white_space(line).empty()) {
            auto receipt = receipts::SignedReceipt::from_jsonl(line);
            if (!receipt) {
                return std::unexpected(receipt.error());
            }
            if (records_intent(*receipt) && signer_.signed_this(*receipt)) {
                signed_executes_.insert(execute_key(receipt->op_id, receipt->inputs_hash));
            }
            last = std::move(receipt->receipt_hash);
        }
        start = end + 1;
    }
    if (resumed_) {
        chain_.last_receipt_hash = std::move(last);
    }
    content_ = std::move(**bytes);
    return {};
}

std::expected<receipts::SignedReceipt, ReceiptError> ReceiptContext::emit(
    receipts::ReceiptOpType op_type, std::string_view op_id, std::string_view plan_id,
    std::string_view inputs_hash, std::string_view outputs_hash, receipts::ReceiptStatus status) {
    receipts::ReceiptOp op{op_type,
                           std::string(op_id),
                           std::string(plan_id),
                           std::string(inputs_hash),
                           std::string(outputs_hash),
                           status};
    auto receipt = chain_.append_at(std::move(op), signer_, timefmt::now());
    if (!receipt) {
        return std::unexpected(receipt.error());
    }
    if (const auto parent = receipts_path_.parent_path(); !parent.empty()) {
        if (auto made = ops_->create_directories(parent); !made) {
            return std::unexpected(
                ReceiptError::write("create receipt dir: " + made.error().os_text()));
        }
    }
    if (!content_) {
        auto bytes = read_existing(receipts_path_);
        if (!bytes) {
            return std::unexpected(read_failure(receipts_path_, bytes.error()));
        }
        content_ = bytes->value_or(std::string());
    }
    auto line = receipt->to_jsonl();
    if (!line) {
        return std::unexpected(line.error());
    }
    // Appended in place and taken back on failure, so each emit copies
    // nothing but the new line before writing the whole file.
    const std::size_t old_size = content_->size();
    // A last line without a line feed (a hand edit) reads as a line; the new
    // line must not be joined to it, or the file no longer reads.
    if (!content_->empty() && content_->back() != '\n') {
        content_->push_back('\n');
    }
    content_->append(*line);
    content_->push_back('\n');
    if (auto written = ops_->write_atomically(receipts_path_, *content_); !written) {
        content_->resize(old_size);
        const std::string os = written.error().os_text();
        switch (detail::write_step(written.error())) {
            case detail::WriteStep::Create:
                return std::unexpected(ReceiptError::write("create receipt temp: " + os));
            case detail::WriteStep::Write:
                return std::unexpected(ReceiptError::write("write receipt temp: " + os));
            case detail::WriteStep::Sync:
                return std::unexpected(ReceiptError::write("sync receipt temp: " + os));
            case detail::WriteStep::Rename:
                return std::unexpected(ReceiptError::write("rename receipt into place: " + os));
        }
    }
    return receipt;
}

}  // namespace zorvin::executor
