/*
 * Plays the decoder chip on the I2C bus: incoming bytes first set the sub-address, then pass
 * through WriteLocked, which logs them and hands them to a claiming block or to the chip's own
 * gate, mailbox and master logic. Reads pass through ReadLocked, which starts from the stored byte
 * or a status composed from the signal and lets a claiming block replace it. One recursive mutex
 * guards this state, so blocks can call back into the model. The interrupt line is reported by
 * FlushLine after that mutex is released, and outputMutex_ is taken before mutex_ wherever both
 * are needed.
 */
#include "sim/decoder/DecoderChipModel.h"

#include <array>
#include <limits>

#include "sim/decoder/DecoderAudioBlock1.h"
#include "sim/decoder/DecoderInterruptBlock1.h"
#include "sim/decoder/DecoderInterruptBlock3.h"
#include "sim/decoder/DecoderIrBlock1.h"
#include "sim/decoder/DecoderVideoBlock1.h"
#include "sim/decoder/DecoderVideoBlock3.h"

namespace ocq::sim {

namespace {

constexpr uint8_t kMailboxReady = 0x01, kMailboxDataReady = 0x02, kMailboxErrorBit = 0x08;
constexpr uint8_t kAudioPageReady = 0x06;
constexpr uint32_t kMailboxReadFlag = 0x10000;
constexpr uint16_t kRecoveryByte = 0x0786; // bits 16 and 17 of 0x0784
constexpr uint8_t kRecoveryBits = 0x03;
constexpr uint16_t kMailboxCommandLast = 0x07A2;
constexpr unsigned kMasterMaxBytes = 15;
constexpr uint8_t kMasterBadLength = 0x0D;

uint8_t MasterResult(I2cResult result) {
    switch (result) {
    case I2cResult::Ok: return DecoderChipModel::kMasterOk;
    case I2cResult::AddressNak: return DecoderChipModel::kMasterAddressNak;
    case I2cResult::DataNak: return DecoderChipModel::kMasterDataNak;
    case I2cResult::BusStuck: return DecoderChipModel::kMasterBusStuck;
    }
    return DecoderChipModel::kMasterBusStuck;
}

} // namespace

// The identification is stored with its bytes swapped because SetRegisterWord puts the low byte
// first: 0x4C28 becomes 0x284C, which leaves 0x4C at 0x0002 and 0x28 at 0x0003. The unique
// pointers own the blocks, and blocks_ holds plain pointers to the same objects for dispatch.
DecoderChipModel::DecoderChipModel(DecoderChipVariant variant) : variant_(variant), registers_(0x10000, 0) {
    SetRegisterWord(kChipIdA, (kChipId >> 8) | ((kChipId & 0xFF) << 8), 2);
    SetRegisterWord(kChipIdB, (kChipId >> 8) | ((kChipId & 0xFF) << 8), 2);
    if (variant_ == DecoderChipVariant::Variant1) {
        SetRegisterWord(kRevision, kDefaultRevision, 3);
        // Out of reset the core detects the standard by itself.
        SetRegister(DecoderVideoBlock1::kDetectionMode, 0x01);
        interrupts_ = std::make_unique<DecoderInterruptBlock1>(*this);
        video_ = std::make_unique<DecoderVideoBlock1>(*this);
        audio_ = std::make_unique<DecoderAudioBlock1>(*this);
        ir_ = std::make_unique<DecoderIrBlock1>(*this);
        blocks_.push_back(interrupts_.get());
        blocks_.push_back(video_.get());
        blocks_.push_back(audio_.get());
        blocks_.push_back(ir_.get());
    } else {
        interrupts3_ = std::make_unique<DecoderInterruptBlock3>(*this);
        inputs3_ = std::make_unique<DecoderVideoBlock3>(*this);
        audio_ = std::make_unique<DecoderAudioBlock1>(*this);
        blocks_.push_back(interrupts3_.get());
        blocks_.push_back(inputs3_.get());
        blocks_.push_back(audio_.get());
    }
}

DecoderChipModel::~DecoderChipModel() {
    // The output goes first: its listener may be gone before the chip.
    SetInterruptOutput({});
    {
        // The list is emptied under the lock before the blocks are destroyed, so a call arriving
        // from a block that is still shutting down finds no pointer to one already gone.
        std::lock_guard lock(mutex_);
        blocks_.clear();
    }
    // A field event that is running finishes before its block goes.
    interrupts_.reset();
    video_.reset();
    audio_.reset();
    ir_.reset();
    interrupts3_.reset();
    inputs3_.reset();
}

uint8_t DecoderChipModel::Register(uint16_t reg) const {
    std::lock_guard lock(mutex_);
    return registers_[reg];
}

// Stores the byte without logging it or telling a block, so setting a command register this way
// starts nothing. The gate is the exception and follows bit 0 of its register here as well.
void DecoderChipModel::SetRegister(uint16_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    registers_[reg] = value;
    if (reg == kGate) gate_.Set((value & 1) != 0);
}

uint32_t DecoderChipModel::RegisterWord(uint16_t reg, unsigned bytes) const {
    std::lock_guard lock(mutex_);
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= uint32_t{registers_[(reg + i) & 0xFFFF]} << (8 * i);
    return value;
}

// The lock is taken anew for each byte, so the word changes as one for other threads only when the
// caller already holds the lock, as a block does inside Written or Update.
void DecoderChipModel::SetRegisterWord(uint16_t reg, uint32_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) SetRegister(static_cast<uint16_t>(reg + i), static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t DecoderChipModel::WriteTransfers() const {
    std::lock_guard lock(mutex_);
    return writeTransfers_;
}

void DecoderChipModel::SetSignal(const DecoderSignal& signal) {
    {
        std::lock_guard lock(mutex_);
        // With depth_ raised, an Update that a block makes while it hears the change counts as
        // nested and does not flush. A flush there would take outputMutex_ with mutex_ held, the
        // reverse of the order in FlushLine, and could deadlock.
        ++depth_;
        ApplySignalLocked(signal);
        --depth_;
    }
    FlushLine();
}

void DecoderChipModel::ApplySignalLocked(const DecoderSignal& signal) {
    std::lock_guard lock(mutex_);
    const DecoderSignal before = signal_;
    // The rate is remembered from the signal that is leaving. After a 60-field signal goes away,
    // FieldTiming keeps answering 16,683,333 ns; a change between two absent signals leaves the
    // remembered rate alone.
    if (before.present) freeRunSixtyFields_ = before.sixtyFields;
    // The new signal is in place before the blocks hear of it, so a block that calls Signal() from
    // SignalChanged sees the same state as its second argument.
    signal_ = signal;
    for (DecoderModelBlock* block : blocks_) block->SignalChanged(before, signal);
}

std::optional<VideoFieldTiming> DecoderChipModel::FieldTiming() const {
    std::lock_guard lock(mutex_);
    const bool sixty = signal_.present ? signal_.sixtyFields : freeRunSixtyFields_;
    // 59.94 or 50 fields; the chip's scaler puts out the picture size the
    // driver programmed, so the size puts no bound on the bridge's window.
    constexpr uint32_t kScaled = std::numeric_limits<uint32_t>::max();
    return VideoFieldTiming{sixty ? 16'683'333u : 20'000'000u, kScaled, kScaled, true};
}

bool DecoderChipModel::CarriesPicture() const {
    std::lock_guard lock(mutex_);
    return signal_.present;
}

DecoderSignal DecoderChipModel::Signal() const {
    std::lock_guard lock(mutex_);
    return signal_;
}

void DecoderChipModel::SetInterruptOutput(InterruptOutput output) {
    // Taken as FlushLine takes it: once this returns, the old output is not
    // called any more.
    std::lock_guard order(outputMutex_);
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
}

void DecoderChipModel::SetInterruptLine(bool asserted) {
    {
        std::lock_guard lock(mutex_);
        line_ = asserted;
    }
    FlushLine();
}

bool DecoderChipModel::InterruptLine() const {
    std::lock_guard lock(mutex_);
    return LineLocked();
}

// The caller holds mutex_, since this walks the block list and asks each block for its state until
// one has an event pending.
bool DecoderChipModel::LineLocked() const {
    if (line_) return true;
    for (const DecoderModelBlock* block : blocks_)
        if (block->InterruptPending()) return true;
    return false;
}

void DecoderChipModel::FlushLine() {
    // One report at a time, each of the level as it is when reported, so the
    // output's last call always tells the current level.
    std::lock_guard order(outputMutex_);
    InterruptOutput output;
    bool level;
    {
        std::lock_guard lock(mutex_);
        level = LineLocked();
        // A line that went up and down again between two flushes causes no call. The level is
        // recorded even when no output is set, so a listener installed while the line is asserted
        // hears nothing until the next change.
        if (level == reported_) return;
        reported_ = level;
        output = output_;
    }
    // The copy is called with mutex_ free but outputMutex_ held. The listener may read registers,
    // but it must not call anything that flushes the line or replaces the output, because
    // outputMutex_ is not recursive.
    if (output) output(level);
}

// The model keeps only a pointer, and there is no call to remove a block, so the caller keeps it
// alive for as long as the chip is in use. The flush covers a block that arrives with an event
// already pending.
void DecoderChipModel::AddBlock(DecoderModelBlock& block) {
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(&block);
    }
    FlushLine();
}

void DecoderChipModel::Update(const std::function<void()>& change) {
    bool nested;
    {
        std::lock_guard lock(mutex_);
        // depth_ is read under the lock, so a value above zero can only come from this same thread
        // further up the stack; other threads wait at the mutex until the depth is back to zero.
        nested = depth_ > 0;
        ++depth_;
        change();
        --depth_;
    }
    // A change made inside a bus access or another update is reported when
    // that one ends.
    if (!nested) FlushLine();
}

void DecoderChipModel::SetWrongIdentification(bool wrong) {
    std::lock_guard lock(mutex_);
    wrongId_ = wrong;
}

void DecoderChipModel::SetRevision(uint32_t code) { SetRegisterWord(kRevision, code, 3); }

void DecoderChipModel::SetMailboxNeverReady(bool never) {
    std::lock_guard lock(mutex_);
    mailboxNeverReady_ = never;
}

void DecoderChipModel::SetMailboxError(bool error, bool sticky) {
    std::lock_guard lock(mutex_);
    mailboxError_ = error;
    mailboxErrorSticky_ = error && sticky;
}

void DecoderChipModel::SetMasterStuck(bool stuck) {
    std::lock_guard lock(mutex_);
    masterStuck_ = stuck;
    // Clearing the switch also ends a transfer that hung because of it. Setting the switch does
    // not touch a transfer already started; it takes effect at the next start.
    if (!stuck) masterHung_ = false;
}

void DecoderChipModel::SetMasterFailing(bool failing) {
    std::lock_guard lock(mutex_);
    masterFailing_ = failing;
}

void DecoderChipModel::SetAudioPageNeverReady(bool never) {
    std::lock_guard lock(mutex_);
    audioNeverReady_ = never;
}

// A write address begins a new sub-address, while a read address leaves pointer_ as it is. That is
// what makes a write of the sub-address followed by a repeated start read from the chosen
// register.
bool DecoderChipModel::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    if (!read) {
        subAddressSeen_ = 0;
        transferWrote_ = false;
    }
    return true;
}

