/*
 * Drives the tuner chip through a shadow copy of its registers, since the chip cannot be read
 * back. The constructor loads the defaults into the shadow, writes them out and then reads the
 * settings. For a tune, ProgramAnalogPll or ProgramDigitalPll picks a band row, LoadPll writes the
 * synthesiser registers, and Put stores each value in the shadow before WriteRegister sends it
 * between opening and closing the I2C gate. FinishAnalogAgc completes an analog load and builds on
 * the shadow values that load left. ControlLna switches the amplifier by board kind, and two
 * tuners on one card coordinate through lock values in the registry.
 */
#include "driver/tuners/Rqt3340A.h"

#include "driver/bridge/Gpio.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/Rqd4060.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsThread.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/tuning/BusResult.h"

namespace {


constexpr ULONG INITIAL_TV_HZ = 60000000;
constexpr ULONG INITIAL_FM_HZ = 89400000;
constexpr ULONG COUNTRY_UK = 44;
// Stored setting value that means "decide from the country"; ReadSettings turns it into 1 for
// country 44 and 0 for others.
constexpr ULONG ENHANCED_LNA_BY_COUNTRY = 2;

#define REGION_KEY "\\REGISTRY\\MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Service\\EPG"
constexpr LONG REGION_BUFFER = 260;

// These are sub-addresses, and the high nibble is also the shadow index: REG_C0 >> 4 is 12, the
// last of the 13 entries.
enum : UCHAR {
    REG_DIV_HIGH = 0x00, REG_DIV_LOW = 0x10, REG_20 = 0x20, REG_30 = 0x30, REG_40 = 0x40,
    REG_50 = 0x50, REG_60 = 0x60, REG_70 = 0x70, REG_80 = 0x80, REG_90 = 0x90, REG_A0 = 0xA0,
    REG_B0 = 0xB0, REG_C0 = 0xC0,
};

constexpr UCHAR BITS_45 = 0x30;

// Register 0x40 from a band row.
UCHAR BandByte(const Rqt3340ABandRow& row) {
    // For A=1, B=3, D=2 this gives 0x60 | 0x08 | 0x02 = 0x6A. The masks keep A and D from spilling
    // into neighbouring fields.
    return (UCHAR)((row.B << 5) | ((row.A << 3) & 0x18) | (row.D & 7));
}

} // namespace

