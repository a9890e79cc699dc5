#include "table/table_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "format/datafile.h"
#include "format/quoted.h"
#include "base/unique_fd.h"
#include "format/utf8.h"
#include "table/table.h"
#include "table/table_path.h"

namespace orvala {

namespace {

TableFileError failed(std::string message) { return TableFileError{TableFileError::Kind::Failed, std::move(message)}; }
TableFileError refused(std::string why) { return TableFileError{TableFileError::Kind::Refused, std::move(why)}; }

std::string system_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

// A path in messages: its quoted form, bytes that are not UTF-8 as \xNN.
std::string quoted_path(std::string_view path) {
    if (is_valid_utf8(path)) return quoted_form(path);
    std::string text;
    for (size_t i = 0; i < path.size();) {
        // The longest valid prefix from i, taken whole; a bad byte escaped.
        size_t n = 0;
        for (size_t len = std::min<size_t>(4, path.size() - i); len > 0; --len)
            if (is_valid_utf8(path.substr(i, len))) {
                n = len;
                break;
            }
        if (n == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(path[i]));
            text += hex;
            ++i;
        } else {
            const std::string piece = quoted_form(path.substr(i, n));
            text.append(piece, 1, piece.size() - 2);  // without its quotes
            i += n;
        }
    }
    return "\"" + text + "\"";
}

std::string join(const std::string& dir, std::string_view name) {
    return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// `path` lies in `dir` or is `dir` (both absolute and normalised).
bool within(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path == dir || (path.starts_with(dir) && path[dir.size()] == '/');
}

// The absolute, normalised form of `path` with the symbolic links of the
// part of it that exists resolved (what is missing is appended as it is).
std::string resolved(const std::string& path) {
    std::string full = absolute_dir(path);
    std::string existing = full, rest;
    while (true) {
        char buf[PATH_MAX];
        if (::realpath(existing.c_str(), buf)) return lexical_normalize(std::string(buf) + rest);
        if (existing == "/" || existing.empty()) return full;
        const size_t slash = existing.find_last_of('/');
        rest = existing.substr(slash) + rest;
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
}

// Copies one regular file's bytes and permission bits.
TableFileResult<void> copy_file(int dir_fd, const char* name, mode_t mode, const std::string& target) {
    auto fail = [&](int err) { return std::unexpected(failed("cannot copy to " + quoted_path(target) + ": " + system_text(err))); };
    UniqueFd in(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) return std::unexpected(failed(system_text(errno)));
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777));
    if (!out) return fail(errno);
    // copy_file_range keeps the bytes in the kernel (and may share blocks);
    // where it is not offered, read and write.
    bool kernel_copy = true;
    for (;;) {
        ssize_t n = kernel_copy ? ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t{1} << 30, 0) : -1;
        if (n < 0 && kernel_copy && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            kernel_copy = false;
            continue;
        }
        if (!kernel_copy) {
            char buf[1 << 16];
            n = ::read(in.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno);
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return fail(errno);
                done += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
    }
    // The mode given to open passed through the process's mask.
    if (::fchmod(out.get(), mode & 07777) != 0) return fail(errno);
    return {};
}

// A planned copy of one table directory.
struct CopyPair {
    std::string source, target;  // absolute and normalised (resolved for the source)
};

}  // namespace

bool table_exists(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::stat(join(path, "table.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TableFileResult<void> delete_table(const std::string& given) {
    if (auto why = target_refusal(given)) return std::unexpected(refused(std::move(*why)));
    // With a trailing slash the system would follow a final symbolic link
    // and remove what it points at.
    const std::string path = without_trailing_slashes(given);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && !table_exists(path)))
        return std::unexpected(TableFileError{TableFileError::Kind::NotFound, "Table " + path + " does not exist"});
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(failed("cannot delete " + path + ": " + system_text(ENOTDIR)));
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return std::unexpected(failed("cannot delete " + path + ": " + os_error_text(ec)));
    return {};
}

