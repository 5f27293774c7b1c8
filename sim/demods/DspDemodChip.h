// What the DVB-T demodulator models whose DSP runs a program (RQD4080,
// RQD4060) share: 8-bit registers behind an 8-bit sub-address
// (I2cRegisterChip, auto-incrementing but for the download port), the DSP
// and the ways it gets its program, the boot EEPROM behind the chip's
// repeater, the reset input, and the OFDM reception on an RF scene.
//
// The DSP runs a program only when it passes the check the chip's boot code
// makes (firmware::ProgramVersion: the family's magic and the checksum), and
// then reports the version embedded in it:
//   - EEPROM boot: the chip reads the EEPROM (a boot header, then the
//     program) when the boot command comes while the EEPROM boot is not yet
//     the DSP's source, or after the EEPROM was written since the last boot;
//     the program runs some 300 ms later;
//   - host download: the bytes written to the download port since the last
//     download reset; the DSP runs as soon as they form a valid program.
//
// Reception: the chip listens on the IF its registers set (the tuner's
// oscillator minus that IF is the RF it receives; a tuner stand-in without
// an oscillator places the RF there directly). Some 25 ms after a start the
// search state counts up; a DVB-T carrier within 100 kHz, strong enough and
// matching the parameters the chip was not told to find itself, locks
// 150 ms after the start (search state 10); without one the search ends at
// 9 after 225 ms. A carrier 100 to 600 kHz away is reported as an offset
// class (1-6: +166, -166, +333, -333, +500, -500 kHz, the nearest) while
// the chip's offset search is on.
//
// Fault switches: the boot never completes, a wrong chip id, the version
// echo missing. The reset input holds the chip silent (its address is not
// acknowledged) and brings back its power-on registers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/ChipLines.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/i2c/I2cEeprom.h"
#include "sim/i2c/I2cGate.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

// The OFDM parameters a chip was told, as BDA values; none where the chip
// finds the parameter itself.
struct OfdmSetting {
    std::optional<uint32_t> modulation;
    std::optional<uint32_t> highRate;
    std::optional<uint32_t> lowRate;
    std::optional<uint32_t> guardInterval;
    std::optional<uint32_t> transmissionMode;
};

class DspDemodChip : public I2cRegisterChip {
public:
    static constexpr uint8_t kEepromAddress = 0xA2;
    static constexpr size_t kEepromSize = 0x8000;
    static constexpr size_t kEepromPage = 64;
    static constexpr uint64_t kEepromBootNs = 300000000;
    static constexpr uint64_t kSearchStepNs = 25000000;
    static constexpr uint64_t kLockDelayNs = 150000000;
    static constexpr uint8_t kSearchFinished = 9;
    static constexpr uint8_t kSearchLocked = 10;
    static constexpr uint32_t kCaptureHz = 100000;
    static constexpr uint32_t kOffsetWindowHz = 600000;
    static constexpr uint32_t kBandwidthToleranceHz = 250000;
    // Written to the chip's version-query register, asks for the version.
    static constexpr uint8_t kVersionKey = 0x67;

    // The boot EEPROM (attach it at kEepromAddress behind Repeater()).
    I2cEeprom& Eeprom() { return eeprom_; }
    // The gate of the devices behind the chip: open while the repeater bit
    // of the chip's control register is set.
    const I2cGate& Repeater() const { return repeater_; }
    ChipLines& Lines() { return lines_; }
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);

    void SetBootNeverCompletes(bool on) { bootNeverCompletes_.store(on); }
    void SetWrongChipId(bool on) { wrongChipId_.store(on); }
    void SetVersionEchoMissing(bool on) { versionEchoMissing_.store(on); }

    // The version of the program the DSP runs; none while it runs none.
    std::optional<uint8_t> RunningVersion() const;
    // Bytes written to the download port since the last download reset.
    size_t DownloadedBytes() const;
    // EEPROM boots the chip started.
    uint32_t EepromBoots() const { return eepromBoots_.load(); }
    // The carrier the chip is locked to, if any.
    std::optional<Reception> Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }

