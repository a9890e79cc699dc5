// Work done without the interpreter lock, so that other threads of the
// process (one feeding a pipe this thread reads, say) run meanwhile.
#pragma once

#include <Python.h>

namespace orvala::py {

// Releases the lock for its lifetime (an exception leaving the scope takes
// it again). Nothing inside may touch a Python object.
class WithoutGil {
public:
    WithoutGil() : state_(PyEval_SaveThread()) {}
    ~WithoutGil() { PyEval_RestoreThread(state_); }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace orvala::py
