#include "tools/ocqsim/SimSession.h"

#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "platform/device/PnpManager.h"
#include "platform/ks.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/board/BoardProfiles.h"
#include "sim/decoder/DecoderChipModel.h"
#include "sim/decoder/DecoderVideoBlock3.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tools/ocqsim/BoardConfigReport.h"
#include "tools/ocqsim/CaptureFile.h"
#include "tools/ocqsim/CardOptionChecks.h"
#include "tools/ocqsim/CardReport.h"
#include "tools/ocqsim/DemodBench.h"
#include "tools/ocqsim/FilterApplication.h"
#include "tools/ocqsim/FilterListing.h"
#include "tools/ocqsim/HeldOutput.h"
#include "tools/ocqsim/InfraredReport.h"
#include "tools/ocqsim/RegistryDiff.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ocq::tools {

namespace {

using platform::PnpDevice;
using platform::PnpManager;

// Registry paths of the platform are ASCII.
std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

std::string StatusText(NTSTATUS status) { return Hex(static_cast<uint32_t>(status), 8); }

// The card's device object, through the framework's device of the top of
// the stack.
CDeviceObject* DeviceObjectOf(PnpDevice* device) {
    if (!device || !device->TopOfStack()) return nullptr;
    PKSDEVICE ksDevice = KsGetDeviceForDeviceObject(device->TopOfStack());
    if (!ksDevice || !ksDevice->Context) return nullptr;
    // The device object derives from CStreamingDevice as its first base.
    return static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ksDevice->Context));
}

// Whether Start built the card. The framework's Start answers success even
// when the card did not start, so the device object tells: the bridge, the
// board configuration and the path manager exist only when hardware start-up
// went through, and the paths learn their bridge when the filters are made.
bool CardStarted(const CDeviceObject* device) {
    if (!device || !device->bridge || !device->boardConfig || !device->pathManager) return false;
    const PathRecord* first = device->paths.Get(0);
    return first && first->bridge == device->bridge;
}

// The driver key as it is now, each value marked as seeded or written by the
// driver (`seeded` is the whole tree before the driver loaded); returns the
// dump.
std::string PrintRegistry(std::ostream& out, const std::u16string& driverKey, const std::string& seeded) {
    out << "registry: the card's driver key\n";
    const std::string dump = platform::RegistryDumpText(driverKey);
    const std::vector<std::string> lines = MarkRegistryOrigins(seeded, dump);
    if (lines.empty()) out << "  (empty)\n";
    for (const std::string& line : lines) out << "  " << line << "\n";
    return dump;
}

// Seeds the registry as the options say; false with a message on bad input.
bool SeedRegistry(const SimOptions& options, std::string* seedText, std::string* error) {
    if (!options.registryFile.empty()) {
        *seedText = "registry seeded from " + options.registryFile;
        return platform::RegistryLoadFile(options.registryFile, error);
    }
    if (options.noSeed) {
        *seedText = "registry not seeded (--no-seed)";
        return true;
    }
    *seedText = std::string("registry seeded from the built-in ") + kDefaultSeedName +
                " (Windows 7 with Media Center; --registry FILE or --no-seed to change)";
    return platform::RegistryLoadText(kDefaultSeedText, error);
}

// What the driver wrote into its key after the first dump (at stop and
// removal).
void PrintRegistryChanges(std::ostream& out, const std::u16string& driverKey, const std::string& before) {
    const std::vector<std::string> added = NewRegistryValues(before, platform::RegistryDumpText(driverKey));
    if (added.empty()) return;
    out << "registry: written to the driver key at stop and removal\n";
    for (const std::string& line : added) out << "  " << line << "\n";
}

struct TagCount {
    size_t blocks = 0;
    size_t bytes = 0;
};

// Pool blocks allocated after `since` and still live, by tag.
std::map<std::string, TagCount> LeftoverBlocks(uint64_t since) {
    std::map<std::string, TagCount> byTag;
    for (const platform::PoolBlockInfo& block : platform::PoolOutstandingBlocks()) {
        if (block.sequence <= since) continue;
        TagCount& count = byTag[platform::PoolTagText(block.tag)];
        ++count.blocks;
        count.bytes += block.bytes;
    }
    return byTag;
}

// The decoder's input signal of --video-signal: a locked picture with
// colour at 60 or 50 fields (the chip reports the standard it detects from
// the field rate), or none.
sim::DecoderSignal VideoSignal(const std::string& name) {
    sim::DecoderSignal signal;
    if (name == "none") return signal;
    signal.present = true;
    signal.colour = true;
    signal.lockBits = 0x01;
    signal.sixtyFields = name == "ntsc";
    return signal;
}

} // namespace

