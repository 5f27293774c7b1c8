/*
 * Maps the RQD4080's registers onto the shared DSP demodulator model. Unlike a fixed-unit design,
 * the IF and bandwidth words are relative to a sample clock that SampleClockHz derives from the
 * crystal and the PLL registers, so a PLL write changes what both words mean. Control writes start
 * or stop the DSP, and edges on the output register reset the download. Reads encode the result of
 * Acquire into the received-parameter, level and error registers.
 */
#include "sim/demods/Rqd4080Chip.h"

#include <algorithm>
#include <cmath>

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

constexpr uint8_t kControlPowerDown = 0x01;
constexpr uint8_t kControlBootEeprom = 0x04;
constexpr uint8_t kControlRun = 0x08;
constexpr uint8_t kAcqAutoRates = 0x01;
constexpr uint8_t kAcqAutoGuard = 0x02;
// Two bits share this mask; either one set leaves the transmission mode to the chip.
constexpr uint8_t kAcqAutoMode = 0x84;
constexpr uint8_t kAcqOffsetSearch = 0x10;
constexpr uint8_t kAcqStart = 0x40;
constexpr uint8_t kOutputDownloadReset = 0x01;
constexpr uint8_t kStatusLocked = 0x10;
constexpr uint8_t kStatusRunning = 0x40;
constexpr uint32_t kMaxCount = 0xFFFFF;

// The driver multiplies the count by these per VBER period.
constexpr double kPeriodScale[4] = {1004.5, 99.9584, 10.00074, 0.999992};

// The transmission modes by the chip's code (its own order).
const uint32_t kModes[3] = {kMode2K, kMode8K, kMode4K};

} // namespace

Rqd4080Chip::Rqd4080Chip(uint32_t crystalHz)
    : DspDemodChip(firmware::kRqd4080Firmware.magic, kRegControl), crystalHz_(crystalHz) {
    PowerOn();
}

uint8_t Rqd4080Chip::PowerOnValue(uint16_t reg) const {
    switch (reg) {
    case kRegChipId: return kChipId;
    // The chip starts powered down, so the driver has to clear this bit to wake it.
    case kRegControl: return kControlPowerDown;
    case kRegPllM: return 10;
    default: return 0;
    }
}

bool Rqd4080Chip::PoweredDown() const { return (GetRegister(kRegControl) & kControlPowerDown) != 0; }

bool Rqd4080Chip::OffsetSearchOn() const { return (GetRegister(kRegAcquisition) & kAcqOffsetSearch) != 0; }

uint32_t Rqd4080Chip::SampleClockHz() const {
    const uint8_t m = GetRegister(kRegPllM);
    const uint8_t np = GetRegister(kRegPllNp);
    const uint64_t n = np & 31, p = (np >> 5) & 1;
    // The product is formed in 64 bits so that it cannot overflow, and neither divisor can be 0.
    // With the power-on M of 10, n and p at 0 and a 4 MHz crystal, the clock is 55 x 4 / 4 = 55
    // MHz.
    return (uint32_t)((uint64_t)(m + 45) * crystalHz_ / (n + 1) / (p + 4));
}

std::optional<uint32_t> Rqd4080Chip::IfHz() const {
    const double fs = SampleClockHz();
    if (fs == 0) return std::nullopt;
    // The word is signed, low byte first, and 32768 steps stand for one full sample clock.
    const int16_t word = (int16_t)(GetRegister(kRegIfWord) | GetRegister(kRegIfWord + 1) << 8);
    double hz = word * fs / 32768.0;
    // A negative word is moved up by one sample clock. At 55 MHz, 0xE000 is -13.75 MHz and becomes
    // 41.25 MHz.
    if (hz < 0) hz += fs;
    return (uint32_t)std::lround(hz);
}

std::optional<uint32_t> Rqd4080Chip::BandwidthHz() const {
    const uint16_t word = (uint16_t)(GetRegister(kRegBandwidthB) | GetRegister(kRegBandwidthB + 1) << 8);
    if (word == 0) return std::nullopt;
    // At 55 MHz a word of 1540 (0x0604) gives 8 MHz. The product with 224 exceeds 32 bits, hence
    // the wide type; a zero word returned earlier, before the division.
    return (uint32_t)((uint64_t)SampleClockHz() * 224 / word);
}

