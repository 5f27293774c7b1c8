/*
 * Drives a DVB-S satellite front end made of a QPSK demodulator and a tuner that is reached
 * through the demodulator's repeater. A tune request is either an input selection or a channel,
 * told apart by its Range word. A channel goes from frequency to tuner word, then polarisation,
 * symbol rate, DiSEqC message and a wait for lock. Tuning and status need m_status at RES_OK,
 * which a successful initialisation sets. The last selection and the last channel are kept so that
 * power-up can replay them.
 */
#include "driver/frontends/FrontEndType46.h"

#include "driver/bridge/Gpio.h"
#include "driver/demods/QpskDemodC.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsTimer.h"
#include "driver/frontends/FrontEndFactory.h"

namespace {

constexpr UCHAR kTunerRegSelect = 0x04;
constexpr UCHAR kTunerSelectBit = 0x02;
constexpr UCHAR kTunerRegLatchValue = 0x05;
constexpr UCHAR kTunerLatchValue = 200;
constexpr UCHAR kTunerRegLatch = 0x06;
constexpr UCHAR kTunerLatchBit = 0x20;
// The band field and the polarisation bit share the demodulator's DiSEqC control register, so each
// is written through its own mask and leaves the other as it was.
constexpr UCHAR kBandMask = 0x07;
constexpr UCHAR kPolarisationBit = 0x40;
constexpr UCHAR kLockBit = 0x02;
constexpr UCHAR kRegLevel = 19;
constexpr UCHAR kRegPresence = 107;
constexpr ULONG kAllOnes = 0xFFFFFFFF;

// All ones means that no range was given. It has the select bit set too, so it must be ruled out
// before that bit is tested.
bool IsSelection(ULONG range) { return range != kAllOnes && (range & TYPE46_SELECT_BIT); }

} // namespace

CFrontEndType46::CFrontEndType46(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices) {
    if (!config || !bus || !gpio || !osServices) return;
    m_bus = bus;
    m_gpio = gpio;
    m_os = osServices;
    m_tunerAddress = config->TunerAddress;
    m_demodAddress = config->DigitalDemodAddress;
    // Both objects are requested before either is checked; when just one could be created, the
    // destructor still releases it.
    m_delay = osServices->CreateDelay();
    m_timer = osServices->CreateTimer();
    if (!m_delay || !m_timer) return;
    m_tuner = new CType46AuxChip(m_tunerAddress, m_delay, bus);
    m_demod = new CQpskDemodC(m_demodAddress, m_delay, bus, m_timer);
    if (Initialize() == RES_OK) m_status = RES_OK;
}

// The demodulator and tuner objects were handed the delay and timer pointers, so they are deleted
// before the objects they point to.
CFrontEndType46::~CFrontEndType46() {
    delete m_demod;
    m_demod = nullptr;
    delete m_tuner;
    m_tuner = nullptr;
    delete m_delay;
    m_delay = nullptr;
    delete m_timer;
    m_timer = nullptr;
}

CFrontEnd* CFrontEndType46::Create(const FrontEndServices& services) {
    return new CFrontEndType46(services.Config, services.SerialBus, services.Gpio, services.OsServices);
}

// The mask equals the open bit, so the register's other bits survive. Each successful opening is
// paired with a closing call, also when the tuner access in between fails.
RESULT CFrontEndType46::SetRepeater(bool open) {
    return I2cModifyRegister(*m_demod, QPSK_C_REG_REPEATER, open ? QPSK_C_REPEATER_OPEN : 0,
                             QPSK_C_REPEATER_OPEN);
}

// The demodulator comes first because its repeater carries the tuner traffic. A failure up to that
// point is reported as RES_NOT_INITIALIZED, while a tuner failure returns the tuner's own code;
// the result of closing the repeater is not used.
RESULT CFrontEndType46::Initialize() {
    if (!m_demod || !m_tuner) return RES_NOT_INITIALIZED;
    if (m_demod->Initialize() != RES_OK) return RES_NOT_INITIALIZED;
    if (SetRepeater(true) != RES_OK) return RES_NOT_INITIALIZED;
    const RESULT result = m_tuner->Initialize();
    SetRepeater(false);
    return result;
}

RESULT CFrontEndType46::SetPowerState(ULONG state, ULONG partMask) {
    UNREFERENCED_PARAMETER(partMask);
    // State 0 is power-on; other states succeed without touching the hardware.
    if (state != 0) return RES_OK;
    RESULT result = Initialize();
    if (result != RES_OK) return result;
    // Set before the replay because TuneChannel refuses to run otherwise. This also brings a front
    // end into use whose initialisation failed during construction.
    m_status = RES_OK;
    // The set-up cleared the tuner's input selector: the selection first,
    // then the channel.
    if (m_selection) {
        SatelliteTuneRequest select = {};
        select.Range = m_selection;
        result = TuneChannel(&select);
        if (result != RES_OK) return result;
    }
    if (m_kept.Frequency == 0) return RES_OK;
    // TuneChannel may write a capped repeat count into its request, so it gets a copy of the kept
    // channel.
    SatelliteTuneRequest request = m_kept;
    return TuneChannel(&request);
}

