/*
 * Receives analog TV and DMB-TH through a PLL tuner, a DMB-TH demodulator and an analog IF
 * demodulator on one serial bus. Tune() sets the tuner IF and passes on to the analog or digital
 * path; both prepare the shadow bytes m_c1, m_band and m_aux, and ProgramPll() sends them. The
 * digital path then resets the demodulator and searches the carrier modes, while the analog path
 * mutes the output and follows the AFC reading. The remembered standard, requests and analog
 * frequency let a repeated tune return early, a scan go on from the last station and a power-on
 * repeat the last tune.
 */
#include "driver/frontends/FrontEndType68.h"

#include "driver/bridge/Gpio.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndOptions.h"
#include "driver/frontends/FrontEndType68Tables.h"
#include "driver/tuning/BusResult.h"
#include "driver/tuning/PllWord.h"
#include "platform/ks.h"

namespace {

// DMB-TH demodulator registers.
enum : UCHAR {
    REG_SOFT_RESET = 0x02,       // bit 0: 0 holds the chip in reset
    REG_CONTROL_03 = 0x03,
    REG_MODE = 0x04,             // bits 0-1 carrier mode
    REG_CONTROL_07 = 0x07,
    REG_PN_MODE = 0x37,          // bit 7 carrier mode
    REG_STRENGTH = 0x3B,
    REG_SIGNAL_SYNC = 0x4B,      // bit 7
    REG_SEARCH_CONTROL = 0x7C,   // bit 7 flipped when the frame search fails
    REG_MODE_SETTING = 0x7D,     // takes the detected mode
    REG_CONTROL_7E = 0x7E,
    REG_QUALITY = 0x95,
    REG_DETECTED_MODE = 0xA2,
    REG_FRAME_SYNC = 0xA4,       // bits 0-1 = 1 frame synchronised
    REG_CONTROL_C2 = 0xC2,
    REG_CONTROL_C5 = 0xC5,
    FIRST_HIGH_REGISTER = 0xC0,
};
constexpr UCHAR HIGH_REGISTER_ADDRESS_OFFSET = 4;

constexpr UCHAR SIGNAL_SYNC_BIT = 0x80;
constexpr UCHAR FRAME_SYNC_MASK = 0x03;
constexpr UCHAR FRAME_SYNC_FOUND = 0x01;
constexpr UCHAR PN_MODE_BIT = 0x80;

// The acquisition's counts and waits.
constexpr ULONG ACQUISITION_ATTEMPTS = 10;
constexpr ULONG FRAME_RETRIES = 2;   // further tries of a mode whose frame search failed
constexpr ULONG SIGNAL_POLLS = 10;
constexpr LONG SIGNAL_POLL_MS = 1;
constexpr ULONG FRAME_POLLS = 20;
constexpr LONG FRAME_POLL_MS = 5;
constexpr LONG AFTER_MODE_RESET_MS = 100;
constexpr LONG SOFT_RESET_MS = 10;
constexpr LONG RESET_LOW_MS = 20;
constexpr LONG RESET_HIGH_MS = 100;

// PLL shadow values.
constexpr UCHAR C1_BASE = 0x80;
constexpr UCHAR AUX_BASE = 0x60;
constexpr UCHAR BAND_BYTE_KEEP = 0x07;
constexpr UCHAR BAND_BYTE_BASE = 0x50;
constexpr LONG PLL_STATUS_DELAY_MS = 50;

// Analog tuning.
constexpr UCHAR IF_SUBADDRESS = 0x00;
constexpr UCHAR IF_STATUS_VISION_CARRIER = 0x40;   // bit 6
constexpr UCHAR IF_STATUS_AFC_WINDOW = 0x80;       // bit 7
constexpr ULONG ANALOG_PASSES = 3;
constexpr ULONG IF_STATUS_READS = 10;
constexpr ULONG IF_LOCK_READS_IN_A_ROW = 3;
constexpr LONG IF_STATUS_POLL_MS = 5;
constexpr LONG BLANK_SETTLE_MS = 20;
constexpr LONG IF_SETTLE_MS = 50;
constexpr LONG UNBLANK_DELAY_MS = 300;

// Capabilities.
constexpr ULONG ANALOG_MIN_FREQUENCY = 48250000;
constexpr ULONG ANALOG_MAX_FREQUENCY = 863250000;
constexpr ULONG ANALOG_SETTLING_MS = 150;
constexpr ULONG ANALOG_VIDEO_STANDARDS = 0xC0170;   // PAL-B, -D, -G, -I, SECAM-L, -L1
constexpr ULONG ANALOG_CAPS_RESERVED = 20;
constexpr ULONG TUNING_STRATEGY_SELF = 4;

// Option bytes.
enum : ULONG {
    OPTION_STANDARDS = 0,
    OPTION_RESET_PIN = 3,
    OPTION_BANDWIDTH = 4,
    OPTION_BAND_PLAN = 5,
};
constexpr UCHAR OPTION_COUNT_NONE = 255;
constexpr UCHAR MAX_RESET_PIN = 31;
constexpr UCHAR BAND_PLAN_1_SELECTOR = 15;

// The detected-mode mapping of the parameter queries: 0 -> 1, 1 -> 2,
// 2 -> 3, anything else 0.
ULONG MapModeField(LONG field) {
    // The argument is signed because the modulation query subtracts 2 first: a field of 1 arrives
    // as -1 and maps to 0.
    return field >= 0 && field <= 2 ? (ULONG)field + 1 : 0;
}

ULONG StandardsOf(UCHAR option) {
    // A zero byte selects both standards, not none. A missing byte never gets here and leaves
    // m_standards at 0.
    if (option == 0) return TUNER_STANDARD_ANALOG_TV | TUNER_STANDARD_DMBTH;
    return FrontEnd_TerrestrialStandardsOption(option);
}

} // namespace