TableFileResult<void> copy_dir(const std::string& source, const std::string& target) {
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec && !is_directory(target)) return std::unexpected(failed("cannot create " + quoted_path(target) + ": " + os_error_text(ec)));
    DIR* d = ::opendir(source.c_str());
    if (!d) return std::unexpected(failed("cannot read " + quoted_path(source) + ": " + system_text(errno)));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) return std::unexpected(failed(system_text(errno)));
            return {};
        }
        const std::string name = e->d_name;
        const std::string text = decode_text(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
        // Dot-files (and "." and ".."), lock files: never copied.
        // table.lock is copied: some tables keep their row count only there.
        if (text.starts_with('.') || (text.size() >= 5 && text.ends_with(".lock") && text != "table.lock")) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(failed(system_text(errno)));
        const std::string to = join(target, name);
        if (S_ISREG(st.st_mode)) {
            if (auto ok = copy_file(::dirfd(d), name.c_str(), st.st_mode, to); !ok) return ok;
        } else if (S_ISDIR(st.st_mode)) {
            if (auto ok = copy_dir(join(source, name), to); !ok) return ok;
        }
    }
}

std::vector<std::string> subtable_paths(const TableRecord& keywords) {
    std::vector<std::string> out;
    // Nesting is bounded by the record readers; walk with an explicit stack
    // all the same.
    std::vector<std::pair<const TableRecord*, size_t>> stack{{&keywords, 0}};
    while (!stack.empty()) {
        auto& [rec, i] = stack.back();
        if (i >= rec->values.size()) {
            stack.pop_back();
            continue;
        }
        const RecordValue& v = rec->values[i++];
        if (const auto* t = std::get_if<TableRef>(&v)) out.push_back(t->reference);
        else if (const auto* r = std::get_if<TableRecord>(&v)) stack.emplace_back(r, 0);
    }
    return out;
}

TableFileResult<void> copy_table(const std::string& source, const std::string& target, bool deep) {
    if (auto why = path_refusal(source)) return std::unexpected(refused(std::move(*why)));
    if (auto why = target_refusal(target)) return std::unexpected(refused(std::move(*why)));
    if (!is_directory(source))
        return std::unexpected(TableFileError{TableFileError::Kind::NotFound, "Table " + source + " does not exist"});
    if (exists_no_follow(target))
        return std::unexpected(TableFileError{TableFileError::Kind::Exists, "Table " + target + " already exists"});
    const std::string src = resolved(source), dst = resolved(target);
    if (within(dst, src)) return std::unexpected(failed("cannot copy " + source + " into itself"));

    // Everything to copy is planned from the source tables before anything
    // is written.
    std::vector<CopyPair> plan{{src, dst}};
    if (deep) {
        const std::string outer = parent_of(dst);
        for (size_t next = 0; next < plan.size(); ++next) {
            const CopyPair pair = plan[next];
            auto t = Table::open(pair.source);
            if (!t) continue;  // not a table: nothing of it is followed
            std::vector<std::string> refs = subtable_paths((*t)->desc().keywords);
            for (auto& r : subtable_paths((*t)->desc().private_keywords)) refs.push_back(std::move(r));
            for (const std::string& r : refs) {
                if (r.empty() || r.starts_with('/')) continue;  // the same table from either copy
                const std::string rs = resolved(resolve_subtable(r, pair.source));
                const std::string rt = resolve_subtable(r, pair.target);
                // Where the copy would really land: a symbolic link on the
                // way could lead anywhere.
                if (!is_directory(rs) || !within(rt, outer) || !within(resolved(rt), outer)) continue;
                bool copied = false;
                for (const CopyPair& p : plan) copied = copied || within(rs, p.source) || within(rt, p.target);
                if (copied) continue;
                if (within(rt, rs)) return std::unexpected(failed("cannot copy " + rs + " into itself"));
                if (exists_no_follow(rt))
                    return std::unexpected(TableFileError{TableFileError::Kind::Exists, "Table " + rt + " already exists"});
                plan.push_back({rs, rt});
            }
        }
    }
    // The first copy goes to the target as the caller named it.
    if (auto ok = copy_dir(source, target); !ok) return ok;
    for (size_t i = 1; i < plan.size(); ++i)
        if (auto ok = copy_dir(plan[i].source, plan[i].target); !ok) return ok;
    return {};
}

}  // namespace orvala
