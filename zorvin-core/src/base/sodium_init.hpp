// libsodium must be initialised once before its random source or its
// signatures are used; every caller inside the library goes through here.
#pragma once

namespace zorvin::detail {

// Initialises libsodium on first call; later and concurrent calls wait for
// and reuse that result. Ends the process when initialisation fails, since
// no key or identifier may then be made.
void ensure_sodium();

}  // namespace zorvin::detail