// A constructor has no result to return, so m_ready stays false on each early exit and becomes
// true only after the registers are written and the settings read. Check Ready() before use.
CRqt3340A::CRqt3340A(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                     CSerialBus* bus, CGpio* gpio, CAudioDecoderAdapter* audio,
                     CVideoDecoderAdapter* video, COsServicesBase* osServices,
                     CRegistrySettings* registry)
    : m_bus(bus), m_gpio(gpio), m_audio(audio), m_video(video), m_osServices(osServices),
      m_delay(nullptr), m_thread(nullptr), m_registry(registry), m_address(0), m_shadow{},
      m_status{}, m_config{}, m_lastTv{}, m_lastFm{}, m_lastDvbt{}, m_lastAtsc{},
      m_currentStandard(RQT3340A_STANDARD_NONE), m_stepDvbt(0), m_stepTv(2), m_stepFm(0),
      m_busy(0), m_abort(0), m_tunePending(0), m_threadActive(0),
      m_queuedStandard(RQT3340A_STANDARD_NONE), m_queued{}, m_lockCache(0), m_afcStepCache(0),
      m_afcOffsetCache(0), m_autoOffset(0), m_scanFrequency(0), m_country(0), m_blankVideo(1),
      m_useThread(1), m_useDefaultTuning(0), m_agcTakeOver(4), m_lnaLevelDvbt(4), m_lnaLevelTv(1),
      m_lnaLevelTv1(33), m_lnaLevelTv2(27), m_lnaLevelFm(0), m_role(RQT3340A_ROLE_NONE),
      m_partnerLocked(0), m_lnaKind(0), m_enhancedLna(0), m_lnaSwitchingAllowed(1),
      m_lnaSwitched(0), m_enhancedLnaLevel(25), m_digitalTune(0), m_ready(false) {
    if (tunerConfig) m_config = *tunerConfig;
    m_lastTv.Frequency = INITIAL_TV_HZ;
    m_lastFm.Frequency = INITIAL_FM_HZ;
    if (!m_bus || !m_osServices || !m_registry) return;

    if (config) m_address = config->TunerAddress;
    const UCHAR option = m_config.OptionBits;
    // The bound on option keeps the index inside the six entries of Kinds. With no matching row or
    // a larger option the kind stays 0, for which ControlLna does nothing.
    for (const Rqt3340ALnaKindRow& row : RQT3340A_LNA_KIND_TABLE)
        if (row.AnalogDemodKind == m_config.AnalogDemodKind && option <= 5)
            m_lnaKind = row.Kinds[option];
    const ULONG k = m_lnaKind;
    // The byte holds two 2-bit fields that ReadSettings later takes apart: 5 is 1 in bits 2-3 and
    // 1 in bits 0-1, while 4 has 0 in the lower field.
    m_agcTakeOver = ((k >= 2 && k <= 6) || (k >= 8 && k <= 10)) ? 5 : 4;

    m_delay = m_osServices->CreateDelay();
    if (!m_delay) return;
    m_thread = m_osServices->CreateThread();
    if (!m_thread) return;

    for (ULONG i = 0; i < RQT3340A_REGISTER_COUNT; ++i) m_shadow[i] = RQT3340A_DEFAULT_REGISTERS[i];
    // The address and gate configuration must be in place by now, because this is the first access
    // to the chip.
    if (WriteAllRegisters() != RES_OK) return;
    ReadSettings();
    m_ready = true;
}

// The thread object must be idle here: TearDown has to have joined it, as nothing below waits for
// a running tune.
CRqt3340A::~CRqt3340A() {
    delete m_thread;
    m_thread = nullptr;
    delete m_delay;
    m_delay = nullptr;
}

void CRqt3340A::TearDown() {
    // Publishing 0 first tells the partner tuner that this one no longer holds the LNA path, even
    // when there is no thread to wait for.
    PublishLockState(0);
    if (!m_thread) return;
    WaitNotBusy();
    // A tune that outlived the bounded wait still holds the thread: abort
    // stays set, so it returns at its next check; wait for it to end.
    Set(m_abort, 1);
    m_thread->Join();
}

void CRqt3340A::Sleep(LONG ms) {
    // Without a delay object this returns at once, so the methods that depend on settling times
    // check m_delay themselves.
    if (m_delay) m_delay->SleepMs(ms);
}

// --- settings ------------------------------------------------------------------------------

RESULT CRqt3340A::ReadSetting(ULONG* out, PCSTR name, ULONG def, bool writeBack) {
    // The default goes into *out before the read, so callers that ignore the result still get a
    // usable value. With writeBack a value that cannot be read is created with the default and
    // counts as success; without it the caller gets RES_READ_FAILED and can tell a default from a
    // stored value.
    if (!out || !name || !m_registry) return RES_NULL_ARG;
    *out = def;
    ULONG v = def;
    if (m_registry->ReadDword(name, &v, RQT3340A_SETTINGS_SUBKEY, def) != RES_OK) {
        if (!writeBack) return RES_READ_FAILED;
        // Restores the default, whatever the failed read left in v.
        v = def;
        if (m_registry->WriteDword(name, v, RQT3340A_SETTINGS_SUBKEY) != RES_OK)
            return RES_WRITE_FAILED;
    }
    *out = v;
    return RES_OK;
}

