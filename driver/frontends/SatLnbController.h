// The LNB supply controller of the satellite-library front ends (types 75
// and 76): one I2C device of four register layouts (kinds 0 to 3) that sets
// the supply, 13/18 V and, on layouts without the layout flag, the 22 kHz
// tone. Every write sends shadow bytes to the controller's address on the
// front end's bus; the shadows keep the last bits, so a voltage change
// carries the power bits last set. The auxiliary bit (bit 4 of C, bit 3 of
// P, bit 4 of Q, bit 0 of R3) is cleared at every power change and never
// set: those bits are always 0.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"

class CSerialBus;

constexpr UCHAR SAT_LNB_DEFAULT_ADDRESS = 0x10;
constexpr ULONG SAT_LNB_DEFAULT_KIND = 3;

struct SatLnbSettings {
    UCHAR Address;
    ULONG Kind;          // 0..3; other values act as 1
    ULONG LayoutFlag;    // option bit 0
    ULONG TwoStepFlag;   // option bit 4
    UCHAR ResetPin;      // option byte 2 (type 75): 1..31, 0 none
};

// Option byte 0: bits 1-2 kind, bit 0 layout flag, bit 4 two-step flag
// (kind 3 without options); byte 1 the address when non-zero; byte 2 the
// reset pin (above 31: none).
SatLnbSettings SatLnb_FromOptions(const FrontEndConfig& config);

class CSatLnbController {
public:
    void Bind(CSerialBus* bus, const SatLnbSettings& settings);
    // The result of the last write.
    RESULT SetVoltage(bool high);
    // Layout flag clear only: P bit 4 (the result is not looked at).
    RESULT SetTone(bool on);
    // The result of the power write; a failed power-on switches the
    // controller off again.
    RESULT SetPower(bool on);
    void ClearAuxiliary() { m_auxiliary = 0; }

    const SatLnbSettings& Settings() const { return m_settings; }
    UCHAR C() const { return m_c; }
    UCHAR P() const { return m_p; }
    UCHAR Q() const { return m_q; }
    const UCHAR* R() const { return m_r; }

private:
    ULONG Kind() const { return m_settings.Kind <= 3 ? m_settings.Kind : 1; }
    RESULT Write(const UCHAR* bytes, ULONG length);
    RESULT WriteR();
    RESULT ApplyPower(bool on);

    CSerialBus* m_bus = nullptr;
    SatLnbSettings m_settings{SAT_LNB_DEFAULT_ADDRESS, SAT_LNB_DEFAULT_KIND, 0, 0, 0};
    UCHAR m_c = 0;
    UCHAR m_p = 0;
    UCHAR m_q = 0;
    UCHAR m_r[3] = {};
    ULONG m_auxiliary = 0;
};
