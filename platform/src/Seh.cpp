// Structured exceptions: a per-thread chain of NT_TRY frames and the raise
// that jumps back to the innermost one.
#include "platform/internal/BugCheck.h"
#include "platform/nt.h"

namespace ocq::platform::seh {
namespace {
thread_local Frame* t_innermost = nullptr;
} // namespace

Frame::Frame() : outer(t_innermost), linked(true) { t_innermost = this; }

Frame::~Frame() {
    // A frame leaves the chain when its guarded block ends normally (or by
    // return/break); a raise has already unlinked it.
    if (linked && t_innermost == this) t_innermost = outer;
}

void Raise(NTSTATUS status) {
    Frame* frame = t_innermost;
    if (!frame)
        BugCheck("KMODE_EXCEPTION_NOT_HANDLED", "exception 0x%08X raised outside any NT_TRY",
                 static_cast<unsigned>(status));
    t_innermost = frame->outer;
    frame->linked = false;
    frame->code = status;
    std::longjmp(frame->buffer, 1);
}

int ActiveFrameCount() {
    int n = 0;
    for (Frame* f = t_innermost; f; f = f->outer) ++n;
    return n;
}

} // namespace ocq::platform::seh

VOID ExRaiseStatus(NTSTATUS Status) { ocq::platform::seh::Raise(Status); }
