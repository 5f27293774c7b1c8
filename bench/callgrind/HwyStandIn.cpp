// A stand-in for libhwy.so.1 for runs under valgrind only (scripts/bench.sh
// --instructions). libavcodec, which the encoder models link, loads libjxl
// and with it libhwy, whose start-up code times the processor with RDTSCP;
// valgrind cannot run that instruction on a processor that does not report
// it, so every run under callgrind died before main. No benchmark decodes
// JPEG XL: libjxl only needs these five routines to be there when it loads.
// Any call of one is a mistake and stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace hwy {

namespace {
[[noreturn]] void Refuse(const char* routine) {
    std::fprintf(stderr, "libhwy stand-in (callgrind runs only): %s was called\n", routine);
    std::abort();
}
} // namespace

struct AlignedDeleter {
    static void DeleteAlignedArray(void*, void (*)(void*, void*), void*, void (*)(void*, size_t));
};
void AlignedDeleter::DeleteAlignedArray(void*, void (*)(void*, void*), void*, void (*)(void*, size_t)) {
    Refuse("DeleteAlignedArray");
}
int64_t GetChosenTarget() { Refuse("GetChosenTarget"); }
int64_t SupportedTargets() { Refuse("SupportedTargets"); }
void FreeAlignedBytes(const void*, void (*)(void*, void*), void*) { Refuse("FreeAlignedBytes"); }
void* AllocateAlignedBytes(size_t, void* (*)(void*, size_t), void*) { Refuse("AllocateAlignedBytes"); }

} // namespace hwy
