// The simulated programs behind CreateProcessW: the simulators by name, their
// test switches, the journal and the processes still running.
#pragma once

#include "platform/win32/internal/Waitable.h"
#include "platform/win32/testing/SimPrograms.h"

#include <atomic>
#include <memory>

namespace ocq::win32 {

// What a process handle and its thread handle share.
struct ProcessState {
    Signal ended;
    std::atomic<DWORD> exitCode;
    DWORD processId = 0;
    DWORD threadId = 0;
    ProcessState();
};

// The simulator of a name with its switches; false when no simulator has it.
bool FindProgram(const std::u16string& name, SimProgram* program, SimProgramSwitches* switches);
// The simulator a program file's first line names; false when it names none.
bool SimulatorOfProgramFile(const std::string& contents, std::u16string* simulator);
void JournalStart(const SimProgramRun& run, WORD showWindow);
void JournalEnd(const SimProgramRun& run, DWORD exitCode);
// Waits in the hold until SimReleasePrograms.
void WaitInHold();
// Keeps track of a started process until it ends.
void TrackProcess(const std::shared_ptr<ProcessState>& process);

// A number in decimal digits, for journal texts and file names.
std::u16string DecimalText(uint64_t value);

// Plug and Play's own installation for a device that has just arrived: binds
// it to the installed INF (%WINDIR%\INF\oem*.inf) whose models name one of
// its hardware ids, as the driver installer does.
void InstallArrivedDevice(const std::u16string& instanceId);

// The built-in simulators (registered by ResetPrograms).
DWORD RunDpinst(const SimProgramRun& run);
DWORD RunDevcon(const SimProgramRun& run);

// Releases held programs, waits for running ones, and starts over with the
// built-in simulators, no switches and an empty journal (SimInstall).
void ResetPrograms();

} // namespace ocq::win32
