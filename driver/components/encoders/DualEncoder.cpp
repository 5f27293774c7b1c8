// The dual-channel encoder: construction and pairing, the state changes and
// the properties.
#include "driver/components/encoders/DualEncoder.h"

#include "driver/bridge/Gpio.h"
#include "driver/components/encoders/EncoderProperties.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/OsThread.h"

namespace {

// The same bit is PAL_B in the configure step, so an encoder that never gets SetVideoStandard runs
// at 25 frames and, with picture size 8, at 720 by 576.
constexpr ULONG DEFAULT_VIDEO_STANDARD = 0x10;
constexpr ULONG DEFAULT_STREAM_PARAMETER = 2;

// The sixth column repeats what ResetSettings(true) stores (7000000 for the bit rate, 8 for the
// picture size), so change both together. The bit rate step of 125000 is also the unit in which
// Configure sends the rate.
const EncoderPropertyRow kProperties[] = {
    {ENCODER_PROPERTY_STREAM_KIND, ENCODER_PROPERTY_MASK, ENCODER_STREAM_PS, 0, 0, 1, nullptr, 0},
    {ENCODER_PROPERTY_CAPS_2, ENCODER_PROPERTY_MASK, 1, 0, 0, 1, nullptr, 0},
    {ENCODER_PROPERTY_CAPS_3, ENCODER_PROPERTY_MASK, 6, 0, 0, 2, nullptr, 0},
    {ENCODER_PROPERTY_BITRATE_MODE, ENCODER_PROPERTY_MASK, 3, 0, 0, 2, nullptr, 0},
    {ENCODER_PROPERTY_BITRATE, ENCODER_PROPERTY_RANGE, 1250000, 10000000, 125000, 7000000, nullptr, 0},
    {ENCODER_PROPERTY_PEAK_BITRATE, ENCODER_PROPERTY_RANGE, 1250000, 10000000, 125000, 7000000, nullptr,
     0},
    {ENCODER_PROPERTY_PICTURE_SIZE, ENCODER_PROPERTY_MASK, 0xF, 0, 0, 8, nullptr, 0},
    {ENCODER_PROPERTY_FILTER, ENCODER_PROPERTY_RANGE, 0, 1, 1, 0, nullptr, 0},
    {ENCODER_PROPERTY_FILTER_2, ENCODER_PROPERTY_MASK, 7, 0, 0, 1, nullptr, 0},
    {ENCODER_PROPERTY_AUDIO_BITRATE, ENCODER_PROPERTY_RANGE, 224000, 224000, 1, 224000, nullptr, 0},
};

// Null for an id without a row; both property getters turn that into RES_INVALID_ARG before they
// ask for a value.
const EncoderPropertyRow* FindRow(ULONG propertyId) {
    return EncoderProperty_Find(kProperties, ARRAYSIZE(kProperties), propertyId);
}

} // namespace

// m_status starts as a failure and turns RES_OK only once a pair record is held, so each early
// return leaves an object that DualEncoder_Create deletes. The null pointers and ENCODER_PAIR_NONE
// set here let the destructor run after any of those returns.
CDualEncoder::CDualEncoder(const EncoderConfig* config, CSerialBus* bus, CGpio* gpio,
                           COsServicesBase* services)
    : m_address(0xFF), m_channel(0xFF), m_pairIndex(ENCODER_PAIR_NONE), m_status(RES_NOT_INITIALIZED),
      m_resetPin(NO_PIN), m_activeLow(0), m_enablePin(NO_PIN), m_pollOrder(0), m_variant(0),
      m_bus(bus), m_gpio(gpio), m_services(services), m_delay(nullptr), m_lock(nullptr), m_thread(nullptr),
      m_state(0), m_powerState(0), m_streamKind(ENCODER_STREAM_PS), m_videoStandard(DEFAULT_VIDEO_STANDARD),
      m_streamState(ENCODER_TUNING_ANALOG_TV),
      m_streamParameters{DEFAULT_STREAM_PARAMETER, DEFAULT_STREAM_PARAMETER}, m_restartRequest(0),
      m_settings{}, m_sent{}, m_repacker{} {
    if (!config || !bus || !gpio || !services) return;
    m_address = config->DeviceAddress;
    m_delay = services->CreateDelay();
    m_lock = services->CreateSpinLock();
    m_thread = services->CreateThread();
    const UCHAR* parameters = config->Parameters;
    // Whichever OS objects were made before this return are freed by the destructor.
    if (!m_delay || !m_lock || !m_thread || !parameters) return;

    m_channel = 0;
    if (config->ParameterCount >= 2) {
        // For example 0xA1 gives channel 1, poll order 1 and variant 1 (0xA1 >> 5 is 5, and 5 & 3
        // is 1).
        m_channel = parameters[0] & 1;
        m_pollOrder = (UCHAR)(parameters[0] >> 7);
        m_variant = (UCHAR)((parameters[0] >> 5) & 3);
        m_resetPin = parameters[1];
    }
    if (config->ParameterCount >= 3) {
        // For example 0x85 gives pin 5, active low.
        m_enablePin = parameters[2] & 0x7F;
        m_activeLow = parameters[2] >> 7;
    }
    // This already drives the enable pin to its off level, so it has to come after the pin and its
    // polarity are read.
    ResetSettings(true);
    m_powerState = ENCODER_POWER_ON;

    m_pairIndex = EncoderPairTable_Take(this, m_channel, m_resetPin);
    if (m_pairIndex == ENCODER_PAIR_NONE) return;
    // SetState refuses to work while m_status is a failure, so the status is set to RES_OK before
    // the master's first reset. Channel 1 leaves the reset to channel 0 and is usable at once,
    // though its first SetState waits for a reset in progress.
    m_status = RES_OK;
    if (m_channel == 0) m_status = SetState(ENCODER_STATE_RESET);
}

