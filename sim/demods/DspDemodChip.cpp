/*
 * Simulates the part of a DVB-T demodulator that derived chips share, working out lock, search
 * progress and status from the clock, the registers and the RF scene at each query, with no
 * background thread. Register-write events record where the DSP's program comes from and when an
 * acquisition began. RunningVersion turns the first into a running program or none, and Acquire
 * builds on it to decide what is received. Locked, StatusBits and StreamingCarrier all draw on
 * Acquire. A program source has to be chosen before StartAcquisition, since changing the source
 * discards the start time.
 */
#include "sim/demods/DspDemodChip.h"

#include <algorithm>
#include <cstdlib>

#include "platform/device/Clock.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr uint8_t kRepeaterBit = 0x02;
constexpr int64_t kOffsetStepHz = 166666;
} // namespace

// Rounds to the nearest step, so anything under 83,333 Hz is class 0, and caps at three steps.
// Positive offsets get the odd class of each pair: 400,000 Hz is 2 steps and gives 3, while
// -400,000 Hz gives 4.
uint8_t OffsetClass(int64_t offsetHz) {
    const int64_t steps = (std::llabs(offsetHz) + kOffsetStepHz / 2) / kOffsetStepHz;
    if (steps == 0) return 0;
    const int64_t nearest = std::min<int64_t>(steps, 3);
    return (uint8_t)(2 * nearest - (offsetHz > 0 ? 1 : 0));
}

// The position in each table is the register code, so reordering entries changes what the chips
// decode.
const uint32_t kDvbtRates[5] = {kRate1_2, kRate2_3, kRate3_4, kRate5_6, kRate7_8};
const uint32_t kDvbtConstellations[3] = {kModQpsk, kMod16Qam, kMod64Qam};

// A result of 0 is ambiguous: it is the first entry's code as well as the answer for an unlisted
// value.
uint8_t DvbtCode(const uint32_t* values, uint8_t count, uint32_t value) {
    for (uint8_t i = 0; i < count; ++i)
        if (values[i] == value) return i;
    return 0;
}

uint32_t DvbtValue(const uint32_t* values, uint8_t count, uint8_t code) {
    return code < count ? values[code] : kModNotSet;
}

uint8_t DvbtGuardCode(const Transmitter& carrier) {
    const uint32_t guard = carrier.guardInterval;
    return (uint8_t)((guard >= 1 && guard <= 4 ? guard : 1) - 1);
}

// PowerOn is left to derived constructors because it calls PowerOnValue, which is still pure
// virtual while this base is being built.
DspDemodChip::DspDemodChip(const firmware::Magic& magic, uint16_t repeaterRegister)
    : I2cRegisterChip(1, true), magic_(magic), lines_([this] { PowerOn(); }) {
    BindGate(repeaterRegister, kRepeaterBit, repeater_);
}

// The EEPROM's contents survive this, as they would a reset of the chip alone. With the source
// back at None, the next boot command boots even if the EEPROM was not written meanwhile.
void DspDemodChip::PowerOn() {
    for (unsigned reg = 0; reg < 0x100; ++reg) SetRegister((uint16_t)reg, PowerOnValue((uint16_t)reg));
    std::lock_guard lock(mutex_);
    source_ = Source::None;
    eepromVersion_.reset();
    download_.clear();
    downloadVersion_.reset();
    acquiringSinceNs_.reset();
}

void DspDemodChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool DspDemodChip::OnAddress(bool read) {
    if (lines_.Held()) return false;
    return I2cRegisterChip::OnAddress(read);
}

void DspDemodChip::BootCommand(bool hostOwnsEeprom) {
    // The count is taken before the contents are read, so a write landing in between leaves the
    // stored count behind and the next boot command boots again.
    const uint64_t writes = eeprom_.WriteCount();
    std::lock_guard lock(mutex_);
    // A boot command boots again only when the EEPROM is not yet the
    // program's source, or was written since the last boot.
    if (source_ == Source::Eeprom && writes == eepromWritesAtBoot_) return;
    source_ = Source::Eeprom;
    bootStartNs_ = platform::ClockNowNs();
    eepromWritesAtBoot_ = writes;
    eepromVersion_.reset();
    acquiringSinceNs_.reset();
    ++eepromBoots_;
    // While the host holds the EEPROM's bus the chip reads nothing.
    if (hostOwnsEeprom) return;
    // Leaving early above keeps the version empty, so such a boot yields no running program even
    // after the boot time has passed.
    const std::vector<uint8_t> memory = eeprom_.Contents();
    const std::optional<std::span<const uint8_t>> program = firmware::EepromProgram(memory);
    if (program) eepromVersion_ = firmware::ProgramVersion(*program, magic_);
}

// Bytes already downloaded stay valid. Repeating the call while the host is the source leaves a
// running acquisition alone.
void DspDemodChip::HostMode() {
    std::lock_guard lock(mutex_);
    if (source_ != Source::Host) acquiringSinceNs_.reset();
    source_ = Source::Host;
}

void DspDemodChip::StopDsp() {
    std::lock_guard lock(mutex_);
    source_ = Source::None;
    acquiringSinceNs_.reset();
}

