// The LNB supply regulator beside the satellite tuner: one-byte writes,
// decoded by the board's layout kind into supply on/off, 13/18 V and (kind
// 3) the tone, and reported to the dish.
//   kind 1:       1xxxxxxx: bit 2 supply, bit 3 high voltage;
//   kinds 0, 2:   011xxxxx (A): bit 1 supply, bit 2 high voltage, bit 4
//                 the regulator's tone (reported to the dish when it
//                 changes);
//                 11xxxxxx (B): bit 2 supply, bit 3 high voltage;
//   kind 3:       011xxxxx (C3): bit 4 supply, bit 1 high voltage;
//                 000xxxxx: bit 4 the tone; 001xxxxx (C1) and 0101xxxx (C2)
//                 set-up bytes.
// Writes of another shape, or longer than one byte, are logged and ignored.
// Fault switch: RefuseWrites makes the chip refuse (not acknowledge) the
// address of a number of write transfers after letting some through, so
// those writes fail on the bus and change nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"

namespace ocq::sim {

class DishControl;

class LnbRegulatorChip : public I2cDevice {
public:
    explicit LnbRegulatorChip(int kind) : kind_(kind) {}

    // The dish the supply feeds; null detaches.
    void SetDish(DishControl* dish);
    int Kind() const { return kind_; }
    bool Supply() const;
    bool VoltageHigh() const;
    TransactionLog<std::vector<uint8_t>>& Transfers() { return transfers_; }

    // The next `pass` write transfers are taken, the `refuse` after them
    // refused; then the chip answers again.
    void RefuseWrites(uint32_t pass, uint32_t refuse);

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    void Decode(uint8_t value);  // under mutex_

    const int kind_;
    mutable std::mutex mutex_;
    DishControl* dish_ = nullptr;
    bool supply_ = false;
    bool high_ = false;
    bool tone_ = false;        // kinds 0 and 2: bit 4 of the last A byte
    std::vector<uint8_t> pending_;
    bool writing_ = false;
    uint32_t passBeforeRefusing_ = 0;
    uint32_t writesToRefuse_ = 0;
    TransactionLog<std::vector<uint8_t>> transfers_;
};

} // namespace ocq::sim
