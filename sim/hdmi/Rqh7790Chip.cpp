/*
 * Models a four-port HDMI receiver behind a paged I2C register window, plus the expander that
 * drives hot-plug lines. Bus writes land in a register file or the banked flags and enables; reads
 * are computed from the plugged sources when the byte is fetched and fall back to stored bytes. A
 * plug, a hot-plug level, a source change, a port select on the bus and the end of the lock time
 * lead to Refresh, which compares a fresh Derive with last_ and raises interrupt flags. DriveLine
 * then passes a changed line level to the output. mutex_ guards the chip state and outputMutex_
 * the output; code needing both takes outputMutex_ first.
 */
#include "sim/hdmi/Rqh7790Chip.h"

#include <cmath>

#include "platform/device/Clock.h"

namespace ocq::sim {

namespace {

constexpr double kMeasureClockHz = 27'000'000.0;
constexpr uint8_t kPageSelect = 0xFF;
constexpr uint8_t kStatusSignal = 0x40, kStatusAvMute = 0x08, kStatusHdmiMode = 0x04,
                  kStatusAudioClock = 0x02;
constexpr uint8_t kPortCable = 0x02, kPortClock = 0x04;
constexpr uint8_t kFlagInputActivity = 0x08;                     // 0x0E
constexpr uint8_t kFlagStatus = 0x80, kFlagAvi = 0x08, kFlagAudio = 0x02; // 0x0F
// Indexes into flags_ and enables_, counted from register 0x000E: rows 4 and 5 are 0x0012 and
// 0x0013. Row 3 (0x0011) is left out of the banking and of the interrupt line, so that register is
// plain storage.
constexpr size_t kFlagsRow0 = 0, kFlagsRow1 = 1, kFlagsUnused = 3, kFlagsPortsAb = 4, kFlagsPortsCd = 5;
constexpr size_t kAudioFrameBytes = 14, kAviFrameBytes = 17, kAcrBytes = 11;
// The InfoFrame windows hold the frames a source sends, whole.
static_assert(kAudioFrameBytes == HdmiSource::kAudioFrameBytes && kAviFrameBytes == HdmiSource::kAviFrameBytes);
constexpr size_t kEdidBlock = 128;

// Decides whether the input keeps its lock: a difference in any of these fields makes Refresh drop
// it and start the lock time again.
bool Same(const HdmiTiming& a, const HdmiTiming& b) {
    return a.mode == b.mode && a.width == b.width && a.height == b.height && a.interlaced == b.interlaced &&
           a.pixelClockHz == b.pixelClockHz && a.lineTotal == b.lineTotal && a.hsyncWidth == b.hsyncWidth &&
           a.frameLines == b.frameLines;
}

// Converts a span of pixel clocks to 27 MHz periods, rounded to nearest: 2200 clocks at 148.5 MHz
// give 400. pixelClockHz must not be 0.
uint32_t InMeasureClocks(double linkClocks, uint64_t pixelClockHz) {
    return (uint32_t)std::llround(linkClocks * kMeasureClockHz / (double)pixelClockHz);
}

// IEC 60958 channel-status byte 3 to the chip's rate code (0: none).
uint8_t RateCode(uint8_t channelStatus3) {
    // Only the low four bits carry the sampling frequency, so the upper bits must not take part in
    // the match.
    switch (channelStatus3 & 0x0F) {
    case 0x00: return 2;
    case 0x02: return 3;
    case 0x03: return 1;
    case 0x08: return 4;
    case 0x0A: return 5;
    case 0x0C: return 6;
    case 0x0E: return 7;
    default: return 0;
    }
}

// The N a source sends for a sample rate (HDMI's recommended values).
uint32_t AudioClockN(uint32_t hz) {
    switch (hz) {
    case 32'000: return 4096;
    case 44'100: return 6272;
    case 88'200: return 12544;
    case 96'000: return 12288;
    case 176'400: return 25088;
    case 192'000: return 24576;
    default: return 6144; // 48 kHz
    }
}

// Flag register and bit of a port's cable or clock change.
void PortFlag(unsigned port, size_t* row, uint8_t* bit) {
    *row = port < 2 ? kFlagsPortsAb : kFlagsPortsCd;
    *bit = (port % 2) == 0 ? 0x02 : 0x20;
}

} // namespace

// Ties a port number to the chip, so that a source's calls arrive with the port they belong to. A
// source change on any port, selected or not, goes through the same Changed, because the port
// status flags cover all four.
class Rqh7790Chip::PortSink final : public HdmiSink {
public:
    PortSink(Rqh7790Chip& chip, unsigned port) : chip_(chip), port_(port) {}
    bool ReadEdid(std::vector<uint8_t>& edid) override {
        edid = chip_.EdidOf(port_);
        return true;
    }
    void OnPlug(HdmiSource* source) override { chip_.OnPlugged(port_, source); }
    void OnSourceChanged() override { chip_.Changed(); }

private:
    Rqh7790Chip& chip_;
    const unsigned port_;
};

// The register file spans the full 16-bit range, so any page and offset a master sends index it in
// bounds. Attaching comes last, when the registers and port sinks already exist.
Rqh7790Chip::Rqh7790Chip(I2cBus& bus, uint8_t address) : regs_(0x10000, 0) {
    regs_[kIdentification] = kIdentificationDefault;
    for (unsigned port = 0; port < kPorts; ++port) sinks_[port] = std::make_unique<PortSink>(*this, port);
    bus.Attach(address, *this);
}

Rqh7790Chip::~Rqh7790Chip() {
    {
        std::lock_guard lock(mutex_);
        // Makes a pending lock timer's generation stale, so OnLocked returns without touching the
        // lock state.
        ++generation_; // no lock after this
    }
    for (unsigned port = 0; port < kPorts; ++port)
        if (HdmiSource* source = SourceOn(port)) source->Unplug();
}

HdmiSink& Rqh7790Chip::Port(unsigned port) { return *sinks_.at(port); }

HdmiSource* Rqh7790Chip::SourceOn(unsigned port) const {
    std::lock_guard lock(mutex_);
    return sources_.at(port);
}

void Rqh7790Chip::SetHotPlug(unsigned port, bool high) {
    HdmiSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        hotPlug_.at(port) = high;
        source = sources_[port];
    }
    // Called with mutex_ released: a source that answers through its sink enters EdidOf or
    // Changed, which take the same non-recursive mutex.
    if (source) source->SetHotPlug(high);
    Changed();
}

