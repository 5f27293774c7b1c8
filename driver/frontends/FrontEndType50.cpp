/*
 * Tunes ATSC and QAM cable channels by writing the tuner's PLL word over the serial bus and then
 * setting up the demodulator. Tune checks the standard and size, wakes the demodulator when the
 * standard changes, and hands frequency and modulation to TuneDigital, which both standards share.
 * Three records steer later calls: the last good request of each standard, which SetPowerState
 * tunes again, and m_tuned, the channel the chips are set up for, which lets a repeated tune of a
 * locked channel be skipped. Tune and GetStatus refuse to work until Initialize has succeeded
 * once.
 */
#include "driver/frontends/FrontEndType50.h"

#include "driver/demods/VsbDemodD.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/VsbFrontEndStatus.h"
#include "driver/tuning/PllWord.h"

namespace {

constexpr ULONG OPTION_BYTE_FLAGS = 2;
constexpr UCHAR OPTION_ADVERTISE_ATSC_DC = 0x02;
// An option count of 255 stands for no options, so it must not be taken as a length.
constexpr UCHAR OPTION_COUNT_NONE = 255;

// The PLL word: 62.5 kHz steps, control byte 0x8E, band by the requested
// frequency.
constexpr ULONG PLL_STEP_HZ = 62500;
constexpr UCHAR PLL_CONTROL = 0x8E;
// Two band limits in Hz, then the band byte for below, between and above them: 57 MHz gives 0x01,
// 177 MHz 0x02 and 473 MHz 0x08.
constexpr PllBandPlan PLL_BANDS = {127250000, 361250000, 0x01, 0x02, 0x08};
// FrequencyToChannel takes whole MHz and returns the channel centre in units of 10 kHz, hence the
// two factors.
constexpr ULONG HZ_PER_10KHZ = 10000;
constexpr ULONG HZ_PER_MHZ = 1000000;
constexpr ULONG PLL_SETTLE_MS = 150;

} // namespace

CFrontEndType50::CFrontEndType50(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices, CRegistrySettings* registry,
                                 CVideoDecoderAdapter* videoAdapter)
    : m_bus(bus), m_gpio(gpio), m_osServices(osServices), m_registry(registry),
      m_tunerAddress(0), m_demodAddress(0), m_demod(nullptr), m_standard(TYPE50_STANDARD_NONE),
      m_atscRequest{}, m_cableRequest{}, m_tuned{}, m_supported(TUNER_STANDARD_ATSC),
      m_pllIfHz(TYPE50_PLL_IF_HZ), m_delay(nullptr), m_status(RES_NOT_INITIALIZED) {
    // A missing service leaves m_demod null and the status not initialised, so a later Initialize
    // refuses too. The video adapter is not required.
    if (!config || !bus || !gpio || !osServices || !registry) return;
    m_tunerAddress = config->TunerAddress;
    m_demodAddress = config->DigitalDemodAddress;
    // Byte 2 exists only from a count of 3 upwards, so the count is checked before the array is
    // read.
    if (config->OptionCount != OPTION_COUNT_NONE && config->OptionCount > OPTION_BYTE_FLAGS &&
        config->Options && (config->Options[OPTION_BYTE_FLAGS] & OPTION_ADVERTISE_ATSC_DC))
        m_supported = TUNER_STANDARD_ATSC | TUNER_STANDARD_ATSC_DC;
    m_demod = new CVsbDemodD(bus, gpio, osServices, config, 1, videoAdapter);
    m_delay = osServices->CreateDelay();
    if (!m_demod || !m_delay) return;
    Initialize();
}

CFrontEndType50::~CFrontEndType50() {
    delete m_demod;
    m_demod = nullptr;
    delete m_delay;
    m_delay = nullptr;
}

CFrontEnd* CFrontEndType50::Create(const FrontEndServices& services) {
    return new CFrontEndType50(services.Config, services.SerialBus, services.Gpio,
                               services.OsServices, services.Registry, services.VideoAdapter);
}

// The first initialisation that works makes the front end ready.
RESULT CFrontEndType50::Initialize() {
    if (!m_demod || !m_delay) return RES_NOT_INITIALIZED;
    // The reset leaves the demodulator set up for no channel.
    m_tuned = {};
    if (m_demod->Reset() != RES_OK) return RES_NO_RESOURCE;
    m_status = RES_OK;
    return RES_OK;
}

