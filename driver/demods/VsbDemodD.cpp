/*
 * Programs a PLL tuner and an 8VSB/QAM demodulator over one serial bus, and reads back lock and
 * signal quality. A tune snaps the request to a channel, writes the PLL, waits, then loads the
 * register list for the current Modulation and restarts the demodulator. The digital flag steers
 * this path: it decides between centre and picture-carrier frequencies and whether the demodulator
 * is touched at all, and it starts at 0 until Reset or SetDigitalMode sets it. Lock and quality
 * share two indications, whose meaning depends on Modulation, so that must match what was last
 * loaded.
 */
#include "driver/demods/VsbDemodD.h"

#include "driver/bridge/Gpio.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/tuning/PllWord.h"

namespace {

struct RegisterValue {
    UCHAR Register;
    UCHAR Value;
};

// The modulation set-ups: basic (front ends without the extended flag) and
// extended; the extended 8VSB set-up has IF words of its own, the extended
// QAM set-up is taken only with the 4 MHz IF. Each QAM list follows the
// mode write 0x00 = 0 (64QAM) or 1 (256QAM).
const RegisterValue VSB_BASIC[] = {
    {0x00, 0x03}, {0x0D, 0x40}, {0x0E, 0x87}, {0x0F, 0x8E}, {0x10, 0x01}, {0x47, 0x88}, {0x4C, 0x14},
    {0x14, 0x95},
};

// The extended 8VSB set-up is written in three parts, head, IF words and tail, so that the two IF
// variants can share everything but registers 0x0E to 0x10.
const RegisterValue VSB_EXT_HEAD[] = {
    {0x00, 0x03}, {0x01, 0xD2}, {0x02, 0xEF}, {0x03, 0x7F}, {0x04, 0x80}, {0x0D, 0x41},
};

const RegisterValue VSB_EXT_IF6[] = {
    {0x0E, 0x63}, {0x0F, 0xF7}, {0x10, 0x1E},
};

const RegisterValue VSB_EXT_IF4[] = {
    {0x0E, 0x12}, {0x0F, 0x0B}, {0x10, 0x98},
};

const RegisterValue VSB_EXT_TAIL[] = {
    {0x14, 0x97}, {0x20, 0x20}, {0x21, 0x00}, {0x22, 0x00}, {0x23, 0x00}, {0x24, 0x00}, {0x25, 0x82},
    {0x40, 0x32}, {0x41, 0x4C}, {0x42, 0x57}, {0x43, 0x00}, {0x44, 0xFE}, {0x45, 0x8B}, {0x46, 0x00},
    {0x47, 0x8B}, {0x48, 0x00}, {0x49, 0xBB}, {0x4A, 0xBB}, {0x4B, 0x30}, {0x4C, 0x20}, {0x4D, 0x1E},
    {0x4E, 0x77}, {0x4F, 0xFF}, {0x50, 0xFF}, {0x51, 0xE1}, {0x60, 0x51}, {0x61, 0x62}, {0x63, 0xFA},
    {0x64, 0xFF}, {0x65, 0x57}, {0x66, 0x05}, {0x74, 0x00}, {0x80, 0x22}, {0x81, 0x08}, {0x82, 0x00},
    {0x83, 0x40}, {0x84, 0xF8}, {0x85, 0x20}, {0x86, 0x40}, {0x87, 0xFB}, {0x88, 0x00}, {0x89, 0x00},
};

// Registers 0x84 to 0x86 are in the 8VSB tail but not here, so this list leaves them as they were.
const RegisterValue QAM_EXT_TAIL[] = {
    {0x01, 0x02}, {0x02, 0x01}, {0x03, 0x7F}, {0x04, 0x00}, {0x0D, 0x4A}, {0x0E, 0x3D}, {0x0F, 0x70},
    {0x10, 0xA4}, {0x14, 0x97}, {0x20, 0x20}, {0x21, 0x00}, {0x22, 0x00}, {0x23, 0x00}, {0x24, 0x00},
    {0x25, 0x82}, {0x40, 0x2A}, {0x41, 0x80}, {0x42, 0x57}, {0x43, 0x00}, {0x44, 0xFE}, {0x45, 0x88},
    {0x46, 0x9A}, {0x47, 0x66}, {0x48, 0x66}, {0x49, 0x08}, {0x4A, 0x9B}, {0x4B, 0x30}, {0x4C, 0x34},
    {0x4D, 0x1A}, {0x4E, 0x77}, {0x4F, 0xFF}, {0x50, 0xFF}, {0x51, 0x63}, {0x60, 0x51}, {0x61, 0x62},
    {0x63, 0xFA}, {0x64, 0xFF}, {0x65, 0x57}, {0x66, 0x05}, {0x74, 0x00}, {0x80, 0x22}, {0x81, 0x08},
    {0x82, 0x00}, {0x83, 0x40}, {0x87, 0xDB}, {0x88, 0x00}, {0x89, 0x00},
};

const RegisterValue QAM_BASIC_TAIL[] = {
    {0x0D, 0x4F}, {0x0E, 0x5C}, {0x0F, 0x28}, {0x10, 0xF6}, {0x51, 0x63}, {0x47, 0x66}, {0x48, 0x66},
    {0x4D, 0x1A}, {0x4C, 0x14}, {0x49, 0x08}, {0x4A, 0x9B}, {0x14, 0x95},
};

// For channel 2 the centre 57.00 MHz becomes 55.25 MHz.
constexpr ULONG ANALOG_PICTURE_OFFSET = 175;       // 10 kHz: centre to picture carrier
// Indexed by channel minus 2. The steps are uneven, from 69 to 79 MHz and from 85 to 177 MHz,
// which is why these channels need a table instead of a formula.
const USHORT LOW_CHANNEL_FREQUENCIES[] = {          // channels 2 to 13, 10 kHz
    5700, 6300, 6900, 7900, 8500, 17700, 18300, 18900, 19500, 20100, 20700, 21300,
};
constexpr ULONG UHF_CHANNEL_STEP = 600;
// Channel 14 gives 14 * 600 + 38,900 = 47,300, that is 473 MHz; channel 69 gives 803 MHz.
constexpr ULONG UHF_CHANNEL_BASE = 38900;
constexpr ULONG MIN_MHZ = 50;
constexpr ULONG MAX_MHZ = 860;
// Equal to the channel spacing inside a block, so with the strict comparison one request can match
// at most one channel.
constexpr ULONG SNAP_WINDOW = 600;                   // 10 kHz: 6 MHz

// The PLL: the oscillator sits 44.00 MHz above the channel centre (44.00
// above it is 45.75 above an analog picture carrier); 62.5 kHz steps.
constexpr ULONG PLL_OFFSET_DIGITAL = 4400;
// Makes up for the 175 that ChannelFrequency takes off in analog mode, so both modes put the
// oscillator at the same place: 5,700 + 4,400 and 5,525 + 4,575 are both 10,100.
constexpr ULONG PLL_OFFSET_ANALOG = 4575;
constexpr ULONG PLL_STEP_100HZ = 625;
// In 10 kHz: low below 160 MHz, mid up to 445 MHz.
constexpr PllBandPlan PLL_BANDS = {16000 - 1, 44500, 0x01, 0x02, 0x04};
constexpr LONG PLL_SETTLE_MS = 150;

constexpr LONG ENABLE_SETTLE_MS = 50;
constexpr LONG RESET_LOW_MS = 20;
constexpr LONG SOFT_RESET_MS = 100;
constexpr LONG NOISE_INTERVAL_MS = 100;

// The quality from the video decoder's two status fields (b indexes, a
// chooses the table), and the noise thresholds: 10 % for each one the
// smaller noise word lies below.
const UCHAR DECODER_QUALITY_A[8] = {90, 90, 90, 70, 50, 30, 10, 5};
const UCHAR DECODER_QUALITY_B[8] = {100, 100, 100, 100, 100, 45, 40, 30};
// Must stay in descending order, because the scan stops at the first threshold that is not above
// the reading. Ten entries at 10 % each make 100 the highest result.
const USHORT NOISE_THRESHOLDS[] = {10150, 2256, 1268, 883, 677, 549, 461, 398, 350, 150};
constexpr ULONG DECODER_STATUS_SELECTOR = 7;

constexpr UCHAR LINE_PIN_MASK = 0x7F;
constexpr UCHAR LINE_LEVEL_BIT = 0x80;
// Pins become bits of a 32-bit mask, so a shift beyond 31 would be undefined. The same test skips
// VSB_D_NO_LINE (255) and the pin numbers 32 to 127 that an option byte can hold.
constexpr UCHAR LINE_LAST_PIN = 31;

// Writes in array order and stops at the first failure, leaving the earlier entries in the chip.
// It goes through the public WriteRegister, as a free function has no access to WriteDemod, and
// therefore folds bus errors into RES_BUS_FAILURE itself.
template <ULONG N>
RESULT WriteList(CVsbDemodD& demod, const RegisterValue (&list)[N], UCHAR address) {
    for (const RegisterValue& w : list)
        if (demod.WriteRegister(address, w.Register, w.Value) != RES_OK) return RES_BUS_FAILURE;
    return RES_OK;
}

} // namespace

