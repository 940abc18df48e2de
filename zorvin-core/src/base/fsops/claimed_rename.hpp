// A rename that cannot replace another file where the file system offers
// neither RENAME_NOREPLACE nor hard links (FAT and exFAT, kernel or FUSE).
#pragma once

namespace zorvin::fsops::detail {

// Renames `from` in `from_dir` to `to` in `to_dir` only when `to` is free:
// the name is first claimed by creating an empty file there exclusively
// (O_EXCL, which every file system enforces), and the rename then replaces
// that claim alone, confirmed to be the empty file just made. An entry at
// `to` gives EEXIST and stays. Returns 0 or the errno; on failure the claim
// is gone and `from` is as it was.
int rename_onto_claim(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace zorvin::fsops::detail
