/*
 * Models an encoder chip as its I2C master sees it, together with the stream it puts out. Written
 * bytes gather in transfer_ until the stop, when they run as a command or are checked and stored
 * as a register, table or memory write. A read is answered from a copy prepared when the chip is
 * addressed. The start command turns the stored registers into settings for a stream generator,
 * and Produce draws bytes from that generator while the chip encodes and its output is selected.
 * Calls from outside take mutex_; the helpers ending in Locked expect it to be held already.
 */
#include "sim/encoders/I2cEncoderChip.h"

#include "platform/device/Clock.h"

#include <algorithm>

namespace ocq::sim {

namespace {

constexpr size_t kVersionBytes = 12;
// Injected fault bits that an abort command drops; others stay until ClearStatusBits.
constexpr uint16_t kAbortClears = 0x0010 | 0x0800;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// What the chip accepts in a register write: the register, its data length
// (the bytes after the register byte) and, for a setting, the largest value
// its first byte may take. A write outside these is refused: the error bit
// rises and the register keeps its value.
struct RegisterRule {
    uint8_t reg;
    uint8_t length;   // 0: checked on its own (tables, memory, matrices)
    uint8_t maxFirst; // 0xFF: any
};

// A register without an entry is refused. {0x41, 1, 3} takes one data byte from 0 to 3, {0x44, 2,
// 0xFF} two bytes of any value.
constexpr RegisterRule kRegisterRules[] = {
    {0x08, 1, 0xFF}, {0x30, 1, 0xFF}, {0x31, 1, 0xFF}, {0x32, 1, 0xFF}, {0x33, 1, 0xFF}, {0x34, 1, 0xFF},
    {0x40, 1, 1},    {0x41, 1, 3},    {0x42, 1, 0xFF}, {0x43, 1, 0xFF}, {0x44, 2, 0xFF}, {0x45, 2, 0xFF},
    {0x46, 1, 2},    {0x50, 1, 2},    {0x51, 4, 0xFF}, {0x52, 3, 0xFF}, {0x53, 1, 1},    {0x54, 16, 0xFF},
    {0x55, 1, 0xFF}, {0x70, 1, 1},    {0x71, 1, 1},    {0x72, 2, 3},    {0x77, 2, 0xFF}, {0x78, 1, 0xFF},
    {0x79, 128, 0xFF}, {0x7B, 1, 1},  {0x7C, 1, 1},    {0x7D, 1, 0xFF}, {0x80, 2, 0xFF}, {0x81, 2, 0xFF},
    {0x82, 1, 0xFF}, {0x83, 1, 0xFF}, {0x84, 1, 0xFF}, {0x90, 1, 1},    {0x91, 1, 0xFF}, {0x92, 1, 0xFF},
    {0x93, 1, 0xFF}, {0x94, 1, 1},    {0x95, 1, 1},    {0x96, 1, 0xFF}, {0xA4, 1, 1},    {0xB0, 1, 5},
    {0xB1, 2, 0xFF}, {0xB2, 2, 0xFF}, {0xB3, 1, 0xFF}, {0xB4, 1, 0xFF}, {0xB5, 1, 0xFF}, {0xB6, 1, 0xFF},
    {0xC0, 2, 0xFF}, {0xC1, 2, 0xFF}, {0xC2, 0, 0xFF}, {0xC3, 1, 0xFF}, {0xC4, 2, 0xFF}, {0xD0, 1, 0xFF},
    {0xE0, 0, 0xFF}, {0xE1, 0, 0xFF}, {0xF6, 2, 0xFF},
};

// Whether the chip takes the write [reg, data...].
bool Accepted(const std::vector<uint8_t>& write) {
    // The write must not be empty. FinishWriteLocked passes at least two bytes, as it handles
    // single bytes itself.
    const uint8_t reg = write[0];
    const size_t length = write.size() - 1;
    const RegisterRule* rule = nullptr;
    for (const RegisterRule& r : kRegisterRules)
        if (r.reg == reg) rule = &r;
    if (!rule) return false;
    switch (reg) {
    case 0xC2: return length >= 2;                 // table number, then a packet's start
    case 0xE0: return length >= 5;                 // 4-byte address, then data
    case 0xE1: return length == 4 || length == 5;  // 4-byte address (and a length)
    default: break;
    }
    // Entries with length 0 have returned above, so a match here means at least one data byte and
    // write[1] exists.
    if (length != rule->length) return false;
    const uint8_t first = write[1];
    if (first > rule->maxFirst) return false;
    // Second check for registers whose valid values have gaps or a lower bound: 0xB0 passes the
    // limit of 5 with 2 or 3, yet is refused here.
    switch (reg) {
    case 0x72: return first >= 1 && write[2] >= 1 && write[2] <= 19; // M 1..3, N 1..19
    case 0xB0: return first == 0 || first == 1 || first == 4 || first == 5;
    case 0xD0: return first == 0x81 || first == 0x88;
    default: return true;
    }
}

} // namespace

I2cEncoderChip::I2cEncoderChip(uint16_t version) : version_(version) {}

void I2cEncoderChip::SetVersion(uint16_t version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}

// Raised bits add to those already set and show in the status word until they are cleared or an
// abort drops them.
void I2cEncoderChip::SetStatusBits(uint16_t bits) {
    std::lock_guard lock(mutex_);
    faults_ |= bits;
}

void I2cEncoderChip::ClearStatusBits(uint16_t bits) {
    std::lock_guard lock(mutex_);
    faults_ &= (uint16_t)~bits;
}

void I2cEncoderChip::SetNoiseLevel(uint8_t level) {
    std::lock_guard lock(mutex_);
    noise_ = level;
}

// The pointer is kept without ownership, so the signal must outlive its use by the chip and its
// encoder. Null counts as an input with a picture.
void I2cEncoderChip::SetInput(const VideoSignal* input) {
    std::lock_guard lock(mutex_);
    input_ = input;
}

// The status word compares times when it is read, so a new value also applies to the command given
// last.
void I2cEncoderChip::SetCommandTimeNs(uint64_t ns) {
    std::lock_guard lock(mutex_);
    commandNs_ = ns;
}

bool I2cEncoderChip::Encoding() const {
    std::lock_guard lock(mutex_);
    return encoding_;
}

// Gives a copy of the data bytes without the register number, or nullopt if no accepted write
// stored any. Table packets and memory writes are kept apart and don't appear here.
std::optional<std::vector<uint8_t>> I2cEncoderChip::Register(uint8_t reg) const {
    std::lock_guard lock(mutex_);
    auto it = registers_.find(reg);
    if (it == registers_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::vector<uint8_t>> I2cEncoderChip::Table(uint8_t number) const {
    std::lock_guard lock(mutex_);
    auto it = tables_.find(number);
    if (it == tables_.end()) return std::nullopt;
    return it->second;
}

// Lists the commands in the order given, refused starts included.
std::vector<uint8_t> I2cEncoderChip::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

uint64_t I2cEncoderChip::StreamBytes() const {
    std::lock_guard lock(mutex_);
    return streamBytes_;
}

// Opens a transfer in either direction and acknowledges it. A write that ends in a repeated START
// instead of a stop never reaches FinishWriteLocked: it is neither run as a command nor checked
// nor stored, and for a read it serves as the request.
bool I2cEncoderChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    if (read) {
        // A repeated START after a register byte: the write chose what is read.
        PrepareReadLocked();
        // Cleared after the answer is prepared, because PrepareReadLocked takes the request from
        // transfer_.
        transfer_.clear();
        reading_ = true;
    } else {
        transfer_.clear();
        reading_ = false;
    }
    return true;
}

bool I2cEncoderChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    transfer_.push_back(value);
    return true;
}

uint8_t I2cEncoderChip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    // Past the end of the answer, or with no answer, the master reads 0xFF, as from a released
    // bus.
    return readAt_ < readData_.size() ? readData_[readAt_++] : 0xFF;
}