CVsbDemodD::CVsbDemodD(CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
                       const FrontEndConfig* config, ULONG extendedSetup,
                       CVideoDecoderAdapter* video)
    : Modulation(VSB_D_MODULATION_8VSB), m_bus(bus), m_gpio(gpio), m_osServices(osServices),
      m_delay(nullptr), m_video(video), m_digital(0), m_resetPin(VSB_D_NO_LINE), m_resetLevel(0),
      m_enablePin(VSB_D_NO_LINE), m_enableLevel(0), m_qualityFromDecoder(0), m_tunerAddress(0),
      m_address(0), m_extendedSetup(extendedSetup), m_ifHz(VSB_D_IF_HZ),
      m_status(RES_NOT_INITIALIZED) {
    // Without a configuration both device addresses stay 0 and both lines stay absent, yet the
    // status can still become RES_OK.
    if (config) {
        m_tunerAddress = config->TunerAddress;
        m_address = config->DigitalDemodAddress;
        if (config->FrontEndType == VSB_D_FRONT_END_TYPE_4MHZ_IF) m_ifHz = VSB_D_IF_TYPE50_HZ;
        ReadLine(config, 0, &m_resetPin, &m_resetLevel);
        ReadLine(config, 1, &m_enablePin, &m_enableLevel);
        UCHAR flags = 0;
        if (OptionByte(config, 2, &flags)) m_qualityFromDecoder = flags & 1;
    }
    if (!bus || !gpio || !osServices) return;
    // A null delay object does not change the status. Operations that sleep must therefore test
    // Ready() or m_delay, while those that only access registers can do with m_status.
    m_delay = osServices->CreateDelay();
    m_status = RES_OK;
}

