// The mailbox satellite demodulators that the two satellite demodulator
// libraries drive: 8-bit registers behind a one-byte sub-address
// (auto-incrementing), a program memory loaded over the bus, a command
// mailbox served by the loaded firmware, and per-path reception on the RF
// scene. Chip A (SatDemodChip::A(), id 7) has three paths; chip B (B(), id
// 15) one or two by its dual-path code in 0xDD bits 0-5, its variant in
// 0xFE (32,768 bytes of program memory on variant 0).
//
// Both chips (path-0 numbers; the rest differs by the Layout):
//   0x00 the opcode, 0x01-0x1E arguments (and replies behind them), 0x1F go:
//        writing 1 runs the command the loaded firmware knows and clears
//        the go register; without firmware that passed its checksum, go
//        stays set. Each command run is recorded with its arguments (the
//        registers 1..k written since the previous command);
//   0xE0 download enable (A 0x76, B 0x7F; writing it stops the firmware,
//        and the paths lose their tunes, locks and result counters),
//        0xF7 download control (0x81 starts), 0xF8/0xF9 the address (low, high), 0xFA the data port:
//        bytes go to program memory from the address on;
//   the checksum run: the 8-bit sum of program memory from 0 up to the
//        address in 0xF9:0xF8. A: 0xDC bits 0-2 = 7 runs it, the sum in
//        0xE1. B: a rising 0xD6 bit 7 starts it, 0xFC bit 1 rises 20 ms
//        later, the sum in 0xFB. The firmware runs when the sum equals the
//        checksum of the image the chip expects (the builder's, by default);
//   A: boot flag 0xFD bit 2, boot select 0xDF bit 0; B: 0xFC bit 0, 0xD6
//        bit 1 (stored);
//   0xFF the chip id.
// Commands that act: 0x11 tune {path, ..., symbol rate}: when the symbol
// rate is within 1 % of a DVB-S carrier at the path's tuned frequency and
// the tune's modulation code fits the carrier (0 automatic fits any; 12-17,
// the 8PSK MODCODs, only an 8PSK carrier; any other code only a carrier
// that is not 8PSK), the path's lock flags rise 200 ms later and its
// search-result counter counts one. A path bound to the chip's own tuner
// (SetOwnTuner: the tuner behind the chip that the firmware programs)
// stands at the IF of its last tune; 0x21 (and B's 0x28) DiSEqC packets, handed to the transmitter as one
// message when the last packet is in (the ready bit falls while a message
// waits behind the one on the cable); A's 0x16 output-rate read; 0x40 the
// error counters (mode 1 restarts); B's 0x3F search result.
// Per path: the lock flags (A 0x3A, B 0x39: bits 0-3 while locked; A's
// new-lock bit 5 set when a read finds the lock risen since the read
// before or since the path's last tune, and cleared by the path's output-
// rate read 0x16), the level (4 x the carrier's level in dBuV, 16
// bits, high byte first; A 0x40, B 0x3A), A's current code (0x39 bits 0-5:
// the MODCOD of a DVB-S2 8PSK carrier, else the code-rate index 1-7 of 1/2,
// 2/3, 3/4, 4/5, 5/6, 6/7, 7/8; bits 6-7 as stored), the DiSEqC ready bit
// (A 0x93, B 0x47, bit 0).
// Switches: the go register never clears; B's checksum-ready bit never
// rises; A's revision code (0xD4 bits 0-5, 15 by default).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/rf/CarrierFeed.h"
#include "sim/core/TransactionLog.h"
#include "sim/demods/DiseqcTransmitter.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

struct SatDemodCommandRecord {
    uint8_t opcode;
    std::vector<uint8_t> args;
    bool operator==(const SatDemodCommandRecord&) const = default;
};

class SatDemodChip : public I2cRegisterChip {
public:
    static constexpr unsigned kMaxPaths = 3;
    static constexpr uint64_t kLockDelayNs = 200000000;
    static constexpr uint64_t kChecksumRunNs = 20000000;
    static constexpr uint32_t kLockWindowHz = 5000000;

