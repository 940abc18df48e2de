// Which step of a crash-safe replacement failed, so the journal and the
// receipts file can each name it in their own words.
#pragma once

#include "zorvin/base/fsops.hpp"

namespace zorvin::executor::detail {

enum class WriteStep { Create, Write, Sync, Rename };

inline WriteStep write_step(const fsops::FsError& error) {
    const std::string& op = error.operation();
    if (op == "write temp" || op == "chmod temp" || op == "close temp") {
        return WriteStep::Write;
    }
    if (op == "sync temp") {
        return WriteStep::Sync;
    }
    if (op == "rename") {
        return WriteStep::Rename;
    }
    return WriteStep::Create;
}

}  // namespace zorvin::executor::detail
