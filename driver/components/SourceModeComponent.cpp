/*
 * Programs a small I2C device from two values held in the component: the input number and the
 * 50/60-field flag. Attach reads both from the video decoder and then subscribes. From there an
 * event travels through SourceModeOnEvent and OnEvent to Run, which re-reads what changed and lets
 * Program pulse the reset line and write the registers. Run is also entered from SetPowerState,
 * possibly on another thread, so m_pending and m_running decide who does the work. The decoder
 * tables passed to Attach must stay valid until Detach or the destructor has unsubscribed.
 */
#include "driver/components/SourceModeComponent.h"

#include "driver/bridge/Gpio.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"

namespace {

constexpr ULONG SOURCE_MODE_PROPERTY_1 = 1;
constexpr ULONG SOURCE_MODE_NO_PIN = 32;
constexpr LONG RESET_LEVEL_MS = 10;

// Device register blocks (one-byte sub-addresses).
constexpr UCHAR REG_MODE = 0x40, REG_CONTROL = 0x60, REG_OUTPUT = 0x72, REG_FILTER = 0x48;

// The values of the filter block that depend on the input number.
struct FilterRow {
    // Places in the 16-byte filter block: A is byte 1, B and C bytes 4 and 5, D byte 8, E and F
    // bytes 11 and 12, G byte 15.
    UCHAR A, B, C, D, E, F, G;
};
constexpr FilterRow kCompositeRow = {0xE7, 0x58, 0x4F, 0x64, 0x10, 0x0C, 0x9C}; // inputs 0, 3-6
constexpr FilterRow kTunerRow = {0xEF, 0xD8, 0xCF, 0xE4, 0x10, 0x0C, 0x94};     // inputs 1, 2
constexpr FilterRow kOtherRow = {0x63, 0x58, 0x4F, 0xC4, 0x00, 0x00, 0x20};     // G 0x18 at 50 fields

// Standards 0 and above 9 are in neither list; ReadFieldRate then asks the decoder for its field
// rate.
bool FiftyFieldStandard(ULONG s) { return s == 1 || s == 3 || s == 5 || s == 6 || s == 9; }
bool SixtyFieldStandard(ULONG s) { return s == 2 || s == 4 || s == 7 || s == 8; }

} // namespace

// ---- base -----------------------------------------------------------------

RESULT CSourceModeBase::GetPowerState(ULONG* state) {
    if (!state) return RES_INVALID_ARG;
    *state = m_powerState;
    return RES_OK;
}

RESULT CSourceModeBase::SetPowerState(ULONG state) {
    m_powerState = state;
    return RES_NOT_SUPPORTED;
}

RESULT CSourceModeBase::GetPropertyInfo(ULONG, ULONG, PVOID) { return RES_NOT_SUPPORTED; }
RESULT CSourceModeBase::GetProperty(ULONG, ULONG, PVOID) { return RES_NOT_SUPPORTED; }
RESULT CSourceModeBase::SetProperty(ULONG, ULONG, const VOID*) { return RES_NOT_SUPPORTED; }

RESULT CSourceModeBase::Attach(DecoderOpenParams* params) {
    if (!params) return RES_INVALID_ARG;
    if (Bound()) return RES_CONFLICT;
    // Only the pointers are copied, so the tables behind them are still the caller's.
    m_params = *params;
    return RES_OK;
}

RESULT CSourceModeBase::Detach() {
    m_params = {};
    return RES_OK;
}

VOID CSourceModeBase::OnEvent(ULONG, PVOID, ULONG) {}

// ---- component ------------------------------------------------------------

CSourceModeComponent::CSourceModeComponent(COsServicesBase* services, CBusInterface* bus, CGpio* gpio,
                                           ULONG setting, const UCHAR* parameters) {
    m_status = RES_NOT_INITIALIZED;
    // The setting is the payload length, so refusing zero also ensures that parameters[0] can be
    // read.
    if (!services || !bus || !gpio || !setting || !parameters) return;
    m_services = services;
    m_bus = bus;
    m_gpio = gpio;
    m_delay = services->CreateDelay();
    if (!m_delay) return;
    // Byte 0x85 gives pin 5 with polarity 1, and 0x05 gives pin 5 with polarity 0.
    m_resetPin = parameters[0] & 0x7F;
    m_resetPolarity = (UCHAR)(parameters[0] >> 7);
    m_status = RES_OK;
    PulseReset();
}