void DspDemodChip::ResetDownload() {
    std::lock_guard lock(mutex_);
    download_.clear();
    downloadVersion_.reset();
}

// Each byte drops the cached verdict, and the check is made again at the next RunningVersion call
// instead of once per byte.
void DspDemodChip::Download(uint8_t byte) {
    std::lock_guard lock(mutex_);
    download_.push_back(byte);
    downloadVersion_.reset();
}

size_t DspDemodChip::DownloadedBytes() const {
    std::lock_guard lock(mutex_);
    return download_.size();
}

std::optional<uint8_t> DspDemodChip::RunningVersion() const {
    if (bootNeverCompletes_.load() || lines_.Held()) return std::nullopt;
    std::lock_guard lock(mutex_);
    switch (source_) {
    case Source::Eeprom:
        if (platform::ClockNowNs() - bootStartNs_ < kEepromBootNs) return std::nullopt;
        return eepromVersion_;
    case Source::Host:
        // The outer optional says whether the download was checked, the inner one whether it
        // passed. A failed check is therefore cached too and not repeated until the download
        // changes.
        if (!downloadVersion_) downloadVersion_ = firmware::ProgramVersion(download_, magic_);
        return *downloadVersion_;
    default:
        return std::nullopt;
    }
}

void DspDemodChip::StartAcquisition() {
    std::lock_guard lock(mutex_);
    acquiringSinceNs_ = platform::ClockNowNs();
}

bool DspDemodChip::Accepts(const Transmitter& carrier) const {
    const std::optional<uint32_t> bandwidth = BandwidthHz();
    if (bandwidth && carrier.bandwidthMhz != 0) {
        // Both sides are widened to signed 64 bits so that a register bandwidth below the
        // carrier's gives a negative difference instead of wrapping. Registers at 7.8 MHz accept
        // an 8 MHz carrier, 200 kHz apart, but not a 7 MHz one.
        const int64_t difference = (int64_t)*bandwidth - (int64_t)carrier.bandwidthMhz * 1000000;
        if (std::llabs(difference) > kBandwidthToleranceHz) return false;
    }
    const OfdmSetting s = Setting();
    auto matches = [](const std::optional<uint32_t>& told, uint32_t actual) { return !told || *told == actual; };
    // The carrier has a single code rate, so both the high and the low priority setting must agree
    // with it when told.
    return matches(s.modulation, carrier.modulation) && matches(s.highRate, carrier.codeRate) &&
           matches(s.lowRate, carrier.codeRate) && matches(s.guardInterval, carrier.guardInterval) &&
           matches(s.transmissionMode, carrier.transmissionMode);
}

// mutex_ is not recursive and RunningVersion takes it, so that call comes first and the lock below
// covers just the copy of the start time.
DspDemodChip::Acquisition DspDemodChip::Acquire() const {
    Acquisition a;
    if (!RunningVersion() || PoweredDown()) return a;
    const std::optional<uint32_t> ifHz = IfHz();
    const bool offsetSearch = OffsetSearchOn();
    const RfInput::View in = rf_.Get();
    std::optional<uint64_t> since;
    {
        std::lock_guard lock(mutex_);
        since = acquiringSinceNs_;
    }
    if (!in.scene || !in.tuner || !ifHz) return a;
    const RfTunerAtIf atIf(*in.tuner, *ifHz);
    const Reception r = Receive(*in.scene, &atIf, RfStandard::DvbT, kOffsetWindowHz);
    if (r.carrier) a.seen = r;
    const bool captured = r.carrier && std::llabs(r.offsetHz) <= kCaptureHz && r.locked && Accepts(*r.carrier);
    // The offset class needs no started acquisition, and past the capture range it is at least 1.
    if (r.carrier && !captured && offsetSearch && std::llabs(r.offsetHz) > kCaptureHz)
        a.offsetClass = OffsetClass(r.offsetHz);
    if (!since) return a;
    const uint64_t elapsed = platform::ClockNowNs() - *since;
    if (captured && elapsed >= kLockDelayNs) {
        a.lock = r;
        a.searchState = kSearchLocked;
        return a;
    }
    // Counts whole 25 ms steps: 60 ms gives 2, and from 225 ms on it stays at 9. A capturable
    // carrier also passes through here until its 150 ms are over.
    a.searchState = (uint8_t)std::min<uint64_t>(kSearchFinished, elapsed / kSearchStepNs);
    return a;
}

std::optional<Reception> DspDemodChip::Locked() const { return Acquire().lock; }

uint8_t DspDemodChip::StatusBits(uint8_t stored, uint8_t lockedBits, uint8_t runningBit) const {
    // Computed bits are cleared first so that values the host wrote into them cannot show up as
    // status.
    uint8_t status = stored & ~(lockedBits | runningBit);
    if (RunningVersion()) status |= runningBit;
    if (Acquire().lock) status |= lockedBits;
    return status;
}

std::optional<Transmitter> DspDemodChip::StreamingCarrier() const {
    const std::optional<Reception> lock = Locked();
    return lock ? lock->carrier : std::nullopt;
}

} // namespace ocq::sim
