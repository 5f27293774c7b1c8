// Simulators by name, their switches, the journal, and the processes running.
#include "platform/device/Clock.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Programs.h"

#include <cctype>
#include <map>
#include <mutex>

namespace ocq::win32 {

namespace {

// Maps upper-cased program names to the simulators that play them and to their switches, and
// records starts, actions and ends in a journal. The mutable state sits in one shared object
// behind one mutex, which the functions here take themselves, so none may be called with it held.
// A program can be parked at a shared gate until a release, which opens that gate and puts a fresh
// one in its place. A reset opens the gate too, waits for the tracked processes to end, and then
// restores the built-in simulators.
const char kProgramLine[] = "simulated program: ";

struct Programs {
    std::mutex lock; // never held across a wait
    std::map<std::u16string, SimProgram> simulators;           // by upper-case name
    std::map<std::u16string, SimProgramSwitches> switches;     // by upper-case name
    std::vector<SimJournalEntry> journal;
    std::shared_ptr<Signal> gate = std::make_shared<Signal>(); // set by SimReleasePrograms
    size_t held = 0;
    std::vector<std::weak_ptr<ProcessState>> running;
};
Programs& All() {
    // Allocated once and not deleted, so threads still running during static destruction can use
    // it.
    static auto* programs = new Programs;
    return *programs;
}

void Journal(SimJournalEntry::Kind kind, const SimProgramRun& run, const std::u16string& text,
             WORD showWindow = 0) {
    // The clock is read under the lock, so entries are stamped in the order they are appended.
    std::lock_guard<std::mutex> guard(All().lock);
    All().journal.push_back({ocq::platform::ClockNowNs(), kind, run.simulator, text, showWindow});
}

} // namespace

ProcessState::ProcessState() : exitCode(STILL_ACTIVE) {}

bool FindProgram(const std::u16string& name, SimProgram* program, SimProgramSwitches* switches) {
    std::lock_guard<std::mutex> guard(All().lock);
    auto it = All().simulators.find(UpcaseName(name));
    // On a miss neither output is written.
    if (it == All().simulators.end()) return false;
    *program = it->second;
    // A name without switches gets a default set, so nothing stale stays in the caller's struct.
    auto s = All().switches.find(UpcaseName(name));
    *switches = s == All().switches.end() ? SimProgramSwitches{} : s->second;
    return true;
}

void JournalStart(const SimProgramRun& run, WORD showWindow) {
    Journal(SimJournalEntry::Start, run, run.commandLine, showWindow);
}

std::u16string DecimalText(uint64_t value) {
    std::u16string digits;
    // The body runs before the test so that 0 gives "0"; 259 puts 9, then 5, then 2 at the front.
    do {
        digits.insert(digits.begin(), char16_t(u'0' + value % 10));
        value /= 10;
    } while (value);
    return digits;
}

void JournalEnd(const SimProgramRun& run, DWORD exitCode) {
    Journal(SimJournalEntry::End, run, u"exit " + DecimalText(exitCode));
}

bool SimulatorOfProgramFile(const std::string& contents, std::u16string* simulator) {
    const std::string line = contents.substr(0, contents.find_first_of("\r\n"));
    // Leaves out the terminating NUL that sizeof counts.
    const size_t prefix = sizeof(kProgramLine) - 1;
    if (line.size() <= prefix) return false;
    // Only the file's text is lowered, so kProgramLine itself has to stay lower-case.
    for (size_t i = 0; i < prefix; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != kProgramLine[i]) return false;
    simulator->clear();
    for (size_t i = prefix; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // Blanks are dropped anywhere in the name, so "DEV CON" reads as DEVCON.
        if (c == ' ' || c == '\t') continue;
        // Only printable ASCII is accepted; a failure here can leave part of a name in the output.
        if (c > 0x7E || c < 0x21) return false;
        *simulator += char16_t(c);
    }
    return !simulator->empty();
}

void WaitInHold() {
    std::shared_ptr<Signal> gate;
    {
        std::lock_guard<std::mutex> guard(All().lock);
        // The local reference keeps this gate alive after a release has replaced it in the shared
        // state.
        gate = All().gate;
        ++All().held;
    }
    gate->Wait(INFINITE);
    std::lock_guard<std::mutex> guard(All().lock);
    --All().held;
}

void TrackProcess(const std::shared_ptr<ProcessState>& process) {
    std::lock_guard<std::mutex> guard(All().lock);
    // Held weakly, so tracking doesn't prolong a process; expired entries stay until ResetPrograms
    // swaps the list out.
    All().running.push_back(process);
}

void ResetPrograms() {
    std::vector<std::weak_ptr<ProcessState>> running;
    {
        std::lock_guard<std::mutex> guard(All().lock);
        All().switches.clear();
        // Held programs must get past the old gate, or the waits below would not return.
        All().gate->Set();
        All().gate = std::make_shared<Signal>();
        running.swap(All().running);
    }
    // Runs unlocked because a program leaving WaitInHold needs the mutex to lower the count.
    for (const auto& weak : running)
        if (auto process = weak.lock()) process->ended.Wait(INFINITE);
    std::lock_guard<std::mutex> guard(All().lock);
    // Cleared after the waits, so entries written by programs on their way out go too.
    All().journal.clear();
    All().simulators.clear();
    // These keys bypass UpcaseName and so must be written in upper case.
    All().simulators[u"DPINST"] = RunDpinst;
    All().simulators[u"DEVCON"] = RunDevcon;
    All().simulators[u"DEVCON64"] = RunDevcon;
}

// --- test hooks ----------------------------------------------------------------

std::string SimProgramFile(const std::u16string& simulator) {
    std::string text = kProgramLine;
    // Each unit is narrowed to one byte, so names are meant to be ASCII; SimulatorOfProgramFile
    // reads the resulting line back.
    for (char16_t c : simulator) text += char(c);
    return text + "\r\n";
}

void SimRegisterProgram(const std::u16string& name, SimProgram program) {
    std::lock_guard<std::mutex> guard(All().lock);
    // Replaces an existing entry, a built-in one included, until the next ResetPrograms.
    All().simulators[UpcaseName(name)] = std::move(program);
}

void SimSetProgramSwitches(const std::u16string& name, const SimProgramSwitches& switches) {
    std::lock_guard<std::mutex> guard(All().lock);
    All().switches[UpcaseName(name)] = switches;
}

void SimReleasePrograms() {
    std::lock_guard<std::mutex> guard(All().lock);
    All().gate->Set();
    // A set signal stays set, so later holds need a new one to block on.
    All().gate = std::make_shared<Signal>();
}

size_t SimHeldProgramCount() {
    std::lock_guard<std::mutex> guard(All().lock);
    return All().held;
}

std::vector<SimJournalEntry> SimJournal() {
    std::lock_guard<std::mutex> guard(All().lock);
    return All().journal;
}

std::vector<std::u16string> SimJournalCommandLines() {
    std::vector<std::u16string> lines;
    // SimJournal returns a copy, so the loop runs without the lock.
    for (const auto& entry : SimJournal())
        if (entry.kind == SimJournalEntry::Start) lines.push_back(entry.text);
    return lines;
}

void SimClearJournal() {
    std::lock_guard<std::mutex> guard(All().lock);
    All().journal.clear();
}

void SimJournalAction(const SimProgramRun& run, const std::u16string& text) {
    Journal(SimJournalEntry::Action, run, text);
}

} // namespace ocq::win32
