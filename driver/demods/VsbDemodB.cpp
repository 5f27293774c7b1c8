/*
 * Supplies what is particular to one member of a family of 8VSB/QAM demodulators: the tables of
 * register writes, the register and status-bit layout, and the overrides for reset, power, I2C
 * gate and mode decoding. The constructor hands LAYOUT to CVsbDemodAB, so shared code can work
 * from these tables. Reset pulses the optional reset line, powers the chip up, initialises it and
 * returns it to standby.
 */
#include "driver/demods/VsbDemodB.h"

#include "driver/frame/Stubs.h"

namespace {

constexpr UCHAR B = VSB_AB_PORT_BASE;

// Order matters here: register 0xAC is listed twice, first with 0x1003 and near the end with
// 0x1000, so in list order the later value stays. The array bound must equal the number of
// entries; a shorter list would compile and be padded with all-zero writes.
const VsbAbWrite INIT[VSB_B_INIT_WRITES] = {
    {B, 0xFA, 0x0000}, {B, 0x1C, 0x001D}, {B, 0x1F, 0x002D}, {B, 0x20, 0x001D},
    {B, 0x22, 0x0022}, {B, 0x23, 0x0020}, {B, 0x29, 0x110F}, {B, 0x2A, 0x10B4},
    {B, 0x2B, 0x10AE}, {B, 0x2C, 0x0031}, {B, 0x31, 0x010D}, {B, 0x32, 0x0100},
    {B, 0x44, 0x0510}, {B, 0x54, 0x0104}, {B, 0x58, 0x2222}, {B, 0x59, 0x1162},
    {B, 0x5A, 0x3211}, {B, 0x5D, 0x0370}, {B, 0x5E, 0x0296}, {B, 0x61, 0x0010},
    {B, 0x63, 0x4A00}, {B, 0x65, 0x0800}, {B, 0x71, 0x0003}, {B, 0x72, 0x0470},
    {B, 0x81, 0x0002}, {B, 0x82, 0x0600}, {B, 0x86, 0x0002}, {B, 0x8A, 0x2C38},
    {B, 0x8B, 0x2A37}, {B, 0x92, 0x302F}, {B, 0x93, 0x3332}, {B, 0xAC, 0x1003},
    {B, 0xAD, 0x103F}, {B, 0xB1, 0x000E}, {B, 0x96, 0x000C}, {B, 0x99, 0x0101},
    {B, 0x9C, 0x2E37}, {B, 0x9D, 0x2C37}, {B, 0x9E, 0x2C37}, {B, 0xE2, 0x0100},
    {B, 0x1B, 0x1111}, {B, 0xAB, 0x1001}, {B, 0xAC, 0x1000}, {B, 0x28, 0x1212},
};

const VsbAbWrite VSB_SETUP[] = {
    {B, VSB_B_REG_MODE, 0x0000},
};

// Selecting order detection here is what makes DecodeMode take the QAM order from the status word.
const VsbAbWrite QAM_SETUP[] = {
    {B, VSB_B_REG_MODE, 0x0001},
    {B, VSB_AB_REG_ORDER_CONTROL, VSB_B_ORDER_DETECT},
};

// Both entries write the same three registers, so changing from one to the other leaves no word of
// the earlier setting behind.
const VsbAbIfSetting IF_SETTINGS[] = {
    {0, {{B, VSB_B_REG_IF_A, 0x014B}, {B, VSB_B_REG_IF_B, 0x0CB5}, {B, VSB_B_REG_IF_C, 0x03E2}}},
    {7, {{B, VSB_B_REG_IF_A, 0x01BE}, {B, VSB_B_REG_IF_B, 0x0436}, {B, VSB_B_REG_IF_C, 0x054D}}},
};

// The values are matched to the members of VsbAbLayout by position, so two swapped register
// addresses would still compile. The table lengths follow from sizeof and adjust when a table
// grows.
const VsbAbLayout LAYOUT = {
    VSB_B_REG_MODE,
    VSB_B_REG_VSB_LOCK,
    VSB_B_STATUS_QAM_LOCK,
    VSB_B_REG_SNR,
    VSB_AB_REG_STATUS,
    VSB_B_STATUS_EQUALIZER_MASK,
    VSB_B_REG_COUNTER_SETUP,
    VSB_B_REG_COUNT,
    VSB_B_REG_SOFT_RESET,
    VSB_B_REG_POWER_DOWN,
    INIT,
    sizeof(INIT) / sizeof(INIT[0]),
    {VSB_SETUP, sizeof(VSB_SETUP) / sizeof(VSB_SETUP[0]), VSB_IF_CODE_8VSB},
    {QAM_SETUP, sizeof(QAM_SETUP) / sizeof(QAM_SETUP[0]), VSB_IF_CODE_QAM},
    IF_SETTINGS,
    sizeof(IF_SETTINGS) / sizeof(IF_SETTINGS[0]),
    RES_WRONG_STATE,
};

} // namespace

CVsbDemodB::CVsbDemodB(const FrontEndConfig* config, const DemodBoardConfig* board,
                       CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
                       CRegistrySettings* registry)
    : CVsbDemodAB(LAYOUT, config, board, bus, gpio, osServices, registry) {}

RESULT CVsbDemodB::Reset() {
    if (!m_delay) return RES_NULL_ARG;
    if (DemodPinPresent(m_board.ResetPin)) {
        DriveLine(m_board.ResetPin, 0);
        SleepMs(VSB_B_RESET_LOW_MS);
        DriveLine(m_board.ResetPin, 1);
    }
    // Each step runs only if the one before it succeeded, so a failed power-up or initialisation
    // also skips the return to standby.
    RESULT result = SetPowerState(true);
    if (result == RES_OK) result = Initialize();
    if (result == RES_OK) result = SetPowerState(false);
    return result;
}

RESULT CVsbDemodB::SetPowerState(bool on) {
    if (on) return Run();
    return WriteWord(VSB_AB_PORT_BASE, VSB_B_REG_POWER_DOWN, 1);
}

RESULT CVsbDemodB::SetI2cGate(bool open, ULONG) {
    if (!m_delay) return RES_NULL_ARG;
    return WriteWord(VSB_AB_PORT_BASE, VSB_B_REG_REPEATER, open ? 1 : 0);
}

RESULT CVsbDemodB::SetIfCode(ULONG) { return StubNotSupported(); }

// Mode 0 decides alone; the other two words count only for QAM. With mode 1 and order control
// 0x0110, status 0x2100 gives 256QAM and 0x2000 gives 64QAM, while order control 0x0100 gives
// 64QAM whatever the status says.
RESULT CVsbDemodB::DecodeMode(USHORT status, USHORT orderControl, USHORT mode, ULONG* out) {
    if (mode == 0) {
        *out = VSB_MODE_8VSB;
        return RES_OK;
    }
    switch (orderControl) {
    case VSB_B_ORDER_DETECT:
        *out = (status & VSB_B_STATUS_256QAM) ? VSB_MODE_256QAM : VSB_MODE_64QAM;
        return RES_OK;
    case VSB_B_ORDER_64QAM: *out = VSB_MODE_64QAM; return RES_OK;
    case VSB_B_ORDER_256QAM: *out = VSB_MODE_256QAM; return RES_OK;
    // The whole order word has to match, so 0x0111 ends here, and *out is left unwritten.
    default: return RES_WRONG_STATE;
    }
}
