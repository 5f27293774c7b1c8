// The RQT6021 front ends of the 5631 boards (types 70, 74, 71 and 73): an
// RQT6021 silicon tuner (revision A, else the earlier revision's driver)
// with the bridge's on-chip analog IF demodulator and one digital
// demodulator (8VSB/QAM A with its second register file, 8VSB/QAM C, the
// RQD8620S for ISDB-T, or for type 73 the TRVX channel decoder in DVB-T
// mode or the microcode-loaded DMB-TH demodulator). Built from the type
// code, each finds its chips in the board configuration: the path's tuner,
// digital demodulator, audio decoder and analog demodulator records. All
// I2C chips are reached through one address mux of their bus handles.
//
// Unlike the front ends configured from the tuner record they have no
// worker: construction ends with a synchronous whole power-up. When the
// standard changes, a tune routes the bridge's inputs (channel 0 the analog
// input: 5 analog TV, 1 FM, 0 off; channel 1 the transport stream: 0x100 the
// demodulator, 0 off) and drives the switch pin; a refused route answers RES_NOT_INITIALIZED
// and keeps the standard. Any power change forgets the standard, so the next
// tune routes again. FM status comes from the path's audio decoder.
//
// The four types differ only in data: one Rqt6021OnChipClass row each
// (Rqt6021OnChipFrontEnds.h).
//
// Option bytes (the tuner record's kind-2 settings block; a count of 0 or
// 255 keeps every default):
//   0  standards, rebuilt from 0: bit 5 analog TV, bit 4 FM, then by type:
//      70, 74, 73 bit 1 DVB-T, bit 0 ATSC, bit 6 ATSC digital cable (73: a
//      byte of 0 gives DMB-TH, FM and analog TV); 71 bit 7 ISDB-T;
//   1  bits 0-5 the switch pin (32-63: none); with a valid pin, 70 and 73:
//      FM and TV levels := bit 6, digital level := bit 7; 74: digital level
//      := bit 7 (FM and TV take its inverse);
//   2  bits 1, 2-3, 4, 5 to the tuner record; 74: bit 7 the demodulator's
//      flag byte;
//   3  the demodulator's reset line (above 31: none);
//   4  74: the demodulator's power-down line (above 31: none).
// Setting under "Parameters": "FmLockLevel" (300000, type 73 500000;
// written back when missing).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/DemodBoardConfig.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frontends/FrontEndParts.h"
#include "driver/tuners/TunerConfig.h"

class CTunerBase;
class CDigitalDemod;
class CAnalogIfDemod;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CInputRouter;
class CBusInterface;
class CDeviceInterface;
class CI2cAddressMux;
struct FrontEndTypeServices;

// The digital demodulators of the types.
enum : UCHAR {
    RQT6021_OC_DEMOD_VSB_A = 0,          // CVsbDemodA at the address and address + 2
    RQT6021_OC_DEMOD_VSB_C = 1,          // CVsbDemodC
    RQT6021_OC_DEMOD_RQD8620S = 2,       // CRqd8620s
    RQT6021_OC_DEMOD_TRVX_OR_DMBTH = 3,  // CTrvx for DVB-T, else CMicrocodeDemod for DMB-TH
};

// How option byte 0 builds the standards.
enum : UCHAR {
    RQT6021_OC_STANDARDS_ATSC = 0,       // bits 5, 4, 1, 0, 6 (70, 74)
    RQT6021_OC_STANDARDS_ISDBT = 1,      // bits 5, 4, 7 (71)
    RQT6021_OC_STANDARDS_DMBTH = 2,      // as ATSC; a byte of 0 gives 0x430 (73)
};

// How a valid switch pin's option bits 6-7 set the levels.
enum : UCHAR {
    RQT6021_OC_PINS_SPLIT = 0,           // FM and TV := bit 6, digital := bit 7
    RQT6021_OC_PINS_DIGITAL = 1,         // digital := bit 7; FM and TV its inverse
    RQT6021_OC_PINS_NONE = 2,            // the pin only (driven by the scan)
};

// The level a tune drives on the switch pin.
enum : UCHAR {
    RQT6021_OC_PIN_NONE = 0,
    RQT6021_OC_PIN_FM,
    RQT6021_OC_PIN_TV,
    RQT6021_OC_PIN_DIGITAL,
    RQT6021_OC_PIN_NOT_DIGITAL,          // the inverse of the digital level
};

constexpr UCHAR RQT6021_OC_NO_CHANNEL = 0xFF;
constexpr ULONG RQT6021_OC_STANDARD_NONE = 0xFFFFFFFF;