void CRqt3340A::ReadSettings() {
    ULONG v = 0;
    ReadSetting(&v, "Country", 0, false);
    m_country = (UCHAR)v;
    ReadSetting(&m_lnaLevelDvbt, "RQT3340A_LNA_LVL_DVBT", 4, true);
    ReadSetting(&m_lnaLevelTv, "RQT3340A_LNA_LVL_TV", 1, true);
    ReadSetting(&m_lnaLevelTv1, "RQT3340A_LNA_LVL1_TV", 33, false);
    ReadSetting(&m_lnaLevelTv2, "RQT3340A_LNA_LVL2_TV", 27, false);
    ReadSetting(&m_lnaLevelFm, "RQT3340A_LNA_LVL_FM", 0, true);
    ReadSetting(&m_stepTv, "RQT3340A_StepSizeTV", 2, true);
    // Step indexes run from 0 to 4. A larger stored value falls back to the default in memory
    // only; the registry keeps what it had.
    if (m_stepTv >= 5) m_stepTv = 2;
    ReadSetting(&m_stepFm, "RQT3340A_StepSizeFM", 0, true);
    if (m_stepFm >= 5) m_stepFm = 0;
    ReadSetting(&m_stepDvbt, "RQT3340A_StepSizeDVBT", 0, true);
    if (m_stepDvbt >= 5) m_stepDvbt = 0;
    ReadSetting(&m_useThread, "RQT3340A_UseTuningThread", 1, false);
    ReadSetting(&m_useDefaultTuning, "RQT3340A_UseDefaultTuning", 0, false);
    // Saved before m_agcTakeOver is rebuilt, as both halves serve as defaults. With 5 and no
    // settings present, the halves are 1 and 1, and (1 << 2) | 1 gives 5 again.
    const UCHAR derived = m_agcTakeOver;
    ReadSetting(&v, "RQT3340A_AGC2TOP_Anlg", (derived >> 2) & 3, false);
    m_agcTakeOver = (UCHAR)(v << 2);
    ReadSetting(&v, "RQT3340A_AGC1TOP_Anlg", derived & 3, false);
    m_agcTakeOver = (UCHAR)(m_agcTakeOver | v);
    // Only a value that was really read replaces the kind derived from the board table; the
    // default of 0 must not wipe it out. The take-over byte is not recomputed for the new kind.
    if (ReadSetting(&v, "RQT3340A_LNA_Type", 0, false) == RES_OK) m_lnaKind = v;
    ReadSetting(&m_blankVideo, "RQT3340A_BlankVideo", 1, false);
    ReadSetting(&m_autoOffset, "EnableAutoOffset", 0, false);
    // Without an LNA kind the enhanced control keeps its constructor values, off and level 25, and
    // its settings are not created.
    if (m_lnaKind == 0) return;
    ReadSetting(&m_enhancedLna, "RQT3340A_EnhancedLNAControl", ENHANCED_LNA_BY_COUNTRY, true);
    // The registry keeps the 2, so the choice is made afresh from the country at each start.
    if (m_enhancedLna == ENHANCED_LNA_BY_COUNTRY) m_enhancedLna = m_country == COUNTRY_UK ? 1 : 0;
    ReadSetting(&v, "RQT3340A_EnhancedLNAControlLVL", 25, true);
    m_enhancedLnaLevel = (UCHAR)v;
}

RESULT CRqt3340A::QueryCountry(UCHAR* country) {
    // Starts from the "Country" setting and lets the Media Center region replace it for DE, FR and
    // US, using telephone country codes. Other regions, a failed string read or a query setting of
    // 0 leave the setting's value. m_country is not touched.
    if (!country || !m_registry) return RES_NULL_ARG;
    ULONG value = 0, queryMce = 1;
    ReadSetting(&value, "Country", 0, false);
    ReadSetting(&queryMce, "RQT3340_QueryMceCountry", 1, false);
    if (queryMce) {
        CHAR text[REGION_BUFFER] = {};
        if (m_registry->ReadStringAbsolute(REGION_BUFFER, text, REGION_KEY, "regionTuningCode", 0) ==
            RES_OK) {
            if (text[0] == 'D' && text[1] == 'E') value = 49;
            else if (text[0] == 'F' && text[1] == 'R') value = 33;
            else if (text[0] == 'U' && text[1] == 'S') value = 1;
        }
    }
    *country = (UCHAR)value;
    return RES_OK;
}

