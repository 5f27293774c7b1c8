// Device model of the RQH7790 four-port HDMI receiver at I2C address 0x98:
// 8-bit registers behind a one-byte offset, paged by the page register at
// offset 0xFF of every page (pages 0x00, 0x11-0x13, 0x20, 0x21; reads and
// writes auto-increment within the page). Each port (A to D) is an HdmiSink
// a source plugs into; its hot-plug line comes from the board's output
// expander (SetHotPlug). Port 0x1100 bits 5-4 select the port the chip
// receives.
//
// Behaviour:
//   0x0000        identification (0x41 unless SetIdentification)
//   0x000D        bank: 0x0B puts the interrupt flags at 0x0E-0x14, 0x0F the
//                 enables. Flags are write-1-to-clear; a write to 0x12 or
//                 0x13 (flags and enables) takes the value shifted right by
//                 one. The interrupt line is asserted while an enabled flag
//                 is set.
//   flags         0x0E bit 3: the input became active or inactive;
//                 0x0F bit 7: the status (0x1120) changed; bit 3: a new AVI
//                 InfoFrame; bit 1: a new audio InfoFrame; 0x12 bits 1 and 5,
//                 0x13 bits 1 and 5: cable or clock of port A, B, C, D
//                 changed.
//   0x0019-0x1F   measurement of the received timing in 27 MHz periods:
//                 field (22 bits), line (12), sync width (10); bit 7 of
//                 0x19, 0x1C and 0x1E set while valid; 0 without input.
//   0x1120        status: bit 6 signal, bit 3 AV mute, bit 2 HDMI mode, bit 1
//                 audio clock packets (all 0 while the input is not active).
//   0x1128        bit 7 audio, bits 2-0 the rate code of the channel status.
//   0x1172/0x1180 the audio (14 bytes) and AVI (17 bytes) InfoFrames as the
//                 source sends them; 0x1184 is the AVI's byte 4.
//   0x1389-0x1393 audio clock regeneration: N (24 bits), CTS (20 bits) and
//                 the TMDS clock in kHz (20 bits), high byte first;
//   0x139D        bits 3-1: the rate code of the channel status.
//   0x13CB, 0x13D0, 0x13D5, 0x13DA   port status: bit 1 cable, bit 2 clock;
//                 each followed by the port's TMDS clock in kHz (24 bits).
//   0x13F0        bits 2-0: 5 while the selected port's input is active. The
//                 input becomes active kLockNs after a signal arrives or
//                 changes its timing (a change drops it first).
//   0x2000-0x218C the EDID memory: base block, extension, the offset of the
//                 physical address in the extension, the four ports'
//                 addresses and extension checksums. A source on port n reads
//                 the blocks with port n's address and checksum.
//   0x00A1-0xA6   the output timing's totals, two 12-bit pairs (low byte a,
//                 high nibbles of a and b, low byte b): (1, pixels per line),
//                 (1, lines per frame); 0x110A bits 3-0 the pixel repetition.
//                 The picture leaves the chip (FieldTiming) only while these
//                 totals are the received timing's, its pixels per line
//                 counted after the repetition: a chip whose output is set
//                 for another format (or not set) delivers no picture.
//   every other register is storage.
//
// Fault switches: SetIdentification, CorruptPackets (one byte of every
// InfoFrame read is changed, so it no longer sums to 0), SetAvMute (the
// source's general control packet asks for AV mute).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/core/TransactionLog.h"
#include "sim/hdmi/HdmiSink.h"
#include "sim/hdmi/HdmiSource.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/source/SignalInput.h"

namespace ocq::sim {

class Rqh7790Chip final : public I2cDevice, public VideoSignal, public AudioSignal {
public:
    static constexpr unsigned kPorts = 4;
    static constexpr uint8_t kIdentificationDefault = 0x41;
    static constexpr uint64_t kLockNs = 20'000'000;
    // Registers.
    static constexpr uint16_t kIdentification = 0x0000, kBank = 0x000D, kFlagsFirst = 0x000E,
                              kFlagsLast = 0x0014, kPortsAb = 0x0012, kPortsCd = 0x0013;
    static constexpr uint16_t kMeasureField = 0x0019, kMeasureLine = 0x001C, kMeasureSync = 0x001E;
    static constexpr uint16_t kMatrixMode = 0x0080, kOutputTotals = 0x00A1, kPixelRepetition = 0x110A;
    static constexpr uint16_t kPortSelect = 0x1100, kInputStatus = 0x1120, kAudioStatus = 0x1128;
    static constexpr uint16_t kAudioInfoFrame = 0x1172, kAviInfoFrame = 0x1180;
    static constexpr uint16_t kControlPulse = 0x11F7, kAcrRate = 0x1376, kAcrControl = 0x1387,
                              kAcrValues = 0x1389, kAcrRateCode = 0x139D;
    static constexpr uint16_t kPortStatus[kPorts] = {0x13CB, 0x13D0, 0x13D5, 0x13DA};
    static constexpr uint16_t kInputState = 0x13F0, kControl13E0 = 0x13E0;
    static constexpr uint16_t kEdidBase = 0x2000, kEdidExtension = 0x2100, kEdidAddressOffset = 0x2180,
                              kEdidPortAddresses = 0x2181, kEdidPortChecksums = 0x2189;
    static constexpr uint8_t kBankFlags = 0x0B, kBankEnables = 0x0F;
    static constexpr uint8_t kInputActive = 5;

