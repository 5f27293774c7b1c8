/*
 * Answers an analog tuner filter's properties by combining a small stored state with live queries
 * to the front end of the filter's path. The setters check a request against the front end's
 * reported capabilities or the supported modes, drive the hardware, and end by programming the
 * audio decoder where the audio standard depends on the change. GetCaps and GetModeCaps fill in
 * the supported modes and the strategy that later calls rely on, and GetScanCaps has to succeed
 * before the scan calls do anything. A frequency change raises a flag that the status calls
 * consume once the signal has settled, which is when the encoder is told.
 */
#include "driver/streaming/AnalogTunerState.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/ClockManager.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/AudioTimer.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The component types an analog tuner property powers up before it touches
// the path: the decoder chip and the analog IF demodulator.
constexpr ULONG ANALOG_TUNER_COMPONENTS = COMPONENT_DECODER_CHIP | COMPONENT_ANALOG_DEMOD;

// The twenty KS_AnalogVideoStandard bits (0x8 is none of them).
constexpr ULONG ANALOG_VIDEO_STANDARD_BITS = 0x001FFFF7;

// The expression standard & (standard - 1) clears the lowest set bit, so it is zero only for a
// single bit: 0x3 gives 0x3 & 0x2 = 0x2 and is refused, 0x10 gives 0 and passes. The last test
// turns away single bits that name no standard, such as 0x8.
bool IsOneVideoStandard(ULONG standard) {
    return standard && !(standard & (standard - 1)) && (standard & ANALOG_VIDEO_STANDARD_BITS);
}

// TV audio standard code and mask of a video standard. Mask bits: 1 B/G,
// 2 D/K, 4 L, 8 I, 16 M/N.
struct AudioStandardRow {
    // No standard bit appears in two rows, so the order of the rows does not matter and the search
    // may stop at its first match. A new row has to keep that property.
    ULONG videoStandards;
    // Used only in radio mode, where it is compared with AUDIO_CODE_M; TV mode hands the decoder
    // the mask instead.
    ULONG code;
    ULONG mask;
};

// The starting code for a standard without a row, or for none or several standards. It is a code,
// not the M/N mask bit of the same value.
constexpr ULONG AUDIO_CODE_NONE = 16;
constexpr ULONG AUDIO_CODE_M = 9;
// Radio mode distinguishes only these two choices: NTSC_M has code 9 and selects 12, while PAL_B
// (code 0) or no single standard (code 16) selects 11.
constexpr ULONG FM_AUDIO_STANDARD_M = 12;
constexpr ULONG FM_AUDIO_STANDARD_OTHER = 11;

const AudioStandardRow kAudioStandards[] = {
    {KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_G | KS_AnalogVideo_SECAM_B | KS_AnalogVideo_SECAM_G, 0, 1},
    {KS_AnalogVideo_PAL_D | KS_AnalogVideo_SECAM_D | KS_AnalogVideo_SECAM_K | KS_AnalogVideo_SECAM_K1, 5, 2},
    {KS_AnalogVideo_SECAM_L | KS_AnalogVideo_SECAM_L1, 6, 4},
    {KS_AnalogVideo_PAL_I, 7, 8},
    {KS_AnalogVideo_NTSC_M | KS_AnalogVideo_PAL_M | KS_AnalogVideo_PAL_N | KS_AnalogVideo_PAL_N_COMBO, AUDIO_CODE_M,
     16},
    {KS_AnalogVideo_NTSC_M_J, 10, 16},
};

// The audio standards a country's broadcasts may carry beside the video
// standard's own (telephone country codes).
ULONG CountryAudioMask(ULONG country) {
    // The result is ORed into the row's mask, so 0 adds nothing. PAL_B (mask 1) in country 48
    // becomes 1 | 3 = 3, and PAL_I (mask 8) in country 86 becomes 8 | 10 = 10.
    switch (country) {
    case 7: case 36: case 40: case 48: case 420: case 421: return 3; // B/G and D/K
    case 86: case 852: return 10;                                    // D/K and I
    case 359: return 1;                                              // B/G
    default: return 0;
    }
}