RESULT CFrontEndType46::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!request) return RES_NULL_ARG;
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    if (size < TUNE_REQUEST_SIZE_DVBS) return RES_INVALID_ARG;
    SatelliteTuneRequest* satellite = &request->Satellite;
    // The request is recorded after the tune whatever its result, so a failed one is tried again
    // at power-up. A selection and a channel are kept separately and neither replaces the other.
    const RESULT result = TuneChannel(satellite);
    if (IsSelection(satellite->Range))
        m_selection = satellite->Range & (TYPE46_SELECT_BIT | TYPE46_SELECT_INPUT);
    else
        m_kept = *satellite;
    return result;
}

// Writes the frequency word high byte first, then clears the latch bit, writes the latch value and
// sets the bit again. The first failure skips the remaining steps. The caller must have opened the
// repeater; the band field at the end goes to the demodulator itself.
RESULT CFrontEndType46::ProgramTuner(ULONG ifKhz, bool highBand) {
    const ULONG word = ifKhz / TYPE46_FREQUENCY_STEP_KHZ;
    const UCHAR frequency[2] = {(UCHAR)(word >> 8), (UCHAR)word};
    RESULT result = I2cWriteRegisters(*m_tuner, TYPE46_AUX_REG_FREQUENCY, frequency, sizeof(frequency));
    if (result == RES_OK) result = I2cModifyRegister(*m_tuner, kTunerRegLatch, 0, kTunerLatchBit);
    if (result == RES_OK) result = I2cWriteRegisters(*m_tuner, kTunerRegLatchValue, &kTunerLatchValue, 1);
    if (result == RES_OK) result = I2cModifyRegister(*m_tuner, kTunerRegLatch, kTunerLatchBit, kTunerLatchBit);
    if (result == RES_OK)
        result = I2cModifyRegister(*m_demod, QPSK_C_REG_DISEQC_CONTROL, highBand ? 1 : 0, kBandMask);
    return result;
}

RESULT CFrontEndType46::TuneChannel(SatelliteTuneRequest* request) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    UCHAR message[4] = {0xE0, 0x10, 0x38, 0xF0};
    // kHz in 64 bits; a multiplier of 0 means the frequency is in kHz.
    const ULONGLONG khz64 = request->FrequencyMultiplier
                                ? (ULONGLONG)request->Frequency * request->FrequencyMultiplier / 1000
                                : request->Frequency;
    // A multiplier of 1000 with 12,000,000 gives a product of 12,000,000,000, too large for 32
    // bits, before the division brings it back to 12,000,000 kHz. A result that still does not fit
    // is held at the maximum instead of wrapping.
    const ULONG khz = khz64 > 0xFFFFFFFFull ? 0xFFFFFFFF : (ULONG)khz64;
    // A frequency equal to the switch point stays in the low band.
    const bool highBand = khz > request->LofSwitch;
    const ULONG lof = highBand ? request->LofHigh : request->LofLow;
    // The difference is taken either way round, as the oscillator may lie above the channel:
    // 12,000,000 with 10,600,000 gives 1,400,000 kHz, and 3,800,000 with 5,150,000 gives 1,350,000
    // kHz.
    const ULONG ifKhz = khz >= lof ? khz - lof : lof - khz;

    RESULT result = SetRepeater(true);
    if (result != RES_OK) return result;
    if (IsSelection(request->Range)) {
        const bool input = (request->Range & TYPE46_SELECT_INPUT) != 0;
        result = I2cModifyRegister(*m_tuner, kTunerRegSelect, input ? kTunerSelectBit : 0, kTunerSelectBit);
        // The pin carries the inverse of the input bit and moves only after the tuner has accepted
        // its selector, so a failed write leaves the pin alone.
        if (result == RES_OK) m_gpio->SetPin(TYPE46_SELECT_GPIO, input ? 0 : 1);
        SetRepeater(false);
        // A selector the tuner did not take is a failed selection.
        return result;
    }
    result = ProgramTuner(ifKhz, highBand);
    SetRepeater(false);
    if (result != RES_OK) return result;

    if (request->Polarisation == 1)
        result = I2cModifyRegister(*m_demod, QPSK_C_REG_DISEQC_CONTROL, kPolarisationBit, kPolarisationBit);
    else if (request->Polarisation == 2)
        result = I2cModifyRegister(*m_demod, QPSK_C_REG_DISEQC_CONTROL, 0, kPolarisationBit);
    else
        return RES_INVALID_ARG;
    if (result != RES_OK) return result;

    // The rate becomes a fixed-point number with eight fraction bits, rounded to nearest: 27500
    // gives 7,040,500 / 1000 = 7040, or 0x1B80, sent as 0x1B, 0x80. The 256ull factor keeps the
    // product in 64 bits.
    const ULONG rate = (request->SymbolRate * 256ull + 500) / 1000;
    const UCHAR rateBytes[2] = {(UCHAR)(rate >> 8), (UCHAR)rate};
    result = I2cWriteRegisters(*m_demod, QPSK_C_REG_SYMBOL_RATE, rateBytes, sizeof(rateBytes));
    if (result != RES_OK) return result;

    UCHAR repeats = m_repeats;
    if (request->Polarisation == 1 || request->Polarisation == 3) message[3] |= 0x02;
    if (highBand) message[3] |= 0x01;
    // Sources 2, 3 and 4 set bit 2, bit 3 or both in the last message byte; other values set
    // neither. Polarisation 1 in the high band with source 2 thus ends in 0xF7. The cap of 3 is
    // written back into the caller's request.
    if (request->DiseqcEnable == 1) {
        const ULONG source = request->DiseqcSource;
        if (source == 2 || source == 4) message[3] |= 0x04;
        if (source == 3 || source == 4) message[3] |= 0x08;
        if (request->DiseqcRepeats > 3) request->DiseqcRepeats = 3;
        repeats = (UCHAR)request->DiseqcRepeats;
    } else if (request->Range != kAllOnes) {
        // Without an enabled source, bits 0 and 8 of Range choose the same two switch bits: 0x101
        // sets both.
        if (request->Range & 0x001) message[3] |= 0x04;
        if (request->Range & 0x100) message[3] |= 0x08;
        repeats = 1;
    }
    m_demod->SendDiseqcMessage((UCHAR)(repeats + 1), message, sizeof(message));

    m_demod->RestartErrorCount();
    m_lockedOnce = 0;
    // Lock is remembered once seen, even if a later poll misses it. Polling stops early when there
    // has been lock and quality is nonzero, or after TYPE46_NO_LOCK_POLLS polls without any lock.
    // Running out of polls is not an error: the tune still returns RES_OK, and GetStatus tells
    // whether the channel locked.
    for (ULONG poll = 0; poll < TYPE46_LOCK_POLLS; ++poll) {
        const ULONG quality = m_demod->GetQuality();
        RESULT readResult = RES_OK;
        if (ReadDemod(QPSK_C_REG_STATUS, &readResult) & kLockBit) m_lockedOnce = 1;
        if (m_lockedOnce && quality != 0) break;
        if (!m_lockedOnce && poll + 1 >= TYPE46_NO_LOCK_POLLS) break;
        m_delay->SleepMs(TYPE46_POLL_MS);
    }
    return RES_OK;
}

