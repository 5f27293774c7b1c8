// The RQT6021 front end with satellite option (type 67) of the 5631 boards:
// fitted either as a terrestrial receiver (RQT6021, revision A else the
// earlier revision's driver, with the RQD4080 DVB-T demodulator and the
// bridge's on-chip analog IF demodulator) or as a satellite receiver (the
// RQT3190 with its LNB regulator, opened on the bridge). Option byte 0
// decides once: standards without analog TV, FM and DVB-T make a satellite
// receiver. It finds its chips in the board configuration, has no worker
// and powers up at the end of construction.
//
// The satellite receiver builds no channel demodulator: its RQT3190 has no
// back end, so its DVB-S tunes answer 40. A terrestrial board that offers
// DVB-S has no driver for it: a DVB-S tune only routes the input.
//
// A tune of a changed standard routes the bridge's input router first (a
// refusal answers RES_NOT_INITIALIZED and keeps the standard): DVB-T channel 1 := 0x100,
// DVB-S channel 2 := 0x10000, FM channel 0 := 1, analog TV channel 0 := 5;
// no channel is switched off. Any power change forgets the standard.
//
// Option bytes (the tuner record's kind-2 settings block, count 1..254):
//   0  bit 5 analog TV, bit 4 FM, bit 1 DVB-T, bit 3 DVB-S (default 0x22);
//      bit 7 analog variant 2 (only the M/N standards), else bit 6 variant 1
//      (without them);
//  terrestrial: 1 bits 0-5 the switch pin (32-63 none), with a pin bit 7 the
//      digital level 1; 2 bits 1, 2-3, 4, 5 to the tuner record; 3 bits 0-4
//      the demodulator's reset pin, bit 7 its flag; 4 bits 0-3 the bandwidth
//      (1/6, 2/7, 8; else 0), bits 5-6 the tuner's gate mode (0, 1, else 2;
//      2 without the byte);
//  satellite: 1 bits 0 and 4 the regulator options, bits 1-2 its kind (3);
//      2 its address when non-zero (16); 4 its bus index (0).
// Setting under "Parameters": "FmLockLevel" (300000, not written back).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/DemodBoardConfig.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frontends/FrontEndParts.h"
#include "driver/tuners/Rqt3190.h"
#include "driver/tuners/TunerConfig.h"

class CTunerBase;
class CDigitalDemod;
class COnChipIfDemod;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CInputRouter;
struct FrontEndTypeServices;

class CFrontEndType67 : public CFrontEnd {
public:
    static constexpr ULONG STANDARD_NONE = 0xFFFFFFFF;

    explicit CFrontEndType67(const FrontEndTypeServices& services);
    ~CFrontEndType67() override;
    static CFrontEnd* Create(const FrontEndTypeServices& services);

    TunerStandardMask GetSupportedStandards() override { return m_standards; }
    RESULT GetCurrentStandard(ULONG* standard) override;
    RESULT Initialize() override { return RES_OK; }
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                      ULONG* stop) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;

    // What the tests look at.
    ULONG Status() const { return m_status; }
    bool Satellite() const { return m_satellite; }
    ULONG CurrentStandard() const { return m_currentStandard; }
    UCHAR AnalogVariant() const { return m_analogVariant; }
    UCHAR SwitchPin() const { return m_switchPin; }
    ULONG RegulatorBusIndex() const { return m_regulatorBusIndex; }
    CTunerBase* Tuner() const { return m_tuner; }
    CRqt3190* SatTuner() const { return m_satTuner; }
    CDigitalDemod* DigitalDemod() const { return m_digitalDemod; }
    COnChipIfDemod* AnalogDemod() const { return m_analogDemod; }
    CInputRouter* InputRouter() const { return m_router; }
    const SatTunerConfig& SatConfig() const { return m_satConfig; }
    const TunerConfig& TunerRecord() const { return m_tunerConfig; }
    const DemodBoardConfig& DemodBoard() const { return m_demodBoard; }

private:
    bool Construct();
    bool BuildSatellite();
    bool BuildTerrestrial();

    ULONG m_pathIndex;
    CBoardConfig* m_boardConfig;
    CComponentDirectory* m_directory;
    COsServicesBase* m_osServices;
    FrontEndParts m_parts;
    CInputRouter* m_router;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    CBusInterface* m_regulatorBus;     // owned
    CDigitalDemod* m_digitalDemod;     // owned: the RQD4080
    CTunerBase* m_tuner;               // owned: the RQT6021 driver
    CRqt3190* m_satTuner;              // owned
    COnChipIfDemod* m_analogDemod;     // owned
    ULONG m_currentStandard;
    UCHAR m_analogVariant;
    ULONG m_standards;
    bool m_satellite;
    UCHAR m_switchPin;
    ULONG m_digitalLevel;
    ULONG m_fmLockLevel;
    ULONG m_regulatorBusIndex;
    DemodBoardConfig m_demodBoard;
    ULONG m_partMask;
    ULONG m_status;
    SatTunerConfig m_satConfig;
    FrontEndConfig m_config;
    TunerConfig m_tunerConfig;
};
