// The single-channel I2C encoder: construction, the chip protocol, the state
// changes and the properties.
#include "driver/components/encoders/I2cEncoder.h"

#include "driver/bridge/Gpio.h"
#include "driver/components/encoders/EncoderProperties.h"
#include "driver/components/encoders/I2cEncoderRegisters.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsTimer.h"

namespace {

const ULONG kAudioRates[] = {256000, 384000};

// Minimum, Maximum and Step stay 0 where the kind does not use them. The Default column is only
// what is reported as the default; live values come from CurrentValue.
const EncoderPropertyRow kProperties[] = {
    {ENCODER_PROPERTY_STREAM_KIND, ENCODER_PROPERTY_MASK, 0xF, 0, 0, 1, nullptr, 0},
    {ENCODER_PROPERTY_CAPS_2, ENCODER_PROPERTY_MASK, 1, 0, 0, 1, nullptr, 0},
    {ENCODER_PROPERTY_CAPS_3, ENCODER_PROPERTY_MASK, 2, 0, 0, 2, nullptr, 0},
    {ENCODER_PROPERTY_BITRATE_MODE, ENCODER_PROPERTY_MASK, 3, 0, 0, 2, nullptr, 0},
    {ENCODER_PROPERTY_BITRATE, ENCODER_PROPERTY_RANGE, 1500000, 15000000, 100000, 7000000, nullptr, 0},
    {ENCODER_PROPERTY_PEAK_BITRATE, ENCODER_PROPERTY_RANGE, 1600000, 15500000, 100000, 10000000, nullptr,
     0},
    {ENCODER_PROPERTY_PICTURE_SIZE, ENCODER_PROPERTY_MASK, 0xF, 0, 0, 8, nullptr, 0},
    {ENCODER_PROPERTY_FILTER, ENCODER_PROPERTY_RANGE, 0, 2, 1, 0, nullptr, 0},
    {ENCODER_PROPERTY_AUDIO_BITRATE, ENCODER_PROPERTY_LIST, 0, 0, 0, 384000, kAudioRates,
     ARRAYSIZE(kAudioRates)},
    {ENCODER_PROPERTY_STRUCTURE_N, ENCODER_PROPERTY_RANGE, 1, 19, 1, 13, nullptr, 0},
    {ENCODER_PROPERTY_STRUCTURE_FLAG, ENCODER_PROPERTY_MASK, 1, 0, 0, 0, nullptr, 0},
    {ENCODER_PROPERTY_STRUCTURE_M, ENCODER_PROPERTY_RANGE, 1, 3, 1, 2, nullptr, 0},
};

// Property 50 on a chip that encodes transport streams at constant rate only.
const EncoderPropertyRow kConstantModeRow = {ENCODER_PROPERTY_BITRATE_MODE, ENCODER_PROPERTY_MASK, 1, 0,
                                             0, 1, nullptr, 0};

constexpr ULONG DEFAULT_VIDEO_STANDARD = 0x10;
constexpr ULONG DEFAULT_STREAM_STATE = ENCODER_TUNING_ANALOG_TV;
constexpr ULONG DEFAULT_STREAM_PARAMETER = 2;

} // namespace

