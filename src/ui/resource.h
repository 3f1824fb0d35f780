// Resource identifiers of the updater.
#pragma once

#define IDD_UPDATE 101
#define IDD_PROGRESS 102

#define IDI_APP 31234

#define IDC_README 3
#define IDC_INSTALL_DIR 1000
#define IDC_BROWSE 1001
#define IDC_MORE_INFO 1002
#define IDC_BACKUP 1004

// The string identifiers run on from 0xE000 without a gap, each a number of its own, because a
// text is found by number.
#define IDS_APP_TITLE 0xE000
#define IDS_PATCH_FAILED 0xE001
#define IDS_NO_DISK_SPACE 0xE002
#define IDS_NOT_INSTALLED 0xE003
#define IDS_PRODUCT_RUNNING 0xE004
#define IDS_RELEASE_DAMAGED 0xE005

#define IDR_MANIFEST 1
