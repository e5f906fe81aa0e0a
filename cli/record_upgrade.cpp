/*
 * Runs the record's upgrade and turns its result into messages and an exit status. Each failure
 * returns from the switch with its reason on the view, so stdout gets the two version lines only
 * after a completed call. The caller must have set `options.record`, which is read unchecked.
 */
#include "cli/record_upgrade.h"

#include <string>

#include "cli/console.h"
#include "line/record_owner.h"

namespace orla::cli {

int UpgradeRecord(const Options& options, CliView& view) {
    line::RecordState before;
    line::RecordState after;
    std::string why;
    switch (line::UpgradeRecordAt(*options.record, line::ReleaseSteps(), before, after, why)) {
        case line::Upgrade::Done:
            break;
        case line::Upgrade::Unusable:
            view.Diagnostic("orla-cli: --record: " + why);
            return kExitUsage;
        case line::Upgrade::Refused:
            view.Diagnostic("orla-cli: cannot upgrade the record: " + why);
            return kExitCannotCreate;
        case line::Upgrade::Away:
            view.Diagnostic("orla-cli: the record's database did not answer (" + why +
                            "); run --upgrade-record again: it says the record's version");
            return kExitUpdateFailed;
    }
    WriteText(stdout, "record version before: " + line::StateText(before) + "\n" +
                          "record version after: " + line::StateText(after) + "\n");
    // A newer record also arrives here as Done, so it still ends with success, and this note
    // explains why nothing changed.
    if (after.version > line::kRecordVersion) {
        view.Diagnostic("orla-cli: the record is newer than this orla-cli knows (version " +
                        std::to_string(line::kRecordVersion) + "), and is left as it is");
    }
    return kExitSuccess;
}

}  // namespace orla::cli
