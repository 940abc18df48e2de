# Every third-party library the build uses, found once here so the module
# CMake files only name imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
# oneTBB: the data-parallel pool of the scanner's per-file phase.
find_package(TBB REQUIRED)
pkg_check_modules(IMAGE_CODECS REQUIRED IMPORTED_TARGET libjpeg libpng libwebp libtiff-4)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
if(ZORVIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZORVIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
