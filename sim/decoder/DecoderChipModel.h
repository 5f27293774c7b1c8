// Device model of the external analog decoder chip of decoder variants 1
// and 3: an I2C slave with 64 K 8-bit registers behind a 16-bit sub-address
// (sent high byte first, auto-incrementing), every register write logged.
//
// What the chip does besides storing bytes:
//  - its I2C gate: register 0x0523 bit 0 opens Gate(), behind which a board
//    or test attaches devices of the chip's own bus;
//  - video status registers composed from the signal the test sets
//    (DecoderSignal): 0x00CC, 0x00CE, 0x00CF, 0x00EC, 0x00EB bits 5..3,
//    0x0074/0x0075 (noise), 0x007D; writes to them are logged, reads answer
//    the signal;
//  - an interrupt output line (SetInterruptOutput): asserted while a test
//    holds it (SetInterruptLine) or a block has an enabled event pending;
//    its listener hears every change, outside the model's lock;
//  - variant 1: identification 0x0002 and 0x0006 (0x4C28, most significant
//    byte first), the revision word 0x0630..0x0632 (least significant byte
//    first; default 0xA22011), the audio page 0x0600..0x06FF behind a
//    mailbox (status 0x0780: bit 0 ready for a command, bit 1 read data
//    ready, bit 3 error; a 3-byte command at 0x07A0 latches the addressed
//    audio word into 0x07A4..0x07A7; writes to 0x06xx land only while the
//    mailbox is ready; writing bits 16 and 17 of 0x0784 recovers from an
//    error, those bits clear themselves), and its I2C master (0x0520 result,
//    0x0522 configuration, 0x0524 status: bit 5 busy, bit 4 error; a message
//    ending at 0x0535 is carried out on Downstream() when 0x0535 is written,
//    read data is placed just below 0x0534);
//  - variant 3: the audio page's ready bits 1 and 2 in 0x0780.
// Fault switches: wrong identification, another revision, mailbox never
// ready or in error, master stuck (a transfer it starts never finishes) or
// failing (error status),
// audio page never ready (variant 3).
//
// Parts of the model that behave beyond storing bytes are DecoderModelBlocks
// that claim their registers. A variant-1 chip comes with three: its
// interrupt unit (DecoderInterruptBlock1: field, lock and timing events and
// the two-level interrupt registers), its video registers
// (DecoderVideoBlock1: core, scaler, stream port and output formatter, with
// the lock mode switching where the video status is reported), its infrared
// receiver and transmitter (DecoderIrBlock1) and its audio section (DecoderAudioBlock1: status words from a test sound, the audio
// processor's memory). A variant-3 chip comes with its interrupt block
// (DecoderInterruptBlock3), its input multiplexer (DecoderVideoBlock3: a
// signal per input, the selected one reported) and the same audio section,
// whose status words it reads directly from the audio page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/i2c/I2cGate.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/source/SignalInput.h"

