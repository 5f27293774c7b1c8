/*
 * Models a satellite demodulator that is driven by firmware commands, with a Layout telling the
 * shared code where each variant keeps its registers. The host downloads a program, and a checksum
 * run that matches the expected sum sets running_; until then the go register does nothing. After
 * that, arguments written to the low registers plus an opcode are executed by RunCommand, which
 * updates the path's state and puts replies behind the arguments. Status reads combine that state
 * with the RF scene and the clock. Locked, CountLock, CodeRateIndex and DiseqcReady take the
 * non-recursive mutex_ themselves, while Receive leaves locking to its caller.
 */
#include "sim/demods/SatDemodChip.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Clock.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
// Arguments and replies share registers 1 to 0x1E; Reply drops what would go beyond.
constexpr uint8_t kLastArgument = 0x1E;
constexpr uint8_t kDownloadStart = 0x81;
constexpr uint8_t kCmdTune = 0x11;
constexpr uint8_t kCmdReadRate = 0x16;
constexpr uint8_t kCmdDiseqc = 0x21;
constexpr uint8_t kCmdDiseqcMore = 0x28;
constexpr uint8_t kCmdSearchResult = 0x3F;
constexpr uint8_t kCmdErrorCounters = 0x40;
// Four bytes of IF, two of symbol rate, one counter and two of level; the counter is therefore at
// offset 6.
constexpr uint8_t kResultSpan = 9;            // A: 0x47-0x4F
constexpr uint8_t kCounterInResults = 6;      // A: 0x4D
// The output rate the chip measures itself (command 0x16): M and N.
constexpr uint32_t kChipRateM = 0x012345;
constexpr uint32_t kChipRateN = 0x023456;
// Error counters: 188-byte packets counted per ms of a locked window.
constexpr uint64_t kPacketsPerMs = 10;
constexpr double kBitsPerPacket = 188 * 8;
constexpr double kRateTolerance = 0.01;
constexpr uint64_t kMs = 1000000;

// Bytes beyond the end of the arguments count as 0, so a short command still decodes: 0x6D, 0x60
// give 28000, but 0x6D alone gives 0x6D00.
uint32_t BigEndian(const std::vector<uint8_t>& args, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | (at + i < args.size() ? args[at + i] : 0);
    return value;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back((uint8_t)(value >> (8 * (bytes - 1 - i))));
}

constexpr uint8_t kCodeBits = 0x3F;
// The same span that CodeRateIndex reports for 8PSK carriers; the two must stay in step, or a code
// read back from the chip would no longer fit in a tune.
constexpr uint8_t kFirst8PskCode = 12, kLast8PskCode = 17;

// Whether a tune's modulation code can lock on the carrier: 0 (automatic)
// on any, an 8PSK MODCOD on 8PSK only, any other code on anything but 8PSK.
bool CodeFits(uint8_t code, uint32_t modulation) {
    if (code == 0) return true;
    const bool psk8 = code >= kFirst8PskCode && code <= kLast8PskCode;
    return psk8 == (modulation == kMod8Psk);
}

// The last byte of the built image is the sum RunChecksum has to reach before the firmware counts
// as running.
uint8_t ImageChecksum(const firmware::SumFirmware& f) { return firmware::SumImage(f).back(); }
} // namespace

// The values follow the order in which Layout declares its fields. A register field of 0 means the
// variant has no such register, since PathRegister then matches nothing.
const SatDemodChip::Layout SatDemodChip::kLayoutA = {
    7, 0x76, 0x21, 12, 0x3A, 0x0F, 0x40, 0x39, 0x4D, 0x47, 0x93, 4, 1, 7, false, 0x20,
};
// This variant has no result registers, so search results are fetched with command 0x3F, and its
// DiSEqC packets carry the message length.
const SatDemodChip::Layout SatDemodChip::kLayoutB = {
    15, 0x7F, 0x28, 0x28, 0x39, 0x0F, 0x3A, 0, 0x4C, 0, 0x47, 5, 2, 1, true, 0,
};

