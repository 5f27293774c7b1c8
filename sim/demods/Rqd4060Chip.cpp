/*
 * Maps the RQD4060's registers onto the shared DSP demodulator model. The overrides decode the IF,
 * the bandwidth and the OFDM parameters from the stored registers, and OnRegisterWritten turns
 * command writes into calls for download, boot, acquisition and version query. OnRegisterRead
 * encodes the result of Acquire back into this chip's bit layout. Reads of other registers return
 * the stored byte.
 */
#include "sim/demods/Rqd4060Chip.h"

#include <algorithm>
#include <cmath>

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

constexpr uint8_t kNotSetRates = 0x01;
constexpr uint8_t kNotSetGuard = 0x02;
constexpr uint8_t kNotSetMode = 0x04;
constexpr uint8_t kOffsetMode = 0x10;
constexpr uint8_t kStart = 0x40;
constexpr uint8_t kHostPowerDown = 0x01;
constexpr uint8_t kHostBootEeprom = 0x04;
constexpr uint8_t kHostDownload = 0x08;
constexpr uint8_t kStatusLocked = 0x0F;
constexpr uint8_t kStatusRunning = 0x20;
constexpr uint32_t kMaxCount = 0xFFFFFF;
constexpr double kIfUnitHz = 6000000.0 / 4096.0;
constexpr double kBandwidthUnitHz = 10500000.0 / 67108864.0;

// The offset code of an offset class: bit 2 in 0x04 bit 7, bits 1-0 in
// 0x05 bits 7-6.
void PlaceOffsetCode(uint8_t code, uint8_t* a, uint8_t* b) {
    *a = (uint8_t)((*a & 0x7F) | ((code >> 2) & 1) << 7);
    *b = (uint8_t)((*b & 0x3F) | (code & 3) << 6);
}

} // namespace

// PowerOn runs in this constructor because virtual calls made during the base constructor would
// not reach the overrides of this class.
Rqd4060Chip::Rqd4060Chip() : DspDemodChip(firmware::kRqd4060Firmware.magic, kRegHost) { PowerOn(); }

// The value 0x07 sets the three "not set" bits, so constellation and rates, guard and mode are
// left to the chip until the driver clears them.
uint8_t Rqd4060Chip::PowerOnValue(uint16_t reg) const { return reg == kRegControl ? 0x07 : 0; }

bool Rqd4060Chip::PoweredDown() const { return (GetRegister(kRegHost) & kHostPowerDown) != 0; }

bool Rqd4060Chip::OffsetSearchOn() const { return (GetRegister(kRegControl) & kOffsetMode) != 0; }

std::optional<uint32_t> Rqd4060Chip::IfHz() const {
    const uint16_t word = (uint16_t)(GetRegister(kRegIfWord) << 8 | GetRegister(kRegIfWord + 1));
    // Bit 15 is masked off before scaling. A word of 0x0C00 (3072) gives 4,500,000 Hz; a zero word
    // gives 0 Hz, not an empty result.
    return (uint32_t)std::lround((word & 0x7FFF) * kIfUnitHz);
}

std::optional<uint32_t> Rqd4060Chip::BandwidthHz() const {
    // The word has 26 bits: the low two bits of 0x32, then 0x33 to 0x35. Register 0x31 does not
    // enter it. With 0x32 = 0x02 and the rest zero, A is 2^25 and the bandwidth 5.25 MHz.
    const uint32_t a = (uint32_t)(GetRegister(kRegBandwidth + 1) & 3) << 24 |
                       (uint32_t)GetRegister(kRegBandwidth + 2) << 16 |
                       (uint32_t)GetRegister(kRegBandwidth + 3) << 8 | GetRegister(kRegBandwidth + 4);
    if (a == 0) return std::nullopt;
    return (uint32_t)std::lround(a * kBandwidthUnitHz);
}