void I2cEncoderChip::OnStop() {
    std::lock_guard lock(mutex_);
    // A write that sent just the address has no bytes and is ignored, which lets FinishWriteLocked
    // use transfer_[0] unchecked.
    if (!reading_ && !transfer_.empty()) FinishWriteLocked();
    transfer_.clear();
    reading_ = false;
}

void I2cEncoderChip::FinishWriteLocked() {
    writes_.Append(transfer_);
    // Kept so that a read in a later transaction, after the stop, still knows what was asked for.
    request_ = transfer_;
    const uint8_t reg = transfer_[0];
    // A single byte is a command or just selects the register to read next. Either way the error
    // state of the last register write stays.
    if (transfer_.size() == 1) {
        if (reg == kCmdStop || reg == kCmdStart || reg == kCmdAbort) CommandLocked(reg);
        return;
    }
    // Every register write is checked against the chip's map; the error bit
    // tells the outcome of the last one.
    writeRefused_ = !Accepted(transfer_);
    // A refused write still stands in the log and in request_, but changes no stored value.
    if (writeRefused_) return;
    if (reg == kRegMemoryRead) {
        // A read request: the read that follows answers it.
    } else if (reg == kRegTable) {
        // Replaces the whole earlier packet of that number.
        tables_[transfer_[1]].assign(transfer_.begin() + 2, transfer_.end());
    } else if (reg == kRegMemoryWrite && transfer_.size() >= 5) {
        const uint32_t address = BigEndian32(&transfer_[1]);
        // The data starts behind the register byte and four address bytes, so transfer_[5] lands
        // at the address itself and transfer_[6] one above.
        for (size_t i = 5; i < transfer_.size(); ++i) memory_[address + (uint32_t)(i - 5)] = transfer_[i];
    } else {
        registers_[reg].assign(transfer_.begin() + 1, transfer_.end());
    }
}