// The path count limits which status registers PathRegister maps. Stream feeds are made for every
// possible path all the same; one that was never tuned has no carrier to send.
SatDemodChip::SatDemodChip(const Layout& layout, uint8_t expectedChecksum, unsigned paths)
    : I2cRegisterChip(1, true), layout_(layout), paths_(std::min(paths, kMaxPaths)),
      expectedChecksum_(expectedChecksum), program_(0x10000, 0) {
    SetRegister(kRegChipId, layout.chipId);
    for (unsigned path = 0; path < kMaxPaths; ++path)
        tsOutputs_[path] = std::make_unique<CarrierFeed>([this, path] { return StreamingCarrier(path); });
}

// The scene is shared by all paths, so the latest call replaces it for each of them; only the
// tuner belongs to the given path.
void SatDemodChip::SetRfInput(const RfScene* scene, unsigned path, const RfTunerOutput* tuner) {
    std::lock_guard lock(mutex_);
    scene_ = scene;
    if (path < kMaxPaths) pathState_[path].tuner = tuner;
}

// For a path without an outside tuner: the tune command sets this built-in one to the commanded
// IF.
void SatDemodChip::SetOwnTuner(const RfScene* scene, unsigned path) {
    if (path < kMaxPaths) SetRfInput(scene, path, &ownTuners_[path]);
}

void SatDemodChip::SetDiseqcStuck(bool on) {
    diseqcStuck_.store(on);
    diseqc_.SetStuckBusy(on);
}

std::vector<uint8_t> SatDemodChip::Program() const {
    std::lock_guard lock(mutex_);
    return program_;
}

// The address registers name the last byte to sum, inclusive: 0x5FFF covers 0x6000 bytes, cut to
// the program size. A sum that differs from the expected one also stops firmware that was running.
// ProgramSize is called with mutex_ held, so an override must not lock it.
uint8_t SatDemodChip::RunChecksum() {
    const uint32_t last = (uint32_t)GetRegister(kRegAddressHigh) << 8 | GetRegister(kRegAddressLow);
    std::lock_guard lock(mutex_);
    const size_t end = std::min<size_t>((size_t)last + 1, ProgramSize());
    const uint8_t sum = firmware::Sum8(std::span(program_).first(end));
    running_.store(sum == expectedChecksum_.load());
    return sum;
}

Reception SatDemodChip::Receive(unsigned path) const {
    if (!scene_ || path >= kMaxPaths || !pathState_[path].tuner) return {};
    return sim::Receive(*scene_, pathState_[path].tuner, RfStandard::DvbS, kLockWindowHz);
}

// Lock needs a tune at least kLockDelayNs old, a received carrier, a modulation code that fits it
// and a symbol rate within 1%: for 27500 ksps, 27225 to 27775. Takes mutex_, so the caller must
// not hold it.
bool SatDemodChip::Locked(unsigned path) const {
    std::lock_guard lock(mutex_);
    if (path >= kMaxPaths) return false;
    const PathState& p = pathState_[path];
    if (!p.tunedAtNs || platform::ClockNowNs() - *p.tunedAtNs < kLockDelayNs) return false;
    const Reception r = Receive(path);
    if (!r.locked || !r.carrier || !CodeFits(p.code, r.carrier->modulation)) return false;
    const double wanted = r.carrier->symbolRateKsps;
    return std::abs((double)p.symbolRateKsps - wanted) <= wanted * kRateTolerance;
}

// Counts a tune's lock once, when a status read first notices it; the next tune clears the mark so
// that its lock counts again.
void SatDemodChip::CountLock(unsigned path) {
    if (!Locked(path)) return;
    std::lock_guard lock(mutex_);
    PathState& p = pathState_[path];
    if (p.counted) return;
    p.counted = true;
    ++p.resultCounter;
}