// One input-router step: channel := source.
struct Rqt6021OnChipRouteStep {
    UCHAR Channel;       // RQT6021_OC_NO_CHANNEL: no step
    ULONG Source;
};

// What a tune of one standard does when the standard changes: the first
// step only when the previous standard is one of FromStandards, then the
// second step, then the switch pin.
struct Rqt6021OnChipRoute {
    ULONG Standard;
    ULONG FromStandards;
    Rqt6021OnChipRouteStep First;
    Rqt6021OnChipRouteStep Then;
    UCHAR Pin;           // RQT6021_OC_PIN_*
};

constexpr ULONG RQT6021_OC_ROUTES = 4;

struct Rqt6021OnChipClass {
    USHORT Type;
    ULONG DefaultStandards;
    UCHAR StandardRule;        // RQT6021_OC_STANDARDS_*
    ULONG DigitalStandards;    // the standards served by the digital demodulator
    UCHAR DigitalDemod;        // RQT6021_OC_DEMOD_*
    ULONG DigitalDemodKind;    // TUNER_DIGITAL_DEMOD_* for the tuner record
    UCHAR PinRule;             // RQT6021_OC_PINS_*
    UCHAR PinLevels[3];        // FM, analog TV, digital by default
    DemodBoardConfig DemodBoard;
    ULONG FmLockLevel;         // default of "FmLockLevel"
    bool TunerBits45Default;   // option byte 2 bits 4 and 5 default to 1 when absent
    bool ReportsStandard;      // GetCurrentStandard answers
    bool AnalogSettling150;    // 28-byte analog TV answers get 150 ms
    bool DvbtParameter24;      // every DVB-T tune sets demodulator parameter 24 to 0
    ULONG AntennaStandard;     // 0: the tune's standard goes to SetAntennaPower
    Rqt6021OnChipRoute Routes[RQT6021_OC_ROUTES];
};

class CRqt6021OnChipFrontEnd : public CFrontEnd {
public:
    // Deletes the chips, the second demodulator handle and the parts.
    ~CRqt6021OnChipFrontEnd() override;

    TunerStandardMask GetSupportedStandards() override;
    RESULT GetCurrentStandard(ULONG* standard) override;
    RESULT Initialize() override;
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
    USHORT Type() const { return m_class.Type; }
    ULONG CurrentStandard() const { return m_currentStandard; }
    UCHAR SwitchPin() const { return m_switchPin; }
    UCHAR PinLevel(ULONG which) const { return m_pinLevels[which]; }
    const TunerConfig& TunerRecord() const { return m_tunerConfig; }
    const DemodBoardConfig& DemodBoard() const { return m_demodBoard; }
    const FrontEndConfig& ChipConfig() const { return m_config; }
    CTunerBase* Tuner() const { return m_tuner; }
    CDigitalDemod* DigitalDemod() const { return m_digitalDemod; }
    CAnalogIfDemod* AnalogDemod() const { return m_analogDemod; }
    CI2cAddressMux* AddressMux() const { return m_parts.AddressMux; }
    CInputRouter* InputRouter() const { return m_router; }
    ULONG FmLockLevel() const { return m_fmLockLevel; }

protected:
    CRqt6021OnChipFrontEnd(const Rqt6021OnChipClass& type, const FrontEndTypeServices& services);

private:
    bool Construct(const FrontEndTypeServices& services);
    void ApplyOptions();
    bool BuildDigitalDemod();
    bool BuildAnalogPart();
    // The route and pin of a changed standard; RES_NOT_INITIALIZED when the router refuses.
    RESULT Route(const Rqt6021OnChipRoute& route);
    // The router steps of a route alone (17 when the router refuses).
    RESULT RouteInputs(const Rqt6021OnChipRoute& route);
    const Rqt6021OnChipRoute* RouteOf(ULONG standard) const;
    UCHAR Level(UCHAR pin) const;

    const Rqt6021OnChipClass& m_class;
    ULONG m_pathIndex;
    CBoardConfig* m_boardConfig;
    CComponentDirectory* m_directory;
    COsServicesBase* m_osServices;
    FrontEndParts m_parts;
    CInputRouter* m_router;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    CBusInterface* m_secondDemodBus;   // type 70's second register file; owned
    CDigitalDemod* m_digitalDemod;
    CTunerBase* m_tuner;
    CAnalogIfDemod* m_analogDemod;
    ULONG m_currentStandard;
    ULONG m_standards;
    UCHAR m_switchPin;
    UCHAR m_pinLevels[3];
    ULONG m_fmLockLevel;
    DemodBoardConfig m_demodBoard;
    ULONG m_partMask;
    ULONG m_status;
    FrontEndConfig m_config;
    TunerConfig m_tunerConfig;
};