// m_status turns RES_OK only on the last line, so an early return leaves an object whose chip
// calls refuse. If one argument is null, none of them is stored.
CFrontEndType68::CFrontEndType68(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices,
                                 CAudioDecoderAdapter* audioAdapter,
                                 CVideoDecoderAdapter* videoAdapter, CRegistrySettings* registry)
    : m_status(RES_NOT_INITIALIZED), m_delay(nullptr), m_bus(nullptr), m_gpio(nullptr),
      m_osServices(nullptr), m_audioAdapter(nullptr), m_videoAdapter(nullptr),
      m_registry(nullptr), m_standards(0), m_powered(0), m_demodIfHz(0), m_demodAddress(0),
      m_tunerAddress(0), m_ifDemodAddress(0), m_dividerHigh(0), m_dividerLow(0), m_c1(0),
      m_band(0), m_aux(0), m_ifStatus(0), m_modeShadow(0), m_detectedMode(0),
      m_tuningMode(TYPE68_MODE_NONE), m_tunerIfHz(0), m_analogRequest{}, m_dmbThRequest{},
      m_currentStandard(TYPE68_STANDARD_NONE), m_currentAnalogFrequency(0), m_resetPin(0),
      m_bandwidth(0), m_bandPlan(1) {
    if (!config || !bus || !gpio || !osServices || !audioAdapter || !videoAdapter || !registry)
        return;
    m_bus = bus;
    m_gpio = gpio;
    m_osServices = osServices;
    m_audioAdapter = audioAdapter;
    m_videoAdapter = videoAdapter;
    m_registry = registry;
    m_demodAddress = config->DigitalDemodAddress;
    m_tunerAddress = config->TunerAddress;
    m_ifDemodAddress = config->AnalogDemodAddress;

    m_delay = osServices->CreateDelay();
    if (!m_delay) return;

    const UCHAR count = config->OptionCount;
    // Counts of 0 and 255 both mean that there are no options. Otherwise the count limits the
    // index: a count of 4 has the reset pin at index 3 but not the bandwidth at index 4.
    const bool hasOptions = count != 0 && count != OPTION_COUNT_NONE && config->Options;
    auto has = [&](ULONG index) { return hasOptions && index < count; };
    if (has(OPTION_STANDARDS)) m_standards = StandardsOf(config->Options[OPTION_STANDARDS]);
    if (has(OPTION_RESET_PIN)) {
        const UCHAR pin = config->Options[OPTION_RESET_PIN];
        // ResetPulse() shifts 1u by this number, so it must stay below 32. A larger byte selects
        // the default pin; a missing byte leaves pin 0.
        m_resetPin = pin > MAX_RESET_PIN ? (UCHAR)TYPE68_DEFAULT_RESET_PIN : pin;
    }
    if (has(OPTION_BANDWIDTH)) m_bandwidth = (UCHAR)FrontEnd_BandwidthOption(config->Options[OPTION_BANDWIDTH]);
    // 15 selects plan 1 and other values plan 0. Without the byte, plan 1 stays from the
    // initialiser.
    if (has(OPTION_BAND_PLAN))
        m_bandPlan = config->Options[OPTION_BAND_PLAN] == BAND_PLAN_1_SELECTOR ? 1 : 0;

    // Needs the GPIO, the delay object and the final reset pin, hence its place after the option
    // bytes.
    ResetPulse();
    m_band = (UCHAR)((m_band & BAND_BYTE_KEEP) | BAND_BYTE_BASE);
    m_c1 = C1_BASE;
    m_aux = AUX_BASE;
    m_status = RES_OK;
}

// Only the delay object was created here and is deleted; the other pointers belong to the caller
// and are just dropped.
CFrontEndType68::~CFrontEndType68() {
    m_bus = nullptr;
    m_gpio = nullptr;
    m_osServices = nullptr;
    m_audioAdapter = nullptr;
    m_videoAdapter = nullptr;
    m_registry = nullptr;
    delete m_delay;
    m_delay = nullptr;
}

CFrontEnd* CFrontEndType68::Create(const FrontEndServices& services) {
    return new CFrontEndType68(services.Config, services.SerialBus, services.Gpio,
                               services.OsServices, services.AudioAdapter, services.VideoAdapter,
                               services.Registry);
}

TunerStandardMask CFrontEndType68::GetSupportedStandards() { return m_standards; }

RESULT CFrontEndType68::GetCurrentStandard(ULONG* standard) {
    UNREFERENCED_PARAMETER(standard);
    return StubNotSupported();
}

// --- chip access ---------------------------------------------------------------

I2cChipAddress CFrontEndType68::DemodChip(UCHAR reg) const {
    // Registers from 0xC0 up are reached at a device address four higher: 0xC2 goes to
    // m_demodAddress + 4, 0xA4 to m_demodAddress itself.
    const UCHAR offset = reg >= FIRST_HIGH_REGISTER ? HIGH_REGISTER_ADDRESS_OFFSET : 0;
    return {m_bus, (UCHAR)(m_demodAddress + offset)};
}

