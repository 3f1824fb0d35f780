// ui_driver SCENARIO: drives VantrellPatch.exe as a person would and checks
// what it shows. Exit status 0 when every check of the scenario held.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "Scenarios.h"

// Looks its single argument up in a table of named scenarios, runs that one function and hands its
// result back as the exit status, so one process covers one scenario. The word demo is taken out
// before the lookup because it has arguments of its own. A wrong number of arguments or an unknown
// name prints the names in the table and gives 2, which sets a bad call apart from the 1 that
// RunOutcomes gives for failed checks.
int main(int argc, char **argv)
{
    // argc is tested before each argument is read. The word demo without a folder falls through to
    // the table, which has no such name, and so ends in the usage text; a third word other than
    // --backup means no backup.
    if (argc >= 3 && std::string(argv[1]) == "demo")
        return Demo(argv[2], argc >= 4 && std::string(argv[3]) == "--backup");
    // The lambdas bind WholeUpdate's argument so that it fits the table's signature. The map sorts
    // by name, which orders the usage list whatever the order here.
    const std::map<std::string, std::function<int()>> scenarios = {
        {"startup_default", StartupDefault},
        {"startup_registry", StartupRegistry},
        {"close_ways", CloseWays},
        {"checks", WrongDirAndRunning},
        {"whole_update", [] { return WholeUpdate(false); }},
        {"whole_update_backup", [] { return WholeUpdate(true); }},
        {"failing_chain", FailingChain},
        {"cancel_step", CancelDuringStep},
        {"click_during_chain", ClickDuringChain},
        {"browse", Browse},
        {"more_info_readme", MoreInfoAndReadme},
        {"missing_engine", MissingEngine},
        {"enter_key", EnterKey},
        {"held_last_step", HeldLastStep},
        {"held_early_step", HeldEarlyStep},
        {"missing_patch", MissingPatchFile},
        {"read_only_file", ReadOnlyFile},
        {"other_cwd", OtherCurrentDirectory},
        {"cyrillic_folder", CyrillicFolder},
        {"cyrillic_registry", CyrillicRegistry},
        {"run_busy", RunBusy},
        {"run_outcomes", RunOutcomes},
        {"two_updaters", TwoUpdaters},
        {"two_updaters_in_front", TwoUpdatersInFront},
        {"lock_held_by_other_program", LockHeldByOtherProgram},
        {"wait_cursor", WaitCursorAfterUpdate},
        {"held_late_step", HeldLateStep},
        {"cancel_real_chain", CancelRealChain},
        {"backup_after_failure", BackupAfterFailure},
        {"backup_exists", BackupExists},
        {"killed_mid_chain", KilledMidChain},
        {"kept_copy_changed", KeptCopyChanged},
        {"journal_replayed", JournalReplayed},
        {"log_through_link", LogThroughLink},
        {"seal_swapped_patch", SealSwappedPatch},
        {"seal_swapped_manifest", SealSwappedManifest},
        {"seal_swapped_engine", SealSwappedEngine},
        {"seal_missing", SealMissing},
        {"seal_truncated_patch", SealTruncatedPatch},
        {"seal_other_key", SealOtherKey},
        {"seal_other_release", SealOtherRelease},
        {"seal_held_during_step", SealHeldDuringStep},
        {"planted_dlls", PlantedDlls},
        {"seal_patch_rewritten_after_check", SealPatchRewrittenAfterCheck},
        {"seal_manifest_rewritten_after_check", SealManifestRewrittenAfterCheck},
        {"hand_changed_file", HandChangedFile},
        {"read_only_folder", ReadOnlyFolder},
        {"backup_names_used_up", BackupNamesUsedUp},
        {"failure_after_failure", FailureAfterFailure},
        {"log_nowhere", LogNowhere},
        {"patch_file_held", PatchFileHeld},
        {"journal_key_lost", JournalKeyLost},
        {"disk_full", DiskFull},
        {"log_rows_base_6c", LogRowsBase6},
        {"log_rows_base_r8", LogRowsBase8},
        {"log_rows_pro_r3", LogRowsPro3},
    };
    // The count comes first, so argv[1] is looked up only when it exists; after this test the at()
    // below can't throw.
    if (argc != 2 || !scenarios.count(argv[1])) {
        std::fprintf(stderr, "usage: ui_driver SCENARIO\n");
        for (const auto &[name, fn] : scenarios)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    return scenarios.at(argv[1])();
}
