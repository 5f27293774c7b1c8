// The programs of the simulated Windows install (test and tool hooks).
//
// A program file is a small text file whose first line names the simulator
// that runs when CreateProcessW starts it:
//
//     simulated program: dpinst
//
// so a file replaced by another runs something else, as on Windows. The
// simulators are ours, written for the tools a driver package carries; they
// run in-process, each on its own thread registered with the platform clock,
// and see the native system folders (a 64-bit tool on 64-bit Windows). Each
// run writes into one journal: its start (the command line exactly as given),
// what it did, and its end.
//
// Built in:
// - "dpinst", the driver package installer. Without /u, every INF of its own
//   folder is installed: copied to %WINDIR%\INF as oemNN.inf (the same INF
//   installed again keeps its name) with its compiled twin oemNN.PNF; the files
//   its [SourceDisksFiles] names, found beside it, go to the native
//   System32\Drivers (".sys") or System32; every device with a hardware id
//   that a line of its models sections names is bound to it. With /u "<inf>",
//   the installed copy of that INF is removed with its PNF and its devices are
//   unbound. Other switches (/q, /se, /sw, /lm, /f, /c, ...) are accepted.
//   Exit code: installed packages in the low byte, failed ones in the third,
//   0x80000000 when one failed.
// - "devcon" and "devcon64", the device console: "/rescan [pattern]" (or
//   "rescan") makes attached hardware whose ids match the pattern present
//   (SimRescanDevices). Exit code 0, or 3 (a bad command line) for another
//   command.
//
// Every SimInstall forgets the journal and the switches, releases held
// programs and waits for running ones to end.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ocq::win32 {

// The contents of a program file that runs the named simulator.
std::string SimProgramFile(const std::u16string& simulator);

struct SimProgramRun {
    std::u16string simulator;      // the name on the program file's first line
    std::u16string programPath;    // the program file, as found
    std::u16string commandLine;    // as given to CreateProcessW
    std::vector<std::u16string> argv; // split by the run-time library's rules
    std::u16string currentDirectory;  // with a trailing backslash
};
// A simulator: runs the program and answers its exit code.
using SimProgram = std::function<DWORD(const SimProgramRun& run)>;
// Adds (or replaces) a simulator under a name.
void SimRegisterProgram(const std::u16string& name, SimProgram program);

// Test switches of a simulator, by name.
struct SimProgramSwitches {
    DWORD startError = 0;    // CreateProcessW fails with this error
    bool hold = false;       // the program waits until SimReleasePrograms before it works
    bool forceExitCode = false;
    DWORD exitCode = 0;      // with forceExitCode: the code it ends with, whatever it did
};
void SimSetProgramSwitches(const std::u16string& name, const SimProgramSwitches& switches);
// Lets every program waiting in its hold go on.
void SimReleasePrograms();
// Programs waiting in their hold now.
size_t SimHeldProgramCount();

struct SimJournalEntry {
    enum Kind { Start, Action, End };
    uint64_t timeNs;        // platform clock
    Kind kind;
    std::u16string simulator;
    std::u16string text;    // Start: the command line; Action: what was done; End: the exit code
    WORD showWindow = 0;    // Start: the show state the program was given
};
std::vector<SimJournalEntry> SimJournal();
// The command lines of the journal's starts, in order.
std::vector<std::u16string> SimJournalCommandLines();
void SimClearJournal();
// Adds an action of a running simulator to the journal.
void SimJournalAction(const SimProgramRun& run, const std::u16string& text);

} // namespace ocq::win32
