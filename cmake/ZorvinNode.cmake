# NODE_EXECUTABLE and NPM_EXECUTABLE: the Node.js and npm on PATH at this
# configure (<name>-NOTFOUND when there is none). They are kept out of the
# cache, and a cache entry left by an earlier configure is dropped, so a
# Node.js installed, upgraded or moved since then is the one the build uses;
# scripts/build configures on every run.
unset(NODE_EXECUTABLE CACHE)
unset(NPM_EXECUTABLE CACHE)
find_program(NODE_EXECUTABLE node NO_CACHE)
find_program(NPM_EXECUTABLE npm NO_CACHE)
