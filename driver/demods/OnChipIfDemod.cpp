/*
 * Controls an analog IF demodulator through its registers and takes FM reception status from the
 * audio decoder instead. The constructor gathers register access, a delay object and the registry,
 * and marks the object ready once it has them all; the standard, reception and status methods
 * refuse to work before that. Choosing a video standard writes its code, takes the block through a
 * timed reset and remembers the standard, so that a repeated request costs nothing. Switching to
 * FM leaves the remembered standard alone, and the return to television programs it again. The
 * output, oscillator, bandwidth and filter setters depend on register access alone.
 */
#include "driver/demods/OnChipIfDemod.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/OnChipIfDemodRegisters.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/registry/Registry.h"
#include "driver/tuning/TuningTypes.h"

namespace {

constexpr LONG RESET_SETTLE_MS = 100;
constexpr ULONG ONCHIP_IF_FILTER_A_START = 48;
constexpr ULONG ONCHIP_IF_FILTER_B_START = 9;
constexpr ULONG ONCHIP_IF_STANDARD_CONFIRM_VALUE = 4;
constexpr ULONG ONCHIP_IF_OUTPUT_DESELECTED = 1;

// The audio decoder's FM status selectors.
constexpr ULONG AUDIO_STATUS_STEREO = 0;
constexpr ULONG AUDIO_STATUS_FM_OFFSET = 2;
constexpr ULONG AUDIO_STATUS_FM_NOISE = 3;
// One kHz of FM carrier offset in the decoder's units, and the lock window.
constexpr ULONG FM_OFFSET_UNITS_PER_KHZ = 43690;
constexpr LONG FM_LOCK_WINDOW_KHZ = 25;
// The TV-audio modes of GetQuality kind 32.
constexpr ULONG FM_KIND_AUDIO_MODES = 32;
constexpr ULONG FM_AUDIO_MONO = 1;
constexpr ULONG FM_AUDIO_MONO_AND_STEREO = 3;

// The offset in kHz of the decoder's raw carrier offset: 24-bit two's
// complement in the low 24 bits, or already sign-extended.
LONG FmOffsetKhz(ULONG raw) {
    if ((LONG)raw <= 0x7FFFFF) return (LONG)raw / (LONG)FM_OFFSET_UNITS_PER_KHZ;
    return -(LONG)((0xFFFFFFu - raw) / FM_OFFSET_UNITS_PER_KHZ);
}

// FM signal strength of a locked carrier by noise level. A level of 0 (no
// noise at all) is the best there is.
ULONG FmStrength(ULONG noise) {
    if (noise <= 50000) return 5;
    if (noise <= 100000) return 3;
    if (noise <= 150000) return 2;
    return 1;
}

} // namespace

COnChipIfDemod::COnChipIfDemod(CBusInterface* bus, COsServicesBase* osServices,
                               CAudioDecoderAdapter* audio)
    : CAnalogIfDemodBase(audio), m_bus(bus), m_registers(nullptr), m_osServices(osServices),
      m_registry(nullptr), m_fmLockLevel(ONCHIP_IF_FM_LOCK_LEVEL_DEFAULT) {
    if (!bus || !osServices || !audio) return;
    m_registers = new COnChipIfDemodRegisters(bus);
    if (!m_registers || m_registers->Status() != RES_OK) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    m_registry = osServices->CreateRegistry(nullptr);
    if (!m_registry) return;
    // A value that cannot be read as a DWORD (missing, or stored as another
    // type) is replaced by the default.
    if (Demod_ReadSetting(m_registry, &m_fmLockLevel, "FmLockLevel",
                          ONCHIP_IF_FM_LOCK_LEVEL_DEFAULT) != RES_OK)
        m_fmLockLevel = ONCHIP_IF_FM_LOCK_LEVEL_DEFAULT;
    // The ready state has to be set before SetVideoStandard, which returns at once without it. The
    // early returns above leave it unset, so guarded methods do not touch a missing delay or
    // registry.
    m_status = RES_OK;
    m_fmIf = ONCHIP_IF_FM_IF_HZ;
    SetVideoStandard(m_standard);
}

