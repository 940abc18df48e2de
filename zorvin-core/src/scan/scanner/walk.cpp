#include "scan/scanner/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "scan/fingerprint/content_hash.hpp"
#include "zorvin/base/os_error.hpp"

namespace zorvin::scanner::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCannotReadDir = "cannot read directory: ";
constexpr std::string_view kCannotStat = "cannot read entry status: ";
// The most directories open at once, one per reader.
constexpr int kMostOpenDirectories = 10;
// A directory with at least this many entries has them read on several
// threads, this many to a task.
constexpr std::size_t kEntriesReadInParallelFrom = 256;
constexpr std::size_t kEntriesPerTask = 64;
constexpr std::size_t kListingBufferBytes = 32'768;

WalkError error_at(const fs::path& path, std::string_view what, int errnum) {
    return {path, std::string(what) + os_error::describe(errnum)};
}

bool enters(const WalkEntry& entry, std::optional<std::size_t> max_depth) {
    return entry.type == EntryType::Directory && (!max_depth || entry.depth < *max_depth);
}

// Opened non-blocking and not following a link, so that whatever replaced
// the file since it was listed cannot stall or redirect the reads.
zorvin::detail::UniqueFd open_entry(int dir_fd, const char* name) {
    return zorvin::detail::UniqueFd(zorvin::detail::retry_on_eintr(
        [&] { return ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW); }));
}

// No alias header is shorter than four bytes.
bool may_hold_alias_header(const RegularFacts& facts) {
    return facts.status->size >= 4;
}

