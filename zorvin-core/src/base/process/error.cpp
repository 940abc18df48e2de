/*
 * Builds the text of a ProcessError from its kind, the program, the step text and the system error
 * number.
 */
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/process.hpp"

namespace zorvin::process {

std::string ProcessError::message() const {
    const std::string cause = errnum_ != 0 ? os_error::describe(errnum_) : std::string{};
    const std::string context = step_.empty() ? std::string{} : step_ + ": ";
    switch (kind_) {
        case ProcessErrorKind::NotFound:
            // An errnum_ of 0 means no system error to report, so the message names the PATH
            // search instead.
            return errnum_ != 0 ? "program not found: " + program_ + ": " + context + cause
                                : "program not found on PATH: " + program_;
        case ProcessErrorKind::CannotStart:
            return "cannot start " + program_ + ": " + context + cause;
        // Here step_ ends the message, so it goes in without the colon that context adds.
        case ProcessErrorKind::InvalidArgument:
            return "cannot start " + program_ + ": " + step_;
        case ProcessErrorKind::Io:
            return "running " + program_ + ": " + context + cause;
    }
    return "process error";
}

}  // namespace zorvin::process