namespace ocq::sim {

enum class DecoderChipVariant : uint8_t { Variant1 = 1, Variant3 = 3 };

// The input signal as the chip's status registers report it.
struct DecoderSignal {
    bool present = false;          // a signal at the input (0x00EC bit 6)
    uint8_t lockValue = 0;         // 0x00CC bits 2..0 (0..7)
    uint8_t lockBits = 0x06;       // 0x00CF bits 2..0; bit 0 locked (0x00EC bit 0)
    uint8_t standard = 0;          // 0x00CE bits 4..2, the detected standard value
    bool sixtyFields = false;      // 0x00CE bit 5 and 0x00EC bit 5
    bool colour = false;           // 0x00CE bits 1..0: 3 colour found, 1 without, 0 no signal
    uint8_t componentStandard = 0; // 0x00EB bits 5..3
    uint16_t noise = 0;            // 10 bits: 0x0074 bits 3..0 high, 0x0075 bits 7..2 low
    uint8_t statusFields = 0;      // 0x007D: two 3-bit fields in bits 7..5 and 4..2
};

class DecoderChipModel;
class DecoderInterruptBlock1;
class DecoderVideoBlock1;
class DecoderAudioBlock1;
class DecoderIrBlock1;
class DecoderInterruptBlock3;
class DecoderVideoBlock3;

// A block of the chip's registers that a part of the model handles itself.
// Calls come under the model's lock; a block may call the model back.
class DecoderModelBlock {
public:
    virtual ~DecoderModelBlock() = default;
    virtual bool Handles(uint16_t reg) const = 0;
    // The value a bus read of a handled register answers; stored is what the
    // chip would answer without the block: the register's byte, or the
    // status it composes from the signal.
    virtual uint8_t Read(uint16_t reg, uint8_t stored) { return stored; }
    // After a bus write of a handled register was stored.
    virtual void Written(uint16_t reg, uint8_t value) {}
    // False while the block refuses bus writes to a handled register (the
    // chip then NAKs the byte and stores nothing).
    virtual bool Accepts(uint16_t reg) const { return true; }
    // The test changed the input signal.
    virtual void SignalChanged(const DecoderSignal& before, const DecoderSignal& after) {}
    // True while the block holds the chip's interrupt line asserted.
    virtual bool InterruptPending() const { return false; }
};

// The chip's picture output is the video signal of the bridge input behind
// it: the decoded picture's field timing while a signal is present; without
// one the chip runs its fields by itself at the last field rate it had and
// puts out black.
class DecoderChipModel : public I2cDevice, public VideoSignal {
public:
    static constexpr uint16_t kChipIdA = 0x0002, kChipIdB = 0x0006;
    static constexpr uint16_t kNoiseHigh = 0x0074, kNoiseLow = 0x0075, kStatusFields = 0x007D;
    static constexpr uint16_t kSignalStatus = 0x00CC, kStandardStatus = 0x00CE, kLockStatus = 0x00CF;
    static constexpr uint16_t kLockMode = 0x00E7, kComponentStandard = 0x00EB, kModeStatus = 0x00EC;
    static constexpr uint16_t kPower0508 = 0x0508, kPower0509 = 0x0509, kPower050A = 0x050A;
    static constexpr uint16_t kClock0518 = 0x0518;
    static constexpr uint16_t kMasterResult = 0x0520, kMasterConfig = 0x0522, kGate = 0x0523,
                              kMasterStatus = 0x0524, kMasterDevice = 0x0534, kMasterLengths = 0x0535;
    static constexpr uint16_t kAudioPageFirst = 0x0600, kAudioPageLast = 0x06FF;
    static constexpr uint16_t kRevision = 0x0630;
    static constexpr uint16_t kMailboxStatus = 0x0780, kMailboxControl = 0x0784,
                              kMailboxCommand = 0x07A0, kMailboxData = 0x07A4, kClockControl07AC = 0x07AC;
    static constexpr uint16_t kChipId = 0x4C28;
    static constexpr uint32_t kDefaultRevision = 0xA22011;
    // Master status bits and result codes.
    static constexpr uint8_t kMasterBusy = 0x20, kMasterError = 0x10;
    static constexpr uint8_t kMasterOk = 0, kMasterAddressNak = 0x0A, kMasterDataNak = 0x0B,
                             kMasterBusStuck = 0x0C;
    // Reads of 0x0524 that still show busy after a transfer started.
    static constexpr unsigned kMasterBusyReads = 2;

    explicit DecoderChipModel(DecoderChipVariant variant);
    ~DecoderChipModel() override;
    DecoderChipModel(const DecoderChipModel&) = delete;
    DecoderChipModel& operator=(const DecoderChipModel&) = delete;

    DecoderChipVariant Variant() const { return variant_; }

    std::optional<VideoFieldTiming> FieldTiming() const override;
    bool CarriesPicture() const override;

    // Register bytes as stored, without bus side effects.
    uint8_t Register(uint16_t reg) const;
    void SetRegister(uint16_t reg, uint8_t value);
    // Consecutive registers, least significant byte first.
    uint32_t RegisterWord(uint16_t reg, unsigned bytes) const;
    void SetRegisterWord(uint16_t reg, uint32_t value, unsigned bytes);

    // Every register write received over the bus, in order.
    TransactionLog<RegisterWrite>& Writes() { return writes_; }
    // Write transfers (START ... STOP with at least one written byte).
    uint64_t WriteTransfers() const;

    I2cGate& Gate() { return gate_; }
    // The bus behind the chip's own I2C master (variant 1).
    I2cBus& Downstream() { return downstream_; }

