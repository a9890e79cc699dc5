/*
 * Keeps the host's check in one process-wide atomic and the interrupted flag per thread.
 * interrupt_requested asks the check only while the flag is clear, and it latches a yes.
 * interrupted and check_not_interrupted read the flag alone and never call into the host.
 */
#include "taql/interrupt.h"

#include <atomic>

namespace orvala::taql {
using detail::t_interrupted;
namespace {

std::atomic<InterruptCheck> g_check{nullptr};

}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_release); }

InterruptScope::InterruptScope() : saved_(t_interrupted) { t_interrupted = false; }
InterruptScope::~InterruptScope() { t_interrupted = saved_; }

bool interrupt_requested() {
    if (t_interrupted) return true;
    const InterruptCheck check = g_check.load(std::memory_order_acquire);
    if (check && check()) t_interrupted = true;
    return t_interrupted;
}

bool interrupted() { return t_interrupted; }

TaqlExpected<void> check_interrupt() {
    if (interrupt_requested()) return eval_fail("statement interrupted");
    return {};
}

TaqlExpected<void> check_not_interrupted() {
    if (t_interrupted) return eval_fail("statement interrupted");
    return {};
}

}  // namespace orvala::taql
