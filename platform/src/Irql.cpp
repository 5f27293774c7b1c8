// Per-thread IRQL of the kernel stand-in.
#include "platform/nt.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Tracks an interrupt level separately for each thread. A raise stores the old level through its
// pointer so that the caller can later lower back to it; a move in the wrong direction prints both
// levels and aborts.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

[[noreturn]] void IrqlBugCheck(const char* what, KIRQL current, KIRQL requested) {
    std::fprintf(stderr, "IRQL_NOT_LESS_OR_EQUAL: %s (current %u, requested %u)\n", what,
                 current, requested);
    std::abort();
}
} // namespace

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    // Asking for the level already held passes, here and when lowering.
    if (NewIrql < t_irql) IrqlBugCheck("KeRaiseIrql below current level", t_irql, NewIrql);
    *OldIrql = t_irql;
    t_irql = NewIrql;
}

void KeLowerIrql(KIRQL NewIrql) {
    if (NewIrql > t_irql) IrqlBugCheck("KeLowerIrql above current level", t_irql, NewIrql);
    t_irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}