// A failed read yields 0, so status callers that ignore the result see no lock, no signal or zero
// level.
UCHAR CFrontEndType46::ReadDemod(UCHAR reg, RESULT* result) {
    UCHAR value = 0;
    *result = I2cReadRegisters(*m_demod, reg, &value, 1);
    return *result != RES_OK ? 0 : value;
}

RESULT CFrontEndType46::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!out) return RES_NULL_ARG;
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    RESULT result = RES_OK;
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT: *out = ReadDemod(kRegPresence, &result) & 0x01; return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH: {
        const ULONG level = ReadDemod(kRegLevel, &result);
        const ULONG presence = ReadDemod(kRegPresence, &result);
        // The level register supplies the upper eight bits and the high nibble of the presence
        // register the lower four. Level 20 with presence 0x80 gives 320 + 8 = 328, which scales
        // to 82; sums above 400 are capped at 100.
        const ULONG strength = (level * 16 + presence / 16) * 100 / 400;
        *out = strength > 100 ? 100 : strength;
        return RES_OK;
    }
    // Lock and quality leave through break, not return, so a zero reading reaches the error-count
    // restart below; the two signal readings bypass it.
    case FE_STATUS_LOCKED: *out = (ReadDemod(QPSK_C_REG_STATUS, &result) & kLockBit) ? 1 : 0; break;
    case FE_STATUS_QUALITY: *out = m_demod->GetQuality(); break;
    default: return RES_INVALID_ARG;
    }
    // A tune that had locked and now reads 0: the error window starts again.
    if (*out == 0 && m_lockedOnce) m_demod->RestartErrorCount();
    return RES_OK;
}

RESULT CFrontEndType46::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!record) return RES_NULL_ARG;
    // Another standard succeeds with the record left untouched.
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
    record[0] = FRONT_END_DIGITAL_CAPS_WORD;
    return RES_OK;
}

RESULT CFrontEndType46::GetParameter(ULONG id, PVOID out, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(out);
    UNREFERENCED_PARAMETER(size);
    return RES_NOT_SUPPORTED;
}

RESULT CFrontEndType46::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (!data) return RES_NULL_ARG;
    if (id != FE_PARAM_DISEQC_MESSAGE) return RES_NOT_SUPPORTED;
    if (size != sizeof(DiseqcMessageRecord)) return RES_INVALID_ARG;
    DiseqcMessageRecord* record = (DiseqcMessageRecord*)data;
    // The cap changes the caller's record, even when the length is then refused.
    if (record->RepeatCount > 3) record->RepeatCount = 3;
    if (record->Length == 0 || record->Length > QPSK_C_DISEQC_MAX_BYTES) return RES_INVALID_ARG;
    // Only the demodulator object is needed here; m_status is not consulted, unlike in a tune.
    if (!m_demod) return RES_NOT_INITIALIZED;
    return m_demod->SendDiseqcMessage((UCHAR)record->RepeatCount, record->Message, record->Length);
}
