/*
 * Loads the linked resources back through the Windows calls a program would use and compares them
 * with what the script should contain. The fixture links the script before each test; the tests
 * then read strings, create both dialogs from their templates without the program's dialog
 * classes, and fetch the icon, page and manifest. The version block and the language are read
 * directly from the script structure. Many expectations are literal texts and numbers, so a
 * deliberate change to the resources has to be repeated here.
 */
#include "utility/res/Resources.h"

#include "platform/win32/commctrl.h"
#include "platform/win32/crt.h"
#include "platform/win32/internal/Windows.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/windows.h"
#include "utility/res/resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ocq::win32;

class UtilityResources : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        LinkUtilityResources();
    }
    // Reads a string through a buffer of 256 characters, so a text above 255 would arrive cut off.
    // An ID that is not in the table gives an empty string, which the test of 137 relies on.
    static std::u16string String(UINT id) {
        WCHAR buffer[256];
        LoadStringW(GetModuleHandleW(nullptr), id, buffer, 256);
        return buffer;
    }
    // A dialog procedure that does nothing: it answers true to WM_INITDIALOG, which leaves the
    // initial focus to the system, and false to the rest, so default handling applies and the
    // template is seen unaltered.
    static INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }
};

TEST_F(UtilityResources, StringTableFormatsAsPrintf) {
    // The IDs are written as numbers, so renumbering a constant in resource.h is noticed even when
    // the code using its name still compiles.
    for (UINT id : {130u, 131u, 132u, 133u, 134u, 135u, 136u, 139u, 142u, 143u, 144u, 145u, 146u, 147u, 148u,
                    149u, 150u})
        EXPECT_FALSE(String(id).empty()) << id;
    // 137 lies between used IDs but has no string.
    EXPECT_TRUE(String(137).empty());

    WCHAR text[256];
    swprintf_s(text, 256, String(IDS_EXTRACT_FAILED).c_str(), 0x201u);
    EXPECT_TRUE(std::u16string(text).ends_with(u"(0x201)"));
    swprintf_s(text, 256, String(IDS_WELCOME).c_str(), u"kvDrv");
    EXPECT_EQ(std::u16string(text), u"kvDrvへようこそ！");
    EXPECT_EQ(String(IDS_OLDER_THAN_INSTALLED_INSTALL), String(IDS_OLDER_THAN_INSTALLED_UNINSTALL));
    // The placeholder takes two characters and the rest of the first sentence ten, so the blank
    // line starts at index 12.
    EXPECT_EQ(String(IDS_CONNECT_DEVICE).find(u"\n\n"), 12u) << "a blank line before the second sentence";
    EXPECT_EQ(String(IDS_ERROR_CAPTION), u"エラー");

    // A size of 0 gives the resource itself.
    LPCWSTR direct = nullptr;
    // With a size of 0, LoadStringW stores a pointer to the resource's own text and returns its
    // length. That text need not end in a zero, so the string below is built with the length 3.
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), IDS_ERROR_CAPTION, reinterpret_cast<LPWSTR>(&direct), 0), 3);
    EXPECT_EQ(std::u16string(direct, 3), u"エラー");
}

TEST_F(UtilityResources, ExtractionDialogTextBreaksIntoTwoLines) {
    // Creating the dialog without a modal loop keeps it as the template describes it; DoModal
    // would show it and start the timer.
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_EXTRACT_DIALOG), nullptr,
                                     Quiet, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(IsWindowVisible(dialog)) << "shown only when it runs";
    EXPECT_EQ(GetWindowTextLengthW(dialog), 0) << "no caption";
    const Window state = WindowState(dialog);
    ASSERT_EQ(state.children.size(), 2u);
    // The text control comes first in the template, so it is the first child. It has the ID -1,
    // which makes its position the practical way to reach it.
    const std::u16string text = WindowState(state.children[0]).text;
    const size_t lineBreak = text.find(u'\n');
    ASSERT_NE(lineBreak, std::u16string::npos);
    EXPECT_EQ(text.substr(0, lineBreak), u"ドライバーファイルを展開中。。。。");
    EXPECT_EQ(text.substr(lineBreak + 1), u"しばらくお待ちください。");
    HWND bar = GetDlgItem(dialog, IDC_EXTRACT_PROGRESS);
    ASSERT_NE(bar, nullptr);
    // If the template already had the style, the run-time step that adds it would go untested.
    EXPECT_EQ(GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE, 0) << "the marquee style comes at run time";
    DestroyWindow(dialog);
}