void read_head(int fd, RegularFacts& facts) {
    const ssize_t got = zorvin::detail::retry_on_eintr(
        [&] { return ::read(fd, facts.head.data(), facts.head.size()); });
    facts.head_size = got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The status, first bytes and, when it is wanted, content hash of the regular
// file `name` in `dir_fd`. A scan that hashes (`hash_wanted` set) reads them
// all through one descriptor, its status that of the open descriptor, so the
// bytes hashed are those of the file described; a file that cannot be opened
// (no read access, or no longer a file) gets its status by name. A scan that
// hashes nothing reads the status by name and opens only files long enough
// to hold an alias header.
void read_regular(int dir_fd, const char* name, const fs::path& path, const HashWanted& hash_wanted,
                  RegularFacts& facts) {
    if (!hash_wanted) {
        facts.status = platform::file_facts_at(dir_fd, name);
        if (facts.status && facts.status->kind == platform::FileKind::Regular &&
            may_hold_alias_header(facts)) {
            if (const auto fd = open_entry(dir_fd, name); fd.valid()) {
                read_head(fd.get(), facts);
            }
        }
        return;
    }
    const zorvin::detail::UniqueFd fd = open_entry(dir_fd, name);
    facts.status =
        fd.valid() ? platform::file_facts_of(fd.get()) : platform::file_facts_at(dir_fd, name);
    if (!fd.valid() || !facts.status || facts.status->kind != platform::FileKind::Regular) {
        return;
    }
    const bool wants_head = may_hold_alias_header(facts);
    if (facts.status->size > kHashedByWalkBytes || !hash_wanted(path, *facts.status)) {
        if (wants_head) {
            read_head(fd.get(), facts);
        }
        return;
    }
    // The whole file in one read (it may have grown: the hash reads on to
    // its end), its first bytes taken from the same read.
    std::array<std::uint8_t, kHashedByWalkBytes> buffer;
    const ssize_t got = zorvin::detail::retry_on_eintr(
        [&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
    if (got < 0) {
        return;  // hashed again by the scan, which reports the failure
    }
    const auto first = std::span(buffer.data(), static_cast<std::size_t>(got));
    if (wants_head) {
        facts.head_size = std::min(first.size(), facts.head.size());
        std::memcpy(facts.head.data(), first.data(), facts.head_size);
    }
    if (auto digest = fingerprint::detail::digest_continued(path, fd.get(), first)) {
        facts.content_hash = *digest;
    }
}

// One name of a listing with the type the listing gives it; the name is a
// NUL-terminated text in the listing's `Names::text`.
struct ListedName {
    std::size_t at = 0;
    unsigned char d_type = DT_UNKNOWN;
};

// A directory's names, all in one text: one allocation for the listing
// rather than one per long name.
struct Names {
    std::string text;
    std::vector<ListedName> entries;

    const char* name(const ListedName& ent) const { return text.data() + ent.at; }
};

// `dir` / `name`, as text.
TextPath child_path(const fs::path& dir, std::string_view name) {
    std::string text;
    text.reserve(dir.native().size() + 1 + name.size());
    text = dir.native();
    if (dir.has_filename()) {
        text += '/';
    }
    text += name;
    return TextPath(std::move(text));
}

// A regular file's facts, read through its directory, and whether it is a
// Finder alias; the path is built as a std::filesystem::path only for the
// time that takes.
RegularFacts read_regular_entry(int dir_fd, const char* name, const TextPath& path,
                                const HashWanted& hash_wanted) {
    RegularFacts facts;
    const fs::path full(path.native());
    read_regular(dir_fd, name, full, hash_wanted, facts);
    const bool is_link = facts.status && facts.status->kind == platform::FileKind::Symlink;
    facts.is_alias = !is_link && edge::is_macos_alias_file_with_head(full, facts.first_bytes());
    return facts;
}

WalkItem read_entry(int dir_fd, const char* name, unsigned char d_type, const fs::path& dir,
                    std::size_t depth, const HashWanted& hash_wanted) {
    TextPath path = child_path(dir, name);
    EntryType type;
    std::optional<RegularFacts> regular;
    switch (d_type) {
        case DT_REG:
            type = EntryType::Regular;
            regular = read_regular_entry(dir_fd, name, path, hash_wanted);
            break;
        case DT_DIR:
            type = EntryType::Directory;
            break;
        case DT_LNK:
            type = EntryType::Symlink;
            break;
        case DT_UNKNOWN: {
            auto status = platform::file_facts_at(dir_fd, name);
            if (!status) {
                return error_at(path, kCannotStat, status.error());
            }
            type = status->kind;
            if (type == EntryType::Regular) {
                regular = read_regular_entry(dir_fd, name, path, hash_wanted);
            }
            break;
        }
        default:
            type = EntryType::Other;
    }
    return WalkEntry{std::move(path), depth, type, std::move(regular)};
}

// What reading a directory's entries asks of the walk.
struct EntryReading {
    const HashWanted& hash_wanted;
    // True: read no more (the scan is cancelled, or the walk has ended).
    const std::function<bool()>& stopped;
};

// Reads the entries of one open directory into `out`, in listing order. A
// large directory's entries are read on several threads (they open files and
// may hash them); isolated, so that a thread waiting here takes only these
// entries and never opens another directory meanwhile. Asked to stop before
// each entry, so a cancelled scan does not wait for a huge directory of small
// files to be hashed; a directory left unfinished is handed over empty, like
// one not read at all.
void read_entries(int dir_fd, const Names& names, const fs::path& dir, std::size_t depth,
                  const EntryReading& reading, std::vector<WalkItem>& out) {
    const std::size_t first = out.size();
    const auto read_one = [&](const ListedName& ent) {
        return read_entry(dir_fd, names.name(ent), ent.d_type, dir, depth, reading.hash_wanted);
    };
    const std::size_t count = names.entries.size();
    if (count < kEntriesReadInParallelFrom) {
        for (const ListedName& ent : names.entries) {
            if (reading.stopped()) {
                out.resize(first);
                return;
            }
            out.push_back(read_one(ent));
        }
        return;
    }
    out.resize(first + count);
    std::atomic<bool> halted{false};
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kEntriesPerTask),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  if (halted.load(std::memory_order_relaxed) || reading.stopped()) {
                                      halted.store(true, std::memory_order_relaxed);
                                      return;
                                  }
                                  out[first + i] = read_one(names.entries[i]);
                              }
                          });
    });
    if (halted.load()) {
        out.resize(first);
    }
}

// Lists `dir` (already known to be a directory) into `out`. `follow` only
// for the root.
void read_directory(const fs::path& dir, std::size_t child_depth, bool follow,
                    const EntryReading& reading, std::vector<WalkItem>& out) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const zorvin::detail::UniqueFd fd(
        zorvin::detail::retry_on_eintr([&] { return ::open(dir.c_str(), flags); }));
    if (!fd.valid()) {
        out.emplace_back(error_at(dir, kCannotReadDir, errno));
        return;
    }
    // The names first, then their entries: those of a large directory are
    // read side by side. Listed straight from the kernel into a buffer on the
    // stack: no directory stream to allocate and set up per directory.
    Names names;
    int listing_error = 0;
    alignas(struct dirent64) std::array<char, kListingBufferBytes> buffer;
    for (;;) {
        const ssize_t got = zorvin::detail::retry_on_eintr(
            [&] { return ::getdents64(fd.get(), buffer.data(), buffer.size()); });
        if (got <= 0) {
            listing_error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* ent = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += ent->d_reclen;
            if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) {
                names.entries.push_back({names.text.size(), ent->d_type});
                names.text.append(ent->d_name, std::strlen(ent->d_name) + 1);
            }
        }
    }
    read_entries(fd.get(), names, dir, child_depth, reading, out);
    if (listing_error != 0) {
        out.emplace_back(error_at(dir, kCannotReadDir, listing_error));
    }
}