bool Rqh7790Chip::HotPlug(unsigned port) const {
    std::lock_guard lock(mutex_);
    return hotPlug_.at(port);
}

void Rqh7790Chip::SetInterruptOutput(std::function<void(bool)> output) {
    {
        std::lock_guard lock(outputMutex_);
        output_ = std::move(output);
        // The new output is assumed to start at the low level: it is called at once if the line is
        // asserted, and not at all if it is low.
        driven_ = false;
    }
    DriveLine();
}

bool Rqh7790Chip::InterruptLine() const {
    std::lock_guard lock(mutex_);
    return LineLocked();
}

uint8_t Rqh7790Chip::Register(uint16_t reg) const {
    std::lock_guard lock(mutex_);
    return regs_[reg];
}

// Stores the raw byte. Unlike a bus write it ignores the bank, can change the identification, and
// does not run Refresh after a new port select.
void Rqh7790Chip::SetRegister(uint16_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    regs_[reg] = value;
}

// Takes the full register number, 0x000E to 0x0014. Anything else throws std::out_of_range, also
// below the range, where the negative difference becomes a huge index.
uint8_t Rqh7790Chip::Flags(uint16_t reg) const {
    std::lock_guard lock(mutex_);
    return flags_.at(reg - kFlagsFirst);
}

uint8_t Rqh7790Chip::Enables(uint16_t reg) const {
    std::lock_guard lock(mutex_);
    return enables_.at(reg - kFlagsFirst);
}

// The bits are the flags as stored, without the one-place shift that bus writes to the port rows
// get.
void Rqh7790Chip::RaiseFlags(uint16_t reg, uint8_t bits) {
    {
        std::lock_guard lock(mutex_);
        flags_.at(reg - kFlagsFirst) |= bits;
    }
    DriveLine();
}

