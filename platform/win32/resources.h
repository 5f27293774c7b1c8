// Resources of a module, as the resource compiler would link them.
//
// A program writes its resource script as the tables below (dialog
// templates, string table, icon groups, binary resources such as HTML pages
// and the manifest, and the version block) and links them into its module
// with RegisterModuleResources before it uses them, in place of the
// resource compiler. LoadStringW, LoadIconW, FindResourceW and the dialog
// routines then find them by id.
#pragma once

#include "platform/win32/user.h"

#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

#define LANG_JAPANESE_JAPAN 0x0411

// One control of a dialog template (id -1 for a static without id).
struct DLGITEM_SCRIPT {
    int id;
    LPCWSTR className; // "Button", "Static", "ListBox", "msctls_progress32"
    LPCWSTR text;
    short x, y, cx, cy; // dialog units
    DWORD style;        // WS_CHILD and WS_VISIBLE are added as the compiler does
    DWORD exStyle;
};

struct DIALOG_SCRIPT {
    WORD id;
    bool extended; // DIALOGEX
    LPCWSTR caption; // null: none
    short x, y, cx, cy;
    LPCWSTR font;
    WORD pointSize;
    WORD weight;
    DWORD style;
    DWORD exStyle;
    const DLGITEM_SCRIPT* items;
    size_t itemCount;
};

struct STRING_SCRIPT {
    WORD id;
    LPCWSTR text; // "\n" is a line break
};

struct ICON_IMAGE_SCRIPT {
    WORD width, height; // pixels
    WORD bitCount;      // colour depth
};

struct ICON_SCRIPT {
    WORD id;
    const ICON_IMAGE_SCRIPT* images;
    size_t imageCount;
};

struct DATA_SCRIPT {
    WORD id;
    WORD type; // 23 RT_HTML, 24 RT_MANIFEST, ...
    const char* bytes;
    size_t size;
};

struct VERSION_STRING_SCRIPT {
    LPCWSTR key; // "FileDescription", "InternalName", ...
    LPCWSTR value;
};

struct VERSION_SCRIPT {
    WORD fileVersion[4];
    WORD productVersion[4];
    const VERSION_STRING_SCRIPT* strings;
    size_t stringCount;
    WORD codePage; // of the string block (1200: Unicode)
};

struct RESOURCE_SCRIPT {
    WORD language; // of every resource
    const DIALOG_SCRIPT* dialogs;
    size_t dialogCount;
    const STRING_SCRIPT* strings;
    size_t stringCount;
    const ICON_SCRIPT* icons;
    size_t iconCount;
    const DATA_SCRIPT* data;
    size_t dataCount;
    const VERSION_SCRIPT* version;
};

// Links a script into a module (null: the program's own). A later script
// replaces an earlier one.
void RegisterModuleResources(HINSTANCE module, const RESOURCE_SCRIPT* script);
const RESOURCE_SCRIPT* GetModuleResources(HINSTANCE module);
const DIALOG_SCRIPT* FindDialogScript(HINSTANCE module, LPCWSTR templateName);

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// What an icon handle stands for (null for another handle).
const ICON_SCRIPT* IconScriptOf(HICON icon);
