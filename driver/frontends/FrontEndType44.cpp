/*
 * Runs a front end for analog TV, ATSC and cable built from a PLL tuner, an analog IF demodulator,
 * a digital demodulator, two GPIO lines and an optional audio chip. The constructor decodes the
 * board configuration and brings the chips to a known analog start. Tune then checks the request
 * size and hands over to a digital or an analog path, which switches the chips over when the
 * standard changes. m_standard records what the chips are set up for and takes a new standard only
 * after a tune succeeds. The last good request of each standard is kept so that power-on can
 * replay it.
 */
#include "driver/frontends/FrontEndType44.h"

#include "platform/ks.h"
#include "driver/bridge/Gpio.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndType51.h"
#include "driver/frontends/VsbFrontEndStatus.h"
#include "driver/tuning/BusResult.h"
#include "driver/tuning/PllWord.h"

namespace {

// A count of 255 means that there are no option bytes, so it must not be taken as a length.
constexpr UCHAR OPTION_COUNT_NONE = 255;
constexpr ULONG OPTION_FIRST_PIN = 2;
constexpr ULONG OPTION_SECOND_PIN = 3;
// An option byte holds the pin in bits 0-6 and a flag in bit 7: 0x85 is pin 5 with the flag set.
constexpr UCHAR PIN_MASK = 0x7F;
constexpr UCHAR PIN_FLAG = 0x80;
// Direction masks are 32 bits wide, so larger pin numbers, the no-pin value included, are treated
// as not fitted.
constexpr UCHAR LAST_PIN = 31;

constexpr ULONG PIN_SETTLE_MS = 100;
constexpr ULONG PULSE_MS = 1;

// The PLL: the oscillator 45.75 MHz above the picture carrier in 62.5 kHz
// steps, control byte 0x86, band by the frequency; the two-byte write that
// precedes it sets the auxiliary byte to 0x40. At start the PLL stands on
// channel 4 (67.25 MHz).
constexpr ULONG PLL_STEP_HZ = 62500;
constexpr UCHAR PLL_CONTROL = 0x86;
constexpr PllBandPlan PLL_BANDS = {159000000, 442000000, 0x11, 0x12, 0x14};
constexpr ULONG PLL_START_HZ = 67250000;
constexpr UCHAR PLL_AUXILIARY[2] = {0x9E, 0x40};

// Bus results below 9 are warnings where a step says so.

// The IF demodulator's status byte.
constexpr UCHAR IF_STATUS_CARRIER = 0x20;
// Lock is bit 6 and the AFC code is bits 1-4. A status of 0x6A has the carrier bit set, lock 1 and
// AFC code 5.
constexpr UCHAR IF_STATUS_LOCK_SHIFT = 6;
constexpr UCHAR IF_STATUS_AFC_SHIFT = 1;
constexpr UCHAR IF_STATUS_AFC_MASK = 0x0F;
constexpr UCHAR IF_SUBADDRESS = 0x00;

// The audio chip's programming; byte 1 of the first write and the last byte
// of the block depend on the video standard's group.
constexpr ULONG AUDIO_GROUP_STANDARDS =
    KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433 |
    KS_AnalogVideo_PAL_M | KS_AnalogVideo_PAL_N | KS_AnalogVideo_PAL_N_COMBO |
    KS_AnalogVideo_PAL_60;
// These arrays are templates: WriteAudioChip copies them and fills in the standard-dependent
// bytes, so the zeros at those places are not what is sent.
const UCHAR AUDIO_MODE[7] = {0x40, 0x00, 0x02, 0x00, 0x00, 0x08, 0x80};
constexpr ULONG AUDIO_MODE_STANDARD_BYTE = 1;
constexpr UCHAR AUDIO_MODE_GROUP = 0xC1, AUDIO_MODE_OTHER = 0xC0;
const UCHAR AUDIO_OUTPUT[3] = {0x60, 0xE2, 0x00};
const UCHAR AUDIO_ROUTE[2] = {0x72, 0x00};
const UCHAR AUDIO_BLOCK[17] = {0x48, 0x02, 0x63, 0x12, 0x12, 0x58, 0x4F, 0xE6, 0xE4,
                               0xC4, 0x62, 0x80, 0x00, 0x00, 0xA0, 0x94, 0x00};
constexpr ULONG AUDIO_BLOCK_STANDARD_BYTE = 16;
constexpr UCHAR AUDIO_BLOCK_GROUP = 0x20, AUDIO_BLOCK_OTHER = 0x18;

// Analog capabilities.
constexpr ULONG ANALOG_MIN_HZ = 55000000;
constexpr ULONG ANALOG_MAX_HZ = 801500000;
constexpr ULONG ANALOG_SETTLING_MS = 150;
constexpr ULONG ANALOG_STANDARDS = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J;
constexpr ULONG ANALOG_CAPS_RESERVED = 22;
constexpr ULONG TUNING_STRATEGY_PLL = 1;

// A GPIO line of an option byte: pin and flag; 255 without the byte.
void ReadPin(const FrontEndConfig* config, ULONG index, UCHAR* pin, UCHAR* flag) {
    *pin = TYPE44_NO_PIN;
    *flag = 0;
    // The index must lie below the count: with three option bytes, index 2 is read and index 3
    // leaves the pin unset.
    if (!config || !config->Options || config->OptionCount == OPTION_COUNT_NONE ||
        config->OptionCount <= index)
        return;
    *pin = config->Options[index] & PIN_MASK;
    *flag = (config->Options[index] & PIN_FLAG) ? 1 : 0;
}

// Turns a picture carrier into the divider and writes the PLL word. For the start channel,
// (67250000 + 45750000) / 62500 gives 1808. The division drops any remainder, so a frequency
// between two steps lands on the lower one.
RESULT WritePll(CSerialBus* bus, UCHAR address, ULONG frequency) {
    const ULONG divider = (frequency + TYPE44_PICTURE_IF_HZ) / PLL_STEP_HZ;
    UCHAR word[PLL_WORD_BYTES];
    PllWord(divider, PLL_CONTROL, PllBand(PLL_BANDS, frequency), word);
    return bus->Write(address, word, sizeof(word));
}

} // namespace