CDualEncoder::~CDualEncoder() {
    m_status = RES_NOT_INITIALIZED;
    if (m_delay) WaitMasterReady();
    // The version thread uses this object until it ends.
    if (m_thread) m_thread->Join();
    // The version thread reaches the pair record through m_pairIndex, so the record is given up
    // only after the join.
    EncoderPairTable_Leave(m_pairIndex, this);
    m_pairIndex = ENCODER_PAIR_NONE;
    delete m_thread;
    delete m_delay;
    delete m_lock;
}

// The version is written by the master's thread and read by both channels, hence the acquire read.
// An object without a pair reports the version as unread.
ULONG CDualEncoder::FirmwareVersion() const {
    const EncoderPairRecord* pair = Pair();
    return pair ? (ULONG)ReadAcquire(&pair->FirmwareVersion) : ENCODER_FIRMWARE_UNREAD;
}

// 0x102, 0x103 and everything from 0x200 up count as new; 0x101 and 0x104 do not. The failure
// value 0xFFFF would pass the last test too, which is why Configure rereads a failed version
// before it asks.
bool CDualEncoder::NewFirmware() const {
    const ULONG version = FirmwareVersion();
    return version == 0x102 || version == 0x103 || version >= 0x200;
}

// Without a pair there is no reset to wait for, so this returns RES_OK at once and the destructor
// of a half-built object does not stall.
RESULT CDualEncoder::WaitMasterReady() {
    if (!m_delay) return RES_NULL_ARG;
    EncoderPairRecord* pair = Pair();
    if (!pair) return RES_OK;
    for (ULONG waits = 0; ReadAcquire(&pair->MasterInitialising); ++waits) {
        // The limit is tested before the sleep: 500 sleeps of 10 ms, then one last look at the
        // flag.
        if (waits == READY_WAITS) return RES_TIMEOUT;
        m_delay->SleepMs(BUSY_WAIT_MS);
    }
    return RES_OK;
}

// The compare-exchange from 0 to 1 lets just one caller in. The flag does not nest: a holder that
// claims again sleeps 1000 times 10 ms, about 10 s, and gets false. Each true must be matched by
// one ReleaseBusy.
bool CDualEncoder::ClaimBusy() {
    EncoderPairRecord* pair = Pair();
    if (!pair) return false;
    for (ULONG waits = 0; InterlockedCompareExchange(&pair->MailboxBusy, 1, 0) != 0; ++waits) {
        if (waits == BUSY_WAITS) return false;
        m_delay->SleepMs(BUSY_WAIT_MS);
    }
    return true;
}

// Clears the flag without asking who holds it, so call it only after a successful ClaimBusy.
void CDualEncoder::ReleaseBusy() {
    if (EncoderPairRecord* pair = Pair()) InterlockedExchange(&pair->MailboxBusy, 0);
}

