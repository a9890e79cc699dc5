#include "table/flush/file_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "format/datafile.h"
#include "base/internal_error.h"
#include "base/unique_fd.h"

namespace orvala {

namespace {

FileFaultHook& fault_hook() {
    static FileFaultHook hook;
    return hook;
}

int injected(FileOp op, std::string_view name) {
    const auto& hook = fault_hook();
    return hook ? hook(op, name) : 0;
}

std::string in_dir(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

std::string temp_name(std::string_view name) { return std::string(kNewFilePrefix) + std::string(name); }

CommitError os_failure(const std::string& path, int err) {
    return CommitError{path, std::error_code(err, std::generic_category()), {}, false};
}

// Runs `call` (which returns -1 and sets errno on failure) unless the hook
// makes the operation fail first. Returns 0 or the errno value.
template <class Call>
int run_op(FileOp op, std::string_view name, Call&& call) {
    if (int e = injected(op, name)) return e;
    for (;;) {
        if (call() != -1) return 0;
        if (errno != EINTR) return errno;
    }
}

int pwrite_all(int fd, const uint8_t* p, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return 0;
}

// Zero runs of at least this many bytes are left as holes of the file
// (skipped and never written); shorter ones are written.
constexpr uint64_t kHoleMin = 64 * 1024;
// Bytes handed to the system per gathered write. After each, the disk is
// asked to start writing them back, so that it works while the next ones
// are copied: the flush to disk at the end then waits for the last few only.
constexpr size_t kWriteChunk = size_t{8} << 20;

// Writes the pieces of a file one after another from the start of `fd`.
class PieceWriter {
public:
    explicit PieceWriter(int fd) : fd_(fd) {}

    int bytes(const uint8_t* p, uint64_t n) {
        while (n > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kWriteChunk - pending_));
            iov_.push_back({const_cast<uint8_t*>(p), take});
            pending_ += take;
            p += take;
            n -= take;
            if (pending_ == kWriteChunk || iov_.size() == IOV_MAX)
                if (int e = flush()) return e;
        }
        return 0;
    }
    int zeros(uint64_t n) {
        static const uint8_t zero_bytes[kHoleMin] = {};
        if (n < kHoleMin) return bytes(zero_bytes, n);
        if (int e = flush()) return e;
        if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return errno;
        offset_ += n;
        started_ = offset_;
        hole_ = true;
        return 0;
    }
    // The pending bytes, and the length of a file that ends in a hole.
    int finish(uint64_t size) {
        if (int e = flush()) return e;
        if (!hole_) return 0;
        for (;;) {
            if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return 0;
            if (errno != EINTR) return errno;
        }
    }

private:
    int flush() {
        size_t first = 0;
        while (first < iov_.size()) {
            ssize_t w = ::writev(fd_, iov_.data() + first, static_cast<int>(std::min<size_t>(iov_.size() - first, IOV_MAX)));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            offset_ += static_cast<uint64_t>(w);
            // Past the pieces written whole; a piece written in part is
            // continued where it stopped.
            auto done = static_cast<size_t>(w);
            while (first < iov_.size() && done >= iov_[first].iov_len) done -= iov_[first++].iov_len;
            if (done) {
                iov_[first].iov_base = static_cast<uint8_t*>(iov_[first].iov_base) + done;
                iov_[first].iov_len -= done;
            }
        }
        iov_.clear();
        pending_ = 0;
#ifdef SYNC_FILE_RANGE_WRITE
        // Only a hint: the file is flushed to disk as a whole afterwards.
        if (offset_ - started_ >= kWriteChunk) {
            (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(offset_ - started_),
                                    SYNC_FILE_RANGE_WRITE);
            started_ = offset_;
        }
#endif
        return 0;
    }

    int fd_;
    std::vector<iovec> iov_;
    size_t pending_ = 0;
    uint64_t offset_ = 0;   // bytes of the file written or skipped
    uint64_t started_ = 0;  // bytes whose write-back has been started
    bool hole_ = false;
};

}  // namespace

int write_pieces(int fd, const FileBytes& bytes) {
    PieceWriter w(fd);
    for (const auto& p : bytes.pieces())
        if (int e = p.data ? w.bytes(p.data, p.size) : w.zeros(p.size)) return e;
    return w.finish(bytes.size());
}