CVsbDemodD::~CVsbDemodD() {
    delete m_delay;
    m_delay = nullptr;
}

bool CVsbDemodD::OptionByte(const FrontEndConfig* config, ULONG index, UCHAR* byte) {
    // A count of 255 is treated as no options at all, so it must not be used as a length.
    const ULONG count = config->OptionCount == 255 ? 0 : config->OptionCount;
    if (!config->Options || index >= count) return false;
    *byte = config->Options[index];
    return true;
}

// A byte of 0x85 gives pin 5 and level 1. The callers' presets survive a missing byte, so an
// absent line keeps VSB_D_NO_LINE and is skipped in Reset.
void CVsbDemodD::ReadLine(const FrontEndConfig* config, ULONG index, UCHAR* pin, UCHAR* level) {
    UCHAR byte = 0;
    if (!OptionByte(config, index, &byte)) return;
    *pin = byte & LINE_PIN_MASK;
    *level = (byte & LINE_LEVEL_BIT) ? 1 : 0;
}

// Hands on the bus's own result code, unlike WriteDemod, which reduces every failure to
// RES_BUS_FAILURE.
RESULT CVsbDemodD::WriteRegister(UCHAR deviceAddress, UCHAR reg, UCHAR value) {
    if (!m_bus) return RES_NOT_INITIALIZED;
    const UCHAR bytes[2] = {reg, value};
    return m_bus->Write(deviceAddress, bytes, sizeof(bytes));
}