RESULT CFrontEndType68::WriteDemod(UCHAR reg, UCHAR value) {
    return I2cWriteRegister(DemodChip(reg), reg, value);
}

RESULT CFrontEndType68::ReadDemod(UCHAR reg, UCHAR* value) {
    return I2cReadRegister(DemodChip(reg), reg, value);
}

// Callers name the bits to keep, while the helper takes the bits to clear, hence the inversion and
// the swapped order. Keep 0xFA with set 0x02 clears bits 0 and 2 and sets bit 1.
RESULT CFrontEndType68::ModifyDemod(UCHAR reg, UCHAR keep, UCHAR set) {
    return I2cModifyRegister(DemodChip(reg), reg, set, (UCHAR)~keep);
}

// Holds the pin low for 20 ms and waits 100 ms after releasing it, so a call blocks for 120 ms.
void CFrontEndType68::ResetPulse() {
    m_gpio->WriteDirection(1u << m_resetPin, 0, 0);
    m_gpio->SetPin(m_resetPin, 0);
    m_delay->SleepMs(RESET_LOW_MS);
    m_gpio->SetPin(m_resetPin, 1);
    m_delay->SleepMs(RESET_HIGH_MS);
    // The pulse comes before every DMB-TH tune and its PLL word, and resets
    // the module's chips: the module no longer stands on an analog station,
    // and the next analog tune programs it in full.
    m_currentAnalogFrequency = 0;
}

// Both writes derive from the one value read, so bits 1 to 7 survive while bit 0 goes low and then
// high. If the read fails nothing is written, but the wait still takes place.
RESULT CFrontEndType68::SoftReset() {
    UCHAR value = 0;
    RESULT result = ReadDemod(REG_SOFT_RESET, &value);
    if (result == RES_OK) result = WriteDemod(REG_SOFT_RESET, (UCHAR)(value & ~0x01));
    if (result == RES_OK) result = WriteDemod(REG_SOFT_RESET, (UCHAR)(value | 0x01));
    m_delay->SleepMs(SOFT_RESET_MS);
    return result;
}

// The register writes of the set-up are not checked one by one: a chip that
// does not answer shows as a failed acquisition.
RESULT CFrontEndType68::InitializeDemod() {
    if (!m_delay) return RES_NULL_ARG;
    ResetPulse();
    for (const Type68RegisterWrite& write : TYPE68_DEMOD_INIT_WRITES)
        WriteDemod(write.Register, write.Value);
    // The soft resets come after the register table and again after the change to 0xC2, before the
    // remaining set-up is written.
    SoftReset();
    ModifyDemod(REG_CONTROL_C2, 0xFA, 0x02);
    SoftReset();
    // Together the two steps keep bits 5 and 6, set bit 4 and clear the rest: 0xFF becomes 0x7C
    // and then 0x70.
    ModifyDemod(REG_CONTROL_07, 0x6C, 0x10);
    ModifyDemod(REG_CONTROL_07, 0xF3, 0x00);
    m_demodIfHz = TYPE68_DEMOD_IF_HZ;
    for (const Type68RegisterWrite& write : TYPE68_DEMOD_IF_WRITES)
        WriteDemod(write.Register, write.Value);
    return RES_OK;
}

// Puts the demodulator into the state that Acquire() starts from: after the full set-up it clears
// bit 0 of 0x03, sets bit 0 of 0x7E and clears the low five bits of 0xC5. Acquire() changes 0x7E
// and 0xC5 again once a mode is found.
RESULT CFrontEndType68::ReinitializeDemod() {
    const RESULT result = InitializeDemod();
    if (result != RES_OK) return result;
    ModifyDemod(REG_CONTROL_03, 0xFE, 0x00);
    ModifyDemod(REG_CONTROL_7E, 0xFF, 0x01);
    ModifyDemod(REG_CONTROL_C5, 0xE0, 0x00);
    return RES_OK;
}