RESULT CDualEncoder::SetEnable(bool on) {
    // This test also keeps the shift below within 32 bits; NO_PIN (0xFFFF) ends here with RES_OK.
    if (m_enablePin >= PIN_LIMIT) return RES_OK;
    // The exclusive or applies the polarity: on with an active-low pin gives 1 ^ 1 = 0, off gives
    // 1.
    const ULONG level = (on ? 1u : 0u) ^ m_activeLow;
    RESULT result = m_gpio->WriteDirection(1u << m_enablePin, 0, 0);
    if (result == RES_OK) result = m_gpio->SetPin(m_enablePin, level);
    return result;
}

// Standard code 0, filter flag 0xFF and zero rates and sizes match no value that Configure
// normally works out, so these are sent again. The output format and Filter2 go back to their
// default requests instead, so they are sent only when the request differs from the default.
void CDualEncoder::ResetSettings(bool full) {
    m_sent.OutputFormat = DUAL_ENCODER_OUTPUT_FORMAT_DEFAULT;
    m_sent.StandardCode = 0;
    m_sent.FilterFlag = 0xFF;
    m_sent.Filter2 = 1;
    m_sent.RateMode = 0;
    m_sent.BitRate = 0;
    m_sent.PictureSize = 0;
    m_restartRequest = 0;
    SetEnable(false);
    // A partial reset stops here and keeps what the properties asked for, so a bit rate chosen
    // before a chip reset still applies at the next start.
    if (!full) return;
    m_settings.RateMode = 2;
    m_settings.OutputFormat = DUAL_ENCODER_OUTPUT_FORMAT_DEFAULT;
    m_settings.Filter2 = 1;
    m_settings.BitRate = 7000000;
    m_settings.PeakBitRate = 7000000;
    m_settings.PictureSize = 8;
    m_settings.AudioBitRate = 224000;
    m_settings.Filter = 0;
}

// The master resets the chip; its version thread then reads the firmware
// version while the master-initialising flag holds both channels back.
RESULT CDualEncoder::ResetChip() {
    EncoderPairRecord* pair = Pair();
    if (!pair) return RES_NOT_INITIALIZED;
    // The thread of the last reset has cleared the flag (WaitMasterReady);
    // it ends before a new one starts, so that it cannot wait for the busy
    // flag this reset holds.
    m_thread->Join();
    m_state = ENCODER_STATE_TRANSITION;
    // The flag goes up before the mailbox is claimed, so a SetState that begins on either channel
    // from here on waits for the reset. From the thread's start on, clearing it is the thread's
    // task.
    InterlockedExchange(&pair->MasterInitialising, 1);
    // A transaction of the other channel that never ends must not be broken
    // into by the reset: give up instead.
    if (!ClaimBusy()) {
        // No thread will run on this path, so the flag is cleared here; otherwise each later
        // SetState would wait out its 5 s.
        InterlockedExchange(&pair->MasterInitialising, 0);
        return RES_BUSY;
    }
    m_delay->SleepMs(RESET_SETTLE_MS);
    // The pin is held low for 40 ms and then raised. With no drivable pin the pulse is skipped,
    // but the version is still read.
    if (m_resetPin < PIN_LIMIT) {
        if (m_gpio->WriteDirection(1u << m_resetPin, 0, 0) == RES_OK) m_gpio->SetPin(m_resetPin, 0);
        m_delay->SleepMs(RESET_PULSE_MS);
        if (m_gpio->WriteDirection(1u << m_resetPin, 0, 0) == RES_OK) m_gpio->SetPin(m_resetPin, 1);
    }
    // The thread may start while the mailbox is still claimed, because it sleeps 3 s before its
    // first command and the claim is released just below.
    const RESULT result = m_thread->Start(VersionThread, this);
    // Without a thread nobody would clear the flag.
    if (result != RES_OK) InterlockedExchange(&pair->MasterInitialising, 0);
    m_state = ENCODER_STATE_RESET;
    ReleaseBusy();
    ResetSettings(false);
    // Both channels share the one chip, so a reset makes the other channel's record of sent values
    // stale as well.
    if (pair->Slave) pair->Slave->ResetSettings(false);
    return result;
}

// At most 9 sends with 8 pauses of 80 ms between them, so 640 ms of pauses at worst. The result is
// that of the last send.
RESULT CDualEncoder::SendRepeated(UCHAR command) {
    UCHAR zero = 0;
    RESULT result = RES_OK;
    for (ULONG sends = 0; sends < COMMAND_SENDS; ++sends) {
        if (sends) m_delay->SleepMs(COMMAND_RETRY_MS);
        // SendCommand can write the chip's answer into this byte, as the version read relies on,
        // so it is cleared before each send.
        zero = 0;
        result = SendCommand(command, 0, DUAL_ENCODER_ONE_BYTE, &zero);
        if (result == RES_OK) break;
    }
    return result;
}