uint64_t Rqh7790Chip::Transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::vector<uint8_t> Rqh7790Chip::EdidOf(unsigned port) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> edid(2 * kEdidBlock);
    for (size_t i = 0; i < kEdidBlock; ++i) {
        edid[i] = regs_[kEdidBase + i];
        edid[kEdidBlock + i] = regs_[kEdidExtension + i];
    }
    const size_t offset = regs_[kEdidAddressOffset];
    // The two address bytes must fit in front of the extension's last byte, its checksum, so
    // offsets up to 125 are patched and larger ones leave the stored extension as it is. Port 2,
    // for example, takes its address from 0x2185 and 0x2186 and its checksum from 0x218B.
    if (port < kPorts && offset + 1 < kEdidBlock - 1) {
        edid[kEdidBlock + offset] = regs_[kEdidPortAddresses + 2 * port];
        edid[kEdidBlock + offset + 1] = regs_[kEdidPortAddresses + 2 * port + 1];
        edid[2 * kEdidBlock - 1] = regs_[kEdidPortChecksums + port];
    }
    return edid;
}

bool Rqh7790Chip::InputActive() const {
    std::lock_guard lock(mutex_);
    return locked_.has_value();
}

void Rqh7790Chip::SetIdentification(uint8_t id) {
    std::lock_guard lock(mutex_);
    regs_[kIdentification] = id;
}

// Reads show the change at once because Live derives the frames each time; the InfoFrame flags
// follow only at the next Refresh.
void Rqh7790Chip::CorruptPackets(bool corrupt) {
    std::lock_guard lock(mutex_);
    corrupt_ = corrupt;
}

void Rqh7790Chip::SetAvMute(bool mute) {
    {
        std::lock_guard lock(mutex_);
        avMute_ = mute;
    }
    // With an active input carrying audio the status goes from 0x46 to 0x4E, and Refresh raises
    // the status flag for it.
    Changed();
}

bool Rqh7790Chip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    writing_ = !read;
    // Only a write address starts a new offset. A read address keeps offset_, which is how a
    // master sets the offset first and then reads from it.
    if (!read) {
        offsetSeen_ = false;
        transferWrote_ = false;
    }
    return true;
}

bool Rqh7790Chip::OnWriteByte(uint8_t value) {
    {
        std::lock_guard lock(mutex_);
        if (!offsetSeen_) {
            offset_ = value;
            offsetSeen_ = true;
            return true;
        }
        transferWrote_ = true;
        // The offset stays at 0xFF here, so further bytes of the transfer select pages again.
        // Example: the transfer FF 11 sets page 0x11, then 00 20 writes 0x20 to register 0x1100
        // and selects port 2.
        if (offset_ == kPageSelect) {
            page_ = value;
            pageSelects_.Append(value);
            return true;
        }
        const uint16_t reg = Current();
        // Logged before Write decides, so writes it ignores, such as one to the identification,
        // are in the log too.
        writes_.Append({reg, value});
        Write(reg, value);
        offset_ = static_cast<uint8_t>(offset_ + 1);
    }
    // Outside the scope above, because DriveLine takes mutex_ itself after outputMutex_.
    DriveLine();
    return true;
}

uint8_t Rqh7790Chip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    const uint8_t value = offset_ == kPageSelect ? page_ : Live(Current());
    // Wraps from 0xFF to 0x00 within the same page; reading never changes page_.
    offset_ = static_cast<uint8_t>(offset_ + 1);
    return value;
}

void Rqh7790Chip::OnStop() {
    std::lock_guard lock(mutex_);
    // Counts transfers that carried a byte after the offset. Setting just the offset for a later
    // read counts nothing.
    if (writing_ && transferWrote_) ++transfers_;
    writing_ = false;
    transferWrote_ = false;
}

std::optional<VideoFieldTiming> Rqh7790Chip::FieldTiming() const {
    std::lock_guard lock(mutex_);
    if (!locked_ || !OutputSetForLocked(*locked_)) return std::nullopt;
    return locked_->Field();
}

bool Rqh7790Chip::OutputSetForLocked(const HdmiTiming& timing) const {
    // Two 12-bit pairs: low byte of a, the high nibbles of a and b, low byte of b.
    const auto second = [this](uint16_t first) {
        return (uint32_t)regs_[first + 2] | (uint32_t)(regs_[first + 1] & 0x0F) << 8;
    };
    // The first value of each pair is not checked. For 2200 pixels (0x898) the low nibble of
    // 0x00A2 is 8 and 0x00A3 is 0x98; for 1125 lines (0x465) 0x00A5 holds 4 and 0x00A6 holds 0x65.
    // A repetition field of 1 means each pixel is sent twice, so a received line of 1716 must be
    // set as 858.
    const uint32_t pixels = second(kOutputTotals), lines = second(kOutputTotals + 3);
    const uint32_t repetition = (regs_[kPixelRepetition] & 0x0F) + 1u;
    return pixels == timing.lineTotal / repetition && lines == timing.frameLines;
}