    enum : uint8_t {
        kRegOpcode = 0x00,
        kRegGo = 0x1F,
        kRegDownloadEnable = 0xE0,
        kRegDownloadControl = 0xF7,
        kRegAddressLow = 0xF8,
        kRegAddressHigh = 0xF9,
        kRegDataPort = 0xFA,
        kRegChipId = 0xFF,
    };

    // What tells the chips apart.
    struct Layout {
        uint8_t chipId;
        uint8_t downloadEnable;
        uint16_t statusStride;      // path n's status registers lie n x this above path 0's
        uint16_t diseqcStride;
        uint8_t lockRegister;
        uint8_t lockFlags;          // value while locked
        uint8_t levelRegister;
        uint8_t codeRegister;       // 0: none
        uint8_t counterRegister;
        uint8_t resultRegister;     // 0: none (B answers command 0x3F)
        uint8_t diseqcReadyRegister;
        uint8_t tuneRateArg;        // argument index of the symbol rate (2 bytes)
        uint8_t tuneIfArg;          // of the IF frequency (3 bytes)
        uint8_t tuneCodeArg;        // of the modulation code (bits 0-5)
        bool packetsWithLength;     // B: 0x21 announces the whole length, 0x28 continues
        uint8_t newLockBit;         // lock register bit of a new lock (0: none)
    };
    static const Layout kLayoutA;
    static const Layout kLayoutB;

    // expectedChecksum: the last byte of the image whose download lets the
    // firmware run.
    explicit SatDemodChip(const Layout& layout, uint8_t expectedChecksum, unsigned paths = kMaxPaths);

    // The scene and a path's tuner output; null unbinds.
    void SetRfInput(const RfScene* scene, unsigned path, const RfTunerOutput* tuner);
    // The scene, and the path behind the chip's own tuner: it stands at the
    // IF of the path's last tune command.
    void SetOwnTuner(const RfScene* scene, unsigned path);
    DiseqcTransmitter& Diseqc() { return diseqc_; }
    TransactionLog<SatDemodCommandRecord>& Commands() { return commands_; }
    std::vector<uint8_t> Program() const;

    // Switches.
    void SetGoNeverClears(bool on) { goStuck_.store(on); }
    void SetDiseqcStuck(bool on);
    void SetExpectedChecksum(uint8_t sum) { expectedChecksum_.store(sum); }
    bool FirmwareRunning() const { return running_.load(); }

    bool Locked(unsigned path) const;
    // The carrier whose stream a path sends now: the one it is locked to;
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier(unsigned path) const;
    // A path's transport-stream output: its locked carrier's stream, for the
    // bridge input the board wires it to.
    StreamFeed& TsOutput(unsigned path) { return *tsOutputs_.at(path); }

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;
    bool IsPort(uint16_t reg) const override { return reg == kRegDataPort; }

    // The program memory's size (B: by variant).
    virtual size_t ProgramSize() const { return 0x10000; }
    // The chip's own registers: what a read returns; none for a plain one.
    virtual std::optional<uint8_t> ChipRegister(uint16_t reg, uint8_t stored);
    virtual void ChipRegisterWritten(uint16_t reg, uint8_t value);
    // Whether a tune of the path takes (B: path 1 only on a dual chip).
    virtual bool PathFitted(unsigned path) const { return path < paths_; }

    // Sums program memory up to the address registers and lets the
    // firmware run when the sum is the expected one; the sum.
    uint8_t RunChecksum();
    std::mutex& ModelMutex() const { return mutex_; }

private:
    // The tuner behind the chip as the firmware leaves it: at the IF of the
    // last tune, nothing before one.
    class OwnTuner : public RfTunerOutput {
    public:
        void Set(uint32_t hz) { hz_.store(hz); }
        std::optional<uint32_t> TunedFrequencyHz() const override {
            const uint32_t hz = hz_.load();
            return hz ? std::optional<uint32_t>(hz) : std::nullopt;
        }
        std::optional<uint32_t> LocalOscillatorHz() const override { return TunedFrequencyHz(); }
        std::optional<uint32_t> FrequencyAtIfHz(uint32_t) const override { return TunedFrequencyHz(); }