// Pointers and counters get their empty values first, so an early return leaves an object that can
// be destroyed. Whether the chip came up is kept in m_present alone, which the public calls that
// need the chip test before going on.
CI2cEncoder::CI2cEncoder(const EncoderConfig* config, CSerialBus* bus, CGpio* gpio,
                         COsServicesBase* services)
    : m_bus(bus), m_gpio(gpio), m_services(services), m_delay(nullptr), m_timer(nullptr),
      m_address(0), m_parameter0(1), m_parameter1(1), m_present(false), m_state{}, m_powerState(0),
      m_videoStandard(DEFAULT_VIDEO_STANDARD),
      m_streamParameters{DEFAULT_STREAM_PARAMETER, DEFAULT_STREAM_PARAMETER}, m_request{}, m_derived{},
      m_shared{}, m_outputHold(0), m_ticks(0), m_errorCount(0), m_restartPending(0), m_patchPending(0),
      m_filterLevel(0), m_filterState(0), m_lastStrength(0), m_lastKernel(0), m_last77(0) {
    KeInitializeSpinLock(&m_chipLock);
    if (!config || !bus || !gpio || !services) return;
    m_address = config->DeviceAddress;
    // Each parameter keeps its initial 1 when its byte is missing, so a block of one byte sets
    // m_parameter0 and leaves m_parameter1 at 1.
    if (config->Parameters && config->ParameterCount >= 1) m_parameter0 = config->Parameters[0];
    if (config->Parameters && config->ParameterCount >= 2) m_parameter1 = config->Parameters[1];
    m_delay = services->CreateDelay();
    if (!m_delay) return;
    // The stop command doubles as the probe: a write that succeeds proves that a chip answers at
    // the address. The wait comes before each try, including the first, and the loop ends with the
    // first success.
    for (ULONG attempt = 0; attempt < PROBE_ATTEMPTS && !m_present; ++attempt) {
        m_delay->SleepMs(PROBE_WAIT_MS);
        const UCHAR probe = I2C_ENCODER_CMD_STOP;
        m_present = Send(&probe, 1) == RES_OK;
    }
    if (!m_present) return;
    // The format and the video standard must be in place before ResetSettings, which ends by
    // deriving values from them. The version is still 0 at that point and is read from the chip
    // only when first needed.
    Store(m_shared.Format, ENCODER_STREAM_PS);
    Store(m_shared.StreamState, DEFAULT_STREAM_STATE);
    Store(m_shared.LastCommand, NO_COMMAND);
    m_videoStandard = DEFAULT_VIDEO_STANDARD;
    Store(m_state, ENCODER_STATE_RESET);
    m_powerState = ENCODER_POWER_ON;
    ResetSettings();
}

CI2cEncoder::~CI2cEncoder() {
    m_present = false;
    // The timer goes before the delay object, because a tick is handed this encoder and must not
    // run while its parts are being freed.
    DeleteTimer();
    delete m_delay;
    m_delay = nullptr;
}

// --- chip protocol -------------------------------------------------------------

RESULT CI2cEncoder::Send(const UCHAR* bytes, ULONG length) {
    // One lock covers each bus transfer, so bytes of two threads do not mix. It is not recursive:
    // code that holds it must call the bus directly and not Send or Ask.
    KIRQL irql;
    KeAcquireSpinLock(&m_chipLock, &irql);
    const RESULT result = m_bus->Write(m_address, bytes, length);
    KeReleaseSpinLock(&m_chipLock, irql);
    return result;
}

RESULT CI2cEncoder::Ask(const UCHAR* reg, ULONG regLength, UCHAR* answer, ULONG length) {
    KIRQL irql;
    KeAcquireSpinLock(&m_chipLock, &irql);
    const RESULT result = m_bus->WriteRead(m_address, reg, regLength, answer, length);
    KeReleaseSpinLock(&m_chipLock, irql);
    return result;
}

// Tells two failures apart: RES_WRITE_FAILED when the bytes did not go out, and RES_NO_RESOURCE
// when they did but the status word could not be read or has its error bit set.
RESULT CI2cEncoder::WriteChecked(const UCHAR* bytes, ULONG length) {
    if (Send(bytes, length) != RES_OK) return RES_WRITE_FAILED;
    USHORT word = 0;
    if (ReadStatusWord(&word) != RES_OK || (word & I2C_ENCODER_WORD_ERROR)) return RES_NO_RESOURCE;
    return RES_OK;
}

RESULT CI2cEncoder::ReadStatusByte(UCHAR* status) {
    const UCHAR reg = I2C_ENCODER_REG_STATUS;
    return Ask(&reg, 1, status, 1);
}

RESULT CI2cEncoder::ReadStatusWord(USHORT* word) {
    const UCHAR reg = I2C_ENCODER_REG_STATUS_WORD;
    UCHAR bytes[2] = {};
    RESULT result = Ask(&reg, 1, bytes, 2);
    // The high byte comes first: 0x12 then 0x34 gives 0x1234. On a failed read the caller's word
    // is left as it was, so callers that test its bits check the result first.
    if (result == RES_OK) *word = (USHORT)(bytes[0] << 8 | bytes[1]);
    return result;
}

// The request (0xE1, the address, maybe a length) is longer than a bus
// sub-address may be: it goes out as a write of its own, then the word is
// read.
RESULT CI2cEncoder::ReadMemory(const UCHAR* request, ULONG length, UCHAR answer[4]) {
    KIRQL irql;
    // The lock is held over both transfers, as another access between them could change what the
    // chip returns for the read.
    KeAcquireSpinLock(&m_chipLock, &irql);
    RESULT result = m_bus->Write(m_address, request, length);
    if (result == RES_OK) result = m_bus->WriteRead(m_address, nullptr, 0, answer, 4);
    KeReleaseSpinLock(&m_chipLock, irql);
    return result;
}

