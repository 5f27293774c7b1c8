// CRqt2131: construction, register transfers, start-up, the set-up modes and
// the ready wait, status, capability answers and power. The synthesisers and
// the exclusion zones are in Rqt2131Synth.cpp, the per-standard tunes in
// Rqt2131Tunes.cpp.
#include "driver/tuners/Rqt2131.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/VsbDemodD.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/tuning/BusResult.h"

namespace {

// Bus results below 9 are warnings that count as success.

constexpr ULONG READY_POLLS = 100;
constexpr ULONG READY_POLL_MS = 10;

// The VCO band edges: 82.5 MHz + k x 55 MHz, moved by the calibration value
// when it lies in 100..160 (128 leaves them).
constexpr LONG BAND_EDGE_BASE_HZ = 82500000;
constexpr LONG BAND_EDGE_STEP_HZ = 55000000;
constexpr LONG CALIBRATION_CENTRE = 128;
constexpr UCHAR CALIBRATION_MIN = 100;
constexpr UCHAR CALIBRATION_MAX = 160;

// Register 0x15 after start-up: bit 1 cleared, bit 0 set.
constexpr UCHAR CONTROL_STARTUP_CLEAR = 0x02;
constexpr UCHAR CONTROL_STARTUP_SET = 0x01;
// The start-up extras of the oldest and newest chips.
constexpr UCHAR OLD_CHIP_SETUP_2 = 0xBA;
constexpr UCHAR NEW_CHIP_BAND = 0x41;
constexpr UCHAR NEW_CHIP_CONTROL = 0x10;

// Status.
constexpr UCHAR STRENGTH_QUALITY_LIMIT = 71;
constexpr ULONG FULL_STRENGTH = 100;

// Capability answers.
constexpr ULONG KS_NTSC_M_J = 0x2;
constexpr ULONG FM_MIN_HZ = 87500000, FM_MAX_HZ = 108000000;
constexpr ULONG FM_JAPAN_MIN_HZ = 76000000, FM_JAPAN_MAX_HZ = 90000000;
constexpr ULONG TUNING_STEP_HZ = 62500;
constexpr ULONG FM_SETTLING_MS = 50;
constexpr ULONG ANALOG_SETTLING_MS = 150;
constexpr ULONG FM_VIDEO_STANDARDS = 0xFFFFFFFF;
constexpr ULONG ANALOG_VIDEO_STANDARDS = 0x3;     // NTSC-M and NTSC-M-J
constexpr ULONG FM_CAPS_RESERVED = 52;
constexpr ULONG ANALOG_CAPS_RESERVED = 20;
constexpr ULONG TUNING_STRATEGY_PLL = 1;

} // namespace

CRqt2131::CRqt2131(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                   CVsbDemodD* vsbDemod, CSerialBus* bus, CGpio* gpio,
                   CVideoDecoderAdapter* video, COsServicesBase* osServices,
                   CRegistrySettings* registry)
    : m_bus(bus), m_video(video), m_osServices(osServices), m_delay(nullptr),
      m_registry(registry), m_address(config ? config->TunerAddress : 0), m_config{},
      m_analog(nullptr), m_vsb(vsbDemod), m_regs{}, m_synth{}, m_zones{}, m_bandEdges{},
      m_analogRequest{}, m_fmRequest{}, m_atscRequest{}, m_standard(RQT2131_STANDARD_NONE),
      m_setupMode(RQT2131_SETUP_QAM256), m_blankVideo(1), m_ready(0) {
    UNREFERENCED_PARAMETER(gpio);
    if (tunerConfig) {
        m_config = *tunerConfig;
        m_analog = m_config.AnalogDemod;
    }
    // These three run before the early return, so an object that never gets ready still holds
    // defined values. The register copy is all zero here, and calibration value 0 lies outside
    // 100..160, so the band edges come out unmoved.
    ResetSynth();
    ClearZones();
    ComputeBandEdges();
    if (!bus || !osServices || !registry) return;
    m_delay = osServices->CreateDelay();
    // A failed read keeps the default.
    ReadSetting(RQT2131_BLANK_VIDEO_SETTING, &m_blankVideo, 1);
    // Initialize refuses to run while this is 0, which is the case after the early return above or
    // when no delay object could be made.
    m_ready = m_delay ? 1 : 0;
}