// Makes one try at one carrier mode: program it, wait for signal, wait for frame sync, then write
// back the mode the chip detected. The outcome tells Acquire() whether to repeat this mode or move
// on. The mode indexes the table directly, so it must be below TYPE68_CARRIER_MODE_COUNT.
CFrontEndType68::AttemptResult CFrontEndType68::TryCarrierMode(ULONG mode, RESULT* readResult) {
    const Type68CarrierMode& carrier = TYPE68_CARRIER_MODES[mode];
    UCHAR modeRegister = 0, pnRegister = 0;
    ReadDemod(REG_MODE, &modeRegister);
    ReadDemod(REG_PN_MODE, &pnRegister);
    // Only the low two bits are replaced. The shadow outlives the try, because GetParameter()
    // derives the guard interval from these bits.
    m_modeShadow = (UCHAR)((modeRegister & ~0x03) | carrier.ModeBits);
    pnRegister = (UCHAR)((pnRegister & ~PN_MODE_BIT) | (carrier.PnBit ? PN_MODE_BIT : 0));
    WriteDemod(REG_MODE, m_modeShadow);
    WriteDemod(REG_PN_MODE, pnRegister);
    SoftReset();
    m_delay->SleepMs(AFTER_MODE_RESET_MS);

    bool signal = false;
    // Up to 10 polls, 1 ms apart. A failed read counts as no signal, so a silent chip ends the try
    // here.
    for (ULONG i = 0; i < SIGNAL_POLLS && !signal; ++i) {
        m_delay->SleepMs(SIGNAL_POLL_MS);
        UCHAR value = 0;
        signal = ReadDemod(REG_SIGNAL_SYNC, &value) == RES_OK && (value & SIGNAL_SYNC_BIT);
    }
    if (!signal) return AttemptResult::NoSignal;

    bool frame = false;
    // Up to 20 polls at 5 ms, about 100 ms in all. Both bits are compared, so a field of 3 is not
    // taken for frame sync.
    for (ULONG i = 0; i < FRAME_POLLS && !frame; ++i) {
        m_delay->SleepMs(FRAME_POLL_MS);
        UCHAR value = 0;
        frame = ReadDemod(REG_FRAME_SYNC, &value) == RES_OK &&
                (value & FRAME_SYNC_MASK) == FRAME_SYNC_FOUND;
    }
    if (!frame) {
        // The flipped bit stays in the chip, so the next try runs with the opposite setting and a
        // second failure flips it back.
        UCHAR search = 0;
        if (ReadDemod(REG_SEARCH_CONTROL, &search) == RES_OK)
            WriteDemod(REG_SEARCH_CONTROL, (UCHAR)(search ^ 0x80));
        return AttemptResult::NoFrame;
    }

    *readResult = ReadDemod(REG_DETECTED_MODE, &m_detectedMode);
    // Only this write decides between Done and WriteFailed. The result of reading the mode travels
    // through readResult and becomes the answer of Acquire().
    const RESULT written = WriteDemod(REG_MODE_SETTING, m_detectedMode);
    SoftReset();
    return written == RES_OK ? AttemptResult::Done : AttemptResult::WriteFailed;
}

// Cycles through the carrier modes until one succeeds or 10 attempts are used up. A mode without
// frame sync is tried up to three times within one attempt, which bounds the search at 30 tries.
// Needs the register state left by ReinitializeDemod().
RESULT CFrontEndType68::Acquire() {
    ULONG retries = 0;
    RESULT readResult = RES_OK;
    bool found = false;
    for (ULONG attempt = 0; attempt < ACQUISITION_ATTEMPTS && !found;) {
        const AttemptResult tried =
            TryCarrierMode(attempt % TYPE68_CARRIER_MODE_COUNT, &readResult);
        if (tried == AttemptResult::Done) {
            // The retry counter rises only on NoFrame, as the second test is skipped otherwise.
            // Three such failures in a row count 1, 2, 3: the first two repeat the mode, the third
            // moves on and resets the counter. One NoFrame followed by NoSignal leaves the counter
            // at 1, so the next mode has a single retry left.
            found = true;
        } else if (tried == AttemptResult::NoFrame && ++retries <= FRAME_RETRIES) {
            // The same mode again, with the search control flipped; the
            // retry count carries over to later modes until it runs out.
        } else {
            if (tried == AttemptResult::NoFrame) retries = 0;
            ++attempt;
        }
    }
    // Here this code means that no transmission was found; TuneDmbTh() turns it into success.
    if (!found) return RES_NOT_SUPPORTED;
    // Ends the search state: clears bit 0 of 0x7E, sets bits 1 and 2 of 0xC5, and restarts the
    // chip with the detected mode.
    ModifyDemod(REG_CONTROL_7E, 0xFE, 0x00);
    ModifyDemod(REG_CONTROL_C5, 0xE6, 0x06);
    SoftReset();
    return readResult;
}

// --- PLL ---------------------------------------------------------------------

RESULT CFrontEndType68::ProgramPll(ULONG frequency) {
    // Added in 64 bits so that the sum cannot wrap. The split below compares the requested
    // frequency, not this sum.
    const ULONGLONG f = (ULONGLONG)frequency + m_tunerIfHz;
    ULONGLONG divider;
    if (m_tuningMode == TYPE68_MODE_DIGITAL)
        divider = f / TYPE68_DIGITAL_STEP_HZ + (frequency < TYPE68_DIGITAL_DIVIDER_SPLIT_HZ ? 1 : 2);
    else
        divider = f / TYPE68_ANALOG_STEP_HZ - 2;
    // The four-byte PLL word, then the second control byte and the
    // auxiliary byte.
    UCHAR record[PLL_WORD_BYTES + 2];
    PllWord((ULONG)divider, m_c1, m_band, record);
    // Derived from m_c1 by clearing bit 5 and setting bits 3 and 4: the analog value 0x8E gives
    // 0x9E.
    record[PLL_WORD_BYTES] = (UCHAR)((m_c1 & 0xDF) | 0x18);
    record[PLL_WORD_BYTES + 1] = m_aux;
    m_dividerHigh = record[0];
    m_dividerLow = record[1];
    const RESULT result = m_bus->Write(m_tunerAddress, record, sizeof(record));
    // Only a bus failure stops the tune, and it does so before the 50 ms wait.
    if (IsBusFailure(result)) return result;
    m_delay->SleepMs(PLL_STATUS_DELAY_MS);
    // The status byte is read as the tuner expects; its value is not used.
    UCHAR status = 0;
    m_bus->WriteRead(m_tunerAddress, nullptr, 0, &status, 1);
    return RES_OK;
}

