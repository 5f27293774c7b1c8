// A CSerialBus for demodulator tests: it runs every call as one transaction
// on the I2C bus model (as the bridge's I2C master would) and, when told to,
// answers with a chosen status instead of the transfer's own.
//
// The callers split bus results in two: some steps count only 9 and above as
// a failure (1 to 8 are warnings that count as success), others any non-zero
// result. So an injected status below 9 still carries the transfer out, and
// one of 9 or more does not, as a failed transfer would. A transfer the model
// refuses (NAK, stuck bus) answers 31.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "driver/common/ResultCodes.h"
#include "driver/frame/buses/BusInterface.h"
#include "sim/i2c/I2cBus.h"

namespace ocq::test {

class StatusInjectingBus : public CSerialBus {
public:
    static constexpr uint32_t kForever = 0xFFFFFFFFu;

    struct Call {
        bool read;                   // WriteRead (true) or Write
        UCHAR address;
        std::vector<UCHAR> written;
        ULONG readLength;
        RESULT result;
    };

    explicit StatusInjectingBus(sim::I2cBus& bus) : bus_(bus) {}

    // After `skip` more calls, the next `count` calls answer `status`.
    void Inject(RESULT status, uint32_t skip = 0, uint32_t count = kForever) {
        status_ = status;
        skip_ = skip;
        remaining_ = count;
    }
    void ClearInjection() { remaining_ = 0; }

    // Recorded with the number of calls made before it; answers 19 as the
    // driver's serial buses do.
    RESULT SetSpeed(ULONG mode) override {
        speeds.push_back({mode, calls.size()});
        return RES_NOT_SUPPORTED;
    }
    RESULT Write(UCHAR address, const UCHAR* data, ULONG length) override {
        return Run(false, address, data, length, nullptr, 0);
    }
    RESULT WriteRead(UCHAR address, const UCHAR* writeData, ULONG writeLength, UCHAR* readBuffer,
                     ULONG readLength) override {
        return Run(true, address, writeData, writeLength, readBuffer, readLength);
    }

    struct SpeedChange {
        ULONG mode;
        size_t callsBefore;
    };

    std::vector<Call> calls;
    std::vector<SpeedChange> speeds;

private:
    RESULT Run(bool read, UCHAR address, const UCHAR* data, ULONG length, UCHAR* readBuffer,
               ULONG readLength) {
        bool inject = false;
        if (remaining_ != 0) {
            if (skip_ != 0) {
                --skip_;
            } else {
                inject = true;
                if (remaining_ != kForever) --remaining_;
            }
        }
        RESULT result = inject ? status_ : RES_OK;
        if (!inject || status_ < RES_INVALID_ARG) {
            const std::span<const uint8_t> out(data, data ? length : 0);
            const sim::I2cResult transfer =
                read ? bus_.WriteRead(address, out, std::span<uint8_t>(readBuffer, readLength))
                     : bus_.Write(address, out);
            if (transfer != sim::I2cResult::Ok && !inject) result = RES_BUS_FAILURE;
        }
        calls.push_back({read, address, std::vector<UCHAR>(data, data + (data ? length : 0)),
                         readLength, result});
        return result;
    }

    sim::I2cBus& bus_;
    RESULT status_ = RES_OK;
    uint32_t skip_ = 0;
    uint32_t remaining_ = 0;
};

} // namespace ocq::test