CRqt2131::~CRqt2131() {
    delete m_delay;
    m_delay = nullptr;
}

RESULT CRqt2131::ReadSetting(PCSTR name, ULONG* out, ULONG def) {
    if (!name || !out || !m_registry) return RES_NULL_ARG;
    ULONG value = def;
    // The registry reads into a local, so out receives either the value read or the default.
    // Unlike bus results, any status other than RES_OK counts as a failure.
    if (m_registry->ReadDword(name, &value, RQT2131_SETTINGS_SUBKEY, def) != RES_OK) {
        *out = def;
        return RES_READ_FAILED;
    }
    *out = value;
    return RES_OK;
}

void CRqt2131::Sleep(ULONG ms) {
    // Without a delay object this returns at once, and a polling loop would then run without
    // pauses.
    if (m_delay) m_delay->SleepMs((LONG)ms);
}

// --- register transfers ---------------------------------------------------------------

RESULT CRqt2131::WriteRegisters(UCHAR first, UCHAR count) {
    // The sum is formed in ULONG, so two large UCHAR values cannot wrap past the check. First 0x1F
    // with count 1 gives 32 and passes; count 2 gives 33 and is refused.
    if ((ULONG)first + count > RQT2131_REGISTER_COUNT) return RES_INVALID_ARG;
    if (!m_bus) return RES_NULL_ARG;
    UCHAR bytes[1 + RQT2131_REGISTER_COUNT];
    // The transfer is the first register's number followed by the values from the copy, so callers
    // change m_regs before they call this.
    bytes[0] = first;
    for (ULONG i = 0; i < count; ++i) bytes[1 + i] = m_regs[first + i];
    const RESULT result = m_bus->Write(m_address, bytes, 1u + count);
    return IsBusFailure(result) ? result : RES_OK;
}

RESULT CRqt2131::ReadRegister(UCHAR reg, UCHAR* value) {
    if (!value || !m_bus) return RES_NULL_ARG;
    // RefreshRegister passes the address of m_regs[reg] as value, so a register number used there
    // must be below 32.
    const RESULT result = m_bus->WriteRead(m_address, &reg, 1, value, 1);
    return IsBusFailure(result) ? result : RES_OK;
}

RESULT CRqt2131::ReadAllRegisters() {
    if (!m_bus) return RES_NULL_ARG;
    // The bytes land in the copy from index 0 on, so the read has to start at register 0 for index
    // and register number to agree.
    const UCHAR first = RQT2131_REG_ID;
    const RESULT result = m_bus->WriteRead(m_address, &first, 1, m_regs, RQT2131_REGISTER_COUNT);
    return IsBusFailure(result) ? result : RES_OK;
}

// --- start-up -------------------------------------------------------------------------

void CRqt2131::ResetSynth() {
    // Nothing is programmed after a start-up: the next tune writes both
    // synthesisers whatever the start-up image left them at.
    m_synth = Rqt2131Synth{};
    // Only the constants are filled in; Input, Lo1, Lo2 and FirstIfRequest stay 0, so
    // CurrentFrequency reports 0 until the next tune.
    m_synth.Reference = RQT2131_REFERENCE_HZ;
    m_synth.FirstIfCenter = RQT2131_FIRST_IF_HZ;
    m_synth.FirstIfBandwidth = RQT2131_FIRST_IF_BANDWIDTH_HZ;
    m_synth.OutputIf = RQT2131_OUTPUT_IF_HZ;
    m_synth.Lo1Step = RQT2131_LO1_STEP_HZ;
    m_synth.Lo2Step = RQT2131_LO2_STEP_HZ;
    m_synth.Lo1Guard = RQT2131_LO1_GUARD_HZ;
    m_synth.Lo2Guard = RQT2131_LO2_GUARD_HZ;
}