// --- registers -----------------------------------------------------------------------------

RESULT CRqt3340A::SetI2cGate(bool open) {
    // Gate modes other than the two demodulators need no gate and succeed. A mode whose
    // demodulator is absent gives RES_WRONG_STATE, which stops register writes before they reach
    // the bus.
    switch (m_config.GateMode) {
    case TUNER_GATE_ANALOG_DEMOD:
        return m_config.AnalogDemod ? m_config.AnalogDemod->SetI2cGate(open) : RES_WRONG_STATE;
    case TUNER_GATE_DIGITAL_DEMOD:
        return m_config.Rqd4060 ? m_config.Rqd4060->SetI2cGate(open, TUNER_GATE_BUS_SPEED_KHZ)
                                : RES_WRONG_STATE;
    default:
        return RES_OK;
    }
}

RESULT CRqt3340A::WriteRegister(UCHAR subAddress, UCHAR value) {
    if (!m_bus) return RES_NULL_ARG;
    const RESULT gate = SetI2cGate(true);
    if (gate != RES_OK) return gate;
    const UCHAR message[2] = {subAddress, value};
    const RESULT write = m_bus->Write(m_address, message, sizeof(message));
    // The gate is closed even after a failed write so the repeater does not stay open. The write's
    // failure takes precedence; otherwise the result of closing is returned.
    const RESULT close = SetI2cGate(false);
    return IsBusFailure(write) ? write : close;
}

// Opens the gate once for the whole set instead of once per register. Index i becomes sub-address
// i << 4, so 12 gives 0xC0. A failed write closes the gate and leaves the remaining registers
// unwritten.
RESULT CRqt3340A::WriteAllRegisters() {
    if (!m_bus) return RES_NULL_ARG;
    const RESULT gate = SetI2cGate(true);
    if (gate != RES_OK) return gate;
    for (ULONG i = 0; i < RQT3340A_REGISTER_COUNT; ++i) {
        const UCHAR message[2] = {(UCHAR)(i << 4), m_shadow[i]};
        const RESULT write = m_bus->Write(m_address, message, sizeof(message));
        if (IsBusFailure(write)) {
            SetI2cGate(false);
            return write;
        }
    }
    return SetI2cGate(false);
}

RESULT CRqt3340A::ReadTunerStatus(UCHAR* agc, ULONG* level) {
    if (!m_bus) return RES_NULL_ARG;
    SetI2cGate(true);
    UCHAR b[3] = {};
    // There are no bytes to send first: the status is a plain read without a sub-address.
    const RESULT read = m_bus->WriteRead(m_address, nullptr, 0, b, sizeof(b));
    SetI2cGate(false);
    if (IsBusFailure(read)) return read;
    m_status[0] = b[0];
    m_status[1] = b[1];
    m_status[2] = b[2];
    // The low nibble counts in fifths, rounded, and the rest in twos. With b[0]=2 and b[1]=0x57
    // the first part is (14 + 5) / 10 = 1 and the last (5 + 4) * 2 - 2 = 16, so the level is 17,
    // or 21 on a slave. A demodulator AGC level of 30 adds another 10.
    LONG value = ((b[1] & 0x0F) * 2 + 5) / 10 + (m_role == RQT3340A_ROLE_SLAVE ? 4 : 0) +
                 ((b[1] >> 4) + (b[0] & 3) * 2) * 2 - 2;
    if (m_config.AnalogDemod) {
        ULONG agcLevel = 0;
        m_config.AnalogDemod->GetAgcLevel(&agcLevel);
        value += (LONG)agcLevel / 3;
    }
    if (level) *level = (ULONG)value;
    // The AGC reading is just the high nibble, 0 to 15, and is compared with m_lnaLevelDvbt during
    // a digital tune.
    if (agc) *agc = (UCHAR)(b[1] >> 4);
    return read;
}

