// Stopping a long statement from outside. The host that runs statements (the
// Python binding) installs a check, a plain function that says whether the
// user asked to stop; the engine calls it between batches of rows and every
// few thousand steps of long per-row work (a regex over a long text, row by
// row assignments). Once the check has said yes, the statement is
// interrupted for good: every later check fails, the statement ends with
// "statement interrupted" before it writes anything, and its result is
// dropped. The core never learns what the host does in its check.
//
//   set_interrupt_check(&my_check);    // once, by the host
//   InterruptScope scope;              // around one statement
//   ORVALA_TRY(check_interrupt(), TaqlError);   // in a loop
#pragma once

#include <cstddef>

#include "taql/taql_error.h"

namespace orvala::taql {

// True when the running statement should stop. Called on the thread that
// runs the statement; null (the default) never stops one.
using InterruptCheck = bool (*)();
void set_interrupt_check(InterruptCheck check);

// Marks one statement on this thread: the interrupted state is clear when
// it begins, and what it was before is restored when it ends, so that an
// interrupted statement leaves nothing behind for the next one.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    bool saved_;
};

// Asks the host's check (and remembers a yes). Cheap enough per batch.
bool interrupt_requested();
// Whether the check said yes during this statement, without asking again.
bool interrupted();
// interrupt_requested() as an error: "statement interrupted".
TaqlExpected<void> check_interrupt();
// The same without asking the host: for the last check before a write.
TaqlExpected<void> check_not_interrupted();

namespace detail {
inline thread_local bool t_interrupted = false;
inline thread_local size_t t_work = 0;
}  // namespace detail

// For long work inside one row (a regex search over a long text): reports
// `steps` more units of work; true once the statement is interrupted. The
// host is asked every 2^20 units, counted over all the calls of the
// statement, so many short searches weigh as much as one long one.
inline bool interrupt_due(size_t steps) {
    if (detail::t_interrupted) return true;
    detail::t_work += steps;
    if (detail::t_work < (size_t{1} << 20)) return false;
    detail::t_work = 0;
    return interrupt_requested();
}

// For loops over single rows: asks the host every kInterruptStride calls.
inline constexpr unsigned kInterruptStride = 4096;
class InterruptTicker {
public:
    TaqlExpected<void> tick() {
        if (++n_ % kInterruptStride != 0) return {};
        return check_interrupt();
    }

private:
    unsigned n_ = 0;
};

}  // namespace orvala::taql
