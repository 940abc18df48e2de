// The one way an operating-system error number becomes text in a message:
// the system's description followed by " (os error N)", so every module
// reports the same failure the same way.
#pragma once

#include <string>

namespace zorvin::os_error {

// "No such file or directory (os error 2)" for ENOENT; "Unknown error (os
// error N)" for a number the system has no text for. The text is the same in
// every locale and on every thread.
std::string describe(int errnum);

}  // namespace zorvin::os_error