void CRqt2131::ComputeBandEdges() {
    const UCHAR c = m_regs[RQT2131_REG_CALIBRATION];
    const bool calibrated = c >= CALIBRATION_MIN && c <= CALIBRATION_MAX;
    for (ULONG k = 0; k < RQT2131_BAND_EDGE_COUNT; ++k) {
        const LONG edge = BAND_EDGE_BASE_HZ + (LONG)k * BAND_EDGE_STEP_HZ;
        // Moves each edge by (c - 128) / 128 of itself. With c = 130 the first edge becomes
        // 82,500,000 + 2 x 644,531 = 83,789,062 Hz. Dividing before multiplying keeps the product
        // within a LONG: the top edge of 1,072.5 MHz would overflow if it were multiplied by 32
        // first.
        m_bandEdges[k] =
            (ULONG)(calibrated ? edge + ((LONG)c - CALIBRATION_CENTRE) * (edge / 128) : edge);
    }
}

RESULT CRqt2131::Initialize() {
    if (!m_ready) return RES_NOT_INITIALIZED;
    RESULT result = RefreshRegister(RQT2131_REG_ID);
    if (result != RES_OK) return result;
    const UCHAR id = m_regs[RQT2131_REG_ID];
    // The id is checked before anything is written, so an unexpected chip gets no register traffic
    // beyond this one read.
    if (id < RQT2131_FIRST_ID || id > RQT2131_LAST_ID) return RES_NOT_INITIALIZED;

    // The image fills the copy from register 1 on, which leaves the chip id in the copy for
    // SetupStepApplies.
    for (ULONG i = 0; i < RQT2131_IMAGE_SIZE; ++i) m_regs[1 + i] = RQT2131_INIT_IMAGE[i];
    result = WriteRegisters(RQT2131_REG_LO1_FRAC_HIGH, (UCHAR)RQT2131_IMAGE_SIZE);
    if (result != RES_OK) return result;
    // Ids from RQT2131_ID_3D to RQT2131_ID_3E take the image as it is; only those below and above
    // get extra writes.
    if (id < RQT2131_ID_3D) {
        m_regs[RQT2131_REG_SETUP_2] = OLD_CHIP_SETUP_2;
        result = WriteRegister(RQT2131_REG_SETUP_2);
    } else if (id > RQT2131_ID_3E) {
        m_regs[RQT2131_REG_BAND] = NEW_CHIP_BAND;
        result = WriteRegister(RQT2131_REG_BAND);
        if (result == RES_OK) {
            m_regs[RQT2131_REG_CONTROL] = NEW_CHIP_CONTROL;
            result = WriteRegister(RQT2131_REG_CONTROL);
        }
    }
    if (result != RES_OK) return result;
    // Replaces the copy with what the chip now holds. The band edges need the calibration value
    // from this read, so ComputeBandEdges must follow it, and the control bits are changed on top
    // of the value read back.
    result = ReadAllRegisters();
    if (result != RES_OK) return result;

    ComputeBandEdges();
    m_regs[RQT2131_REG_CONTROL] =
        (UCHAR)((m_regs[RQT2131_REG_CONTROL] & ~CONTROL_STARTUP_CLEAR) | CONTROL_STARTUP_SET);
    ResetSynth();
    // Only the record is set here; the set-up table is not run until ApplyStandardSetup is called.
    m_setupMode = RQT2131_SETUP_QAM256;
    WriteRegister(RQT2131_REG_CONTROL);
    return RES_OK;
}

// --- set-up modes and the ready wait ---------------------------------------------------

bool CRqt2131::SetupStepApplies(UCHAR idRule) const {
    // The id comes from the copy, so it has to have been read from the chip first; while it is
    // still 0 the "below" rules match.
    const UCHAR id = m_regs[RQT2131_REG_ID];
    switch (idRule) {
    case RQT2131_ID_BELOW_3D: return id < RQT2131_ID_3D;
    case RQT2131_ID_FROM_3D: return id >= RQT2131_ID_3D;
    case RQT2131_ID_BELOW_3E: return id < RQT2131_ID_3E;
    case RQT2131_ID_FROM_3E: return id >= RQT2131_ID_3E;
    case RQT2131_ID_ABOVE_3E: return id > RQT2131_ID_3E;
    default: return true;
    }
}