// Changes the shadow bytes only; the tuner sees them with the next ProgramPll(). The frequency
// passed in must already include the tuner IF. Bits named by a keep mask carry over from the
// previous tune.
RESULT CFrontEndType68::ApplyBand(ULONGLONG f, bool digital) {
    const Type68BandPlan& plan = TYPE68_BAND_PLANS[m_bandPlan];
    if (digital)
        m_aux = (UCHAR)((m_aux & plan.DigitalXKeep) | plan.DigitalXSet);
    else
        m_aux = (UCHAR)((m_aux & plan.AnalogXKeep) | plan.AnalogXSet);
    const Type68BandRow* row = Type68_FindBand(plan, f);
    // Outside the plan, m_aux has already changed, but m_band and m_c1 are untouched and nothing
    // is sent.
    if (!row) return RES_OUT_OF_PLAN;
    const Type68BandBits& bits = TYPE68_BAND_BITS[row->Band];
    m_band = (UCHAR)((m_band & bits.Keep) | bits.Set);
    // Analog tuning leaves m_c1 as TuneAnalog() set it.
    if (digital) m_c1 = (UCHAR)((m_c1 & row->DigitalC1Keep) | row->DigitalC1Set);
    return RES_OK;
}

// --- DMB-TH ------------------------------------------------------------------

