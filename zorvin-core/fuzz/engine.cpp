// main() of every fuzz driver: regressions, then seeds, then mutants until
// the time is up.
//
//   fuzz_<reader> [--seconds N] [--seed N] [--regressions DIR] [--findings DIR]
//
// --seconds 0 (the default) only replays the regressions (in name order) and
// the seeds; --seed makes a run's mutants repeatable. Mutants start mostly
// from a seed or regression, sometimes from a recent mutant, and are at most
// 1 MiB. Limits: 10 s of processor time an input; memory, under AddressSanitizer (whose shadow
// memory rules out an address-space limit), one allocation over 1 GiB or
// 2 GiB resident, otherwise 4 GiB of address space. A failing input is kept
// as <findings>/<kind>-<hash>, kind crash, slow, exception, leak or broken;
// the failure handlers write it with plain system calls, so a dying process
// still leaves its input behind. Leaks are looked for right after each
// regression and seed, so such an input is kept with its leak; a mutant's
// leak is reported when the program ends, without its input.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver.hpp"
#include "mutator.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

// The memory limit under AddressSanitizer, whose shadow memory rules out an
// address-space limit: one allocation above 1 GiB, or 2 GiB resident, ends
// the run with a report. Other options may still come from ASAN_OPTIONS.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=1024:hard_rss_limit_mb=2048:allocator_may_return_null=0";
}
#endif

namespace zorvin::fuzz {
namespace {

namespace fs = std::filesystem;

// Without the sanitizer: the address space, for the same purpose.
constexpr rlim_t kAddressSpaceLimit = rlim_t{4} << 30;
// One input may take this much processor time; a slower one is a finding of
// its own. Processor time, not the clock's: a loaded machine must not turn a
// quick input into a finding.
constexpr long kSecondsPerInput = 10;
constexpr std::size_t kMaxInputBytes = std::size_t{1} << 20;
constexpr std::size_t kRecentMutants = 64;

struct Options {
    double seconds = 0;
    std::uint64_t seed = 1;
    fs::path regressions;
    fs::path findings = "fuzz-findings";
};

// What the failure handlers read: the input being fed and where to keep it.
const char* current_data = nullptr;
std::size_t current_size = 0;
char findings_prefix[4096] = "";

std::uint64_t fnv1a(const char* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return h;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: writes the current input as <findings>/<kind>-<hash>.
void keep_current(const char* kind) {
    if (current_data == nullptr || findings_prefix[0] == '\0')
        return;
    char path[4200];
    char hex[17];
    std::uint64_t h = fnv1a(current_data, current_size);
    for (int i = 15; i >= 0; --i, h >>= 4)
        hex[i] = "0123456789abcdef"[h & 0xf];
    hex[16] = '\0';
    std::size_t n = 0;
    for (const char* part :
         {static_cast<const char*>(findings_prefix), "/", kind, "-", static_cast<const char*>(hex)})
        for (; *part != '\0' && n + 1 < sizeof path; ++part)
            path[n++] = *part;
    path[n] = '\0';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    write_all(fd, current_data, current_size);
    ::close(fd);
    const char note[] = "fuzz: the failing input is kept as ";
    write_all(2, note, sizeof note - 1);
    write_all(2, path, n);
    write_all(2, "\n", 1);
}

#if defined(__SANITIZE_ADDRESS__)
void on_death() {
    keep_current("crash");
}
#else
void on_signal(int signal_number) {
    keep_current("crash");
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}
#endif

void on_too_slow(int) {
    keep_current("slow");
    const char note[] = "fuzz: one input took longer than the limit\n";
    write_all(2, note, sizeof note - 1);
    ::_exit(1);
}

void on_terminate() {
    keep_current("exception");
    const char note[] = "fuzz: an exception left the reader\n";
    write_all(2, note, sizeof note - 1);
    std::abort();
}

// 0 turns the limit off.
void set_time_limit(long seconds) {
    const itimerval limit{{0, 0}, {seconds, 0}};
    ::setitimer(ITIMER_PROF, &limit, nullptr);
}

void install_handlers() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(on_death);
#else
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::signal(s, on_signal);
    rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    ::signal(SIGPROF, on_too_slow);
    std::set_terminate(on_terminate);
}

// `check_leaks`: look for leaks right after this input, so one found is
// kept with it (done for the regressions and seeds; a leak of a mutant is
// still reported when the program ends, without its input).
void run_one(const std::string& input, bool check_leaks = false) {
    current_data = input.data();
    current_size = input.size();
    set_time_limit(kSecondsPerInput);
    feed(input);
    set_time_limit(0);
#if defined(__SANITIZE_ADDRESS__)
    if (check_leaks && __lsan_do_recoverable_leak_check() != 0) {
        keep_current("leak");
        std::_Exit(1);
    }
#else
    (void)check_leaks;
#endif
    current_data = nullptr;
}

std::vector<std::string> regressions_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const fs::path& file : files)
        out.push_back(read_bytes(file));
    return out;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--seconds")
            options.seconds = std::strtod(value, nullptr);
        else if (name == "--seed")
            options.seed = std::strtoull(value, nullptr, 10);
        else if (name == "--regressions")
            options.regressions = value;
        else if (name == "--findings")
            options.findings = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

fs::path& run_folder() {
    static fs::path folder;
    return folder;
}

void remove_run_folder() {
    std::error_code ec;
    if (!run_folder().empty())
        fs::remove_all(run_folder(), ec);
}

}  // namespace

