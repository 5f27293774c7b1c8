/*
 * Models a DVB-S demodulator that locks only when its programmed settings fit the carrier in the
 * RF scene. The bus enters through OnAddress and OnWriteByte, which apply the reset line and
 * register mode 1 before the base class handles the byte. Locked combines standby, the acquisition
 * delay, the symbol rate, the code rate and the inversion, and the status, error and stream
 * outputs depend on it. An acquisition restart must be written before lock is possible, and a
 * reset cancels it.
 */
#include "sim/demods/QpskDemodChip.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/device/Clock.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr uint8_t kStandby = 0x08;
constexpr uint8_t kRepeater = 0x10;
constexpr uint8_t kStatusCarrier = 0x01;
constexpr uint8_t kStatusLock = 0x18;
constexpr uint8_t kErrorStateMask = 0x30;
constexpr uint8_t kErrorStateValid = 0x20;
constexpr uint32_t kErrorCountMax = 0xFFFFF;
constexpr double kErrorScale = 1e8;
constexpr uint8_t kDiseqcTone = 0x01;
constexpr uint8_t kDiseqcBurstB = 0x02;
constexpr uint8_t kDiseqcBurst = 0x04;
constexpr uint8_t kDiseqcStart = 0x08;
constexpr uint8_t kModeFlag = 0x80;
constexpr double kRateTolerance = 0.01;
// 0x0C: bit 7 the inversion is fixed, bit 6 it is inverted.
constexpr uint8_t kInversionFixedBit = 0x80;
constexpr uint8_t kInversionInvertedBit = 0x40;
// 0x0D bits 0-3: bit 3 finds the code rate, else bits 0-2 fix it.
constexpr uint8_t kCodeRateAutomatic = 0x08;
constexpr uint8_t kCodeRateField = 0x07;

// The code rate that a fixed code in 0x0D names (BDA code rate); none for
// the codes the chip does not have.
std::optional<uint32_t> FixedCodeRate(uint8_t field) {
    switch (field & kCodeRateField) {
    case 0: return kRate1_2;
    case 1: return kRate2_3;
    case 2: return kRate3_4;
    case 4: return kRate5_6;
    case 6: return kRate7_8;
    // Codes 3, 5 and 7 name no rate, so fixing one of them prevents lock on every carrier.
    default: return std::nullopt;
    }
}
} // namespace

QpskDemodChip::QpskDemodChip(uint8_t chipId, uint32_t sampleClockHz)
    : I2cRegisterChip(1, true), sampleClockHz_(sampleClockHz), chipId_(chipId),
      lines_([this] { PowerOn(); }) {
    BindGate(kRegControl, kRepeater, repeater_);
    PowerOn();
}

void QpskDemodChip::PowerOn() {
    // Clearing wipes the id too, so it has to be written back afterwards, from chipId_, which lies
    // outside the register file.
    ClearRegisters();
    SetRegister(kRegChipId, chipId_.load());
    // Out of reset the chip finds the code rate and the inversion itself.
    SetRegister(kRegCodeRate, kCodeRateAutomatic);
    std::lock_guard lock(mutex_);
    // With no start time Locked stays false until bit 7 is written to the restart register.
    acquiringSinceNs_.reset();
}

void QpskDemodChip::SetChipId(uint8_t id) {
    // Kept here as well as in the register so that the next reset restores this id and not the
    // constructor's.
    chipId_.store(id);
    SetRegister(kRegChipId, id);
}

void QpskDemodChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool QpskDemodChip::OnAddress(bool read) {
    // While the reset line holds the chip, it refuses its address for reads and writes alike.
    if (lines_.Held()) return false;
    {
        std::lock_guard lock(mutex_);
        // The first byte after a write address is the sub-address; OnWriteByte consumes this flag,
        // so later bytes of the transfer count as data.
        subAddressNext_ = !read;
    }
    return I2cRegisterChip::OnAddress(read);
}

bool QpskDemodChip::OnWriteByte(uint8_t value) {
    bool subAddress = false;
    {
        std::lock_guard lock(mutex_);
        subAddress = subAddressNext_;
        subAddressNext_ = false;
    }
    if (subAddress && registerMode1_.load()) {
        // In mode 1 a sub-address of 0x8E selects register 0x0E, while a plain 0x0E is refused.
        // Data bytes skip this test and keep their bit 7.
        if (!(value & kModeFlag)) return false;
        value = (uint8_t)(value & ~kModeFlag);
    }
    return I2cRegisterChip::OnWriteByte(value);
}

