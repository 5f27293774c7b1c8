/*
 * Turns a driver's register writes into a modelled 8VSB/QAM lock and computes the readings that
 * show it. OnRegisterWritten records when an acquisition began and whether the error counter was
 * set up; Lock derives the rest at each call from the stored registers, the clock and the RF
 * input. The computed readings, Locked and StreamingCarrier all ask Lock. It takes mutex_, which
 * is not recursive, so a caller must not hold that mutex.
 */
#include "sim/demods/VsbQamChip.h"

#include <algorithm>

#include "platform/device/Clock.h"
#include "sim/demods/VsbSnrCodes.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr unsigned kBasePort = 0;
constexpr uint16_t kOrderDetect = 0x0110;
constexpr uint16_t kOrder64Qam = 0x0100;
constexpr uint16_t kOrder256Qam = 0x0101;
constexpr double kCountScale = 65536.0;
} // namespace

VsbQamChip::VsbQamChip(const VsbQamLayout& layout, unsigned portCount)
    : WordRegisterChip(portCount), layout_(layout), lines_([this] { PowerOn(); }) {}

// Cleared registers mean 8VSB mode and awake, but nothing locks until a soft reset sets
// acquiringSinceNs_. OnPowerOn runs last, so values an override stores survive the clearing.
void VsbQamChip::PowerOn() {
    ClearRegisters();
    {
        std::lock_guard lock(mutex_);
        acquiringSinceNs_.reset();
        counterSetUp_ = false;
    }
    OnPowerOn();
}

void VsbQamChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool VsbQamChip::InStandby() const { return (GetRegister(kBasePort, layout_.powerDown) & 1) != 0; }

VsbQamChip::Kind VsbQamChip::ProgrammedKind() const {
    const uint16_t mode = GetRegister(kBasePort, layout_.mode);
    // Mode 2 is QAM where anyNonZeroIsQam is set; elsewhere it gives None, which Lock refuses.
    if (mode == 0) return Kind::Vsb;
    if (mode == 1 || layout_.anyNonZeroIsQam) return Kind::Qam;
    return Kind::None;
}

void VsbQamChip::OnRegisterWritten(unsigned port, uint8_t reg, uint16_t value) {
    if (port != kBasePort) return;
    std::lock_guard lock(mutex_);
    if (reg == layout_.softReset) {
        // 0 holds the acquisition; 1 starts it.
        if ((value & 1) == 0) {
            acquiringSinceNs_.reset();
        } else {
            // Each write with bit 0 set restarts the delay, even if the bit was set already.
            acquiringSinceNs_ = platform::ClockNowNs();
            ++acquisitions_;
        }
    } else if ((reg == layout_.powerDown && (value & 1)) || reg == layout_.mode) {
        // Rewriting the same mode also drops the acquisition, so the soft reset has to follow the
        // mode write.
        acquiringSinceNs_.reset();
    } else if (reg == layout_.counterSetup) {
        counterSetUp_ = true;
    }
}

std::optional<Reception> VsbQamChip::Lock() const {
    if (neverLocks_.load() || lines_.Held() || InStandby()) return std::nullopt;
    const Kind kind = ProgrammedKind();
    // The order control, where the model has one, fixes the QAM order or
    // leaves it to detection; any other value demodulates nothing.
    uint32_t qamModulation = kModNotSet;
    if (kind == Kind::Qam && layout_.orderControl) {
        // The 0 that ClearRegisters leaves matches none of the three orders, so QAM cannot lock
        // until this register is set.
        const uint16_t order = GetRegister(kBasePort, VsbQamLayout::kOrderControl);
        if (order == kOrder64Qam)
            qamModulation = kMod64Qam;
        else if (order == kOrder256Qam)
            qamModulation = kMod256Qam;
        else if (order != kOrderDetect)
            return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (!acquiringSinceNs_ || kind == Kind::None) return std::nullopt;
    if (platform::ClockNowNs() - *acquiringSinceNs_ < kLockDelayNs) return std::nullopt;
    return rf_.LockVsbQam(kind == Kind::Vsb, qamModulation, kLockWindowHz, ListeningIfHz());
}

std::optional<uint32_t> VsbQamChip::ListeningIfHz() const {
    if (!layout_.ifWordHigh) return std::nullopt;
    const unsigned half = layout_.ifHalfBits;
    const uint64_t mask = (1ull << half) - 1;
    const uint64_t word = ((GetRegister(kBasePort, layout_.ifWordHigh) & mask) << half) |
                          (GetRegister(kBasePort, layout_.ifWordLow) & mask);
    if (word == 0) return std::nullopt;
    // With 16-bit halves, high 0x8000 and low 0 make the word 2^31, half the IF clock: 24,690,000
    // Hz. The product stays below 2^58, so 64 bits hold it.
    return (uint32_t)((word * kIfClockHz) >> (2 * half));
}

bool VsbQamChip::Locked() const { return Lock().has_value(); }

uint16_t VsbQamChip::OnRegisterRead(unsigned port, uint8_t reg, uint16_t stored) {
    if (port != kBasePort) return stored;
    const bool computed = reg == VsbQamLayout::kStatus || reg == layout_.vsbLock ||
                          reg == layout_.snr || reg == layout_.equalizer || reg == layout_.count;
    if (!computed) return stored;
    const std::optional<Reception> lock = Lock();
    const Kind kind = ProgrammedKind();
    const bool qam = lock && kind == Kind::Qam;
    const uint32_t modulation = lock && lock->carrier ? lock->carrier->modulation : 0;

    uint16_t value = 0;
    // This step comes first because the equaliser error may share the status register: the lock
    // and order bits are then added to the error already in value. Where the registers differ, the
    // status starts from 0.
    if (reg == layout_.equalizer) {
        value = qam ? std::min<uint16_t>(QamEqualizerError(modulation, lock->snrDb), layout_.equalizerMask)
                    : layout_.equalizerMask;
    }
    if (reg == VsbQamLayout::kStatus) {
        value &= layout_.equalizerMask;
        if (qam) value |= layout_.qamLockBit;
        if (qam && modulation == kMod256Qam) value |= layout_.orderBit;
    }
    if (reg == layout_.vsbLock && lock && kind == Kind::Vsb) value |= 1;
    if (reg == layout_.snr && lock) {
        value = kSnrValid;
        if (kind == Kind::Vsb) value |= VsbSnrCode(lock->snrDb);
    }
    if (reg == layout_.count) {
        bool setUp = false;
        {
            std::lock_guard guard(mutex_);
            setUp = counterSetUp_;
        }
        if (setUp) {
            const double ber = lock ? lock->ber : Reception::kBerCeiling;
            // A bit error rate of 0.001 gives 65.536, cut to 65. The clamp comes before the cast
            // because converting a double beyond the 16-bit range is undefined.
            value = (uint16_t)std::min(65535.0, ber * kCountScale);
        }
    }
    return value;
}

std::optional<Transmitter> VsbQamChip::StreamingCarrier() const {
    const std::optional<Reception> lock = Lock();
    return lock ? lock->carrier : std::nullopt;
}

} // namespace ocq::sim
