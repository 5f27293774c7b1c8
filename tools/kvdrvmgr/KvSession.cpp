/*
 * Plays one run of the driver utility inside a simulated Windows and reports what the run changed.
 * RunKvDrvMgr reads its input files, opens the sandbox, lays out files and devices and takes a
 * snapshot, then runs the application and compares a second snapshot with the first. While the
 * application runs, two callbacks stand in for the user: one answers message boxes, the other
 * clicks the dialogs' buttons. Both record what they see in one Observed object, which the report
 * reads after the callbacks are unset and the threads have ended. The simulation has to stay
 * installed until the last query of the report.
 */
#include "tools/kvdrvmgr/KvSession.h"

#include "platform/device/Clock.h"
#include "platform/internal/Utf.h"
#include "platform/testing/UserFile.h"
#include "platform/win32/afxdhtml.h"
#include "platform/win32/testing/SimApplication.h"
#include "platform/win32/testing/SimDevices.h"
#include "platform/win32/testing/SimPrograms.h"
#include "platform/win32/testing/SimTrust.h"
#include "platform/win32/testing/SimulatedWindows.h"
#include "platform/win32/windows.h"
#include "tools/kvdrvmgr/KvExitCodes.h"
#include "tools/kvdrvmgr/KvGloss.h"
#include "tools/kvdrvmgr/KvSandbox.h"
#include "utility/dialog/kvDrvMgrDlg.h"
#include "utility/os/OsVersion.h"
#include "utility/package/ExtractDlg.h"
#include "utility/res/resource.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace ocq::tools {

