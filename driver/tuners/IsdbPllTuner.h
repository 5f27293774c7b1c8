// The PLL tuner of the ISDB-T PLL front end (type 54), programmed with one
// 12-byte message to device 0xEE: the header 02 01 C0 00 and the eight PLL
// bytes, of which b7 and b8 hold the 13-bit divider. After each tune it
// waits for the OFDM demodulator's lock (locked or not) and keeps the
// request for the re-tune at power-up.
//
// Results: 0 success; 40 a missing bus, demodulator or request; 62 power-up
// without a kept tune; bus statuses pass on unchanged.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/tuning/TuningTypes.h"

class CSerialBus;
class CIsdbOfdmDemod;

constexpr ULONG ISDBT_PLL_BYTE_COUNT = 8;
// b1 to b8 as loaded at construction and power-up; b7/b8 hold N = 1658.
extern const UCHAR ISDBT_PLL_DEFAULT_BYTES[ISDBT_PLL_BYTE_COUNT];

constexpr UCHAR ISDBT_PLL_DEVICE_ADDRESS = 0xEE;
constexpr ULONG ISDBT_PLL_MESSAGE_SIZE = 12;
// The PLL is programmed for the channel frequency plus this offset.
constexpr ULONG ISDBT_PLL_OFFSET_HZ = 571000;
constexpr ULONG ISDBT_PLL_REFERENCE_HZ = 16000000;
constexpr ULONG ISDBT_PLL_REFERENCE_DIVIDER = 56;

// The tuned state: no tune kept, or an ISDB-T tune kept.
constexpr LONG ISDBT_TUNED_NONE = -1;
constexpr LONG ISDBT_TUNED = (LONG)TUNER_STANDARD_ISDBT;

class CIsdbPllTuner : public CPoolObject {
public:
    // Stores both, loads the default PLL bytes and writes them (the status
    // is not looked at).
    CIsdbPllTuner(CSerialBus* bus, CIsdbOfdmDemod* demod);
    ~CIsdbPllTuner() override = default;

    // The 12-byte message to 0xEE: the bus status; RES_NULL_ARG without bus.
    RESULT WritePll();
    // Back to ISDBT_PLL_DEFAULT_BYTES (a tune changes only b7/b8) and the
    // PLL write.
    RESULT WriteDefaultPll();
    // The divider of a centre frequency, into b7/b8, and the PLL write.
    RESULT SetFrequency(ULONG frequency);
    // Programs the request's frequency, waits for the demodulator's lock and
    // keeps the request; 0 whether it locked or not.
    RESULT Tune(const OfdmTuneRequest* request);
    // State 0: the demodulator's init table, the default PLL bytes, and the
    // kept tune again (RES_WRONG_STATE without one); other states 0 without traffic.
    RESULT SetPowerState(ULONG state);

    // The divider a centre frequency gives (the rounding of SetFrequency).
    static ULONG Divider(ULONG frequency);

    const UCHAR* PllBytes() const { return m_pll; }
    LONG TunedState() const { return m_tunedState; }
    const OfdmTuneRequest& KeptRequest() const { return m_request; }
    // Tear-down: the front end clears the borrowed pointers before freeing.
    void Forget() {
        m_bus = nullptr;
        m_demod = nullptr;
    }

private:
    CSerialBus* m_bus;
    CIsdbOfdmDemod* m_demod;
    UCHAR m_pll[ISDBT_PLL_BYTE_COUNT];
    OfdmTuneRequest m_request;
    LONG m_tunedState;
};
