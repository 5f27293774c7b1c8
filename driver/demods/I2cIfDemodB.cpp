/*
 * Drives an analog IF demodulator over a serial bus, addressing the chip by the address taken from
 * the front-end configuration. Construction ends in Reinitialize, which can pulse a GPIO reset
 * line, writes the set-up registers and hands the held standard to SetVideoStandard. Nearly all
 * operations return m_status first when the object is not ready; bus failures are then passed back
 * or replaced by a default, method by method. SetVideoStandard and the FM branch of
 * SetReceptionMode both write a standard code and then call PulseReset.
 */
#include "driver/demods/I2cIfDemodB.h"

#include "driver/bridge/Gpio.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/tuning/BusResult.h"
#include "driver/tuning/TuningTypes.h"

namespace {

// Registers of the chip.
enum : UCHAR {
    IF_B_STANDARD = 0x00,
    IF_B_RESET = 0x01,
    IF_B_NCO_LOW = 0x09,        // with 0x0A and 0x0B: the NCO word, one write
    IF_B_BANDWIDTH = 0x0F,      // bits 0-4: 1 (6 MHz), 2 (7 MHz), 4 (8 MHz)
    IF_B_MODE = 0x10,           // 0x0C for FM, 0x00 for analog TV
    IF_B_STANDARD_DONE = 0x12,  // 0xE0 after every standard change
    IF_B_VIDEO_OUTPUT = 0x1D,   // 7 on, 3 off
    IF_B_VIDEO_LEVEL = 0x24,    // video present at 20 and above
    IF_B_AFC = 0x25,
    IF_B_LOCK_STATUS = 0x26,    // bits 0-2 all set: vision carrier locked
    IF_B_IF_LEVEL = 0x27,       // signal present at 112 and below
    IF_B_AGC_LEVEL = 0x28,      // AGC level x 3
    IF_B_OUTPUTS = 0x30,        // 1 active, 3 inactive
    IF_B_GAIN_OPTION_A = 0x33,  // 0x94 on, 0x14 off
    IF_B_SETUP_CLEAR = 0x34,    // 0 at set-up
    IF_B_OUTPUT_CONTROL = 0x3E, // bit 0 clear while the output is selected
    IF_B_SETUP_B = 0x40,
    IF_B_SETUP_A = 0x41,
    // ConfigureVideoPath writes 1 here, ConfigureAcquisitionPath 0x20 and SetControlMode its
    // argument, so the latest call decides.
    IF_B_CONTROL_MODE = 0xFF,   // 0 at the start of the set-up, then 2 or 3
};

constexpr LONG SETUP_SETTLE_MS = 100;
constexpr LONG RESET_LINE_LOW_MS = 100;
constexpr LONG RESET_PULSE_MS = 50;
constexpr UCHAR LOCK_BITS = 0x07;
constexpr UCHAR VIDEO_PRESENT_MIN_LEVEL = 20;
constexpr UCHAR SIGNAL_PRESENT_MAX_LEVEL = 112;
constexpr UCHAR OUTPUT_DESELECTED = 0x01;
constexpr ULONG RESET_OPTION_INDEX = 5;
// An option count of 255 means that there are none, so it needs its own test although it is above
// the index.
constexpr UCHAR NO_OPTIONS = 255;
// The line number is shifted into a 32-bit mask, so 31 is the highest that fits.
constexpr UCHAR LAST_RESET_LINE = 31;

// Set-up values of 0x41, 0x40 and the control mode by set-up variant (0, 1).
struct SetupValues {
    UCHAR a, b, mode;
};
constexpr SetupValues SETUP_VALUES[2] = {{4, 43, 3}, {3, 26, 2}};

// Turns each result that IsBusFailure does not count as a failure into RES_OK, so callers can
// compare with RES_OK alone.
RESULT AsResult(RESULT busResult) { return IsBusFailure(busResult) ? busResult : RES_OK; }

} // namespace

