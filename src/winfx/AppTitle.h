// The application title: the caption of every message box.
#pragma once

// Loaded once from string-table entry 0xE000 of the program file.
const char *AfxGetAppName();