RESULT CDualEncoder::SetState(ULONG state) {
    // An object whose construction failed passes its failure on and touches no hardware.
    if (m_status != RES_OK) return m_status;
    WaitMasterReady();
    RESULT result = RES_OK;
    switch (state) {
    case ENCODER_STATE_RESET:
        // On channel 1 this is a successful no-op that leaves m_state alone.
        return m_channel == 0 ? ResetChip() : (RESULT)RES_OK;
    case ENCODER_STATE_STOPPED:
        m_state = ENCODER_STATE_TRANSITION;
        result = SetEnable(false);
        m_state = state;
        return result;
    case ENCODER_STATE_READY: {
        m_state = ENCODER_STATE_TRANSITION;
        // Stays the result unless one of the 4 tries, each after a 20 ms pause, is answered. The
        // state becomes READY either way, so the result is what tells whether the chip replied.
        result = RES_NO_RESOURCE;
        for (ULONG tries = 0; tries < READY_TRIES && result != RES_OK; ++tries) {
            m_delay->SleepMs(READY_TRY_MS);
            UCHAR ready = 0;
            if (SendCommand(DUAL_ENCODER_CMD_READY, 0, DUAL_ENCODER_ONE_BYTE, &ready) == RES_OK) result = RES_OK;
        }
        m_state = state;
        return result;
    }
    case ENCODER_STATE_PAUSED:
        m_state = state;
        return RES_OK;
    case ENCODER_STATE_RUNNING:
        m_state = ENCODER_STATE_TRANSITION;
        SetEnable(true);
        result = Configure();
        // No start command goes out after a failed set-up, and m_state stays at
        // ENCODER_STATE_TRANSITION.
        if (result != RES_OK) return result;
        result = SendRepeated(DUAL_ENCODER_CMD_START);
        // The packet filter starts afresh with each run, before the state says RUNNING.
        TsRepacker_Reset(&m_repacker);
        m_state = state;
        return result;
    case ENCODER_STATE_STOPPED_AFTER_RUN: {
        m_state = ENCODER_STATE_TRANSITION;
        result = SendRepeated(DUAL_ENCODER_CMD_STOP);
        SetEnable(false);
        // Firmware that forgets its settings when it stops gets them all again.
        const ULONG version = FirmwareVersion();
        // With these versions the next start sends the settings again. With others, such as 0x104,
        // m_sent stays valid and only changes are sent.
        if (version == 0x101 || NewFirmware()) ResetSettings(false);
        m_state = state;
        return result;
    }
    default:
        return RES_INVALID_ARG;
    }
}

RESULT CDualEncoder::GetVersion(ULONG* major, ULONG* minor) {
    if (!major || !minor) return RES_NULL_ARG;
    if (m_status != RES_OK) return m_status;
    *major = VERSION_MAJOR;
    *minor = FirmwareVersion();
    return RES_OK;
}

RESULT CDualEncoder::GetState(ULONG* state) {
    if (!state) return RES_NULL_ARG;
    *state = m_state;
    return RES_OK;
}

RESULT CDualEncoder::GetPowerState(ULONG* state) {
    if (!state) return RES_NULL_ARG;
    *state = m_powerState;
    return RES_OK;
}

RESULT CDualEncoder::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    RESULT result = RES_OK;
    if (state == ENCODER_POWER_ON) {
        // The master's reset also clears the other channel's sent values; channel 1 cannot reset
        // the chip and only forgets its own. Other power states are just recorded.
        if (m_channel == 0)
            result = SetState(ENCODER_STATE_RESET);
        else
            ResetSettings(false);
    }
    m_powerState = state;
    return result;
}

RESULT CDualEncoder::QueryUnsupported(PVOID argument) {
    if (m_status != RES_OK) return m_status;
    return argument ? (RESULT)RES_NOT_SUPPORTED : (RESULT)RES_NULL_ARG;
}

