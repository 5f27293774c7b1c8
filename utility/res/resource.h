// Resource ids of kvDrvMgr.
#pragma once

// Dialog templates, icon and HTML page.
#define IDD_KVDRVMGR_DIALOG 102
#define IDR_HTML_KVDRVMGR_DIALOG 104
#define IDR_MAINFRAME 129
#define IDD_EXTRACT_DIALOG 140
#define IDR_MANIFEST 1

// Strings.
#define IDS_WELCOME 130                        // "%s" = Title
#define IDS_INSTALLING 131
#define IDS_UNINSTALLING 132
#define IDS_CHECKING_DEVICE 133
#define IDS_CONNECT_DEVICE 134                 // "%s" = Product
#define IDS_READY 135                          // "%s" = Product
#define IDS_UNINSTALLED 136                    // "%s" = Product
#define IDS_INSTALL_FINISHED 139
#define IDS_INSTALLED_DRIVER_FOUND 142         // "%s" = the installed driver's version
#define IDS_OLDER_THAN_INSTALLED_INSTALL 143
#define IDS_OLDER_THAN_INSTALLED_UNINSTALL 144
#define IDS_CANNOT_INSTALL 145
#define IDS_CANNOT_UNINSTALL 146
#define IDS_EXTRACT_FAILED 147                 // "%x" = the package check's result code
#define IDS_ERROR_CAPTION 148
#define IDS_DEVICE_DETECTION 149
#define IDS_DEVICE_NOT_DETECTED 150            // "%s" = Product

// Controls.
#define IDC_PROGRESS 1000
#define IDC_INSTALL 1001
#define IDC_UNINSTALL 1002
#define IDC_EXIT 1003
#define IDC_STATUS_LIST 1005
#define IDC_EXTRACT_PROGRESS 1006
