// The updater's version, for the version resource and the About texts.
#pragma once

#define VANTRELL_PATCH_VERSION_MAJOR 8
#define VANTRELL_PATCH_VERSION_MINOR 0
#define VANTRELL_PATCH_VERSION_BUILD 1
#define VANTRELL_PATCH_VERSION_NUMBERS 8, 0, 1, 0
#define VANTRELL_PATCH_VERSION_TEXT "8.0.1.0"
#define VANTRELL_PATCH_PRODUCT "Vantrell Release 8 Update"
#define VANTRELL_PATCH_COMPANY "Brenvale"
#define VANTRELL_PATCH_COPYRIGHT "Copyright (C) 2026 Brenvale"