OfdmSetting Rqd4080Chip::Setting() const {
    const uint8_t acquisition = GetRegister(kRegAcquisition);
    const uint8_t mode = GetRegister(kRegTpsMode);
    const uint8_t lp = GetRegister(kRegTpsLp);
    OfdmSetting s;
    // Groups left to the chip keep the defaults of OfdmSetting. The constellation sits in the
    // low-priority register, beside that stream's rate.
    if (!(acquisition & kAcqAutoRates)) {
        s.modulation = DvbtValue(kDvbtConstellations, 3, (lp >> 5) & 3);
        s.highRate = DvbtValue(kDvbtRates, 5, GetRegister(kRegTpsHp) & 7);
        s.lowRate = DvbtValue(kDvbtRates, 5, lp & 7);
    }
    if (!(acquisition & kAcqAutoGuard)) s.guardInterval = ((mode >> 2) & 3) + 1u;
    if (!(acquisition & kAcqAutoMode)) s.transmissionMode = DvbtValue(kModes, 3, mode & 3);
    return s;
}

void Rqd4080Chip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    switch (reg) {
    case kRegDownloadPort:
        Download(value);
        break;
    case kRegOutput: {
        const uint8_t before = lastOutput_.exchange(value);
        // Only the change from 0 to 1 resets the download, so rewriting the register with the bit
        // still set leaves a running download alone.
        if (!(before & kOutputDownloadReset) && (value & kOutputDownloadReset)) ResetDownload();
        break;
    }
    case kRegControl:
        // The run bit decides first: with the boot bit it boots, alone it starts host mode.
        // Without it the DSP stops, even if the boot bit is set.
        if ((value & kControlRun) && (value & kControlBootEeprom))
            BootCommand((GetRegister(kRegBootAccess) & 1) != 0);
        else if (value & kControlRun)
            HostMode();
        else
            StopDsp();
        break;
    case kRegAcquisition:
        if (value & kAcqStart) StartAcquisition();
        break;
    case kRegVersionQuery:
        VersionQueried(value);
        break;
    default:
        break;
    }
}

uint8_t Rqd4080Chip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegChipId:
        return WrongChipId() ? 0x00 : kChipId;
    case kRegAcquisition:
        // The start bit reads back clear, whatever was last written.
        return stored & ~kAcqStart;
    case kRegVersion:
    case kRegVersionEcho: {
        const std::optional<uint8_t> version = AskedVersion();
        if (!version) return 0;
        if (reg == kRegVersion) return *version;
        // The missing-echo switch blanks only the echo register; the version itself still reads
        // normally.
        return VersionEchoMissing() ? 0 : kVersionKey;
    }
    case kRegStatus:
        return StatusBits(stored, kStatusLocked, kStatusRunning);
    case kRegSearchState:
        return Acquire().searchState;
    case kRegRxMode:
    case kRegRxLp:
    case kRegRxHp: {
        const Acquisition a = Acquire();
        if (reg == kRegRxMode) {
            // The offset class is reported without lock too; mode and guard are added below it
            // only once there is a lock.
            uint8_t value = (uint8_t)(a.offsetClass << 4);
            if (a.lock) {
                const Transmitter& t = *a.lock->carrier;
                value |= DvbtCode(kModes, 3, t.transmissionMode);
                value |= (uint8_t)(DvbtGuardCode(t) << 2);
            }
            return value;
        }
        if (!a.lock) return 0;
        const Transmitter& t = *a.lock->carrier;
        if (reg == kRegRxHp) return DvbtCode(kDvbtRates, 5, t.codeRate);
        return (uint8_t)(DvbtCode(kDvbtRates, 5, t.codeRate) | DvbtCode(kDvbtConstellations, 3, t.modulation) << 5);
    }
    case kRegLevel: {
        const Acquisition a = Acquire();
        return a.seen ? (uint8_t)std::clamp(a.seen->levelDbuV, 0, 255) : 0;
    }
    case kRegVberStatus:
        // Bit 1 follows the lock, and the other bits keep their stored value.
        return Acquire().lock ? (uint8_t)(stored | 0x02) : (uint8_t)(stored & ~0x02);
    case kRegVberCount:
    case kRegVberCount + 1:
    case kRegVberCount + 2: {
        const Acquisition a = Acquire();
        const double ber = CountedBer(a);
        const double scale = kPeriodScale[(GetRegister(kRegVberPeriod) >> 2) & 3];
        // The count is divided by the factor the driver later multiplies by, so short counts lose
        // precision. A BER of 2e-4 is 2000 units: period code 1 stores 20, and code 3 stores 2000.
        const uint32_t count = (uint32_t)std::min<double>(kMaxCount, std::lround(ber * 1e7 / scale));
        // The lowest register holds the low byte, and the 20-bit cap leaves the top nibble of the
        // third one at 0.
        return (uint8_t)(count >> (8 * (reg - kRegVberCount)));
    }
    default:
        return stored;
    }
}

} // namespace ocq::sim
