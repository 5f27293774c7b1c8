// A simulated Windows with an unpacked driver package, and the main dialog
// running modally while a worker thread runs the operations, as the install
// and uninstall sequences do.
#pragma once

#include "platform/testing/TestThread.h"
#include "platform/win32/testing/SimDevices.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/testing/SimPrograms.h"
#include "utility/dialog/kvDrvMgrDlg.h"
#include "utility/log/TraceLog.h"
#include "utility/os/OsVersion.h"
#include "utility/res/Resources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ocq::utility_tests {

using namespace ocq::win32;

// The package's extraction folder.
inline const std::u16string kBase = u"C:\\Users\\user\\AppData\\Local\\Temp\\kvTempInst1234\\";
inline const char16_t kWindows[] = u"C:\\Windows\\";
inline const char16_t kLogPath[] = u"C:\\Users\\user\\Documents\\kvDrvUtilLog.txt";

// The card: the package names it by vendor and device.
inline SimDevice Card(unsigned slot = 1) { return SimPciDevice(0x1C97, 0x5631, 0x1C97, 0x0001, 0x01, slot); }

inline const char kConfig[] =
    "[Setting]\r\n"
    "Log=2\r\n"
    "Title=Kalvo Capture Driver\r\n"
    "Product=Kalvo Capture\r\n"
    "DriverVer=03/15/2010,2.0.0.1\r\n"
    "[Installer]\r\n"
    "Param=/q /se\r\n"
    "[Uninstaller]\r\n"
    "Param=/q\r\n"
    "[DeviceID]\r\n"
    "Device1=pci\\ven_1c97&dev_5631\r\n"
    "[RescanDevice]\r\n"
    "Device1=PCI\\VEN_1C97&DEV_5631\r\n"
    "Device2=PCI\\VEN_1C97&DEV_5632\r\n"
    "[DeviceName]\r\n"
    "DeviceTag1=KvCapDesc\r\n"
    "DeviceDesc1=Kalvo Capture Card\r\n"
    "[Driver]\r\n"
    "Driver1=kvcap.sys\r\n"
    "[Component]\r\n"
    "Cmpnt1=kvcapui.dll\r\n";

// The package's driver INF with a DriverVer line of its own.
inline std::string DriverInf(const std::string& driverVer = "03/15/2010,2.0.0.1",
                             const std::string& description = "Kalvo Capture Card") {
    return "[Version]\r\n"
           "Signature=\"$WINDOWS NT$\"\r\n"
           "Class=MEDIA\r\n"
           "ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\n" +
           (driverVer.empty() ? std::string() : "DriverVer=" + driverVer + "\r\n") +
           "[Manufacturer]\r\n"
           "%Mfg%=Kalvo,NTamd64,NTx86\r\n"
           "[Kalvo.NTamd64]\r\n"
           "%KvCapDesc%=KvCap.Install,PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97\r\n"
           "[Kalvo.NTx86]\r\n"
           "%KvCapDesc%=KvCap.Install,PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97\r\n"
           "[SourceDisksFiles]\r\n"
           "kvcap.sys=1\r\n"
           "kvcapui.dll=1\r\n"
           "[Strings]\r\n"
           "Mfg=\"Kalvo\"\r\n"
           "KvCapDesc=\"" + description + "\"\r\n";
}

class InstallFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        LinkUtilityResources();
        Reinstall({});
    }
    void TearDown() override {
        TraceLog_Close();
        SimSetModalIdleHook(nullptr);
        SimFixture::TearDown();
    }

    // A fresh system with these options and the version the utility reads.
    void Reinstall(const SimOptions& options) {
        Install(options);
        LoadOsVersion();
        LoadWow64RedirectionFunctions();
    }

    // The package for this system: config.ini, the tools and the driver files
    // in the driver folder ("Driver64" under WOW64).
    void LayOutPackage(const std::string& config = kConfig) {
        const std::u16string driver = kBase + DriverFolderName(IsWow64()) + u"\\";
        SimWriteFile(driver + u"config.ini", config);
        SimWriteFile(driver + u"dpinst.exe", SimProgramFile(u"dpinst"));
        SimWriteFile(driver + (IsWow64() ? u"devcon64.exe" : u"devcon.exe"),
                     SimProgramFile(IsWow64() ? u"devcon64" : u"devcon"));
        SimWriteFile(driver + u"kvcap.inf", DriverInf());
        SimWriteFile(driver + u"kvcap.sys", "driver image");
        SimWriteFile(driver + u"kvcapui.dll", "component image");
    }

    // Opens the dialog on the package (its start reads the configuration and
    // opens the log the configuration asks for, in place of one the test
    // opened), runs body on a worker thread while the dialog runs modally,
    // then ends the dialog; keeps its status lines (after the welcome line),
    // progress and window.
    void RunInDialog(const std::function<void(CkvDrvMgrDlg&)>& body) {
        PackageConfig config;
        config.BaseFolder = kBase;
        ASSERT_TRUE(ReadConfig(&config, IsWow64())) << "lay the package out first";
        if (config.LogMode) TraceLog_Close();
        CkvDrvMgrDlg dialog;
        dialog.SetBasePath(kBase);
        std::unique_ptr<ocq::platform::TestThread> worker;
        std::atomic<bool> done{false};
        SimSetModalIdleHook([&](HWND window) {
            if (!worker) {
                dialogWindow = window;
                dialog.m_progress.SetRange(0, 9);
                dialog.m_statusList.ResetContent();
                worker = std::make_unique<ocq::platform::TestThread>("sequence worker", [&, window] {
                    body(dialog);
                    done = true;
                    PostMessageW(window, WM_NULL, 0, 0);
                });
                return;
            }
            if (!done) return;
            statusLines.clear();
            for (int i = 0; i < dialog.m_statusList.GetCount(); ++i) {
                WCHAR line[2048] = {};
                dialog.m_statusList.GetText(i, line);
                statusLines.push_back(line);
            }
            progress = dialog.m_progress.GetPos();
            dialog.m_closeAllowed = TRUE;
            dialog.EndDialog(IDOK);
        });
        dialog.DoModal();
        SimSetModalIdleHook(nullptr);
        worker.reset();
    }

    // Opens the log in the documents folder as the dialog does for a log mode.
    void OpenLog() { OpenTraceLog(nullptr); }
    // Closes the log and answers its text.
    std::string CloseLog() {
        TraceLog_Close();
        std::string text;
        SimReadFile(kLogPath, &text);
        return text;
    }

    HWND dialogWindow = nullptr;
    std::vector<std::u16string> statusLines;
    int progress = 0;
};

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace ocq::utility_tests