namespace {

// Writes a whole new file at `path` (removing a leftover of that name) and
// flushes it to disk. With `keep`, the file is locked (flock) as soon as it
// is created and stays open in `keep` (the journal: its lock tells others
// that its commit is running).
CommitResult<void> write_new_file(const std::string& dir, std::string_view name, const FileBytes& bytes,
                                  FileOp create_op, FileOp write_op, FileOp sync_op, UniqueFd* keep = nullptr) {
    std::string path = in_dir(dir, name);
    (void)::unlink(path.c_str());
    int raw = -1;
    if (int e = run_op(create_op, name, [&] {
            raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return raw;
        }))
        return std::unexpected(os_failure(path, e));
    UniqueFd fd(raw);
    // A fresh file: nobody else can hold its lock. Where locks are not
    // supported the commit goes on without.
    if (keep) (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    int e = injected(write_op, name);
    if (!e) e = write_pieces(fd.get(), bytes);
    if (!e) e = run_op(sync_op, name, [&] { return ::fsync(fd.get()); });
    if (keep) {
        *keep = std::move(fd);
    } else if (::close(fd.release()) != 0 && !e && errno != EINTR) {
        e = errno;  // a write the system reports only at close
    }
    if (e) return std::unexpected(os_failure(path, e));
    return {};
}

// Consecutive patches of one file: one open, the writes, one flush.
CommitResult<void> apply_patches(const std::string& dir, std::span<const CommitStep> patches) {
    const std::string& name = patches.front().name;
    std::string path = in_dir(dir, name);
    int fd = -1;
    if (int e = run_op(FileOp::OpenPatch, name, [&] {
            fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            return fd;
        }))
        return std::unexpected(os_failure(path, e));
    auto fail = [&](CommitError err) {
        ::close(fd);
        return std::unexpected(std::move(err));
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(os_failure(path, errno));
    if (!S_ISREG(st.st_mode)) return fail(CommitError{path, not_regular_file(), {}, false});
    for (const auto& p : patches) {
        // Sizes were checked before the commit point; a file of another
        // size now was replaced by someone else since, and the patch is not
        // for it.
        if (static_cast<uint64_t>(st.st_size) != p.file_size) continue;
        int e = injected(FileOp::WritePatch, name);
        if (!e) e = pwrite_all(fd, p.bytes.data(), p.bytes.size(), p.offset);
        if (e) return fail(os_failure(path, e));
    }
    if (int e = run_op(FileOp::SyncPatch, name, [&] { return ::fsync(fd); })) return fail(os_failure(path, e));
    ::close(fd);
    return {};
}

}  // namespace

CommitResult<void> run_commit_steps(const std::string& dir, std::span<const CommitStep> steps, bool redo) {
    for (size_t i = 0; i < steps.size();) {
        const CommitStep& s = steps[i];
        switch (s.kind) {
            case CommitStep::Kind::Patch: {
                size_t j = i + 1;
                while (j < steps.size() && steps[j].kind == CommitStep::Kind::Patch && steps[j].name == s.name) ++j;
                if (auto ok = apply_patches(dir, steps.subspan(i, j - i)); !ok) return std::unexpected(ok.error());
                i = j;
                continue;
            }
            case CommitStep::Kind::Rename: {
                std::string from = in_dir(dir, temp_name(s.name));
                std::string to = in_dir(dir, s.name);
                int e = run_op(FileOp::Rename, s.name, [&] { return ::rename(from.c_str(), to.c_str()); });
                if (e == ENOENT && redo) {
                    struct stat st;
                    if (::stat(to.c_str(), &st) == 0) e = 0;
                }
                if (e) return std::unexpected(os_failure(to, e));
                break;
            }
            case CommitStep::Kind::Remove: {
                std::string path = in_dir(dir, s.name);
                // A stale file that cannot be removed is left: nothing refers
                // to it any more.
                (void)run_op(FileOp::Remove, s.name, [&] { return ::unlink(path.c_str()); });
                break;
            }
        }
        ++i;
    }
    return sync_directory(dir);
}

CommitResult<void> remove_commit_journal(const std::string& dir) {
    std::string path = in_dir(dir, kJournalName);
    int e = run_op(FileOp::RemoveJournal, kJournalName, [&] { return ::unlink(path.c_str()); });
    if (e && e != ENOENT) return std::unexpected(os_failure(path, e));
    // The removal must be on disk before anything else changes the files,
    // or a crash could bring the journal back over newer bytes.
    return sync_directory(dir);
}

namespace {

CommitError committed(CommitError e) {
    e.committed = true;
    return e;
}

}  // namespace

std::string CommitError::reason() const { return error ? os_error_text(error) : text; }

std::string CommitError::message() const { return path + ": " + reason(); }

const char* file_op_name(FileOp op) {
    switch (op) {
        case FileOp::CreateTemp: return "create temporary";
        case FileOp::WriteTemp: return "write temporary";
        case FileOp::SyncTemp: return "sync temporary";
        case FileOp::SyncDir: return "sync directory";
        case FileOp::CreateJournal: return "create journal";
        case FileOp::WriteJournal: return "write journal";
        case FileOp::SyncJournal: return "sync journal";
        case FileOp::RenameJournal: return "rename journal";
        case FileOp::OpenPatch: return "open for patch";
        case FileOp::WritePatch: return "write patch";
        case FileOp::SyncPatch: return "sync patch";
        case FileOp::Rename: return "rename";
        case FileOp::Remove: return "remove";
        case FileOp::RemoveJournal: return "remove journal";
    }
    return "?";
}

void set_file_fault_hook(FileFaultHook hook) { fault_hook() = std::move(hook); }

CommitResult<void> sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure(dir, errno));
    int e = run_op(FileOp::SyncDir, ".", [&] { return ::fsync(fd); });
    ::close(fd);
    // Some file systems cannot sync a directory; that is no failure.
    if (e && e != EINVAL && e != ENOTSUP) return std::unexpected(os_failure(dir, e));
    return {};
}

