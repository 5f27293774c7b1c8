/*
 * Turns one exerciser pass over a card into a BoardRun and a text report. Each stage is entered
 * only if the one before it worked: load, plug and start, exercise. Failures become findings
 * rather than ending the run, so the tallies and the report are produced even when the driver
 * never loads.
 */
#include "tests/exerciser/ExerciseRun.h"

#include "tests/exerciser/CardHost.h"

#include "platform/testing/KernelHooks.h"

namespace ocq::exerciser {

std::string ReplayCommand(const std::string& board, const ExerciseOptions& options) {
    std::string command = "scripts/exercise.sh --board " + board + " --seed " + std::to_string(options.seed);
    // Left out at the default count, so the command carries a round count only when it differs.
    if (options.seededRounds != ExerciseOptions{}.seededRounds)
        command += " --rounds " + std::to_string(options.seededRounds);
    // Quoted because a filter may be given by its name, which can contain spaces, as well as by
    // its number.
    if (!options.filter.empty()) command += " --filter '" + options.filter + "'";
    if (options.rights == platform::ksclient::Rights::Plain) command += " --plain";
    if (!options.pins) command += " --no-pins";
    return command;
}

BoardRun ExerciseBoard(const std::string& board, const ExerciseOptions& options, std::ostream& out) {
    BoardRun run;
    run.board = board;
    // Flushed before the run: a sanitizer that stops the process then still
    // leaves the board, the seed and the replay command on record.
    out << "board " << board << " seed " << options.seed << "\nreplay: " << ReplayCommand(board, options)
        << std::endl;
    Exerciser exerciser(options);
    CardHost host;
    if (!NT_SUCCESS(host.LoadStatus())) {
        run.findings.push_back({board, "the driver did not load: " + Exerciser::StatusName(host.LoadStatus())});
    } else {
        NTSTATUS status = STATUS_SUCCESS;
        HostedCard* card = host.Plug(board, &status);
        // The order matters: a null card must end the test before its device is read.
        run.started = card && NT_SUCCESS(status) && CardStarted(card->device);
        if (!run.started) {
            run.findings.push_back({board, "the card did not start: " + Exerciser::StatusName(status)});
        } else {
            exerciser.ExerciseCard(card->device, board);
            const NTSTATUS stopped = host.Stop(card);
            if (!NT_SUCCESS(stopped)) run.findings.push_back({board, "stop failed: " + Exerciser::StatusName(stopped)});
            // Removal is attempted even after a failed stop, and both failures are recorded.
            const NTSTATUS removed = host.Remove(card);
            if (!NT_SUCCESS(removed))
                run.findings.push_back({board, "removal failed: " + Exerciser::StatusName(removed)});
        }
        const NTSTATUS unloaded = host.Unload();
        if (!NT_SUCCESS(unloaded)) run.findings.push_back({board, "unload failed: " + Exerciser::StatusName(unloaded)});
        // Leaks are counted only after the unload, when the driver has had its last chance to free
        // blocks and end threads.
        for (const std::string& block : host.LeftoverBlocks())
            run.findings.push_back({board, "pool block left after removal: " + block});
        if (host.ExtraThreads() > 0)
            run.findings.push_back({board, std::to_string(host.ExtraThreads()) + " threads left after removal:\n" +
                                               platform::ClockTestDescribeThreads()});
    }
    for (int k = 0; k < kRequestKinds; ++k) run.tallies[k] = exerciser.TallyOf(static_cast<RequestKind>(k));
    run.filters = exerciser.FiltersOpened();
    run.pins = exerciser.PinsCreated();
    run.pinsRefused = exerciser.PinsRefused();
    // Put in front, so the list reads in the order things happened: request findings first, then
    // those of stop, removal, unload and leaks.
    run.findings.insert(run.findings.begin(), exerciser.Findings().begin(), exerciser.Findings().end());

    out << "filters:";
    for (const std::string& name : exerciser.FiltersExercised()) out << " " << name;
    // Refused pins are not part of the created count: ten pins tried with two refused print as 8
    // created (2 refused to open).
    out << "\nfilters opened " << run.filters << ", pins created " << run.pins << " (" << run.pinsRefused
        << " refused to open)\n";
    exerciser.PrintTable(out);
    out << "findings: " << run.findings.size() << "\n";
    for (const Finding& f : run.findings) out << "  FINDING " << f.where << ": " << f.what << "\n";
    return run;
}

} // namespace ocq::exerciser