// The register access, delay and registry objects were obtained in the constructor and are deleted
// here. The bus came from the caller, so its pointer is cleared and the object left alone.
COnChipIfDemod::~COnChipIfDemod() {
    delete m_registers;
    m_registers = nullptr;
    m_bus = nullptr;
    delete m_delay;
    m_delay = nullptr;
    delete m_registry;
    m_registry = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

// Neither this nor Write checks m_registers, so a caller must have tested m_status or m_registers
// first.
ULONG COnChipIfDemod::Read(ULONG address) const { return m_registers->Read(address); }

void COnChipIfDemod::Write(ULONG address, ULONG value) const { m_registers->Write(address, value); }

// No wait between the two writes, unlike the reset in SetVideoStandard, which holds each state for
// RESET_SETTLE_MS.
void COnChipIfDemod::PulseReset() {
    Write(ONCHIP_IF_RESET, 1);
    Write(ONCHIP_IF_RESET, 0);
}

RESULT COnChipIfDemod::Reinitialize() {
    if (m_status != RES_OK) return m_status;
    // SetVideoStandard skips a standard equal to the stored one, so the stored value is zeroed
    // first to force the register writes and the reset to run again.
    const ULONG standard = m_standard;
    m_standard = 0;
    SetVideoStandard(standard);
    return RES_OK;
}

RESULT COnChipIfDemod::SetReceptionMode(ULONG standard) {
    if (m_status != RES_OK) return m_status;
    if (standard == TUNER_STANDARD_ANALOG_TV) return Reinitialize();
    // Anything but analog TV is treated as FM. m_standard keeps the last video standard while the
    // register holds the FM code; the way back therefore goes through Reinitialize, since
    // SetVideoStandard with an unchanged standard would write nothing.
    Write(ONCHIP_IF_STANDARD, ANALOG_IF_CODE_FM);
    PulseReset();
    return RES_OK;
}

// These controls drop their arguments and write no register here; the caller just gets the
// readiness result.
RESULT COnChipIfDemod::SetActive(bool) { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::ConfigureVideoPath() { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::CheckInitialized() { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::ConfigureAcquisitionPath() { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::SetVideoOutput(bool) { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::SetGainOptionA(bool) { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::SetGainOptionB(bool) { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::SetGainStep(UCHAR) { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::SetControlMode(UCHAR) { return ReadyOrNotInitialized(); }
RESULT COnChipIfDemod::SetLoopSpeed(bool) { return ReadyOrNotInitialized(); }

RESULT COnChipIfDemod::GetControlMode(UCHAR* mode) {
    if (m_status != RES_OK) return m_status;
    return mode ? (RESULT)RES_OK : (RESULT)RES_NULL_ARG;
}

// The answer is the masked register bit itself, not a 0 or 1, so callers should test it for
// non-zero.
RESULT COnChipIfDemod::GetCarrierLock(ULONG* locked) {
    if (m_status != RES_OK) return m_status;
    if (!locked) return RES_NULL_ARG;
    *locked = Read(ONCHIP_IF_LOCK_STATUS) & ONCHIP_IF_LOCK_BIT;
    return RES_OK;
}

RESULT COnChipIfDemod::SetVideoStandard(ULONG standard) {
    if (m_status != RES_OK) return m_status;
    if (standard == m_standard) return RES_OK;
    const AnalogVideoStandardMapping mapping = AnalogIfDemod_MapVideoStandard(standard);
    // The code is written before the reset, the same order as in SetReceptionMode. The two settle
    // waits make a change of standard block for at least 200 ms.
    Write(ONCHIP_IF_STANDARD, mapping.Code);
    m_ifCenter = mapping.IfCenterHz;
    Write(ONCHIP_IF_RESET, 1);
    Sleep(RESET_SETTLE_MS);
    Read(ONCHIP_IF_RESET);
    Write(ONCHIP_IF_RESET, 0);
    Sleep(RESET_SETTLE_MS);
    Write(ONCHIP_IF_STANDARD_CONFIRM, ONCHIP_IF_STANDARD_CONFIRM_VALUE);
    // Read and OR keep the other flag bits of this register as they were.
    Write(ONCHIP_IF_STANDARD_FLAGS, Read(ONCHIP_IF_STANDARD_FLAGS) | ONCHIP_IF_STANDARD_FLAG);
    // The mapped standard is stored, not the argument, and the next call compares its request with
    // that value.
    m_standard = mapping.StoredStandard;
    return RES_OK;
}

// A fixed answer that does not depend on the signal; GetCarrierLock is the method that reads the
// chip. GetAgcLevel and GetAfcOffset likewise report a constant 0.
RESULT COnChipIfDemod::GetVideoPresent(ULONG* present) {
    if (m_status != RES_OK) return m_status;
    if (!present) return RES_NULL_ARG;
    *present = 1;
    return RES_OK;
}

RESULT COnChipIfDemod::GetSignalPresent(ULONG* present) { return GetVideoPresent(present); }

RESULT COnChipIfDemod::GetAgcLevel(ULONG* level) {
    if (m_status != RES_OK) return m_status;
    if (!level) return RES_NULL_ARG;
    *level = 0;
    return RES_OK;
}

RESULT COnChipIfDemod::GetAfcOffset(LONG* offsetKhz) {
    if (m_status != RES_OK) return m_status;
    if (!offsetKhz) return RES_NULL_ARG;
    *offsetKhz = 0;
    return RES_OK;
}

// FM reception status, from the audio decoder: its carrier offset, noise
// level and stereo flag. The carrier is locked within +-25 kHz while the
// noise stays below the FM lock level. The stereo query's result is the
// result of every served kind; a failed query counts as 0.
RESULT COnChipIfDemod::GetQuality(ULONG kind, ULONG* out) {
    if (m_status != RES_OK) return m_status;
    if (!out || !m_audio) return RES_NULL_ARG;
    ULONG raw = 0, noise = 0, stereo = 0;
    if (m_audio->GetStatus(AUDIO_STATUS_FM_OFFSET, &raw) != RES_OK) raw = 0;
    if (m_audio->GetStatus(AUDIO_STATUS_FM_NOISE, &noise) != RES_OK) noise = 0;
    const RESULT result = m_audio->GetStatus(AUDIO_STATUS_STEREO, &stereo);
    if (result != RES_OK) stereo = 0;
    const LONG offset = FmOffsetKhz(raw);
    // Since the offset is already cut to whole kHz, the window reaches almost to 26: a raw 1135939
    // still gives 25 and passes, 1135940 gives 26 and fails. Noise equal to the lock level counts
    // as unlocked.
    const bool locked =
        offset >= -FM_LOCK_WINDOW_KHZ && offset <= FM_LOCK_WINDOW_KHZ && noise < m_fmLockLevel;
    switch (kind) {
    case FE_STATUS_SIGNAL_STRENGTH: *out = locked ? FmStrength(noise) : 0; break;
    case FE_STATUS_LOCKED: *out = locked ? 1 : 0; break;
    case FE_STATUS_AFC: *out = 0; break;
    // Mono is reported even without a lock; stereo is added when the carrier is locked and the
    // stereo flag is non-zero.
    case FM_KIND_AUDIO_MODES: *out = locked && stereo ? FM_AUDIO_MONO_AND_STEREO : FM_AUDIO_MONO; break;
    default: return RES_WRONG_STATE;
    }
    // *out has been filled in even when this is an error, so the caller has to look at the result
    // before using the value.
    return result;
}

RESULT COnChipIfDemod::GetAfcStep(LONG* step, UCHAR* locked) {
    if (m_status != RES_OK) return m_status;
    if (!step || !locked) return RES_NULL_ARG;
    *step = 0;
    ULONG lock = 0;
    // The result can be ignored: readiness was checked above and the pointer is valid, so neither
    // of its error returns can be taken.
    GetCarrierLock(&lock);
    *locked = (UCHAR)lock;
    return RES_OK;
}

RESULT COnChipIfDemod::SetOutputSelect(bool on) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    // The register works the other way round from the argument: 0 selects the output and 1
    // deselects it.
    Write(ONCHIP_IF_OUTPUT_SELECT, on ? 0 : ONCHIP_IF_OUTPUT_DESELECTED);
    return RES_OK;
}

RESULT COnChipIfDemod::SetIfNcoWord(ULONG word) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    // The word is split into three bytes, so bits 24-31 are dropped: 0x123456 writes 0x56, 0x34
    // and 0x12, low byte first.
    Write(ONCHIP_IF_NCO_LOW, word & 0xFF);
    Write(ONCHIP_IF_NCO_MIDDLE, (word >> 8) & 0xFF);
    Write(ONCHIP_IF_NCO_HIGH, (word >> 16) & 0xFF);
    return RES_OK;
}

RESULT COnChipIfDemod::SetChannelBandwidth(UCHAR megahertz) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    // The field is built from the register's current value, so the read has to come before the
    // write.
    Write(ONCHIP_IF_BANDWIDTH, AnalogIfDemod_BandwidthField(Read(ONCHIP_IF_BANDWIDTH), megahertz));
    return RES_OK;
}

RESULT COnChipIfDemod::SetFilterCoefficientsA(USHORT a, USHORT b, USHORT c, USHORT d) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    Write(ONCHIP_IF_FILTER_A_MODE, ONCHIP_IF_FILTER_A_START);
    const USHORT coefficients[] = {a, b, c, d};
    for (ULONG n = 0; n < 4; ++n) {
        // Each coefficient takes 8 addresses, with the high byte at the start and the low byte 4
        // above it. For a = 0x1234, 0x34 goes to ONCHIP_IF_FILTER_A_FIRST + 4 and then 0x12 to
        // ONCHIP_IF_FILTER_A_FIRST.
        const ULONG high = ONCHIP_IF_FILTER_A_FIRST + 8 * n;
        Write(high + 4, coefficients[n] & 0xFF);
        Write(high, coefficients[n] >> 8);
    }
    return RES_OK;
}

RESULT COnChipIfDemod::SetFilterCoefficientsB(USHORT a, USHORT b, USHORT c, USHORT d, USHORT e,
                                              USHORT f) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    Write(ONCHIP_IF_FILTER_B_MODE, ONCHIP_IF_FILTER_B_START);
    const USHORT coefficients[] = {a, b, c, d, e, f};
    for (ULONG n = 0; n < 6; ++n) {
        // The byte order is the reverse of filter A: here the low byte sits at the start and the
        // high byte 4 above it, so the two loops cannot share their address arithmetic. The last
        // coefficient, f, lands at offsets 40 and 44.
        const ULONG low = ONCHIP_IF_FILTER_B_FIRST + 8 * n;
        Write(low, coefficients[n] & 0xFF);
        Write(low + 4, coefficients[n] >> 8);
    }
    return RES_OK;
}
