/*
 * Builds small directory trees in temporary folders, scans them, and compares the records, skipped
 * entries, log lines and progress reports with values worked out by hand or computed a second way.
 * Most tests go through one helper that takes a configuration, captures standard error while the
 * scan runs, and returns the result together with the log. Tests of order set the scan's output
 * against what a plain directory iterator lists for the same tree. Others call the walk or the
 * last-used probe directly, where a bound, a stop or a tool's answer has to be controlled. Thread
 * limits, permissions and cancel flags must be set before the scan they are meant to affect.
 */
#include "zorvin/scan/scanner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "scan/scanner/walk.hpp"
#include "support/image_files.hpp"
#include "support/scanned_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::scanner {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

ScanConfig config_for(const fs::path& root, ScanMode mode) {
    ScanConfig config;
    config.root = root;
    config.volume_id = "vol-1";
    config.sacred_paths.patterns = {"**/.ssh/**"};
    config.sacred_paths.database_extensions = {"sqlite"};
    config.mode = mode;
    return config;
}

// What one scan left behind. The result is absent when the scan was cancelled, while the log still
// holds whatever had been written up to then.
struct Scan {
    std::optional<ScanResult> result;
    std::string log;  // standard error
};

// Runs one scan with standard error captured. Google Test allows one such capture at a time, so a
// caller must not hold its own around this call. A checkpoint that is absent and one that is
// present but empty are different inputs: the log tells them apart.
Scan run(const ScanConfig& config,
         const std::optional<std::vector<store::CheckpointEntry>>& checkpoint = std::nullopt,
         ScanControls controls = {}) {
    ::testing::internal::CaptureStderr();
    auto result = scan_with_controls(config, checkpoint, std::move(controls));
    // The log is taken after the scan has returned, so its closing lines are included.
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
}

// Sorted, so that a test can write its expected list without knowing the order in which the file
// system lists entries. That also means it proves nothing about order; scan_order is for that.
std::vector<std::string> relative_paths(const ScanResult& result) {
    std::vector<std::string> out;
    for (const auto& file : result.files) {
        out.push_back(file.relative_path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Splits at each newline and drops the newline itself. Text after the last newline is left out:
// "a\nb\nc" gives "a" and "b", and an empty log gives no lines.
std::vector<std::string> lines(const std::string& log) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(log.substr(start, nl - start));
    }
    return out;
}

// Files and skipped entries in the order a scan gives them.
struct RecordOrder {
    // Full paths of the records, left unsorted because their sequence is what gets compared.
    std::vector<std::string> files;
    // Path and message of each skipped entry, in a list of their own: how files and errors fall
    // between one another is not recorded here.
    std::vector<std::pair<std::string, std::string>> errors;
};

// The order a scan should give: that of a directory iterator, which lists in
// the file system's order.
template <class Iterator>
RecordOrder listing_order(Iterator entries, const std::function<bool(const fs::path&)>& is_alias) {
    RecordOrder out;
    for (const auto& entry : entries) {
        // The order of these tests matters. Asking an entry whether it is a regular file follows
        // links, so a link to a file would count as a file if it were not caught first. Aliases
        // are regular files on disk and must be caught before that question too. Directories and
        // pipes match no branch and leave no trace.
        if (entry.is_symlink()) {
            out.errors.emplace_back(entry.path().string(), "symlink skipped (not followed)");
        } else if (is_alias(entry.path())) {
            out.errors.emplace_back(entry.path().string(), "macos alias skipped (not followed)");
        } else if (entry.is_regular_file()) {
            out.files.push_back(entry.path().string());
        }
    }
    return out;
}

// The scan's side of the comparison with listing_order, in the same shape and without sorting, so
// that equality covers the sequence as well as the content.
RecordOrder scan_order(const ScanResult& result) {
    RecordOrder out;
    for (const auto& file : result.files) {
        out.files.push_back(file.path.string());
    }
    for (const auto& error : result.errors) {
        out.errors.emplace_back(error.path.string(), error.message);
    }
    return out;
}

TEST(Scanner, EmptyRootGivesOneDirectoryAndZeroLines) {
    TempDir dir;
    auto scan = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(scan.result);
    EXPECT_TRUE(scan.result->files.empty());
    EXPECT_EQ(scan.result->dir_count, 1u);
    EXPECT_EQ(scan.result->scan_mode, "full");
    // The root itself is counted, as one entry and one directory, so even an empty tree does not
    // report zero. The whole log is compared, which also rules out any extra line.
    EXPECT_EQ(lines(scan.log),
              (std::vector<std::string>{"[walk] complete: 1 entries, 1 dirs | 0:00",
                                        "[scan] processing 0 files (mode: full, checkpoint: no)",
                                        "[scan] complete: 0 files, 0 B | 0:00",
                                        "[scan] checkpoint: 0 files skipped, 0 freshly scanned"}));
}

// root/f1, root/a/f2, root/a/b/f3, root/a/b/c/f4, root/a/b/c/d/f5
void deep_tree(const TempDir& dir) {
    fs::path p = dir.path();
    write_file(p / "f1.txt", "1");
    for (auto [name, file] :
         {std::pair{"a", "f2.txt"}, {"b", "f3.txt"}, {"c", "f4.txt"}, {"d", "f5.txt"}}) {
        // The path grows by one name per round, so the folders nest instead of lying side by side:
        // the first round writes a/f2.txt, the second a/b/f3.txt, and the last a/b/c/d/f5.txt.
        p /= name;
        fs::create_directory(p);
        write_file(p / file, file);
    }
}

TEST(Scanner, ModesDecideDepthAndHashing) {
    struct Row {
        ScanMode mode;
        std::string name;
        std::vector<std::string> files;
        std::uint64_t dirs;
        std::uint64_t not_entered;
        bool hashed;
    };
    // Written in sorted order because it is compared with relative_paths, which sorts:
    // "a/b/c/d/f5.txt" comes before "a/b/c/f4.txt" since d sorts before f.
    const std::vector<std::string> all{"a/b/c/d/f5.txt", "a/b/c/f4.txt", "a/b/f3.txt", "a/f2.txt",
                                       "f1.txt"};
    // A folder beyond the depth cap is still counted as a directory, though not entered. With a
    // cap of 2 the root, a, a/b and a/b/c make 4, and a/b/c is the one not entered. With a cap of
    // 0 the root and a make 2, and a is not entered. Without a cap all 5 are entered.
    const Row rows[] = {
        {QuickInventory{2}, "quick_inventory", {"a/b/f3.txt", "a/f2.txt", "f1.txt"}, 4, 1, false},
        {QuickInventory{0}, "quick_inventory", {"f1.txt"}, 2, 1, false},
        {MetadataOnly{}, "metadata_only", all, 5, 0, false},
        {Full{}, "full", all, 5, 0, true},
    };
    TempDir dir;
    deep_tree(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(mode_log_name(row.mode)) + " " + std::to_string(row.dirs));
        auto scan = run(config_for(dir.path(), row.mode));
        ASSERT_TRUE(scan.result);
        EXPECT_EQ(scan.result->scan_mode, row.name);
        EXPECT_EQ(relative_paths(*scan.result), row.files);
        EXPECT_EQ(scan.result->dir_count, row.dirs);
        EXPECT_EQ(scan.result->dirs_not_entered, row.not_entered);
        for (const auto& file : scan.result->files) {
            EXPECT_EQ(file.blake3_hash.has_value(), row.hashed) << file.relative_path;
            EXPECT_FALSE(file.blake3_hash_is_sampled);
        }
        // The log must admit partial coverage exactly when a folder was left out. A full walk that
        // carried the note would be as wrong as a capped one without it.
        bool noted = scan.log.find(" NOT entered \u2014 depth cap; coverage is partial) | ") !=
                     std::string::npos;
        EXPECT_EQ(noted, row.not_entered > 0);
    }
}

