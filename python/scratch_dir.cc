#include "scratch_dir.h"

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

void remove_tree(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void remove_live_at_exit() {
    for (auto& [dir, weak] : live()) remove_tree(dir);
    live().clear();
}

}  // namespace

std::optional<std::shared_ptr<ScratchDir>> ScratchDir::make() {
    const std::string root = temp_root();
    const std::string prefix = root + "/orvala-taql-" + std::to_string(::getpid()) + "-";
    int err = 0;
    // A name taken (by an earlier result of the same nanosecond, or by
    // anyone else) is skipped, never reused: the next stamp is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string dir = prefix + std::to_string(now_ns() + static_cast<uint64_t>(attempt));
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
    auto it = live().find(dir);
    return it == live().end() ? nullptr : it->second.lock();
}

ScratchDir::~ScratchDir() {
    auto it = live().find(dir_);
    if (it == live().end()) return;  // removed at exit already
    live().erase(it);
    registry_forget_under(dir_, "deleted");
    remove_tree(dir_);
}

void remove_scratch_dirs_at_exit() { (void)Py_AtExit(remove_live_at_exit); }

}  // namespace orvala::py
