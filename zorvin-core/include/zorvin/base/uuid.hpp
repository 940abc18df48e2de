// Random identifiers: node, cluster, plan and run ids, and the unique parts of
// temporary file names.
#pragma once

#include <string>

namespace zorvin::uuid {

// A fresh random version 4 UUID in hyphenated lower-case text
// (8-4-4-4-12 hexadecimal digits, 36 characters), from the operating
// system's cryptographic random source. Safe to call from any thread. Ends
// the process if the random source cannot be set up, rather than hand out
// identifiers that are not random.
std::string new_v4();

}  // namespace zorvin::uuid