RESULT CVsbDemodD::ReadRegister(UCHAR deviceAddress, UCHAR reg, UCHAR* value) {
    if (!value) return RES_NOT_INITIALIZED;
    *value = 0;
    // The output is cleared before this test, so a caller without a bus reads 0 and not stale
    // data.
    if (!m_bus) return RES_NOT_INITIALIZED;
    return m_bus->WriteRead(deviceAddress, &reg, 1, value, 1);
}

RESULT CVsbDemodD::WriteDemod(UCHAR reg, UCHAR value) {
    return WriteRegister(m_address, reg, value) == RES_OK ? RES_OK : RES_BUS_FAILURE;
}

RESULT CVsbDemodD::ReadDemod(UCHAR reg, UCHAR* value) {
    return ReadRegister(m_address, reg, value) == RES_OK ? RES_OK : RES_BUS_FAILURE;
}

// Stores the choice and touches no register; the chip follows at the next ApplyModulationSettings,
// which a digital tune calls.
bool CVsbDemodD::SelectModulation(ULONG modulation) {
    if (modulation != VSB_D_MODULATION_8VSB && modulation != VSB_D_MODULATION_64QAM &&
        modulation != VSB_D_MODULATION_256QAM)
        return false;
    Modulation = modulation;
    return true;
}

bool CVsbDemodD::IsQam() const {
    return Modulation == VSB_D_MODULATION_64QAM || Modulation == VSB_D_MODULATION_256QAM;
}

RESULT CVsbDemodD::Reset() {
    if (m_status != RES_OK || !m_gpio || !m_delay) return RES_NOT_INITIALIZED;
    // Set before the lines are driven, so the object is in digital mode even when the enable line
    // then fails.
    m_digital = 1;
    if (m_enablePin <= LINE_LAST_PIN) {
        if (m_gpio->WriteDirection(1u << m_enablePin, 0, 0) != RES_OK) return RES_NO_RESOURCE;
        const RESULT pin = m_gpio->SetPin(m_enablePin, !m_enableLevel);
        // The wait comes before the result of SetPin is examined, so a failing pin still costs the
        // 50 ms.
        m_delay->SleepMs(ENABLE_SETTLE_MS);
        if (pin != RES_OK) return RES_NO_RESOURCE;
    }
    if (m_resetPin <= LINE_LAST_PIN) {
        m_gpio->WriteDirection(1u << m_resetPin, 0, 0);
        // Drives the opposite of the configured level for 20 ms, then the configured level: with
        // option byte 0x85, pin 5 goes to 0 and back to 1.
        m_gpio->SetPin(m_resetPin, !m_resetLevel);
        m_delay->SleepMs(RESET_LOW_MS);
        m_gpio->SetPin(m_resetPin, m_resetLevel);
    }
    return RES_OK;
}

// The channel is not checked: a number outside 2 to 13 takes the UHF formula, so the caller keeps
// it within 2 to 69, as the loop in FrequencyToChannel does.
RESULT CVsbDemodD::ChannelFrequency(ULONG channel, ULONG* frequency10kHz) {
    if (!frequency10kHz) return RES_NOT_INITIALIZED;
    const ULONG low = sizeof(LOW_CHANNEL_FREQUENCIES) / sizeof(LOW_CHANNEL_FREQUENCIES[0]);
    ULONG f = channel >= VSB_D_FIRST_CHANNEL && channel < VSB_D_FIRST_CHANNEL + low
                  ? LOW_CHANNEL_FREQUENCIES[channel - VSB_D_FIRST_CHANNEL]
                  : channel * UHF_CHANNEL_STEP + UHF_CHANNEL_BASE;
    if (!m_digital) f -= ANALOG_PICTURE_OFFSET;
    *frequency10kHz = f;
    return RES_OK;
}

