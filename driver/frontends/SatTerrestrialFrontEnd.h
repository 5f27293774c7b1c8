// The combined satellite and terrestrial front ends of the 5631 boards
// (types 65 and 78): one TRVX channel decoder (CTrvx) that runs in DVB-S
// mode behind the RQT3190 satellite tuner with its LNB regulator, or in
// DVB-T mode behind a silicon tuner (65: RQT6021, revision A else the
// earlier revision's driver; 78: RQT6022) with the bridge's on-chip analog
// IF demodulator for analog TV and FM. Option byte 0 chooses the equipment
// once: standards without analog TV, FM and DVB-T make a satellite receiver.
// The two types differ only in the silicon tuner and the IF demodulator
// kind of the tuner record (SatTerrestrialClass).
//
// Before a DVB-T or DVB-S tune the front end asks the bridge's clock manager
// about the two transport-stream inputs (consumer 32, inputs 8 and 9): a
// tune goes ahead only while an assigned input is active, and the decision
// is made before anything is routed, so a tune that does not go ahead
// switches nothing and keeps the current standard. A changed standard
// routes the bridge's input router (channel 0 analog input: 5 analog TV,
// 1 FM; channel 1 the transport stream: 0x100; channel 2 the satellite
// stream: 0x10000), releasing the other standard's channel first.
//
// Option bytes (the tuner record's kind-2 settings block, count 1..254):
//   0  bit 5 analog TV, bit 4 FM, bit 1 DVB-T, bit 3 DVB-S (default 0x22);
//      bit 7 region 2 (analog TV answers offer only the M/N standards),
//      else bit 6 region 1 (they lose them);
//  satellite: 1 bits 1-2 regulator kind (3), bit 0 flag A, bit 4 flag B;
//      2 the regulator's address when non-zero (0x10); 3 bits 0, 1 the
//      tuner's PLL options;
//  terrestrial: 1 bits 0-5 the switch pin (above 31 none), bit 7 its
//      polarity; 2 bits 1, 2-3, 4, 5 to the tuner record; 3 bits 0-3 the
//      DVB-T bandwidth (1/6, 2/7, 8; else 0); 4 bit 0 the decoder's flag.
// Setting under "Parameters": "FmLockLevel" (300000, written back).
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
class CTrvx;
class COnChipIfDemod;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CInputRouter;
class CClockManager;
struct FrontEndTypeServices;
struct Rqt6021TunerArgs;

constexpr ULONG SAT_TERRESTRIAL_STANDARD_NONE = 0xFFFFFFFF;

struct SatTerrestrialClass {
    USHORT Type;
    ULONG AnalogDemodKind;    // TUNER_ANALOG_DEMOD_* of the tuner record
    // The silicon tuner; null when it cannot be made.
    CTunerBase* (*CreateTuner)(const Rqt6021TunerArgs& args);
};

class CSatTerrestrialFrontEnd : public CFrontEnd {
public:
    ~CSatTerrestrialFrontEnd() override;

    TunerStandardMask GetSupportedStandards() override { return m_standards; }
    RESULT GetCurrentStandard(ULONG* standard) override;
    RESULT Initialize() override { return RES_OK; }
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                      ULONG* stop) override;
    RESULT ResetTuningState(ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;

    // What the tests look at.
    bool Initialised() const { return m_initialised != 0; }
    bool Satellite() const { return m_satellite; }
    USHORT Type() const { return m_class.Type; }
    ULONG CurrentStandard() const { return m_currentStandard; }
    UCHAR Region() const { return m_region; }
    UCHAR SwitchPin() const { return m_switchPin; }
    ULONG TsMode() const { return m_tsMode; }
    ULONG FmLockLevel() const { return m_fmLockLevel; }
    CTunerBase* Tuner() const { return m_tuner; }
    CRqt3190* SatTuner() const { return m_satTuner; }
    CTrvx* Decoder() const { return m_decoder; }
    COnChipIfDemod* AnalogDemod() const { return m_analogDemod; }
    CInputRouter* InputRouter() const { return m_router; }
    const SatTunerConfig& SatConfig() const { return m_satConfig; }
    const TunerConfig& TunerRecord() const { return m_tunerConfig; }
    const DemodBoardConfig& DemodBoard() const { return m_demodBoard; }
    const OfdmTuneRequest& KeptDvbtRequest() const { return m_dvbtRequest; }

protected:
    CSatTerrestrialFrontEnd(const SatTerrestrialClass& type, const FrontEndTypeServices& services);

private:
    bool Construct();
    bool BuildSatellite();
    bool BuildTerrestrial();
    bool BuildDecoder(ULONG mode);
    // The clock manager's answer for both transport-stream inputs: whether a
    // digital tune may go ahead with one of the selections, the mode that
    // follows, and the second query's result.
    struct ClockCheck {
        UCHAR Active[2];
        ULONG Selection[2];
        RESULT Result;
    };
    ClockCheck QueryClocks() const;
    RESULT Select(ULONG channel, ULONG source);
    RESULT TuneDvbt(TuneRequest* request, ULONG size);
    RESULT TuneDvbs(TuneRequest* request, ULONG size);
    // Entering FM or analog TV (nothing while it is current): DVB-T's input
    // released, then the analog input's source; 17 when the router refuses.
    RESULT RouteAnalog(ULONG standard);
    RESULT TuneAnalog(TuneRequest* request, ULONG size, ULONG standard);
    void SetDecoderWord(ULONG id, ULONG value);

    const SatTerrestrialClass& m_class;
    ULONG m_pathIndex;
    CBoardConfig* m_boardConfig;
    CComponentDirectory* m_directory;
    COsServicesBase* m_osServices;
    FrontEndParts m_parts;
    CInputRouter* m_router;
    CClockManager* m_clock;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    CBusInterface* m_regulatorBus;     // owned
    CTrvx* m_decoder;                  // owned
    CTunerBase* m_tuner;               // owned
    CRqt3190* m_satTuner;              // owned
    COnChipIfDemod* m_analogDemod;     // owned
    ULONG m_currentStandard;
    UCHAR m_region;
    ULONG m_standards;
    bool m_satellite;
    UCHAR m_switchPin;
    ULONG m_switchPolarity;
    ULONG m_fmLockLevel;
    ULONG m_powerState;
    ULONG m_initialised;
    OfdmTuneRequest m_dvbtRequest;
    SatelliteTuneRequest m_dvbsRequest;
    ULONG m_tsMode;
    DemodBoardConfig m_demodBoard;
    SatTunerConfig m_satConfig;
    FrontEndConfig m_config;
    TunerConfig m_tunerConfig;
};