std::optional<uint32_t> Rqh7790Chip::SampleRate() const {
    HdmiSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!locked_) return std::nullopt;
        source = Selected();
    }
    return source ? source->SampleRate() : std::nullopt;
}

unsigned Rqh7790Chip::SelectedPort() const { return (regs_[kPortSelect] >> 4) & 3; }

HdmiSource* Rqh7790Chip::Selected() const { return sources_[SelectedPort()]; }

std::optional<HdmiTiming> Rqh7790Chip::ClockedTiming(unsigned port) const {
    const HdmiSource* source = sources_[port];
    // A source gives no clock until its port's hot-plug line is high, so lowering the line also
    // ends the lock on the selected port.
    if (!source || !hotPlug_[port]) return std::nullopt;
    return source->Timing();
}

// Computes what the chip would report now, without changing anything. The caller holds mutex_.
// Cable and clock bits cover all ports; status and InfoFrames stay empty unless the input is
// locked and the selected port has a source.
Rqh7790Chip::Derived Rqh7790Chip::Derive() const {
    Derived d;
    for (unsigned port = 0; port < kPorts; ++port) {
        if (sources_[port]) d.portStatus[port] |= kPortCable;
        if (ClockedTiming(port)) d.portStatus[port] |= kPortClock;
    }
    d.active = locked_.has_value();
    const HdmiSource* source = Selected();
    if (!d.active || !source) return d;
    d.status = kStatusSignal | kStatusHdmiMode;
    if (avMute_) d.status |= kStatusAvMute;
    if (source->SampleRate()) d.status |= kStatusAudioClock;
    d.avi = source->AviInfoFrame();
    d.audio = source->AudioInfoFrame();
    if (corrupt_) {
        // Adding one to the last byte, modulo 256, shifts the frame's byte sum by one, so a
        // checksum over it fails.
        d.avi->back() = static_cast<uint8_t>(d.avi->back() + 1);
        d.audio->back() = static_cast<uint8_t>(d.audio->back() + 1);
    }
    return d;
}

