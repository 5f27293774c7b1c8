/*
 * Runs the register sequences and status calculations common to both models, taking addresses,
 * masks and write lists from m_layout. Parameter calls turn a modulation or IF code into list
 * writes, while status calls first ask the chip which mode it detects and then choose the
 * registers and tables to read. DetectMode and SetIfCode lead back into the derived model through
 * virtual calls. No detected mode or programmed setting is cached here, so each query goes to the
 * bus and needs a chip that answers.
 */
#include "driver/demods/VsbDemodAB.h"

#include "driver/demods/VsbSnrTables.h"
#include "driver/frame/Stubs.h"
#include "driver/tuning/TuningTypes.h"

namespace {

// Modulation codes of the parameter interface. They are separate from the VSB_MODE_* values that
// DetectMode yields, so GetParameter has to translate between the two.
constexpr ULONG MODULATION_8VSB = 23;
constexpr ULONG MODULATION_64QAM = 3;
constexpr ULONG MODULATION_256QAM = 11;

bool ServesStandard(ULONG standard) {
    return standard == TUNER_STANDARD_ATSC || standard == TUNER_STANDARD_ATSC_DC;
}

} // namespace

// Only a reference to the layout is kept, so the model must pass an object that outlives the
// demodulator, such as a namespace-scope constant.
CVsbDemodAB::CVsbDemodAB(const VsbAbLayout& layout, const FrontEndConfig* config,
                         const DemodBoardConfig* board, CSerialBus* bus, CGpio* gpio,
                         COsServicesBase* osServices, CRegistrySettings* registry)
    : CDigitalDemodBase(config, board, bus, gpio, osServices, registry), m_layout(layout) {
    RtlCopyMemory(m_vberTable, VberQualityTable16, sizeof(m_vberTable));
}

RESULT CVsbDemodAB::WriteWord(UCHAR port, UCHAR reg, USHORT value) {
    // The sum is promoted to int, and the braces do not allow narrowing it back to UCHAR without
    // the cast.
    return I2cWriteRegister16({m_bus, (UCHAR)(m_address + port)}, reg, value);
}

RESULT CVsbDemodAB::ReadWord(UCHAR port, UCHAR reg, USHORT* value) {
    return I2cReadRegister16({m_bus, (UCHAR)(m_address + port)}, reg, value);
}

RESULT CVsbDemodAB::RunWrites(const VsbAbWrite* writes, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        const RESULT result = WriteWord(writes[i].Port, writes[i].Register, writes[i].Value);
        // An ignored failure does not become the result of the list either: if the last write
        // fails with IgnoreResult set, the caller still gets RES_OK.
        if (result != RES_OK && !writes[i].IgnoreResult) return result;
    }
    return RES_OK;
}

RESULT CVsbDemodAB::SoftReset() {
    const RESULT result = WriteWord(VSB_AB_PORT_BASE, m_layout.SoftResetRegister, 0);
    if (result != RES_OK) return result;
    return WriteWord(VSB_AB_PORT_BASE, m_layout.SoftResetRegister, 1);
}

RESULT CVsbDemodAB::Initialize() {
    const RESULT result = RunWrites(m_layout.Init, m_layout.InitCount);
    if (result != RES_OK) return result;
    return SoftReset();
}

RESULT CVsbDemodAB::Run() {
    RESULT result = WriteWord(VSB_AB_PORT_BASE, m_layout.PowerDownRegister, 0);
    if (result == RES_OK) result = SoftReset();
    if (result != RES_OK) return result;
    SleepMs(VSB_AB_RUN_SETTLE_MS);
    return RES_OK;
}

RESULT CVsbDemodAB::ApplyIfCode(ULONG code) {
    for (ULONG i = 0; i < m_layout.IfSettingCount; ++i) {
        const VsbAbIfSetting& setting = m_layout.IfSettings[i];
        if (setting.Code == code) return RunWrites(setting.Writes, VSB_AB_IF_WORDS);
    }
    return m_layout.UnknownIfCode;
}