    private:
        std::atomic<uint32_t> hz_{0};
    };

    struct PathState {
        const RfTunerOutput* tuner = nullptr;
        uint8_t code = 0;
        std::optional<uint64_t> tunedAtNs;
        uint32_t symbolRateKsps = 0;
        uint32_t ifKhz = 0;
        bool counted = false;
        bool wasLocked = false;     // the lock the last lock-register read saw
        bool newLock = false;       // a lock rose since the last output-rate read
        uint8_t resultCounter = 0;
        uint64_t errorWindowNs = 0;
    };

    void RunCommand();
    void Reply(size_t at, const std::vector<uint8_t>& bytes);
    void Diseqc(const std::vector<uint8_t>& args);
    Reception Receive(unsigned path) const;
    // Path and offset of a per-path status register, if reg is one.
    std::optional<std::pair<unsigned, unsigned>> PathRegister(uint16_t reg, uint8_t first, unsigned span,
                                                              uint16_t stride) const;
    void CountLock(unsigned path);
    uint8_t CodeRateIndex(unsigned path) const;
    bool DiseqcReady() const;

    const Layout& layout_;
    const unsigned paths_;
    mutable std::mutex mutex_;
    std::atomic<uint8_t> expectedChecksum_;
    std::atomic<bool> running_{false};
    std::atomic<bool> goStuck_{false};
    std::atomic<bool> diseqcStuck_{false};
    const RfScene* scene_ = nullptr;
    std::array<PathState, kMaxPaths> pathState_{};
    std::array<OwnTuner, kMaxPaths> ownTuners_;
    std::vector<uint8_t> program_;
    uint32_t downloadAddress_ = 0;
    uint8_t argsWritten_ = 0;
    std::vector<uint8_t> diseqcMessage_;
    unsigned diseqcExpected_ = 0;
    uint64_t diseqcBufferFreeNs_ = 0;
    uint64_t diseqcLineFreeNs_ = 0;
    DiseqcTransmitter diseqc_;
    TransactionLog<SatDemodCommandRecord> commands_;
    // Last: go first, before the state their lock queries read.
    std::array<std::unique_ptr<CarrierFeed>, kMaxPaths> tsOutputs_;
};

// Chip A: three paths, the checksum run through 0xDC, the revision code.
class SatDemodAChip : public SatDemodChip {
public:
    enum : uint8_t {
        kRegRevision = 0xD4,
        kRegChecksumControl = 0xDC,
        kRegChecksum = 0xE1,
    };
    static constexpr uint8_t kDefaultRevision = 15;

    SatDemodAChip();
    void SetRevision(uint8_t code);

protected:
    void ChipRegisterWritten(uint16_t reg, uint8_t value) override;
};

// Chip B: one or two paths, variant, the timed checksum run.
class SatDemodBChip : public SatDemodChip {
public:
    enum : uint8_t {
        kRegChecksum = 0xFB,
        kRegChecksumReady = 0xFC,   // bit 1 ready, bit 0 boot flag
        kRegChecksumControl = 0xD6, // bit 7 runs, bit 1 boot select
        kRegDualPath = 0xDD,
        kRegVariant = 0xFE,
    };
    static constexpr size_t kVariant0ProgramSize = 32768;

    // dualPathCode: 0xDD bits 0-5 (0 = one path).
    SatDemodBChip(uint8_t dualPathCode = 1, uint8_t variant = 1);
    void SetChecksumNeverReady(bool on) { checksumStuck_.store(on); }

protected:
    size_t ProgramSize() const override;
    std::optional<uint8_t> ChipRegister(uint16_t reg, uint8_t stored) override;
    void ChipRegisterWritten(uint16_t reg, uint8_t value) override;
    bool PathFitted(unsigned path) const override;

private:
    std::atomic<bool> checksumStuck_{false};
    std::optional<uint64_t> runStartedNs_;
    bool runBit_ = false;
};

} // namespace ocq::sim
