// Front end of the DVB-S boards with QPSK demodulator C and its satellite
// tuner chip (type 46). It programs the chips' registers itself: the
// tuner's frequency word (IF / 1011 kHz) behind C's repeater, C's band,
// polarisation and symbol-rate registers, a DiSEqC committed-switch command
// through C, and an input selector (tuner register 4 bit 1 and GPIO 18).
//
// The last request that passed the argument checks is kept and tuned again
// at every power-on; an input-selection request (Range bit 17, not all
// ones) changes only bits 16-17 of the kept Range.
//
// Status RES_NOT_INITIALIZED until both chips initialised; every slot that needs them
// answers RES_NOT_INITIALIZED before that.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class COsDelay;
class COsTimer;
class CQpskDemodC;
class CType46AuxChip;
struct FrontEndServices;

constexpr ULONG TYPE46_SELECT_BIT = 0x20000;      // Range: an input selection
constexpr ULONG TYPE46_SELECT_INPUT = 0x10000;    // Range: the input chosen
constexpr ULONG TYPE46_SELECT_GPIO = 18;
constexpr ULONG TYPE46_FREQUENCY_STEP_KHZ = 1011;
constexpr ULONG TYPE46_LOCK_POLLS = 20;
constexpr ULONG TYPE46_NO_LOCK_POLLS = 11;       // polls without any lock before giving up
constexpr ULONG TYPE46_POLL_MS = 20;

class CFrontEndType46 : public CFrontEnd {
public:
    CFrontEndType46(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices);
    // Deletes both chips, the delay and the timer.
    ~CFrontEndType46() override;

    static CFrontEnd* Create(const FrontEndServices& services);

    TunerStandardMask GetSupportedStandards() override { return TUNER_STANDARD_DVBS; }
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    RESULT Status() const { return m_status; }
    const SatelliteTuneRequest& KeptRequest() const { return m_kept; }
    ULONG KeptSelection() const { return m_selection; }

private:
    RESULT TuneChannel(SatelliteTuneRequest* request);
    RESULT SetRepeater(bool open);
    RESULT ProgramTuner(ULONG ifKhz, bool highBand);
    UCHAR ReadDemod(UCHAR reg, RESULT* result);

    CSerialBus* m_bus = nullptr;
    CGpio* m_gpio = nullptr;
    COsServicesBase* m_os = nullptr;
    COsDelay* m_delay = nullptr;
    COsTimer* m_timer = nullptr;
    CType46AuxChip* m_tuner = nullptr;
    CQpskDemodC* m_demod = nullptr;
    SatelliteTuneRequest m_kept{};
    // Bits 16-17 of the last input-selection request (0: none). Kept apart
    // from the channel request: the set-up of every power-on clears the
    // tuner's selector, and the channel's range word keeps its DiSEqC bits.
    ULONG m_selection = 0;
    UCHAR m_tunerAddress = 0;
    UCHAR m_demodAddress = 0;
    ULONG m_lockedOnce = 0;
    RESULT m_status = RES_NOT_INITIALIZED;
    UCHAR m_repeats = 1;
};