// The 0 for an unknown id looks like a real value, so callers check the id with FindRow first.
ULONG CDualEncoder::CurrentValue(ULONG propertyId) const {
    switch (propertyId) {
    case ENCODER_PROPERTY_STREAM_KIND: return m_streamKind;
    case ENCODER_PROPERTY_CAPS_2: return 1;
    case ENCODER_PROPERTY_CAPS_3: return m_settings.OutputFormat;
    case ENCODER_PROPERTY_BITRATE_MODE: return m_settings.RateMode;
    case ENCODER_PROPERTY_BITRATE: return m_settings.BitRate;
    case ENCODER_PROPERTY_PEAK_BITRATE: return m_settings.PeakBitRate;
    case ENCODER_PROPERTY_PICTURE_SIZE: return m_settings.PictureSize;
    case ENCODER_PROPERTY_FILTER: return m_settings.Filter;
    case ENCODER_PROPERTY_FILTER_2: return m_settings.Filter2;
    case ENCODER_PROPERTY_AUDIO_BITRATE: return m_settings.AudioBitRate;
    default: return 0;
    }
}

RESULT CDualEncoder::GetPropertyInfo(ULONG reserved, ULONG propertyId, ULONG size,
                                     EncoderPropertyInfo* info) {
    UNREFERENCED_PARAMETER(reserved);
    RESULT result = EncoderProperty_CheckInfo(size, info);
    if (result != RES_OK) return result;
    const EncoderPropertyRow* row = FindRow(propertyId);
    if (!row) return RES_INVALID_ARG;
    return EncoderProperty_Describe(*row, CurrentValue(propertyId), info);
}

RESULT CDualEncoder::GetProperty(ULONG propertyId, ULONG size, PVOID value) {
    RESULT result = EncoderProperty_CheckValue(size, value);
    if (result != RES_OK) return result;
    if (!FindRow(propertyId)) return RES_INVALID_ARG;
    EncoderProperty_Write(value, CurrentValue(propertyId));
    return RES_OK;
}

// Nothing is sent to the chip here: Configure compares m_settings with m_sent at the next start,
// so a change made while running waits until then.
RESULT CDualEncoder::SetProperty(ULONG propertyId, ULONG size, PCVOID value) {
    if (m_status != RES_OK) return m_status;
    RESULT result = EncoderProperty_CheckValue(size, value);
    if (result != RES_OK) return result;
    const ULONG v = EncoderProperty_Read(value);
    switch (propertyId) {
    case ENCODER_PROPERTY_STREAM_KIND: m_streamKind = v; break;
    case ENCODER_PROPERTY_CAPS_2:
    // Writing either capability word succeeds and changes nothing.
    case ENCODER_PROPERTY_CAPS_3: break;
    case ENCODER_PROPERTY_BITRATE_MODE: m_settings.RateMode = v; break;
    case ENCODER_PROPERTY_BITRATE: m_settings.BitRate = v; break;
    case ENCODER_PROPERTY_PEAK_BITRATE: m_settings.PeakBitRate = v; break;
    case ENCODER_PROPERTY_PICTURE_SIZE: m_settings.PictureSize = v; break;
    case ENCODER_PROPERTY_FILTER: m_settings.Filter = v; break;
    case ENCODER_PROPERTY_FILTER_2: m_settings.Filter2 = v; break;
    case ENCODER_PROPERTY_AUDIO_BITRATE: m_settings.AudioBitRate = v; break;
    default: return RES_INVALID_ARG;
    }
    return RES_OK;
}

RESULT CDualEncoder::SetStreamParameters(ULONG first, ULONG second) {
    m_streamParameters[0] = first;
    m_streamParameters[1] = second;
    return RES_OK;
}

RESULT CDualEncoder::SetStreamState(ULONG value) {
    // The restart request is only kept: this chip needs no resynchronisation.
    if (value == m_streamState && value == ENCODER_TUNING_ANALOG_TV && m_state == ENCODER_STATE_RUNNING)
        m_restartRequest = 1;
    // Stored after the test above, which needs the previous value to see a repeated request.
    m_streamState = value;
    return RES_OK;
}

// Takes effect at the next start, when Configure turns the bit into a chip code and picks the
// picture height.
RESULT CDualEncoder::SetVideoStandard(ULONG standard) {
    m_videoStandard = standard;
    return RES_OK;
}

RESULT CDualEncoder::FilterBuffer(EncoderBufferRecord* record) { return TsRepacker_Filter(&m_repacker, record); }

CEncoderBase* DualEncoder_Create(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* services) {
    CDualEncoder* encoder = new CDualEncoder(&config, bus, gpio, services);
    // The constructor reports failure only through its status. A master whose first reset failed
    // is deleted here too, so the caller gets either a working encoder to own or null.
    if (encoder && encoder->Status() != RES_OK) {
        delete encoder;
        return nullptr;
    }
    return encoder;
}