RESULT CFrontEndType68::TuneDmbTh(const OfdmTuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    // Comes before the frequency check, so even a request for frequency 0 resets the module and
    // clears the remembered analog frequency.
    InitializeDemod();
    // Clears bit 4 and sets bit 3, and TuneAnalog() does the reverse: 0x50 becomes 0x48 here and
    // 0x50 again there, before ApplyBand() sets the band bits.
    m_band = (UCHAR)((m_band & 0xEF) | 0x08);
    const ULONG frequency = request->Frequency;
    if (frequency == 0) return RES_OUT_OF_PLAN;
    m_c1 = (UCHAR)((m_c1 & 0x8C) | 0x0C);
    m_aux &= 0x7F;
    // Both the band lookup and the divider use these two values, so they are set before either
    // call.
    m_tunerIfHz = TYPE68_DIGITAL_TUNER_IF_HZ;
    m_tuningMode = TYPE68_MODE_DIGITAL;
    RESULT result = ApplyBand((ULONGLONG)frequency + m_tunerIfHz, true);
    if (result != RES_OK) return result;
    if (ProgramPll(frequency) != RES_OK) return RES_NOT_INITIALIZED;
    // The search starts from a freshly set-up demodulator, now that the tuner has been programmed.
    ReinitializeDemod();
    result = Acquire();
    // No lock is no failure of the tune: callers read the lock with GetStatus.
    return result == RES_OK || result == RES_NOT_SUPPORTED ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT CFrontEndType68::GetDmbThStatus(ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    UCHAR value = 0;
    RESULT result;
    switch (kind) {
    // Presence and lock share the one sync bit, so they give the same answer. A failed read leaves
    // *out unchanged.
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED:
        result = ReadDemod(REG_SIGNAL_SYNC, &value);
        if (result == RES_OK) *out = (value & SIGNAL_SYNC_BIT) ? 1 : 0;
        return result;
    case FE_STATUS_SIGNAL_STRENGTH: {
        result = ReadDemod(REG_STRENGTH, &value);
        if (result != RES_OK) return result;
        // Triples the register, caps it at 255 and scales it to percent: 40 becomes 120 and then
        // 47, and values from 85 up give 100.
        ULONG scaled = 3u * value;
        if (scaled > 255) scaled = 255;
        const ULONG percent = scaled * 100 / 255;
        *out = percent > 100 ? 100 : percent;
        return RES_OK;
    }
    case FE_STATUS_QUALITY: {
        result = ReadDemod(REG_QUALITY, &value);
        if (result != RES_OK) return result;
        // A lower register value means better quality, except that 0 counts as the worst: 51 gives
        // 100 - 20 = 80, while 0 gives 0.
        const ULONG errors = value == 0 ? 255 : value;
        *out = 100 - errors * 100 / 255;
        return RES_OK;
    }
    default:
        return RES_WRONG_STATE;
    }
}

// --- analog ------------------------------------------------------------------

LONG CFrontEndType68::AfcStep(UCHAR field) {
    switch (field & 0x0F) {
    case 1: case 2: case 3: return 1;
    case 4: case 5: case 6: case 7: return 2;
    case 8: case 9: case 10: case 11: return -2;
    case 12: case 13: case 14: return -1;
    default: return 0;   // 0 and 15: centred
    }
}

RESULT CFrontEndType68::WriteIfStandard(ULONG videoStandard) {
    const Type68IfStandardRow& row = Type68_IfStandardRow(videoStandard);
    // The subaddress and the row's three bytes go out in a single transfer.
    const UCHAR record[4] = {IF_SUBADDRESS, row.B, row.C, row.E};
    return m_bus->Write(m_ifDemodAddress, record, sizeof(record));
}

RESULT CFrontEndType68::ReadIfStatus() {
    const UCHAR subAddress = IF_SUBADDRESS;
    UCHAR status = 0;
    const RESULT result = m_bus->WriteRead(m_ifDemodAddress, &subAddress, 1, &status, 1);
    // A failed read keeps the last good reading, from which GetAnalogStatus() answers.
    if (result == RES_OK) m_ifStatus = status;
    return result;
}

// Asks for three readings in a row with the vision carrier bit, so a single flicker is no lock.
// Readings 1, 1, 0, 1, 1, 1 succeed on the sixth. It gives up after 10 readings, about 50 ms.
bool CFrontEndType68::WaitIfLock() {
    ULONG inARow = 0;
    for (ULONG i = 0; i < IF_STATUS_READS; ++i) {
        ReadIfStatus();
        inARow = (m_ifStatus & IF_STATUS_VISION_CARRIER) ? inARow + 1 : 0;
        if (inARow == IF_LOCK_READS_IN_A_ROW) return true;
        m_delay->SleepMs(IF_STATUS_POLL_MS);
    }
    return false;
}

// Uses the same requester as the mute and the blanking in TuneAnalog(), since it takes back
// exactly those two.
void CFrontEndType68::ReleasePicture() {
    m_videoAdapter->SetBlank(0, DECODER_REQUESTER_TUNING);
    m_audioAdapter->SetMute(0, DECODER_REQUESTER_TUNING);
}

// The request is changed in place: AFC corrections are added to its frequency, and Tune() stores
// the corrected copy. The caller must have set m_tunerIfHz for the video standard.
RESULT CFrontEndType68::TuneAnalog(AnalogTuneRequest* request) {
    if (!request || !m_delay || !m_bus) return RES_NULL_ARG;
    m_band = (UCHAR)((m_band & 0xF7) | 0x10);
    // Standing on this station with this standard already: nothing to do.
    if (m_currentStandard == TUNER_STANDARD_ANALOG_TV && request->Frequency == m_currentAnalogFrequency &&
        request->VideoStandard == m_analogRequest.VideoStandard)
        return RES_OK;
    m_aux &= 0x7F;
    m_tuningMode = TYPE68_MODE_ANALOG;
    m_c1 = (UCHAR)((m_c1 & 0x8E) | 0x0E);
    // A frequency outside the plan returns before anything is muted, so there is nothing to
    // release.
    const RESULT result = ApplyBand((ULONGLONG)request->Frequency + m_tunerIfHz, false);
    if (result != RES_OK) return result;

    m_audioAdapter->SetMute(1, DECODER_REQUESTER_TUNING);
    m_videoAdapter->SetBlank(1, DECODER_REQUESTER_TUNING);
    m_delay->SleepMs(BLANK_SETTLE_MS);
    // Up to three passes of programming, settling and AFC correction; a centred reading ends them
    // early.
    for (ULONG pass = 0; pass < ANALOG_PASSES; ++pass) {
        if (ProgramPll(request->Frequency) != RES_OK) {
            // Both the picture and the sound come back: a failed tune must
            // not leave the path muted.
            ReleasePicture();
            return RES_NOT_INITIALIZED;
        }
        WriteIfStandard(request->VideoStandard);
        m_delay->SleepMs(IF_SETTLE_MS);
        // A missing carrier ends the passes but not the tune, which still returns RES_OK; callers
        // learn about the lock from GetStatus().
        if (!WaitIfLock()) break;
        // The AFC field is bits 1 to 4 of the status: 0x4A has the carrier bit set and a field of
        // 5, which moves the frequency up two steps.
        const LONG step = AfcStep((UCHAR)((m_ifStatus >> 1) & 0x0F));
        // A negative step becomes a large unsigned number, and the wrapping addition then lowers
        // the frequency as intended.
        request->Frequency += (ULONG)(step * (LONG)TYPE68_AFC_STEP_HZ);
        m_currentAnalogFrequency = request->Frequency;
        if (step == 0) break;
    }
    // Picture and sound stay off for another 300 ms after the last pass.
    m_delay->SleepMs(UNBLANK_DELAY_MS);
    ReleasePicture();
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    m_analogRequest = *request;
    m_currentAnalogFrequency = request->Frequency;
    return RES_OK;
}

// Reads the chip for every kind, even for the frequency, which comes from memory. An unknown kind
// leaves *out unchanged.
RESULT CFrontEndType68::GetAnalogStatus(ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    // A failed read answers from the last reading, with the read's result.
    const RESULT read = ReadIfStatus();
    switch (kind) {
    // Strength is only 0 or 1 here, not a percentage as for DMB-TH.
    case FE_STATUS_SIGNAL_STRENGTH:
        *out = (m_ifStatus & IF_STATUS_VISION_CARRIER) ? 1 : 0;
        return read;
    case FE_STATUS_LOCKED:
        *out = (m_ifStatus & IF_STATUS_AFC_WINDOW) ? 1 : 0;
        return read;
    // A negative step goes out in two's complement, so -1 is 0xFFFFFFFF.
    case FE_STATUS_AFC:
        *out = (ULONG)AfcStep((UCHAR)((m_ifStatus >> 1) & 0x0F));
        return read;
    // Moves bit 6 down to bit 1, so the answer is 2 with a vision carrier and 0 without.
    case FE_STATUS_ANALOG_SIGNAL:
        *out = (m_ifStatus >> 5) & 2;
        return RES_OK;
    case FE_STATUS_FREQUENCY:
        *out = m_currentAnalogFrequency;
        return RES_OK;
    default:
        return RES_WRONG_STATE;
    }
}

// Searches upwards from the start frequency until a step locks. It returns RES_OK whether or not a
// station was found, so callers have to ask for the lock and the frequency; only a failed
// single-frequency scan returns RES_SCAN_FAILED.
RESULT CFrontEndType68::ScanAnalogFrom(const AnalogScanRequest& scan, ULONG* stop) {
    ULONG start = scan.StartFrequency;
    const ULONG end = scan.EndFrequency;
    AnalogTuneRequest request = {start, scan.Country, scan.VideoStandard, 0};
    // Set here because the scan calls TuneAnalog() directly and so bypasses Tune(), which
    // otherwise sets it.
    m_tunerIfHz = scan.VideoStandard == KS_AnalogVideo_SECAM_L1 ? TYPE68_SECAM_L1_TUNER_IF_HZ
                                                                 : TYPE68_ANALOG_TUNER_IF_HZ;
    if (start == end) {
        if (*stop) return RES_OK;
        if (TuneAnalog(&request) != RES_OK) return RES_SCAN_FAILED;
        // Puts the requested frequency back over the one the AFC may have moved.
        m_currentAnalogFrequency = start;
        return RES_OK;
    }
    // The skip applies only if the start lies above the current station by no more than one scan
    // step, as when a search is continued from its last result.
    ULONG locked = 0;
    // Standing on a station already: the next one lies at least 8 MHz on.
    if (m_currentStandard == TUNER_STANDARD_ANALOG_TV &&
        GetAnalogStatus(FE_STATUS_LOCKED, &locked) == RES_OK && locked &&
        start <= m_currentAnalogFrequency + TYPE68_SCAN_STEP_HZ &&
        start > m_currentAnalogFrequency)
        start = m_currentAnalogFrequency + TYPE68_SCAN_SKIP_HZ;
    if (start > end) {
        if (*stop) return RES_OK;
        // The end is tuned below like any step. (Taking it as the current
        // frequency first would make that tune a no-op and report the
        // station the tuner still stands on as found at the end.)
        start = end;
    }
    for (;;) {
        // Checked before each tune, so a stop request takes effect after the tune in progress.
        if (*stop) return RES_OK;
        // Reloaded for every step, because TuneAnalog() may have shifted the frequency in the
        // request.
        request.Frequency = start;
        if (TuneAnalog(&request) != RES_OK) return RES_OK;
        // Returns to the scan grid; the AFC offset of a locked step is added once, after the loop.
        m_currentAnalogFrequency = start;
        locked = 0;
        GetAnalogStatus(FE_STATUS_LOCKED, &locked);
        if (locked) break;
        start += TYPE68_SCAN_STEP_HZ;
        if (start > end) return RES_OK;
    }
    // Uses the status that the lock query above has just read.
    const LONG step = AfcStep((UCHAR)((m_ifStatus >> 1) & 0x0F));
    m_currentAnalogFrequency = start + (ULONG)(step * (LONG)TYPE68_AFC_STEP_HZ);
    return RES_OK;
}

// --- the interface -----------------------------------------------------------

RESULT CFrontEndType68::Initialize() {
    if (m_status != RES_OK) return m_status;
    InitializeDemod();
    // The reset put the chips back to their start, so the shadows also return to the values set at
    // construction; only the low three bits of m_band are kept.
    m_c1 = C1_BASE;
    m_band = (UCHAR)((m_band & BAND_BYTE_KEEP) | BAND_BYTE_BASE);
    m_aux = AUX_BASE;
    return RES_OK;
}

RESULT CFrontEndType68::SetPowerState(ULONG state, ULONG partMask) {
    if (m_status != RES_OK) return m_status;
    if (state != FE_POWER_ON) {
        // The module itself stays on; the next power-on sets it up again.
        m_powered = 0;
        return RES_NOT_SUPPORTED;
    }
    // Only the first power-on after a power-off or construction sets up the module and repeats the
    // last tune.
    if (m_powered) return RES_OK;
    Initialize();
    RESULT result = RES_OK;
    const ULONG standard = m_currentStandard;
    switch (standard) {
    case TYPE68_STANDARD_NONE:
        break;
    case TUNER_STANDARD_ANALOG_TV:
        // If the mask names only the other half, the tune is not repeated, but the module still
        // counts as powered.
        if (partMask != FE_PART_ANALOG && partMask != FE_PART_ALL) {
            result = RES_NOT_SUPPORTED;
            break;
        }
        // With either value left in place, TuneAnalog() could take the station as already tuned
        // and return early. The cleared standard also lets the check at the end see whether Tune()
        // set it again.
        m_currentAnalogFrequency = 0;
        m_currentStandard = TYPE68_STANDARD_NONE;
        {
            TuneRequest request{};
            request.Analog = m_analogRequest;
            result = Tune(&request, TUNE_REQUEST_SIZE_ANALOG, TUNER_STANDARD_ANALOG_TV);
        }
        break;
    case TUNER_STANDARD_DMBTH:
        if (partMask != FE_PART_DIGITAL && partMask != FE_PART_ALL) {
            result = RES_NOT_SUPPORTED;
            break;
        }
        // Cleared so that the check at the end can tell a completed tune, which sets it again,
        // from a failed one.
        m_currentStandard = TYPE68_STANDARD_NONE;
        {
            TuneRequest request{};
            request.Ofdm = m_dmbThRequest;
            result = Tune(&request, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_DMBTH);
        }
        break;
    default:
        result = RES_WRONG_STATE;
        break;
    }
    // A re-tune that failed leaves the module unpowered with its standard
    // kept, so that the next power-on tries again; counted as done, it
    // answered 0 from then on over a module that stood on nothing.
    if (result != RES_OK && (standard == TUNER_STANDARD_ANALOG_TV || standard == TUNER_STANDARD_DMBTH) &&
        m_currentStandard == TYPE68_STANDARD_NONE) {
        m_currentStandard = standard;
        return result;
    }
    m_powered = 1;
    return result;
}

// Checks the size before the pointer, accepts larger requests, and answers RES_OK without action
// for other standards. The standard and the request are stored only on success, ready for the next
// power-on to repeat.
RESULT CFrontEndType68::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (m_status != RES_OK) return m_status;
    RESULT result;
    switch (standard) {
    case TUNER_STANDARD_ANALOG_TV:
        if (size < TUNE_REQUEST_SIZE_ANALOG) return RES_INVALID_ARG;
        if (!request) return RES_NULL_ARG;
        m_tunerIfHz = request->Analog.VideoStandard == KS_AnalogVideo_SECAM_L1
                          ? TYPE68_SECAM_L1_TUNER_IF_HZ
                          : TYPE68_ANALOG_TUNER_IF_HZ;
        result = TuneAnalog(&request->Analog);
        if (result == RES_OK) {
            m_currentStandard = TUNER_STANDARD_ANALOG_TV;
            // Stored after the tune, so it holds the AFC-corrected frequency.
            m_analogRequest = request->Analog;
        }
        return result;
    case TUNER_STANDARD_DMBTH:
        if (size < TUNE_REQUEST_SIZE_OFDM) return RES_INVALID_ARG;
        if (!request) return RES_NULL_ARG;
        m_tunerIfHz = TYPE68_DIGITAL_TUNER_IF_HZ;
        result = TuneDmbTh(&request->Ofdm);
        if (result == RES_OK) {
            m_currentStandard = TUNER_STANDARD_DMBTH;
            m_dmbThRequest = request->Ofdm;
        }
        return result;
    default:
        return RES_OK;
    }
}