RESULT CVsbDemodAB::SetModulation(ULONG modulation) {
    const VsbAbModulationSetup* setup = nullptr;
    if (modulation == MODULATION_8VSB)
        setup = &m_layout.Vsb;
    else if (modulation == MODULATION_64QAM || modulation == MODULATION_256QAM)
        setup = &m_layout.Qam;
    else
        return RES_NOT_SUPPORTED;
    RESULT result = RunWrites(setup->Writes, setup->Count);
    if (result == RES_OK) result = SoftReset();
    if (result != RES_OK) return result;
    // The IF words come last, so every modulation change replaces an IF set earlier. A caller
    // wanting another IF must send FE_PARAM_IF after FE_PARAM_MODULATION: modulation 3 selects
    // code 0, and a following code 8 then moves A to 3.25 MHz.
    return ApplyIfCode(setup->IfCode);
}

RESULT CVsbDemodAB::DetectMode(ULONG* mode) {
    USHORT status = 0, orderControl = 0, modeWord = 0;
    RESULT result = ReadWord(VSB_AB_PORT_BASE, VSB_AB_REG_STATUS, &status);
    if (result == RES_OK) result = ReadWord(VSB_AB_PORT_BASE, VSB_AB_REG_ORDER_CONTROL, &orderControl);
    if (result == RES_OK) result = ReadWord(VSB_AB_PORT_BASE, m_layout.ModeRegister, &modeWord);
    if (result != RES_OK) return result;
    return DecodeMode(status, orderControl, modeWord, mode);
}

RESULT CVsbDemodAB::ReadLock(ULONG* locked) {
    ULONG mode = 0;
    // The lock flag is chosen by the mode the chip reports now, not by the modulation last
    // requested.
    RESULT result = DetectMode(&mode);
    if (result != RES_OK) return result;
    USHORT word = 0;
    if (mode == VSB_MODE_8VSB) {
        result = ReadWord(VSB_AB_PORT_BASE, m_layout.VsbLockRegister, &word);
        *locked = word & 1;
    } else {
        result = ReadWord(VSB_AB_PORT_BASE, VSB_AB_REG_STATUS, &word);
        *locked = (word & m_layout.QamLockBit) ? 1 : 0;
    }
    return result;
}

RESULT CVsbDemodAB::SnrQuality(ULONG* quality) {
    ULONG mode = 0;
    RESULT result = DetectMode(&mode);
    if (result != RES_OK) return result;
    USHORT flagWord = 0;
    // This first read supplies only the valid flag. In 8VSB the same register is read again for
    // the code, so flag and code come from two separate reads. For example, 0x8393 twice gives a
    // set flag and 0x8393 & 0x03FF = 915, which converts to SNR 2850 and quality 90.
    result = ReadWord(VSB_AB_PORT_BASE, m_layout.SnrRegister, &flagWord);
    if (result != RES_OK) return result;
    USHORT reading = 0;
    if (mode == VSB_MODE_8VSB) {
        result = ReadWord(VSB_AB_PORT_BASE, m_layout.SnrRegister, &reading);
        reading &= VSB_AB_SNR_CODE_MASK;
    } else {
        result = ReadWord(VSB_AB_PORT_BASE, m_layout.EqualizerRegister, &reading);
        reading &= m_layout.EqualizerMask;
    }
    if (result != RES_OK) return result;
    const ULONG snr = VsbSnr_FromReading(mode, reading);
    // The 8VSB lock register is read after the reading; its value is not
    // used.
    USHORT lockWord = 0;
    result = ReadWord(VSB_AB_PORT_BASE, m_layout.VsbLockRegister, &lockWord);
    if (result != RES_OK) return result;
    *quality = (flagWord & VSB_AB_SNR_VALID) ? VsbSnr_Quality(mode, snr) : 0;
    return RES_OK;
}

