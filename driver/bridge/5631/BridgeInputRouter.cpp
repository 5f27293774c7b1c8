/*
 * Switches three input channels by read-modify-write on two shared registers: RouteA selects which
 * source group feeds channel 0 or 1, and the RouteB bits gate the inputs, where a set bit means
 * off. SelectSource closes a channel's gates, changes its selector, then opens the gates it needs,
 * and records the selection in software. SetPowerState saves both registers on the way down and
 * puts them back in the same closed-gate order. Bits outside the routing fields are preserved
 * throughout.
 */
#include "driver/bridge/5631/BridgeInputRouter.h"

#include "driver/bridge/5631/GlobalControlRegisters.h"

namespace {

// The union of the three masks below: 0x10000000 | 0x03000000 | 0x0C000000.
constexpr ULONG ALL_INPUTS_OFF = 0x1F000000u;
constexpr ULONG SATELLITE_OFF = 1u << 28;
constexpr ULONG CHANNEL0_OFF = 0x03000000u; // bits 24-25 of 0x180D14
constexpr ULONG CHANNEL1_OFF = 0x0C000000u; // bits 26-27 of 0x180D14

// True if selection has no bit outside set, so 0 fits every set.
bool Within(ULONG selection, ULONG set) { return (selection & ~set) == 0; }

} // namespace

// If a service or register is missing, m_status stays RES_NOT_INITIALIZED; SelectSource then
// refuses and SetPowerState only records the state.
CBridgeInputRouter::CBridgeInputRouter(COsServicesBase* os, CGlobalControlRegisters* registers)
    : m_os(os), m_regs(registers) {
    if (!m_os || !m_regs || !RouteA() || !RouteB()) return;
    RouteB()->Write(RouteB()->Read() | ALL_INPUTS_OFF);
    m_status = RES_OK;
}

CBridgeInputRouter::~CBridgeInputRouter() { m_status = RES_NOT_INITIALIZED; }

CRegister* CBridgeInputRouter::RouteA() const { return m_regs ? m_regs->RouteA() : nullptr; }
CRegister* CBridgeInputRouter::RouteB() const { return m_regs ? m_regs->RouteB() : nullptr; }

RESULT CBridgeInputRouter::GetChannelCount(ULONG* count) {
    if (!count) return RES_INVALID_ARG;
    *count = CHANNELS;
    return RES_OK;
}

RESULT CBridgeInputRouter::GetChannelCaps(ULONG channel, ULONG* caps) {
    // These masks match the Within checks in SelectSource; change them together.
    static const ULONG kCaps[CHANNELS] = {0x705, 0x507, 0x10000};
    if (!caps || channel >= CHANNELS) return RES_INVALID_ARG;
    *caps = kCaps[channel];
    return RES_OK;
}

// Returns the last accepted selection from memory, without reading the registers.
RESULT CBridgeInputRouter::GetChannelSource(ULONG channel, ULONG* source) {
    if (!source || channel >= CHANNELS) return RES_INVALID_ARG;
    *source = m_source[channel];
    return RES_OK;
}

RESULT CBridgeInputRouter::SelectSource(ULONG channel, ULONG selection) {
    if (m_status != RES_OK) return m_status;
    if (channel >= CHANNELS) return RES_INVALID_ARG;
    // A selection must stay inside one source group. 0x105 is refused here although channel 0's
    // mask 0x705 contains all its bits.
    if (selection != 0 && !Within(selection, 0x007) && !Within(selection, 0x700) && !Within(selection, 0x10000)) {
        return RES_INVALID_ARG;
    }
    CRegister* a = RouteA();
    CRegister* b = RouteB();
    if (channel == 2) {
        if (selection != 0 && selection != 0x10000) return RES_INVALID_ARG;
        const ULONG s = b->Read();
        b->Write(selection ? (s & ~SATELLITE_OFF) : (s | SATELLITE_OFF));
    } else if (channel == 1) {
        if (!Within(selection, 0x507)) return RES_INVALID_ARG;
        ULONG r = a->Read();
        // Both gates close before the selector in RouteA changes, so no input is passed on while
        // it switches. Selection 0 stops at this point. The fields are crossed: channel 1 has its
        // selector in bits 24-25 of RouteA but its gates in bits 26-27 of RouteB.
        ULONG s = b->Read() | CHANNEL1_OFF;
        b->Write(s);
        if (selection != 0) {
            r &= ~0x03000000u;
            if (Within(selection, 0x700)) {
                if (selection & 0x100) s &= ~(1u << 27);
                if (selection & 0x400) s &= ~(1u << 26);
            } else if (selection & 0x002) {
                r |= 0x01000000u;
                if (selection & 0x001) s &= ~(1u << 27);
                if (selection & 0x004) s &= ~(1u << 26);
            } else {
                r |= 0x02000000u;
                if (selection & 0x001) s &= ~(1u << 26);
                if (selection & 0x004) s &= ~(1u << 27);
            }
            a->Write(r);
            b->Write(s);
        }
    } else {
        if (!Within(selection, 0x705)) return RES_INVALID_ARG;
        ULONG r = a->Read();
        ULONG s = b->Read() | CHANNEL0_OFF;
        b->Write(s);
        if (selection != 0) {
            if (Within(selection, 0x007)) {
                r &= ~0x0C000000u;
                if (selection & 0x001) s &= ~(1u << 24);
                if (selection & 0x004) s &= ~(1u << 25);
            } else if (selection & 0x200) {
                r = (r & ~0x0C000000u) | 0x04000000u;
                if (selection & 0x100) s &= ~(1u << 25);
                if (selection & 0x400) s &= ~(1u << 24);
            } else {
                r = (r & ~0x0C000000u) | 0x08000000u;
                if (selection & 0x100) s &= ~(1u << 24);
                if (selection & 0x400) s &= ~(1u << 25);
            }
            a->Write(r);
            b->Write(s);
        }
    }
    m_source[channel] = selection;
    return RES_OK;
}

RESULT CBridgeInputRouter::SetPowerState(ULONG state) {
    if (state > 3) return RES_NOT_SUPPORTED;
    if (m_status != RES_OK) {
        m_powerState = state;
        return RES_OK;
    }
    if (state > m_powerState) {
        // The first step down takes the snapshot, and deeper steps keep it, because the registers
        // may no longer hold the routing by then.
        if (!m_saved) {
            m_savedA = RouteA()->Read();
            m_savedB = RouteB()->Read();
            m_saved = 1;
        }
    } else if (state < m_powerState) {
        if (m_saved) {
            CRegister* a = RouteA();
            CRegister* b = RouteB();
            // Gates off, selector back, gates back last. The selector mask 0x0F000000 omits bit
            // 28, which is a gate in RouteB only.
            b->Write(b->Read() | ALL_INPUTS_OFF);
            a->Write((a->Read() & ~0x0F000000u) | (m_savedA & 0x0F000000u));
            b->Write((b->Read() & ~ALL_INPUTS_OFF) | (m_savedB & ALL_INPUTS_OFF));
            m_saved = 0;
        }
    }
    m_powerState = state;
    return RES_OK;
}
