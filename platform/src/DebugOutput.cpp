// Kernel-debugger output and bug checks.
#include "platform/nt.h"
#include "platform/testing/KernelHooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ocq::platform {
namespace {

// The lock guards the text, which grows with each message until DbgPrintClear empties it.
struct DebugSink {
    std::mutex lock;
    std::string text;
};

DebugSink& Sink() {
    static DebugSink* sink = new DebugSink; // never destroyed: threads print at exit
    return *sink;
}

// Unset, empty and "0" mean no echo; other values turn it on. It is read anew for each message.
bool EchoToStderr() {
    const char* v = std::getenv("OCQ_DBGPRINT");
    return v && *v && std::strcmp(v, "0") != 0;
}

void Emit(const char* format, va_list args) {
    char buf[1024];
    va_list copy;
    // Formatting uses up a va_list, so the first pass works on a copy and leaves args for a
    // possible second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    std::string line;
    // The count leaves out the terminator: 1023 characters fit the buffer, 1024 do not. On a
    // formatting error it is negative and the line stays empty.
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        line.assign(buf, static_cast<size_t>(n));
    } else if (n >= 0) {
        // One extra byte takes the terminator and is trimmed off afterwards.
        line.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<size_t>(n));
    }
    auto& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.text += line;
    // Echoed under the lock, so stderr shows messages in the same order as the sink.
    if (EchoToStderr()) std::fputs(line.c_str(), stderr);
}

} // namespace

std::string DbgPrintOutput() {
    auto& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    return sink.text;
}

void DbgPrintClear() {
    auto& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.text.clear();
}

} // namespace ocq::platform

ULONG DbgPrint(PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    ocq::platform::Emit(Format, args);
    va_end(args);
    return STATUS_SUCCESS;
}

// Component and level are ignored, so no message is filtered out.
ULONG DbgPrintEx(ULONG, ULONG, PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    ocq::platform::Emit(Format, args);
    va_end(args);
    return STATUS_SUCCESS;
}

// Writes straight to stderr, so the report does not depend on the sink or its lock.
void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
    std::fprintf(stderr, "*** STOP: 0x%08X (0x%016llX, 0x%016llX, 0x%016llX, 0x%016llX)\n",
                 BugCheckCode, static_cast<unsigned long long>(P1),
                 static_cast<unsigned long long>(P2), static_cast<unsigned long long>(P3),
                 static_cast<unsigned long long>(P4));
    std::fflush(stderr);
    std::abort();
}

void KeBugCheck(ULONG BugCheckCode) { KeBugCheckEx(BugCheckCode, 0, 0, 0, 0); }
