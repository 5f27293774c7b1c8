// The RQT6021 front ends configured from the tuner record (types 69, 55,
// 64, 63, 48 and 62): an RQT6021 silicon tuner, an analog IF demodulator on
// I2C and one digital demodulator (8VSB/QAM A or B for ATSC, the RQD4080 for
// DVB-T). The tuner driver does the tuning and drives both demodulators; the
// front end chooses the chips from the board's option bytes, switches one
// GPIO line per standard, powers the chips up on a worker thread, computes
// FM status from the path's audio decoder and forwards the rest.
//
// The six types differ only in data: one Rqt6021FrontEndClass row each
// (the digital standard and demodulator, the IF demodulator, pin levels,
// gate rule, board block values and behaviour flags). The classes of the
// types (Rqt6021FrontEnds.h) only choose their row.
//
// Option bytes (used when the count is 1 to 254; a non-zero registry value
// "ForceTunerConfig" replaces byte 0):
//   0  standards: bit 5 analog TV, bit 4 FM, bit 1 DVB-T; ATSC types: bit 0
//      ATSC, type 69: bits 0 and 6 ATSC digital cable; DVB-T types: bit 7
//      analog variant 2 (6 MHz standards only), else bit 6 variant 1 (none);
//   1  bits 0-5 the switch pin (32 and above: none), bits 6-7 its levels;
//   2  bit 0 the IF demodulator's set-up variant; bits 2-3, 1, 4 and (55,
//      48, 62) 5 go to the tuner record;
//   3  the digital demodulator's reset line (above 31: none);
//   4  DVB-T types: bits 0-3 the bandwidth (1/6, 2/7, 8), type 48 bits 5-6
//      the gate mode.
// Settings under "Parameters": "ForceTunerConfig" (0), "FmLockLevel"
// (300000), neither written back.
//
// A front end that did not come up answers RES_NOT_INITIALIZED to its checked operations.
// Operations that wait for a running power-up answer RES_TIMEOUT, touching nothing,
// when it does not end within 5 s.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/DemodBoardConfig.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frontends/FrontEndWorker.h"
#include "driver/frontends/Rqt6021FrontEndChips.h"
#include "driver/tuners/TunerConfig.h"

class CTunerBase;
class CDigitalDemod;
class CAnalogIfDemod;
struct FrontEndServices;

// Which analog IF demodulator a type builds.
enum : UCHAR {
    RQT6021_FE_IF_DECODER_HOSTED = 0,   // CI2cIfDemod, only with the decoder chip's bus handle
    RQT6021_FE_IF_STAND_ALONE = 1,      // CI2cIfDemodB on the serial bus
};

// How a valid switch pin's option bits 6-7 set the pin levels.
enum : UCHAR {
    RQT6021_FE_PINS_SPLIT = 0,          // FM and TV levels := bit 6, digital := bit 7 (69)
    RQT6021_FE_PINS_BIT7_THEN_BIT6 = 1, // bit 7: 1/0/0, then bit 6: 0/0/1 (55, 48)
    RQT6021_FE_PINS_BIT7 = 2,           // bit 7: 1/0/0 (64, 63, 62)
};

// The tuner's gate mode.
enum : UCHAR {
    RQT6021_FE_GATE_IF_DEMOD = 0,       // 0; 1 without an IF demodulator (69, 55)
    RQT6021_FE_GATE_IF_FOR_ANALOG = 1,  // 0; 1 without FM and analog TV (64, 63)
    RQT6021_FE_GATE_OPTION = 2,         // option byte 4; 0 becomes 1 without an IF demodulator (48)
    RQT6021_FE_GATE_DECODER = 3,        // 3; 1 without FM and analog TV (62)
};

// Behaviour flags of a type.
enum : ULONG {
    RQT6021_FE_ATSC_DC = 0x001,          // option byte 0 bits 0 and 6 add ATSC digital cable
    RQT6021_FE_ALT_SYNTHESIZER = 0x002,  // option byte 2 bit 5 reaches the tuner
    RQT6021_FE_DVBT_OPTIONS = 0x004,     // analog variant and option byte 4
    RQT6021_FE_NEEDS_AUDIO = 0x008,      // no construction without the audio adapter
    RQT6021_FE_REVISION_B = 0x010,       // a chip refused by revision A gets the other driver
    RQT6021_FE_STANDBY_FORGETS = 0x020,  // a standby forgets the current standard
    RQT6021_FE_SCANS = 0x040,            // serves ScanAnalog
    RQT6021_FE_WORKER_ANY_MASK = 0x080,  // every power-up of an unpowered front end starts the worker
    RQT6021_FE_INIT_GPIO_ONLY = 0x100,   // Initialize drives the pin and stops
    RQT6021_FE_POWER_AT_START = 0x200,   // construction ends with a whole power-up
    RQT6021_FE_RETUNES_DVBT = 0x400,     // the worker re-tunes the last DVB-T request
};