// Initialize runs last because it uses the addresses, pins and delay object set before it. Its
// result is not kept, so a failed bring-up still leaves an object; power-on and a switch to analog
// run it again.
CFrontEndType44::CFrontEndType44(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices)
    : m_bus(bus), m_gpio(gpio), m_osServices(osServices), m_delay(nullptr), m_tunerAddress(0),
      m_ifDemodAddress(0), m_demodAddress(0), m_audioAddress(TYPE44_NO_AUDIO_CHIP),
      m_firstPin(TYPE44_NO_PIN), m_firstPinInverted(0), m_secondPin(TYPE44_NO_PIN),
      m_secondPinPolarity(0), m_demod(bus, gpio, osServices, config, 0, nullptr),
      m_standard(TYPE44_STANDARD_NONE), m_analogRequest{}, m_atscRequest{}, m_cableRequest{},
      m_ifData{}, m_pictureIfHz(TYPE44_PICTURE_IF_HZ) {
    if (config) {
        m_tunerAddress = config->TunerAddress;
        m_ifDemodAddress = config->AnalogDemodAddress;
        m_demodAddress = config->DigitalDemodAddress;
    }
    ReadPin(config, OPTION_FIRST_PIN, &m_firstPin, &m_firstPinInverted);
    ReadPin(config, OPTION_SECOND_PIN, &m_secondPin, &m_secondPinPolarity);
    // The audio chip has no option of its own: a usable second pin stands for its presence, and
    // TuneAnalog programs it just in that case.
    if (m_secondPin <= LAST_PIN) m_audioAddress = TYPE44_AUDIO_CHIP_ADDRESS;
    if (osServices) m_delay = osServices->CreateDelay();
    Initialize();
}

// The delay object is the one pointer owned here; the bus, GPIO and OS services belong to the
// caller and must outlive the front end.
CFrontEndType44::~CFrontEndType44() {
    delete m_delay;
    m_delay = nullptr;
}

CFrontEnd* CFrontEndType44::Create(const FrontEndServices& services) {
    return new CFrontEndType44(services.Config, services.SerialBus, services.Gpio,
                               services.OsServices);
}

// --- GPIO lines -----------------------------------------------------------------------

RESULT CFrontEndType44::SetFirstPin(ULONG mode) {
    // The delay and GPIO objects are demanded before the pin is looked at, so their absence is an
    // error even on a board without this line.
    if (!m_delay || !m_gpio) return RES_NO_RESOURCE;
    if (m_firstPin > LAST_PIN) return RES_OK;
    // Mode 1 is digital and 0 analog. With the option flag set the level is reversed, so digital
    // drives the line to 0.
    const ULONG level = m_firstPinInverted ? !mode : mode;
    if (m_gpio->WriteDirection(1u << m_firstPin, 0, 0) != RES_OK ||
        m_gpio->SetPin(m_firstPin, level) != RES_OK)
        return RES_NO_RESOURCE;
    // The wait is taken on each call with a fitted pin. A switch to analog calls this twice,
    // directly and through Initialize, and so spends 200 ms here.
    m_delay->SleepMs(PIN_SETTLE_MS);
    return RES_OK;
}