// Gives the byte a bus read sees; the caller holds mutex_. Derived registers are matched first, so
// bytes stored at their addresses are not returned.
uint8_t Rqh7790Chip::Live(uint16_t reg) const {
    if (reg >= kFlagsFirst && reg <= kFlagsLast && reg - kFlagsFirst != kFlagsUnused) {
        const uint8_t bank = regs_[kBank];
        if (bank == kBankFlags) return flags_[reg - kFlagsFirst];
        if (bank == kBankEnables) return enables_[reg - kFlagsFirst];
        return regs_[reg];
    }
    const HdmiSource* source = locked_ ? Selected() : nullptr;
    if (reg >= kMeasureField && reg <= kMeasureSync + 1) {
        if (!source || !source->MeasurementValid()) return 0;
        const HdmiTiming& t = *locked_;
        // An interlaced frame holds two fields, hence the halving. For 2200 x 1125 progressive at
        // 148.5 MHz the field is 450000 periods (0x06DDD0), read as 86 DD D0, and the line is 400
        // (0x190), read as 81 90. The masks keep each value clear of the valid bit 7.
        const double fieldClocks = (double)t.lineTotal * t.frameLines / (t.interlaced ? 2 : 1);
        const uint32_t field = InMeasureClocks(fieldClocks, t.pixelClockHz) & 0x3FFFFF;
        const uint32_t line = InMeasureClocks(t.lineTotal, t.pixelClockHz) & 0xFFF;
        const uint32_t sync = InMeasureClocks(t.hsyncWidth, t.pixelClockHz) & 0x3FF;
        const uint8_t bytes[7] = {(uint8_t)(0x80 | field >> 16), (uint8_t)(field >> 8), (uint8_t)field,
                                  (uint8_t)(0x80 | line >> 8),   (uint8_t)line,       (uint8_t)(0x80 | sync >> 8),
                                  (uint8_t)sync};
        return bytes[reg - kMeasureField];
    }
    const Derived d = Derive();
    if (reg == kInputStatus) return d.status;
    if (reg == kAudioStatus || reg == kAcrRateCode) {
        if (!source || !source->SampleRate()) return 0;
        const uint8_t code = RateCode(source->ChannelStatusByte3());
        // The same code in two positions: channel status 0x02 gives code 3, read as 0x83 in the
        // audio status and as 0x06 in the other register.
        return reg == kAudioStatus ? (uint8_t)(0x80 | code) : (uint8_t)(code << 1);
    }
    if (reg >= kAudioInfoFrame && reg < kAudioInfoFrame + kAudioFrameBytes)
        return d.audio ? (*d.audio)[reg - kAudioInfoFrame] : 0;
    if (reg >= kAviInfoFrame && reg < kAviInfoFrame + kAviFrameBytes)
        return d.avi ? (*d.avi)[reg - kAviInfoFrame] : 0;
    if (reg >= kAcrValues && reg < kAcrValues + kAcrBytes) {
        if (!source || !source->SampleRate()) return 0;
        const uint32_t hz = *source->SampleRate();
        const uint64_t tmds = locked_->pixelClockHz;
        const uint32_t n = AudioClockN(hz);
        // CTS follows from the HDMI relation 128 x rate = TMDS clock x N / CTS. At 148.5 MHz and
        // 48 kHz, N is 6144 and CTS 148500, so the bytes read 00 18 00 02 44 14, followed by the
        // clock in kHz, 02 44 14, and two zeros.
        const uint32_t cts = (uint32_t)std::llround((double)tmds * n / (128.0 * hz)) & 0xFFFFF;
        const uint32_t khz = (uint32_t)(tmds / 1000) & 0xFFFFF;
        const uint8_t bytes[kAcrBytes] = {(uint8_t)(n >> 16),   (uint8_t)(n >> 8),   (uint8_t)n,
                                          (uint8_t)(cts >> 16), (uint8_t)(cts >> 8), (uint8_t)cts,
                                          (uint8_t)(khz >> 16), (uint8_t)(khz >> 8), (uint8_t)khz,
                                          0, 0};
        return bytes[reg - kAcrValues];
    }
    for (unsigned port = 0; port < kPorts; ++port) {
        if (reg == kPortStatus[port]) return d.portStatus[port];
        if (reg > kPortStatus[port] && reg <= kPortStatus[port] + 3) {
            const std::optional<HdmiTiming> t = ClockedTiming(port);
            const uint32_t khz = t ? (uint32_t)(t->pixelClockHz / 1000) : 0;
            // High byte first: the register after the status shifts by 16, the third one by 0.
            return (uint8_t)(khz >> (8 * (kPortStatus[port] + 3 - reg)));
        }
    }
    if (reg == kInputState) return d.active ? kInputActive : 0;
    return regs_[reg];
}

void Rqh7790Chip::Write(uint16_t reg, uint8_t value) {
    if (reg == kIdentification) return; // read-only
    if (reg >= kFlagsFirst && reg <= kFlagsLast && reg - kFlagsFirst != kFlagsUnused) {
        // The port rows take their bits one place to the left.
        const uint8_t bits = (reg == kPortsAb || reg == kPortsCd) ? (uint8_t)(value >> 1) : value;
        const uint8_t bank = regs_[kBank];
        if (bank == kBankFlags) {
            // Clears the flags written as 1. Writing 0x04 to 0x0012 arrives here as 0x02 and
            // clears port A's flag while port B's 0x20 stays.
            flags_[reg - kFlagsFirst] &= (uint8_t)~bits;
            return;
        }
        if (bank == kBankEnables) {
            enables_[reg - kFlagsFirst] = bits;
            return;
        }
    }
    regs_[reg] = value;
    // The newly selected port may have another timing or none, so the lock is judged again at
    // once.
    if (reg == kPortSelect) Refresh();
}