namespace {

using namespace ocq::win32;
namespace fs = std::filesystem;

// Ends in a backslash because file names are appended to it directly.
const char16_t kProgramFolder[] = u"C:\\Program Files\\kvDrvMgr\\";
const char16_t kLogPath[] = u"C:\\Users\\user\\Documents\\kvDrvUtilLog.txt";
constexpr int kMaxConnectPrompts = 3; // then the user gives up (Cancel)
// The largest package the tool reads (the build's is a few kilobytes, a real
// driver package a few megabytes), and the largest trusted root.
constexpr uint64_t kMaxPackageBytes = 64ull << 20;
constexpr uint64_t kMaxRootBytes = 1 << 20;

// One value of --os. The version and wow64 go into the simulation's options and the description
// only into the report; wow64 is also what a kept sandbox is compared with.
struct OsChoice {
    const char* name;
    const char* description;
    SimVersion version;
    bool wow64;
};

// RunKvDrvMgr takes the entry at index 4 as its default, so 7-64 has to stay fifth or that index
// has to change with it.
const OsChoice kOsChoices[] = {
    {"xp", "Windows XP (5.1.2600 Service Pack 3)", {2, 5, 1, 2600, u"Service Pack 3", 3, 0, 0x100, 1}, false},
    {"xp64", "Windows XP x64 (5.2.3790 Service Pack 2)", {2, 5, 2, 3790, u"Service Pack 2", 2, 0, 0x100, 1}, true},
    {"vista", "Windows Vista (6.0.6002 Service Pack 2)", {2, 6, 0, 6002, u"Service Pack 2", 2, 0, 0x100, 1}, false},
    {"7", "Windows 7 (6.1.7601 Service Pack 1)", {2, 6, 1, 7601, u"Service Pack 1", 1, 0, 0x100, 1}, false},
    {"7-64", "Windows 7 64-bit (6.1.7601 Service Pack 1)", {2, 6, 1, 7601, u"Service Pack 1", 1, 0, 0x100, 1}, true},
};

// The card, as the package's INF and configuration name it.
SimDevice Card() { return SimPciDevice(0x1C97, 0x5631, 0x1C97, 0x0001, 0x01, 1); }

// An earlier installation of the card's driver, with its DriverVer.
std::string InstalledInf(const std::string& driverVer) {
    return "[Version]\r\n"
           "Signature=\"$WINDOWS NT$\"\r\n"
           "Class=MEDIA\r\n"
           "ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\n"
           "Provider=%Mfg%\r\n"
           "DriverVer=" + driverVer + "\r\n"
           "[Manufacturer]\r\n"
           "%Mfg%=OCQel,NTamd64,NTx86\r\n"
           "[OCQel.NTamd64]\r\n"
           "%OcqHCapDesc%=OcqHCap.Install,PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97\r\n"
           "[OCQel.NTx86]\r\n"
           "%OcqHCapDesc%=OcqHCap.Install,PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97\r\n"
           "[Strings]\r\n"
           "Mfg=\"OCQel\"\r\n"
           "OcqHCapDesc=\"OCQel HCap PCIe Capture\"\r\n";
}

std::string U8(const std::u16string& text) { return ocq::platform::Utf16ToUtf8(text); }

// The English glosses of the strings a text of the utility was made from,
// joined ("" when no string made it).
std::string Glosses(const std::u16string& text) {
    // One text can come from several strings, so their glosses are joined with a space. Callers
    // print nothing extra for an empty result.
    std::string glosses;
    for (unsigned id : StringIdsOf(text)) glosses += (glosses.empty() ? "" : " ") + Gloss(id);
    return glosses;
}

// "exit 2147549184" as the journal has it, with the code's fields.
std::string ExitText(const SimJournalEntry& entry) {
    const std::string text = U8(entry.text);
    unsigned long code = 0;
    // The %c catches anything behind the number: "exit 1" converts one field and goes on, "exit
    // 1x" converts two and is returned as it stands. A code above 32 bits is returned unchanged
    // too, which keeps the cast below lossless.
    char rest = 0;
    if (std::sscanf(text.c_str(), "exit %lu%c", &code, &rest) != 1 || code > 0xFFFFFFFFul) return text;
    const std::string meaning = ExitCodeMeaning(entry.simulator, static_cast<uint32_t>(code));
    return meaning.empty() ? text : text + " (" + meaning + ")";
}

// "11/20/2009,1.0.0.5 (C:\Windows\INF\oem0.inf)", or "none".
std::string DriversText(const std::vector<KvInstalledDriver>& drivers) {
    std::string text;
    for (const KvInstalledDriver& driver : drivers)
        text += (text.empty() ? "" : ", ") + (driver.driverVer.empty() ? "without DriverVer" : driver.driverVer) +
                " (" + U8(driver.inf) + ")";
    return text.empty() ? "none" : text;
}

// Every file under C:\, as Windows paths, with the host file's identity (a
// file deleted and made again under its name has another).
std::map<std::u16string, std::pair<uint64_t, int64_t>> FilesUnderC() {
    std::map<std::u16string, std::pair<uint64_t, int64_t>> files;
    const fs::path root = SimHostRoot();
    // With an error code, a root that cannot be opened gives an empty map instead of an exception.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        struct stat info {};
        if (!it->is_regular_file(ignored) || stat(it->path().c_str(), &info) != 0) continue;
        std::u16string path = u"C:";
        for (const auto& part : fs::relative(it->path(), root)) {
            std::u16string name;
            ocq::platform::Utf8ToUtf16(part.string(), &name);
            path += u"\\" + name;
        }
        // The inode alone is not enough, since a file system may give a freed number to the next
        // new file; the change time in nanoseconds tells the two apart. Writing into an existing
        // file moves its change time as well, so that also gives a new identity.
        files[path] = {uint64_t(info.st_ino), int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
    }
    return files;
}

std::u16string LoadText(UINT id) {
    // Zeroed, so a string that is not loaded reads as empty. The report compares captions and
    // status lines with these resource strings rather than with literals, so it does not depend on
    // the wording.
    WCHAR text[512] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 512);
    return text;
}

void PrintIndented(std::ostream& out, const std::string& text, const char* indent) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // getline removes only the line feed; without this, texts with CRLF line ends would put
        // carriage returns into the report.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out << indent << line << "\n";
    }
}

std::string Hex(DWORD value, int width = 0) {
    std::ostringstream text;
    // Width 0 prints the digits as they are, 0x103; width 8 pads with zeros, 0x00000031.
    text << "0x" << std::hex << std::setw(width) << std::setfill('0') << value;
    return text.str();
}

const char* AnswerName(int answer) {
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}

