/*
 * Runs an encoder through two GPIO lines and answers property queries from a constant table. The
 * constructor decodes the pins, makes its helpers and pulses the reset line; later pin changes
 * come from SetState, with Enable applying the polarity. m_status gates the state and property
 * calls, which return it before looking at their arguments when construction did not succeed.
 * Property reads give the table's defaults and accepted writes are dropped, so a value that was
 * set is not seen again.
 */
#include "driver/components/encoders/GpioEncoder.h"

#include "driver/bridge/Gpio.h"
#include "driver/components/encoders/EncoderProperties.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

constexpr ULONG kBitRate = 7000000;

// The fixed answers of an encoder without a control bus.
const EncoderPropertyRow kProperties[] = {
    {ENCODER_PROPERTY_STREAM_KIND, ENCODER_PROPERTY_MASK, 1, 0, 0, 1, nullptr, 0},
    {ENCODER_PROPERTY_CAPS_2, ENCODER_PROPERTY_MASK, 1, 0, 0, 1, nullptr, 0},
    {ENCODER_PROPERTY_CAPS_3, ENCODER_PROPERTY_MASK, 6, 0, 0, 2, nullptr, 0},
    {ENCODER_PROPERTY_BITRATE_MODE, ENCODER_PROPERTY_MASK, 3, 0, 0, 2, nullptr, 0},
    {ENCODER_PROPERTY_BITRATE, ENCODER_PROPERTY_RANGE, 1250000, 10000000, 125000, kBitRate, nullptr, 0},
    {ENCODER_PROPERTY_PEAK_BITRATE, ENCODER_PROPERTY_RANGE, 1250000, 10000000, 125000, kBitRate, nullptr,
     0},
};

} // namespace

// Both pins start as NO_PIN, which is above PIN_LIMIT, so a short parameter block leaves a line
// undriven without further checks. The status stays at RES_NOT_INITIALIZED on each early return.
CGpioEncoder::CGpioEncoder(const EncoderConfig* config, CGpio* gpio, COsServicesBase* services)
    : m_status(RES_NOT_INITIALIZED), m_gpio(gpio), m_delay(nullptr), m_lock(nullptr),
      m_resetPin(NO_PIN), m_enablePin(NO_PIN), m_activeLow(0) {
    if (!config || !gpio || !services) return;
    const UCHAR* parameters = config->Parameters;
    if (parameters && config->ParameterCount >= 2) m_resetPin = parameters[1];
    if (parameters && config->ParameterCount >= 3) {
        // A byte of 0x85 gives enable pin 5 and active low 1; 0x05 gives the same pin with active
        // low 0.
        m_enablePin = parameters[2] & 0x7F;
        m_activeLow = parameters[2] >> 7;
    }
    m_delay = services->CreateDelay();
    m_lock = services->CreateSpinLock();
    if (!m_delay || !m_lock) return;
    // The status must be set before the reset pulse, because SetState refuses to work while it is
    // anything but RES_OK.
    m_status = RES_OK;
    SetState(ENCODER_STATE_RESET);
}

// The constructor may have stopped before making either helper; deleting the null pointers it left
// is harmless.
CGpioEncoder::~CGpioEncoder() {
    m_status = RES_NOT_INITIALIZED;
    delete m_lock;
    delete m_delay;
}

RESULT CGpioEncoder::Enable(bool on) {
    if (m_enablePin >= PIN_LIMIT) return RES_OK;
    // The exclusive or flips the level for an active-low line: on gives 1 with m_activeLow 0, and
    // 0 with m_activeLow 1.
    const ULONG level = (on ? 1u : 0u) ^ m_activeLow;
    return m_gpio->SetPin(m_enablePin, level);
}

RESULT CGpioEncoder::GetVersion(ULONG* major, ULONG* minor) {
    if (m_status != RES_OK) return m_status;
    if (!major || !minor) return RES_NULL_ARG;
    *major = VERSION_MAJOR;
    *minor = 0;
    return RES_OK;
}

// The encoder keeps no state of its own: the pins are all there is.
RESULT CGpioEncoder::GetState(ULONG* state) {
    if (m_status != RES_OK) return m_status;
    return state ? (RESULT)RES_OK : (RESULT)RES_NULL_ARG;
}