RESULT CRqt3340A::Put(UCHAR subAddress, UCHAR value) {
    // The shadow changes even if the write then fails, so it holds the last value intended for the
    // chip. Later read-modify-write steps start from it.
    m_shadow[subAddress >> 4] = value;
    return WriteRegister(subAddress, value);
}

RESULT CRqt3340A::Put60(UCHAR fourFive) {
    // From a shadow of 0xD3, Put60(0x30) gives 0x3C. With the partner-locked flag set, bits 4-5
    // keep their old value and the result is 0x1C, so a tune here does not alter them while the
    // partner is locked.
    UCHAR v = (UCHAR)(m_shadow[REG_60 >> 4] & ~0xC0);
    if (!m_partnerLocked) v = (UCHAR)((v & ~BITS_45) | (fourFive & BITS_45));
    v = (UCHAR)((v & ~0x03) | 0x0C);
    return Put(REG_60, v);
}

RESULT CRqt3340A::PutGated(UCHAR subAddress, UCHAR value) {
    const RESULT gate = SetI2cGate(true);
    // Put opens and closes the gate again for its own write. The result of the outer closing is
    // dropped in favour of the write's.
    if (gate != RES_OK) return gate;
    const RESULT write = Put(subAddress, value);
    SetI2cGate(false);
    return write;
}

// Leaves the calling method on a bus failure, while the codes that count as success let the
// sequence go on. The expression is evaluated once, which matters because it writes to the chip.
#define RQT_TRY(expr)                          \
    do {                                       \
        const RESULT r_ = (expr);              \
        if (IsBusFailure(r_)) return r_;             \
    } while (0)

// What the analog and the digital synthesiser loads write differently.
struct Rqt3340APllLoad {
    UCHAR Reg50;    // register 0x50 below the band row's bits 4-5
    UCHAR Bits45;   // register 0x60 bits 4-5 (Put60)
    // The analog load passes m_agcTakeOver here, the digital one a fixed 0x06.
    UCHAR Reg70;
    UCHAR A0Load;   // register 0xA0 while the divider loads
    UCHAR C0;       // register 0xC0, the option bits included
    UCHAR A0Run;    // register 0xA0 after the load
};

RESULT CRqt3340A::LoadPll(const Rqt3340ABandRow& row, ULONG sumHz, ULONG step,
                          const Rqt3340APllLoad& load) {
    // The band row supplies the multiplier as well as the register fields, so the divider is valid
    // only together with the same row's registers 0x40 and 0x50. The first failed write ends the
    // load with the chip partly programmed.
    const Rqt3340ADivider d = Rqt3340A_Divider(sumHz, Rqt3340A_Multiplier(row.B), step);
    RQT_TRY(Put(REG_DIV_HIGH, d.High));
    RQT_TRY(Put(REG_DIV_LOW, d.Low));
    RQT_TRY(Put(REG_20, 0x00));
    RQT_TRY(Put(REG_30, 0x16));
    RQT_TRY(Put(REG_40, BandByte(row)));
    RQT_TRY(Put(REG_50, (UCHAR)(load.Reg50 | ((row.E & 3) << 4))));
    RQT_TRY(Put60(load.Bits45));
    RQT_TRY(Put(REG_70, load.Reg70));
    RQT_TRY(Put(REG_80, 0x24));
    // Both writes are needed: the chip must see 0x00 and then 0xFF, while the shadow ends at 0xFF.
    RQT_TRY(Put(REG_90, 0x00));
    RQT_TRY(Put(REG_90, 0xFF));
    RQT_TRY(Put(REG_A0, load.A0Load));
    RQT_TRY(Put(REG_B0, 0x00));
    RQT_TRY(Put(REG_C0, load.C0));
    // The second write to 0xA0 drops bit 5, taking 0xE0 to 0xC0 for analog and 0x60 to 0x40 for
    // digital. It has to follow the other registers because it ends the divider load.
    RQT_TRY(Put(REG_A0, load.A0Run));
    return RES_OK;
}

