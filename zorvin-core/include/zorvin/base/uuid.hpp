// Random identifiers: node, cluster, plan and run ids, and the unique parts of
// temporary file names.
#pragma once

#include <string>

namespace zorvin::uuid {

// A fresh random version 4 UUID in hyphenated lower-case text
// (8-4-4-4-12 hexadecimal digits, 36 characters), from the operating
// system's cryptographic random source (libsodium's randombytes_buf). Bytes
// are drawn 4 KiB at a time into a block per thread and handed out 16 at a
// time, so a million ids cost a few thousand kernel calls; a forked child
// draws a fresh block rather than repeat its parent's next ids. Safe to call
// from any thread. Ends the process if libsodium cannot be initialised
// (src/base/sodium_init.hpp), rather than hand out identifiers that are not
// random.
std::string new_v4();

}  // namespace zorvin::uuid