// What the run saw, filled from the dialogs' loop and the message boxes.
struct Observed {
    // Held wherever the message box responder and the idle hook touch the same fields: extract,
    // mainSeen, packageResult and packageResultKnown. The hook alone uses clicked, ended, the
    // lines and the progress values during the run, and it does so without the lock.
    std::mutex lock;
    // Borrowed from the dialog, not owned. The responder reads through it only until the package
    // result is known.
    CExtractDlg* extract = nullptr;
    bool mainSeen = false;
    bool clicked = false;
    // Set just before the hook clicks the exit button. If it is still false at the report, the
    // main dialog closed without that click and the run counts as refused.
    bool ended = false;
    // Needed because packageResult starts at 0, which the report would otherwise print as a
    // verified package.
    bool packageResultKnown = false;
    DWORD packageResult = 0;
    std::vector<std::pair<SimMessageBox, int>> boxes;
    std::vector<std::u16string> lines;
    int progressStep = 0;
    int bar = 0, barLow = 0, barHigh = 0;
    // Counts the connect prompts answered so far, cancelled ones included.
    int prompts = 0;
    bool cardPlugged = false;
};

std::vector<std::u16string> StatusLines(CkvDrvMgrDlg& dialog) {
    // Copied out as strings because the report prints them after the dialog has closed.
    std::vector<std::u16string> lines;
    for (int i = 0; i < dialog.m_statusList.GetCount(); ++i) {
        WCHAR line[2048] = {};
        dialog.m_statusList.GetText(i, line);
        lines.push_back(line);
    }
    return lines;
}

// Sent rather than posted, so the button's handler runs before Click returns.
void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

} // namespace

KvFixtures BuildKvFixtures() {
    // Only joins the paths; a file that cannot be read shows up in RunKvDrvMgr as exit code 2.
    return {std::string(OcqKvdrvmgrFixtures) + "/kvdrvmgr.dat", std::string(OcqKvdrvmgrFixtures) + "/root.pem"};
}

