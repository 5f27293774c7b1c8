#include "driver/tuners/IsdbPllTuner.h"

#include "driver/frame/buses/BusInterface.h"
#include "driver/tuners/IsdbOfdmDemod.h"

const UCHAR ISDBT_PLL_DEFAULT_BYTES[ISDBT_PLL_BYTE_COUNT] = {0x10, 0xF1, 0xDA, 0x17,
                                                             0x09, 0x38, 0x33, 0xD0};

namespace {
const UCHAR PLL_HEADER[] = {0x02, 0x01, 0xC0, 0x00};
constexpr ULONG PLL_DIVIDER_HIGH = 6;   // b7: N bits 12-5
constexpr ULONG PLL_DIVIDER_LOW = 7;    // b8: N bits 4-0 in its upper five bits
} // namespace

CIsdbPllTuner::CIsdbPllTuner(CSerialBus* bus, CIsdbOfdmDemod* demod)
    : m_bus(bus), m_demod(demod), m_pll{}, m_request{}, m_tunedState(ISDBT_TUNED_NONE) {
    WriteDefaultPll();
}

RESULT CIsdbPllTuner::WriteDefaultPll() {
    RtlCopyMemory(m_pll, ISDBT_PLL_DEFAULT_BYTES, sizeof(m_pll));
    return WritePll();
}

RESULT CIsdbPllTuner::WritePll() {
    if (!m_bus) return RES_NULL_ARG;
    UCHAR message[ISDBT_PLL_MESSAGE_SIZE];
    RtlCopyMemory(message, PLL_HEADER, sizeof(PLL_HEADER));
    RtlCopyMemory(message + sizeof(PLL_HEADER), m_pll, sizeof(m_pll));
    return m_bus->Write(ISDBT_PLL_DEVICE_ADDRESS, message, sizeof(message));
}

// N = (f + 571 kHz) x 56 / 16 MHz, rounded up when the remainder r of
// 56 x N reaches half of its leading decimal place: k is the number of
// digits of r above the units (at most 4), and N grows by one when r is at
// least 5 x 10^k. The sum is formed in 32 bits, as the PLL's programming
// has always done; from 254,571,858 Hz upwards every N is rounded up.
ULONG CIsdbPllTuner::Divider(ULONG frequency) {
    const ULONG sum = frequency + ISDBT_PLL_OFFSET_HZ;
    ULONGLONG n = (ULONGLONG)sum * ISDBT_PLL_REFERENCE_DIVIDER / ISDBT_PLL_REFERENCE_HZ;
    const ULONGLONG r = (n * ISDBT_PLL_REFERENCE_DIVIDER) % ISDBT_PLL_REFERENCE_HZ;
    ULONGLONG half = 5;   // 5 x 10^k
    if (r >= 10000)
        half = 50000;
    else if (r >= 1000)
        half = 5000;
    else if (r >= 100)
        half = 500;
    else if (r >= 10)
        half = 50;
    if (r >= half) ++n;
    return (ULONG)n;
}

RESULT CIsdbPllTuner::SetFrequency(ULONG frequency) {
    if (!m_bus) return RES_NULL_ARG;
    const ULONG n = Divider(frequency);
    m_pll[PLL_DIVIDER_HIGH] = (UCHAR)((n >> 5) & 0xFF);
    m_pll[PLL_DIVIDER_LOW] = (UCHAR)((n << 3) & 0xFF);
    return WritePll();
}

RESULT CIsdbPllTuner::Tune(const OfdmTuneRequest* request) {
    if (!request || !m_demod) return RES_NULL_ARG;
    // The caller's request may be the kept one (the re-tune at power-up).
    const OfdmTuneRequest copy = *request;
    const RESULT result = SetFrequency(copy.Frequency);
    if (result != RES_OK) return result;
    ULONG locked = 0;
    m_demod->WaitLock(&locked);
    m_tunedState = ISDBT_TUNED;
    m_request = copy;
    return RES_OK;
}

RESULT CIsdbPllTuner::SetPowerState(ULONG state) {
    if (!m_bus) return RES_NULL_ARG;
    if (state != 0) return RES_OK;
    if (m_demod) {
        const RESULT result = m_demod->WriteInitTable();
        if (result != RES_OK) return result;
    }
    const RESULT result = WriteDefaultPll();
    if (result != RES_OK) return result;
    if (m_tunedState != ISDBT_TUNED) return RES_WRONG_STATE;
    m_tunedState = ISDBT_TUNED_NONE;
    return Tune(&m_request);
}