CSourceModeComponent::~CSourceModeComponent() {
    m_status = RES_NOT_INITIALIZED;
    // Unsubscribing has to come before the delay object is deleted, because a callback still
    // running may be sleeping on it in PulseReset.
    if (m_unit && (m_fieldRateHandle || m_inputHandle)) Detach();
    m_services = nullptr;
    m_bus = nullptr;
    m_gpio = nullptr;
    delete m_delay;
    m_delay = nullptr;
}

RESULT CSourceModeComponent::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    if (state > 3) return RES_INVALID_ARG;
    // RUN_ALWAYS programs the device even when a read fails, for example before Attach, using the
    // values last kept. If another thread is inside Run, that thread does the work and this call
    // may return first.
    if (state == 0) Run(RUN_INPUT | RUN_FIELD_RATE | RUN_ALWAYS);
    m_powerState = state;
    return RES_OK;
}

RESULT CSourceModeComponent::GetPropertyInfo(ULONG id, ULONG size, PVOID record) {
    if (!record || size == 0) return RES_NULL_ARG;
    if (id != SOURCE_MODE_PROPERTY_1 || size != sizeof(EncoderPropertyInfo)) return RES_INVALID_ARG;
    EncoderPropertyInfo* info = static_cast<EncoderPropertyInfo*>(record);
    *info = {};
    info->Kind = ENCODER_PROPERTY_MASK;
    info->Minimum = 0; // the mask
    info->Default = 0;
    // The mask is only stored and reported; Program does not use it.
    info->Current = m_property1;
    return RES_OK;
}

RESULT CSourceModeComponent::GetProperty(ULONG id, ULONG size, PVOID out) {
    if (!out || size == 0) return RES_NULL_ARG;
    if (id != SOURCE_MODE_PROPERTY_1 || size != sizeof(ULONG)) return RES_INVALID_ARG;
    *static_cast<ULONG*>(out) = m_property1;
    return RES_OK;
}

RESULT CSourceModeComponent::SetProperty(ULONG id, ULONG size, const VOID* in) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!in || size == 0) return RES_NULL_ARG;
    if (id != SOURCE_MODE_PROPERTY_1 || size != sizeof(ULONG)) return RES_INVALID_ARG;
    m_property1 = *static_cast<const ULONG*>(in);
    return RES_OK;
}

RESULT CSourceModeComponent::Attach(DecoderOpenParams* params) {
    RESULT result = CSourceModeBase::Attach(params);
    if (result != RES_OK) return result;
    m_fieldRateHandle = nullptr;
    m_inputHandle = nullptr;
    if (!m_params.InterruptUnit || !m_params.VideoDecoder) {
        // Clearing the copy unbinds the object again; otherwise the next Attach would end in
        // RES_CONFLICT.
        m_params = {};
        return RES_INVALID_ARG;
    }
    m_unit = m_params.InterruptUnit;
    m_video = m_params.VideoDecoder;
    // The guard must be open before the first subscription, since OnEvent drops an event that
    // cannot enter it.
    CallbackGuard_Open(&m_guard);
    // Both values are read up front because an event refreshes only one of them: an input event
    // programs the device with the field flag kept from here.
    result = ReadInput();
    if (result == RES_OK) result = ReadFieldRate();
    if (result == RES_OK)
        result = InterruptUnit_Subscribe(m_unit, &m_fieldRateHandle, DECODER1_EVENT_FIELD_RATE, SourceModeOnEvent, this);
    if (result == RES_OK)
        result = InterruptUnit_Subscribe(m_unit, &m_inputHandle, DECODER1_EVENT_INPUT_CHANGED, SourceModeOnEvent, this);
    if (result == RES_OK) return RES_OK;
    // Also right after a partial failure: a handle that was never filled is null and is skipped.
    Unsubscribe();
    m_params = {};
    m_unit = nullptr;
    m_video = nullptr;
    return result;
}