RESULT CRqt3340A::ProgramAnalogPll(ULONG frequencyHz, ULONG ifHz, UCHAR option, ULONG step) {
    if (!m_delay || !m_bus) return RES_NULL_ARG;
    // Band row and divider both work from the sum of channel and intermediate frequency:
    // 60,000,000 plus 38,900,000 gives 98,900,000.
    const ULONG sum = frequencyHz + ifHz;
    const Rqt3340ABandRow& row = Rqt3340A_BandRow(RQT3340A_ANALOG_BAND_TABLE, 26, sum);
    // The option lands in bits 1-2 of register 0xC0: option 2 gives 0x99 | 0x04 = 0x9D.
    // FinishAnalogAgc later preserves those bits.
    const Rqt3340APllLoad load = {0x8B, (UCHAR)(m_role == RQT3340A_ROLE_SLAVE ? 0x00 : 0x10),
                                  m_agcTakeOver, 0xE0, (UCHAR)(0x99 | ((option & 3) << 1)),
                                  0xC0};
    RQT_TRY(LoadPll(row, sum, step, load));
    Sleep(5);
    // LoadPll left 0x16 in this register; after the 5 ms wait it becomes 0x12.
    RQT_TRY(Put(REG_30, (UCHAR)((m_shadow[REG_30 >> 4] & 0xF2) | 0x02)));
    return SetI2cGate(false);
}

// Runs in stages with at least 195 ms of waiting: load, AGC reading with an optional LNA switch,
// then the final register values. It blocks its caller throughout and does not check the abort
// word.
RESULT CRqt3340A::ProgramDigitalPll(ULONG frequencyHz, ULONG ifHz, UCHAR option, ULONG step) {
    if (!m_delay || !m_bus) return RES_NULL_ARG;
    const ULONG sum = frequencyHz + ifHz;
    const Rqt3340ABandRow& row = Rqt3340A_BandRow(RQT3340A_DIGITAL_BAND_TABLE, 27, sum);
    const UCHAR o = (UCHAR)((option & 3) << 1);
    RQT_TRY(LoadPll(row, sum, step, {0x4B, 0x10, 0x06, 0x60, (UCHAR)(0x59 | o), 0x40}));
    // The AGC reading below must reflect the new frequency, so the load gets 20 ms to settle
    // first.
    Sleep(20);
    UCHAR agc = 0;
    if (IsBusFailure(ReadTunerStatus(&agc, nullptr))) return RES_TUNE_STEP_FAILED;
    // With the default level of 4, readings 0 to 3 qualify. The partner check comes before Put60
    // because on a master it also refreshes the flag Put60 obeys.
    if (agc < m_lnaLevelDvbt && IsPartnerUnlocked() && m_lnaSwitchingAllowed) {
        ControlLna(TUNER_STANDARD_DVBT, m_lnaKind, false, 0);
        m_lnaSwitched = 1;
        RQT_TRY(Put60(0x00));
    }
    RQT_TRY(Put(REG_C0, (UCHAR)(0x99 | o)));
    RQT_TRY(Put60(BITS_45));
    RQT_TRY(Put(REG_30, (UCHAR)(0x10 | (row.C & 3))));
    Sleep(165);
    // Register 0xC0 goes from 0x59 through 0x99 to 0x39 in this method, with the option bits
    // carried along in each value.
    RQT_TRY(Put(REG_C0, (UCHAR)(0x39 | o)));
    Sleep(10);
    // Repeats the band row's bits 4-5, since the register is written whole; only bit 2 differs
    // from the load value, 0x4B against 0x4F.
    RQT_TRY(Put(REG_50, (UCHAR)(0x4F | ((row.E & 3) << 4))));
    return RES_OK;
}