TEST(Scanner, LinksAreSkippedHardLinksAndSparseFilesAreKept) {
    TempDir dir;
    write_file(dir / "target.txt", "target");
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "inner.txt", "inner");
    fs::create_symlink(dir / "target.txt", dir / "file-link");
    fs::create_directory_symlink(dir / "sub", dir / "dir-link");
    ASSERT_EQ(::link((dir / "target.txt").c_str(), (dir / "hard.txt").c_str()), 0);
    {
        int fd = ::open((dir / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Extending the file leaves a hole, and the single byte written at the last offset, 4 MiB
        // less one, takes up real space only at the end. The size is therefore 4 MiB while the
        // allocated size is far smaller, on a file system that supports holes.
        ASSERT_EQ(::ftruncate(fd, 4 << 20), 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, (4 << 20) - 1), 1);
        ::close(fd);
    }
    auto scan = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(scan.result);
    const auto& r = *scan.result;
    EXPECT_EQ(relative_paths(r),
              (std::vector<std::string>{"hard.txt", "sparse.bin", "sub/inner.txt", "target.txt"}));
    // Keyed by file name, since the order in which the two links are met depends on the file
    // system.
    std::map<std::string, std::string> errors;
    for (const auto& e : r.errors) {
        errors[e.path.filename().string()] = e.message;
    }
    EXPECT_EQ(errors,
              (std::map<std::string, std::string>{{"file-link", "symlink skipped (not followed)"},
                                                  {"dir-link", "symlink skipped (not followed)"}}));
    EXPECT_EQ(r.dir_count, 2u);
    // Eight entries: the root, target.txt, sub, sub/inner.txt, the two links, hard.txt and
    // sparse.bin. Skipped links count as entries, but the link to a directory does not count as a
    // directory, which leaves the root and sub.
    EXPECT_NE(scan.log.find("[walk] complete: 8 entries, 2 dirs | "), std::string::npos);
    EXPECT_EQ(testing::find_scanned(r, "hard.txt")->blake3_hash,
              testing::find_scanned(r, "target.txt")->blake3_hash);

    const ScannedFile* sparse = testing::find_scanned(r, "sparse.bin");
    EXPECT_EQ(sparse->size, 4u << 20);
    EXPECT_LT(sparse->allocated_size, sparse->size);
    EXPECT_EQ(r.sparse_file_count, 1u);
    EXPECT_EQ(r.sparse_bytes, sparse->size - sparse->allocated_size);
    EXPECT_EQ(r.file_count, 4u);
    // A hard link is a file of its own for the totals, so the 6 bytes of target.txt are counted
    // again for hard.txt. The last 5 are those of inner.txt.
    EXPECT_EQ(r.total_size_bytes, (4u << 20) + 6 + 6 + 5);
}

