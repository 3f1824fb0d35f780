/*
 * Tests the layer that calls the patch engine: RunPatch for one step, CPatchRun for the begin,
 * commit and undo around a set of steps, and ParseRunReport for the text a run gives back. Calls
 * go through global function pointers, which a TestEngineHarness binds to a scripted test engine
 * and which single tests replace with small functions or null to play an engine that lacks an
 * entry or misbehaves. The harness records what reached the engine, so the tests can also show
 * that a call was not made. The last test accepts a release seal into the global g_releaseSeal and
 * has to clear it again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineOptions.h"
#include "PatchCallback.h"
#include "PatchRun.h"
#include "ReleaseSeal.h"
#include "RunPatch.h"
#include "SealFolder.h"
#include "TestEngineHarness.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

class RunPatchTest : public ::testing::Test {
protected:
    // Tests here swap the callback and raise the abort flag, so both are put back before each one.
    void SetUp() override
    {
        EngineOptions = DefaultEngineOptions();
        g_pfnPatchCallback = PatchCallback;
        g_bAbortPatch = 0;
    }
    TestEngineHarness engine;
};

// At file scope because the engine takes a plain function pointer, which cannot carry a test's
// local state. The test that uses it sets it to zero first.
int s_countingCalls = 0;

char *PATCH_STDCALL CountingCallback(int, void *)
{
    // Any pointer but null tells the engine to go on. It is static because the engine gets the
    // address after this function has returned.
    static char goOn[] = "";
    ++s_countingCalls;
    return goOn;
}

// The cancel command, as the callback's pump would run it, and the answer.
char *PATCH_STDCALL CancellingCallback(int, void *)
{
    // Both halves of a cancel: the flag is the request, and the null answer tells the engine to
    // stop.
    g_bAbortPatch = 1;
    return nullptr;
}

// An engine that cannot take the hash of the patch file.
int PATCH_STDCALL RefusedExpectation(const char *, const unsigned char *) { return kPatchOutOfMemory; }

// An engine that fills the whole buffer and ends it with no zero.
int PATCH_STDCALL UnterminatedAccount(char *path, int pathSize)
{
    memset(path, 'x', static_cast<size_t>(pathSize));
    return 43;
}

}  // namespace

TEST_F(RunPatchTest, EngineResultIsInverted)
{
    // Only 0 counts as success. The values -1, 2 and 0x7fffffff tell a true test for zero from
    // arithmetic such as 1 - result, which would give 2 for -1.
    const struct {
        int engineResult;
        int expected;
    } cases[] = {{0, 1}, {1, 0}, {-1, 0}, {2, 0}, {0x7fffffff, 0}};
    for (const auto &c : cases) {
        engine.SetScript("* " + std::to_string(c.engineResult) + "\n");
        EXPECT_EQ(c.expected, RunPatch("C:\\TARGET", "k12lev")) << c.engineResult;
    }
}

TEST_F(RunPatchTest, PassesTheLineAndModeOneThroughTheRealBinding)
{
    RunPatch("C:\\TARGET", "k12lev");
    auto calls = engine.Calls();
    ASSERT_EQ(1u, calls.size());
    // The step name gets its .rtp ending and quotes, the directory quotes of its own, and the
    // default options follow as three switches with a blank after the last.
    EXPECT_EQ("\"k12lev.rtp\" \"C:\\TARGET\" /nob /nop /nos ", calls[0].commandLine);
    EXPECT_EQ(1, calls[0].mode);
}

TEST_F(RunPatchTest, AbortRequestIsClearedBeforeTheCall)
{
    // The 6 makes the engine call back once during the step. A request left from before would have
    // been answered with a stop there, and the step would have failed.
    engine.SetScript("* 0 6\n");
    g_bAbortPatch = 1;
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "k12lev"));
    EXPECT_EQ("g", engine.Calls().at(0).answers) << "the callback saw no abort request";
    EXPECT_EQ(0, g_bAbortPatch);
}

TEST_F(RunPatchTest, HandsOnTheCallbackHeldAtTheTimeOfTheCall)
{
    engine.SetScript("* 0 6 6 6\n");
    s_countingCalls = 0;
    // Replaced after the engine was bound, so a pointer remembered at binding time would leave the
    // count at 0 instead of 3.
    g_pfnPatchCallback = CountingCallback;
    RunPatch("D", "s");
    EXPECT_EQ(3, s_countingCalls) << "the engine called the callback stored just before the call";
}

TEST_F(RunPatchTest, TooLongALineMakesNoEngineCall)
{
    // The line would come to 12 + 1 + 242 + 16 = 271 characters: quoted file, blank, quoted
    // directory, switches. It is refused whole, not cut, as a cut line would name another
    // directory or lose its switches.
    std::string dir(240, 'd');
    g_bAbortPatch = 1;
    EXPECT_EQ(0, RunPatch(dir.c_str(), "k12lev"));
    EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(RunPatchTest, ReportsTheEnginesResultAndItsAccountOfAFailure)
{
    const std::string longPath(400, 'p');
    // The count of changes is passed on only for a step that succeeded; -1 stands for not known,
    // and another negative such as -9 is turned into it. The account of a failure is read only
    // when the result is not 0, so the first case reports neither cause 43 nor file x.
    const struct {
        const char *name;
        std::string script;
        int result, cause;
        std::string file;
        int changed;  // as the report has it, from ordinal 6
    } cases[] = {
        {"success", "* 0 fail:43:x changed:3\n", 0, 0, "", 3},
        {"success, nothing changed", "* 0 changed:0\n", 0, 0, "", 0},
        {"success, an engine that does not tell", "* 0 changed:-1\n", 0, 0, "", -1},
        {"success, an engine that tells nonsense", "* 0 changed:-9\n", 0, 0, "", -1},
        {"a file in use", "* 43 fail:43:data\\levels.dat changed:2\n", 43, 43, "data\\levels.dat", -1},
        {"a cause more precise than the result", "* 44 fail:43:vido32.exe\n", 44, 43, "vido32.exe", -1},
        {"no single file to blame", "* 42\n", 42, 42, "", -1},
        {"a name longer than the report holds", "* 30 fail:30:" + longPath + "\n", 30, 30,
         longPath.substr(0, kStepFileSize - 1), -1},
    };
    for (const auto &c : cases) {
        engine.SetScript(c.script);
        StepReport r;
        r.cancelled = true;  // stale values must not survive
        EXPECT_EQ(c.result == 0 ? 1 : 0, RunPatch("C:\\TARGET", "levtab", &r)) << c.name;
        EXPECT_TRUE(r.called) << c.name;
        EXPECT_EQ(c.result, r.result) << c.name;
        EXPECT_EQ(c.result != 0, r.causeKnown) << c.name;
        EXPECT_EQ(c.cause, r.cause) << c.name;
        EXPECT_EQ(c.file, std::string(r.file)) << c.name;
        EXPECT_EQ(c.changed, r.changed) << c.name;
        EXPECT_FALSE(r.cancelled) << c.name;
    }
    // An engine without ordinal 6 does not tell what a step changed.
    const PatchEngineLastChangeFn bound = g_pfnPatchLastChange;
    // The script still offers 3 changes, so -1 shows that the missing entry decides. The pointer
    // is put back afterwards.
    g_pfnPatchLastChange = nullptr;
    engine.SetScript("* 0 changed:3\n");
    StepReport r;
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "levtab", &r));
    EXPECT_EQ(-1, r.changed);
    g_pfnPatchLastChange = bound;
}

TEST_F(RunPatchTest, ReportsACancelDuringTheStep)
{
    // The script's own result is 0, yet the callback's null answer makes the step fail. The second
    // step reuses the same report, so its cancelled flag must be cleared by RunPatch.
    engine.SetScript("* 0 6\n");
    g_pfnPatchCallback = CancellingCallback;
    StepReport r;
    EXPECT_EQ(0, RunPatch("C:\\TARGET", "k12lev", &r));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(kPatchCancelled, r.cause);

    g_pfnPatchCallback = PatchCallback;
    EXPECT_EQ(1, RunPatch("C:\\TARGET", "k12lev", &r));
    EXPECT_FALSE(r.cancelled) << "the next step starts without the request";
}

TEST_F(RunPatchTest, ALineThatDoesNotFitIsReportedAsNotRun)
{
    // The called flag tells this apart from an engine that ran and failed, as the return value is
    // 0 in both cases.
    StepReport r;
    EXPECT_EQ(0, RunPatch(std::string(240, 'd').c_str(), "k12lev", &r));
    EXPECT_FALSE(r.called);
    EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(RunPatchTest, AnAccountWithoutItsZeroIsCutAtTheBuffer)
{
    engine.SetScript("* 43\n");
    // The engine fills the buffer to its last byte, so RunPatch has to end the name itself, at the
    // cost of the last character.
    g_pfnPatchLastFailure = UnterminatedAccount;
    StepReport r;
    RunPatch("C:\\TARGET", "levtab", &r);
    EXPECT_EQ(std::string(kStepFileSize - 1, 'x'), std::string(r.file));
}

TEST(RunReport, EachLineByItsKind)
{
    // The first word picks the list and the rest of the line is kept with its blanks, so "backup
    // backup (2)" gives "backup (2)". The text also has a CR LF ending, an empty line, which is
    // dropped, and a last line without a newline. A bare "restored" names no file and goes to
    // other.
    RunReport r = ParseRunReport("backup backup (2)\nrestored vido32.exe\r\nremoved data\\levels.idx\n\nkept "
                                 "data\\maps\\m3.map\nunfinished data\\levels.dat\nrestored help\\vido.hlp\nsomething "
                                 "new\nrestored");
    EXPECT_EQ("backup (2)", r.backupFolder);
    EXPECT_EQ((std::vector<std::string>{"vido32.exe", "help\\vido.hlp"}), r.restored);
    EXPECT_EQ((std::vector<std::string>{"data\\levels.idx"}), r.removed);
    EXPECT_EQ((std::vector<std::string>{"data\\maps\\m3.map"}), r.kept);
    EXPECT_EQ((std::vector<std::string>{"data\\levels.dat"}), r.unfinished);
    EXPECT_EQ((std::vector<std::string>{"something new", "restored"}), r.other) << "kept for the log as they are";
    EXPECT_FALSE(r.called);
}

namespace {

// An engine whose report is larger than a first guess, or has no zero.
std::string s_bigReport;
int PATCH_STDCALL BigReport(char *text, int size)
{
    // Copies what fits but returns the full length, so that the caller can see the text was cut
    // and ask again with more room.
    if (size > 0) {
        size_t n = std::min(s_bigReport.size(), static_cast<size_t>(size - 1));
        memcpy(text, s_bigReport.data(), n);
        text[n] = '\0';
    }
    return static_cast<int>(s_bigReport.size());
}
int PATCH_STDCALL UnterminatedReport(char *text, int size)
{
    // Claims exactly the size of the buffer and writes no zero, so neither a search for the end
    // nor the returned length may lead past it.
    memset(text, 'x', static_cast<size_t>(size));
    return size;
}

}  // namespace

TEST_F(RunPatchTest, TheRunNamesTheDirectoryAsTheStepsDo)
{
    const char *dirs[] = {"C:\\Program Files\\Brenvale\\Vantrell\\", "D:\\", "Target"};
    for (const char *installDir : dirs) {
        TestEngineHarness fresh;
        CPatchRun run;
        ASSERT_TRUE(CPatchRun::Available());
        EXPECT_EQ(0, run.Begin(installDir).result);
        EXPECT_TRUE(run.IsOpen());
        // Begin takes the install directory as it is, while a step gets it through
        // EngineDirectoryOf. Both must reach the engine in the same form: the run's directory is
        // looked for between the quotes of the step's line.
        RunPatch(EngineDirectoryOf(installDir).c_str(), "k12lev");
        RunReport kept = run.Commit();
        EXPECT_TRUE(kept.called);
        EXPECT_EQ(0, kept.result);
        EXPECT_FALSE(run.IsOpen());
        auto calls = fresh.RunCalls();
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ("begin", calls[0].action);
        EXPECT_EQ("commit", calls[1].action);
        for (const RunCall &c : calls)
            EXPECT_NE(std::string::npos, fresh.Calls().at(0).commandLine.find("\"" + c.directory + "\" "))
                << installDir << ": " << c.directory;
    }
}

TEST_F(RunPatchTest, EachActionOfTheRunAndWhatFollows)
{
    // A run is open only after a begin that gave 0. A commit that fails with 41 leaves it open so
    // that it can still be undone, but 50 counts as kept and closes it. An undo closes it even
    // when it fails with 53.
    const struct {
        const char *name;
        std::string script;
        bool commit;  // else undo
        std::vector<std::string> actions;
        bool openAfter;
        int result;
    } cases[] = {
        {"committed", "", true, {"begin", "commit"}, false, 0},
        {"undone", "", false, {"begin", "undo"}, false, 0},
        {"a commit that fails leaves the run to undo", "run:commit 41\n", true, {"begin", "commit"}, true, 41},
        {"kept, its clean-up later", "run:commit 50\n", true, {"begin", "commit"}, false, 50},
        {"an undo that cannot finish ends the run too", "run:undo 53 unfinished vido32.exe\n", false,
         {"begin", "undo"}, false, 53},
        {"busy: nothing more is called", "run:begin 51\n", true, {"begin"}, false, 0},
        {"a begin that fails: nothing more is called", "run:begin 53 unfinished vido32.exe\n", false, {"begin"},
         false, 0},
    };
    for (const auto &c : cases) {
        TestEngineHarness fresh;
        fresh.SetScript(c.script);
        CPatchRun run;
        RunReport begun = run.Begin("C:\\TARGET\\");
        EXPECT_TRUE(begun.called) << c.name;
        RunReport r = c.commit ? run.Commit() : run.Undo();
        // More than one expected action means the commit or undo reached the engine. After a
        // failed begin it does not, and its report keeps called false and result 0.
        EXPECT_EQ(c.actions.size() > 1, r.called) << c.name;
        EXPECT_EQ(c.result, r.result) << c.name;
        EXPECT_EQ(c.openAfter, run.IsOpen()) << c.name;
        EXPECT_EQ(c.actions, fresh.RunActions()) << c.name;
        if (run.IsOpen()) {
            EXPECT_EQ(0, run.Undo().result) << c.name;
            EXPECT_EQ("undo", fresh.RunActions().back()) << c.name;
        }
    }
}

TEST_F(RunPatchTest, TheReportOfTheCallIsReadWhole)
{
    // The bar in the script stands for a line break in the report.
    engine.SetScript("run:undo 53 restored vido32.exe|unfinished data\\levels.dat\n");
    CPatchRun run;
    run.Begin("C:\\TARGET\\");
    RunReport r = run.Undo();
    EXPECT_EQ((std::vector<std::string>{"vido32.exe"}), r.restored);
    EXPECT_EQ((std::vector<std::string>{"data\\levels.dat"}), r.unfinished);

    s_bigReport.clear();
    // 300 lines, 6790 characters in all. The last name is checked as well as the count, since a
    // cut would show at the end.
    for (int i = 0; i < 300; ++i)
        s_bigReport += "restored maps\\m" + std::to_string(i) + ".map\n";
    g_pfnPatchRunReport = BigReport;
    run.Begin("C:\\TARGET\\");
    r = run.Undo();
    ASSERT_EQ(300u, r.restored.size()) << "a report beyond the first buffer is asked for again";
    EXPECT_EQ("maps\\m299.map", r.restored.back());

    g_pfnPatchRunReport = UnterminatedReport;
    // The same CPatchRun can begin again once its undo has ended the run before.
    run.Begin("C:\\TARGET\\");
    r = run.Undo();
    ASSERT_EQ(1u, r.other.size());
    EXPECT_LT(r.other[0].size(), 4096u) << "cut at the buffer, never read past it";
}

TEST_F(RunPatchTest, AnEngineWithoutARunIsNeverAskedForOne)
{
    // With no run entry the three actions do nothing and say so through called, so a caller need
    // not ask Available() first.
    g_pfnPatchRun = nullptr;
    CPatchRun run;
    EXPECT_FALSE(CPatchRun::Available());
    EXPECT_FALSE(run.Begin("C:\\TARGET\\").called);
    EXPECT_FALSE(run.IsOpen());
    EXPECT_FALSE(run.Commit().called);
    EXPECT_FALSE(run.Undo().called);
    EXPECT_TRUE(engine.RunCalls().empty());
}

// With the release seal accepted, each call is bound to the SHA-256 the seal
// lists for the step's patch file (ordinal 5, just before it); a step whose
// file the seal does not list, or an engine without ordinal 5, gets none; a
// step whose hash the engine does not take is not run.
TEST_F(RunPatchTest, HandsTheEngineTheSealedHashOfTheStepsPatchFile)
{
    // The folder starts empty and gets one patch file, so the seal lists k12lev.rtp and no other
    // step.
    const fs::path dir = fs::temp_directory_path() / "vantrell-runpatch-seal";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string content = "patch k12lev";
    std::ofstream(dir / "k12lev.rtp", std::ios::binary) << content;
    SealPrivateKey key;
    SealPublicKey publicKey;
    std::string error;
    ASSERT_TRUE(MakeSealKey(key, publicKey));
    ASSERT_EQ(kPatchOk, SealFolder(dir.string(), kReleaseSealName, key, error)) << error;
    std::vector<uint8_t> seal;
    {
        // The scope closes the file before the folder is removed; Windows would not delete it
        // while it is open.
        std::ifstream in(dir / kSealFileName, std::ios::binary);
        seal.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(g_releaseSeal.Accept(seal, publicKey).Found());

    // Four steps, of which three reach the engine: a listed file, one not listed, one without the
    // ordinal 5 entry, and one whose hash is refused. The refusal comes back as the step's result,
    // with called true although the step itself was not run.
    RunPatch("C:\\TARGET", "k12lev");
    RunPatch("C:\\TARGET", "k78b");
    const PatchEngineExpectFn bound = g_pfnPatchExpect;
    g_pfnPatchExpect = nullptr;
    RunPatch("C:\\TARGET", "k12lev");
    g_pfnPatchExpect = RefusedExpectation;
    StepReport refused;
    EXPECT_EQ(0, RunPatch("C:\\TARGET", "k12lev", &refused));
    EXPECT_TRUE(refused.called);
    EXPECT_EQ(kPatchOutOfMemory, refused.result);
    EXPECT_FALSE(refused.causeKnown) << "the engine's account is of an earlier call";
    g_pfnPatchExpect = bound;
    // The seal is global; left accepted, it would have later tests hand hashes to the engine.
    g_releaseSeal = CReleaseSeal();
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    const auto calls = engine.Calls();
    ASSERT_EQ(3u, calls.size()) << "no call whose hash the engine did not take";
    EXPECT_EQ("k12lev.rtp " + Hex(Sha256Of(content.data(), content.size())), calls[0].expected);
    EXPECT_EQ("", calls[1].expected) << "the seal lists no k78b.rtp";
    EXPECT_EQ("", calls[2].expected) << "an engine without ordinal 5";
}