void Rqh7790Chip::Refresh() {
    const std::optional<HdmiTiming> timing = ClockedTiming(SelectedPort());
    if (!timing) {
        locked_.reset();
        locking_.reset();
    } else if (!locked_ || !Same(*timing, *locked_)) {
        // A new or changed signal: the input drops and locks again a little later.
        locked_.reset();
        // A timer already running for the same timing is left alone, so repeated change reports do
        // not postpone the lock.
        if (!locking_ || !Same(*timing, *locking_)) {
            locking_ = timing;
            const uint64_t generation = ++generation_;
            // The callback takes mutex_, which the caller holds here, so it must run later and not
            // inside After.
            work_.After(kLockNs, [this, generation] { OnLocked(generation); });
        }
    }
    // Flags come from the difference to the previous snapshot. They are only added here; the
    // driver clears them by writing.
    const Derived d = Derive();
    if (d.active != last_.active) flags_[kFlagsRow0] |= kFlagInputActivity;
    if (d.status != last_.status) flags_[kFlagsRow1] |= kFlagStatus;
    for (unsigned port = 0; port < kPorts; ++port) {
        if (((d.portStatus[port] ^ last_.portStatus[port]) & (kPortCable | kPortClock)) == 0) continue;
        size_t row;
        uint8_t bit;
        PortFlag(port, &row, &bit);
        flags_[row] |= bit;
    }
    // last_ holds no frames after a drop, so a new lock raises both flags again even if the source
    // sends the same frames as before.
    if (d.active && d.avi != last_.avi) flags_[kFlagsRow1] |= kFlagAvi;
    if (d.active && d.audio != last_.audio) flags_[kFlagsRow1] |= kFlagAudio;
    last_ = d;
}

void Rqh7790Chip::OnPlugged(unsigned port, HdmiSource* source) {
    bool hotPlug = false;
    {
        std::lock_guard lock(mutex_);
        sources_.at(port) = source;
        hotPlug = hotPlug_[port];
    }
    // A source plugged in after the line was raised still has to learn its level. On unplugging
    // source is null and there is nobody to tell.
    if (source) source->SetHotPlug(hotPlug);
    Changed();
}

void Rqh7790Chip::OnLocked(uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        // A newer timer has another generation, and a lost signal has cleared locking_; in both
        // cases this timer no longer counts.
        if (generation != generation_ || !locking_) return;
        const std::optional<HdmiTiming> timing = ClockedTiming(SelectedPort());
        // The timing is fetched again, since it may have changed during the wait. If it differs,
        // the input stays unlocked, and with locking_ cleared Refresh starts a new lock time for
        // it.
        if (timing && Same(*timing, *locking_)) locked_ = timing;
        locking_.reset();
        Refresh();
    }
    DriveLine();
}

void Rqh7790Chip::Changed() {
    {
        std::lock_guard lock(mutex_);
        Refresh();
    }
    DriveLine();
}

// The caller holds mutex_.
bool Rqh7790Chip::LineLocked() const {
    for (size_t i = 0; i < flags_.size(); ++i)
        if (i != kFlagsUnused && (flags_[i] & enables_[i])) return true;
    return false;
}

void Rqh7790Chip::DriveLine() {
    // Held from reading the level until the output returns, so concurrent callers deliver levels
    // in order and the last one delivered is current. The output may read chip state, but must not
    // call anything that drives the line again, as that would wait for this mutex forever.
    std::lock_guard out(outputMutex_);
    bool level;
    {
        std::lock_guard lock(mutex_);
        level = LineLocked();
    }
    if (level == driven_) return;
    driven_ = level;
    if (output_) output_(level);
}

// With all configuration bits set every line is an input and therefore low, matching the initial
// lines_ of 0.
HotPlugExpander::HotPlugExpander() : I2cRegisterChip(1, true) { SetRegister(kConfig, 0xFF); }

// The listener hears only later changes; levels already driven are not reported to it.
void HotPlugExpander::SetListener(std::function<void(unsigned, bool)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

uint8_t HotPlugExpander::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<HotPlugExpander::Change> HotPlugExpander::History() const {
    std::lock_guard lock(mutex_);
    return history_;
}

void HotPlugExpander::OnRegisterWritten(uint16_t reg, uint8_t) {
    if (reg != kOutput && reg != kConfig) return;
    // An input line is pulled low; an output drives its output bit.
    const uint8_t lines = (uint8_t)(GetRegister(kOutput) & ~GetRegister(kConfig));
    uint8_t changed = 0;
    std::function<void(unsigned, bool)> listener;
    {
        std::lock_guard lock(mutex_);
        changed = lines ^ lines_;
        if (!changed) return;
        lines_ = lines;
        history_.push_back({platform::ClockNowNs(), lines});
        listener = listener_;
    }
    // The copy is called with mutex_ released, so a listener may call Lines or History, which
    // already show the new state.
    if (!listener) return;
    for (unsigned line = 0; line < 8; ++line)
        if (changed & (1u << line)) listener(line, (lines >> line) & 1);
}

} // namespace ocq::sim
