/*
 * Sets up the demodulator chip over the serial bus and turns its lock, level and quality registers
 * into status answers. Construction creates the delay object and then writes the init table; the
 * lock wait and the status call refuse to run without that delay. A status request waits for lock,
 * reads the quality if locked, reads the level, waits again and then picks the value asked for.
 * Calls block for the whole of these waits.
 */
#include "driver/tuners/IsdbOfdmDemod.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/tuning/TuningTypes.h"

namespace {
// A status from 1 to 8 does not end the init table; the register reads and writes of the quality
// readout are stricter and stop at anything but RES_OK.
constexpr RESULT FIRST_FAILING_BUS_STATUS = 9;
} // namespace

const IsdbOfdmInitPair ISDBT_OFDM_INIT_TABLE[ISDBT_OFDM_INIT_PAIR_COUNT] = {
    {0x01, 0x00}, {0x02, 0x00}, {0x04, 0x08}, {0x05, 0x01}, {0x06, 0x70}, {0x08, 0x0C}, {0x09, 0x11}, {0x14, 0x00},
    {0x15, 0xF9}, {0x17, 0x00}, {0x18, 0x00}, {0x19, 0x99}, {0x1D, 0x00}, {0x1E, 0x03}, {0x2B, 0xA0}, {0x2C, 0xC0},
    {0x30, 0x00}, {0x40, 0x0D}, {0x41, 0x00}, {0x42, 0xD3}, {0x43, 0xFB}, {0x44, 0x80}, {0x45, 0x80}, {0x46, 0x01},
    {0x47, 0x00}, {0x48, 0x7F}, {0x49, 0x80}, {0x4A, 0x00}, {0x4B, 0x10}, {0x4C, 0x10}, {0x4D, 0x08}, {0x50, 0x00},
    {0x51, 0x02}, {0x58, 0xFF}, {0x59, 0x00}, {0x5A, 0x00}, {0x60, 0x00}, {0x70, 0x02}, {0x73, 0x00}, {0x74, 0x00},
    {0x76, 0x00}, {0x77, 0x00}, {0x78, 0x00}, {0xA1, 0x40}, {0xA5, 0x4C}, {0xAC, 0x01}, {0xAD, 0x00}, {0xAE, 0x43},
    {0xAF, 0x03}, {0xB8, 0x10}, {0xB9, 0xD9}, {0xBC, 0x01}, {0xC0, 0x1C}, {0xC1, 0x01}, {0xC4, 0x20}, {0xC5, 0x03},
};

CIsdbOfdmDemod::CIsdbOfdmDemod(CSerialBus* bus, COsServicesBase* osServices,
                               const FrontEndConfig* config)
    : m_bus(bus), m_osServices(osServices), m_delay(nullptr),
      m_address(config ? config->DigitalDemodAddress : 0) {
    // Without services or a delay object the chip is left unwritten. The object still exists, and
    // HasDelay tells the owner that it cannot serve lock or status calls.
    if (!m_osServices) return;
    m_delay = m_osServices->CreateDelay();
    if (m_delay) WriteInitTable();
}

CIsdbOfdmDemod::~CIsdbOfdmDemod() {
    // The delay object is the only one owned here; the bus and the services belong to the caller
    // and are just forgotten.
    delete m_delay;
    m_delay = nullptr;
    m_bus = nullptr;
    m_osServices = nullptr;
}

RESULT CIsdbOfdmDemod::WriteInitTable() {
    RESULT result = RES_OK;
    for (const IsdbOfdmInitPair& pair : ISDBT_OFDM_INIT_TABLE) {
        result = I2cWriteRegister(Chip(), pair.Register, pair.Value);
        if (result >= FIRST_FAILING_BUS_STATUS) return result;
    }
    return result;
}

RESULT CIsdbOfdmDemod::WaitLock(ULONG* locked) {
    if (!locked || !m_delay) return RES_NULL_ARG;
    *locked = 0;
    // Sleeping comes before each read, and remaining is lowered before the test. Poll 100 leaves
    // 50 and is still refused; poll 101 leaves 49 and may count, so the earliest lock comes after
    // 101 * 5 = 505 ms and a miss takes 750 ms.
    for (ULONG remaining = ISDBT_LOCK_POLLS; remaining > 0;) {
        m_delay->SleepMs(ISDBT_LOCK_POLL_MS);
        UCHAR value = 0;
        if (I2cReadRegister(Chip(), ISDBT_OFDM_REG_LOCK, &value) != RES_OK) value = 0;
        --remaining;
        // The chip reports lock early while it still settles: a lock is
        // taken only once 100 polls have passed.
        if ((value & 0x0F) > 7 && remaining < ISDBT_LOCK_EARLIEST_REMAINING) {
            *locked = 1;
            return RES_OK;
        }
    }
    return RES_OK;
}

RESULT CIsdbOfdmDemod::ReadQuality(ULONG* quality) {
    RESULT result = I2cWriteRegister(Chip(), ISDBT_OFDM_REG_READOUT, 0x01);
    if (result != RES_OK) return result;
    // The first three registers are read but do not enter the result. The last two form the word:
    // high 0xF0 and low 0x00 give 0xF000 >> 10 = 60, in a range of 0 to 63.
    static const UCHAR READOUT_ORDER[] = {ISDBT_OFDM_REG_READOUT_3, ISDBT_OFDM_REG_READOUT_2,
                                          ISDBT_OFDM_REG_READOUT_1, ISDBT_OFDM_REG_QUALITY_HIGH,
                                          ISDBT_OFDM_REG_QUALITY_LOW};
    UCHAR values[ARRAYSIZE(READOUT_ORDER)] = {};
    for (ULONG i = 0; i < ARRAYSIZE(READOUT_ORDER); ++i) {
        result = I2cReadRegister(Chip(), READOUT_ORDER[i], &values[i]);
        if (result != RES_OK) return result;
    }
    // The upper six bits of the 16-bit word are the quality.
    *quality = (((ULONG)values[3] << 8) | values[4]) >> 10;
    return I2cWriteRegister(Chip(), ISDBT_OFDM_REG_READOUT, 0x00);
}

RESULT CIsdbOfdmDemod::GetStatus(ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    ULONG lockedBefore = 0;
    // The status is not needed, because WaitLock fails only on the two conditions already checked
    // above.
    WaitLock(&lockedBefore);
    ULONG quality = 0;
    if (lockedBefore) {
        const RESULT result = ReadQuality(&quality);
        if (result != RES_OK) return result;
    }
    UCHAR level = 0;
    const RESULT result = I2cReadRegister(Chip(), ISDBT_OFDM_REG_LEVEL, &level);
    if (result != RES_OK) return result;
    ULONG lockedAfter = 0;
    WaitLock(&lockedAfter);

    // The kind is looked at last, so an unserved one still costs both waits, and a bus failure in
    // the quality or level read is returned whatever was asked.
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED:
        *out = lockedAfter;
        return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH:
        // A level above 80 means no usable signal, not a huge strength.
        *out = level > ISDBT_STRENGTH_BASE ? 0 : ISDBT_STRENGTH_BASE - level;
        return RES_OK;
    case FE_STATUS_QUALITY:
        *out = quality;
        return RES_OK;
    default:
        return RES_WRONG_STATE;
    }
}