bool DecoderChipModel::OnWriteByte(uint8_t value) {
    {
        std::lock_guard lock(mutex_);
        if (subAddressSeen_ < 2) {
            // The first byte replaces the old pointer and the second shifts it up: 0x07 then 0xA0
            // gives 0x0007 and then 0x07A0. Neither byte is logged or counts as a register write.
            pointer_ = subAddressSeen_ == 0 ? value : static_cast<uint16_t>((pointer_ << 8) | value);
            ++subAddressSeen_;
            return true;
        }
        // A refused byte leaves the pointer where it was and does not mark the transfer as having
        // written.
        if (DecoderModelBlock* block = BlockFor(pointer_); block && !block->Accepts(pointer_)) return false;
        ++depth_;
        WriteLocked(pointer_++, value);
        --depth_;
        transferWrote_ = true;
    }
    FlushLine();
    return true;
}

uint8_t DecoderChipModel::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    return ReadLocked(pointer_++);
}

// A transfer counts once however many bytes it stored, and one that only set the sub-address
// before a read does not count.
void DecoderChipModel::OnStop() {
    std::lock_guard lock(mutex_);
    if (transferWrote_) ++writeTransfers_;
    transferWrote_ = false;
    subAddressSeen_ = 0;
}

DecoderModelBlock* DecoderChipModel::BlockFor(uint16_t reg) const {
    // The block added last wins, so a test's block takes its registers from
    // the chip's own.
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if ((*it)->Handles(reg)) return *it;
    return nullptr;
}