// A version of 0 means not read yet. A failed read stores nothing, so the next call asks the chip
// again, while a nonzero version is never read twice.
RESULT CI2cEncoder::EnsureVersion() {
    if (Load(m_shared.Version)) return RES_OK;
    const UCHAR reg = I2C_ENCODER_REG_VERSION;
    UCHAR bytes[VERSION_BYTES] = {};
    if (Ask(&reg, 1, bytes, VERSION_BYTES) != RES_OK) return RES_READ_FAILED;
    // The first byte counts sixteens: bytes 2 and 5 give 2 * 16 + 5 = 37.
    Store(m_shared.Version, (ULONG)bytes[0] * 16 + bytes[1]);
    return RES_OK;
}

// Sends a one-byte command, retrying the write up to WRITE_ATTEMPTS times, and with wait set polls
// until the chip reports the outcome. The polling sleeps, so callers need a context that may
// block, and m_delay must exist.
RESULT CI2cEncoder::Command(UCHAR command, bool wait) {
    UCHAR status = 0;
    if (ReadStatusByte(&status) == RES_OK) {
        const ULONG last = Load(m_shared.LastCommand);
        // A command is skipped only when the chip's status and the last recorded command both say
        // it is in force already. If the status cannot be read, the command is sent.
        if (status == I2C_ENCODER_STATUS_ENCODING && command == I2C_ENCODER_CMD_START &&
            last == I2C_ENCODER_CMD_START)
            return RES_OK;
        if (status == I2C_ENCODER_STATUS_STOPPED && command == I2C_ENCODER_CMD_STOP &&
            last == I2C_ENCODER_CMD_STOP)
            return RES_OK;
    }
    bool written = false;
    for (ULONG attempt = 0; attempt < WRITE_ATTEMPTS && !written; ++attempt) {
        USHORT word;
        ReadStatusWord(&word);
        written = Send(&command, 1) == RES_OK;
    }
    if (!written) return RES_WRITE_FAILED;
    if (wait) {
        // A failed read of the status word is not an error here, it just costs one poll. The count
        // is tested after each sleep, so the wait is bounded at MAX_POLLS + 1 sleeps, and running
        // out of them ends the wait without an error code.
        for (ULONG polls = 1;; ++polls) {
            m_delay->SleepMs(POLL_MS);
            USHORT word = 0;
            if (ReadStatusWord(&word) == RES_OK) {
                if (word & I2C_ENCODER_WORD_ERROR) return RES_WRITE_FAILED;
                if (word & I2C_ENCODER_WORD_DONE) break;
            }
            if (polls > MAX_POLLS) break;
            // A stop has a second way to finish: the status byte may show the chip stopped
            // although the done bit has not been seen.
            if (command == I2C_ENCODER_CMD_STOP && ReadStatusByte(&status) == RES_OK &&
                status == I2C_ENCODER_STATUS_STOPPED)
                break;
        }
    }
    // Reached only when the write went out and no error bit was seen, so a failed command does not
    // make a later repeat look redundant.
    Store(m_shared.LastCommand, command);
    return RES_OK;
}

// Routes the output by two select pins, if m_parameter1 is nonzero, and then by a chip register.
// Off puts both pins at 1. On puts one at 0: with m_parameter0 at 1, a program stream gives A 0
// and B 1, a transport stream A 1 and B 0.
RESULT CI2cEncoder::SelectOutput(bool on) {
    RESULT result = RES_OK;
    if (m_parameter1) {
        ULONG levelA = 1, levelB = 1;
        if (on) {
            const bool first = m_parameter0 == 0 || Load(m_shared.Format) == ENCODER_STREAM_TS;
            levelA = first ? 1 : 0;
            levelB = first ? 0 : 1;
        }
        if (m_gpio->SetPin(I2C_ENCODER_SELECT_PIN_A, levelA) != RES_OK ||
            m_gpio->SetPin(I2C_ENCODER_SELECT_PIN_B, levelB) != RES_OK)
            result = RES_NO_RESOURCE;
    }
    const UCHAR select[] = {I2C_ENCODER_REG_OUTPUT_SELECT, on ? I2C_ENCODER_OUTPUT_ON : I2C_ENCODER_OUTPUT_OFF};
    // The register is written even after a pin failure, and the earlier error is the one returned.
    if (Send(select, sizeof(select)) != RES_OK && result == RES_OK) result = RES_WRITE_FAILED;
    return result;
}