// Fixes the whole answer at the moment of addressing, so the bytes of one read belong together
// even if the state changes meanwhile. Bytes written just before a repeated START take precedence
// over the last finished write. An unknown register leaves the answer empty.
void I2cEncoderChip::PrepareReadLocked() {
    readData_.clear();
    readAt_ = 0;
    const std::vector<uint8_t>& request = transfer_.empty() ? request_ : transfer_;
    if (request.empty()) return;
    const uint8_t reg = request[0];
    switch (reg) {
    case kRegStatus:
        readData_.push_back(encoding_ ? kStatusEncoding : kStatusStopped);
        break;
    case kRegStatusWord: {
        const uint16_t word = StatusWordLocked();
        readData_ = {(uint8_t)(word >> 8), (uint8_t)word};
        break;
    }
    case kRegVersion:
        readData_.assign(kVersionBytes, 0);
        // Splits the version at its lowest hex digit: 0x23 reads as 2 and 3. The remaining bytes
        // stay 0.
        readData_[0] = (uint8_t)(version_ >> 4);
        readData_[1] = (uint8_t)(version_ & 0x0F);
        break;
    case kRegMemoryRead:
        // A request made by repeated START has not passed Accepted, so its length is checked here.
        if (request.size() >= 5) {
            const std::array<uint8_t, 4> word = MemoryWordLocked(BigEndian32(&request[1]));
            readData_.assign(word.begin(), word.end());
        }
        break;
    default:
        break;
    }
}

// The error bit joins two causes: a refused start, held until the next command, and a refused
// register write, held until the next one is accepted. The done bit is worked out at each read
// from the time of the last command, so it is absent before the first command and while one is
// running.
uint16_t I2cEncoderChip::StatusWordLocked() const {
    uint16_t word = faults_ | (refused_ || writeRefused_ ? kWordError : 0);
    if (!commands_.empty() && platform::ClockNowNs() >= commandAt_ + commandNs_) word |= kWordDone;
    return word;
}

// Bytes never written read as 0. The noise address gives the set level whatever was written there.
std::array<uint8_t, 4> I2cEncoderChip::MemoryWordLocked(uint32_t address) const {
    if (address == kNoiseAddress) return {0, 0, 0, noise_};
    std::array<uint8_t, 4> word{};
    for (uint32_t i = 0; i < 4; ++i) {
        auto it = memory_.find(address + i);
        if (it != memory_.end()) word[i] = it->second;
    }
    return word;
}