// Directories are read ahead in parallel; what the scan hands on must still
// be the depth-first listing order a one-thread walk gives, files and skipped
// entries interleaved as they were met.
TEST(Scanner, RecordsKeepDepthFirstListingOrderWithAliasesAndLinksInPlace) {
    TempDir dir;
    for (int a = 0; a < 6; ++a) {
        fs::path outer = dir / ("d" + std::to_string(a));
        fs::create_directory(outer);
        write_file(outer / "first.txt", "x");
        for (int b = 0; b < 5; ++b) {
            fs::path inner = outer / ("e" + std::to_string(b));
            fs::create_directories(inner / "deep");
            for (int f = 0; f < 4; ++f) {
                // The sizes are 0, 7, 14 and 21 bytes, so empty files take part in the order as
                // well.
                write_file(inner / ("f" + std::to_string(f) + ".bin"), std::string(f * 7, 'a'));
            }
            write_file(inner / "deep" / "leaf.txt", "leaf");
        }
        // The length is given because the text holds zero bytes: without it the string would end
        // after "book". The 12 bytes are "book", four zeros and "mark", with "tail" following
        // them.
        write_file(outer / "bookmark", std::string("book\0\0\0\0mark", 12) + "tail");
        write_file(outer / "old-alias", "alis and more");
        write_file(outer / "short", "ali");  // too short for any alias header
        // An empty file that is still expected among the aliases, so its name has to be enough to
        // decide.
        write_file(outer / "named.alias", "");
        fs::create_symlink(outer / "first.txt", outer / "link");
    }
    const std::set<std::string> aliases{"bookmark", "old-alias", "named.alias"};
    // The iterator visits a folder's content right after the folder itself and does not descend
    // into links by default, which is the sequence the walk has to keep. It reads the same
    // unchanged tree as the scan, so both see the file system's own order.
    const RecordOrder want =
        listing_order(fs::recursive_directory_iterator(dir.path()),
                      [&](const fs::path& path) { return aliases.contains(path.filename()); });
    for (ScanMode mode : {ScanMode{MetadataOnly{}}, ScanMode{Full{}}}) {
        SCOPED_TRACE(std::string(mode_log_name(mode)));
        auto scan = run(config_for(dir.path(), mode));
        ASSERT_TRUE(scan.result);
        const RecordOrder got = scan_order(*scan.result);
        EXPECT_EQ(got.files, want.files);
        EXPECT_EQ(got.errors, want.errors);
        // The root, plus 6 outer folders that each bring themselves, 5 inner folders and 5 folders
        // named deep: 1 + 6 * 11 = 67.
        EXPECT_EQ(scan.result->dir_count, 1u + 6 * (1 + 5 * 2));
        EXPECT_EQ(testing::find_scanned(*scan.result, "d0/short")->size, 3u);
    }
}

// A directory large enough to have its entries read on several threads,
// with files on both sides of the size the walk hashes itself: the records
// keep the listing order, links, aliases and a pipe are handled in place, and
// every hash is that of the whole content, whoever read it.
TEST(Scanner, LargeDirectoryKeepsListingOrderAndHashesWholeContents) {
    TempDir dir;
    // The sizes 3 and 4 lie on either side of the length of a four-byte alias mark, and 65'535 to
    // 65'537 surround 64 KiB. Contents repeat one letter, so no ordinary file can begin with
    // "alis" or "book" by accident.
    const std::size_t sizes[] = {0, 3, 4, 100, 65'535, 65'536, 65'537, 200'000};
    for (int i = 0; i < 600; ++i) {
        const std::string name = "n" + std::to_string(i);
        switch (i % 50) {
            case 7:
                fs::create_symlink(dir / "n0", dir / name);
                break;
            case 19:
                write_file(dir / name, "alis" + std::string(50, 'x'));
                break;
            case 31:
                // A pipe has no content to scan and must appear neither as a file nor as an error.
                // An ordinary open for reading would wait for a writer that does not exist here,
                // so a scan that tried it would hang.
                ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
                break;
            default:
                write_file(dir / name, std::string(sizes[i % std::size(sizes)],
                                                   static_cast<char>('a' + i % 26)));
        }
    }
    const RecordOrder want =
        listing_order(fs::directory_iterator(dir.path()), [](const fs::path& path) {
            // Rebuilds the choice made when the file was written: the name without its leading n
            // is the index, so "n119" gives 119, and 119 % 50 is 19, an alias.
            return std::stoi(path.filename().string().substr(1)) % 50 == 19;
        });
    for (ScanMode mode : {ScanMode{MetadataOnly{}}, ScanMode{Full{}}}) {
        SCOPED_TRACE(std::string(mode_log_name(mode)));
        auto scan = run(config_for(dir.path(), mode));
        ASSERT_TRUE(scan.result);
        const RecordOrder got = scan_order(*scan.result);
        EXPECT_EQ(got.files, want.files);
        EXPECT_EQ(got.errors, want.errors);
        for (const auto& file : scan.result->files) {
            if (std::holds_alternative<Full>(mode)) {
                // The expected hash is computed anew from the path in the record, so a hash stored
                // with the wrong file fails here even if the order of the files is right.
                EXPECT_EQ(file.blake3_hash, fingerprint::full_blake3(file.path).value())
                    << file.path.string();
            } else {
                EXPECT_FALSE(file.blake3_hash);
            }
        }
    }
}