// The polarity is the resting level: with flag 1 the line goes to 0 for 1 ms and returns to 1.
// Callers ignore the result, so a failing line stops neither start-up nor an analog tune.
RESULT CFrontEndType44::PulseSecondPin() {
    if (!m_delay || !m_gpio) return RES_NO_RESOURCE;
    if (m_secondPin > LAST_PIN) return RES_OK;
    if (m_gpio->WriteDirection(1u << m_secondPin, 0, 0) != RES_OK) return RES_NO_RESOURCE;
    m_delay->SleepMs(PULSE_MS);
    if (m_gpio->SetPin(m_secondPin, !m_secondPinPolarity) != RES_OK) return RES_NO_RESOURCE;
    m_delay->SleepMs(PULSE_MS);
    return m_gpio->SetPin(m_secondPin, m_secondPinPolarity) == RES_OK ? RES_OK : RES_NO_RESOURCE;
}

// --- chips ----------------------------------------------------------------------------

RESULT CFrontEndType44::WriteIfDemod() {
    // The three data bytes follow the subaddress in a single write.
    for (ULONG i = 0; i < sizeof(m_ifData); ++i) m_ifData[i] = TYPE44_IF_DATA[i];
    const UCHAR record[4] = {IF_SUBADDRESS, m_ifData[0], m_ifData[1], m_ifData[2]};
    return m_bus->Write(m_ifDemodAddress, record, sizeof(record));
}

// Picks one of two variants by video standard: NTSC M sends 0xC1 and 0x20, PAL B, which is not in
// the group, 0xC0 and 0x18. The line is pulsed before the four writes. A failure in the first
// three answers RES_NO_RESOURCE, while the last hands back the bus result itself.
RESULT CFrontEndType44::WriteAudioChip(ULONG videoStandard) {
    const bool group = (videoStandard & AUDIO_GROUP_STANDARDS) != 0;
    UCHAR mode[sizeof(AUDIO_MODE)];
    UCHAR block[sizeof(AUDIO_BLOCK)];
    RtlCopyMemory(mode, AUDIO_MODE, sizeof(mode));
    RtlCopyMemory(block, AUDIO_BLOCK, sizeof(block));
    mode[AUDIO_MODE_STANDARD_BYTE] = group ? AUDIO_MODE_GROUP : AUDIO_MODE_OTHER;
    block[AUDIO_BLOCK_STANDARD_BYTE] = group ? AUDIO_BLOCK_GROUP : AUDIO_BLOCK_OTHER;
    PulseSecondPin();
    if (m_bus->Write(m_audioAddress, mode, sizeof(mode)) != RES_OK ||
        m_bus->Write(m_audioAddress, AUDIO_OUTPUT, sizeof(AUDIO_OUTPUT)) != RES_OK ||
        m_bus->Write(m_audioAddress, AUDIO_ROUTE, sizeof(AUDIO_ROUTE)) != RES_OK)
        return RES_NO_RESOURCE;
    return m_bus->Write(m_audioAddress, block, sizeof(block));
}

// Puts the chips in the analog start state and stops at the first step that fails. It leaves
// m_standard alone, so a caller that needs a full switch afterwards has to reset that itself.
RESULT CFrontEndType44::Initialize() {
    if (!m_bus) return RES_NOT_INITIALIZED;
    RESULT result = WritePll(m_bus, m_tunerAddress, PLL_START_HZ);
    // A warning from the PLL write lets the start go on; the IF demodulator write below has to
    // answer RES_OK.
    if (IsBusFailure(result)) return result;
    result = WriteIfDemod();
    if (result != RES_OK) return result;
    if (SetFirstPin(0) != RES_OK) return RES_NO_RESOURCE;
    if (m_demod.Reset() != RES_OK) return RES_NO_RESOURCE;
    PulseSecondPin();
    return RES_OK;
}

// --- tuning ---------------------------------------------------------------------------