RESULT CFrontEndType68::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                   ULONG* stop) {
    if (m_status != RES_OK) return m_status;
    // Other standards are accepted without effect and leave the current standard alone.
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    RESULT result;
    if (!m_osServices || !m_bus || !request || !stop)
        result = RES_NOT_INITIALIZED;
    else if (size != ANALOG_SCAN_REQUEST_SIZE)
        result = RES_INVALID_ARG;
    else
        result = ScanAnalogFrom(*request, stop);
    // Whatever the scan made of it, the front end is in analog TV now.
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    return result;
}

// For other standards it returns RES_OK and does not write *out.
RESULT CFrontEndType68::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (m_status != RES_OK) return m_status;
    if (standard == TUNER_STANDARD_ANALOG_TV) return GetAnalogStatus(kind, out);
    if (standard == TUNER_STANDARD_DMBTH) return GetDmbThStatus(kind, out);
    return RES_OK;
}

RESULT CFrontEndType68::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (m_status != RES_OK) return m_status;
    if (!record) return RES_NULL_ARG;
    if (standard == TUNER_STANDARD_DMBTH) {
        // DMB-TH needs room for one word at least, whereas the analog record below must match its
        // size exactly.
        if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
        record[0] = FRONT_END_DIGITAL_CAPS_WORD;
        return RES_OK;
    }
    if (standard == TUNER_STANDARD_ANALOG_TV) {
        if (size != FRONT_END_CAPS_SIZE) return RES_INVALID_ARG;
        FrontEndCaps caps;
        caps.MinimumFrequency = ANALOG_MIN_FREQUENCY;
        caps.MaximumFrequency = ANALOG_MAX_FREQUENCY;
        caps.Granularity = TYPE68_ANALOG_STEP_HZ;
        caps.SettlingTimeMs = ANALOG_SETTLING_MS;
        caps.VideoStandards = ANALOG_VIDEO_STANDARDS;
        caps.Reserved = ANALOG_CAPS_RESERVED;
        caps.TuningStrategy = TUNING_STRATEGY_SELF;
        RtlCopyMemory(record, &caps, sizeof(caps));
        return RES_OK;
    }
    return RES_OK;
}