// In digital mode a request of 60 MHz passes channel 2, where 5,700 - 6,000 wraps to a huge
// number, and takes channel 3 at a distance of 300. Requests of 51 MHz (distance exactly 600), 86
// MHz (in the gap before channel 7) or 804 MHz (above channel 69) pass or run out of the loop
// without a match and get RES_INVALID_ARG. Both outputs are 0 on such failures.
RESULT CVsbDemodD::FrequencyToChannel(ULONG megahertz, ULONG* channel, ULONG* frequency10kHz) {
    if (!channel || !frequency10kHz) return RES_NOT_INITIALIZED;
    *channel = 0;
    *frequency10kHz = 0;
    if (megahertz < MIN_MHZ || megahertz > MAX_MHZ) return RES_INVALID_ARG;
    for (ULONG n = VSB_D_FIRST_CHANNEL; n <= VSB_D_LAST_CHANNEL; ++n) {
        ULONG f = 0;
        ChannelFrequency(n, &f);
        // Unsigned: a channel below the request never matches.
        if (f - megahertz * 100 < SNAP_WINDOW) {
            *channel = n;
            *frequency10kHz = f;
            return RES_OK;
        }
    }
    return RES_INVALID_ARG;
}

RESULT CVsbDemodD::TuneChannel(ULONG frequencyHz) {
    if (!Ready()) return RES_NOT_INITIALIZED;
    ULONG channel = 0, f = 0;
    // Cutting to whole MHz keeps a request slightly above a centre on its channel: 57.03 MHz
    // becomes 57 and finds channel 2, where 58 would already find channel 3.
    if (FrequencyToChannel(frequencyHz / 1000000, &channel, &f) != RES_OK) return RES_INVALID_ARG;
    const ULONG x = f + (m_digital ? PLL_OFFSET_DIGITAL : PLL_OFFSET_ANALOG);
    // x counts 10 kHz, so x * 100 counts 100 Hz like the step. Channel 2 gives 1,010,000 / 625 =
    // 1,616 exactly. The present channels put the oscillator on whole MHz, which are 16 steps
    // each, so the rounding below matters only if a table or offset changes.
    ULONG n = x * 100 / PLL_STEP_100HZ;
    if (2 * (x * 100 - n * PLL_STEP_100HZ) > PLL_STEP_100HZ) ++n;
    UCHAR divider[PLL_WORD_BYTES];
    // The band is chosen from the channel frequency f, not from the oscillator frequency x;
    // PLL_BANDS is in the same 10 kHz unit.
    PllWord(n, VSB_D_PLL_CONTROL, PllBand(PLL_BANDS, f), divider);
    const UCHAR auxiliary[2] = {VSB_D_PLL_AUX_CONTROL, VSB_D_PLL_AUX_BYTE};
    if (m_bus->Write(m_tunerAddress, divider, sizeof(divider)) != RES_OK ||
        m_bus->Write(m_tunerAddress, auxiliary, sizeof(auxiliary)) != RES_OK)
        return RES_BUS_FAILURE;
    // The PLL gets time to settle before the demodulator is set up and restarted on its signal.
    // With the second wait a tune sleeps 300 ms, and the soft reset adds another 100 ms in digital
    // mode.
    m_delay->SleepMs(PLL_SETTLE_MS);
    if (m_digital) {
        ApplyModulationSettings();
        SoftReset();
    }
    m_delay->SleepMs(PLL_SETTLE_MS);
    UCHAR status = 0;
    // Only the success of this read counts; the status byte itself is not evaluated.
    return m_bus->WriteRead(m_tunerAddress, nullptr, 0, &status, 1) == RES_OK ? RES_OK
                                                                              : RES_BUS_FAILURE;
}

RESULT CVsbDemodD::SetDigitalMode(ULONG mode) {
    if (mode > 1) return RES_INVALID_ARG;
    if (mode == 1) {
        if (m_status != RES_OK) return RES_NOT_INITIALIZED;
        UCHAR value = 0;
        RESULT result = ReadDemod(VSB_D_REG_DIGITAL_MODE, &value);
        // Read first and combined by OR, so the upper six bits of the register are kept.
        if (result == RES_OK) result = WriteDemod(VSB_D_REG_DIGITAL_MODE, (UCHAR)(value | 0x03));
        if (result == RES_OK) result = WriteDemod(VSB_D_REG_DIGITAL_A, 0x19);
        if (result == RES_OK) result = WriteDemod(VSB_D_REG_DIGITAL_B, 0x62);
        if (result != RES_OK) return result;
    }
    // Reached in digital mode only after all register writes succeeded, so a failure leaves the
    // former mode in force. Analog mode comes straight here and needs no bus.
    m_digital = mode;
    return RES_OK;
}