RESULT CFrontEndType44::TuneDigital(const TuneRequest* request, ULONG standard) {
    // ATSC and cable share the same mode and line level, so between those two the old standard may
    // stay recorded until the new tune succeeds.
    if (m_standard != standard) {
        // Coming from analog the chips stand between two standards from
        // here: a switch that fails part-way is made again by the next tune
        // of either.
        if (m_standard == TUNER_STANDARD_ANALOG_TV) m_standard = TYPE44_STANDARD_NONE;
        m_demod.SetDigitalMode(1);
        if (SetFirstPin(1) != RES_OK) return RES_NO_RESOURCE;
        if (m_demod.SetActive(1) != RES_OK) return RES_NO_RESOURCE;
    }
    // The check comes after the switch: a null request still moves the chips to digital before it
    // is refused.
    if (!request) return RES_WRONG_STATE;
    // The modulation is selected before the channel is tuned. The first two words are read by
    // position, which serves both the ATSC and the cable layout.
    m_demod.SelectModulation(request->Words[1]);
    if (m_demod.TuneChannel(request->Words[0]) != RES_OK) return RES_BUS_FAILURE;
    // The standard and request are stored after success, so power-on replays a tune that worked.
    m_standard = standard;
    if (standard == TUNER_STANDARD_ATSC)
        m_atscRequest = request->Atsc;
    else
        m_cableRequest = request->Cable;
    return RES_OK;
}

// Programs audio, IF demodulator and PLL in that order, after a full switch if the chips were not
// on analog. When a retune within analog fails, the old request stays stored, so the next tune
// still sees a changed video standard and writes the IF demodulator again.
RESULT CFrontEndType44::TuneAnalog(const AnalogTuneRequest& request) {
    const bool switching = m_standard != TUNER_STANDARD_ANALOG_TV;
    if (switching) {
        // Cleared before the first chip is touched, so a failure anywhere below makes the next
        // analog tune go through the whole switch again.
        m_standard = TYPE44_STANDARD_NONE;
        m_demod.SetDigitalMode(0);
        if (m_demod.SetActive(0) != RES_OK || SetFirstPin(0) != RES_OK) return RES_NO_RESOURCE;
        if (Initialize() != RES_OK) return RES_NO_RESOURCE;
    }
    RESULT result = RES_OK;
    if (m_audioAddress == TYPE44_AUDIO_CHIP_ADDRESS) {
        result = WriteAudioChip(request.VideoStandard);
        if (result != RES_OK) return result;
    }
    if (switching || request.VideoStandard != m_analogRequest.VideoStandard) {
        result = WriteIfDemod();
        // A warning is accepted here, unlike in Initialize and in the PLL writes below.
        if (IsBusFailure(result)) return result;
    }
    result = m_bus->Write(m_tunerAddress, PLL_AUXILIARY, sizeof(PLL_AUXILIARY));
    if (result != RES_OK) return result;
    result = WritePll(m_bus, m_tunerAddress, request.Frequency);
    if (result != RES_OK) return result;
    m_standard = TUNER_STANDARD_ANALOG_TV;
    m_analogRequest = request;
    return RES_OK;
}

// Sizes are checked before any chip is touched. A standard not listed here answers RES_OK and does
// nothing.
RESULT CFrontEndType44::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_osServices || !m_bus) return RES_NOT_INITIALIZED;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
        if (size < TUNE_REQUEST_SIZE_ATSC) return RES_INVALID_ARG;
        return TuneDigital(request, standard);
    case TUNER_STANDARD_DVBC:
        if (size < TUNE_REQUEST_SIZE_DVBC) return RES_INVALID_ARG;
        return TuneDigital(request, standard);
    case TUNER_STANDARD_ANALOG_TV: {
        if (size < TUNE_REQUEST_SIZE_ANALOG) return RES_INVALID_ARG;
        // Unlike the digital path, a null analog request is refused before the chips are switched.
        if (!request) return RES_WRONG_STATE;
        const AnalogTuneRequest copy = request->Analog;
        return TuneAnalog(copy);
    }
    default:
        return RES_OK;
    }
}

// --- status ---------------------------------------------------------------------------