// Call after ProgramAnalogPll, as registers 0x50, 0x80 and 0xC0 are derived from what it left in
// the shadow. Each break leads to the common exit that closes the gate and returns the failing
// write's code.
RESULT CRqt3340A::FinishAnalogAgc(bool lnaSwitchedOff) {
    if (!m_delay || !m_bus) return RES_NULL_ARG;
    const RESULT gate = SetI2cGate(true);
    if (gate != RES_OK) return gate;
    RESULT r = RES_OK;
    do {
        if (lnaSwitchedOff && IsPartnerUnlocked()) {
            if (IsBusFailure(r = Put60(0x00))) break;
        }
        // Sends the unchanged shadow value again; the write itself is the point, not a new value.
        if (IsBusFailure(r = Put(REG_C0, m_shadow[REG_C0 >> 4]))) break;
        if (IsBusFailure(r = Put60(BITS_45))) break;
        for (int i = 0; i < 17; ++i) Sleep(10);
        // The abort word is looked at only after the full 170 ms. An aborted run returns RES_OK
        // with the last four registers unwritten, so a caller that needs to know must check the
        // abort word too.
        if (Aborted()) {
            SetI2cGate(false);
            return RES_OK;
        }
        if (IsBusFailure(r = Put(REG_50, (UCHAR)(m_shadow[REG_50 >> 4] | 0x0F)))) break;
        // After an analog load this turns 0x24 into 0x28: bit 2 goes off and bit 3 on.
        if (IsBusFailure(r = Put(REG_80, (UCHAR)((m_shadow[REG_80 >> 4] & 0xFB) | 0x08)))) break;
        if (IsBusFailure(r = Put(REG_B0, 0x40))) break;
        // Keeps bits 0-2, and with them the option: 0x9D becomes 0x1D.
        if (IsBusFailure(r = Put(REG_C0, (UCHAR)((m_shadow[REG_C0 >> 4] & 7) | 0x18)))) break;
        return SetI2cGate(false);
    } while (false);
    SetI2cGate(false);
    return r;
}

// --- lock publishing and LNA -------------------------------------------------------------

void CRqt3340A::PublishLockState(ULONG locked) {
    // A tuner without a role has no partner and publishes nothing.
    if (!m_registry) return;
    if (m_role == RQT3340A_ROLE_MASTER) {
        m_partnerLocked = locked;
        m_registry->WriteDword("RQT3340A_MasterLocked", locked, RQT3340A_SETTINGS_SUBKEY);
    } else if (m_role == RQT3340A_ROLE_SLAVE) {
        m_registry->WriteDword("RQT3340A_SlaveLocked", locked, RQT3340A_SETTINGS_SUBKEY);
    }
}

// A missing value is created as 0 and a failed read also yields 0, so an absent partner counts as
// unlocked. Without a role the answer is true, and a single tuner is not held back. Only the
// master copies the reading into m_partnerLocked.
bool CRqt3340A::IsPartnerUnlocked() {
    ULONG value = 0;
    if (m_role == RQT3340A_ROLE_MASTER) {
        ReadSetting(&value, "RQT3340A_SlaveLocked", 0, true);
        m_partnerLocked = value;
        return value == 0;
    }
    if (m_role == RQT3340A_ROLE_SLAVE) {
        ReadSetting(&value, "RQT3340A_MasterLocked", 0, true);
        return value == 0;
    }
    return true;
}

