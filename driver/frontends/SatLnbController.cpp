/*
 * Turns board option bytes into settings, then drives the supply, the voltage and the tone of one
 * LNB controller chip by rewriting whole shadow bytes over I2C. Bind has to come first, since a
 * write without a bus answers RES_NULL_ARG. SetPower and SetVoltage pick the register layout by
 * kind and flags. On several layouts a power-on changes just the shadow, and the next SetVoltage
 * sends it, so callers set the power first and the voltage after it.
 */
#include "driver/frontends/SatLnbController.h"

#include "driver/frame/buses/BusInterface.h"

namespace {
UCHAR SetBit(UCHAR value, UCHAR bit, bool on) { return (UCHAR)(on ? (value | bit) : (value & ~bit)); }
constexpr UCHAR kMaxResetPin = 31;
} // namespace

// An option count of 0xFF is treated like no options at all, giving the defaults. Byte 0 = 0x13
// gives kind (0x13 >> 1) & 3 = 1, layout flag 1 and two-step flag 1. A later byte is read just
// when the count covers it.
SatLnbSettings SatLnb_FromOptions(const FrontEndConfig& config) {
    SatLnbSettings s{SAT_LNB_DEFAULT_ADDRESS, SAT_LNB_DEFAULT_KIND, 0, 0, 0};
    if (!config.Options || config.OptionCount == 0 || config.OptionCount == 0xFF) return s;
    const UCHAR first = config.Options[0];
    s.Kind = (first >> 1) & 0x03;
    s.LayoutFlag = first & 0x01;
    s.TwoStepFlag = (first >> 4) & 0x01;
    if (config.OptionCount >= 2 && config.Options[1] != 0) s.Address = config.Options[1];
    if (config.OptionCount >= 3 && config.Options[2] <= kMaxResetPin) s.ResetPin = config.Options[2];
    return s;
}

void CSatLnbController::Bind(CSerialBus* bus, const SatLnbSettings& settings) {
    m_bus = bus;
    m_settings = settings;
}

RESULT CSatLnbController::Write(const UCHAR* bytes, ULONG length) {
    if (!m_bus) return RES_NULL_ARG;
    return m_bus->Write(m_settings.Address, bytes, length);
}

// R1, R2, R3, one byte each, up to the first failure.
RESULT CSatLnbController::WriteR() {
    RESULT result = RES_OK;
    for (ULONG i = 0; i < 3; ++i) {
        result = Write(&m_r[i], 1);
        if (result != RES_OK) break;
    }
    return result;
}

RESULT CSatLnbController::SetVoltage(bool high) {
    switch (Kind()) {
    case 0:
        if (m_settings.LayoutFlag) {
            // This layout sends a fixed two-byte message and keeps no shadow of the voltage.
            const UCHAR bytes[2] = {0x1F, (UCHAR)(high ? 0x10 : 0x00)};
            return Write(bytes, sizeof(bytes));
        }
        m_p = SetBit(m_p, 0x04, high);
        return Write(&m_p, 1);
    case 2:
        if (m_settings.LayoutFlag) {
            m_q = SetBit(m_q, 0x08, high);
            return Write(&m_q, 1);
        }
        m_p = SetBit(m_p, 0x04, high);
        return Write(&m_p, 1);
    case 3:
        m_r[2] = SetBit(m_r[2], 0x02, high);
        return WriteR();
    default:
        m_c = SetBit(m_c, 0x08, high);
        return Write(&m_c, 1);
    }
}

RESULT CSatLnbController::SetTone(bool on) {
    if (m_settings.LayoutFlag) return RES_OK;
    // The tone lives in P whatever the kind, so on kinds 1 and 3 this writes a shadow that their
    // power and voltage paths do not use.
    m_p = SetBit(m_p, 0x10, on);
    return Write(&m_p, 1);
}

// A power-on whose write failed leaves the controller off, shadows and
// chip: with the two-step layouts the first byte may already have switched
// the supply's first stage on, and a shadow left at "on" would switch it on
// with the next voltage write, which never sends the second byte.
RESULT CSatLnbController::SetPower(bool on) {
    const RESULT result = ApplyPower(on);
    if (on && result != RES_OK) ApplyPower(false);
    return result;
}

RESULT CSatLnbController::ApplyPower(bool on) {
    const UCHAR aux = (UCHAR)(m_auxiliary & 1);
    switch (Kind()) {
    case 0:
    case 2:
        if (m_settings.TwoStepFlag) {
            // The mask keeps bit 0 alone, so each power change also clears the voltage bit 0x04
            // and the tone bit 0x10; both have to be set again afterwards.
            m_p = (UCHAR)((m_p & 0x01) | (on ? 0x62 : 0x60) | aux << 3);
            RESULT result = Write(&m_p, 1);
            if (!on || result != RES_OK) return result;
            m_q = (UCHAR)(0xC4 | aux << 4 | (m_q & 0x03));
            return Write(&m_q, 1);
        }
        if (m_settings.LayoutFlag) {
            m_q = (UCHAR)((on ? 0xC4 : 0xC0) | aux << 4 | (m_q & 0x03));
            return Write(&m_q, 1);
        }
        // Power-on stays in the shadow here: P becomes 0x62, and SetVoltage(true) then sends 0x66.
        // Power-off is written at once.
        m_p = (UCHAR)((m_p & 0x01) | (on ? 0x62 : 0x60) | aux << 3);
        return on ? RES_OK : Write(&m_p, 1);
    case 3:
        m_r[0] = (UCHAR)((m_r[0] & 0x03) | 0x20);
        m_r[1] = (UCHAR)((m_r[1] & 0x04) | 0x58);
        // Mask 0x0C drops voltage bit 0x02, so R3 is 0x70 after power-on and 0x72 once the high
        // voltage is chosen.
        m_r[2] = (UCHAR)((m_r[2] & 0x0C) | (on ? 0x70 : 0x60) | aux);
        return on ? RES_OK : WriteR();
    default:
        m_c = (UCHAR)((m_c & 0x03) | (on ? 0x84 : 0x80) | aux << 4);
        return on ? RES_OK : Write(&m_c, 1);
    }
}
