# What keeps a whole build of both trees within reach of a small machine:
# a compiler cache and a faster linker when they are installed, libraries
# compiled in batches of sources, and test code compiled for the build's speed
# rather than its own.

# ccache, when installed: paths are hashed relative to the source tree, so any
# other clone shares entries, but for the batched sources, whose generated batch
# files name their sources by absolute path.
# The test programs' precompiled header is cacheable only with these sloppiness
# settings (the header's macros and timestamps are hashed through the .gch).
find_program(ZORVIN_CCACHE ccache)
if(ZORVIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(zorvin_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
                      CCACHE_SLOPPINESS=pch_defines,time_macros ${ZORVIN_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${zorvin_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${zorvin_launcher})
endif()

# LLD links each of the many test programs (every one holds the whole core) in
# about half of the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZORVIN_HAVE_LLD)
if(ZORVIN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The code under test is the core, built with the tree's own optimisation; the
# test programs' own code is compiled unoptimised, which takes about half the
# time, and all of them share one precompiled header of GoogleTest and the
# standard library.
set(ZORVIN_TEST_CODE_OPTIONS -O0)
if(ZORVIN_BUILD_TESTS)
  set(zorvin_pch_source ${CMAKE_BINARY_DIR}/test_headers.cpp)
  file(CONFIGURE OUTPUT ${zorvin_pch_source} CONTENT "// Holds the test programs' precompiled header.\n")
  add_library(zorvin-test-headers OBJECT ${zorvin_pch_source})
  target_compile_options(zorvin-test-headers PRIVATE ${ZORVIN_TEST_CODE_OPTIONS})
  # The same definitions as the test programs, or GCC would refuse the header.
  target_link_libraries(zorvin-test-headers PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(zorvin-test-headers PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem> <fstream>
    <functional> <map> <memory> <optional> <set> <span> <sstream> <string> <string_view>
    <thread> <unordered_map> <utility> <variant> <vector>)
endif()

# zorvin_test_code(<target> [PCH]): compiles a test program's own sources as
# test code; PCH also gives it the shared precompiled header.
function(zorvin_test_code target)
  target_compile_options(${target} PRIVATE ${ZORVIN_TEST_CODE_OPTIONS})
  if("PCH" IN_LIST ARGN)
    target_precompile_headers(${target} REUSE_FROM zorvin-test-headers)
  endif()
endfunction()

# Batches of sources compiled as one (a unity build): the standard and library
# headers, and the templates a batch instantiates, are compiled once a batch
# rather than once a file, in under half the time. Turn it off for quick
# rebuilds of one file; every source still compiles on its own.
option(ZORVIN_UNITY_BUILD "Compile the libraries and test programs in batches of sources" ON)

# A batch lets one file lean on what an earlier one brought in (an include, a
# using-directive), which breaks once the batches shift. The tree that runs
# the page and window tests (not the sanitizer tree) checks it: the CTest
# `<target>_sources_alone` (dashes as underscores) reads each batched source
# of the library on its own, syntax only, nothing written (the target
# `<target>-sources-alone`, not built by default).
include(CMakeDependentOption)
cmake_dependent_option(ZORVIN_CHECK_SOURCES_ALONE "Test that each batched source compiles on its own" ON
                       "ZORVIN_UNITY_BUILD;ZORVIN_BUILD_TESTS;NOT ZORVIN_SANITIZE" OFF)

# zorvin_unity(<target> [<sources kept apart>...]): compiles the target's
# sources in batches, but for the ones named, which compile on their own.
function(zorvin_unity target)
  if(NOT ZORVIN_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARGN)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(NOT ZORVIN_CHECK_SOURCES_ALONE)
    return()
  endif()
  get_target_property(batched ${target} SOURCES)
  list(FILTER batched INCLUDE REGEX "\\.cpp$")
  if(ARGN)
    list(REMOVE_ITEM batched ${ARGN})
  endif()
  set(alone ${target}-sources-alone)
  add_library(${alone} OBJECT EXCLUDE_FROM_ALL ${batched})
  target_include_directories(${alone} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${alone} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${alone} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS> -fsyntax-only)
  target_link_libraries(${alone} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  # Syntax only: no object is written, so every run reads every source again.
  set_target_properties(${alone} PROPERTIES CXX_COMPILER_LAUNCHER "")
  string(REPLACE "-" "_" test ${target}_sources_alone)
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${alone})
  set_tests_properties(${test} PROPERTIES TIMEOUT 1800)
endfunction()

# zorvin_test_unity(<target>): compiles all of a test program's sources as one,
# so that two of its test files that define one name in one namespace (a
# fixture class, say, whose copies the linker would silently merge) are a
# compile error rather than tests run against the other file's fixture.
function(zorvin_test_unity target)
  if(ZORVIN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()