RESULT CI2cEncoder::SetOutputHold(ULONG on) {
    // m_outputHold remembers the last value asked for, so a repeated request causes no bus
    // traffic.
    if (on == m_outputHold) return RES_OK;
    m_outputHold = on;
    const UCHAR hold[] = {I2C_ENCODER_REG_OUTPUT_HOLD, (UCHAR)on};
    return WriteChecked(hold, sizeof(hold));
}

// --- settings ------------------------------------------------------------------

void CI2cEncoder::DeleteTimer() {
    // Deleting the timer cancels it and waits for a tick that is running.
    COsTimer* timer = m_timer;
    // The member is cleared before the delete, so nothing can pick up the pointer while the timer
    // is being taken down.
    m_timer = nullptr;
    delete timer;
}

// The timer goes before the counters are zeroed, so no tick can run on half-reset values.
// Recompute comes last because it derives from the fresh request; format and video standard are
// kept.
void CI2cEncoder::ResetSettings() {
    I2cEncoder_DefaultRequest(&m_request);
    m_outputHold = 0;
    DeleteTimer();
    m_ticks = m_errorCount = m_restartPending = m_patchPending = 0;
    Store(m_shared.RestartRequest, 0);
    ResetFilterAdaptation();
    m_lastKernel = 0;
    Recompute();
}

// Every start's set-up writes the filter level, strength and register 0x77
// afresh, so the noise filter adapts from its starting point again. The
// kernel is left: no set-up writes it, the chip keeps the last one sent.
void CI2cEncoder::ResetFilterAdaptation() {
    m_filterLevel = m_filterState = m_lastStrength = m_last77 = 0;
}

// Must follow each change of the request, format, version or video standard, or m_derived goes
// stale. It also publishes three values through m_shared, where the filter is the one requested
// and the other two are derived ones.
void CI2cEncoder::Recompute() {
    I2cEncoder_Derive(m_request, Load(m_shared.Format), Load(m_shared.Version), m_videoStandard, &m_derived);
    Store(m_shared.FilterRequest, m_request.Filter);
    Store(m_shared.PictureSize, m_derived.PictureSize);
    Store(m_shared.StandardClass, m_derived.StandardClass);
}

// Mixes values as requested, such as the bit rates, with values as derived, such as the picture
// size. The derived ones are only as fresh as the last Recompute.
ULONG CI2cEncoder::CurrentValue(ULONG propertyId) const {
    switch (propertyId) {
    case ENCODER_PROPERTY_STREAM_KIND: return Load(m_shared.Format);
    case ENCODER_PROPERTY_CAPS_2: return 1;
    case ENCODER_PROPERTY_CAPS_3: return 2;
    case ENCODER_PROPERTY_BITRATE_MODE: return m_derived.RateMode;
    case ENCODER_PROPERTY_BITRATE: return m_request.BitRate;
    case ENCODER_PROPERTY_PEAK_BITRATE: return m_request.PeakBitRate;
    case ENCODER_PROPERTY_PICTURE_SIZE: return m_derived.PictureSize;
    case ENCODER_PROPERTY_FILTER: return m_derived.FilterLevel;
    case ENCODER_PROPERTY_AUDIO_BITRATE: return m_request.AudioBitRate;
    case ENCODER_PROPERTY_STRUCTURE_N: return m_derived.StructureN;
    case ENCODER_PROPERTY_STRUCTURE_FLAG: return m_request.StructureFlag;
    case ENCODER_PROPERTY_STRUCTURE_M: return m_derived.StructureM;
    default: return 0;
    }
}

// --- CEncoderBase ----------------------------------------------------------------

RESULT CI2cEncoder::GetVersion(ULONG* major, ULONG* minor) {
    if (!major || !minor) return RES_NULL_ARG;
    if (!m_present) return RES_NOT_INITIALIZED;
    RESULT result = EnsureVersion();
    if (result != RES_OK) return result;
    *major = 0;
    *minor = Load(m_shared.Version);
    return RES_OK;
}

RESULT CI2cEncoder::GetState(ULONG* state) {
    if (!m_present) return RES_NOT_INITIALIZED;
    if (!state) return RES_NULL_ARG;
    *state = Load(m_state);
    return RES_OK;
}

