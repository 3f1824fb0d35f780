// Engine switch settings and the engine command line.
#pragma once

#include <stddef.h>

#include <string>

// The engine command line lives in a fixed buffer: 259 characters and the zero.
enum { kEngineCommandSize = 260 };

// Flags are 0 for clear and any other value for set. The fields are in the
// order in which their switches stand on the command line.
struct EngineOptionsRecord {
    int bL;
    int bBackup;
    int bC;
    int bE;
    int bI;
    int bM;
    int bP;
    int bQ;
    int bA;
    int bS;
    int bNoT;
    int bU;
    char szD[64];
};

// Start values: everything clear except bC, bM and bA. Only bBackup ever
// changes while the program runs; the chain writes it.
extern EngineOptionsRecord EngineOptions;

// The start values, for a fresh record.
EngineOptionsRecord DefaultEngineOptions();

// The patch file of step `stepName`: "<step>.rtp", in the current directory.
std::string PatchFileOf(const char *stepName);

// Builds `"<step>.rtp" "<dir>" <switches>` into `buffer`. Returns 1 when the
// whole line fits; 0 when it would not, and then `buffer` holds the empty
// text: a cut line could name another file or directory.
int BuildEngineCommandLine(char (&buffer)[kEngineCommandSize], const char *engineDir, const char *stepName,
                           const EngineOptionsRecord &options);