    // Attaches to the bus at the address.
    Rqh7790Chip(I2cBus& bus, uint8_t address = 0x98);
    ~Rqh7790Chip() override;
    Rqh7790Chip(const Rqh7790Chip&) = delete;
    Rqh7790Chip& operator=(const Rqh7790Chip&) = delete;

    // The sink a source plugs into on a port (0 = A).
    HdmiSink& Port(unsigned port);
    HdmiSource* SourceOn(unsigned port) const;
    // The board's hot-plug line of a port.
    void SetHotPlug(unsigned port, bool high);
    bool HotPlug(unsigned port) const;
    // The interrupt output: called with the line's new level.
    void SetInterruptOutput(std::function<void(bool asserted)> output);
    bool InterruptLine() const;

    // Register file as stored (flags and enables by their own accessors).
    uint8_t Register(uint16_t reg) const;
    void SetRegister(uint16_t reg, uint8_t value);
    uint8_t Flags(uint16_t reg) const;
    uint8_t Enables(uint16_t reg) const;
    // Sets interrupt flags as the chip's own events would (a test's event).
    void RaiseFlags(uint16_t reg, uint8_t bits);
    // Register writes (page select excluded) with their full register numbers.
    TransactionLog<RegisterWrite>& Writes() { return writes_; }
    // The page numbers written to the page register, in order.
    TransactionLog<uint8_t>& PageSelects() { return pageSelects_; }
    // Write transfers that reached the chip (page selects included).
    uint64_t Transfers() const;
    // The EDID a source on the port reads.
    std::vector<uint8_t> EdidOf(unsigned port) const;
    bool InputActive() const;

    void SetIdentification(uint8_t id);
    void CorruptPackets(bool corrupt);
    void SetAvMute(bool mute);

    // I2cDevice
    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;
    // VideoSignal, AudioSignal: the selected port's source while the input
    // is active.
    std::optional<VideoFieldTiming> FieldTiming() const override;
    std::optional<uint32_t> SampleRate() const override;

private:
    class PortSink;

    struct Derived {
        uint8_t portStatus[kPorts] = {};
        uint8_t status = 0;
        bool active = false;
        // The selected source's InfoFrames while the input is active.
        std::optional<HdmiSource::AviFrame> avi;
        std::optional<HdmiSource::AudioFrame> audio;
    };

    uint16_t Current() const { return static_cast<uint16_t>(page_ << 8 | offset_); }
    unsigned SelectedPort() const;
    HdmiSource* Selected() const;
    std::optional<HdmiTiming> ClockedTiming(unsigned port) const;
    Derived Derive() const;
    uint8_t Live(uint16_t reg) const;
    void Write(uint16_t reg, uint8_t value);
    // Brings the flags up to date with what the ports receive; the caller
    // holds the lock. Starts the lock timer when the timing changed.
    void Refresh();
    void OnPlugged(unsigned port, HdmiSource* source);
    void OnLocked(uint64_t generation);
    void Changed();
    void DriveLine();
    bool LineLocked() const;
    // Whether the output timing's totals are those of the timing.
    bool OutputSetForLocked(const HdmiTiming& timing) const;

    mutable std::mutex mutex_;
    std::array<std::unique_ptr<PortSink>, kPorts> sinks_;
    std::array<HdmiSource*, kPorts> sources_{};
    std::array<bool, kPorts> hotPlug_{};
    std::vector<uint8_t> regs_;
    std::array<uint8_t, 7> flags_{};
    std::array<uint8_t, 7> enables_{};
    uint8_t page_ = 0;
    uint8_t offset_ = 0;
    bool offsetSeen_ = false;
    bool writing_ = false;
    uint64_t transfers_ = 0;
    bool transferWrote_ = false;
    // The timing the input is locked to (none: not active), the timing the
    // lock timer runs for, and the timer's generation.
    std::optional<HdmiTiming> locked_;
    std::optional<HdmiTiming> locking_;
    uint64_t generation_ = 0;
    Derived last_;
    bool corrupt_ = false;
    bool avMute_ = false;
    std::mutex outputMutex_;
    std::function<void(bool)> output_;
    bool driven_ = false;
    TransactionLog<RegisterWrite> writes_;
    TransactionLog<uint8_t> pageSelects_;
    DeferredWork work_;
};

// The output expander at 0x82 that drives the receiver's four hot-plug
// lines: register 1 the output levels (bit n: port n), register 3 the
// configuration (bit set: input, line pulled low; reset 0xFF). Every change
// of the lines is recorded with the clock time.
class HotPlugExpander final : public I2cRegisterChip {
public:
    static constexpr uint8_t kOutput = 1, kConfig = 3;
    struct Change {
        uint64_t timeNs;
        uint8_t lines;
        bool operator==(const Change&) const = default;
    };

    HotPlugExpander();
    // Called with (port, level) for every line that changes.
    void SetListener(std::function<void(unsigned, bool)> listener);
    uint8_t Lines() const;
    std::vector<Change> History() const;

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;

private:
    mutable std::mutex mutex_;
    std::function<void(unsigned, bool)> listener_;
    uint8_t lines_ = 0;
    std::vector<Change> history_;
};

} // namespace ocq::sim
