#include "scratch_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "errors.h"
#include "pyref.h"
#include "table_state.h"

namespace orvala::py {
namespace {

// Never released: handles may be dropped while the interpreter finalizes.
std::map<std::string, std::weak_ptr<ScratchDir>>& live() {
    static auto* map = new std::map<std::string, std::weak_ptr<ScratchDir>>();
    return *map;
}

// The process that made the directories listed here. A forked child
// inherits the lists (and handles) but not the directories: the parent
// still uses them, so a child forgets the lists the first time it looks
// and never removes, renames or reuses what they held.
pid_t& lists_owner() {
    static pid_t pid = ::getpid();
    return pid;
}

std::string temp_root() {
    const char* env = std::getenv("TMPDIR");
    std::string root = env && *env ? env : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

uint64_t now_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// Emptied result directories kept for the next results: removing a
// directory costs milliseconds of journal wait on common file systems,
// renaming one microseconds.
constexpr size_t kSpares = 4;
std::vector<std::string>& spares() {
    static auto* list = new std::vector<std::string>();
    return *list;
}

// Drops the inherited lists in a forked child (see lists_owner).
void forget_inherited() {
    if (lists_owner() == ::getpid()) return;
    lists_owner() = ::getpid();
    live().clear();
    spares().clear();
}

void remove_tree(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Removes what `dir` holds (links themselves, never what they point at).
bool empty_dir(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
        if (ec) return false;
    }
    return !ec;
}

// Renames without replacing anything at `to`; 0 or the errno.
int rename_new(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

void remove_live_at_exit() {
    forget_inherited();
    for (auto& [dir, weak] : live()) remove_tree(dir);
    live().clear();
    for (const auto& dir : spares()) remove_tree(dir);
    spares().clear();
}

}  // namespace

std::optional<std::shared_ptr<ScratchDir>> ScratchDir::make() {
    forget_inherited();
    const std::string root = temp_root();
    const std::string prefix = root + "/orvala-taql-" + std::to_string(::getpid()) + "-";
    int err = 0;
    // A name taken (by an earlier result of the same nanosecond, or by
    // anyone else) is skipped, never reused: the next stamp is tried. The
    // directory is made anew, or is an emptied one of ours moved there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string dir = prefix + std::to_string(now_ns() + static_cast<uint64_t>(attempt));
        while (!spares().empty() && spares().back().starts_with(root + "/")) {
            err = rename_new(spares().back(), dir);
            if (err == EEXIST) break;
            if (err == 0) {
                spares().pop_back();
                auto made = std::make_shared<ScratchDir>(absolute_dir(dir));
                live()[made->dir()] = made;
                return made;
            }
            remove_tree(spares().back());  // gone or unusable: made anew below
            spares().pop_back();
        }
        if (err == EEXIST) continue;
        if (::mkdir(dir.c_str(), 0700) == 0) {
            auto made = std::make_shared<ScratchDir>(absolute_dir(dir));
            live()[made->dir()] = made;
            return made;
        }
        err = errno;
        if (err != EEXIST) break;
    }
    raise_runtime("cannot create a result directory in " + root + ": " + std::strerror(err));
    return std::nullopt;
}

std::shared_ptr<ScratchDir> ScratchDir::find(const std::string& dir) {
    forget_inherited();
    auto it = live().find(dir);
    return it == live().end() ? nullptr : it->second.lock();
}

ScratchDir::~ScratchDir() {
    // A child's copy of a parent's result: the directory is the parent's.
    if (owner_ != ::getpid()) return;
    auto it = live().find(dir_);
    if (it == live().end()) return;  // removed at exit already
    live().erase(it);
    registry_forget_under(dir_, "deleted");
    if (spares().size() < kSpares && empty_dir(dir_)) {
        const std::string spare = dir_ + ".spare";
        if (rename_new(dir_, spare) == 0) {
            spares().push_back(spare);
            return;
        }
    }
    remove_tree(dir_);
}

void remove_scratch_dirs_at_exit() { (void)Py_AtExit(remove_live_at_exit); }

}  // namespace orvala::py