    void SetSignal(const DecoderSignal& signal);
    DecoderSignal Signal() const;
    // The same for a block that holds the model's lock (inside its Written
    // or an Update): the blocks hear the change, the line follows when the
    // access or update ends.
    void ApplySignalLocked(const DecoderSignal& signal);

    // The interrupt output: the callback hears every change of the line,
    // in order, never under the model's lock. An owner whose listener goes
    // before the chip clears it first: once the call returns, the old
    // listener is not called any more.
    using InterruptOutput = std::function<void(bool asserted)>;
    void SetInterruptOutput(InterruptOutput output);
    // Holds the line asserted (a test's own source) or lets it go.
    void SetInterruptLine(bool asserted);
    // The line as the chip drives it: held, or a block's event pending.
    bool InterruptLine() const;

    // A block added later takes the registers it claims from earlier ones.
    void AddBlock(DecoderModelBlock& block);
    // Runs a block's own change (an event it raises on the clock) under the
    // model's lock, then lets the interrupt line follow.
    void Update(const std::function<void()>& change);

    // The variant-1 chip's own blocks (null on a variant-3 chip).
    DecoderInterruptBlock1* Interrupts() { return interrupts_.get(); }
    DecoderVideoBlock1* Video() { return video_.get(); }
    DecoderIrBlock1* Infrared() { return ir_.get(); }
    // The audio section of either variant.
    DecoderAudioBlock1* Audio() { return audio_.get(); }
    // The variant-3 chip's own blocks (null on a variant-1 chip).
    DecoderInterruptBlock3* Interrupts3() { return interrupts3_.get(); }
    DecoderVideoBlock3* Inputs3() { return inputs3_.get(); }

    // Fault switches.
    void SetWrongIdentification(bool wrong);
    void SetRevision(uint32_t code);
    void SetMailboxNeverReady(bool never);
    // Sets the mailbox's error bit; a recovery clears it unless sticky.
    void SetMailboxError(bool error, bool sticky = false);
    void SetMasterStuck(bool stuck);
    void SetMasterFailing(bool failing);
    void SetAudioPageNeverReady(bool never);

    // I2cDevice
    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    uint8_t ReadLocked(uint16_t reg);
    void WriteLocked(uint16_t reg, uint8_t value);
    bool ComposeStatus(uint16_t reg, uint8_t* value) const;
    uint8_t MailboxStatusLocked() const;
    void MailboxCommandLocked();
    void RecoverLocked();
    void StartMasterLocked();
    DecoderModelBlock* BlockFor(uint16_t reg) const;
    bool LineLocked() const;
    // Reports the line to the output when it changed; called with the
    // model's lock not held.
    void FlushLine();

    const DecoderChipVariant variant_;
    mutable std::recursive_mutex mutex_;
    std::vector<uint8_t> registers_;
    uint16_t pointer_ = 0;
    unsigned subAddressSeen_ = 0;
    bool transferWrote_ = false;
    uint64_t writeTransfers_ = 0;
    TransactionLog<RegisterWrite> writes_;
    I2cGate gate_;
    I2cBus downstream_;
    DecoderSignal signal_;
    bool freeRunSixtyFields_ = false; // the field rate the chip runs at without a signal
    InterruptOutput output_;
    bool line_ = false;     // held by SetInterruptLine
    bool reported_ = false; // the level the output last heard
    unsigned depth_ = 0;    // nesting of Update on the lock's owner
    std::mutex outputMutex_; // keeps the output's calls in order
    std::vector<DecoderModelBlock*> blocks_;
    std::unique_ptr<DecoderInterruptBlock1> interrupts_;
    std::unique_ptr<DecoderVideoBlock1> video_;
    std::unique_ptr<DecoderAudioBlock1> audio_;
    std::unique_ptr<DecoderIrBlock1> ir_;
    std::unique_ptr<DecoderInterruptBlock3> interrupts3_;
    std::unique_ptr<DecoderVideoBlock3> inputs3_;

    bool wrongId_ = false;
    bool mailboxNeverReady_ = false;
    bool mailboxError_ = false;
    bool mailboxErrorSticky_ = false;
    bool dataReady_ = false;
    bool masterStuck_ = false;
    bool masterHung_ = false; // a transfer started while stuck: busy until the switch is cleared
    bool masterFailing_ = false;
    unsigned masterBusyReads_ = 0;
    bool audioNeverReady_ = false;
};

} // namespace ocq::sim