// A front-end status value is signed.
LONG Clamp(LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; }

// Writes a caller's buffer named inside the request: user-mode requests get
// the buffer probed for writing first, and a probe that fails is the answer.
NTSTATUS WriteCallerBuffer(PIRP irp, PVOID target, const void* source, ULONG size) {
    // Written in the exception handler and read after it; volatile keeps the value in memory
    // rather than in a register across the exception.
    volatile NTSTATUS status = STATUS_SUCCESS;
    // ProbeForWrite raises an exception for addresses outside user space, so a kernel-mode
    // caller's buffer has to be copied without the probe.
    if (irp->RequestorMode == KernelMode) {
        RtlCopyMemory(target, source, size);
        return STATUS_SUCCESS;
    }
    // The copy stays inside the guarded block together with the probe, because the process can
    // unmap the buffer between the two. A target not aligned to a ULONG also raises and becomes
    // the returned status. This must run in the requesting process's context, with no spin lock
    // held.
    NT_TRY {
        ProbeForWrite(target, size, sizeof(ULONG));
        RtlCopyMemory(target, source, size);
    }
    NT_EXCEPT {
        status = GetExceptionCode();
    }
    return status;
}

// Holds a spin lock for one scope.
class SpinLockHold {
public:
    // The lock is released when the scope ends, early returns included, so a block that must not
    // hold it across a hardware call is closed by its own braces.
    explicit SpinLockHold(COsSpinLock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~SpinLockHold() { m_lock.Release(); }
    // A copy would release the same lock a second time.
    SpinLockHold(const SpinLockHold&) = delete;
    SpinLockHold& operator=(const SpinLockHold&) = delete;

private:
    COsSpinLock& m_lock;
};

} // namespace

// m_filter is set in the initializer list because Path() reads it in the body. Without a filter,
// path, device or registry the detection setting keeps its member default of 1.
CAnalogTunerState::CAnalogTunerState(PKSFILTER filter) : m_filter(filter) {
    if (filter && Path()) {
        if (CStreamingDevice* device = GetDevice(filter)) {
            if (CRegistrySettings* registry = device->GetRegistry())
                registry->ReadDword("EnableAudioStdDetectionEx", &m_audioDetection, "AudioDecoder", 1);
        }
    }
    // Until GetModeCaps reads the front end's own strategy, GetStatus answers with the stored
    // frequency and asks the hardware nothing.
    m_strategy = ANALOG_TUNER_STRATEGY_SELF;
}

// Takes a reference so that the field is read here, after the lock is acquired; a by-value
// parameter would be read by the caller before it. The return value is copied before the hold is
// destroyed.
ULONG CAnalogTunerState::Locked(const ULONG& field) const {
    SpinLockHold hold(m_lock);
    return field;
}

// The caller must not already hold m_lock. Two Store calls are two separate lock periods, so
// fields that must change together need one hold around both writes, as in SetFrequency.
void CAnalogTunerState::Store(ULONG* field, ULONG value) {
    SpinLockHold hold(m_lock);
    *field = value;
}

void CAnalogTunerState::MoveFrequency(ULONG frequency) {
    SpinLockHold hold(m_lock);
    // An unchanged frequency leaves the flag as it is, so a report still owed from an earlier move
    // is not lost.
    if (frequency == m_frequency) return;
    m_frequency = frequency;
    m_frequencyChanged = 1;
}

// Reading and clearing under one hold means that of two status calls racing after a retune, only
// one gets true and tells the encoder.
bool CAnalogTunerState::TakeFrequencyChanged() {
    SpinLockHold hold(m_lock);
    const bool changed = m_frequencyChanged != 0;
    m_frequencyChanged = 0;
    return changed;
}

// Every value other than exactly the FM mode maps to the analog TV bit.
ULONG CAnalogTunerState::StandardBitOf(ULONG mode) {
    return mode == ANALOG_TUNER_MODE_FM ? TUNER_STANDARD_FM : TUNER_STANDARD_ANALOG_TV;
}

