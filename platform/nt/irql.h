// Interrupt request level, tracked per thread.
#pragma once

#include "platform/nt/types.h"

KIRQL KeGetCurrentIrql();
// Raises the current thread's IRQL to NewIrql (which must not be below the
// current one) and stores the previous level in *OldIrql.
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
// Lowers the current thread's IRQL back to NewIrql.
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();