CI2cIfDemodB::CI2cIfDemodB(const FrontEndConfig* config, ULONG setupVariant, CSerialBus* bus,
                           COsServicesBase* osServices, CAudioDecoderAdapter* audio, CGpio* gpio)
    : CAnalogIfDemodBase(audio), m_osServices(osServices), m_bus(bus), m_gpio(gpio),
      m_setupVariant(setupVariant), m_code(0), m_address(0), m_resetLine(0) {
    // The configuration names the chip: without it there is nothing to talk to.
    if (!config) return;
    m_address = config->AnalogDemodAddress;
    if (!bus || !osServices || !audio || !gpio) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    m_fmIf = I2C_IF_B_FM_IF_HZ;
    // Option 5 exists only when the count is at least 6. Otherwise m_resetLine stays 0, which
    // Reinitialize takes as no reset line.
    if (config->OptionCount != NO_OPTIONS && config->OptionCount > RESET_OPTION_INDEX &&
        config->Options)
        m_resetLine = config->Options[RESET_OPTION_INDEX];
    m_status = RES_OK;
    Reinitialize();
}

CI2cIfDemodB::~CI2cIfDemodB() {
    delete m_delay;
    m_delay = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CI2cIfDemodB::WriteRegister(UCHAR reg, UCHAR value) {
    const UCHAR bytes[2] = {reg, value};
    return AsResult(m_bus->Write(m_address, bytes, sizeof(bytes)));
}

RESULT CI2cIfDemodB::ReadRegister(UCHAR reg, UCHAR* value) {
    return AsResult(m_bus->WriteRead(m_address, &reg, 1, value, 1));
}

void CI2cIfDemodB::PulseReset() {
    // Starting from 0 makes the next write a change from 0 to 1 even if the register was left at
    // 1. Results are ignored, so a failed pulse does not stop the callers.
    WriteRegister(IF_B_RESET, 0);
    WriteRegister(IF_B_RESET, 1);
    Sleep(RESET_PULSE_MS);
    WriteRegister(IF_B_RESET, 0);
}

RESULT CI2cIfDemodB::Reinitialize() {
    // Unlike SetActive and SetVideoStandard, this answers RES_OK when the object is not ready, and
    // does nothing.
    if (m_status != RES_OK) return RES_OK;
    if (m_resetLine >= 1 && m_resetLine <= LAST_RESET_LINE && m_gpio) {
        m_gpio->WriteDirection(1u << m_resetLine, 0, 0);
        m_gpio->SetPin(m_resetLine, 0);
        Sleep(RESET_LINE_LOW_MS);
        m_gpio->SetPin(m_resetLine, 1);
    }
    // Zeroing m_standard makes SetVideoStandard at the end write the held standard again. A failed
    // write below returns with it still 0, so the next non-zero request is not taken for a repeat.
    const ULONG standard = m_standard;
    m_standard = 0;
    SetActive(true);
    RESULT result = WriteRegister(IF_B_CONTROL_MODE, 0x00);
    if (result != RES_OK) return result;
    Sleep(SETUP_SETTLE_MS);
    const SetupValues& setup = SETUP_VALUES[m_setupVariant == 1 ? 1 : 0];
    const UCHAR writes[][2] = {{IF_B_SETUP_A, setup.a},
                               {IF_B_SETUP_B, setup.b},
                               {IF_B_CONTROL_MODE, setup.mode},
                               {IF_B_SETUP_CLEAR, 0}};
    for (const auto& w : writes) {
        result = WriteRegister(w[0], w[1]);
        if (result != RES_OK) return result;
    }
    SetVideoStandard(standard);
    return RES_OK;
}

RESULT CI2cIfDemodB::SetReceptionMode(ULONG standard) {
    if (m_status != RES_OK) return m_status;
    if (standard == TUNER_STANDARD_ANALOG_TV) {
        const ULONG old = m_standard;
        // Makes SetVideoStandard treat the old standard as new; without it the chip would keep the
        // FM code.
        m_standard = 0;
        const RESULT result = WriteRegister(IF_B_MODE, 0x00);
        if (result != RES_OK) return result;
        return SetVideoStandard(old);
    }
    // Code and mode go in before the reset pulse. m_standard keeps the TV standard for the way
    // back.
    RESULT result = WriteRegister(IF_B_STANDARD, ANALOG_IF_CODE_FM);
    if (result == RES_OK) result = WriteRegister(IF_B_MODE, 0x0C);
    if (result != RES_OK) return result;
    PulseReset();
    return RES_OK;
}

RESULT CI2cIfDemodB::SetActive(bool on) {
    if (m_status != RES_OK) return m_status;
    return WriteRegister(IF_B_OUTPUTS, on ? 1 : 3);
}

RESULT CI2cIfDemodB::ConfigureVideoPath() {
    if (m_status != RES_OK) return m_status;
    const RESULT result = SetGainOptionA(false);
    if (result != RES_OK) return result;
    return WriteRegister(IF_B_CONTROL_MODE, 0x01);
}

RESULT CI2cIfDemodB::CheckInitialized() { return m_status; }
// The three setters from here accept their argument and ignore it: no bus access, just the ready
// state as the answer.
RESULT CI2cIfDemodB::SetGainOptionB(bool) { return m_status; }
RESULT CI2cIfDemodB::SetGainStep(UCHAR) { return m_status; }
RESULT CI2cIfDemodB::SetLoopSpeed(bool) { return m_status; }

RESULT CI2cIfDemodB::ConfigureAcquisitionPath() {
    if (m_status != RES_OK) return m_status;
    const RESULT result = WriteRegister(IF_B_CONTROL_MODE, 0x20);
    if (result != RES_OK) return result;
    return SetGainOptionA(true);
}

RESULT CI2cIfDemodB::GetCarrierLock(ULONG* locked) {
    if (m_status != RES_OK) return m_status;
    if (!locked) return RES_NULL_ARG;
    UCHAR value = 0;
    // A failed read leaves the caller's value untouched. All three low bits must be set: 0x07 is
    // locked, 0x05 is not.
    const RESULT result = ReadRegister(IF_B_LOCK_STATUS, &value);
    if (result != RES_OK) return result;
    *locked = (value & LOCK_BITS) == LOCK_BITS ? 1 : 0;
    return RES_OK;
}

RESULT CI2cIfDemodB::SetVideoStandard(ULONG standard) {
    if (m_status != RES_OK) return m_status;
    if (!m_bus) return RES_NULL_ARG;
    if (standard == m_standard) return RES_OK;
    const AnalogVideoStandardMapping mapping = AnalogIfDemod_MapVideoStandard(standard);
    m_code = (UCHAR)mapping.Code;
    m_ifCenter = mapping.IfCenterHz;
    // If this write fails, m_standard keeps its old value, so a retry is not skipped.
    const RESULT result = WriteRegister(IF_B_STANDARD, m_code);
    if (result != RES_OK) return result;
    PulseReset();
    m_standard = mapping.StoredStandard;
    // Here any non-zero bus result counts.
    const UCHAR bytes[2] = {IF_B_STANDARD_DONE, 0xE0};
    return m_bus->Write(m_address, bytes, sizeof(bytes));
}

RESULT CI2cIfDemodB::GetVideoPresent(ULONG* present) {
    if (m_status != RES_OK) return m_status;
    if (!present) return RES_NULL_ARG;
    UCHAR value = 0;
    const RESULT result = ReadRegister(IF_B_VIDEO_LEVEL, &value);
    if (result != RES_OK) return result;
    *present = value >= VIDEO_PRESENT_MIN_LEVEL ? 1 : 0;
    return RES_OK;
}

// A failed read counts as a present signal.
RESULT CI2cIfDemodB::GetSignalPresent(ULONG* present) {
    if (m_status != RES_OK) return m_status;
    if (!present) return RES_NULL_ARG;
    UCHAR value = 0;
    *present = ReadRegister(IF_B_IF_LEVEL, &value) != RES_OK || value <= SIGNAL_PRESENT_MAX_LEVEL
                   ? 1
                   : 0;
    return RES_OK;
}

RESULT CI2cIfDemodB::GetAgcLevel(ULONG* level) {
    if (m_status != RES_OK) return m_status;
    if (!level) return RES_NULL_ARG;
    *level = 0;
    UCHAR value = 0;
    // The register carries three times the level, so 100 becomes 33 and the highest answer is 85.
    // On a failed read the caller gets 0 together with the error.
    const RESULT result = ReadRegister(IF_B_AGC_LEVEL, &value);
    if (result != RES_OK) return result;
    *level = value / 3;
    return RES_OK;
}

// The AFC register taken as unsigned, in steps of 6,750/512 kHz (the step
// ladder of GetAfcStep reads the same register as signed).
RESULT CI2cIfDemodB::GetAfcOffset(LONG* offsetKhz) {
    if (m_status != RES_OK) return m_status;
    if (!offsetKhz) return RES_NULL_ARG;
    *offsetKhz = 0;
    UCHAR value = 0;
    // A failed read becomes an offset of 0 kHz with RES_OK. A register value of 16 gives 16 * 6750
    // / 512 = 210.
    if (ReadRegister(IF_B_AFC, &value) != RES_OK) value = 0;
    *offsetKhz = (LONG)value * 6750 / 512;
    return RES_OK;
}

RESULT CI2cIfDemodB::SetVideoOutput(bool on) {
    if (m_status != RES_OK) return m_status;
    return WriteRegister(IF_B_VIDEO_OUTPUT, on ? 7 : 3);
}

RESULT CI2cIfDemodB::SetGainOptionA(bool on) {
    if (m_status != RES_OK) return m_status;
    return WriteRegister(IF_B_GAIN_OPTION_A, on ? 0x94 : 0x14);
}

RESULT CI2cIfDemodB::SetControlMode(UCHAR mode) {
    if (m_status != RES_OK) return m_status;
    if (mode != 1 && mode != 2 && mode != 4 && mode != 8 && mode != 16) return RES_INVALID_ARG;
    return WriteRegister(IF_B_CONTROL_MODE, mode);
}

RESULT CI2cIfDemodB::GetControlMode(UCHAR* mode) {
    if (m_status != RES_OK) return m_status;
    if (!mode) return RES_NULL_ARG;
    UCHAR value = 0;
    // A failed read is reported as mode 0 with RES_OK; 0 is no mode that SetControlMode accepts.
    if (ReadRegister(IF_B_CONTROL_MODE, &value) != RES_OK) value = 0;
    *mode = value;
    return RES_OK;
}

RESULT CI2cIfDemodB::GetQuality(ULONG, ULONG* out) {
    if (m_status != RES_OK) return m_status;
    if (!out) return RES_NULL_ARG;
    return RES_WRONG_STATE;
}

RESULT CI2cIfDemodB::GetAfcStep(LONG* step, UCHAR* locked) {
    if (m_status != RES_OK) return m_status;
    if (!step || !locked) return RES_NULL_ARG;
    *step = 0;
    ULONG lock = 0;
    // A failed status read leaves lock at 0, so it is reported as unlocked. The lock output is
    // filled before the AFC read and stays set when that read fails.
    GetCarrierLock(&lock);
    *locked = (UCHAR)lock;
    UCHAR value = 0;
    const RESULT result = ReadRegister(IF_B_AFC, &value);
    if (result != RES_OK) return result;
    *step = AnalogIfDemod_AfcStepFromRegister(value);
    return RES_OK;
}

// Bit 0 of 0x3E is the inverse of the selection: clear while the output is
// selected, set when it is not.
RESULT CI2cIfDemodB::SetOutputSelect(bool on) {
    if (m_status != RES_OK) return m_status;
    UCHAR value = 0;
    // The other bits survive when the read works: 0x81 becomes 0x80 on selection. After a failed
    // read they are written as 0.
    if (ReadRegister(IF_B_OUTPUT_CONTROL, &value) != RES_OK) value = 0;
    value = on ? (UCHAR)(value & ~OUTPUT_DESELECTED) : (UCHAR)(value | OUTPUT_DESELECTED);
    return WriteRegister(IF_B_OUTPUT_CONTROL, value);
}

RESULT CI2cIfDemodB::SetIfNcoWord(ULONG word) {
    if (m_status != RES_OK) return m_status;
    // One transfer carries the register number and three data bytes, low byte first: 0x123456 is
    // sent as 0x09, 0x56, 0x34, 0x12. Bits 24-31 are dropped.
    const UCHAR bytes[4] = {IF_B_NCO_LOW, (UCHAR)word, (UCHAR)(word >> 8), (UCHAR)(word >> 16)};
    return AsResult(m_bus->Write(m_address, bytes, sizeof(bytes)));
}

RESULT CI2cIfDemodB::SetChannelBandwidth(UCHAR megahertz) {
    if (m_status != RES_OK) return m_status;
    UCHAR value = 0;
    // After a failed read the bandwidth field is built on 0.
    if (ReadRegister(IF_B_BANDWIDTH, &value) != RES_OK) value = 0;
    return WriteRegister(IF_B_BANDWIDTH, (UCHAR)AnalogIfDemod_BandwidthField(value, megahertz));
}

// Accepted without effect, whatever the ready state.
RESULT CI2cIfDemodB::SetFilterCoefficientsA(USHORT, USHORT, USHORT, USHORT) { return RES_OK; }

RESULT CI2cIfDemodB::SetFilterCoefficientsB(USHORT, USHORT, USHORT, USHORT, USHORT, USHORT) {
    return RES_OK;
}