// An error takes away the ready bit but keeps the data bit, so latched data with an error reads
// 0x0A, against 0x03 without one. The never-ready switch hides both of those bits and still lets
// the error show.
uint8_t DecoderChipModel::MailboxStatusLocked() const {
    if (variant_ == DecoderChipVariant::Variant3) return audioNeverReady_ ? 0 : kAudioPageReady;
    uint8_t status = 0;
    if (!mailboxNeverReady_ && !mailboxError_) status |= kMailboxReady;
    if (!mailboxNeverReady_ && dataReady_) status |= kMailboxDataReady;
    if (mailboxError_) status |= kMailboxErrorBit;
    return status;
}

// Returns false and leaves the value untouched for a register that is not composed. The cases that
// mix in the stored byte keep the bits the signal does not own, so what a driver wrote there can
// be read back.
bool DecoderChipModel::ComposeStatus(uint16_t reg, uint8_t* value) const {
    const uint8_t stored = registers_[reg];
    const DecoderSignal& s = signal_;
    switch (reg) {
    case kChipIdA + 1:
    case kChipIdB + 1:
        *value = wrongId_ ? static_cast<uint8_t>(stored + 1) : stored;
        return true;
    case kSignalStatus:
        *value = s.lockValue & 0x07;
        return true;
    // A 60-field colour signal with standard 1 reads 0x20 | 0x04 | 0x03 = 0x27.
    case kStandardStatus:
        *value = static_cast<uint8_t>((s.sixtyFields ? 0x20 : 0) | ((s.standard & 0x07) << 2) |
                                      (s.present ? (s.colour ? 3 : 1) : 0));
        return true;
    case kLockStatus:
        *value = s.lockBits & 0x07;
        return true;
    case kModeStatus:
        *value = static_cast<uint8_t>((s.lockBits & 0x01) | (s.lockValue ? 0x02 : 0) |
                                      (s.sixtyFields ? 0x20 : 0) | (s.present ? 0x40 : 0));
        return true;
    case kComponentStandard:
        *value = static_cast<uint8_t>((stored & ~0x38) | ((s.componentStandard & 0x07) << 3));
        return true;
    // The 10-bit noise figure is split 4 and 6: 0x155 puts 5 into the low bits here and 0x15 << 2
    // = 0x54 into the next register.
    case kNoiseHigh:
        *value = static_cast<uint8_t>((stored & 0xF0) | ((s.noise >> 6) & 0x0F));
        return true;
    case kNoiseLow:
        *value = static_cast<uint8_t>(((s.noise & 0x3F) << 2) | (stored & 0x03));
        return true;
    case kStatusFields:
        *value = s.statusFields;
        return true;
    case kMailboxStatus:
        *value = MailboxStatusLocked();
        return true;
    case kMailboxStatus + 1:
        *value = 0;
        return true;
    default:
        return false;
    }
}