OfdmSetting Rqd4060Chip::Setting() const {
    const uint8_t control = GetRegister(kRegControl);
    const uint8_t a = GetRegister(kRegTpsA);
    const uint8_t b = GetRegister(kRegTpsB);
    OfdmSetting s;
    // Each group is filled in only when its "not set" bit is clear; otherwise the fields keep the
    // defaults of OfdmSetting. This one bit covers the constellation and both rates.
    if (!(control & kNotSetRates)) {
        s.modulation = DvbtValue(kDvbtConstellations, 3, a & 3);
        s.highRate = DvbtValue(kDvbtRates, 5, b & 7);
        s.lowRate = DvbtValue(kDvbtRates, 5, (b >> 3) & 7);
    }
    // The two-bit code 0 to 3 becomes a guard value of 1 to 4.
    if (!(control & kNotSetGuard)) s.guardInterval = ((a >> 2) & 3) + 1u;
    if (!(control & kNotSetMode)) s.transmissionMode = (a & 0x10) ? kMode8K : kMode2K;
    return s;
}

void Rqd4060Chip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    switch (reg) {
    case kRegDownloadPort:
        Download(value);
        break;
    case kRegDownloadAddress:
        ResetDownload();
        break;
    case kRegHost:
        // The EEPROM boot wins when both command bits are set, so the downloaded program is then
        // not started.
        if (value & kHostBootEeprom)
            BootCommand(false);
        else if (value & kHostDownload)
            HostMode();
        break;
    case kRegControl:
        if (value & kStart) StartAcquisition();
        break;
    case kRegVersionQuery:
        VersionQueried(value);
        break;
    default:
        break;
    }
}

uint8_t Rqd4060Chip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegVersion: {
        const std::optional<uint8_t> version = AskedVersion();
        return version && !VersionEchoMissing() ? *version : 0;
    }
    case kRegStatus:
        return StatusBits(stored, kStatusLocked, kStatusRunning);
    case kRegSearchState:
        return Acquire().searchState;
    case kRegRxA:
    case kRegRxB: {
        const Acquisition acquisition = Acquire();
        uint8_t a = 0, b = 0;
        if (acquisition.lock) {
            const Transmitter& t = *acquisition.lock->carrier;
            a = (uint8_t)(DvbtCode(kDvbtConstellations, 3, t.modulation) | DvbtGuardCode(t) << 2 |
                          (t.transmissionMode == kMode8K ? 0x10 : 0));
            const uint8_t rate = DvbtCode(kDvbtRates, 5, t.codeRate);
            // The carrier has one code rate here, so it is reported in both the high and the low
            // priority field.
            b = (uint8_t)(rate | rate << 3);
        }
        // The offset code is placed even without lock, when the other bits are 0. Code 5 (101b)
        // sets bit 7 in 0x04 and puts 01b in bits 7-6 of 0x05.
        PlaceOffsetCode(acquisition.offsetClass, &a, &b);
        return reg == kRegRxA ? a : b;
    }
    case kRegVber:
    case kRegVberHigh:
    case kRegVberMid:
    case kRegVberLow: {
        const Acquisition a = Acquire();
        const double ber = CountedBer(a);
        // A BER of 2e-4 counts 2000 (0x7D0), so 0x24 to 0x26 read 0x00, 0x07 and 0xD0.
        const uint32_t count = (uint32_t)std::min<double>(kMaxCount, std::lround(ber * 1e7));
        if (reg == kRegVber) return 0;
        return (uint8_t)(count >> (8 * (kRegVberLow - reg)));
    }
    case kRegStrengthA: {
        const Acquisition a = Acquire();
        // A carrier that is seen is enough; lock is not needed. 60 dBuV reads 180, and from 85
        // dBuV the value stays at 255.
        return a.seen ? (uint8_t)std::clamp(3 * a.seen->levelDbuV, 0, 255) : 0;
    }
    default:
        return stored;
    }
}

} // namespace ocq::sim
