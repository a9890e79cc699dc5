#include "table/flush/pending_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "table/flush/commit_journal.h"
#include "format/datafile.h"
#include "base/unique_fd.h"

namespace orvala {

namespace {

// How long a journal locked by another process is waited for. Its holder
// only renames files and flushes a few pages while it holds it.
constexpr auto kLockWait = std::chrono::seconds(60);
// Journals found one after the other while waiting (each commit that ended
// meanwhile may have begun another).
constexpr int kMaxJournals = 100;

std::string in_dir(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

std::string temp_name(std::string_view name) { return std::string(kNewFilePrefix) + std::string(name); }

CommitError failure(const std::string& path, std::error_code error) {
    return CommitError{path, error, {}, /*committed=*/true};
}
CommitError failure(const std::string& path, int err) {
    return failure(path, std::error_code(err, std::generic_category()));
}
CommitError failure(const std::string& path, std::string text) {
    return CommitError{path, {}, std::move(text), /*committed=*/true};
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes the lock of the journal open on `fd`, waiting while another process
// holds it. False when it is still held after kLockWait. Where the file
// system has no such locks, there is nothing to wait for.
bool lock_journal(int fd) {
    const auto give_up = std::chrono::steady_clock::now() + kLockWait;
    useconds_t pause = 1000;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        ::usleep(pause);
        pause = std::min<useconds_t>(pause * 2, 50000);
    }
}

// Whether the bytes of `patch` are in its file (of the size it names).
bool patch_in_place(const std::string& dir, const CommitStep& patch) {
    UniqueFd fd(::open(in_dir(dir, patch.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<uint64_t>(st.st_size) != patch.file_size) return false;
    std::vector<uint8_t> found(patch.bytes.size());
    size_t done = 0;
    while (done < found.size()) {
        ssize_t n = ::pread(fd.get(), found.data() + done, found.size() - done,
                            static_cast<off_t>(patch.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return found == patch.bytes;
}

// The renames of a damaged journal, when the directory confirms that they
// are all that remains to be done (the rule in pending_commit.h); none
// otherwise.
std::optional<std::vector<CommitStep>> confirmed_renames(const std::string& dir, std::span<const uint8_t> journal) {
    auto steps = decode_commit_journal_steps(journal);
    if (!steps) return std::nullopt;
    std::set<std::string> temporaries;
    std::vector<CommitStep> renames;
    for (const CommitStep& s : *steps) {
        switch (s.kind) {
            case CommitStep::Kind::Patch:
                if (!patch_in_place(dir, s)) return std::nullopt;
                break;
            case CommitStep::Kind::Rename:
                if (!is_regular_file(in_dir(dir, temp_name(s.name))) && !is_regular_file(in_dir(dir, s.name)))
                    return std::nullopt;
                temporaries.insert(temp_name(s.name));
                renames.push_back(s);
                break;
            case CommitStep::Kind::Remove:
                break;
        }
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    bool unnamed = false;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name.starts_with(kNewFilePrefix) && !temporaries.contains(std::string(name))) unnamed = true;
    }
    ::closedir(d);
    if (unnamed) return std::nullopt;
    return renames;
}

// A pending commit, its journal open and locked.
struct Pending {
    UniqueFd journal;
    std::vector<CommitStep> steps;  // to run (of a damaged journal: the renames left)
};

// The pending commit of `dir`; none when it has none.
CommitResult<std::optional<Pending>> take_pending(const std::string& dir) {
    const std::string path = in_dir(dir, kJournalName);
    for (int round = 0; round < kMaxJournals; ++round) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR) return std::nullopt;
            // A directory that cannot be searched shows no journal (nor
            // table.dat, whose open then fails); a journal that is there
            // but cannot be read is an error.
            struct stat st;
            if (err == EACCES && ::stat(path.c_str(), &st) != 0) return std::nullopt;
            return std::unexpected(failure(path, err));
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure(path, errno));
        if (!S_ISREG(st.st_mode)) return std::unexpected(failure(path, not_regular_file()));
        if (!lock_journal(fd.get()))
            return std::unexpected(failure(path, "the commit journal stays locked by another process (a flush of "
                                                 "this table that does not end); try again once it has ended"));
        // Its commit may have ended while we waited (and another begun):
        // go on only with the journal that is still in place.
        struct stat now;
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure(path, errno));
        if (st.st_nlink == 0 || ::stat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
            continue;

        const int copy = ::dup(fd.get());
        if (copy < 0) return std::unexpected(failure(path, errno));
        auto bytes = Buffer::from_file(copy);
        if (!bytes) return std::unexpected(failure(path, bytes.error()));
        auto steps = decode_commit_journal(bytes->bytes());
        if (steps) return Pending{std::move(fd), std::move(*steps)};
        auto renames = confirmed_renames(dir, bytes->bytes());
        if (!renames)
            return std::unexpected(failure(
                path, steps.error() +
                          "; the table's last flush stopped part-way and nothing shows which of its files are "
                          "whole, so the table may mix old and new files. Check its contents (or restore it from "
                          "a copy), then remove this journal and the " +
                          std::string(kNewFilePrefix) + "* files beside it to keep the table as it is"));
        return Pending{std::move(fd), std::move(*renames)};
    }
    return std::unexpected(failure(path, "the table is being flushed by another process without end; try again"));
}

CommitResult<void> complete(const std::string& dir, const Pending& pending) {
    auto done = run_commit_steps(dir, pending.steps, /*redo=*/true);
    if (done) done = remove_commit_journal(dir);
    if (!done) done.error().committed = true;
    return done;
}

// The new table of a commit that cannot be completed, read through its
// journal without writing.
TableFiles read_through(const std::string& dir, Pending pending) {
    TableFiles files(dir);
    for (CommitStep& s : pending.steps) {
        switch (s.kind) {
            case CommitStep::Kind::Patch:
                files.patch(s.name, s.file_size, s.offset, std::move(s.bytes));
                break;
            case CommitStep::Kind::Rename: {
                std::string temp = temp_name(s.name);
                files.replace(s.name, is_regular_file(in_dir(dir, temp)) ? temp : s.name);
                break;
            }
            case CommitStep::Kind::Remove:
                files.remove(s.name);
                break;
        }
    }
    files.hold(std::move(pending.journal));
    return files;
}

}  // namespace

CommitResult<bool> complete_pending_commit(const std::string& dir) {
    auto pending = take_pending(dir);
    if (!pending) return std::unexpected(std::move(pending.error()));
    if (!*pending) return false;
    if (auto ok = complete(dir, **pending); !ok) return std::unexpected(std::move(ok.error()));
    return true;
}

CommitResult<TableFiles> open_table_files(const std::string& dir) {
    auto pending = take_pending(dir);
    if (!pending) return std::unexpected(std::move(pending.error()));
    if (!*pending || complete(dir, **pending)) return TableFiles(dir);
    return read_through(dir, std::move(**pending));
}

void remove_commit_leftovers(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name.starts_with(kNewFilePrefix) || name == kJournalTempName) names.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) (void)::unlink(in_dir(dir, name).c_str());
}

}  // namespace orvala