// The same rate has a different code for each modulation: 3/4 is 14 on 8PSK and 3 otherwise.
// Unlocked paths and rates outside the tables give 0.
uint8_t SatDemodChip::CodeRateIndex(unsigned path) const {
    if (!Locked(path)) return 0;
    std::lock_guard lock(mutex_);
    const Reception r = Receive(path);
    if (r.carrier->modulation == kMod8Psk) {
        // A DVB-S2 carrier: its MODCOD (EN 302 307: 8PSK 3/5 to 9/10).
        switch (r.carrier->codeRate) {
        case kRate3_5: return 12;
        case kRate2_3: return 13;
        case kRate3_4: return 14;
        case kRate5_6: return 15;
        case kRate8_9: return 16;
        case kRate9_10: return 17;
        default: return 0;
        }
    }
    switch (r.carrier->codeRate) {
    case kRate1_2: return 1;
    case kRate2_3: return 2;
    case kRate3_4: return 3;
    case kRate4_5: return 4;
    case kRate5_6: return 5;
    case kRate6_7: return 6;
    case kRate7_8: return 7;
    default: return 0;
    }
}

bool SatDemodChip::DiseqcReady() const {
    if (diseqcStuck_.load()) return false;
    std::lock_guard lock(mutex_);
    // Ready means the buffer is free, which happens when the waiting message starts on the cable,
    // not when it has been sent.
    return platform::ClockNowNs() >= diseqcBufferFreeNs_;
}

// Turns a register address into a path and an offset within that path's block: with first 0x47 and
// span 9, register 0x4D is path 0, offset 6.
std::optional<std::pair<unsigned, unsigned>> SatDemodChip::PathRegister(uint16_t reg, uint8_t first,
                                                                        unsigned span, uint16_t stride) const {
    if (first == 0) return std::nullopt;
    for (unsigned path = 0; path < paths_; ++path) {
        const unsigned start = first + path * stride;
        if (reg >= start && reg < start + span) return std::make_pair(path, reg - start);
    }
    return std::nullopt;
}

void SatDemodChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg >= 1 && reg <= kLastArgument) {
        std::lock_guard lock(mutex_);
        // The highest argument register written since the last command sets the argument count.
        // Writing only registers 1 and 5 gives five arguments, with 2 to 4 taken as they stand.
        argsWritten_ = std::max<uint8_t>(argsWritten_, (uint8_t)reg);
        return;
    }
    switch (reg) {
    case kRegGo:
        // Returning here skips the clearing of the go register below, so a host polling it never
        // sees the command finish. Otherwise the command completes within this write.
        if (!(value & 1) || goStuck_.load() || !running_.load()) return;
        RunCommand();
        SetRegister(kRegGo, 0);
        return;
    case kRegDownloadEnable:
        // A new download stops the firmware: the paths lose their tunes,
        // their locks and the search results the firmware counted.
        if (value == layout_.downloadEnable) {
            running_.store(false);
            std::lock_guard lock(mutex_);
            for (PathState& p : pathState_) {
                p.tunedAtNs.reset();
                p.counted = false;
                p.wasLocked = false;
                p.newLock = false;
                p.resultCounter = 0;
            }
        }
        return;
    // A write to either half reloads the whole download pointer from both registers; after that
    // each accepted data byte moves it on by one.
    case kRegAddressLow:
    case kRegAddressHigh: {
        const uint32_t address = (uint32_t)GetRegister(kRegAddressHigh) << 8 | GetRegister(kRegAddressLow);
        std::lock_guard lock(mutex_);
        downloadAddress_ = address;
        return;
    }
    case kRegDataPort: {
        if (GetRegister(kRegDownloadEnable) != layout_.downloadEnable ||
            GetRegister(kRegDownloadControl) != kDownloadStart)
            return;
        const size_t size = ProgramSize();
        std::lock_guard lock(mutex_);
        // Bytes past the program's end are dropped but still advance the pointer, so a too long
        // download does not wrap round onto the start.
        if (downloadAddress_ < size) program_[downloadAddress_] = value;
        ++downloadAddress_;
        return;
    }
    default: ChipRegisterWritten(reg, value); return;
    }
}

void SatDemodChip::ChipRegisterWritten(uint16_t, uint8_t) {}

// Asked first on every read, so a variant's answer overrides the shared register map; an empty
// result leaves the read to the shared code.
std::optional<uint8_t> SatDemodChip::ChipRegister(uint16_t, uint8_t) { return std::nullopt; }