std::optional<uint32_t> QpskDemodChip::DecodedSymbolRate() const {
    const uint32_t word = GetRegister(kRegSymbolRate) | (GetRegister(kRegSymbolRate + 1) << 8) |
                          (GetRegister(kRegSymbolRate + 2) << 16);
    if (word == 0) return std::nullopt;
    const unsigned d = GetRegister(kRegDecimation) & 7;
    // With the 96 MHz clock, a word of 0x080000 and d = 0 give 24,000,000 symbol/s; d = 1 halves
    // that.
    return (uint32_t)std::llround((double)word * sampleClockHz_ / std::ldexp(1.0, 21 + (int)d));
}

Reception QpskDemodChip::Receive() const {
    return rf_.Receive(RfStandard::DvbS, kLockWindowHz);
}

bool QpskDemodChip::Locked() const {
    if (Standby()) return false;
    {
        std::lock_guard lock(mutex_);
        // Each restart moves the start time, so lock drops for another 40 ms even on an unchanged
        // carrier.
        if (!acquiringSinceNs_ || platform::ClockNowNs() - *acquiringSinceNs_ < kLockDelayNs) return false;
    }
    const Reception r = Receive();
    const std::optional<uint32_t> rate = DecodedSymbolRate();
    if (!r.locked || !r.carrier || !rate) return false;
    const double wanted = r.carrier->symbolRateKsps * 1000.0;
    // For a carrier of 27500 ksym/s the programmed rate may be off by up to 275,000 symbol/s.
    if (std::abs(*rate - wanted) > wanted * kRateTolerance) return false;
    return FindsCodeRate(*r.carrier) && FindsInversion(*r.carrier);
}

bool QpskDemodChip::FindsCodeRate(const Transmitter& carrier) const {
    const uint8_t field = GetRegister(kRegCodeRate);
    if (field & kCodeRateAutomatic) return true;
    const std::optional<uint32_t> fixed = FixedCodeRate(field);
    return fixed && *fixed == carrier.codeRate;
}

bool QpskDemodChip::FindsInversion(const Transmitter& carrier) const {
    const uint8_t field = GetRegister(kRegInversion);
    if (!(field & kInversionFixedBit)) return true;
    // A carrier value other than kInversionInverted counts as not inverted, so it matches a
    // cleared bit 6.
    return ((field & kInversionInvertedBit) != 0) == (carrier.spectralInversion == kInversionInverted);
}

uint32_t QpskDemodChip::ErrorCount() const {
    if (!Locked()) return 0;
    // A BER of 2e-4 gives 20000 (0x4E20), read as 0x20, 0x4E and 0 from the lowest register up.
    // The cap keeps the count in its 20 bits, which a BER of about 0.0105 fills.
    return (uint32_t)std::min(std::llround(Receive().ber * kErrorScale), (long long)kErrorCountMax);
}

void QpskDemodChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg == kRegRestart && (value & 0x80)) {
        std::lock_guard lock(mutex_);
        acquiringSinceNs_ = platform::ClockNowNs();
    }
    if (reg != kRegDiseqcControl) return;
    diseqc_.SetTone((value & kDiseqcTone) != 0);
    if (!(value & kDiseqcStart)) return;
    // Writing 0x2C sends three bytes from the buffer, followed by burst A. The field allows at
    // most eight bytes, so the reads end at 0x4F.
    const unsigned length = ((value >> 4) & 7) + 1;
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < length; ++i) bytes.push_back(GetRegister(kRegDiseqcBuffer + i));
    diseqc_.Send(bytes, (value & kDiseqcBurst) != 0, (value & kDiseqcBurstB) != 0);
}

uint8_t QpskDemodChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegStatus: {
        // Standby hides the carrier bit as well, not just the lock bits.
        if (GetRegister(kRegControl) & kStandby) return 0;
        const Reception r = Receive();
        return (uint8_t)((r.carrier ? kStatusCarrier : 0) | (Locked() ? kStatusLock : 0));
    }
    case kRegErrorCount: return (uint8_t)ErrorCount();
    case kRegErrorCount + 1: return (uint8_t)(ErrorCount() >> 8);
    // Only the low nibble belongs to the count; the upper one keeps what was written.
    case kRegErrorCount + 2: return (uint8_t)((stored & 0xF0) | ((ErrorCount() >> 16) & 0x0F));
    case kRegErrorState:
        return (uint8_t)((stored & ~kErrorStateMask) | (Locked() ? kErrorStateValid : 0));
    case kRegDiseqcControl: return (uint8_t)(stored & ~kDiseqcStart);
    // The bit has the opposite sense to Busy: it is set when the transmitter is idle.
    case kRegDiseqcStatus: return (uint8_t)(diseqc_.Busy() ? (stored & ~1) : (stored | 1));
    default: return stored;
    }
}

std::optional<Transmitter> QpskDemodChip::StreamingCarrier() const {
    if (!Locked()) return std::nullopt;
    return Receive().carrier;
}

} // namespace ocq::sim
