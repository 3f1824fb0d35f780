// The update's log on the demo installations, with the real engine: a line
// for every row of the chain, each as the rows went from that starting point.
#include "Scenarios.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Driver.h"

namespace {

// Drives the updater from outside on a demo installation and compares the part of its log about
// the steps with a complete list of expected lines. The LogRows functions only supply an edition,
// a starting release and that list; UpdateAndCheckRows prepares the demo, enters the directory,
// presses the button, answers the box, waits for the exit and then reads the log. The two texts
// here frame the rows: the first marks where the comparison starts, the second closes it. Both
// must match the log to the character, line ends included.
const char kStepsIntro[] =
    "Steps, a line for every row of the chain: the engine's result and what the step changed, or why it was\r\n"
    "not run (\"changed nothing\" is normal for a release the installation has passed and for the other edition's "
    "steps):\r\n";
// Compared right after the last row, so it also marks the end of the list: a row too many or too
// few moves this line and the comparison fails.
const char kStepsDone[] = "The steps are done; now the confirmation.\r\n";

// Updates the demo's `edition` at `release` to Release 8 and checks the
// log's steps, line for line, against `rows`.
int UpdateAndCheckRows(const char *name, const std::string &edition, int release, const std::vector<std::string> &rows)
{
    Scenario s(name);
    SetRegisteredPath(nullptr);
    // The order matters: when the demo cannot be prepared, the || stops there and nothing is
    // launched. Either failure ends the scenario with the result gathered so far.
    if (!s.PrepareDemo(edition, release) || !s.Launch())
        return s.Result();
    const std::string dir = s.install + "\\";
    // SendMessage returns once the control has handled the text, and Windows carries the string of
    // WM_SETTEXT over to another process, so the local dir is enough. The path replaces whatever
    // the field held before.
    SendMessageA(s.Control(1000), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(dir.c_str()));
    Sleep(200);
    s.Click(1);
    // The box appears after the whole chain has run with the real engine, hence a limit twelve
    // times that of the wait for the exit below.
    Box done = s.WaitBox(60000);
    s.Screenshot("updated");
    // The return value is not used here, so after a wrong text the box is still answered and the
    // files and the log are still compared.
    s.Check(done.text == "Vantrell is updated!", "\"Vantrell is updated!\" (saw \"" + done.text + "\")");
    s.Answer(done, IDOK);
    // The exit is awaited before the folder and the log are read, so that the program is no longer
    // writing to either of them.
    s.Check(s.WaitForExit(5000), "the program ends after the box");
    const std::string r8 = s.demo + "\\releases\\" + edition + "\\r8";
    // An empty difference means equal trees. The function is called a second time to put the
    // difference itself into the message. The check also holds for a start at Release 8, where the
    // steps change nothing.
    s.Check(TreeDifference(r8, s.install).empty(), "Release 8 byte for byte" + TreeDifference(r8, s.install));

    std::string expected = kStepsIntro;
    for (const std::string &row : rows)
        expected += row + "\r\n";
    expected += kStepsDone;
    const std::string log = s.UpdateLog();
    const size_t from = log.find(kStepsIntro);
    // Takes exactly as many characters as are expected, starting at the intro, so what the log
    // says before and after the steps does not count. If the intro is missing, steps stays empty
    // and cannot equal expected, which holds at least the two frame texts. A log that ends early
    // gives a shorter piece, which fails as well.
    const std::string steps = from == std::string::npos ? std::string() : log.substr(from, expected.size());
    if (!s.Check(steps == expected, "the log has a line for each of the 19 rows, as they went"))
        std::printf("---- expected ----\n%s---- VantrellPatch.log ----\n%s---- end ----\n", expected.c_str(),
                    log.c_str());
    return s.Result();
}

}  // namespace

// 6.0C: the rows of earlier releases and of Pro change nothing, those from
// 6.0C on change files; row 18, Pro's twin of row 17, is not run.
int LogRowsBase6()
{
    // Adjacent literals without a comma between them form one row, so a lost comma would join two
    // rows. Result 0 does not by itself mean a change: rows 9, 10, 11 and 13 succeed on files that
    // are already right, and only rows 14, 16, 17 and 19 change some, 4, 1, 4 and 2. Row 4 is both
    // for Pro and for an older release; the edition is the reason given.
    return UpdateAndCheckRows("log_rows_base_6c", "base", 6, {
        "  Row  1  k12lev.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was 6.0C (release 6) already",
        "  Row  2  k12all.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was 6.0C (release 6) already",
        "  Row  3  k12bas.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was 6.0C (release 6) already",
        "  Row  4  k12adv.rtp  result 30, changed nothing: it is for the Pro edition"
        ", and the installation is of the base edition",
        "  Row  5  k23bas.rtp  result 30, changed nothing: it takes release 2 to release 3"
        ", and the installation was 6.0C (release 6) already",
        "  Row  6  k23adv.rtp  result 30, changed nothing: it is for the Pro edition"
        ", and the installation is of the base edition",
        "  Row  7  k34all.rtp  result 30, changed nothing: it takes release 3 to release 4"
        ", and the installation was 6.0C (release 6) already",
        "  Row  8  k4x_k4.rtp  result 30, changed nothing: it takes release 3 to release 4"
        ", and the installation was 6.0C (release 6) already",
        "  Row  9  k45all.rtp  result 0, changed nothing: its files were already as release 5 has them",
        "  Row 10  k5fix.rtp   result 0, changed nothing: its files were already as release 5 has them",
        "  Row 11  k56all.rtp  result 0, changed nothing: its files were already as 6.0C (release 6) has them",
        "  Row 12  k56adv.rtp  result 30, changed nothing: it is for the Pro edition"
        ", and the installation is of the base edition",
        "  Row 13  k56bas.rtp  result 0, changed nothing: its files were already as 6.0C (release 6) has them",
        "  Row 14  k67all.rtp  result 0, changed 4 files",
        "  Row 15  k67adv.rtp  result 30, changed nothing: it is for the Pro edition"
        ", and the installation is of the base edition",
        "  Row 16  k67bas.rtp  result 0, changed 1 file",
        "  Row 17  k78b.rtp    result 0, changed 4 files",
        "  Row 18  k78a.rtp    not run: row 17 succeeded, so its Pro twin is not needed",
        "  Row 19  levtab.rtp  result 0, changed 2 files",
    });
}