void SatDemodChip::Reply(size_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size() && at + i <= kLastArgument; ++i) SetRegister((uint16_t)(at + i), bytes[i]);
}

void SatDemodChip::RunCommand() {
    SatDemodCommandRecord record{GetRegister(kRegOpcode), {}};
    uint8_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // Taking the count and zeroing it together keeps this command's arguments from being
        // counted into the next one.
        count = argsWritten_;
        argsWritten_ = 0;
    }
    for (uint8_t i = 1; i <= count; ++i) record.args.push_back(GetRegister(i));
    commands_.Append(record);
    const std::vector<uint8_t>& args = record.args;
    // The first argument selects the path; a command without arguments addresses path 0.
    const unsigned path = args.empty() ? 0 : args[0];
    const uint64_t now = platform::ClockNowNs();
    std::vector<uint8_t> reply;
    switch (record.opcode) {
    case kCmdTune: {
        if (path >= kMaxPaths || !PathFitted(path)) return;
        std::lock_guard lock(mutex_);
        PathState& p = pathState_[path];
        p.tunedAtNs = now;
        p.symbolRateKsps = BigEndian(args, layout_.tuneRateArg, 2);
        p.ifKhz = BigEndian(args, layout_.tuneIfArg, 3);
        p.code = (uint8_t)(BigEndian(args, layout_.tuneCodeArg, 1) & kCodeBits);
        p.counted = false;
        p.wasLocked = false;
        // The 24-bit IF in kHz can exceed 32 bits once in Hz, so it is multiplied in 64 bits and
        // capped. 1,200,000 kHz becomes 1.2 GHz.
        ownTuners_[path].Set((uint32_t)std::min<uint64_t>((uint64_t)p.ifKhz * 1000, UINT32_MAX));
        return;
    }
    case kCmdReadRate:
        // Reading the rate also acknowledges the new-lock flag that the lock register latches.
        if (path < kMaxPaths) {
            std::lock_guard lock(mutex_);
            pathState_[path].newLock = false;
        }
        PutBigEndian(reply, kChipRateM, 3);
        PutBigEndian(reply, kChipRateN, 3);
        break;
    case kCmdDiseqc:
    case kCmdDiseqcMore: Diseqc(args); return;
    case kCmdErrorCounters: {
        if (path >= kMaxPaths) return;
        // Asked before mutex_ is taken below, because Locked takes it too.
        const bool locked = Locked(path);
        const double ber = locked ? Receive(path).ber : 0.0;
        std::lock_guard lock(mutex_);
        PathState& p = pathState_[path];
        // A second argument of 1 restarts the window, so that same command reports 0 packets. 500
        // ms later a locked path reports 5000 packets, and at a BER of 0.0001 their 7,520,000 bits
        // give 752 errors.
        if (args.size() > 1 && args[1] == 1) p.errorWindowNs = now;
        const uint32_t packets = locked ? (uint32_t)((now - p.errorWindowNs) / kMs * kPacketsPerMs) : 0;
        PutBigEndian(reply, packets, 4);
        PutBigEndian(reply, (uint32_t)std::llround(packets * kBitsPerPacket * ber), 4);
        break;
    }
    case kCmdSearchResult: {
        if (layout_.resultRegister != 0 || path >= kMaxPaths) return;
        const Reception r = [&] {
            std::lock_guard lock(mutex_);
            return Receive(path);
        }();
        std::lock_guard lock(mutex_);
        PutBigEndian(reply, pathState_[path].ifKhz, 4);
        PutBigEndian(reply, pathState_[path].symbolRateKsps, 2);
        // The level is given in quarter dB steps: 60 dBuV reads as 240, and negative levels read
        // as 0.
        PutBigEndian(reply, (uint32_t)std::max(0, r.levelDbuV * 4), 2);
        break;
    }
    default: return;
    }
    // Replies begin in the register after the last argument: a command with one argument is
    // answered from register 2 on. Cases that return instead leave the registers untouched.
    Reply(count + 1u, reply);
}