RESULT CRqt2131::PollReady() {
    // Clears the bit in the copy only, not in the chip. A ready bit left from an earlier poll
    // would otherwise end the loop before the chip was read.
    m_regs[RQT2131_REG_READY] &= (UCHAR)~RQT2131_READY_BIT;
    for (ULONG poll = 0; poll < READY_POLLS && !(m_regs[RQT2131_REG_READY] & RQT2131_READY_BIT);
         ++poll) {
        // The pause comes before the read, so even a chip that is already ready costs one 10 ms
        // wait; one that never gets ready costs 100 of them, about a second plus the transfers.
        Sleep(READY_POLL_MS);
        const RESULT result = RefreshRegister(RQT2131_REG_READY);
        if (result != RES_OK) return result;
    }
    return (m_regs[RQT2131_REG_READY] & RQT2131_READY_BIT) ? RES_OK : RES_BUS_FAILURE;
}

RESULT CRqt2131::ApplyStandardSetup(ULONG mode) {
    if (mode < RQT2131_SETUP_ANALOG || mode > RQT2131_SETUP_QAM256) return RES_INVALID_ARG;
    for (ULONG i = 0; i < RQT2131_SETUP_STEP_COUNT; ++i) {
        const Rqt2131SetupStep& step = RQT2131_SETUP_TABLE[i];
        // Modes holds one bit per mode number: mode 2 is tested with 1 << 2 = 4.
        if (!(step.Modes & (1u << mode)) || !SetupStepApplies(step.IdRule)) continue;
        // Keep masks the bits that survive and Set adds the new ones. Steps run in table order on
        // the copy, so a later step for the same register builds on the earlier result.
        m_regs[step.Register] = (UCHAR)((m_regs[step.Register] & step.Keep) | step.Set);
    }
    // Nothing has reached the chip until now. Only the mode register, the band register and the
    // range from SETUP_0 to CONTROL are written, so a table step for another register would change
    // the copy alone.
    RESULT result = WriteRegister(RQT2131_REG_MODE);
    if (result == RES_OK) result = WriteRegister(RQT2131_REG_BAND);
    if (result == RES_OK)
        result = WriteRegisters(RQT2131_REG_SETUP_0, RQT2131_REG_CONTROL - RQT2131_REG_SETUP_0 + 1);
    if (result != RES_OK) return result;
    // The start bit goes out in a transfer of its own, after the set-up values have been written.
    m_regs[RQT2131_REG_CONTROL] |= RQT2131_START_BIT;
    result = WriteRegister(RQT2131_REG_CONTROL);
    if (result != RES_OK) return result;
    result = PollReady();
    // Recorded only once the chip is ready; after a failure m_setupMode still names the last mode
    // that worked, although the registers may already have changed.
    if (result == RES_OK) m_setupMode = mode;
    return result;
}

RESULT CRqt2131::WaitReady(bool start) {
    // Without start this only polls, for a caller that has already started the chip.
    if (start) {
        m_regs[RQT2131_REG_CONTROL] |= RQT2131_START_BIT;
        const RESULT result = WriteRegister(RQT2131_REG_CONTROL);
        if (result != RES_OK) return result;
    }
    return PollReady();
}

// --- status and capabilities ----------------------------------------------------------

RESULT CRqt2131::GetStatus(ULONG kind, ULONG* out) {
    if (!out || !m_vsb) return RES_NOT_INITIALIZED;
    ULONG locked = 0;
    if (m_vsb->GetLockStatus(&locked) != RES_OK) return RES_BUS_FAILURE;
    ULONG quality = 0, strength = 0;
    // Without lock the quality is not read, and quality and strength are both reported as 0. With
    // lock it is read for every kind, so a failed quality read also fails a plain lock query.
    if (locked) {
        UCHAR percent = 0;
        if (m_vsb->GetQuality(&percent) != RES_OK) return RES_BUS_FAILURE;
        quality = percent;
        // Quality 30 gives strength 70, quality 70 gives 30, and from 71 upwards the strength is
        // 0.
        strength = percent < STRENGTH_QUALITY_LIMIT ? FULL_STRENGTH - percent : 0;
    }
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED: *out = locked; return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH: *out = strength; return RES_OK;
    case FE_STATUS_QUALITY: *out = quality; return RES_OK;
    default: return RES_WRONG_STATE;
    }
}

