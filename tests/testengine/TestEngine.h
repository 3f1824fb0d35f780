// A scripted stand-in for the patch engine, for the updater's tests.
//
// Script (file named by VANTRELL_TEST_ENGINE_SCRIPT), one line per step:
//   <step>|* <result> [report ...]
// where <step> is the patch file's name without ".rtp" and * matches any
// step without a line of its own. Reports, sent to the callback in order:
//   5:<n>  progress report with the 16-bit value n
//   7:<t>  item report with the text t
//   8      clear report
//   6      an id the updater does not handle
//   sleep:<ms>        wait, sending nothing
//   hold:<ms>         send progress reports every 20 ms for up to ms, until
//                     the callback answers stop
//   tamper            try, as another program would, to change the step's
//                     patch file in place, to rename it, to delete it, to
//                     rename the folder it is in and that folder's own; a
//                     line to the log tells
//                     each attempt's outcome (see below)
//   fail:<cause>:<path>  what export ordinal 2 tells after a failed call: the
//                     result code and the file to blame (may be empty)
//   changed:<n>       what export ordinal 6 tells after the call: the number
//                     of files it changed (0: nothing; -1: not told)
// A null answer ends the step at once with result 2 (stopped). Without a
// script every step succeeds with the reports "8 8". Without a fail token a
// failed call's cause is its own result (40 when stopped), with no file.
// Without a changed token ordinal 6 tells 1 after a call that held (0 or
// 50), -1 after any other.
//
// The run of ordinal 3 takes its result from a line per action:
//   run:begin|run:commit|run:undo <result> [report]
// where the report is what ordinal 4 then gives, its lines separated by '|'
// ("restored vido32.exe|removed data\levels.idx"). Without such a line a
// begin opens the process's run (51 while one is open), and a commit or an
// undo ends it (52 when none is open on that directory), with an empty
// report. A commit that fails leaves the run open; an undo always ends it.
//
// Every call of ordinal 1 appends one line to VANTRELL_TEST_ENGINE_LOG:
//   <command line> TAB <mode> TAB <answers, g or n, one per callback call>
//   TAB <current directory>
// (after a line per tamper token:
//   tamper:<patch file> TAB write=<denied|done> TAB rename=... TAB delete=...
//   TAB folder=... TAB parent=...)
// and every call of ordinal 3 one line:
//   run:<action> TAB <directory> TAB <result> TAB <current directory>
// and every call of ordinal 5 one line, with the hash in lower-case hex:
//   expect:<patch file> TAB <SHA-256>
#pragma once

#include "patchw32.h"

enum { kTestEngineStopped = 2 };

extern "C" int PATCH_STDCALL TestEngineEntry(const char *commandLine, PatchCallbackFn callback, int mode);
extern "C" int PATCH_STDCALL TestEngineLastFailure(char *path, int pathSize);
extern "C" int PATCH_STDCALL TestEngineRun(const char *directory, int action);
extern "C" int PATCH_STDCALL TestEngineRunReport(char *text, int size);
extern "C" int PATCH_STDCALL TestEngineExpect(const char *patchFile, const unsigned char *sha256);
extern "C" int PATCH_STDCALL TestEngineLastChange();