// A cancel that comes while a large directory of small files is being read
// and hashed stops the reading within a few files; the directory is handed
// over empty, as one never read.
TEST(Walk, StopsInsideALargeDirectory) {
    TempDir dir;
    for (int i = 0; i < 2'000; ++i) {
        write_file(dir / ("f" + std::to_string(i)), std::string(1'000, 'x'));
    }
    std::atomic<int> asked{0};
    // The stop depends on the walk's own questions: it becomes true once ten files have been asked
    // about. The cancel thus falls inside the directory however fast the machine is, which a timer
    // could not promise.
    const std::function<bool()> stopped = [&] { return asked.load() >= 10; };
    const detail::HashWanted wanted = [&](const fs::path&, const platform::FileFacts&) {
        ++asked;
        return true;
    };
    // The visitor goes on returning true, so the end of the walk comes from the stop function and
    // not from a refusal here.
    std::vector<std::string> seen;
    detail::walk(dir.path(), std::nullopt, stopped, wanted, [&](detail::WalkItem&& item) {
        if (auto* entry = std::get_if<detail::WalkEntry>(&item)) {
            seen.push_back(entry->path.string());
        }
        return true;
    });
    EXPECT_EQ(seen, std::vector<std::string>{dir.path().string()});
    // The count may pass 10, because several threads can be between the check and the question
    // when the stop becomes true. A bound of 100 out of 2'000 files allows for that and still
    // shows that the reading was cut short.
    EXPECT_LT(asked.load(), 100);
}

// The paths of the entries a walk hands over, in order.
std::vector<std::string> walked_paths(const fs::path& root) {
    // The reference for the order test: it never stops, passes no wish for hashes, and keeps items
    // that are entries while ignoring other kinds. How many threads take part is decided by the
    // caller through the pool limit in force.
    std::vector<std::string> seen;
    const std::function<bool()> never = [] { return false; };
    detail::walk(root, std::nullopt, never, {}, [&](detail::WalkItem&& item) {
        if (auto* entry = std::get_if<detail::WalkEntry>(&item)) {
            seen.push_back(entry->path.native());
        }
        return true;
    });
    return seen;
}

// More entries than the readers may hold ahead of the walk, in folders of
// the size that are read on several threads, and a slow visitor: the readers
// stop at the bound and go on as the walk catches up, nothing is lost or
// handed over twice, and the order is the one a walk with no reader ahead
// (a pool held to one thread) gives.
TEST(Walk, ReadsAheadBoundedInWalkOrder) {
    TempDir dir;
    // The division rounds down, and the 6 more than makes up for it: the files alone exceed the
    // bound by over 5'000. Were the bound 10'000, there would be 16 folders with 16'000 files.
    const std::size_t folders = detail::kMostEntriesAhead / 1'000 + 6;
    for (std::size_t f = 0; f < folders; ++f) {
        const fs::path folder = dir / ("d" + std::to_string(f % 4)) / ("s" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 1'000; ++i) {
            // Creation fails if the name already exists, so each file made here is a new one and
            // the total checked below can be exact.
            const int fd = ::open((folder / ("f" + std::to_string(i))).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    std::vector<std::string> seen;
    const std::function<bool()> never = [] { return false; };
    detail::walk(dir.path(), std::nullopt, never, {}, [&](detail::WalkItem&& item) {
        if (auto* entry = std::get_if<detail::WalkEntry>(&item)) {
            seen.push_back(entry->path.native());
            // The pause gives the readers time to run ahead until the bound holds them back.
            // Without it the visitor might keep pace and the bound would never come into play.
            if (seen.size() % 5'000 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return true;
    });
    // The root, the 4 folders d0 to d3, and for each s folder the folder itself with its 1'000
    // files. The next check, that no path repeats, turns this count into proof that none is
    // missing.
    EXPECT_EQ(seen.size(), 1 + 4 + folders * 1'001);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
    // The limit holds from here to the end of the test. It has to come after the first walk, which
    // must run in parallel, and before the second, which must not.
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(seen, walked_paths(dir.path()));
}

// With no worker to read ahead (one core, or a pool held to one thread), the
// walk reads every directory itself instead of waiting for a reader.
TEST(Scanner, WalkFinishesWithAOneThreadPool) {
    TempDir dir;
    deep_tree(dir);
    // Set before the scans and kept alive for the whole test, so that both modes run under the
    // limit.
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    for (ScanMode mode : {ScanMode{MetadataOnly{}}, ScanMode{Full{}}}) {
        SCOPED_TRACE(std::string(mode_log_name(mode)));
        auto scan = run(config_for(dir.path(), mode));
        ASSERT_TRUE(scan.result);
        EXPECT_EQ(scan.result->file_count, 5u);
        EXPECT_EQ(scan.result->dir_count, 5u);
    }
}

TEST(Scanner, NamesThatAreNotUtf8AreSkippedAndCounted) {
    TempDir dir;
    write_file(dir / "good.txt", "g");
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. One stands in a file's name and the
    // other in a folder's, where it spoils the path of a file whose own name is good.
    write_file(dir / "bad\xff.txt", "b");
    fs::create_directory(dir / "dir\xfe");
    write_file(dir / "dir\xfe" / "inside.txt", "i");
    auto scan = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(scan.result);
    EXPECT_EQ(relative_paths(*scan.result), (std::vector<std::string>{"good.txt"}));
    std::vector<std::string> skipped;
    for (const auto& e : scan.result->errors) {
        EXPECT_EQ(e.message, "path is not valid UTF-8 (skipped: it cannot be stored)");
        skipped.push_back(e.path.string());
    }
    // The listing order is not fixed, so the two paths are sorted before the comparison. The
    // folder has no error of its own: it shows up through the file inside it.
    std::sort(skipped.begin(), skipped.end());
    // Named in escaped form: each stray byte told, never a replacement
    // character that two different names would share.
    EXPECT_EQ(skipped, (std::vector<std::string>{(dir / "bad\\xFF.txt").string(),
                                                 (dir / "dir\\xFE" / "inside.txt").string()}));
    // What remains can be stored.
    auto node = scanned_to_file_node(scan.result->files[0], "vol-1");
    EXPECT_TRUE(record::to_json(node));
}

TEST(Scanner, UnreadableFileIsCountedAsAnError) {
    // Permission bits do not stop root, so the file would be read and hashed and the expected
    // error would not come.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    TempDir dir;
    write_file(dir / "locked.txt", "secret", 0000);
    write_file(dir / "open.txt", "plain");
    auto scan = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(scan.result);
    ASSERT_EQ(scan.result->errors.size(), 1u);
    EXPECT_EQ(scan.result->errors[0].path, dir / "locked.txt");
    EXPECT_TRUE(scan.result->errors[0].message.starts_with(
        "content hash failed (not compared): IO error reading "));
    // An unreadable file is still a record, without a hash, besides being an error. Its name and
    // size are known without reading it.
    const ScannedFile* locked = testing::find_scanned(*scan.result, "locked.txt");
    ASSERT_NE(locked, nullptr);
    EXPECT_FALSE(locked->blake3_hash);
    EXPECT_TRUE(testing::find_scanned(*scan.result, "open.txt")->blake3_hash);
}

TEST(Scanner, UnreadableDirectoryIsAWalkError) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
    TempDir dir;
    fs::create_directory(dir / "closed");
    write_file(dir / "closed" / "x.txt", "x");
    ::chmod((dir / "closed").c_str(), 0000);
    // The folder is closed just for this scan. Its permissions are restored directly afterwards,
    // ahead of the checks, because a failing ASSERT leaves the test at once and would otherwise
    // leave the folder closed.
    auto scan = run(config_for(dir.path(), MetadataOnly{}));
    ::chmod((dir / "closed").c_str(), 0755);
    ASSERT_TRUE(scan.result);
    ASSERT_EQ(scan.result->errors.size(), 1u);
    EXPECT_EQ(scan.result->errors[0].path, dir / "closed");
    EXPECT_EQ(scan.result->errors[0].message,
              "cannot read directory: Permission denied (os error 13)");
    // The closed folder counts as a directory although its content could not be listed, so x.txt
    // appears nowhere and the total is the root plus one.
    EXPECT_EQ(scan.result->dir_count, 2u);
}

TEST(Scanner, ExtensionsMediaTypesProtectionAndFingerprints) {
    TempDir dir;
    testing::write_jpeg(dir / "Photo.JPG",
                        testing::grey_image(16, 16, [](auto x, auto) { return x * 16; }));
    write_file(dir / ".bashrc", "x");
    write_file(dir / "a.tar.gz", "x");
    write_file(dir / "notes.md", "x");
    write_file(dir / "store.sqlite", "x");
    write_file(dir / ".doc.pdf.icloud", "x");
    fs::create_directory(dir / ".ssh");
    write_file(dir / ".ssh" / "id", "k");
    auto scan = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(scan.result);
    const auto& r = *scan.result;
    const ScannedFile* photo = testing::find_scanned(r, "Photo.JPG");
    // The extension is kept as written, capitals included. The general media type goes with that
    // spelling, yet the picture is still recognised and fingerprinted. The 16 characters are the
    // hexadecimal form of a 64-bit hash.
    EXPECT_EQ(photo->extension, "JPG");
    EXPECT_EQ(photo->mime_type, "application/octet-stream");
    ASSERT_TRUE(photo->perceptual_hash);
    EXPECT_EQ(photo->perceptual_hash->size(), 16u);
    // The dot that opens a hidden file's name does not start an extension, while in a.tar.gz just
    // the part after the last dot counts.
    EXPECT_FALSE(testing::find_scanned(r, ".bashrc")->extension);
    EXPECT_EQ(testing::find_scanned(r, ".bashrc")->mime_type, "application/octet-stream");
    EXPECT_EQ(testing::find_scanned(r, "a.tar.gz")->extension, "gz");
    EXPECT_EQ(testing::find_scanned(r, "a.tar.gz")->mime_type, "application/gzip");
    EXPECT_EQ(testing::find_scanned(r, "notes.md")->mime_type, "text/markdown");
    EXPECT_TRUE(testing::find_scanned(r, "store.sqlite")->is_sacred);
    EXPECT_TRUE(testing::find_scanned(r, ".ssh/id")->is_sacred);
    EXPECT_FALSE(testing::find_scanned(r, "notes.md")->is_sacred);
    // One file is protected through its database extension and one through the .ssh pattern, both
    // set in config_for.
    EXPECT_EQ(r.sacred_count, 2u);
    EXPECT_FALSE(
        testing::find_scanned(r, ".doc.pdf.icloud")->blake3_hash);  // placeholder: never read
}

TEST(Scanner, EveryFingerprintedImageHasItsLookAtItsPlace) {
    TempDir dir;
    // Every fourth round adds an image, at 0, 4 and so on up to 36, which makes the 10 looks
    // expected below. The text files between them keep an image's position in the records apart
    // from its position in the list of looks.
    for (int i = 0; i < 40; ++i) {
        const fs::path folder = dir / ("d" + std::to_string(i % 3));
        fs::create_directories(folder);
        write_file(folder / ("n" + std::to_string(i) + ".txt"), "x");
        if (i % 4 == 0)
            testing::write_png(folder / ("p" + std::to_string(i) + ".png"),
                               testing::grey_image(16, 8 + i, [i](auto x, auto y) {
                                   // The height and the slope both depend on i, so the images
                                   // differ and a look attached to the wrong file can be noticed.
                                   return static_cast<std::uint8_t>(x * 8 + y * i);
                               }));
    }
    // Neither this file nor the link below may add a look: one carries an image name without being
    // decodable, the other is skipped as a link although it points to a good image.
    write_file(dir / "d0" / "broken.jpg", "not a picture");
    fs::create_symlink(dir / "d0" / "p0.png", dir / "d1" / "link.png");
    auto scan = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(scan.result);
    const auto& r = *scan.result;
    ASSERT_EQ(r.image_looks.size(), 10u);
    std::size_t previous = 0;
    for (const fingerprint::IndexedLook& at : r.image_looks) {
        ASSERT_LT(at.index, r.files.size());
        // The first look has no predecessor, and its index may well be 0, which is not greater
        // than the starting value. From the second on, the indices must rise strictly, so no file
        // can have two looks.
        if (&at != &r.image_looks.front()) {
            EXPECT_GT(at.index, previous);
        }
        previous = at.index;
        const ScannedFile& file = r.files[at.index];
        SCOPED_TRACE(std::string(file.relative_path));
        EXPECT_EQ(file.extension, "png");
        ASSERT_TRUE(file.perceptual_hash);
        const auto print = fingerprint::fingerprint_image(fs::path(file.path.c_str())).value();
        EXPECT_EQ(*file.perceptual_hash,
                  fingerprint::format_perceptual_hash(print.difference_hash));
        EXPECT_EQ(at.look, print.look);
    }
    EXPECT_FALSE(testing::find_scanned(r, "d0/broken.jpg")->perceptual_hash);
}

// Large files and large images are worked on first, out of walk order: the
// records, their hashes and the looks still come back each at its own file.
TEST(Scanner, HeavyFilesWorkedFirstKeepTheirPlaces) {
    TempDir dir;
    // A fixed seed gives the same noise in each run, so the images, and any failure they cause,
    // can be repeated.
    std::mt19937 noise(7);
    for (int i = 0; i < 60; ++i) {
        const fs::path folder = dir / ("d" + std::to_string(i % 2));
        fs::create_directories(folder);
        const std::string name = "n" + std::to_string(i);
        switch (i % 10) {
            case 1:  // far above the weight of a file worked on in its turn
                // Each heavy file has its own length and letter: round 1 writes 1'049'576 bytes of
                // b, round 51 writes 1'099'576 bytes of z. Two results that changed places would
                // therefore not match their files.
                write_file(folder / (name + ".bin"),
                           std::string((1 << 20) + 1'000 * i, static_cast<char>('a' + i % 26)));
                break;
            case 4:  // an image that does not compress: heavy for its decoding
                testing::write_png(folder / (name + ".png"),
                                   testing::grey_image(400, 300, [&](auto, auto) {
                                       return static_cast<std::uint8_t>(noise());
                                   }));
                break;
            case 6:  // large, named as an image, and not one
                write_file(folder / (name + ".jpg"), std::string(300'000, 'j'));
                break;
            default:
                write_file(folder / (name + ".txt"), name);
        }
    }
    auto scan = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(scan.result);
    const auto& r = *scan.result;
    ASSERT_EQ(r.files.size(), 60u);
    // A scan that reads no contents supplies the expected order, since it has no heavy work to
    // bring forward.
    const auto metadata = run(config_for(dir.path(), MetadataOnly{}));
    ASSERT_TRUE(metadata.result);
    EXPECT_EQ(scan_order(r).files, scan_order(*metadata.result).files);
    for (const ScannedFile& file : r.files) {
        EXPECT_EQ(file.blake3_hash, fingerprint::full_blake3(file.path).value())
            << file.relative_path;
    }
    // The images come from rounds 4, 14, 24, 34, 44 and 54. The large files named .jpg fail to
    // decode and must leave no look behind.
    ASSERT_EQ(r.image_looks.size(), 6u);
    for (std::size_t k = 0; k < r.image_looks.size(); ++k) {
        const fingerprint::IndexedLook& at = r.image_looks[k];
        ASSERT_LT(at.index, r.files.size());
        if (k > 0) {
            EXPECT_GT(at.index, r.image_looks[k - 1].index);
        }
        const ScannedFile& file = r.files[at.index];
        SCOPED_TRACE(std::string(file.relative_path));
        EXPECT_EQ(file.extension, "png");
        const auto print = fingerprint::fingerprint_image(fs::path(file.path.c_str())).value();
        EXPECT_EQ(file.perceptual_hash, fingerprint::format_perceptual_hash(print.difference_hash));
        EXPECT_EQ(at.look, print.look);
    }
    EXPECT_FALSE(testing::find_scanned(r, "d0/n6.jpg")->perceptual_hash);
}

TEST(Scanner, FilesAboveTheThresholdAreSampled) {
    TempDir dir;
    write_file(dir / "f.bin", std::string(100, 'a') + std::string(100, 'b'));
    // The file has 200 bytes, so the two values lie exactly on the edge. At 200 it is not above
    // the threshold and is hashed whole; at 199 it is, and the hash covers a sample with 10 bytes
    // each for head and tail.
    for (std::uint64_t threshold : {200u, 199u}) {
        SCOPED_TRACE(threshold);
        auto config = config_for(dir.path(), Full{});
        config.hash_sample_threshold_bytes = threshold;
        config.hash_sample_head_bytes = 10;
        config.hash_sample_tail_bytes = 10;
        auto scan = run(config);
        ASSERT_TRUE(scan.result);
        const auto& file = scan.result->files.at(0);
        bool sampled = threshold < 200;
        EXPECT_EQ(file.blake3_hash_is_sampled, sampled);
        auto expected = sampled ? fingerprint::sampled_blake3(dir / "f.bin", 200, 10, 10)
                                : fingerprint::full_blake3(dir / "f.bin");
        EXPECT_EQ(file.blake3_hash, *expected);
    }
}

TEST(Scanner, CheckpointHashesAreReusedForUnchangedFilesOnly) {
    TempDir dir;
    write_file(dir / "same.txt", "same");
    write_file(dir / "touched.txt", "touched");
    write_file(dir / "sized.txt", "sized");
    auto full = run(config_for(dir.path(), Full{}));
    ASSERT_TRUE(full.result);
    std::vector<store::CheckpointEntry> checkpoint;
    for (const auto& file : full.result->files) {
        // The stored hash is a text no hashing could produce, so finding it in a later scan proves
        // it was taken from the checkpoint. The last value marks it as sampled for same.txt alone,
        // to show that the mark travels with the hash.
        checkpoint.push_back({file.relative_path, file.modified_at.seconds,
                              file.modified_at.nanoseconds, file.size,
                              "hash-of-" + file.relative_path, file.relative_path == "same.txt"});
        if (file.relative_path == "touched.txt") {
            // Flipping the lowest bit changes the time by one nanosecond and keeps it in range: an
            // even value goes up by one, and 999'999'999 goes down to 999'999'998.
            checkpoint.back().mtime_nanos ^= 1;  // differs in the nanoseconds only
        }
        if (file.relative_path == "sized.txt") {
            checkpoint.back().size += 1;
        }
    }
    // This mode computes no hashes itself, so a file whose checkpoint entry does not match ends up
    // with none. Reuse and refusal can then be told apart without comparing hash values.
    auto metadata = run(config_for(dir.path(), MetadataOnly{}), checkpoint);
    ASSERT_TRUE(metadata.result);
    const auto& r = *metadata.result;
    EXPECT_EQ(testing::find_scanned(r, "same.txt")->blake3_hash, "hash-of-same.txt");
    EXPECT_TRUE(testing::find_scanned(r, "same.txt")->blake3_hash_is_sampled);
    EXPECT_FALSE(testing::find_scanned(r, "touched.txt")->blake3_hash);
    EXPECT_FALSE(testing::find_scanned(r, "sized.txt")->blake3_hash);
    EXPECT_EQ(r.checkpoint_reused, 1u);
    EXPECT_NE(metadata.log.find("[scan] processing 3 files (mode: metadata, checkpoint: yes)"),
              std::string::npos);
    EXPECT_NE(metadata.log.find("[scan] checkpoint: 1 files skipped, 2 freshly scanned"),
              std::string::npos);

    // An empty checkpoint still says "checkpoint: yes".
    auto empty =
        run(config_for(dir.path(), QuickInventory{2}), std::vector<store::CheckpointEntry>{});
    // The log uses a shorter name for the mode than the result does: "quick" here,
    // "quick_inventory" in scan_mode.
    EXPECT_NE(empty.log.find("(mode: quick, checkpoint: yes)"), std::string::npos);
}

// Collects the progress reports of a scan. The mutex lets them arrive from several threads at
// once. The callback keeps a pointer to this object, so the log must outlive the scan that uses
// it.
class ProgressLog {
  public:
    std::shared_ptr<std::function<void(ScanProgress)>> callback(
        std::function<void(const ScanProgress&)> also = {}) {
        return std::make_shared<std::function<void(ScanProgress)>>([this, also](ScanProgress p) {
            {
                std::lock_guard lock(mutex_);
                reports_.push_back(p);
            }
            // Called after the lock is released, so the extra function may itself ask for the
            // reports without blocking on the mutex. It can also run on several threads at once
            // and must cope with that.
            if (also) {
                also(p);
            }
        });
    }
    std::vector<ScanProgress> reports() {
        // Hands out a copy made under the lock, so the caller can go through it while further
        // reports are still being added.
        std::lock_guard lock(mutex_);
        return reports_;
    }

  private:
    std::mutex mutex_;
    std::vector<ScanProgress> reports_;
};

// Spreads the files over folders of 1'000, two bytes each. The count is rounded down to whole
// thousands: 25'000 gives 25 folders, while 1'500 would give one.
void many_files(const TempDir& dir, int count) {
    for (int d = 0; d < count / 1000; ++d) {
        fs::path sub = dir / ("d" + std::to_string(d));
        fs::create_directory(sub);
        for (int i = 0; i < 1000; ++i) {
            write_file(sub / (std::to_string(i) + ".txt"), "ab");
        }
    }
}

TEST(Scanner, ProgressComesAtWalkStartScanStartEvery10000FilesAndTheEnd) {
    TempDir dir;
    many_files(dir, 25'000);
    ProgressLog log;
    auto scan =
        run(config_for(dir.path(), MetadataOnly{}), std::nullopt, {log.callback(), nullptr});
    ASSERT_TRUE(scan.result);
    // Between the lines, a report also comes once a second, however many files
    // are done: a slow machine sees some. Each is an ordinary scan report; the
    // rest of the test reads the others.
    std::vector<ScanProgress> reports;
    for (const ScanProgress& p : log.reports()) {
        // The start report has 0 files done, a multiple of 10'000, and so is kept. The closing one
        // has 25'000, which is not a multiple, but its message is not of the counting form, so it
        // is kept as well.
        const bool timed = p.stage == "scan" && p.processed_files % 10'000 != 0 &&
                           p.message == std::to_string(p.processed_files) + "/25000 files";
        if (timed) {
            EXPECT_EQ(p.total_files, 25'000u);
        } else {
            reports.push_back(p);
        }
    }
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(
        reports[0],
        (ScanProgress{"walk", 0, std::nullopt, 0, 0, "walking " + dir.path().string(), {}, {}}));
    EXPECT_EQ(reports[1],
              (ScanProgress{"scan", 0, 25'000, 0, 0, "processing 25000 files", {}, {}}));
    // The two reports in the middle may be delivered in either order when threads finish close
    // together, so their counts are sorted before the comparison.
    std::vector<std::uint64_t> middle{reports[2].processed_files, reports[3].processed_files};
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, (std::vector<std::uint64_t>{10'000, 20'000}));
    for (int i : {2, 3}) {
        EXPECT_EQ(reports[i].message, std::to_string(reports[i].processed_files) + "/25000 files");
        EXPECT_EQ(reports[i].total_files, 25'000u);
    }
    EXPECT_EQ(reports[4].processed_files, 25'000u);
    // 25'000 files of 2 bytes make 50'000 bytes, which the log line further down shows as 48.8 KB,
    // with 1'024 bytes to the KB.
    EXPECT_EQ(reports[4].logical_bytes, 50'000u);
    EXPECT_EQ(reports[4].allocated_bytes, scan.result->total_allocated_bytes);
    EXPECT_EQ(reports[4].message, "scan metadata complete");
    EXPECT_NE(scan.log.find("[scan] 10000/25000 files | "), std::string::npos);
    EXPECT_NE(scan.log.find("[scan] 20000/25000 files | "), std::string::npos);
    EXPECT_NE(scan.log.find(" remaining\n"), std::string::npos);
    EXPECT_NE(scan.log.find("[scan] complete: 25000 files, 48.8 KB | "), std::string::npos);
    // Values that are absent are written out as null instead of being left out, so a reader of the
    // JSON finds the same keys in each report.
    EXPECT_EQ(record::to_json(reports[0]).value(),
              "{\"stage\":\"walk\",\"processed_files\":0,\"total_files\":null,\"logical_bytes\":0,"
              "\"allocated_bytes\":0,\"message\":\"walking " +
                  dir.path().string() + "\",\"step\":null,\"steps\":null}");
}

TEST(Scanner, CancellationAtEachPointGivesNoResult) {
    TempDir dir;
    many_files(dir, 10'000);
    struct Row {
        std::string name;
        std::function<bool(const ScanProgress&)> cancel_when;
    };
    // The tree has exactly 10'000 files, so the last row sets the flag when no file is left to
    // process. The scan must look at it once more after the phase ends, or it would return a
    // complete result despite the cancel.
    const Row rows[] = {
        {"before the walk", [](const ScanProgress&) { return true; }},
        {"during the per-file phase", [](const ScanProgress& p) { return p.stage == "scan"; }},
        {"at the 10000th file, after which the phase ends",
         [](const ScanProgress& p) { return p.processed_files == 10'000; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        ProgressLog log;
        ScanControls controls{log.callback([&](const ScanProgress& p) {
                                  if (row.cancel_when(p)) {
                                      cancel->store(true);
                                  }
                              }),
                              cancel};
        auto scan = run(config_for(dir.path(), Full{}), std::nullopt, controls);
        EXPECT_FALSE(scan.result);
        EXPECT_EQ(scan.log.find("[scan] complete"), std::string::npos);
        // The closing report would also carry 10'000 processed files, so the last row's condition
        // alone cannot tell whether it was sent. Its message can.
        for (const auto& report : log.reports()) {
            EXPECT_NE(report.message, "scan metadata complete");
        }
    }
    // A flag that is already set when the scan starts must stop it before it writes anything, even
    // the walk's first line.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto scan = run(config_for(dir.path(), Full{}), std::nullopt, {nullptr, cancel});
    EXPECT_FALSE(scan.result);
    EXPECT_EQ(scan.log, "");
}

TEST(Scanner, FileNodeCarriesTheFileAndDirectProtection) {
    ScannedFile file;
    file.path = "/r/IMG_2041 final-cut.JPG";
    file.relative_path = "IMG_2041 final-cut.JPG";
    file.size = 5;
    file.extension = "JPG";
    file.mime_type = "application/octet-stream";
    file.is_sacred = true;
    file.blake3_hash = "h";
    auto node = scanned_to_file_node(file, "vol");
    // The id has the length of a UUID in text form. It is made anew on each call, so converting
    // the same file twice gives two different nodes, and a node cannot be matched to its file by
    // id.
    EXPECT_EQ(node.id.value.size(), 36u);
    EXPECT_NE(node.id, scanned_to_file_node(file, "vol").id);
    // The name is split at the underscore, the space, the hyphen and the dot. Case is kept, and
    // the extension counts as a token like the rest.
    EXPECT_EQ(node.filename_tokens,
              (std::vector<std::string>{"IMG", "2041", "final", "cut", "JPG"}));
    EXPECT_EQ(node.volume_id.value(), "vol");
    EXPECT_EQ(node.blake3_hash, "h");
    ASSERT_TRUE(node.sacred_provenance);
    EXPECT_EQ(node.sacred_provenance->reasons,
              (std::vector{assessment::SacredReason::DirectPatternMatch}));
    // Provenance follows the file's own mark: without it the field is absent, not present with an
    // empty list of reasons.
    file.is_sacred = false;
    EXPECT_FALSE(scanned_to_file_node(file, "vol").sacred_provenance);
}

TEST(LastUsedProbe, ReadsTheToolsAnswersUpToTheLimit) {
    TempDir tools;
    // Answers by file name; records every call.
    write_file(tools / "mdls",
               "#!/bin/sh\n"
               "for last; do :; done\n"
               "echo \"$last\" >> \"" +
                   (tools / "calls").string() +
                   "\"\n"
                   "case \"$last\" in\n"
                   "  *plain*) echo '2024-03-01 09:30:00 +0200' ;;\n"
                   "  *rfc*) echo '  2024-03-01T09:30:00.250Z  ' ;;\n"
                   "  *null*) echo '(null)' ;;\n"
                   "  *fail*) echo '2024-03-01 09:30:00 +0000'; exit 1 ;;\n"
                   "  *) echo 'not a date' ;;\n"
                   "esac\n",
               0755);
    std::vector<ScannedFile> files;
    // The last name also matches the plain case and would get a date if it were asked about. That
    // it stays without one shows the limit of 5 at work.
    for (auto name : {"plain", "rfc", "null", "fail", "junk", "beyond-limit-plain"}) {
        ScannedFile file;
        file.path = fs::path("/x") / name;
        files.push_back(file);
    }
    ProbeEnv env{{"PATH", tools.path().string()}};
    EXPECT_EQ(probe_last_used(files, 5, env), 5u);
    // 09:30 at two hours ahead of UTC is 07:30 UTC, which is 1709278200. The rfc answer is 09:30
    // in UTC, 7'200 seconds later, and its .250 becomes 250'000'000 nanoseconds; the spaces around
    // it are ignored.
    EXPECT_EQ(files[0].last_used_at, (timefmt::UtcInstant{1709278200, 0}));
    EXPECT_EQ(files[0].last_used_source, graph::LastUsedSource::Spotlight);
    EXPECT_EQ(files[1].last_used_at, (timefmt::UtcInstant{1709285400, 250'000'000}));
    for (int i : {2, 3, 4, 5}) {
        EXPECT_FALSE(files[i].last_used_at) << i;
        EXPECT_FALSE(files[i].last_used_source) << i;
    }
    auto calls = testing::read_file(tools / "calls");
    // One line per call: five attempts were made, and failed answers count as attempts in the
    // returned number too.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 5);

    // Where the tool is missing the dates stay absent.
    std::vector<ScannedFile> more(2);
    // A limit of 0 means no limit here: both files are attempted, and the missing tool does not
    // lower the count.
    EXPECT_EQ(probe_last_used(more, 0, {{"PATH", (tools / "none").string()}}), 2u);
    EXPECT_FALSE(more[0].last_used_at);
}

TEST(LastUsedProbe, ScanRunsItWhenAskedAndSaysSo) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    auto config = config_for(dir.path(), MetadataOnly{});
    config.last_used_probe = true;
    // Two files and a limit of one, so the logged count shows that the scan passes the limit on.
    // The test reads that line and no dates, so it does not depend on the tool being installed.
    config.last_used_probe_limit = 1;
    auto scan = run(config);
    ASSERT_TRUE(scan.result);
    EXPECT_NE(scan.log.find("[scan] last-used probe: 1 paths attempted (Spotlight fail-soft)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zorvin::scanner