void I2cEncoderChip::CommandLocked(uint8_t command) {
    commands_.push_back(command);
    // Time and log entry are taken before the outcome is known, so a refused start also becomes
    // done after commandNs_.
    commandAt_ = platform::ClockNowNs();
    refused_ = false;
    switch (command) {
    case kCmdStart: {
        if (!OutputRegistersAgreeLocked()) {
            refused_ = true;
            encoding_ = false;
            break;
        }
#if OCQ_HAVE_LIBAV
        const std::optional<AvEncoderSettings> settings = EncoderSettingsLocked();
        // A generator with equal settings is kept, so a stop and start resumes its stream instead
        // of beginning a new one.
        if (settings && (!encoder_ || encoder_->Settings() != *settings)) {
            const VideoSignal* input = input_;
            // Captures the pointer by value and not `this`, so the callback touches no member that
            // mutex_ guards.
            encoder_ = std::make_unique<AvProgramEncoder>(
                *settings, [input] { return !input || input->CarriesPicture(); });
        }
#else
        const std::optional<EncoderStreamSettings> settings = StreamSettingsLocked();
        // The comparison covers the table packets too, so for a transport stream a changed table
        // makes a new stream at the next start.
        if (settings && (!stream_ || stream_->Settings() != *settings))
            stream_ = std::make_unique<EncoderStream>(*settings);
#endif
        encoding_ = true;
        break;
    }
    case kCmdAbort:
        faults_ &= (uint16_t)~kAbortClears;
        encoding_ = false;
        break;
    default:
        encoding_ = false;
        break;
    }
}

// Checks that the two single-medium flags fit the output format. The audio format needs audio-only
// set and video-only clear, the video format the reverse, and other formats need both clear. A
// missing flag register counts as clear.
bool I2cEncoderChip::OutputRegistersAgreeLocked() const {
    auto format = registers_.find(kRegOutputFormat);
    if (format == registers_.end() || format->second.empty()) return true; // nothing to make yet
    auto flag = [this](uint8_t reg) {
        auto it = registers_.find(reg);
        return it != registers_.end() && !it->second.empty() && it->second[0] == 1;
    };
    const bool noPicture = flag(kRegAudioOnly), noSound = flag(kRegVideoOnly);
    switch (format->second[0]) {
    case kFormatAudio: return noPicture && !noSound;
    case kFormatVideo: return noSound && !noPicture;
    default: return !noPicture && !noSound;
    }
}

// Gives nullopt while format or rate is missing, and for formats other than transport and program,
// which EncoderStream doesn't make.
std::optional<EncoderStreamSettings> I2cEncoderChip::StreamSettingsLocked() const {
    auto format = registers_.find(kRegOutputFormat);
    auto rate = registers_.find(kRegTotalRate);
    if (format == registers_.end() || format->second.empty() || rate == registers_.end() || rate->second.size() < 2)
        return std::nullopt;
    EncoderStreamSettings settings;
    if (format->second[0] == kFormatTransport)
        settings.kind = EncoderStreamKind::Transport;
    else if (format->second[0] == kFormatProgram)
        settings.kind = EncoderStreamKind::Program;
    else
        return std::nullopt;
    // The register counts kbit/s, high byte first: 1B 58 is 7000, so 7000000 bit/s. A rate of 0 is
    // stopped here because the EncoderStream constructor throws on it.
    settings.bitRate = ((uint64_t)rate->second[0] << 8 | rate->second[1]) * 1000;
    if (settings.bitRate == 0) return std::nullopt;
    auto line = registers_.find(kRegLineStandard);
    settings.ntsc = line != registers_.end() && !line->second.empty() && line->second[0] == 1;
    // Tables are left out for a program stream, so writing one doesn't make its settings differ.
    if (settings.kind == EncoderStreamKind::Transport)
        for (const auto& [number, packet] : tables_) settings.tables.push_back(packet);
    return settings;
}

// 0 stands for both a missing register and a stored zero; the callers treat the two alike.
uint64_t I2cEncoderChip::RegisterWordLocked(uint8_t reg) const {
    auto it = registers_.find(reg);
    if (it == registers_.end() || it->second.size() < 2) return 0;
    return (uint64_t)it->second[0] << 8 | it->second[1];
}