int RunSimulation(const SimOptions& options, std::ostream& report, std::ostream& err) {
    // The report is held until the options that need the started card are
    // checked: an option the card refuses ends the run with its one line.
    HeldOutput held(report);
    std::ostream& out = held.Stream();
    const std::string boardName = options.board.empty() ? sim::DefaultBoardProfileName() : options.board;
    std::unique_ptr<sim::BoardProfile> board = sim::MakeBoardProfile(boardName);
    if (!board) {
        err << "ocqsim: unknown board '" << boardName << "'; known boards:";
        for (const sim::BoardProfileEntry& entry : sim::BoardProfiles()) err << " " << entry.name;
        err << "\n";
        return kSimExitBadInput;
    }
    if (options.demods && !IsDemodBench(*board)) {
        err << "ocqsim: --demods runs on the bench board: --board demods\n";
        return kSimExitBadInput;
    }
    if (!options.remoteKeys.empty() && !board->InfraredReceiver()) {
        err << "ocqsim: --ir-key needs a card with an infrared receiver (--board 5631 or 550x)\n";
        return kSimExitBadInput;
    }
    // The analog decoder's input carries an NTSC picture unless the
    // options say otherwise.
    sim::DecoderChipModel* decoder = board->AnalogDecoder();
    if (!options.videoSignal.empty() && !decoder) {
        err << "ocqsim: --video-signal needs a card with a modelled analog video decoder (--board 550x)\n";
        return kSimExitBadInput;
    }
    const std::string videoSignal = options.videoSignal.empty() ? "ntsc" : options.videoSignal;
    if (decoder) {
        // A variant-3 chip decodes the input it selects: every input gets
        // the picture.
        const sim::DecoderSignal signal = VideoSignal(videoSignal);
        if (sim::DecoderVideoBlock3* inputs = decoder->Inputs3())
            for (unsigned input = 0; input < sim::DecoderVideoBlock3::kInputs; ++input)
                inputs->SetInputSignal(input, signal);
        else
            decoder->SetSignal(signal);
    }
    std::string seedText, error;
    // The capture's file is created before the card starts, so that a path
    // that cannot be written is bad input; it appears under its name only
    // once the capture is complete.
    CaptureFile captureFile;
    if (options.app.capture && !captureFile.Create(options.app.out, &error)) {
        err << "ocqsim: --out: " << error << "\n";
        return kSimExitBadInput;
    }
    if (!SeedRegistry(options, &seedText, &error)) {
        err << "ocqsim: registry seed: " << error << "\n";
        return kSimExitBadInput;
    }
    const std::string seeded = platform::RegistryDumpText();

    out << "board " << boardName << ": " << board->Description() << "\n"
        << "clock: " << (platform::ClockGetMode() == platform::ClockMode::Virtual ? "virtual" : "real")
        << " time\n"
        << seedText << "\n";
    for (const sim::BoardChip& chip : board->Chips())
        out << "modelled chip: I2C bus " << chip.bus << " at " << Hex(chip.address, 2) << ": " << chip.part << "\n";
    if (decoder) out << "video signal at the analog decoder: " << videoSignal << "\n";

    const uint64_t poolBaseline = platform::PoolLastSequence();
    bool ok = true;
    bool started = false;
    bool boardConfigured = false;
    FrontEndTuneOutcome tunes = FrontEndTuneOutcome::Ok;
    ApplicationOutcome application = ApplicationOutcome::Ok;
    uint64_t interrupts = 0, unclaimed = 0;
    {
        // The adapter outlives the manager, which removes what is still there.
        sim::PlatformPciFunction function(board->Function());
        PnpManager pnp;
        NTSTATUS status = pnp.LoadDriver(DriverEntry);
        out << "driver loaded: " << StatusText(status) << "\n";
        if (!NT_SUCCESS(status)) {
            err << "ocqsim: DriverEntry failed with " << StatusText(status) << "\n";
            return kSimExitFailed;
        }
        PnpDevice* device = nullptr;
        status = pnp.AddDevice(function, &device);
        out << "card added: " << StatusText(status) << "\n";
        if (!NT_SUCCESS(status) || !device) {
            err << "ocqsim: AddDevice failed with " << StatusText(status) << "\n";
            ok = false;
        } else {
            const std::u16string driverKey = device->DriverKeyPath();
            status = pnp.StartDevice(device);
            CDeviceObject* card = DeviceObjectOf(device);
            started = NT_SUCCESS(status) && CardStarted(card);
            if (const std::string refusal = started ? CardOptionRefusal(options, device, *card) : std::string();
                !refusal.empty()) {
                held.Drop();
                pnp.StopDevice(device);
                pnp.RemoveDevice(device);
                pnp.UnloadDriver();
                err << "ocqsim: " << refusal << "\n";
                return kSimExitBadInput;
            }
            held.Release();
            out << "card start: " << StatusText(status) << (started ? " (started)" : " (not started)") << "\n"
                << "driver key: " << Narrow(driverKey) << "\n\n";
            std::string boardFailure;
            if (card) {
                PrintIdentity(out, *card);
                PrintBridge(out, *card);
                if (started) boardConfigured = PrintBoardConfiguration(out, *card, &boardFailure);
                PrintPaths(out, *card);
                PrintDirectory(out, *card);
                PrintHdmiReceivers(out, *card);
                if (started) PrintInfraredPort(out, *card, device->PhysicalDeviceObject());
                PrintInfraredDecoders(out, *card);
                PrintSourceModes(out, *card);
                // A filter that does not open fails the run.
                if (ListAndOpenFilters(out, device).failed) {
                    err << "ocqsim: a filter of the card did not open\n";
                    ok = false;
                }
            } else {
                out << "no device object in the framework's device\n";
            }
            // The bench runs before the registry dump: the settings its
            // demodulators write then show as the driver's, not as written
            // at stop.
            if (options.demods && started && card && !RunDemodBench(out, *card, *board)) {
                err << "ocqsim: a bench demodulator failed its set-up or tune\n";
                ok = false;
            }
            // The card's infrared port when it has one, else its decoder chip's
            // infrared decoder through the main device filter.
            if (!options.remoteKeys.empty() && started && card &&
                !(card->irPort ? RunRemoteKeys(options.remoteKeys, *board->InfraredReceiver(),
                                               device->PhysicalDeviceObject(), out, err)
                               : RunRemoteKeysAtDecoder(options.remoteKeys, *board->InfraredReceiver(),
                                                        device->PhysicalDeviceObject(), out, err)))
                ok = false;
            if (options.app.Any() && started && card)
                application = RunApplication(options.app, device, options.app.capture ? &captureFile : nullptr,
                                             out, err);
            const std::string registryAtStart = PrintRegistry(out, driverKey, seeded);
            if (!started) err << "ocqsim: the card did not start\n";
            if (started && !boardConfigured) err << "ocqsim: " << boardFailure << "\n";
            if (card && started && !options.tunes.empty())
                tunes = RunFrontEndTunes(options.tunes, *card, options.runMs, out, err);

            const uint64_t runStart = platform::ClockNowNs();
            platform::PlatformSleepMs(options.runMs);
            const uint64_t ranMs = (platform::ClockNowNs() - runStart) / 1000000;
            interrupts = platform::InterruptDeliveredCount(device->InterruptVector());
            unclaimed = platform::InterruptUnclaimedCount(device->InterruptVector());
            out << "\nran " << ranMs << " ms of " << (platform::ClockGetMode() == platform::ClockMode::Virtual
                                                           ? "virtual"
                                                           : "real")
                << " time: " << interrupts << " interrupt" << (interrupts == 1 ? "" : "s") << " serviced, "
                << unclaimed << " unclaimed\n";
            if (card) PrintHdmiInterrupts(out, *card);
            for (const sim::BoardChip& chip : board->Chips())
                out << "modelled chip at " << Hex(chip.address, 2) << ": " << chip.transfers << " write transfer"
                    << (chip.transfers == 1 ? "" : "s") << " received\n";
            if (card) PrintEncoders(out, *card);

            status = pnp.StopDevice(device);
            out << "card stopped: " << StatusText(status) << "\n";
            ok = ok && NT_SUCCESS(status);
            status = pnp.RemoveDevice(device);
            out << "card removed: " << StatusText(status) << "\n";
            ok = ok && NT_SUCCESS(status);
            PrintRegistryChanges(out, driverKey, registryAtStart);
        }
        status = pnp.UnloadDriver();
        out << "driver unloaded: " << StatusText(status) << "\n";
        ok = ok && NT_SUCCESS(status);
    }

    const std::map<std::string, TagCount> leftover = LeftoverBlocks(poolBaseline);
    size_t leftoverBlocks = 0;
    for (const auto& [tag, count] : leftover) leftoverBlocks += count.blocks;
    out << "pool blocks left: " << leftoverBlocks << "\n";
    for (const auto& [tag, count] : leftover)
        out << "  tag '" << tag << "': " << count.blocks << " block" << (count.blocks == 1 ? "" : "s") << ", "
            << count.bytes << " bytes\n";
    if (leftoverBlocks) err << "ocqsim: " << leftoverBlocks << " pool blocks were left after removal\n";

    // The card starts without a board configuration (the framework is told
    // it started), but a card without one is no working card.
    ok = ok && started && boardConfigured && leftoverBlocks == 0 && tunes == FrontEndTuneOutcome::Ok &&
         application == ApplicationOutcome::Ok;
    out << (ok ? "OK" : "FAILED") << "\n";
    if (tunes == FrontEndTuneOutcome::BadInput || application == ApplicationOutcome::BadInput)
        return kSimExitBadInput;
    return ok ? kSimExitOk : kSimExitFailed;
}

} // namespace ocq::tools