// Each return of 2 comes before the first write to out, so a caller gets either a message in error
// or a report, not both. Once the report has begun, the answer is 0 or 1.
int RunKvDrvMgr(const KvOptions& options, const KvFixtures& fixtures, std::ostream& out, std::string* error) {
    std::string package, root, message;
    const std::string packagePath = options.package.empty() ? fixtures.package : options.package;
    // Both files are read before the sandbox is opened, so an unreadable one leaves no new folder
    // behind.
    if (!ocq::platform::ReadUserFile(packagePath, kMaxPackageBytes, "a package", &package, &message)) {
        *error = "--package: " + message;
        return 2;
    }
    if (!ocq::platform::ReadUserFile(fixtures.trustedRoot, kMaxRootBytes, "a root certificate", &root, &message)) {
        *error = "the build's trusted root: " + message;
        return 2;
    }
    // Stands when no name in the table matches; it is the same choice as the default of
    // KvOptions::os.
    const OsChoice* os = &kOsChoices[4];
    for (const auto& choice : kOsChoices)
        if (options.os == choice.name) os = &choice;

    // The sandbox: a kept one holds the Windows an earlier run left, with
    // the driver it installed.
    KvSandbox kept;
    if (!OpenSandbox(options.keep, &kept, error)) return 2;
    const std::string& sandbox = kept.folder;
    std::error_code ignored;
    // The SysWOW64 folder marks a 64-bit Windows. With --os 7 on a sandbox that has it, true
    // differs from false and the run is refused. The message names the sandbox's width, the
    // opposite of the one asked for.
    if (kept.reused && fs::is_directory(fs::path(sandbox) / "Windows" / "SysWOW64", ignored) != os->wow64) {
        *error = "--keep: " + sandbox + " holds a " + (os->wow64 ? "32" : "64") +
                 "-bit Windows of an earlier run; give its --os again, or name another folder";
        return 2;
    }
    SimOptions sim;
    sim.version = os->version;
    sim.wow64 = os->wow64;
    // Has to come before InstalledCardDrivers, which finds the INF folder through the simulation.
    // From here on, each return has to call SimRemove first.
    SimInstall(sandbox, sim);
    const std::vector<KvInstalledDriver> earlier = kept.reused ? InstalledCardDrivers() : std::vector<KvInstalledDriver>{};
    if (!earlier.empty() && !options.installed.empty()) {
        // The list of earlier drivers is a copy, so the message can still be made from it after
        // the simulation is gone.
        SimRemove();
        *error = "--installed: " + sandbox + " already holds the driver an earlier run installed (" +
                 DriversText(earlier) + ")";
        return 2;
    }
    LoadOsVersion();
    SimAddTrustedRoot(root);
    SimWriteFile(std::u16string(kProgramFolder) + u"data.dat", package);
    // OpenSandbox knows a kept folder by this file. Without it, a later run with the same --keep
    // would be refused as a folder with files of its own.
    SimWriteFile(std::u16string(kProgramFolder) + u"kvDrvMgr.exe", "the utility (runs in-process)");
    // The system's own INF files beside which the package's are looked for.
    SimWriteFile(u"C:\\Windows\\INF\\machine.inf", "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=System\r\n");
    SimWriteFile(u"C:\\Windows\\INF\\usb.inf", "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=USB\r\n");
    // Three starting points: the driver a kept sandbox already holds, a made-up earlier driver
    // from --installed, or no driver, where the card is attached only with --card. With a driver
    // the card is added in either case, and options.card is passed along.
    if (!earlier.empty()) {
        // The earlier run's card: its Enum key is gone with the registry.
        SimAddDevice(Card(), options.card);
    } else if (!options.installed.empty()) {
        // The name has to begin with oem and end in .inf for InstalledCardDrivers to find it. The
        // three files after it hold placeholder text; they are there so that the report can show
        // them deleted or replaced.
        SimWriteFile(u"C:\\Windows\\INF\\oem7.inf", InstalledInf(options.installed));
        SimWriteFile(u"C:\\Windows\\INF\\oem7.PNF", "compiled INF");
        SimWriteFile(u"C:\\Windows\\System32\\Drivers\\OCQelHCap.sys", "the earlier driver");
        SimWriteFile(u"C:\\Windows\\System32\\OCQelHCapUi.dll", "the earlier component");
        SimAddDevice(Card(), options.card);
    } else if (options.card) {
        SimAttachDevice(Card());
    }

    out << "kvdrvmgr: " << os->description << ", card " << (options.card ? "plugged in" : "not plugged in")
        << ", earlier driver "
        << (!earlier.empty()        ? DriversText(earlier) + ", installed by an earlier run in " + sandbox
            : options.installed.empty() ? std::string("none")
                                        : options.installed)
        << "\n";
    out << "package: " << (options.package.empty() ? "the build's signed package" : options.package) << "\n";

    // Taken after all the files above are written and before the application starts, so the later
    // comparison shows the run's changes and not the layout.
    const auto filesBefore = FilesUnderC();
    const std::vector<KvInstalledDriver> driversBefore = InstalledCardDrivers();
    const uint64_t startNs = ocq::platform::ClockNowNs();

    Observed seen;
    SimSetMessageBoxResponder([&](const SimMessageBox& box) {
        std::lock_guard<std::mutex> guard(seen.lock);
        int answer = IDOK;
        // The low four bits of a box's style select its buttons. The connect prompt has style
        // 0x31, which gives 1, MB_OKCANCEL; a plain error box with style 0 skips this and is
        // answered OK.
        if ((box.style & 0xF) == MB_OKCANCEL) {
            // The prompt to connect the card.
            if (options.answer == "ok" && seen.prompts < kMaxConnectPrompts) {
                // With --answer ok, the prompts counted 0, 1 and 2 get OK and the fourth gets
                // Cancel. The card is attached at the first one only, and not at all if --card had
                // it plugged in from the start.
                if (!seen.cardPlugged && !options.card) SimAttachDevice(Card());
                seen.cardPlugged = true;
            } else {
                answer = IDCANCEL;
            }
            ++seen.prompts;
        }
        // A refused package is reported in a message box before the main dialog exists, so the
        // first box is the moment to take the result from the extraction dialog. Later boxes leave
        // it alone.
        if (!seen.mainSeen && seen.extract && !seen.packageResultKnown) {
            seen.packageResult = seen.extract->GetResultCode();
            seen.packageResultKnown = true;
        }
        seen.boxes.push_back({box, answer});
        return answer;
    });
    // 0 stands for the action none: the hook then clicks no action button and goes straight to
    // waiting for the exit button.
    const int button = options.action == "install" ? IDC_INSTALL : options.action == "uninstall" ? IDC_UNINSTALL : 0;
    SimSetModalIdleHook([&](HWND window) {
        // The dialogs are told apart by the type of the object behind the window. A window without
        // a permanent object gives null, both casts then give null, and the hook does nothing.
        CWnd* object = CWnd::FromHandlePermanent(window);
        if (auto* extract = dynamic_cast<CExtractDlg*>(object)) {
            std::lock_guard<std::mutex> guard(seen.lock);
            seen.extract = extract;
            return;
        }
        auto* dialog = dynamic_cast<CkvDrvMgrDlg*>(object);
        if (!dialog) return;
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            // The main dialog being up is taken as proof that the package passed, so PKG_OK is
            // recorded without asking the extraction dialog.
            if (!seen.mainSeen) {
                seen.mainSeen = true;
                seen.packageResult = PKG_OK;
                seen.packageResultKnown = true;
            }
        }
        if (!seen.clicked && button) {
            // Set before the click: the handler runs inside Click, and a modal loop started there
            // could call this hook again and click twice.
            seen.clicked = true;
            Click(window, button);
            return;
        }
        // The worker enables the exit button last.
        if (!IsWindowEnabled(GetDlgItem(window, IDC_EXIT))) return;
        // Everything the report needs is read here, before the exit click closes the dialog.
        seen.lines = StatusLines(*dialog);
        seen.progressStep = dialog->m_progressStep;
        seen.bar = dialog->m_progress.GetPos();
        dialog->m_progress.GetRange(seen.barLow, seen.barHigh);
        seen.ended = true;
        Click(window, IDC_EXIT);
    });

    CWinApp* app = AfxGetApp();
    std::u16string commandLine;
    // Without an application object nothing runs, and the report then says that the package check
    // did not run and that the result is refused.
    if (app) AfxWinMain(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
    SimSetModalIdleHook(nullptr);
    // The responder stays set until the threads have ended, so a message box raised by one of them
    // would still be answered.
    SimWaitForAfxThreads();
    SimSetMessageBoxResponder(nullptr);

    // --- the report ---------------------------------------------------------------
    out << "package check: ";
    if (seen.packageResultKnown) out << Hex(seen.packageResult) << (seen.packageResult ? " (refused)" : " (verified and unpacked)") << "\n";
    else out << "did not run\n";

    const std::u16string errorCaption = LoadText(IDS_ERROR_CAPTION);
    // Once true this stays true. It is set by a package result other than PKG_OK or none at all,
    // by a box with the error caption, by a status line saying the action cannot be done, and by a
    // main dialog that closed without the exit click.
    bool refused = !seen.packageResultKnown || seen.packageResult != PKG_OK;
    for (const auto& [box, answer] : seen.boxes) {
        const std::string captionGloss = Glosses(box.caption);
        out << "message box: caption \"" << U8(box.caption) << "\"" << (captionGloss.empty() ? "" : " " + captionGloss)
            << ", style " << Hex(box.style, 8) << ", answer " << AnswerName(answer) << "\n";
        PrintIndented(out, U8(box.text), "    ");
        if (const std::string glosses = Glosses(box.text); !glosses.empty()) out << "    " << glosses << "\n";
        if (box.caption == errorCaption) refused = true;
    }
    if (seen.mainSeen) {
        out << "main dialog: " << (button ? (options.action + " clicked") : std::string("no button clicked"))
            << (seen.ended ? ", then exit" : ", closed by itself") << "\n";
        out << "status lines:\n";
        for (const auto& line : seen.lines) {
            const std::string gloss = Glosses(line);
            out << "    " << U8(line) << (gloss.empty() ? "" : "  " + gloss) << "\n";
        }
        if (seen.ended)
            out << "progress: step " << seen.progressStep << ", bar " << seen.bar << " (range " << seen.barLow << " to "
                << seen.barHigh << ")\n";
        const std::u16string cannotInstall = LoadText(IDS_CANNOT_INSTALL);
        const std::u16string cannotUninstall = LoadText(IDS_CANNOT_UNINSTALL);
        // Compares whole lines, so a longer status line that merely contains one of these strings
        // does not count.
        for (const auto& line : seen.lines)
            if (line == cannotInstall || line == cannotUninstall) refused = true;
        if (!seen.ended) refused = true;
    } else {
        out << "main dialog: not shown\n";
    }

    out << "commands started:\n";
    for (const auto& entry : SimJournal()) {
        const double at = double(entry.timeNs - startNs) / 1e9;
        // A stream of its own keeps the fixed format and the precision from sticking to out.
        std::ostringstream time;
        time << std::fixed << std::setprecision(3) << at << " s";
        switch (entry.kind) {
        case SimJournalEntry::Start: out << "    [" << time.str() << "] " << U8(entry.text) << "\n"; break;
        case SimJournalEntry::Action: out << "        " << U8(entry.simulator) << ": " << U8(entry.text) << "\n"; break;
        case SimJournalEntry::End:
            out << "        [" << time.str() << "] " << U8(entry.simulator) << " ended with " << ExitText(entry) << "\n";
            break;
        }
    }
    for (const auto& event : SimDeviceEvents())
        out << (event.kind == SimDeviceEvent::Removed ? "device removed: " : "device made present: ")
            << U8(event.instanceId) << "\n";
    const auto filesAfter = FilesUnderC();
    // A file deleted and made again under its name is "replaced".
    for (const auto& [file, identity] : filesAfter) {
        // A file in both snapshots with the same identity is not mentioned. The maps are ordered
        // by path, so the output is too.
        const auto before = filesBefore.find(file);
        if (before == filesBefore.end()) out << "file created: " << U8(file) << "\n";
        else if (before->second != identity) out << "file replaced: " << U8(file) << "\n";
    }
    for (const auto& [file, identity] : filesBefore)
        if (filesAfter.find(file) == filesAfter.end()) out << "file deleted: " << U8(file) << "\n";

    std::string log;
    if (SimReadFile(kLogPath, &log)) {
        // One unit more than the log has bytes, so the buffer is not empty even for an empty log.
        // The length returned then cuts it to size, and a failed conversion leaves an empty text.
        std::u16string wide(log.size() + 1, u'\0');
        const int length = MultiByteToWideChar(CP_ACP, 0, log.data(), int(log.size()), wide.data(), int(wide.size()));
        wide.resize(size_t(length > 0 ? length : 0));
        out << "log " << U8(kLogPath) << ":\n";
        PrintIndented(out, U8(wide), "    ");
    } else {
        out << "log: none\n";
    }

    std::vector<std::u16string> leftOver;
    const std::u16string temp = SimGetOptions().tempFolder;
    // Looks for the folder on the host's side of the simulated temp folder, by the start of its
    // name only.
    for (const auto& entry : fs::directory_iterator(SimHostPath(temp), ignored))
        if (entry.path().filename().string().rfind("kvTempInst", 0) == 0) {
            std::u16string name;
            ocq::platform::Utf8ToUtf16(entry.path().filename().string(), &name);
            leftOver.push_back(temp + u"\\" + name);
        }
    if (leftOver.empty()) out << "extraction folder: removed\n";
    for (const auto& folder : leftOver) out << "extraction folder: left behind: " << U8(folder) << "\n";
    // What the run achieved: the card's driver before and after, and the
    // card as Windows has it now.
    const std::vector<KvInstalledDriver> driversAfter = InstalledCardDrivers();
    out << "card's driver: before the run " << DriversText(driversBefore) << "; after it "
        << DriversText(driversAfter) << "\n";
    const std::u16string card = Card().instanceId;
    const std::u16string boundInf = SimDeviceDriverInf(card);
    // A card that is not present can still have its device entry. The bound driver is printed only
    // when there is an entry to bind it to.
    out << "card: "
        << (SimDevicePresent(card)      ? "present"
            : SimDeviceEnumerated(card) ? "not present (its device entry stays)"
                                        : "unknown to Windows")
        << (SimDeviceEnumerated(card) ? (boundInf.empty() ? ", no driver bound" : ", bound to " + U8(boundInf))
                                      : std::string())
        << "\n";
    out << "result: " << (refused ? "refused" : "the sequence ran to its end") << "\n";

    // Comes after the last query, and before a temporary sandbox is deleted from under the
    // simulation.
    SimRemove();
    if (kept.temporary) fs::remove_all(sandbox, ignored);
    else out << "sandbox kept in " << sandbox << " (a run with --keep " << sandbox << " again starts from it)\n";
    return refused ? 1 : 0;
}

} // namespace ocq::tools