RESULT CVsbDemodD::SetActive(ULONG on) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    UCHAR value = 0;
    const RESULT result = ReadDemod(VSB_D_REG_MODE, &value);
    if (result != RES_OK) return result;
    // Changes bit 7 alone, because the low bits of the same register hold the modulation.
    // ApplyModulationSettings writes the whole register and so clears bit 7 as well.
    value = on == 1 ? (UCHAR)(value & ~0x80) : (UCHAR)(value | 0x80);
    return WriteDemod(VSB_D_REG_MODE, value);
}

RESULT CVsbDemodD::SoftReset() {
    if (!Ready()) return RES_NOT_INITIALIZED;
    RESULT result = WriteDemod(VSB_D_REG_SOFT_RESET, 0x00);
    if (result != RES_OK) return result;
    // The chip is held in reset for this time; returning before the second write would leave the
    // register at 0.
    m_delay->SleepMs(SOFT_RESET_MS);
    return WriteDemod(VSB_D_REG_SOFT_RESET, 0x01);
}

// The mode write comes first for each modulation, either as a list's first entry (8VSB) or as a
// separate write (QAM), and the first failure ends the sequence. Modulation is a public field, so
// a value other than 3, 11 or 23 can arrive here; it gets RES_BUS_FAILURE without any bus traffic.
RESULT CVsbDemodD::ApplyModulationSettings() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (Modulation == VSB_D_MODULATION_8VSB) {
        if (!m_extendedSetup) return WriteList(*this, VSB_BASIC, m_address);
        RESULT result = WriteList(*this, VSB_EXT_HEAD, m_address);
        if (result == RES_OK)
            result = m_ifHz == VSB_D_IF_HZ ? WriteList(*this, VSB_EXT_IF6, m_address)
                                           : WriteList(*this, VSB_EXT_IF4, m_address);
        if (result == RES_OK) result = WriteList(*this, VSB_EXT_TAIL, m_address);
        return result;
    }
    if (!IsQam()) return RES_BUS_FAILURE;
    RESULT result = WriteDemod(VSB_D_REG_MODE, Modulation == VSB_D_MODULATION_256QAM ? 1 : 0);
    if (result != RES_OK) return result;
    // Both conditions are needed: with the extended flag but the 6 MHz IF, QAM takes the basic
    // list.
    if (m_extendedSetup && m_ifHz == VSB_D_IF_TYPE50_HZ) return WriteList(*this, QAM_EXT_TAIL, m_address);
    return WriteList(*this, QAM_BASIC_TAIL, m_address);
}

RESULT CVsbDemodD::ReadIndicatorA(ULONG* indication) {
    if (!indication) return RES_NOT_INITIALIZED;
    *indication = 1;
    // Outside 8VSB this indication is a constant 1 and costs no transfer, so in QAM the comparison
    // in GetQuality depends on indication B alone.
    if (Modulation != VSB_D_MODULATION_8VSB) return RES_OK;
    UCHAR value = 0;
    const RESULT result = ReadDemod(VSB_D_REG_VSB_LOCK, &value);
    *indication = (value & 0x02) ? 0 : 1;
    return result;
}

RESULT CVsbDemodD::ReadIndicatorB(ULONG* indication) {
    if (!indication) return RES_NOT_INITIALIZED;
    *indication = 0;
    UCHAR value = 0;
    RESULT result = RES_OK;
    if (IsQam()) {
        result = ReadDemod(VSB_D_REG_QAM_FEC, &value);
        *indication = (value & 0x0F) == 0x0F ? 1 : 0;
    } else if (Modulation == VSB_D_MODULATION_8VSB) {
        result = ReadDemod(VSB_D_REG_VSB_ERRORS_A, &value);
        // The second register is read only when the first is 0, since a nonzero first value
        // already settles the answer as 0.
        if (result == RES_OK && value == 0) {
            result = ReadDemod(VSB_D_REG_VSB_ERRORS_B, &value);
            *indication = value == 0 ? 1 : 0;
        }
    }
    return result;
}