void require(bool holds, std::string_view what) {
    if (holds)
        return;
    keep_current("broken");
    std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path scratch_path(std::string_view name) {
    if (run_folder().empty()) {
        std::string pattern = (fs::temp_directory_path() / "zorvin-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: cannot make a scratch folder");
            std::exit(2);
        }
        run_folder() = pattern;
        std::atexit(remove_run_folder);
    }
    return run_folder() / name;
}

fs::path input_file(std::string_view input, std::string_view extension) {
    const fs::path path = scratch_path("input." + std::string(extension));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(input.data(), static_cast<std::streamsize>(input.size()));
    return path;
}

}  // namespace zorvin::fuzz

int main(int argc, char** argv) {
    using namespace zorvin::fuzz;
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds N] [--seed N] [--regressions DIR] [--findings DIR]\n",
                     argv[0]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.findings, ec);
    const std::string prefix = std::filesystem::absolute(options.findings).string();
    std::strncpy(findings_prefix, prefix.c_str(), sizeof findings_prefix - 1);
    install_handlers();

    const std::vector<std::string> kept = regressions_in(options.regressions);
    for (const std::string& input : kept)
        run_one(input, true);
    const std::vector<std::string> starts = seeds();
    for (const std::string& input : starts)
        run_one(input, true);

    Mutator mutator(options.seed);
    std::deque<std::string> recent;
    std::vector<std::string> pool = starts;
    pool.insert(pool.end(), kept.begin(), kept.end());
    std::uint64_t mutants = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options.seconds));
    while (!pool.empty() && std::chrono::steady_clock::now() < deadline) {
        // Mostly from a seed, sometimes from a recent mutant, so that edits pile up.
        const bool from_recent = !recent.empty() && mutator.below(4) == 0;
        const std::string& base =
            from_recent ? recent[mutator.below(recent.size())] : pool[mutator.below(pool.size())];
        std::string input = mutator.mutate(base, pool, kMaxInputBytes);
        run_one(input);
        ++mutants;
        recent.push_back(std::move(input));
        if (recent.size() > kRecentMutants)
            recent.pop_front();
    }
    std::printf("fuzz: %zu regressions, %zu seeds, %llu mutants (seed %llu), no failure\n",
                kept.size(), starts.size(), static_cast<unsigned long long>(mutants),
                static_cast<unsigned long long>(options.seed));
    return 0;
}