RESULT CGpioEncoder::SetState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    switch (state) {
    case ENCODER_STATE_RESET: {
        // Besides skipping an absent line, this bound keeps the shift below within the 32 bits of
        // the mask.
        if (m_resetPin >= PIN_LIMIT) return RES_OK;
        RESULT result = m_gpio->WriteDirection(1u << m_resetPin, 0, 0);
        if (result == RES_OK) result = m_gpio->SetPin(m_resetPin, 0);
        if (result != RES_OK) return result;
        // The line stays low for the whole RESET_PULSE_MS before it is raised, so this call blocks
        // its thread for at least 40 ms.
        m_delay->SleepMs(RESET_PULSE_MS);
        return m_gpio->SetPin(m_resetPin, 1);
    }
    // Ready and running are the same to this chip: both put the enable line at its enabled level.
    case ENCODER_STATE_READY:
    case ENCODER_STATE_RUNNING:
        return Enable(true);
    case ENCODER_STATE_STOPPED_AFTER_RUN:
        return Enable(false);
    // These two states are accepted without touching a pin, so a line enabled earlier stays
    // enabled; ENCODER_STATE_STOPPED_AFTER_RUN is the one that disables it.
    case ENCODER_STATE_STOPPED:
    case ENCODER_STATE_PAUSED:
        return RES_OK;
    default:
        return RES_INVALID_ARG;
    }
}

RESULT CGpioEncoder::GetPowerState(ULONG* state) {
    if (m_status != RES_OK) return m_status;
    return state ? (RESULT)RES_OK : (RESULT)RES_NULL_ARG;
}

RESULT CGpioEncoder::SetPowerState(ULONG state) {
    UNREFERENCED_PARAMETER(state);
    return m_status;
}

RESULT CGpioEncoder::QueryUnsupported(PVOID argument) {
    if (m_status != RES_OK) return m_status;
    return argument ? (RESULT)RES_NOT_SUPPORTED : (RESULT)RES_NULL_ARG;
}

RESULT CGpioEncoder::GetPropertyInfo(ULONG reserved, ULONG propertyId, ULONG size,
                                     EncoderPropertyInfo* info) {
    UNREFERENCED_PARAMETER(reserved);
    if (m_status != RES_OK) return m_status;
    RESULT result = EncoderProperty_CheckInfo(size, info);
    if (result != RES_OK) return result;
    const EncoderPropertyRow* row = EncoderProperty_Find(kProperties, ARRAYSIZE(kProperties), propertyId);
    if (!row) return RES_INVALID_ARG;
    // The default is passed as the current value too, since no setting is ever stored.
    return EncoderProperty_Describe(*row, row->Default, info);
}

RESULT CGpioEncoder::GetProperty(ULONG propertyId, ULONG size, PVOID value) {
    if (m_status != RES_OK) return m_status;
    RESULT result = EncoderProperty_CheckValue(size, value);
    if (result != RES_OK) return result;
    switch (propertyId) {
    case ENCODER_PROPERTY_STREAM_KIND:
    case ENCODER_PROPERTY_BITRATE_MODE:
    case ENCODER_PROPERTY_BITRATE:
    case ENCODER_PROPERTY_PEAK_BITRATE:
        // The lookup needs no null check because each id that reaches it has a row in kProperties.
        // A new case label needs a row as well.
        EncoderProperty_Write(
            value, EncoderProperty_Find(kProperties, ARRAYSIZE(kProperties), propertyId)->Default);
        return RES_OK;
    default:
        return RES_INVALID_ARG;
    }
}

RESULT CGpioEncoder::SetProperty(ULONG propertyId, ULONG size, PCVOID value) {
    if (m_status != RES_OK) return m_status;
    RESULT result = EncoderProperty_CheckValue(size, value);
    if (result != RES_OK) return result;
    // Every described property is accepted; the chip has nothing to set.
    return EncoderProperty_Find(kProperties, ARRAYSIZE(kProperties), propertyId)
               ? (RESULT)RES_OK
               : (RESULT)RES_INVALID_ARG;
}

RESULT CGpioEncoder::SetStreamParameters(ULONG first, ULONG second) { return RES_OK; }

// Like its two neighbours, this succeeds whatever the status is, as there is nothing to pass on to
// the chip.
RESULT CGpioEncoder::SetStreamState(ULONG value) { return RES_OK; }

RESULT CGpioEncoder::SetVideoStandard(ULONG standard) { return RES_OK; }

CEncoderBase* GpioEncoder_Create(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* services) {
    UNREFERENCED_PARAMETER(bus);
    return new CGpioEncoder(&config, gpio, services);
}