RESULT CFrontEndType44::AnalogStatus(ULONG kind, ULONG* out) {
    if (!m_bus) return RES_NOT_INITIALIZED;
    const UCHAR subAddress = IF_SUBADDRESS;
    UCHAR status = 0;
    // The first read is not used; the second answers the kind.
    m_bus->WriteRead(m_ifDemodAddress, &subAddress, 1, &status, 1);
    // This result is returned after *out has been filled, so the value means something only
    // together with RES_OK.
    const RESULT result = m_bus->WriteRead(m_ifDemodAddress, &subAddress, 1, &status, 1);
    switch (kind) {
    case FE_STATUS_SIGNAL_STRENGTH:
        *out = (status & IF_STATUS_CARRIER) ? 1 : 0;
        break;
    case FE_STATUS_LOCKED:
        *out = (status >> IF_STATUS_LOCK_SHIFT) & 1;
        break;
    // Without a carrier the answer is 0 under any standard. With one, the AFC step is given only
    // while the front end is tuned to analog.
    case FE_STATUS_AFC:
        if (!(status & IF_STATUS_CARRIER)) {
            *out = 0;
            break;
        }
        if (m_standard != TUNER_STANDARD_ANALOG_TV) return RES_WRONG_STATE;
        *out = (ULONG)CFrontEndType51::AfcStep((UCHAR)((status >> IF_STATUS_AFC_SHIFT) & IF_STATUS_AFC_MASK));
        break;
    default:
        return RES_WRONG_STATE;
    }
    return result;
}

// For a standard not listed the answer is RES_OK with *out untouched, so callers should set it
// beforehand.
RESULT CFrontEndType44::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!out) return RES_NOT_INITIALIZED;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBC: return VsbFrontEnd_DigitalStatus(&m_demod, kind, out);
    case TUNER_STANDARD_ANALOG_TV: return AnalogStatus(kind, out);
    default: return RES_OK;
    }
}

RESULT CFrontEndType44::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!record) return RES_NULL_ARG;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBC:
        if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
        record[0] = FRONT_END_DIGITAL_CAPS_WORD;
        return RES_OK;
    case TUNER_STANDARD_ANALOG_TV: {
        if (size < FRONT_END_CAPS_SIZE) return RES_INVALID_ARG;
        // The reported step is the one WritePll divides by, so the two cannot drift apart.
        const FrontEndCaps caps = {ANALOG_MIN_HZ,      ANALOG_MAX_HZ,        PLL_STEP_HZ,
                                   ANALOG_SETTLING_MS, ANALOG_STANDARDS,     ANALOG_CAPS_RESERVED,
                                   TUNING_STRATEGY_PLL};
        RtlCopyMemory(record, &caps, sizeof(caps));
        return RES_OK;
    }
    default:
        return RES_OK;
    }
}

// --- parameters and power -------------------------------------------------------------

RESULT CFrontEndType44::GetParameter(ULONG id, PVOID out, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(out);
    UNREFERENCED_PARAMETER(size);
    return StubNotSupported();
}

RESULT CFrontEndType44::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (!data) return RES_NULL_ARG;
    // A short buffer gets the same answer as an unknown id.
    if (id != FE_PARAM_TS_OUTPUT || size < sizeof(ULONG)) return RES_NOT_SUPPORTED;
    const ULONG on = *static_cast<const ULONG*>(data);
    // The chip is told twice; the second answer counts.
    RESULT result = m_demod.SetActive(on);
    // The repeat is sent only if the first call succeeded; otherwise the first error is returned.
    if (result == RES_OK) result = m_demod.SetActive(on);
    return result;
}

// Acts on power-on alone: it starts the chips again and replays the last good tune. Other states
// leave the chips and the remembered standard as they are.
RESULT CFrontEndType44::SetPowerState(ULONG state, ULONG partMask) {
    UNREFERENCED_PARAMETER(partMask);
    if (state != FE_POWER_ON) return RES_OK;
    const RESULT result = Initialize();
    // Returning before m_standard is cleared keeps the standard, so a later power-on can still
    // replay it.
    if (result != RES_OK) return result;
    const ULONG standard = m_standard;
    // Initialize has put the first pin back to analog and reset the demodulator. If ATSC were
    // still recorded, TuneDigital would see no change and skip the switch to digital. Should the
    // replay fail, no standard is remembered.
    m_standard = TYPE44_STANDARD_NONE;
    TuneRequest request{};
    switch (standard) {
    case TYPE44_STANDARD_NONE:
        return RES_OK;
    case TUNER_STANDARD_ATSC:
        request.Atsc = m_atscRequest;
        return Tune(&request, TUNE_REQUEST_SIZE_ATSC, standard);
    case TUNER_STANDARD_DVBC:
        request.Cable = m_cableRequest;
        return Tune(&request, TUNE_REQUEST_SIZE_DVBC, standard);
    case TUNER_STANDARD_ANALOG_TV:
        // A forgotten video standard makes the tune write the IF demodulator again.
        request.Analog = m_analogRequest;
        m_analogRequest.VideoStandard = 0;
        return Tune(&request, TUNE_REQUEST_SIZE_ANALOG, standard);
    default:
        return RES_WRONG_STATE;
    }
}
