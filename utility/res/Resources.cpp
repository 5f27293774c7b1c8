// kvDrvMgr's resources.
#include "utility/res/Resources.h"

#include "platform/win32/commctrl.h"
#include "utility/res/resource.h"

namespace {

// Positions and sizes are x, y, width and height in dialog units. The list and the progress bar
// share x 112 and width 253; the list ends at 78 + 61 = 139, three units above the bar at 142. The
// exit button and the etched line both end at x 372. The line has the ID -1 because no code needs
// to find it.
const DLGITEM_SCRIPT kMainDialogItems[] = {
    {IDC_INSTALL, u"Button", u"インストール", 13, 78, 88, 35, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {IDC_UNINSTALL, u"Button", u"アンインストール", 13, 122, 88, 35, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {IDC_EXIT, u"Button", u"終了", 322, 179, 50, 17, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {IDC_PROGRESS, PROGRESS_CLASSW, u"", 112, 142, 253, 14, WS_BORDER | PBS_SMOOTH, 0},
    {IDC_STATUS_LIST, u"ListBox", u"", 112, 78, 253, 61,
     WS_BORDER | WS_VSCROLL | LBS_NOSEL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0},
    {-1, u"Static", u"", 7, 169, 365, 1, SS_ETCHEDHORZ, 0},
};

// The text's line break is part of the layout: a line of dialog text is 8 units high, so the
// height of 16 holds exactly two. A longer translation would need a taller control, and the bar at
// y 31 would have to move down.
const DLGITEM_SCRIPT kExtractDialogItems[] = {
    {-1, u"Static", u"ドライバーファイルを展開中。。。。\nしばらくお待ちください。", 7, 7, 161, 16,
     SS_LEFT | WS_GROUP, 0},
    // The marquee style is added at run time.
    {IDC_EXTRACT_PROGRESS, PROGRESS_CLASSW, u"", 7, 31, 174, 14, WS_BORDER, 0},
};

// The main dialog has WS_VISIBLE and appears as soon as it is created. The extraction dialog lacks
// it and stays hidden until it is run, and it has neither caption text nor WS_CAPTION. Item counts
// are computed from the arrays, so a control can be added without changing a number here.
const DIALOG_SCRIPT kDialogs[] = {
    // The caption is replaced at run time by the configured title. No system
    // menu, so no close box.
    {IDD_KVDRVMGR_DIALOG, true, u"kvDrvMgr", 0, 0, 379, 203, u"MS Shell Dlg", 8, 0,
     DWORD(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SHELLFONT), WS_EX_APPWINDOW,
     kMainDialogItems, sizeof(kMainDialogItems) / sizeof(kMainDialogItems[0])},
    {IDD_EXTRACT_DIALOG, true, nullptr, 0, 0, 188, 52, u"MS Shell Dlg", 8, 400,
     DWORD(WS_POPUP | WS_SYSMENU | WS_THICKFRAME | DS_SHELLFONT), 0, kExtractDialogItems,
     sizeof(kExtractDialogItems) / sizeof(kExtractDialogItems[0])},
};

// Strings with a placeholder are printf formats, so a caller must pass a matching argument: a
// UTF-16 string for %s, an unsigned number for 0x%x, where 0x201 ends the text with "(0x201)". The
// two IDS_OLDER_THAN_INSTALLED strings have the same text and stop at a comma, so they need a
// closing clause after them, such as IDS_CANNOT_INSTALL or IDS_CANNOT_UNINSTALL.
const STRING_SCRIPT kStrings[] = {
    {IDS_WELCOME, u"%sへようこそ！"},
    {IDS_INSTALLING, u"ドライバーインストール中。。。"},
    {IDS_UNINSTALLING, u"ドライバーアンインストール中。。。"},
    {IDS_CHECKING_DEVICE, u"ドライバーとデバイスの確認中。。。"},
    {IDS_CONNECT_DEVICE, u"%sを接続してください。\n\n接続した後「OK」ボタンをクリックしてください。"},
    {IDS_READY, u"%sを使用する準備ができました！"},
    {IDS_UNINSTALLED, u"%sのドライバーがアンインストールされました"},
    {IDS_INSTALL_FINISHED, u"ドライバーのインストールが終了しました"},
    {IDS_INSTALLED_DRIVER_FOUND, u"このパソコンにインストール済みのドライバーを検出しました: [Ver %s]"},
    {IDS_OLDER_THAN_INSTALLED_INSTALL, u"選択されたドライバーはインストール済みのドライバーより古いため、"},
    {IDS_OLDER_THAN_INSTALLED_UNINSTALL, u"選択されたドライバーはインストール済みのドライバーより古いため、"},
    {IDS_CANNOT_INSTALL, u"インストールできません"},
    {IDS_CANNOT_UNINSTALL, u"アンインストールできません"},
    {IDS_EXTRACT_FAILED, u"ドライバファイルが正しく展開されなかったか、ファイルが見つかりませんでした。 (0x%x)"},
    {IDS_ERROR_CAPTION, u"エラー"},
    {IDS_DEVICE_DETECTION, u"デバイスの検出"},
    {IDS_DEVICE_NOT_DETECTED, u"%sを検出できませんでしたが、ドライバのインストールは完了いたしました。"},
};

// The application icon: three sizes in two colour depths.
const ICON_IMAGE_SCRIPT kMainIconImages[] = {
    {48, 48, 8}, {32, 32, 8}, {16, 16, 8}, {48, 48, 32}, {32, 32, 32}, {16, 16, 32},
};
// The images form one icon under one ID, so loading IDR_MAINFRAME gives a single handle that
// covers all six.
const ICON_SCRIPT kIcons[] = {
    {IDR_MAINFRAME, kMainIconImages, sizeof(kMainIconImages) / sizeof(kMainIconImages[0])},
};

// The page the main dialog's browser shows until it navigates to the
// package's own page.
const char kEmptyPage[] = "<html><head></head><body></body></html>";

// Always elevated (installing drivers needs it), with the version 6 common
// controls (visual styles and the marquee progress bar).
const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
    "    <security>\r\n"
    "      <requestedPrivileges>\r\n"
    "        <requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\r\n"
    "      </requestedPrivileges>\r\n"
    "    </security>\r\n"
    "  </trustInfo>\r\n"
    "  <dependency>\r\n"
    "    <dependentAssembly>\r\n"
    "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\r\n"
    "                        processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\r\n"
    "    </dependentAssembly>\r\n"
    "  </dependency>\r\n"
    "</assembly>\r\n";

// 23 and 24 are the Windows resource types RT_HTML and RT_MANIFEST, under which the data is looked
// up. The - 1 leaves out the terminating zero, which would otherwise count in the resource's size
// and follow the closing tag of the manifest's XML.
const DATA_SCRIPT kData[] = {
    {IDR_HTML_KVDRVMGR_DIALOG, 23, kEmptyPage, sizeof(kEmptyPage) - 1},
    {IDR_MANIFEST, 24, kManifest, sizeof(kManifest) - 1},
};

// The two version texts repeat the numbers in kVersion, and nothing ties them together: a new
// version has to be entered in both places.
const VERSION_STRING_SCRIPT kVersionStrings[] = {
    {u"CompanyName", u"OCQ"},
    {u"FileDescription", u"ドライバーユーティリティー"},
    {u"FileVersion", u"1.0.0.1"},
    {u"InternalName", u"kvDrvMgr.exe"},
    {u"LegalCopyright", u"(C) OCQ"},
    {u"OriginalFilename", u"kvDrvMgr.exe"},
    {u"ProductName", u"ドライバーユーティリティー"},
    {u"ProductVersion", u"1.0.0.1"},
};

const VERSION_SCRIPT kVersion = {
    {1, 0, 0, 1}, {1, 0, 0, 1}, kVersionStrings, sizeof(kVersionStrings) / sizeof(kVersionStrings[0]), 1200,
};

} // namespace

// A const object is normally private to its source file; the extern declaration in Resources.h is
// what makes this one visible to others, so that include must stay. The script holds pointers to
// the tables above and copies none of them, which works because they last as long as the program.
const RESOURCE_SCRIPT kvDrvMgrResources = {
    LANG_JAPANESE_JAPAN,
    kDialogs, sizeof(kDialogs) / sizeof(kDialogs[0]),
    kStrings, sizeof(kStrings) / sizeof(kStrings[0]),
    kIcons, sizeof(kIcons) / sizeof(kIcons[0]),
    kData, sizeof(kData) / sizeof(kData[0]),
    &kVersion,
};

// The null module stands for the program itself, the same one that GetModuleHandleW(nullptr)
// returns, so lookups through that handle find these resources.
void LinkUtilityResources() { RegisterModuleResources(nullptr, &kvDrvMgrResources); }