RESULT CRqt3340A::ControlLna(ULONG standard, ULONG kind, bool on, LONG value) {
    CRqd4060* rqd = m_config.Rqd4060;
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    const UCHAR pinA = m_config.ExtraByte1, pinB = m_config.ExtraByte2;
    const ULONG polarityA = m_config.OptionFlag;
    // The kind stands for the board's wiring: 1 and 2 switch through the demodulators, 3, 6 and 7
    // through GPIO pins, and the rest do nothing and succeed. For kinds 1 and 2 a missing
    // demodulator also counts as success.
    switch (kind) {
    case 1:
        if (on && standard == TUNER_STANDARD_DVBT && rqd) {
            rqd->SetOutputBitsB(true);
            rqd->SetAgcLimits(0x00, 0xFF);
        } else if (on && standard == TUNER_STANDARD_FM && ifd) {
            ifd->SetLnaSwitch(true);
            ifd->SetOutputSelect(true);
            ifd->SetGainOffset(value);
            Sleep(10);
            ifd->SetOutputSelect(false);
        } else if (on && standard == TUNER_STANDARD_ANALOG_TV && ifd) {
            ifd->SetGainOffset(value);
            ifd->SetLnaSwitch(true);
        } else if (!on && standard == TUNER_STANDARD_DVBT && rqd) {
            return rqd->SetAgcLimits(0xE0, 0xE1);
        } else if (!on && standard == TUNER_STANDARD_ANALOG_TV && ifd) {
            ULONG level = 0;
            const RESULT read = ReadTunerStatus(nullptr, &level);
            if (IsBusFailure(read)) {
                ifd->SetVideoOutput(false);
                ifd->ForwardControl(false);
                return read;
            }
            // Signed arithmetic is needed, as an all-zero status gives a level of -2. With the
            // default limits of 27 and 33, a sum of 26 sets -15, 30 sets -9, and 33 or more
            // changes nothing. The lower limit must be tested first.
            const LONG v = (LONG)level + value;
            if (v < (LONG)m_lnaLevelTv2) ifd->SetGainOffset(-15);
            else if (v < (LONG)m_lnaLevelTv1) ifd->SetGainOffset(-9);
        }
        return RES_OK;
    // Works the other way round from kind 1: switching the LNA on clears the output bits or the
    // LNA switch, and switching it off sets them.
    case 2:
        if (standard == TUNER_STANDARD_DVBT && rqd) {
            if (on) {
                rqd->SetOutputBitsB(false);
                return RES_OK;
            }
            rqd->SetAgcLimits(0xFF, 0xFF);
            return rqd->SetOutputBitsB(true);
        }
        if ((standard == TUNER_STANDARD_FM || standard == TUNER_STANDARD_ANALOG_TV) && ifd)
            ifd->SetLnaSwitch(!on);
        return RES_OK;
    // A board without the bridge's GPIO block skips the pin operations.
    case 3:
    case 6: {
        // With a polarity flag of 0 the pin follows "on"; with 1 it is inverted, so on drives 0
        // and off drives 1. Kind 6 reports a pin failure, kind 3 drops it.
        const RESULT r =
            m_gpio ? m_gpio->SetPin(pinA, on ? (polarityA == 0) : (polarityA & 0xFF)) : RES_OK;
        return kind == 6 ? r : RES_OK;
    }
    case 7:
        if (on) {
            if (m_gpio) {
                m_gpio->WriteDirection(1u << pinA, 1u << pinA, 0);
                m_gpio->SetPin(pinB, 0);
            }
            return RES_OK;
        }
        if (standard == TUNER_STANDARD_DVBT) {
            if (!m_gpio) return RES_OK;
            m_gpio->WriteDirection(1u << pinA, 0, 0);
            m_gpio->SetPin(pinA, 0);
            m_gpio->WriteDirection(1u << pinB, 0, 0);
            return m_gpio->SetPin(pinB, 1);
        }
        if (standard == TUNER_STANDARD_ANALOG_TV) {
            Sleep(10);
            ULONG previous = 0, level = 0;
            // Waits for the level to settle: it reads every 10 ms, at most ten times, and stops
            // when two readings in a row agree. If they do not, the last one is used.
            for (int i = 0; i < 10; ++i) {
                Sleep(10);
                const RESULT read = ReadTunerStatus(nullptr, &level);
                if (IsBusFailure(read)) return read;
                if (level == previous) break;
                previous = level;
            }
            // A level at or above the limit refuses the switch and leaves the pins as they were.
            // This is tested before the GPIO check, so a board without GPIO reports it as well.
            if (level >= m_lnaLevelTv1) return RES_LOCKED;
            if (!m_gpio) return RES_OK;
            m_gpio->WriteDirection(1u << pinA, 1u << pinA, 0);
            m_gpio->SetPin(pinA, 0);
            m_gpio->WriteDirection(1u << pinB, 0, 0);
            return m_gpio->SetPin(pinB, 1);
        }
        return RES_OK;
    default:
        return RES_OK;
    }
}