// Every query runs the whole acquisition again, so that it reports the
// transmission the demodulator finds now.
RESULT CFrontEndType68::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (m_status != RES_OK) return m_status;
    // The id, pointer and size are checked before the demodulator is reset, so a refused query
    // does not disturb reception.
    switch (id) {
    case FE_PARAM_MODULATION:
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE:
    case FE_PARAM_GUARD_INTERVAL:
    case FE_PARAM_TRANSMISSION_MODE:
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    if (!out) return RES_NULL_ARG;
    if (size < sizeof(ULONG)) return RES_INVALID_ARG;
    ReinitializeDemod();
    const RESULT result = Acquire();
    // The value is written even when the search failed, and then comes from the last mode stored;
    // the returned result tells the two cases apart.
    const UCHAR mode = m_detectedMode;
    ULONG value = 0;
    switch (id) {
    case FE_PARAM_MODULATION:
        // Bits 2 to 4 of the mode, less 2: 0x0D has a field of 3, which becomes 1 and maps to 2.
        // Fields 0 and 1 turn negative and map to 0.
        value = MapModeField((LONG)((mode >> 2) & 0x07) - 2);
        break;
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE:
        value = MapModeField(mode & 0x03);
        break;
    case FE_PARAM_GUARD_INTERVAL:
        // Comes from the carrier mode bits last programmed by TryCarrierMode(), not from the
        // detected mode.
        value = MapModeField(m_modeShadow & 0x03);
        break;
    // The transmission mode is a valid query but reports 0.
    default:
        value = 0;
        break;
    }
    *static_cast<ULONG*>(out) = value;
    return result;
}

RESULT CFrontEndType68::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (m_status != RES_OK) return m_status;
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(size);
    // No parameter can be set; a null pointer merely gets its own error code.
    return data ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}