// One directory's listing, filled by whoever claims it first (a reader
// ahead, or the walk itself) and then handed to the walk.
struct Listing {
    // What to read.
    fs::path dir;
    std::size_t child_depth = 0;
    bool follow = false;  // the root only
    // Where the walk comes to it: the places of the directories it lies in,
    // from the root down, each among the entered subdirectories of its
    // parent. In this order (shorter first where one begins the other) the
    // walk visits directories.
    std::vector<std::uint32_t> place;

    std::vector<WalkItem> items;
    // The listings of the directories among `items` that the walk enters, in
    // the same order.
    std::vector<std::shared_ptr<Listing>> subdirs;
    std::exception_ptr failure;  // what the reading threw, rethrown by the walk
    std::atomic<bool> claimed{false};
    bool ready = false;  // guarded by Readers::mutex_
};

struct WalkedFirst {
    bool operator()(const std::shared_ptr<Listing>& a, const std::shared_ptr<Listing>& b) const {
        return a->place < b->place;
    }
};

// Reads directories ahead of the walk on a small arena of the pool. Each
// offered directory waits among the pending ones; a reader takes the one the
// walk will come to first, lists it, hands it over, then offers the
// subdirectories the walk will enter. Readers take no directory while
// kMostEntriesAhead entries or more wait for the walk, so the listings held
// stay near where the walk is. The walk reads a directory no reader has
// claimed yet itself, so it never waits for work nobody is doing (with one
// core the arena has no worker at all), nor for readers held back.
class Readers {
  public:
    Readers(std::optional<std::size_t> max_depth, const std::function<bool()>& stopped,
            const HashWanted& hash_wanted)
        : max_depth_(max_depth),
          stopped_(stopped),
          hash_wanted_(hash_wanted),
          // The walk's own thread may read one directory besides the arena.
          arena_(std::min(kMostOpenDirectories - 1, tbb::info::default_concurrency())) {}

    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    ~Readers() {
        {
            std::lock_guard lock(mutex_);
            halt_.store(true, std::memory_order_relaxed);
        }
        room_.notify_all();
        arena_.execute([&] { group_.wait(); });
    }

    void offer(std::shared_ptr<Listing> listing) {
        {
            std::lock_guard lock(mutex_);
            pending_.insert(std::move(listing));
        }
        arena_.execute([&] {
            try {
                group_.run([this] { read_next(); });
            } catch (...) {
                // No reader for it: the walk reads it when it gets there.
            }
        });
    }

    // Reads `listing` here unless a reader has claimed it, else waits until
    // it is handed over; rethrows what its reading threw. While it waits, the
    // walk's thread reads the pending directories as a reader would: the
    // arena's readers leave its core to it, and it would idle there.
    void wait_for(Listing& listing) {
        if (claim(listing)) {
            read(listing);
        }
        for (;;) {
            std::shared_ptr<Listing> next;
            {
                std::unique_lock lock(mutex_);
                if (!listing.ready) {
                    next = take_pending();
                }
                if (!next) {
                    // Woken by every hand-over: one may have offered more.
                    const std::uint64_t seen = handed_over_;
                    ready_.wait(lock, [&] { return listing.ready || handed_over_ != seen; });
                }
                if (listing.ready) {
                    break;
                }
            }
            if (next) {
                read(*next);
            }
        }
        if (listing.failure) {
            std::rethrow_exception(listing.failure);
        }
    }

    // The walk has visited one more entry read ahead.
    void visited() {
        if (ahead_.fetch_sub(1, std::memory_order_relaxed) == kMostEntriesAhead) {
            // Under the lock, so a reader that has just found no room is
            // already waiting when told.
            { std::lock_guard lock(mutex_); }
            room_.notify_all();
        }
    }

  private:
    static bool claim(Listing& listing) {
        return !listing.claimed.exchange(true, std::memory_order_acq_rel);
    }

    bool has_room() const { return ahead_.load(std::memory_order_relaxed) < kMostEntriesAhead; }

    // Under the lock, when there is room: the pending directory the walk
    // comes to first that nobody has claimed, claimed; none when there is
    // none.
    std::shared_ptr<Listing> take_pending() {
        std::shared_ptr<Listing> next;
        while (has_room() && !halt_.load(std::memory_order_relaxed) && !pending_.empty() && !next) {
            auto first = pending_.extract(pending_.begin());
            if (claim(*first.value())) {
                next = std::move(first.value());
            }
        }
        return next;
    }