void FileCommit::add_file(std::string name, FileBytes bytes) {
    files_.emplace_back(std::move(name), std::move(bytes));
}

void FileCommit::add_patch(std::string name, uint64_t file_size, uint64_t offset, std::vector<uint8_t> bytes) {
    CommitStep s;
    s.kind = CommitStep::Kind::Patch;
    s.name = std::move(name);
    s.file_size = file_size;
    s.offset = offset;
    s.bytes = std::move(bytes);
    patches_.push_back(std::move(s));
}

void FileCommit::add_removal(std::string name) { removals_.push_back(std::move(name)); }

std::vector<CommitStep> FileCommit::steps() const {
    FileCommit copy;
    copy.files_.reserve(files_.size());
    for (const auto& f : files_) copy.files_.emplace_back(f.first, FileBytes());
    copy.patches_ = patches_;
    copy.removals_ = removals_;
    return copy.take_steps();
}

std::vector<CommitStep> FileCommit::take_steps() {
    std::vector<CommitStep> steps;
    auto rename = [&](const std::string& name) {
        CommitStep s;
        s.kind = CommitStep::Kind::Rename;
        s.name = name;
        steps.push_back(std::move(s));
    };
    // The patches' bytes move into the steps: a large patch is held once.
    std::vector<CommitStep> lock_patches;
    for (auto& p : patches_) (p.name == "table.lock" ? lock_patches : steps).push_back(std::move(p));
    patches_.clear();
    for (const auto& f : files_)
        if (f.first != "table.dat") rename(f.first);
    for (const auto& f : files_)
        if (f.first == "table.dat") rename(f.first);
    for (auto& p : lock_patches) steps.push_back(std::move(p));
    for (const auto& r : removals_) {
        CommitStep s;
        s.kind = CommitStep::Kind::Remove;
        s.name = r;
        steps.push_back(std::move(s));
    }
    for (const auto& s : steps)
        if (!is_commit_file_name(s.name, s.kind == CommitStep::Kind::Patch))
            throw InternalError("commit of a file that is not the table's: " + s.name);
    return steps;
}

CommitResult<void> commit_files(const std::string& dir, FileCommit commit) {
    if (commit.empty()) return {};
    // A patch must fit the file as it is now, or nothing is committed.
    for (const auto& p : commit.patches_) {
        std::string path = in_dir(dir, p.name);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_failure(path, errno));
        if (static_cast<uint64_t>(st.st_size) != p.file_size || p.offset > p.file_size ||
            p.bytes.size() > p.file_size - p.offset)
            return std::unexpected(CommitError{path, {},
                                               "a patch of " + std::to_string(p.bytes.size()) + " bytes at " +
                                                   std::to_string(p.offset) + " does not fit the file's " +
                                                   std::to_string(st.st_size) + " bytes",
                                               false});
    }

    const std::vector<CommitStep> steps = commit.take_steps();

    // Before the commit point: temporaries only. A failure removes them.
    std::vector<std::string> written;
    auto abandon = [&](CommitError e) {
        for (const auto& name : written) (void)::unlink(in_dir(dir, name).c_str());
        return std::unexpected(std::move(e));
    };
    for (auto& [name, bytes] : commit.files_) {
        std::string temp = temp_name(name);
        written.push_back(temp);
        auto ok = write_new_file(dir, temp, bytes, FileOp::CreateTemp, FileOp::WriteTemp, FileOp::SyncTemp);
        if (!ok) return abandon(ok.error());
        bytes.clear();  // written: let the image go
    }
    if (!commit.files_.empty())
        if (auto ok = sync_directory(dir); !ok) return abandon(ok.error());

    FileBytes journal = encode_commit_journal_pieces(steps);
    written.emplace_back(kJournalTempName);
    UniqueFd journal_lock;  // held until the journal is removed
    if (auto ok = write_new_file(dir, kJournalTempName, journal, FileOp::CreateJournal, FileOp::WriteJournal,
                                 FileOp::SyncJournal, &journal_lock);
        !ok)
        return abandon(ok.error());
    std::string journal_temp = in_dir(dir, kJournalTempName);
    std::string journal_path = in_dir(dir, kJournalName);
    if (int e = run_op(FileOp::RenameJournal, kJournalName,
                       [&] { return ::rename(journal_temp.c_str(), journal_path.c_str()); }))
        return abandon(os_failure(journal_path, e));

    // Committed: from here the journal completes the change, even after a
    // failure below (the next open or flush does it).
    if (auto ok = sync_directory(dir); !ok) return std::unexpected(committed(ok.error()));
    if (auto ok = run_commit_steps(dir, steps, /*redo=*/false); !ok) return std::unexpected(committed(ok.error()));
    if (auto ok = remove_commit_journal(dir); !ok) return std::unexpected(committed(ok.error()));
    return {};
}

}  // namespace orvala
