// What one fuzz driver provides and may use. A driver is one file
// <subsystem>/<reader>_fuzz.cpp below this folder, one per reader of outside
// bytes, defining seeds() and feed(); adding the file is all it takes: the
// build makes it the program fuzz_<reader> and, with the tests, the CTest test
// of that name (desktop/fuzz/ holds the page-call driver on the same engine).
// The shared engine (engine.cpp) supplies main(): it replays the kept
// regressions and the seeds, then feeds mutated inputs until its time is up,
// under a memory limit and a time limit per input. A crash, a sanitizer
// report, an exception that leaves feed(), a blow-up in memory, an input that
// takes too long or a property the driver finds broken (require) fails the
// run, and the input is kept in the findings folder. Once the reader is
// mended, the input goes into regressions/<reader>/, so every test run
// replays it from then on.
//
// Seeds are made in the driver (with the codecs' own libraries or the test
// support writers) or read from the tests' data, ZORVIN_TEST_DATA. Where a
// property of the answer is cheap to check (a round trip: what reads writes
// out the same and reads back equal), the driver states it with require().
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::fuzz {

// Small valid inputs, made by the driver itself, that mutation starts from.
std::vector<std::string> seeds();

// Hands one input to the reader. Every answer the reader gives is fine,
// errors included: only how it fails is under test.
void feed(std::string_view input);

// A property of the reader's answer, such as a round trip: when it does not
// hold, the input is kept as "broken-<hash>", `what` is shown and the run fails.
void require(bool holds, std::string_view what);

// For readers that take a path: the input written to this run's own file,
// named with `extension` (the readers choose their decoder by it).
std::filesystem::path input_file(std::string_view input, std::string_view extension);

// The bytes of a file a seed writer made.
std::string read_bytes(const std::filesystem::path& path);

// A scratch path with this extension for seed writers, in this run's own folder.
std::filesystem::path scratch_path(std::string_view name);

}  // namespace zorvin::fuzz