ULONG CAnalogTunerState::StandardBit() const { return StandardBitOf(Mode()); }

// Looked up anew on each call and not cached; callers have to handle null.
PathRecord* CAnalogTunerState::Path() { return m_filter ? GetPathFromFilter(m_filter) : nullptr; }

CFrontEnd* CAnalogTunerState::FrontEnd() {
    PathRecord* path = Path();
    return path ? path->frontEnd : nullptr;
}

// Callers have already cleared the changed flag, so with no path or encoder this report is simply
// dropped until the next frequency change.
void CAnalogTunerState::ReportSettled() {
    PathRecord* path = Path();
    if (path && path->encoder) path->encoder->SetStreamState(StandardBit());
}

NTSTATUS CAnalogTunerState::GetCaps(KSPROPERTY_TUNER_CAPS_S* caps) {
    CFrontEnd* frontEnd = FrontEnd();
    if (!frontEnd || !caps) return STATUS_UNSUCCESSFUL;
    // Other standards are masked off first, so a front end that also offers further ones still
    // compares equal below. Neither bit set ends in the TV-only case.
    const ULONG standards = frontEnd->GetSupportedStandards() & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV);
    if (standards == TUNER_STANDARD_FM)
        m_modesSupported = ANALOG_TUNER_MODE_FM;
    else if (standards == (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV))
        m_modesSupported = ANALOG_TUNER_MODE_TV | ANALOG_TUNER_MODE_FM;
    else
        m_modesSupported = ANALOG_TUNER_MODE_TV;
    // The stored copy is what SetMode and GetModeCaps later check a requested mode against.
    caps->ModesSupported = m_modesSupported;
    // The mediums of the filter's two pins (the per-card, per-path copies).
    const KSFILTER_DESCRIPTOR* descriptor = m_filter->Descriptor;
    // Pin 0 supplies the video medium and pin 1 the audio medium, the first of each list. A pin
    // without mediums leaves the caller's field as it came in.
    if (descriptor && descriptor->PinDescriptorsCount >= 2) {
        const KSPIN_DESCRIPTOR& video = descriptor->PinDescriptors[0].PinDescriptor;
        const KSPIN_DESCRIPTOR& audio = descriptor->PinDescriptors[1].PinDescriptor;
        if (video.MediumsCount && video.Mediums) caps->VideoMedium = video.Mediums[0];
        if (audio.MediumsCount && audio.Mediums) caps->TVAudioMedium = audio.Mediums[0];
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogTunerState::GetModeCaps(KSPROPERTY_TUNER_MODE_CAPS_S* caps) {
    CFrontEnd* frontEnd = FrontEnd();
    if (!frontEnd || !caps) return STATUS_UNSUCCESSFUL;
    if (m_modesSupported != ANALOG_TUNER_MODE_FM && !(caps->Mode & m_modesSupported)) return STATUS_UNSUCCESSFUL;
    // The bit follows the mode being asked about, which need not be the mode currently set.
    const ULONG standardBit = StandardBitOf(caps->Mode);
    FrontEndCaps frontEndCaps = {};
    if (frontEnd->GetCapabilities(standardBit, FRONT_END_CAPS_SIZE, reinterpret_cast<ULONG*>(&frontEndCaps)) !=
        RES_OK)
        return STATUS_UNSUCCESSFUL;
    caps->MinFrequency = frontEndCaps.MinimumFrequency;
    caps->MaxFrequency = frontEndCaps.MaximumFrequency;
    caps->TuningGranularity = frontEndCaps.Granularity;
    caps->SettlingTime = frontEndCaps.SettlingTimeMs;
    caps->StandardsSupported = frontEndCaps.VideoStandards;
    caps->Strategy = frontEndCaps.TuningStrategy;
    {
        // Gives the state a tunable frequency before the first tune. Test and write share one hold
        // so that a frequency stored by a running scan is not overwritten, and the changed flag
        // stays untouched because nothing was tuned.
        SpinLockHold hold(m_lock);
        if (m_frequency == 0) m_frequency = frontEndCaps.MinimumFrequency;
    }
    const ULONG strategy = frontEndCaps.TuningStrategy;
    // The caller receives the front end's value as it is, while the state keeps only 1, 2 or 4: a
    // reported 3 is stored as 0.
    m_strategy = strategy == 1 || strategy == 2 || strategy == 4 ? strategy : 0;
    TunerInputRecord inputs = {1, 0};
    // The current input has to lie below the count. Count 2 with input 1 is accepted; count 2 with
    // input 2, or a failed query, is answered as one input with index 0.
    if (frontEnd->GetParameter(FE_PARAM_TUNER_INPUT, &inputs, sizeof(inputs)) == RES_OK &&
        inputs.InputCount > inputs.CurrentInput) {
        caps->NumberOfInputs = inputs.InputCount;
        Store(&m_input, inputs.CurrentInput);
    } else {
        caps->NumberOfInputs = 1;
        Store(&m_input, 0);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogTunerState::SetMode(PIRP irp, ULONG mode) {
    if (!(mode & m_modesSupported)) return STATUS_INVALID_PARAMETER;
    // Runs before the ownership check, so a deferred mode set signals the path change as well.
    SignalPathChange(irp, ANALOG_TUNER_COMPONENTS);
    PathRecord* path = Path();
    CAudioDecoderAdapter* adapter = path ? path->audioAdapter : nullptr;
    if (!adapter) return STATUS_UNSUCCESSFUL;
    // Stored before the ownership check on purpose of the deferred case: later calls then already
    // use the new mode's standard bit.
    Store(&m_mode, mode);
    if (!IsPathOwnedByCaller(irp, RESOURCE_TUNING)) {
        // Consumed by the next SetFrequency that reaches its end, which then skips programming the
        // audio standard once.
        m_deferred = 1;
        return ANALOG_TUNER_MODE_DEFERRED;
    }
    // On bridges with a clock tree the TV audio consumer follows the
    // decoder's input (radio inputs flagged).
    PVOID clock = nullptr;
    if (path->bridge && path->bridge->GetInterface(INTERFACE_ID_CLOCK, 0, &clock) == RES_OK && clock) {
        // The result of GetInput is not checked; 11 is what goes to the clock if it writes
        // nothing.
        ULONG input = 11;
        adapter->GetInput(&input);
        const bool fm = mode == ANALOG_TUNER_MODE_FM;
        // Radio on input 5 passes 0x80000005 and a last argument of 1; TV on input 5 passes plain
        // 5 and 0.
        static_cast<CClockManager*>(clock)->ConfigureClock(1, path->audioInputKind,
                                                               fm ? input | 0x80000000u : input,
                                                               (UCHAR)(fm && (input == 0 || input == 5)));
    }
    // The result is ignored, so a decoder that refuses does not fail the mode set, unlike in
    // SetStandard.
    ApplyAudioStandard(Standard());
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogTunerState::SetStandard(PIRP irp, ULONG standard) {
    if (!GetDeviceFromIrp(irp) || !IsPathOwnedByCaller(irp, RESOURCE_TUNING)) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, ANALOG_TUNER_COMPONENTS);
    CFrontEnd* frontEnd = FrontEnd();
    FrontEndCaps caps = {};
    if (!frontEnd ||
        frontEnd->GetCapabilities(StandardBit(), FRONT_END_CAPS_SIZE, reinterpret_cast<ULONG*>(&caps)) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    // Several bits at once are allowed as long as the front end supports each of them. With 0x7
    // supported, a request of 0x11 leaves 0x11 & ~0x7 = 0x10 and is refused.
    if (!standard || (standard & ~caps.VideoStandards)) return STATUS_UNSUCCESSFUL;
    // A standard the audio decoder refuses is not kept: the refused set
    // leaves the standard an application reads back as it was.
    const ULONG previous = Standard();
    Store(&m_standard, standard);
    if (NT_SUCCESS(ApplyAudioStandard(standard))) return STATUS_SUCCESS;
    Store(&m_standard, previous);
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CAnalogTunerState::SetFrequency(PIRP irp, const KSPROPERTY_TUNER_FREQUENCY_S* request) {
    if (!request || !GetDeviceFromIrp(irp) || !IsPathOwnedByCaller(irp, RESOURCE_TUNING))
        return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, ANALOG_TUNER_COMPONENTS);
    PathRecord* path = Path();
    CFrontEnd* frontEnd = path ? path->frontEnd : nullptr;
    FrontEndCaps caps = {};
    if (!frontEnd ||
        frontEnd->GetCapabilities(StandardBit(), FRONT_END_CAPS_SIZE, reinterpret_cast<ULONG*>(&caps)) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    const ULONG frequency = request->Frequency;
    // Both limits are inclusive. The check comes before the first write, so an out-of-range
    // request changes no stored field.
    if (frequency < caps.MinimumFrequency || frequency > caps.MaximumFrequency) return STATUS_INVALID_PARAMETER;
    // What a refused tune puts back, so that the frequency an application
    // reads back stays the last one that tuned.
    ULONG previousChannel, previousCountry, previousFrequency, previousFlags, previousChanged, standard;
    {
        // Saving the old values and storing the new ones is a single hold, so a scan cannot change
        // the frequency between the two and have its value lost on a restore.
        SpinLockHold hold(m_lock);
        previousChannel = m_channel;
        previousCountry = m_country;
        previousFrequency = m_frequency;
        previousFlags = m_tuningFlags;
        previousChanged = m_frequencyChanged;
        standard = m_standard;
        if (frequency != m_frequency) m_frequencyChanged = 1;
        m_channel = request->Channel;
        m_country = request->Country;
        m_frequency = frequency;
        m_tuningFlags = request->TuningFlags;
    }

    TuneRequest tune = {};
    tune.Analog.Frequency = frequency;
    tune.Analog.Country = request->Country;
    // The front end gets 0 unless exactly one standard is set; m_standard itself is not altered.
    tune.Analog.VideoStandard = IsOneVideoStandard(standard) ? standard : 0;
    // The next audio timer tick chooses the TV audio mode anew.
    if (path->audioTimer) path->audioTimer->ResetSelectedMode();
    const RESULT tuned = frontEnd->Tune(&tune, TUNE_REQUEST_SIZE_ANALOG, StandardBit());
    // With 100 stored and 200 refused, the frequency returns to 100 if it is still 200; if a scan
    // has stored 300 meanwhile, 300 and its flag stay. The flag goes back to its old value rather
    // than to 0, so an earlier unreported move is still reported.
    if (tuned != RES_OK) {
        SpinLockHold hold(m_lock);
        m_channel = previousChannel;
        m_country = previousCountry;
        m_tuningFlags = previousFlags;
        // A scan that moved the frequency meanwhile keeps its own.
        if (m_frequency == frequency) {
            m_frequency = previousFrequency;
            m_frequencyChanged = previousChanged;
        }
    }
    // Runs after a refused tune too, and after the restore above, because ApplyAudioStandard reads
    // the country from the state. Only the tune's result decides the return value.
    if (!m_deferred)
        ApplyAudioStandard(standard);
    else
        m_deferred = 0;
    return tuned == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CAnalogTunerState::SetInput(PIRP irp, ULONG input) {
    PathRecord* path = Path();
    if (!IsPathOwnedByCaller(irp, RESOURCE_TUNING) || !path || !path->frontEnd) return STATUS_UNSUCCESSFUL;
    TunerInputRecord record = {0, input};
    if (path->frontEnd->SetParameter(FE_PARAM_TUNER_INPUT, &record, sizeof(record)) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    // Stored only once the front end has accepted the input, so a refusal leaves the old one to be
    // read back.
    Store(&m_input, input);
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogTunerState::ApplyAudioStandard(ULONG standard) {
    ULONG code = AUDIO_CODE_NONE;
    ULONG mask = 0;
    // With no single standard the mask stays 0, and in TV mode only the country can then add bits
    // to it.
    if (IsOneVideoStandard(standard)) {
        for (const AudioStandardRow& row : kAudioStandards) {
            if (!(row.videoStandards & standard)) continue;
            code = row.code;
            mask = row.mask;
            break;
        }
    }
    PathRecord* path = Path();
    if (!path) return STATUS_UNSUCCESSFUL;
    // A path without an audio decoder (a tuner whose sound goes out on
    // another path, or digitally) has no audio standard to choose: every
    // standard the front end offers is accepted as it is.
    if (!path->audioAdapter) return STATUS_SUCCESS;
    AudioDecoderOps* decoder = path->audioAdapter->Table();
    if (!decoder) return STATUS_UNSUCCESSFUL;
    // One choice at a time, with the mode and country of its turn: the last
    // to choose leaves the decoder as the state now says.
    m_audioLock.Acquire();
    // Read after the audio lock is acquired: a caller that waited for its turn would otherwise
    // program the mode or country from before the wait. The state lock is released again before
    // the decoder is called.
    ULONG mode, country;
    {
        SpinLockHold hold(m_lock);
        mode = m_mode;
        country = m_country;
    }
    if (m_audioDetection) mask |= CountryAudioMask(country);
    // Stays the answer when the mode equals neither TV nor FM exactly; the decoder is then not
    // called and the function fails.
    RESULT result = RES_NOT_SUPPORTED;
    if (mode == ANALOG_TUNER_MODE_TV)
        result = DECODER_CALL(decoder, SetStandardMask, mask, country);
    else if (mode == ANALOG_TUNER_MODE_FM)
        result = DECODER_CALL(decoder, SetStandard, code == AUDIO_CODE_M ? FM_AUDIO_STANDARD_M : FM_AUDIO_STANDARD_OTHER);
    // Released by hand, not by a scope object, so a return added between the acquire and this line
    // would leave the lock held.
    m_audioLock.Release();
    return result == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CAnalogTunerState::GetStatus(KSPROPERTY_TUNER_STATUS_S* status) {
    if (!status) return STATUS_UNSUCCESSFUL;
    const ULONG frequency = Frequency();
    status->CurrentFrequency = frequency;
    status->PLLOffset = 0;
    status->SignalStrength = 0;
    status->Busy = 0;
    // A self-tuning strategy or a frequency of 0 ends here with success, offset 0 and strength 0.
    if (frequency == 0 || m_strategy == ANALOG_TUNER_STRATEGY_SELF) return STATUS_SUCCESS;
    CFrontEnd* frontEnd = FrontEnd();
    if (!frontEnd) return STATUS_UNSUCCESSFUL;
    ULONG value = 0;
    const RESULT strength = frontEnd->GetStatus(FE_STATUS_SIGNAL_STRENGTH, StandardBit(), &value);
    if (strength == RES_NOT_SUPPORTED) {
        // A front end that cannot measure the carrier reports a signal.
        status->SignalStrength = 1;
    } else if (strength != RES_OK) {
        return STATUS_UNSUCCESSFUL;
    } else {
        // The value is signed, so 0xFFFFFFFE is -2 and becomes 0. Without a signal the AFC is not
        // asked, and the changed flag stays set for a later call.
        status->SignalStrength = (LONG)value < 0 ? 0 : value;
        if (status->SignalStrength == 0) return STATUS_SUCCESS;
    }
    ULONG afc = 0;
    if (frontEnd->GetStatus(FE_STATUS_AFC, StandardBit(), &afc) != RES_OK) return STATUS_UNSUCCESSFUL;
    const LONG offset = (LONG)afc;
    CStreamingDevice* device = GetDevice(m_filter);
    const bool raw = device && device->IgnoreAfcMapping();
    // An offset of -37 is reported as -1, stored as 0xFFFFFFFF, unless the device asks for raw
    // values; then -37 passes through.
    status->PLLOffset = (ULONG)(raw ? offset : Clamp(offset, -1, 1));
    // The order of the tests matters: taking the flag clears it, so it may be taken only once the
    // offset is 0, or the encoder would miss the report.
    if (offset == 0 && TakeFrequencyChanged()) ReportSettled();
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogTunerState::GetScanCaps(PIRP irp, KSPROPERTY_TUNER_SCAN_CAPS_S* caps) {
    CFrontEnd* frontEnd = FrontEnd();
    if (!frontEnd || !caps || !(frontEnd->GetSupportedStandards() & TUNER_STANDARD_ANALOG_TV))
        return STATUS_UNSUCCESSFUL;
    m_modesSupported |= ANALOG_TUNER_MODE_TV;
    ULONG probe[FRONT_END_SCAN_PROBE_SIZE / sizeof(ULONG)] = {};
    // A front end that fails this probe also loses a scan capability recorded earlier, and the
    // scan calls then refuse.
    if (frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, FRONT_END_SCAN_PROBE_SIZE, probe) != RES_OK) {
        Store(&m_scanCapable, 0);
        return STATUS_NOT_SUPPORTED;
    }
    // Hardware-assisted scanning is offered only when "ExScanning" allows it.
    ULONG hardwareScan = probe[0];
    // Both sides have to agree: a nonzero probe value is replaced by the registry's, which is 0
    // when the setting, the device or the registry is absent.
    if (hardwareScan) {
        hardwareScan = 0;
        CStreamingDevice* device = GetDevice(m_filter);
        if (CRegistrySettings* registry = device ? device->GetRegistry() : nullptr)
            registry->ReadDword("ExScanning", &hardwareScan, "DeviceParameters", 0);
    }
    // Scanning counts as available even when hardware assistance is reported as 0.
    Store(&m_scanCapable, 1);
    caps->fSupportsHardwareAssistedScanning = (BOOL)hardwareScan;
    caps->SupportedBroadcastStandards = 1;
    // One GUID is written, matching the count of 1 above; without a bucket the caller gets just
    // the count.
    if (caps->GUIDBucket)
        return WriteCallerBuffer(irp, caps->GUIDBucket, &ANALOG_TV_NETWORK_TYPE, sizeof(GUID));
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogTunerState::GetScanStatus(KSPROPERTY_TUNER_SCAN_STATUS_S* status) {
    if (!status) return STATUS_UNSUCCESSFUL;
    // Set first, so that the failure returns below leave a defined answer in the caller's record.
    status->LockStatus = Tuner_LockType_None;
    status->CurrentFrequency = 0;
    CFrontEnd* frontEnd = FrontEnd();
    if (!ScanCapable() || !frontEnd) return STATUS_NOT_SUPPORTED;
    ULONG frequency = 0, signal = 0;
    if (frontEnd->GetStatus(FE_STATUS_FREQUENCY, StandardBit(), &frequency) != RES_OK) return STATUS_NOT_SUPPORTED;
    status->CurrentFrequency = frequency;
    {
        // The flag is raised even if the frequency is the same as before, unlike in MoveFrequency,
        // so a poll that finds the signal locked has a report to make.
        SpinLockHold hold(m_lock);
        m_frequency = frequency;
        m_frequencyChanged = 1;
    }
    if (frontEnd->GetStatus(FE_STATUS_ANALOG_SIGNAL, StandardBit(), &signal) != RES_OK) return STATUS_NOT_SUPPORTED;
    // Signal 1 means within sensing range and 2 means locked; other values count as no lock.
    status->LockStatus = signal == 1   ? Tuner_LockType_Within_Scan_Sensing_Range
                         : signal == 2 ? Tuner_LockType_Locked
                                       : Tuner_LockType_None;
    if (status->LockStatus == Tuner_LockType_Locked && TakeFrequencyChanged()) ReportSettled();
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogTunerState::GetNetworkTypeScanCaps(PIRP irp, KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS_S* caps) {
    if (!caps) return STATUS_UNSUCCESSFUL;
    if (!ScanCapable()) return STATUS_NOT_SUPPORTED;
    // A network type other than analog FM is treated as analog TV.
    const bool fm = caps->NetworkType == ANALOG_FM_NETWORK_TYPE;
    const ULONG standardBit = fm ? TUNER_STANDARD_FM : TUNER_STANDARD_ANALOG_TV;
    // A larger buffer is accepted, but only the 32 bytes of the record are written.
    if (caps->BufferSize < sizeof(AnalogNetworkScanCaps) || !caps->NetworkTunerCapabilities)
        return STATUS_UNSUCCESSFUL;
    CFrontEnd* frontEnd = FrontEnd();
    FrontEndScanCaps scan = {};
    if (!frontEnd ||
        frontEnd->GetCapabilities(standardBit, FRONT_END_SCAN_CAPS_SIZE, reinterpret_cast<ULONG*>(&scan)) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    // The initializers are positional and have to follow the field order of AnalogNetworkScanCaps.
    const AnalogNetworkScanCaps record = {fm ? 2u : 1u,         scan.VideoStandards,   scan.MinimumFrequency,
                                          scan.MaximumFrequency, scan.Granularity,     scan.SettlingTimeMs,
                                          scan.ScanSensingRange, scan.FineTuneSensingRange};
    return WriteCallerBuffer(irp, caps->NetworkTunerCapabilities, &record, sizeof(record));
}

NTSTATUS CAnalogTunerState::ScanAnalog(ULONG start, ULONG end, ULONG* cancel) {
    if (!cancel) return STATUS_UNSUCCESSFUL;
    // The scan runs outside the filter's control: what it reads of the
    // handlers' settings is taken once, whole, under the state lock.
    ULONG scanCapable, mode, standard, country;
    {
        SpinLockHold hold(m_lock);
        scanCapable = m_scanCapable;
        mode = m_mode;
        standard = m_standard;
        country = m_country;
    }
    if (!scanCapable) return STATUS_NOT_SUPPORTED;
    // Uses the mode from the snapshot; StandardBit() would read the state again and could mix two
    // modes within one scan.
    const ULONG standardBit = StandardBitOf(mode);
    CFrontEnd* frontEnd = FrontEnd();
    FrontEndCaps caps = {};
    if (!frontEnd ||
        frontEnd->GetCapabilities(standardBit, FRONT_END_CAPS_SIZE, reinterpret_cast<ULONG*>(&caps)) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    if (start == 0xFFFFFFFF) start = caps.MinimumFrequency;
    if (end == 0xFFFFFFFF) end = caps.MaximumFrequency;
    // With limits 100 and 900, a scan from 50 to 50 is refused, while 50 to 500 is clipped to 100
    // to 500. The test has to precede the clipping, which would hide the single out-of-range
    // frequency.
    if (start == end && (start < caps.MinimumFrequency || start > caps.MaximumFrequency)) return STATUS_UNSUCCESSFUL;
    if (start < caps.MinimumFrequency) start = caps.MinimumFrequency;
    // Comes before the standard check, so a scan refused for lack of a single standard still
    // leaves the start frequency stored.
    MoveFrequency(start);
    if (!IsOneVideoStandard(standard)) return STATUS_UNSUCCESSFUL;
    AnalogScanRequest request = {start, end < caps.MaximumFrequency ? end : caps.MaximumFrequency, country, standard,
                                 m_scanWord};
    // No lock of this class is held during the search, so the property handlers can read and
    // change the state meanwhile. The frequency reached is not stored here; GetScanStatus fetches
    // it from the front end.
    if (frontEnd->ScanAnalog(&request, ANALOG_SCAN_REQUEST_SIZE, standardBit, cancel) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    // The standard is the one taken at the start of the scan, but the mode and country are read
    // afresh. A refusal by the decoder fails the scan call even though the search succeeded.
    return NT_SUCCESS(ApplyAudioStandard(standard)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