RESULT CVsbDemodAB::CounterQuality(ULONG* quality) {
    // The set-up word is written before every count read, so a status query for quality also
    // writes to the chip. A count of 5 looks up as 80, a count of 0 as 100.
    RESULT result = WriteWord(VSB_AB_PORT_BASE, m_layout.CounterSetupRegister, VSB_AB_COUNTER_SETUP);
    if (result != RES_OK) return result;
    USHORT count = 0;
    result = ReadWord(VSB_AB_PORT_BASE, m_layout.CountRegister, &count);
    if (result != RES_OK) return result;
    *quality = VberQuality_Lookup16(m_vberTable, VBER_QUALITY_ROWS, count);
    return RES_OK;
}

RESULT CVsbDemodAB::StartAcquisition() { return StubReturnZero(); }

RESULT CVsbDemodAB::SetAntennaPower(ULONG, ULONG) { return StubReturnZero(); }

RESULT CVsbDemodAB::SetTsOutput(bool on) { return SetPowerState(on); }

RESULT CVsbDemodAB::EnableOutput(bool on) { return SetPowerState(on); }

RESULT CVsbDemodAB::GetStatus(ULONG standard, ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    if (!ServesStandard(standard)) return RES_INVALID_ARG;
    // Results are collected in a local so that the caller's output stays untouched when a register
    // access fails.
    ULONG value = 0;
    RESULT result = RES_OK;
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED:
        result = ReadLock(&value);
        break;
    case FE_STATUS_SIGNAL_STRENGTH:
        result = SnrQuality(&value);
        // The scale runs downwards, with a better signal giving a smaller number: quality 30 gives
        // 50, and quality 100 gives -20, stored as 0xFFFFFFEC. Callers must read the result as
        // signed.
        value = (ULONG)(VSB_AB_STRENGTH_BASE - (LONG)value);
        break;
    case FE_STATUS_QUALITY:
        result = CounterQuality(&value);
        break;
    default:
        return RES_WRONG_STATE;
    }
    if (result != RES_OK) return result;
    *out = value;
    return RES_OK;
}

RESULT CVsbDemodAB::SetParameter(ULONG id, const VOID* value, ULONG size) {
    if (!value) return RES_NULL_ARG;
    switch (id) {
    case FE_PARAM_MODULATION:
        // The size is checked inside each case, so an unknown id is refused whatever its size,
        // while a short value for a known id reports success and changes nothing.
        if (size < sizeof(ULONG)) return RES_OK;
        return SetModulation(*(const ULONG*)value);
    case FE_PARAM_IF:
        if (size < sizeof(ULONG)) return RES_OK;
        return SetIfCode(*(const ULONG*)value);
    case FE_PARAM_TS_OUTPUT:
        if (size < 1) return RES_OK;
        return SetTsOutput(*(const UCHAR*)value != 0);
    default:
        return RES_NOT_SUPPORTED;
    }
}

RESULT CVsbDemodAB::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    // Here the size check comes before the id check, so a short buffer returns RES_OK even for an
    // unknown id, and nothing is written to it.
    if (size < sizeof(ULONG)) return RES_OK;
    if (id != FE_PARAM_MODULATION && id != FE_PARAM_IF) return RES_NOT_SUPPORTED;
    ULONG mode = 0;
    const RESULT result = DetectMode(&mode);
    if (result != RES_OK) return result;
    // Both answers come from the detected mode. After FE_PARAM_IF was set to 8 in QAM, this still
    // reports 0, not the code last written.
    if (id == FE_PARAM_MODULATION)
        *(ULONG*)out = mode == VSB_MODE_8VSB    ? MODULATION_8VSB
                       : mode == VSB_MODE_64QAM ? MODULATION_64QAM
                                                : MODULATION_256QAM;
    else
        *(ULONG*)out = mode == VSB_MODE_8VSB ? VSB_IF_CODE_8VSB : VSB_IF_CODE_QAM;
    return RES_OK;
}