RESULT CI2cEncoder::GetPowerState(ULONG* state) {
    if (!m_present) return RES_NOT_INITIALIZED;
    if (!state) return RES_NULL_ARG;
    *state = m_powerState;
    return RES_OK;
}

RESULT CI2cEncoder::SetPowerState(ULONG state) {
    if (!m_present) return RES_NOT_INITIALIZED;
    RESULT result = RES_OK;
    // Only switching to ENCODER_POWER_ON sends something, a stop that waits for the chip. The new
    // power state is recorded whatever the result of that stop.
    if (state == ENCODER_POWER_ON && m_delay) result = Command(I2C_ENCODER_CMD_STOP, true);
    m_powerState = state;
    return result;
}

RESULT CI2cEncoder::QueryUnsupported(PVOID argument) {
    if (!m_present) return RES_NOT_INITIALIZED;
    return argument ? (RESULT)RES_NOT_SUPPORTED : (RESULT)RES_NULL_ARG;
}

// Each change deletes the timer first and marks m_state as in transition while the chip is worked
// on, so that SetStreamState asks for no restart meanwhile. The stopping states record their
// target even if the stop command fails and return its result; running is recorded only once the
// start has succeeded.
RESULT CI2cEncoder::SetState(ULONG state) {
    if (!m_present || !m_delay) return RES_NOT_INITIALIZED;
    RESULT result = RES_OK;
    switch (state) {
    case ENCODER_STATE_RESET:
    case ENCODER_STATE_STOPPED:
    case ENCODER_STATE_PAUSED:
    case ENCODER_STATE_STOPPED_AFTER_RUN:
        // The tick is gone before the state change talks to the chip.
        DeleteTimer();
        Store(m_state, ENCODER_STATE_TRANSITION);
        SelectOutput(false);
        if (state == ENCODER_STATE_PAUSED || state == ENCODER_STATE_STOPPED_AFTER_RUN) m_errorCount = 0;
        result = Command(I2C_ENCODER_CMD_STOP, true);
        SelectOutput(false);
        Store(m_state, state);
        return result;
    case ENCODER_STATE_READY:
        DeleteTimer();
        Store(m_state, ENCODER_STATE_TRANSITION);
        SelectOutput(true);
        m_errorCount = 0;
        Store(m_state, state);
        return RES_OK;
    case ENCODER_STATE_RUNNING:
        // The old tick is gone before anything below changes.
        DeleteTimer();
        Store(m_state, ENCODER_STATE_TRANSITION);
        SelectOutput(true);
        m_errorCount = 0;
        // The hold is set before the set-up and the start, so it is in place while the chip is
        // being configured.
        SetOutputHold(1);
        result = Configure();
        // On this return, and the one after the start command, the state stays at
        // ENCODER_STATE_TRANSITION and no tick runs. A new SetState call is accepted from there.
        if (result != RES_OK) return result;
        result = Command(I2C_ENCODER_CMD_START, true);
        if (result != RES_OK) return result;
        m_restartPending = 0;
        // The counters are cleared before the timer starts, so the first tick counts from zero.
        m_ticks = 0;
        if (m_timer) m_timer->Start(TICK_MS, TRUE, this);
        Store(m_state, state);
        return RES_OK;
    default:
        DeleteTimer();
        return RES_INVALID_ARG;
    }
}

RESULT CI2cEncoder::GetPropertyInfo(ULONG reserved, ULONG propertyId, ULONG size,
                                    EncoderPropertyInfo* info) {
    UNREFERENCED_PARAMETER(reserved);
    if (!m_present) return RES_NOT_INITIALIZED;
    RESULT result = EncoderProperty_CheckInfo(size, info);
    if (result != RES_OK) return result;
    const EncoderPropertyRow* row = EncoderProperty_Find(kProperties, ARRAYSIZE(kProperties), propertyId);
    if (!row) return RES_INVALID_ARG;
    // The stream kind is held in m_shared and needs no chip access. The other properties may
    // depend on the firmware version, so it is fetched and the derived values are refreshed first.
    if (propertyId != ENCODER_PROPERTY_STREAM_KIND) {
        EnsureVersion();
        Recompute();
    }
    // Older firmware offers mask 1 in place of 3 for transport streams. A version still at 0 after
    // a failed read falls on this side as well.
    if (propertyId == ENCODER_PROPERTY_BITRATE_MODE && Load(m_shared.Format) == ENCODER_STREAM_TS &&
        Load(m_shared.Version) <= I2C_ENCODER_LAST_CONSTANT_TS_VERSION)
        row = &kConstantModeRow;
    return EncoderProperty_Describe(*row, CurrentValue(propertyId), info);
}