uint8_t DecoderChipModel::ReadLocked(uint16_t reg) {
    uint8_t value = registers_[reg];
    const bool composed = ComposeStatus(reg, &value);
    // The block receives the composed status as its stored value and has the last word. It also
    // comes before the master status below, so a block claiming that register would stop the busy
    // countdown.
    if (DecoderModelBlock* block = BlockFor(reg)) return block->Read(reg, value);
    if (composed) return value;
    if (variant_ == DecoderChipVariant::Variant1 && reg == kMasterStatus) {
        const bool busy = masterHung_ || masterBusyReads_ > 0;
        // Each read uses up one busy answer: after a start the first two reads show busy and the
        // third does not, unless the transfer hangs.
        if (masterBusyReads_ > 0) --masterBusyReads_;
        return static_cast<uint8_t>((value & ~(kMasterBusy | kMasterError)) | (busy ? kMasterBusy : 0) |
                                    (masterFailing_ ? kMasterError : 0));
    }
    return value;
}

void DecoderChipModel::WriteLocked(uint16_t reg, uint8_t value) {
    // Logging comes first, so a write the audio page then drops is still in the log.
    writes_.Append({reg, value});
    if (DecoderModelBlock* block = BlockFor(reg)) {
        // The byte is stored before the block is told, because Written may read whole words back
        // from the registers. A claimed register skips the chip's own effects below, including the
        // mailbox-ready check.
        registers_[reg] = value;
        block->Written(reg, value);
        return;
    }
    const bool variant1 = variant_ == DecoderChipVariant::Variant1;
    if (variant1 && reg >= kAudioPageFirst && reg <= kAudioPageLast &&
        !(MailboxStatusLocked() & kMailboxReady))
        return; // the audio page takes writes only while the mailbox is ready
    registers_[reg] = value;
    if (reg == kGate) gate_.Set((value & 1) != 0);
    if (!variant1) return;
    if (reg == kMailboxCommand) {
        // A new command makes the old data stale from its first byte on, so a driver polling the
        // data bit cannot take the previous answer for the new one.
        dataReady_ = false;
    } else if (reg == kMailboxCommandLast) {
        // The third byte sets the command off, so the two before it must already be written.
        MailboxCommandLocked();
    } else if (reg == kRecoveryByte && (value & kRecoveryBits)) {
        registers_[reg] = static_cast<uint8_t>(value & ~kRecoveryBits);
        RecoverLocked();
    } else if (reg == kMasterLengths) {
        StartMasterLocked();
    }
}