// Release 8 already: no row changes anything, and rows 15 and 16 wait on
// row 14, which does not apply.
int LogRowsBase8()
{
    // Rows 9, 10, 11 and 13 give result 30 here, where 6.0C gave 0 with nothing changed. Row 15 is
    // for Pro, yet its line names row 14 as the reason: a step that was not run gets no edition
    // text. Row 17 changes nothing but returns 0, which counts as success and is enough to leave
    // out row 18.
    return UpdateAndCheckRows("log_rows_base_r8", "base", 8, {
        "  Row  1  k12lev.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was Release 8 already",
        "  Row  2  k12all.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was Release 8 already",
        "  Row  3  k12bas.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was Release 8 already",
        "  Row  4  k12adv.rtp  result 30, changed nothing: it is for the Pro edition"
        ", and the installation is of the base edition",
        "  Row  5  k23bas.rtp  result 30, changed nothing: it takes release 2 to release 3"
        ", and the installation was Release 8 already",
        "  Row  6  k23adv.rtp  result 30, changed nothing: it is for the Pro edition"
        ", and the installation is of the base edition",
        "  Row  7  k34all.rtp  result 30, changed nothing: it takes release 3 to release 4"
        ", and the installation was Release 8 already",
        "  Row  8  k4x_k4.rtp  result 30, changed nothing: it takes release 3 to release 4"
        ", and the installation was Release 8 already",
        "  Row  9  k45all.rtp  result 30, changed nothing: it takes release 4 to release 5"
        ", and the installation was Release 8 already",
        "  Row 10  k5fix.rtp   result 30, changed nothing: it takes release 4 to release 5"
        ", and the installation was Release 8 already",
        "  Row 11  k56all.rtp  result 30, changed nothing: it takes release 5 to 6.0C (release 6)"
        ", and the installation was Release 8 already",
        "  Row 12  k56adv.rtp  result 30, changed nothing: it is for the Pro edition"
        ", and the installation is of the base edition",
        "  Row 13  k56bas.rtp  result 30, changed nothing: it takes release 5 to 6.0C (release 6)"
        ", and the installation was Release 8 already",
        "  Row 14  k67all.rtp  result 30, changed nothing: it takes 6.0C (release 6) to release 7"
        ", and the installation was Release 8 already",
        "  Row 15  k67adv.rtp  not run: row 14 did not apply, so rows 15 and 16 were not run",
        "  Row 16  k67bas.rtp  not run: row 14 did not apply, so rows 15 and 16 were not run",
        "  Row 17  k78b.rtp    result 0, changed nothing: its files were already as Release 8 has them",
        "  Row 18  k78a.rtp    not run: row 17 succeeded, so its Pro twin is not needed",
        "  Row 19  levtab.rtp  result 0, changed nothing: its files were already as Release 8 has them",
    });
}

// Pro release 3: the base edition's rows change nothing, and row 18 takes
// Pro to Release 8.
int LogRowsPro3()
{
    // The reverse of the base cases at the end of the chain: row 17 returns 30, so row 18 is run
    // and changes 5 files. Row 14 applies, so rows 15 and 16 are both tried, and row 16 is turned
    // down for its edition. Rows 1 and 2 both belong to the step from release 1 to 2 but differ:
    // the first finds its files already right and returns 0, the second returns 30.
    return UpdateAndCheckRows("log_rows_pro_r3", "pro", 3, {
        "  Row  1  k12lev.rtp  result 0, changed nothing: its files were already as release 2 has them",
        "  Row  2  k12all.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was release 3 already",
        "  Row  3  k12bas.rtp  result 30, changed nothing: it is for the base edition"
        ", and the installation is of the Pro edition",
        "  Row  4  k12adv.rtp  result 30, changed nothing: it takes release 1 to release 2"
        ", and the installation was release 3 already",
        "  Row  5  k23bas.rtp  result 30, changed nothing: it is for the base edition"
        ", and the installation is of the Pro edition",
        "  Row  6  k23adv.rtp  result 0, changed nothing: its files were already as release 3 has them",
        "  Row  7  k34all.rtp  result 0, changed 3 files",
        "  Row  8  k4x_k4.rtp  result 0, changed 1 file",
        "  Row  9  k45all.rtp  result 0, changed 3 files",
        "  Row 10  k5fix.rtp   result 0, changed 1 file",
        "  Row 11  k56all.rtp  result 0, changed 2 files",
        "  Row 12  k56adv.rtp  result 0, changed 3 files",
        "  Row 13  k56bas.rtp  result 30, changed nothing: it is for the base edition"
        ", and the installation is of the Pro edition",
        "  Row 14  k67all.rtp  result 0, changed 4 files",
        "  Row 15  k67adv.rtp  result 0, changed 2 files",
        "  Row 16  k67bas.rtp  result 30, changed nothing: it is for the base edition"
        ", and the installation is of the Pro edition",
        "  Row 17  k78b.rtp    result 30, changed nothing: it is for the base edition"
        ", and the installation is of the Pro edition",
        "  Row 18  k78a.rtp    result 0, changed 5 files",
        "  Row 19  levtab.rtp  result 0, changed 2 files",
    });
}