// Skips, or programs in a fixed order: modulation, channel lookup, PLL word, settling time, then
// the demodulator's set-up and soft reset. Tune relies on m_standard being ATSC once the PLL is
// written and corrects it for cable.
RESULT CFrontEndType50::TuneDigital(ULONG frequency, ULONG modulation) {
    ULONG locked = 0;
    // Compared with what the chips stand on, not with the last ATSC request:
    // a cable tune in between moved them, and the lock read is theirs.
    if (m_tuned.Frequency && frequency == m_tuned.Frequency && modulation == m_tuned.Modulation &&
        m_demod->GetLockStatus(&locked) == RES_OK && locked)
        return RES_OK;
    // From here the chips may be half set up. With no channel recorded, a failure below makes the
    // next tune of the same channel run in full.
    m_tuned = {};
    m_demod->SelectModulation(modulation);
    ULONG channel = 0, channelFrequency = 0;
    if (m_demod->FrequencyToChannel(frequency / HZ_PER_MHZ, &channel, &channelFrequency) != RES_OK)
        return RES_BUS_FAILURE;
    // The divider uses the channel's centre, not the requested frequency: 82 MHz snaps to 85 MHz,
    // and (85000000 + 44000000) / 62500 = 2064, or 0x0810. The band below still follows the
    // requested 82 MHz.
    const ULONG divider = (channelFrequency * HZ_PER_10KHZ + m_pllIfHz) / PLL_STEP_HZ;
    UCHAR word[PLL_WORD_BYTES];
    PllWord(divider, PLL_CONTROL, PllBand(PLL_BANDS, frequency), word);
    if (m_bus->Write(m_tunerAddress, word, sizeof(word)) != RES_OK) return RES_BUS_FAILURE;
    // ATSC is current from here on, even when the set-up below fails.
    m_standard = TUNER_STANDARD_ATSC;
    m_delay->SleepMs(PLL_SETTLE_MS);
    if (m_demod->ApplyModulationSettings() != RES_OK || m_demod->SoftReset() != RES_OK)
        return RES_BUS_FAILURE;
    // Recorded only now that every step has worked, since the skip above takes it as proof of a
    // full set-up.
    m_tuned.Frequency = frequency;
    m_tuned.Modulation = modulation;
    return RES_OK;
}

RESULT CFrontEndType50::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (standard == TUNER_STANDARD_ATSC) {
        if (size < TUNE_REQUEST_SIZE_ATSC) return RES_INVALID_ARG;
    } else if (standard == TUNER_STANDARD_DVBC) {
        if (size < TUNE_REQUEST_SIZE_DVBC) return RES_INVALID_ARG;
    } else {
        return RES_OK;
    }
    // After a failed cable tune m_standard is ATSC or the earlier standard, so a repeated cable
    // request may pass through here again and wake the demodulator once more.
    if (m_standard != standard) {
        m_demod->SetDigitalMode(1);
        if (!m_gpio || !m_delay) return RES_NO_RESOURCE;
        if (m_demod->SetActive(1) != RES_OK) return RES_NO_RESOURCE;
    }
    if (!request) return RES_WRONG_STATE;
    // Words 0 and 1 are frequency and modulation in both records.
    const ULONG frequency = request->Words[0];
    const ULONG modulation = request->Words[1];
    const RESULT result = TuneDigital(frequency, modulation);
    if (result != RES_OK) return result;
    // TuneDigital has left ATSC as current, or nothing changed when it skipped; this makes the
    // requested standard current in both cases.
    m_standard = standard;
    if (standard == TUNER_STANDARD_ATSC)
        m_atscRequest = request->Atsc;
    else
        m_cableRequest = request->Cable;
    return RES_OK;
}

RESULT CFrontEndType50::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    // A null out gives the same answer as a front end that is not ready. For other standards the
    // call returns RES_OK and leaves out untouched.
    if (m_status != RES_OK || !out) return RES_NOT_INITIALIZED;
    if (standard != TUNER_STANDARD_ATSC && standard != TUNER_STANDARD_DVBC) return RES_OK;
    return VsbFrontEnd_DigitalStatus(m_demod, kind, out);
}

RESULT CFrontEndType50::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!record) return RES_NULL_ARG;
    // Cable, although it can be tuned, gets RES_OK with the record unchanged.
    if (standard != TUNER_STANDARD_ATSC) return RES_OK;
    if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
    record[0] = FRONT_END_DIGITAL_CAPS_WORD;
    return RES_OK;
}

// Only a power-on of the whole front end acts; other states and parts return RES_OK without
// touching the chips.
RESULT CFrontEndType50::SetPowerState(ULONG state, ULONG partMask) {
    if (partMask != FE_PART_ALL || state != FE_POWER_ON) return RES_OK;
    const RESULT result = Initialize();
    if (result != RES_OK) return result;
    const ULONG standard = m_standard;
    // With no standard current, Tune sets digital mode and wakes the demodulator again, which the
    // reset in Initialize makes necessary. A kept frequency of 0 means nothing was tuned, and the
    // front end then stays without a standard.
    m_standard = TYPE50_STANDARD_NONE;
    if (standard == TUNER_STANDARD_ATSC && m_atscRequest.Frequency) {
        TuneRequest request{};
        request.Atsc = m_atscRequest;
        return Tune(&request, TUNE_REQUEST_SIZE_ATSC, TUNER_STANDARD_ATSC);
    }
    if (standard == TUNER_STANDARD_DVBC && m_cableRequest.Frequency) {
        TuneRequest request{};
        request.Cable = m_cableRequest;
        return Tune(&request, TUNE_REQUEST_SIZE_DVBC, TUNER_STANDARD_DVBC);
    }
    return RES_OK;
}

RESULT CFrontEndType50::GetParameter(ULONG id, PVOID out, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(out);
    UNREFERENCED_PARAMETER(size);
    return StubNotSupported();
}

RESULT CFrontEndType50::SetParameter(ULONG id, PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return StubNotSupported();
}
