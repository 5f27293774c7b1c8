// The OFDM channel demodulator of the ISDB-T PLL front end (type 54): set
// up from a fixed register table and polled for lock. The front end owns it
// and the PLL tuner waits on it after each tune; status requests come here.
//
// Results: 0 success; 40 a missing delay object or a null argument; 62 a
// status kind that is not served; bus statuses pass on unchanged.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/I2cRegisterAccess.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"

class CSerialBus;
class COsServicesBase;
class COsDelay;

struct IsdbOfdmInitPair {
    UCHAR Register;
    UCHAR Value;
};

constexpr ULONG ISDBT_OFDM_INIT_PAIR_COUNT = 56;
// The set-up, written pair by pair in this order.
extern const IsdbOfdmInitPair ISDBT_OFDM_INIT_TABLE[ISDBT_OFDM_INIT_PAIR_COUNT];

enum : UCHAR {
    ISDBT_OFDM_REG_LOCK = 0x32,       // locked when (value & 0x0F) > 7
    ISDBT_OFDM_REG_LEVEL = 0x36,      // level s; strength 80 - s
    ISDBT_OFDM_REG_READOUT = 0x60,    // 1 while 0x61-0x65 are read
    ISDBT_OFDM_REG_READOUT_1 = 0x61,
    ISDBT_OFDM_REG_READOUT_2 = 0x62,
    ISDBT_OFDM_REG_READOUT_3 = 0x63,
    ISDBT_OFDM_REG_QUALITY_HIGH = 0x64,
    ISDBT_OFDM_REG_QUALITY_LOW = 0x65,
};

// The lock wait: up to 150 polls 5 ms apart; a lock counts only from the
// 101st poll on.
constexpr ULONG ISDBT_LOCK_POLLS = 150;
constexpr ULONG ISDBT_LOCK_EARLIEST_REMAINING = 50;
constexpr LONG ISDBT_LOCK_POLL_MS = 5;
constexpr ULONG ISDBT_STRENGTH_BASE = 80;

class CIsdbOfdmDemod : public CPoolObject {
public:
    // Stores the services and the digital demodulator address of the
    // configuration, makes its delay object and, when that worked, writes
    // the init table (its status is not looked at).
    CIsdbOfdmDemod(CSerialBus* bus, COsServicesBase* osServices, const FrontEndConfig* config);
    // Deletes the delay object.
    ~CIsdbOfdmDemod() override;

    // The 56 pairs in order; stops at the first write whose status is 9 or
    // more and returns it, else the status of the last write.
    RESULT WriteInitTable();
    // *locked = 1 when register 0x32 shows lock at the 101st poll or later,
    // 0 after the 150th; a failed read counts as no lock. Always 0 (40
    // without delay object or output).
    RESULT WaitLock(ULONG* locked);
    // One reading of every value between two lock waits; kinds 1 and 4 the
    // second wait's lock, 2 the strength 80 - s (0 for a level above 80), 8
    // the quality (0 without lock at the first wait); other kinds 62 with
    // out untouched.
    RESULT GetStatus(ULONG kind, ULONG* out);

    bool HasDelay() const { return m_delay != nullptr; }

private:
    I2cChipAddress Chip() const { return {m_bus, m_address}; }
    // The readout of the quality word under readout control 1.
    RESULT ReadQuality(ULONG* quality);

    CSerialBus* m_bus;
    COsServicesBase* m_osServices;
    COsDelay* m_delay;
    UCHAR m_address;
};
