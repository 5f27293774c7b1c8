/*
 * Computes an analog demodulator's status from the RF scene whenever a status register is read, so
 * nothing has to be refreshed when tuner or scene changes. Bus reads and ReadRegister both end in
 * OnRegisterRead, which consults Receiving; that in turn depends on the standard and reset
 * registers as last written.
 */
#include "sim/rf/DecoderIfDemodGroup.h"

#include "sim/rf/IfDemodReadings.h"

namespace ocq::sim {

DecoderIfDemodGroup::DecoderIfDemodGroup() : I2cRegisterChip(2, true) {}

bool DecoderIfDemodGroup::Holds(uint16_t reg) {
    return reg == 0x06B || (reg >= 0x518 && reg <= 0x51B) || reg == 0x523 ||
           (reg >= 0x580 && reg <= 0x5B4);
}

void DecoderIfDemodGroup::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

Reception DecoderIfDemodGroup::Receiving() const {
    const uint8_t code = GetRegister(kStandard);
    const bool inReset = (GetRegister(kReset) & 1u) != 0;
    if (inReset) return {};
    return rf_.ReceiveAnalog(code);
}

uint8_t DecoderIfDemodGroup::ReadRegister(uint16_t reg) { return OnRegisterRead(reg, GetRegister(reg)); }

void DecoderIfDemodGroup::WriteRegister(uint16_t reg, uint8_t value) {
    SetRegister(reg, value);
    Writes().Append({reg, value});
    OnRegisterWritten(reg, value);
}

uint8_t DecoderIfDemodGroup::OnRegisterRead(uint16_t reg, uint8_t stored) {
    if (!Holds(reg)) return 0;
    switch (reg) {
    case kVideoStatus: return Receiving().locked ? 0 : 1;
    // The inner cast keeps the sign and the outer one exposes its bit pattern: a reading of -30
    // goes out as 0xE2.
    case kAfc: return static_cast<uint8_t>(static_cast<int8_t>(AfcReading(Receiving(), -128, 127)));
    case kAgcLevel: return IfLevelReading(Receiving());
    case kLockStatus: return Receiving().locked ? 1 : 0;
    case 0x5A4:
    case 0x5B4: return 0;
    default: return stored;
    }
}

} // namespace ocq::sim