VOID CSourceModeComponent::Unsubscribe() {
    // No callback runs on the component once this returns.
    CallbackGuard_Close(&m_guard);
    // m_unit must still be set here, so callers clear it only after this method returns.
    if (m_inputHandle) InterruptUnit_Unsubscribe(m_unit, m_inputHandle);
    m_inputHandle = nullptr;
    if (m_fieldRateHandle) InterruptUnit_Unsubscribe(m_unit, m_fieldRateHandle);
    m_fieldRateHandle = nullptr;
    CallbackGuard_Drain(&m_guard);
}

RESULT CSourceModeComponent::Detach() {
    if (m_unit) {
        Unsubscribe();
        m_unit = nullptr;
    } else {
        m_fieldRateHandle = nullptr;
        m_inputHandle = nullptr;
    }
    // Cleared only after the callbacks have drained, because a run in progress reads through
    // m_video.
    m_video = nullptr;
    m_params = {};
    return RES_OK;
}

VOID CSourceModeComponent::OnEvent(ULONG eventId, PVOID context, ULONG) {
    if (!context || m_status != RES_OK) return;
    if (!CallbackGuard_Enter(&m_guard)) return;
    if (eventId == DECODER1_EVENT_FIELD_RATE) Run(RUN_FIELD_RATE);
    else if (eventId == DECODER1_EVENT_INPUT_CHANGED) Run(RUN_INPUT);
    CallbackGuard_Leave(&m_guard);
}

VOID CSourceModeComponent::Run(LONG what) {
    // The request is published before the flag is tried. A caller that finds m_running taken can
    // then leave, as the running thread will see its bits. Requests merge: 1 and 2 arriving during
    // a run become 3 and cost one more pass.
    InterlockedOr(&m_pending, what);
    while (InterlockedCompareExchange(&m_running, 1, 0) == 0) {
        // Taking and clearing in one step keeps a request that arrives after this line for the
        // next pass.
        LONG work = InterlockedExchange(&m_pending, 0);
        if (work) {
            RESULT result = RES_OK;
            if ((work & RUN_INPUT) && ReadInput() != RES_OK) result = RES_READ_FAILED;
            if ((work & RUN_FIELD_RATE) && ReadFieldRate() != RES_OK) result = RES_READ_FAILED;
            // A failing re-read leaves the device as it was.
            if (result == RES_OK || (work & RUN_ALWAYS)) Program();
        }
        // The flag is released before m_pending is tested. In the other order a request arriving
        // between the two would fail to take the flag and be served by nobody.
        InterlockedExchange(&m_running, 0);
        // A request that came in during the run is served by this caller.
        if (ReadAcquire(&m_pending) == 0) break;
    }
}

RESULT CSourceModeComponent::ReadInput() {
    if (!m_video) return RES_NOT_INITIALIZED;
    ULONG input = 0;
    RESULT result = DECODER_CALL(m_video, GetInput, &input);
    // A failed read keeps the previous input number.
    if (result == RES_OK) m_input = input;
    return result;
}

RESULT CSourceModeComponent::ReadFieldRate() {
    if (!m_video) return RES_NOT_INITIALIZED;
    ULONG standard = 0;
    RESULT result = DECODER_CALL(m_video, GetVideoStandard, &standard);
    if (result != RES_OK) return result;
    if (FiftyFieldStandard(standard)) {
        m_fiftyFields = 1;
    } else if (SixtyFieldStandard(standard)) {
        m_fiftyFields = 0;
    } else {
        ULONG sixtyFields = 0;
        result = DECODER_CALL(m_video, GetFieldRate, &sixtyFields);
        if (result != RES_OK) return result;
        // Any non-zero answer means 60 fields; zero sets the 50-field flag.
        m_fiftyFields = sixtyFields == 0 ? 1 : 0;
    }
    return RES_OK;
}

