// libFuzzer target: arbitrary bytes as the package's cabinet, extracted by the
// utility's extractor on a simulated Windows install, into a folder and into
// memory. Whatever the cabinet holds, the extraction must not crash, overrun,
// leave a handle or a decompression context open, or create or change
// anything outside its target folder.
#include "utility/cabinet/CabinetExtract.h"

#include "platform/win32/testing/SimCabinet.h"
#include "platform/win32/testing/SimulatedWindows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace ocq::win32;

// Host files and folders with their sizes and last write times (folders: 0
// and no time), so that a file overwritten outside the target shows too.
using Snapshot = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;

Snapshot g_before;          // the fresh install
std::string g_outPrefix;    // host folder of C:\out, with a trailing '/'
std::string g_cabinet;      // host file of the cabinet, rewritten for each input

Snapshot HostFiles() {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(SimHostRoot())) {
        const bool file = entry.is_regular_file();
        files[entry.path().lexically_normal().string()] = {file ? entry.file_size() : 0,
                                                           file ? entry.last_write_time() : fs::file_time_type{}};
    }
    return files;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "cabinet extraction fuzz: %s\n", what.c_str());
    std::abort();
}

void InstallOnce() {
    if (!g_before.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "ocq-cabinet-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("no temporary folder");
    SimInstall(pattern);
    SimWriteFile(u"C:\\pkg\\data.dat", "");
    g_before = HostFiles();
    g_outPrefix = fs::path(SimHostPath(u"C:\\out")).lexically_normal().string() + "/";
    g_cabinet = fs::path(SimHostPath(u"C:\\pkg\\data.dat")).lexically_normal().string();
    std::atexit([] {
        const std::string root = SimHostRoot();
        SimRemove();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    });
}

// The memory target's bytes are read whole, so that the sanitizers see a
// member that passes its buffer.
void ReadMemoryTarget(const std::u16string&, const Cabinet::MemoryFileBuffer* memory, void*) {
    if (!memory) return;
    unsigned sum = 0;
    for (uint32_t i = 0; i < memory->Used(); ++i) sum += memory->Data()[i];
    volatile unsigned sink = sum;
    (void)sink;
}

void Extract(const char16_t* target) {
    Cabinet::CExtract extractor;
    extractor.AfterCopyHook = ReadMemoryTarget;
    if (!extractor.Initialize()) Fail("the extractor did not initialise");
    extractor.ExtractCabinet(u"C:\\pkg\\data.dat", target, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallOnce();
    SimWriteFile(u"C:\\pkg\\data.dat", std::string(reinterpret_cast<const char*>(data), size));
    Extract(u"C:\\out");
    Extract(u"MEMORY");
    if (SimOpenHandleCount() != 0) Fail("a handle stayed open");
    if (SimCabinetContextCount() != 0) Fail("a decompression context stayed open");

    for (const auto& [file, state] : HostFiles()) {
        if (file == g_cabinet || (file + "/") == g_outPrefix || file.rfind(g_outPrefix, 0) == 0) continue;
        const auto before = g_before.find(file);
        if (before == g_before.end()) Fail("written outside the target folder: " + file);
        if (before->second != state) Fail("changed outside the target folder: " + file);
    }
    std::error_code ignored;
    fs::remove_all(g_outPrefix, ignored);
    return 0;
}