    // One reader's turn: once there is room, the pending directory the walk
    // comes to first that nobody has claimed.
    void read_next() {
        std::shared_ptr<Listing> next;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return halt_.load(std::memory_order_relaxed) || has_room(); });
            next = take_pending();
        }
        if (next) {
            read(*next);
        }
    }

    void read(Listing& listing) {
        std::vector<std::shared_ptr<Listing>> subdirs;
        try {
            const std::function<bool()> give_up = [&] {
                return halt_.load(std::memory_order_relaxed) || stopped_();
            };
            if (!give_up()) {
                read_directory(listing.dir, listing.child_depth, listing.follow,
                               {hash_wanted_, give_up}, listing.items);
            }
            for (const WalkItem& item : listing.items) {
                const auto* entry = std::get_if<WalkEntry>(&item);
                if (entry && enters(*entry, max_depth_)) {
                    auto sub = std::make_shared<Listing>();
                    sub->dir = entry->path;
                    sub->child_depth = entry->depth + 1;
                    sub->place = listing.place;
                    sub->place.push_back(static_cast<std::uint32_t>(subdirs.size()));
                    listing.subdirs.push_back(sub);
                    subdirs.push_back(std::move(sub));
                }
            }
        } catch (...) {
            listing.failure = std::current_exception();
            subdirs.clear();
        }
        hand_over(listing);
        for (auto& sub : subdirs) {
            offer(std::move(sub));
        }
    }

    void hand_over(Listing& listing) {
        ahead_.fetch_add(listing.items.size(), std::memory_order_relaxed);
        {
            std::lock_guard lock(mutex_);
            listing.ready = true;
            ++handed_over_;
        }
        ready_.notify_all();
    }

    const std::optional<std::size_t> max_depth_;
    const std::function<bool()>& stopped_;
    const HashWanted& hash_wanted_;
    std::atomic<bool> halt_{false};
    // Entries handed over that the walk has not visited yet.
    std::atomic<std::size_t> ahead_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::uint64_t handed_over_ = 0;  // listings handed over; guarded by mutex_
    std::condition_variable room_;
    // Offered and not yet taken by a reader, the one the walk comes to first first.
    std::set<std::shared_ptr<Listing>, WalkedFirst> pending_;
    tbb::task_arena arena_;
    tbb::task_group group_;
};

}  // namespace

bool walk(const fs::path& root, std::optional<std::size_t> max_depth,
          const std::function<bool()>& stopped, const HashWanted& hash_wanted,
          const WalkVisitor& visit) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        return visit(error_at(root, kCannotStat, errno));
    }
    WalkEntry top{root, 0, platform::kind_of_mode(st.st_mode), std::nullopt};
    if (top.type == EntryType::Regular) {
        top.regular = read_regular_entry(AT_FDCWD, root.c_str(), top.path, hash_wanted);
    }
    bool enter_root = enters(top, max_depth);

    struct Frame {
        std::shared_ptr<Listing> listing;
        std::size_t next_item = 0;
        std::size_t next_subdir = 0;
    };
    std::vector<Frame> stack;
    // Declared after the stack, so it stops and waits for its readers before
    // the listings they fill can go.
    Readers readers(max_depth, stopped, hash_wanted);
    std::shared_ptr<Listing> root_listing;
    if (enter_root) {
        root_listing = std::make_shared<Listing>();
        root_listing->dir = root;
        root_listing->child_depth = 1;
        root_listing->follow = true;
        readers.offer(root_listing);
    }
    if (!visit(std::move(top))) {
        return false;
    }
    if (root_listing) {
        readers.wait_for(*root_listing);
        stack.push_back({std::move(root_listing)});
    }
    while (!stack.empty()) {
        Frame& current = stack.back();
        if (current.next_item == current.listing->items.size()) {
            stack.pop_back();
            continue;
        }
        WalkItem item = std::move(current.listing->items[current.next_item++]);
        readers.visited();
        std::shared_ptr<Listing> subdir;
        if (auto* entry = std::get_if<WalkEntry>(&item); entry && enters(*entry, max_depth)) {
            subdir = std::move(current.listing->subdirs[current.next_subdir++]);
        }
        if (!visit(std::move(item))) {
            return false;
        }
        // `current` may dangle after this push; it is not used again.
        if (subdir) {
            readers.wait_for(*subdir);
            stack.push_back({std::move(subdir)});
        }
    }
    return true;
}

}  // namespace zorvin::scanner::detail