// Bits 5..0 of the command pick a word of the audio page and bit 16 asks for a read. To read
// 0x061C the command is 0x10007: 7 << 2 is 0x1C, added to 0x0600. Without bit 16 the command only
// sets the processor's address, and nothing is latched.
void DecoderChipModel::MailboxCommandLocked() {
    if (!(MailboxStatusLocked() & kMailboxReady)) return;
    const uint32_t command = registers_[kMailboxCommand] | (registers_[kMailboxCommand + 1] << 8) |
                             (uint32_t{registers_[kMailboxCommandLast]} << 16);
    if (!(command & kMailboxReadFlag)) return;
    const uint16_t word = static_cast<uint16_t>(kAudioPageFirst + ((command << 2) & 0xFF));
    for (uint16_t i = 0; i < 4; ++i) {
        const uint16_t reg = static_cast<uint16_t>(word + i);
        uint8_t value = registers_[reg];
        if (DecoderModelBlock* block = BlockFor(reg)) value = block->Read(reg, value);
        // The answer goes straight into the register store, not through WriteLocked, so it is
        // neither logged nor taken by the audio block as a word for the processor's memory.
        registers_[kMailboxData + i] = value;
    }
    dataReady_ = true;
}

void DecoderChipModel::RecoverLocked() {
    if (!mailboxErrorSticky_) mailboxError_ = false;
}

void DecoderChipModel::StartMasterLocked() {
    const uint8_t lengths = registers_[kMasterLengths];
    const unsigned dataLength = lengths & 0x0F, addressLength = lengths >> 4;
    const uint8_t device = registers_[kMasterDevice];
    // Set before the length check, so a refused message also shows busy for its first reads.
    masterBusyReads_ = kMasterBusyReads;
    masterHung_ = masterStuck_;
    // Lengths of 0x88 add up to 16 and are refused with a result code, without any traffic on the
    // downstream bus.
    if (dataLength + addressLength > kMasterMaxBytes) {
        registers_[kMasterResult] = kMasterBadLength;
        return;
    }
    const unsigned start = kMasterDevice - (addressLength + dataLength);
    std::vector<uint8_t> address(registers_.begin() + start + dataLength,
                                 registers_.begin() + start + dataLength + addressLength);
    I2cResult result;
    // Bit 0 of the device byte is the transfer direction. A read without address bytes goes out as
    // a plain read, with no write phase before it.
    if (device & 1) {
        std::vector<uint8_t> data(dataLength, 0);
        result = address.empty() ? downstream_.Read(device & 0xFE, data)
                                 : downstream_.WriteRead(device & 0xFE, address, data);
        // Read data ends right below the device byte, so it covers the place of the sub-address:
        // with 0x12 it lands at 0x0532..0x0533. A failed read leaves those registers as they were.
        if (result == I2cResult::Ok)
            std::copy(data.begin(), data.end(), registers_.begin() + kMasterDevice - dataLength);
    } else {
        std::vector<uint8_t> message = address;
        // On the wire the address bytes lead and the data follows, the opposite of their order in
        // the registers.
        message.insert(message.end(), registers_.begin() + start, registers_.begin() + start + dataLength);
        result = downstream_.Write(device, message);
    }
    registers_[kMasterResult] = MasterResult(result);
}

} // namespace ocq::sim