RESULT CI2cEncoder::GetProperty(ULONG propertyId, ULONG size, PVOID value) {
    if (!m_present) return RES_NOT_INITIALIZED;
    RESULT result = EncoderProperty_CheckValue(size, value);
    if (result != RES_OK) return result;
    // The id is checked before the chip is asked for its version, so an unknown id costs no bus
    // access.
    if (!EncoderProperty_Find(kProperties, ARRAYSIZE(kProperties), propertyId)) return RES_INVALID_ARG;
    EnsureVersion();
    Recompute();
    EncoderProperty_Write(value, CurrentValue(propertyId));
    return RES_OK;
}

// Only the stored request changes here; nothing is sent to the chip. Because some values are
// derived, GetProperty may return something other than the number that was set.
RESULT CI2cEncoder::SetProperty(ULONG propertyId, ULONG size, PCVOID value) {
    if (!m_present) return RES_NOT_INITIALIZED;
    RESULT result = EncoderProperty_CheckValue(size, value);
    if (result != RES_OK) return result;
    const ULONG v = EncoderProperty_Read(value);
    switch (propertyId) {
    case ENCODER_PROPERTY_STREAM_KIND: Store(m_shared.Format, v); break;
    // Both ids are accepted without storing the value, and CurrentValue goes on returning its
    // constants for them.
    case ENCODER_PROPERTY_CAPS_2:
    case ENCODER_PROPERTY_CAPS_3: break;
    case ENCODER_PROPERTY_BITRATE_MODE: m_request.RateMode = v; break;
    case ENCODER_PROPERTY_BITRATE: m_request.BitRate = v; break;
    case ENCODER_PROPERTY_PEAK_BITRATE: m_request.PeakBitRate = v; break;
    case ENCODER_PROPERTY_PICTURE_SIZE: m_request.PictureSize = v; break;
    case ENCODER_PROPERTY_FILTER: m_request.Filter = v; break;
    case ENCODER_PROPERTY_AUDIO_BITRATE: m_request.AudioBitRate = v; break;
    case ENCODER_PROPERTY_STRUCTURE_N: m_request.StructureN = v; break;
    case ENCODER_PROPERTY_STRUCTURE_FLAG: m_request.StructureFlag = v; break;
    case ENCODER_PROPERTY_STRUCTURE_M: m_request.StructureM = v; break;
    // An unknown id leaves before Recompute with nothing changed.
    default: return RES_INVALID_ARG;
    }
    Recompute();
    return RES_OK;
}

RESULT CI2cEncoder::SetStreamParameters(ULONG first, ULONG second) {
    m_streamParameters[0] = first;
    m_streamParameters[1] = second;
    return RES_OK;
}

RESULT CI2cEncoder::SetStreamState(ULONG value) {
    // The same tuning standard reported again while encoding analog TV: the
    // tick restarts the chip (the retune may have upset its input).
    const ULONG previous = (ULONG)InterlockedExchange(&m_shared.StreamState, (LONG)value);
    // The constructor presets the analog TV value, so even the first such report counts as a
    // repeat if the encoder is running by then. The request is only a flag: the chip is not
    // touched on the caller's thread.
    if (value == previous && value == ENCODER_TUNING_ANALOG_TV && Load(m_state) == ENCODER_STATE_RUNNING)
        Store(m_shared.RestartRequest, 1);
    return RES_OK;
}

// The standard is stored even when no chip is present, and the values that depend on it are
// derived again at once.
RESULT CI2cEncoder::SetVideoStandard(ULONG standard) {
    m_videoStandard = standard;
    Recompute();
    return RES_OK;
}

RESULT CI2cEncoder::GetStatusWord(USHORT* word) {
    if (!word) return RES_NULL_ARG;
    if (!m_present) return RES_NOT_INITIALIZED;
    return ReadStatusWord(word);
}

CEncoderBase* I2cEncoder_Create(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                COsServicesBase* services) {
    CI2cEncoder* encoder = new CI2cEncoder(&config, bus, gpio, services);
    // Callers get a working encoder or null. The delete also frees the delay object, which exists
    // by the time probing can fail.
    if (encoder && !encoder->Present()) {
        delete encoder;
        return nullptr;
    }
    return encoder;
}
