// Shell folders of the simulated install.
#include "platform/win32/shell.h"

#include "platform/win32/fileapi.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Sim.h"

using namespace ocq::win32;

// Answers special-folder queries from the install's options, then creates or checks the folder on
// the simulated disk once the lock is released. A folder that is unknown, unset or missing gives
// FALSE and leaves the buffer alone.
BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
    std::u16string folder;
    {
        SimGuard guard(Sim().lock);
        const SimOptions& o = Sim().options;
        switch (csidl & 0xFF) {
        case CSIDL_PERSONAL: folder = o.documentsFolder; break;
        case CSIDL_WINDOWS: folder = o.windowsFolder; break;
        case CSIDL_SYSTEM: folder = o.windowsFolder + u"\\system32"; break;
        case CSIDL_PROGRAM_FILES: folder = u"C:\\Program Files"; break;
        default: break;
        }
    }
    // A length equal to MAX_PATH fails too, because the terminating null needs a place.
    if (folder.empty() || !path || folder.size() >= MAX_PATH) return FALSE;
    if (create) CreateDirectoryW(folder.c_str(), nullptr);
    if (!SimExists(folder)) return FALSE;
    folder.copy(path, folder.size());
    path[folder.size()] = 0;
    return TRUE;
}