// Gathers a message that may span several commands and sends it once complete. Without lengths,
// the part whose more-follows byte is 0 ends it; with lengths, the first packet discards any
// unfinished message and announces the total, and later packets add bytes until it is reached.
// Packets too short for their header are ignored.
void SatDemodChip::Diseqc(const std::vector<uint8_t>& args) {
    const uint8_t opcode = GetRegister(kRegOpcode);
    std::vector<uint8_t> message;
    {
        std::lock_guard lock(mutex_);
        size_t from = 0, count = 0;
        bool done = false;
        if (!layout_.packetsWithLength) {
            // {path, B, mode, A, more-follows, count, bytes}
            if (args.size() < 6) return;
            from = 6;
            count = args[5];
            done = args[4] == 0;
        } else if (opcode == kCmdDiseqc) {
            // {path, more-follows, B, mode, A, length, bytes}
            if (args.size() < 6) return;
            diseqcMessage_.clear();
            diseqcExpected_ = args[5];
            from = 6;
            count = args.size() - 6;
        } else {
            // {path, count, bytes}
            if (args.size() < 2) return;
            from = 2;
            count = args[1];
        }
        // The second bound keeps a count larger than the arguments actually sent from reading past
        // them.
        for (size_t i = from; i < from + count && i < args.size(); ++i) diseqcMessage_.push_back(args[i]);
        if (layout_.packetsWithLength) done = diseqcMessage_.size() >= diseqcExpected_;
        if (!done) return;
        // The swap also leaves diseqcMessage_ empty for the next message.
        message.swap(diseqcMessage_);
        // The message waits in the chip's buffer until the cable is free.
        const uint64_t now = platform::ClockNowNs();
        // Two 3-byte messages show the timing: the first starts at once and holds the cable for 3
        // byte times. A second one sent after 1 byte time starts at 3, keeps the buffer busy until
        // then, and the cable until 6.
        const uint64_t start = std::max(now, diseqcLineFreeNs_);
        diseqcBufferFreeNs_ = start;
        diseqcLineFreeNs_ = start + message.size() * DiseqcTransmitter::kByteNs;
    }
    diseqc_.Send(message, false, false);
}

uint8_t SatDemodChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    if (std::optional<uint8_t> own = ChipRegister(reg, stored)) return *own;
    if (reg == kRegGo) return stored;
    const uint16_t stride = layout_.statusStride;
    if (auto at = PathRegister(reg, layout_.lockRegister, 1, stride)) {
        CountLock(at->first);
        const bool locked = Locked(at->first);
        std::lock_guard lock(mutex_);
        PathState& p = pathState_[at->first];
        // Latched on the change from unlocked to locked as seen by successive reads, and kept
        // until the rate is read. A tune clears wasLocked, so the next lock raises it again.
        if (locked && !p.wasLocked && layout_.newLockBit) p.newLock = true;
        p.wasLocked = locked;
        return (uint8_t)((locked ? layout_.lockFlags : 0) | (p.newLock ? layout_.newLockBit : 0));
    }
    if (auto at = PathRegister(reg, layout_.levelRegister, 2, stride)) {
        const Reception r = [&] {
            std::lock_guard lock(mutex_);
            return Receive(at->first);
        }();
        const uint32_t level = r.carrier ? (uint32_t)std::clamp(r.levelDbuV * 4, 0, 0xFFFF) : 0;
        // High byte first: 60 dBuV is 240, read as 0x00 and then 0xF0.
        return at->second == 0 ? (uint8_t)(level >> 8) : (uint8_t)level;
    }
    if (auto at = PathRegister(reg, layout_.codeRegister, 1, stride))
        return (uint8_t)((stored & 0xC0) | CodeRateIndex(at->first));
    // All paths show the same ready bit, because the model has one DiSEqC buffer and cable.
    if (auto at = PathRegister(reg, layout_.diseqcReadyRegister, 1, layout_.diseqcStride))
        return (uint8_t)((stored & ~1) | (DiseqcReady() ? 1 : 0));
    auto counter = [&](unsigned path) {
        CountLock(path);
        std::lock_guard lock(mutex_);
        return pathState_[path].resultCounter;
    };
    // Must come before the result block, which in layout A also covers this register (0x47 + 6 =
    // 0x4D): only this way does reading it count a fresh lock.
    if (auto at = PathRegister(reg, layout_.counterRegister, 1, stride)) return counter(at->first);
    if (auto at = PathRegister(reg, layout_.resultRegister, kResultSpan, stride)) {
        // First: the tuned IF (kHz, 32 bits); second: the symbol rate;
        // third: the level.
        const unsigned path = at->first;
        std::vector<uint8_t> bytes;
        std::lock_guard lock(mutex_);
        PutBigEndian(bytes, pathState_[path].ifKhz, 4);
        PutBigEndian(bytes, pathState_[path].symbolRateKsps, 2);
        bytes.push_back(pathState_[path].resultCounter);
        PutBigEndian(bytes, (uint32_t)std::max(0, Receive(path).levelDbuV * 4), 2);
        return at->second == kCounterInResults ? pathState_[path].resultCounter : bytes[at->second];
    }
    return stored;
}