RESULT CRqt2131::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!record) return RES_NULL_ARG;
    FrontEndCaps caps = {};
    switch (standard) {
    case TUNER_STANDARD_ATSC:
        if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
        // The digital answer is a single word; the rest of the caller's record is left untouched.
        record[0] = FRONT_END_DIGITAL_CAPS_WORD;
        return RES_OK;
    case TUNER_STANDARD_FM: {
        if (size < FRONT_END_CAPS_SIZE || !m_analog) return RES_INVALID_ARG;
        // The last analog TV request decides the FM band. Before the first one its video standard
        // is 0, which gives 87.5 to 108 MHz.
        const bool japan = m_analogRequest.VideoStandard == KS_NTSC_M_J;
        caps.MinimumFrequency = japan ? FM_JAPAN_MIN_HZ : FM_MIN_HZ;
        caps.MaximumFrequency = japan ? FM_JAPAN_MAX_HZ : FM_MAX_HZ;
        caps.SettlingTimeMs = FM_SETTLING_MS;
        caps.VideoStandards = FM_VIDEO_STANDARDS;
        caps.Reserved = FM_CAPS_RESERVED;
        break;
    }
    case TUNER_STANDARD_ANALOG_TV:
        if (size != FRONT_END_CAPS_SIZE || !m_analog) return RES_INVALID_ARG;
        caps.MinimumFrequency = RQT2131_MIN_INPUT_HZ;
        caps.MaximumFrequency = RQT2131_MAX_INPUT_HZ;
        caps.SettlingTimeMs = ANALOG_SETTLING_MS;
        caps.VideoStandards = ANALOG_VIDEO_STANDARDS;
        caps.Reserved = ANALOG_CAPS_RESERVED;
        break;
    default:
        // Any other standard succeeds with the record unwritten, so RES_OK alone does not mean
        // that it was filled.
        return RES_OK;
    }
    caps.Granularity = TUNING_STEP_HZ;
    caps.TuningStrategy = TUNING_STRATEGY_PLL;
    // Copies the whole structure, so FRONT_END_CAPS_SIZE, which the size checks above use, must
    // not be smaller than sizeof(caps).
    RtlCopyMemory(record, &caps, sizeof(caps));
    return RES_OK;
}

// --- power ----------------------------------------------------------------------------

RESULT CRqt2131::SetPowerState(ULONG state) {
    if (!m_bus) return RES_NULL_ARG;
    if (state >= FE_POWER_ON + 1 && state <= FE_POWER_STANDBY) {
        // The register is read first so that the mask works on the chip's current value. If the
        // read fails the write is skipped, but the analog demodulator is still put to sleep, and
        // its status is the one returned.
        if (RefreshRegister(RQT2131_REG_MODE) == RES_OK) {
            m_regs[RQT2131_REG_MODE] &= RQT2131_STANDBY_KEEP;
            WriteRegister(RQT2131_REG_MODE);
        }
        return m_analog ? m_analog->SetActive(false) : RES_OK;
    }
    if (state != FE_POWER_ON) return RES_OK;

    RESULT result = RES_OK;
    // The demodulators come up before the tuner, and the first failure ends the power-up.
    // m_standard is still intact at that point, so a later power-up can try the re-tune again.
    if (m_analog && (result = m_analog->Reinitialize()) != RES_OK) return result;
    if (m_vsb && (result = m_vsb->Reset()) != RES_OK) return result;
    if ((result = Initialize()) != RES_OK) return result;
    // The re-tune switches the demodulators again.
    const ULONG standard = m_standard;
    // Cleared so that the re-tune starts with no current standard; the local keeps the one to
    // restore.
    m_standard = RQT2131_STANDARD_NONE;
    switch (standard) {
    case RQT2131_STANDARD_NONE: return RES_OK;
    case TUNER_STANDARD_ATSC: {
        // A local copy, so the tune does not read its request through a pointer into the member
        // that keeps it.
        const AtscTuneRequest request = m_atscRequest;
        return TuneVsbQam(&request);
    }
    case TUNER_STANDARD_FM: {
        const AnalogTuneRequest request = m_fmRequest;
        return TuneFmRadio(&request);
    }
    case TUNER_STANDARD_ANALOG_TV: {
        const AnalogTuneRequest request = m_analogRequest;
        return TuneAnalogTv(&request);
    }
    default:
        return RES_WRONG_STATE;
    }
}