protected:
    // The repeater is bit 1 of the register. A derived chip calls PowerOn
    // at the end of its constructor.
    DspDemodChip(const firmware::Magic& magic, uint16_t repeaterRegister);
    // The power-on registers, no program, no download, no acquisition.
    void PowerOn();

    // The chip's own registers.
    virtual uint8_t PowerOnValue(uint16_t reg) const = 0;
    virtual bool PoweredDown() const = 0;
    virtual bool OffsetSearchOn() const = 0;
    // The IF the registers set, Hz; none while they set none.
    virtual std::optional<uint32_t> IfHz() const = 0;
    // The channel bandwidth the registers set, Hz; none while they set none.
    virtual std::optional<uint32_t> BandwidthHz() const = 0;
    virtual OfdmSetting Setting() const = 0;

    // Events of the register writes.
    void BootCommand(bool hostOwnsEeprom);
    void HostMode();
    void StopDsp();
    void ResetDownload();
    void Download(uint8_t byte);
    void StartAcquisition();

    struct Acquisition {
        std::optional<Reception> lock;  // the carrier it is locked to
        std::optional<Reception> seen;  // the carrier it sees, locked or not
        uint8_t searchState = 0;
        uint8_t offsetClass = 0;
    };
    Acquisition Acquire() const;

    // The status register: its stored bits with the DSP-running and locked
    // bits of the chip's layout as they stand now.
    uint8_t StatusBits(uint8_t stored, uint8_t lockedBits, uint8_t runningBit) const;
    // The bit error rate the VBER count reports: the locked carrier's, the
    // ceiling without lock.
    static double CountedBer(const Acquisition& a) { return a.lock ? a.lock->ber : Reception::kBerCeiling; }

    // A write of the version-query register: the key asks for the version,
    // any other value withdraws the question.
    void VersionQueried(uint8_t value) { versionAsked_.store(value == kVersionKey); }
    // The version the chip reports: the running program's once asked; none
    // before the question or while no program runs.
    std::optional<uint8_t> AskedVersion() const { return versionAsked_.load() ? RunningVersion() : std::nullopt; }

    bool VersionEchoMissing() const { return versionEchoMissing_.load(); }
    bool WrongChipId() const { return wrongChipId_.load(); }

    bool OnAddress(bool read) override;

private:
    enum class Source { None, Eeprom, Host };
    bool Accepts(const Transmitter& carrier) const;

    const firmware::Magic magic_;
    I2cEeprom eeprom_{kEepromSize, kEepromPage};
    I2cGate repeater_;
    ChipLines lines_;

    mutable std::mutex mutex_;
    RfInput rf_;
    Source source_ = Source::None;
    uint64_t bootStartNs_ = 0;
    std::optional<uint8_t> eepromVersion_;
    uint64_t eepromWritesAtBoot_ = 0;
    std::vector<uint8_t> download_;
    mutable std::optional<std::optional<uint8_t>> downloadVersion_;  // cached check
    std::optional<uint64_t> acquiringSinceNs_;

    std::atomic<bool> bootNeverCompletes_{false};
    std::atomic<bool> wrongChipId_{false};
    std::atomic<bool> versionEchoMissing_{false};
    std::atomic<bool> versionAsked_{false};
    std::atomic<uint32_t> eepromBoots_{0};
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

// Offset classes of the DVB-T demodulators.
uint8_t OffsetClass(int64_t offsetHz);

// The DVB-T parameter codes both chips use: code rates 1/2, 2/3, 3/4, 5/6,
// 7/8 and constellations QPSK, 16QAM, 64QAM as 0, 1, 2, ...
extern const uint32_t kDvbtRates[5];
extern const uint32_t kDvbtConstellations[3];
// A value's code in such a table (0 for a value it does not hold), and the
// value of a code (kModNotSet beyond the table).
uint8_t DvbtCode(const uint32_t* values, uint8_t count, uint32_t value);
uint32_t DvbtValue(const uint32_t* values, uint8_t count, uint8_t code);
// A carrier's guard interval (1/32 .. 1/4) as code 0..3; an unknown one as
// 1/32's.
uint8_t DvbtGuardCode(const Transmitter& carrier);

} // namespace ocq::sim
