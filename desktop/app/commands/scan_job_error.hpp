// Why a scan job ended without promoting its outputs: cancelled through its
// flag (seen by the worker between steps or by the pipeline inside a stage),
// or failed with the text the job's record keeps. The task records the first
// as cancelled and the second as failed, by kind.
//
// Plain value; thread-safe to copy and read.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace zorvin::desktop::commands {

class ScanJobError {
  public:
    enum class Kind { Cancelled, Failed };

    // "scan cancelled".
    static ScanJobError cancelled() { return {Kind::Cancelled, {}}; }
    // `text` as it is.
    static ScanJobError failed(std::string text) { return {Kind::Failed, std::move(text)}; }

    Kind kind() const { return kind_; }
    std::string message() const {
        return kind_ == Kind::Cancelled ? std::string(kCancelledText) : text_;
    }

    friend bool operator==(const ScanJobError&, const ScanJobError&) = default;

  private:
    static constexpr std::string_view kCancelledText = "scan cancelled";

    ScanJobError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace zorvin::desktop::commands
