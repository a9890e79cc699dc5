// The temporary directories that hold query results handed to Python.
//
// Each is made for one result: "orvala-taql-PID-NS" under TMPDIR (else
// /tmp), created exclusively with mode 0700, so it is never a directory or
// link that was there before. It lives as long as some handle on it: the
// last handle dropped removes it, and those still open when the interpreter
// exits are removed then. A result that must outlive its handles is copied
// (table.copy) or written with SELECT INTO. A directory belongs to the
// process that made it: a forked child that drops an inherited handle or
// exits removes nothing.
#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

namespace orvala::py {

class ScratchDir {
public:
    // A new, empty directory; nullopt with RuntimeError set (the operating
    // system's message) when none can be made.
    static std::optional<std::shared_ptr<ScratchDir>> make();
    // The live scratch directory at `dir`, for a handle opened on it by
    // name; null when `dir` is none.
    static std::shared_ptr<ScratchDir> find(const std::string& dir);

    explicit ScratchDir(std::string dir) : dir_(std::move(dir)), owner_(::getpid()) {}
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // Removes the directory and drops its buffered edits.
    ~ScratchDir();

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    pid_t owner_;  // the process that made it: only it removes it
};

// Registers the removal of the live scratch directories at interpreter exit.
void remove_scratch_dirs_at_exit();

}  // namespace orvala::py
