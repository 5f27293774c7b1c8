// libFuzzer target: arbitrary bytes as the package's cabinet, extracted by the
// utility's extractor on a simulated Windows install. Whatever the cabinet
// holds, the extraction must not crash, overrun, leave a handle or a
// decompression context open, or put anything outside its target folder.
#include "utility/cabinet/CabinetExtract.h"

#include "platform/win32/testing/SimCabinet.h"
#include "platform/win32/testing/SimulatedWindows.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace ocq::win32;

std::set<std::string> g_before; // host files of the fresh install
std::string g_outPrefix;        // host folder of C:\out, with a trailing '/'

std::set<std::string> HostFiles() {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(SimHostRoot()))
        if (!entry.is_directory()) files.insert(entry.path().lexically_normal().string());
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
    std::atexit([] {
        const std::string root = SimHostRoot();
        SimRemove();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallOnce();
    SimWriteFile(u"C:\\pkg\\data.dat", std::string(reinterpret_cast<const char*>(data), size));
    {
        Cabinet::CExtract extractor;
        if (!extractor.Initialize()) Fail("the extractor did not initialise");
        extractor.ExtractCabinet(u"C:\\pkg\\data.dat", u"C:\\out", nullptr);
    }
    if (SimOpenHandleCount() != 0) Fail("a handle stayed open");
    if (SimCabinetContextCount() != 0) Fail("a decompression context stayed open");

    for (const std::string& file : HostFiles()) {
        if (g_before.count(file) || file.rfind(g_outPrefix, 0) == 0) continue;
        Fail("written outside the target folder: " + file);
    }
    std::error_code ignored;
    fs::remove_all(g_outPrefix, ignored);
    return 0;
}