RESULT CSourceModeComponent::PulseReset() {
    if (!m_delay || !m_gpio) return RES_NO_RESOURCE;
    // Having no pin counts as success so that Program goes on. The test also keeps the shift below
    // within 32 bits.
    if (m_resetPin >= SOURCE_MODE_NO_PIN) return RES_OK;
    const ULONG active = m_resetPolarity ? 1 : 0;
    // Above APC_LEVEL SleepMs does not wait: the pulse is then as short as
    // the pin writes.
    if (m_gpio->WriteDirection(1u << m_resetPin, 0, 0) != RES_OK) return RES_NO_RESOURCE;
    m_delay->SleepMs(RESET_LEVEL_MS);
    if (m_gpio->SetPin(m_resetPin, active) != RES_OK) return RES_NO_RESOURCE;
    m_delay->SleepMs(RESET_LEVEL_MS);
    // With polarity 0 the pin is held at 0 for 10 ms and then set to 1; the last sleep gives the
    // device another 10 ms before the first register write.
    if (m_gpio->SetPin(m_resetPin, active ^ 1) != RES_OK) return RES_NO_RESOURCE;
    m_delay->SleepMs(RESET_LEVEL_MS);
    return RES_OK;
}

// A failed pulse, mode write or control write ends the pass; the results of the last two writes
// are not looked at.
VOID CSourceModeComponent::Program() {
    if (!m_bus || PulseReset() != RES_OK) return;
    // One copy serves the mode block and G, so both follow the same field rate within a pass.
    const UCHAR fifty = m_fiftyFields;
    const UCHAR mode[6] = {(UCHAR)(fifty ? 0xC0 : 0xC1), 0x02, 0x00, 0x00, 0x08, 0x80};
    UCHAR sub = REG_MODE;
    if (m_bus->Write(&sub, 1, mode, sizeof(mode), 0) != RES_OK) return;
    const UCHAR control[2] = {0xE2, 0x00};
    sub = REG_CONTROL;
    if (m_bus->Write(&sub, 1, control, sizeof(control), 0) != RES_OK) return;
    const UCHAR output = 0x00;
    sub = REG_OUTPUT;
    m_bus->Write(&sub, 1, &output, 1, 0);
    FilterRow row;
    switch (m_input) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 6: row = kCompositeRow; break;
    case 1:
    case 2: row = kTunerRow; break;
    default:
        // The row is a local copy, so changing G leaves the constant alone: input 9 sends 0x18 at
        // 50 fields and 0x20 at 60.
        row = kOtherRow;
        if (fifty) row.G = 0x18;
        break;
    }
    const UCHAR filter[16] = {0x02, row.A, 0x12, 0x12, row.B, row.C, 0xE6, 0xE4,
                              row.D, 0x62, 0x80, row.E, row.F, 0xA0, 0x94, row.G};
    sub = REG_FILTER;
    m_bus->Write(&sub, 1, filter, sizeof(filter), 0);
}

void SourceModeOnEvent(ULONG eventId, PVOID context, ULONG value, PVOID) {
    if (!context) return;
    CSourceModeComponent* component = static_cast<CSourceModeComponent*>(context);
    component->OnEvent(eventId, context, value);
}

namespace {

CSourceModeComponent* CreateSourceModeComponent(COsServicesBase* services, CBusInterface* bus, CGpio* gpio,
                                                const UCHAR* payload, ULONG payloadLength) {
    return new CSourceModeComponent(services, bus, gpio, payloadLength, payload);
}

} // namespace

// The header's extern declaration gives this constant external linkage, which a const at namespace
// scope would not have by itself.
const SourceModeCreate SOURCE_MODE_CREATOR = CreateSourceModeComponent;

CSourceModeComponent* SourceMode_Create(COsServicesBase* services, CBusInterface* bus,
                                        CGpio* gpio, const UCHAR* payload, ULONG payloadLength) {
    return SOURCE_MODE_CREATOR(services, bus, gpio, payload, payloadLength);
}