SatDemodAChip::SatDemodAChip() : SatDemodChip(kLayoutA, ImageChecksum(firmware::kSatDemodAFirmware), 3) {
    SetRevision(kDefaultRevision);
}

void SatDemodAChip::SetRevision(uint8_t code) { SetRegister(kRegRevision, (uint8_t)(code & 0x3F)); }

void SatDemodAChip::ChipRegisterWritten(uint16_t reg, uint8_t value) {
    // Every write with the low three bits set sums the program again, with the result ready at
    // once.
    if (reg == kRegChecksumControl && (value & 7) == 7) SetRegister(kRegChecksum, RunChecksum());
}

SatDemodBChip::SatDemodBChip(uint8_t dualPathCode, uint8_t variant)
    : SatDemodChip(kLayoutB, ImageChecksum(firmware::kSatDemodBFirmware), 2) {
    SetRegister(kRegDualPath, (uint8_t)(dualPathCode & 0x3F));
    SetRegister(kRegVariant, variant);
}

// Variant 0 has a smaller program memory, which limits both the download and the checksum run.
size_t SatDemodBChip::ProgramSize() const {
    return GetRegister(kRegVariant) == 0 ? kVariant0ProgramSize : SatDemodChip::ProgramSize();
}

// The second path exists only with a nonzero dual-path code; a tune for a path that is not fitted
// is ignored.
bool SatDemodBChip::PathFitted(unsigned path) const {
    return path == 0 || (path == 1 && (GetRegister(kRegDualPath) & 0x3F) != 0);
}

// Bit 1 comes up kChecksumRunNs after the run bit rose and drops when that bit is cleared. The sum
// itself is already in its register from the write that started the run.
std::optional<uint8_t> SatDemodBChip::ChipRegister(uint16_t reg, uint8_t stored) {
    if (reg != kRegChecksumReady) return std::nullopt;
    bool ready = false;
    {
        std::lock_guard lock(ModelMutex());
        ready = runBit_ && runStartedNs_ && !checksumStuck_.load() &&
                platform::ClockNowNs() - *runStartedNs_ >= kChecksumRunNs;
    }
    return (uint8_t)((stored & ~2) | (ready ? 2 : 0));
}

void SatDemodBChip::ChipRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg != kRegChecksumControl) return;
    const bool run = (value & 0x80) != 0;
    bool starts = false;
    {
        std::lock_guard lock(ModelMutex());
        // Only a rising run bit starts a checksum; writing it again while set neither sums again
        // nor restarts the ready delay.
        starts = run && !runBit_;
        runBit_ = run;
        if (starts) runStartedNs_ = platform::ClockNowNs();
    }
    // Called after the block above has released the mutex, since RunChecksum does its own locking.
    if (starts) SetRegister(kRegChecksum, RunChecksum());
}

// Feeds the path's stream output: the received carrier while the path is locked, nothing
// otherwise, so a new tune interrupts the stream for at least the lock delay.
std::optional<Transmitter> SatDemodChip::StreamingCarrier(unsigned path) const {
    if (!Locked(path)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return Receive(path).carrier;
}

} // namespace ocq::sim