std::optional<AvEncoderSettings> I2cEncoderChip::EncoderSettingsLocked() const {
    auto format = registers_.find(kRegOutputFormat);
    if (format == registers_.end() || format->second.empty()) return std::nullopt;
    AvEncoderSettings settings;
    switch (format->second[0]) {
    case kFormatTransport: settings.kind = AvOutputKind::Transport; break;
    case kFormatProgram: settings.kind = AvOutputKind::Program; break;
    case kFormatVideo: settings.kind = AvOutputKind::VideoElementary; break;
    case kFormatAudio: settings.kind = AvOutputKind::AudioElementary; break;
    default: return std::nullopt;
    }
    settings.totalBitRate = RegisterWordLocked(kRegTotalRate) * 1000;
    if (settings.totalBitRate == 0) return std::nullopt;
    if (settings.kind == AvOutputKind::Transport) {
        // The multiplexer carries the program of the tables it was given;
        // without a valid PAT and PMT it has nothing to send.
        settings.program = ReadTransportProgram(tables_);
        if (!settings.program) return std::nullopt;
    }
    settings.videoBitRate = RegisterWordLocked(kRegVideoRate) * 1000;
    // Without a video rate the video takes nine tenths of the total: 7000000 gives 6300000.
    if (settings.videoBitRate == 0) settings.videoBitRate = settings.totalBitRate * 9 / 10;
    auto line = registers_.find(kRegLineStandard);
    settings.ntsc = line != registers_.end() && !line->second.empty() && line->second[0] == 1;
    const uint32_t lines = settings.ntsc ? 480 : 576;
    auto size = registers_.find(kRegPictureSize);
    // A missing size register counts as 0 and so gives full width, 720.
    switch (size != registers_.end() && !size->second.empty() ? size->second[0] : 0) {
    case 1: settings.width = 352; settings.height = lines; break;
    case 2: settings.width = 480; settings.height = lines; break;
    // Half the lines: 352 x 288, or 352 x 240 for NTSC.
    case 3: settings.width = 352; settings.height = lines / 2; break;
    default: settings.width = 720; settings.height = lines; break;
    }
    auto structure = registers_.find(kRegStructure);
    // A second byte of 0 leaves both fields at their defaults; otherwise the anchor distance is
    // raised to at least 1.
    if (structure != registers_.end() && structure->second.size() >= 2 && structure->second[1] != 0) {
        settings.anchorDistance = std::max<uint32_t>(1, structure->second[0]);
        settings.gopSize = structure->second[1];
    }
    auto audio = registers_.find(kRegAudioRate);
    settings.audioBitRate = audio != registers_.end() && !audio->second.empty() && audio->second[0] == 1 ? 384000 : 256000;
    return settings;
}

// Returns false when the chip isn't encoding, has no generator or its output isn't selected. The
// generator is not asked in those cases, so its stream keeps its place and streamBytes_ stays
// unchanged.
bool I2cEncoderChip::Produce(size_t bytes, std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    auto select = registers_.find(kRegOutputSelect);
    const bool selected = select != registers_.end() && !select->second.empty() && select->second[0] == kOutputSelected;
#if OCQ_HAVE_LIBAV
    // The generator comes last in the condition because calling it may move the stream on.
    if (!encoding_ || !encoder_ || !selected || !encoder_->Produce(bytes, out)) return false;
#else
    if (!encoding_ || !stream_ || !selected) return false;
    stream_->Produce(bytes, out);
#endif
    streamBytes_ += bytes;
    return true;
}

// Gives 0 while nothing is being encoded. The output selection plays no part here, unlike in
// Produce.
uint64_t I2cEncoderChip::BitRate() const {
    std::lock_guard lock(mutex_);
#if OCQ_HAVE_LIBAV
    // An elementary stream leaves the chip at its own rate.
    if (!encoding_ || !encoder_) return 0;
    const AvEncoderSettings& settings = encoder_->Settings();
    if (settings.kind == AvOutputKind::VideoElementary) return settings.videoBitRate;
    // The chip codes the sound as it comes in: no faster than its audio rate.
    if (settings.kind == AvOutputKind::AudioElementary) return settings.audioBitRate;
    return settings.totalBitRate;
#else
    return encoding_ && stream_ ? stream_->Settings().bitRate : 0;
#endif
}

} // namespace ocq::sim