TEST_F(UtilityResources, MainDialogTemplateAndIcon) {
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_KVDRVMGR_DIALOG), nullptr,
                                     Quiet, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    const DWORD style = DWORD(GetWindowLongW(dialog, GWL_STYLE));
    // Without WS_SYSMENU the caption has no close box, so the exit button is the visible way out.
    EXPECT_EQ(style & WS_SYSMENU, 0u) << "no close box";
    EXPECT_EQ(DWORD(GetWindowLongW(dialog, GWL_EXSTYLE)) & WS_EX_APPWINDOW, DWORD(WS_EX_APPWINDOW));
    WCHAR text[64];
    GetWindowTextW(GetDlgItem(dialog, IDC_INSTALL), text, 64);
    EXPECT_EQ(std::u16string(text), u"インストール");
    GetWindowTextW(GetDlgItem(dialog, IDC_EXIT), text, 64);
    EXPECT_EQ(std::u16string(text), u"終了");
    EXPECT_NE(GetWindowLongW(GetDlgItem(dialog, IDC_STATUS_LIST), GWL_STYLE) & LBS_NOSEL, 0);
    EXPECT_NE(GetDlgItem(dialog, IDC_PROGRESS), nullptr);

    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(icon, nullptr);
    // Three sizes in two colour depths make six images behind the one handle.
    ASSERT_EQ(IconScriptOf(icon)->imageCount, 6u);
    // The same handle serves as the large and the small icon. LoadIconW returns a shared icon, so
    // the test does not destroy it.
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    EXPECT_EQ(WindowState(dialog).iconBig, icon);
    EXPECT_EQ(WindowState(dialog).iconSmall, icon);
    DestroyWindow(dialog);
}

TEST_F(UtilityResources, PageManifestAndVersionBlock) {
    HMODULE program = GetModuleHandleW(nullptr);
    HRSRC page = FindResourceW(program, MAKEINTRESOURCEW(IDR_HTML_KVDRVMGR_DIALOG), RT_HTML);
    ASSERT_NE(page, nullptr);
    // The resource is raw bytes without a terminating zero, so the string must take its length
    // from SizeofResource. The exact comparison below would also notice a zero counted by mistake.
    const std::string html(static_cast<const char*>(LockResource(LoadResource(program, page))),
                           SizeofResource(program, page));
    EXPECT_EQ(html, "<html><head></head><body></body></html>");

    HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(IDR_MANIFEST), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const std::string xml(static_cast<const char*>(LockResource(LoadResource(program, manifest))),
                          SizeofResource(program, manifest));
    // Searching for the attributes together with their values keeps the test independent of the
    // manifest's line breaks and indentation.
    EXPECT_NE(xml.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(xml.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(xml.find("processorArchitecture=\"x86\""), std::string::npos);

    const VERSION_SCRIPT* version = kvDrvMgrResources.version;
    ASSERT_NE(version, nullptr);
    std::u16string description, internalName;
    for (size_t i = 0; i < version->stringCount; ++i) {
        const std::u16string key = version->strings[i].key;
        if (key == u"FileDescription" || key == u"ProductName") description = version->strings[i].value;
        if (key == u"InternalName" || key == u"OriginalFilename") internalName = version->strings[i].value;
    }
    EXPECT_EQ(description, u"ドライバーユーティリティー");
    EXPECT_EQ(internalName, u"kvDrvMgr.exe");
    // 0x411 is 1041, Japanese as used in Japan.
    EXPECT_EQ(kvDrvMgrResources.language, 0x411);
}

} // namespace