enum : ULONG {
    RQT6021_FE_LEVEL_FM = 0,
    RQT6021_FE_LEVEL_ANALOG_TV = 1,
    RQT6021_FE_LEVEL_DIGITAL = 2,
};

struct Rqt6021FrontEndClass {
    USHORT Type;
    ULONG DigitalStandard;      // TUNER_STANDARD_ATSC or _DVBT
    UCHAR DigitalDemod;         // RQT6021_FE_DEMOD_*
    ULONG DigitalDemodKind;     // TUNER_DIGITAL_DEMOD_* for the tuner record
    UCHAR IfDemod;              // RQT6021_FE_IF_*
    ULONG AnalogDemodKind;      // TUNER_ANALOG_DEMOD_* for the tuner record
    UCHAR PinRule;              // RQT6021_FE_PINS_*
    UCHAR PinLevels[3];         // FM, analog TV, digital, by default
    ULONG OutputMode;           // the demodulator board block's output mode
    UCHAR ResetPin;             // the board block's reset line without option byte 3
    UCHAR GateRule;             // RQT6021_FE_GATE_*
    ULONG Flags;                // RQT6021_FE_*
};

constexpr UCHAR RQT6021_FE_NO_PIN = 255;
constexpr ULONG RQT6021_FE_STANDARD_NONE = 0xFFFFFFFF;

class CRqt6021FrontEnd : public CFrontEnd {
public:
    // Waits for a running power-up, then deletes the chip objects.
    ~CRqt6021FrontEnd() override;

    TunerStandardMask GetSupportedStandards() override;
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                      ULONG* stop) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    // What the tests look at.
    ULONG Status() const { return m_status; }
    USHORT Type() const { return m_class.Type; }
    UCHAR SwitchPin() const { return m_switchPin; }
    UCHAR PinLevel(ULONG which) const { return m_pinLevels[which]; }
    UCHAR AnalogVariant() const { return m_analogVariant; }
    ULONG CurrentStandard() const { return m_currentStandard; }
    bool Powered() const { return m_powered != 0; }
    const TunerConfig& TunerRecord() const { return m_tunerConfig; }
    const DemodBoardConfig& DemodBoard() const { return m_demodBoard; }
    CTunerBase* Tuner() const { return m_tuner; }
    CDigitalDemod* DigitalDemod() const { return m_digitalDemod; }
    CAnalogIfDemod* AnalogDemod() const { return m_analogDemod; }
    ULONG FmLockLevel() const { return m_fmLockLevel; }
    CFrontEndWorker& Worker() { return m_worker; }

protected:
    // Builds the front end of a type from the factory's services; chips null
    // takes the driver's own chip classes.
    CRqt6021FrontEnd(const Rqt6021FrontEndClass& type, const FrontEndServices& services,
                     const Rqt6021FrontEndChips* chips);

private:
    bool Has(ULONG flag) const { return (m_class.Flags & flag) != 0; }
    bool Construct(const FrontEndServices& services);
    void ApplyOptions(const FrontEndConfig& config, ULONG forced);
    void ApplyPinOption(UCHAR option);
    // The gate mode of the type once the chips are known.
    ULONG GateMode(ULONG optionGate) const;
    // The switch pin to a standard's level when the standard changes.
    void DriveSwitchPin(ULONG standard, ULONG level);
    // The switch pin back to the level of the last tuned standard.
    void RestoreSwitchPin();
    bool AnalogStandards() const;

    friend VOID FrontEnd_PowerUpWorker(PVOID context);

    const Rqt6021FrontEndClass& m_class;
    const Rqt6021FrontEndChips& m_chips;
    CFrontEndWorker m_worker;
    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_osServices;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    CRegistrySettings* m_registry;
    CDigitalDemod* m_digitalDemod;
    CTunerBase* m_tuner;
    CAnalogIfDemod* m_analogDemod;
    ULONG m_currentStandard;
    // The standard of the last tune or scan, kept across standby: the one
    // the tuner tunes again when it powers up.
    ULONG m_tunedStandard;
    OfdmTuneRequest m_lastDvbt;
    ULONG m_standards;
    UCHAR m_switchPin;
    UCHAR m_analogVariant;
    ULONG m_powered;
    ULONG m_fmLockLevel;
    DemodBoardConfig m_demodBoard;
    ULONG m_dvbtBandwidth;
    UCHAR m_pinLevels[3];
    ULONG m_partMask;
    ULONG m_status;
    UCHAR m_ifBoardFlag;
    ULONG m_optionGate;
    FrontEndConfig m_config;
    TunerConfig m_tunerConfig;
};

// The power-up worker: the tuner's power-up with the remembered part mask
// (after the FM clock setting when the mask is exactly one part), then, in
// the DVB-T types, the re-tune of the last DVB-T request, all before the
// busy flag is cleared.
VOID FrontEnd_PowerUpWorker(PVOID context);