RESULT CVsbDemodD::GetLockStatus(ULONG* locked) {
    if (!locked) return RES_NOT_INITIALIZED;
    *locked = 0;
    const bool qam = IsQam();
    const bool vsb = Modulation == VSB_D_MODULATION_8VSB;
    UCHAR carrier = 0, sync = 0, lock = 0;
    ULONG a = 0, b = 0;
    RESULT result = ReadDemod(VSB_D_REG_CARRIER, &carrier);
    if (result == RES_OK) result = ReadDemod(VSB_D_REG_SYNC, &sync);
    if (result == RES_OK) result = ReadDemod(qam ? VSB_D_REG_QAM_LOCK : VSB_D_REG_VSB_LOCK, &lock);
    if (result == RES_OK) result = ReadIndicatorA(&a);
    if (result == RES_OK) result = ReadIndicatorB(&b);
    // One failed read ends the call with *locked at 0, including the indication reads whose values
    // QAM does not need.
    if (result != RES_OK) return RES_BUS_FAILURE;
    // For QAM, bits 0 and 1 must be set and bit 5 clear: 0x03 passes, 0x23 does not. A Modulation
    // that is neither QAM nor 8VSB makes this false, so it never reports lock.
    const bool carrierOk = qam ? (carrier & 0x23) == 0x03 : vsb && (carrier & 0x01);
    const bool syncOk = qam ? (sync & 0x07) == 0x07 : (sync & 0x80) != 0;
    // In QAM a is 1, so the final (a || b) restricts 8VSB only, where one of the two indications
    // is enough.
    const bool lockOk = qam ? (lock & 0x04) != 0 : (lock & 0x01) != 0;
    *locked = carrierOk && syncOk && lockOk && (a || b) ? 1 : 0;
    return RES_OK;
}

RESULT CVsbDemodD::QualityFromDecoder(UCHAR* percent) {
    ULONG a = 1, b = 0;
    m_video->GetValue(DECODER_STATUS_SELECTOR, &a);
    m_video->GetValue(DECODER_STATUS_SELECTOR, &b);
    // A field beyond the tables leaves no reading.
    if (b >= 8) {
        *percent = 0;
        return RES_OK;
    }
    *percent = a ? DECODER_QUALITY_A[b] : DECODER_QUALITY_B[b];
    return RES_OK;
}

RESULT CVsbDemodD::QualityFromNoise(UCHAR* percent) {
    *percent = 0;
    USHORT words[2] = {};
    for (ULONG i = 0; i < 2; ++i) {
        if (i) m_delay->SleepMs(NOISE_INTERVAL_MS);
        UCHAR high = 0, low = 0;
        if (ReadDemod(VSB_D_REG_NOISE_HIGH, &high) != RES_OK ||
            ReadDemod(VSB_D_REG_NOISE_LOW, &low) != RES_OK)
            return RES_BUS_FAILURE;
        words[i] = (USHORT)((high << 8) | low);
    }
    // A lower word means a better signal here, so the better of the two readings counts.
    const USHORT v = words[0] < words[1] ? words[0] : words[1];
    UCHAR below = 0;
    // A word of 700 lies below 10,150, 2,256, 1,268 and 883 but not below 677, which gives 40. A
    // word equal to a threshold does not count as below it, so 150 gives 90 and 149 gives 100.
    for (USHORT threshold : NOISE_THRESHOLDS) {
        if (v >= threshold) break;
        ++below;
    }
    *percent = (UCHAR)(10 * below);
    return RES_OK;
}

RESULT CVsbDemodD::GetQuality(UCHAR* percent) {
    if (!percent) return RES_NOT_INITIALIZED;
    // Ready() and not just the status, because the noise path sleeps between its two readings.
    if (!Ready()) return RES_NOT_INITIALIZED;
    ULONG b = 0, a = 0;
    if (ReadIndicatorB(&b) != RES_OK || ReadIndicatorA(&a) != RES_OK) return RES_BUS_FAILURE;
    // One indication without the other: the chip is between states.
    if (a != b) {
        *percent = 0;
        return RES_OK;
    }
    if (m_qualityFromDecoder && m_video) return QualityFromDecoder(percent);
    return QualityFromNoise(percent);
}
