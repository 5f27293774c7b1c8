// The RQT2131 silicon tuner of front-end type 52: a double-conversion tuner
// whose first local oscillator (LO1) moves the input (48 to 1000 MHz) up to a
// first IF near 1217.5 MHz and whose second (LO2) brings that down to the
// output IF of 45.75 MHz. Both are fractional-N synthesisers on a 16 MHz
// reference. The driver places the first IF so that neither synthesiser runs
// at or beside a whole multiple of the reference whose spur would fall into
// the first IF passband (the exclusion zones), programs both and waits for
// lock and for the chip's ready bit.
//
// Behind the tuner sit an analog IF demodulator (analog TV and FM) and the
// 8VSB/QAM demodulator D (ATSC and QAM cable); the driver switches between
// them, and reports digital status from demodulator D. A plain class: the
// front end calls it directly and deletes it (it owns its delay object).
//
// Register traffic keeps a copy of the 32 registers: a change goes to the
// copy, then a range of the copy is written; reads refresh the copy. A bus
// result below 9 counts as success, 9 and above is returned as the failure.
//
// Setting under "Parameters", read at construction (nothing written back):
// "RQT2131_BlankVideo" (default 1): non-zero blanks the picture while an
// analog channel is tuned.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/tuners/Rqt2131Registers.h"
#include "driver/tuners/TunerConfig.h"

class CSerialBus;
class CGpio;
class CVideoDecoderAdapter;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;
class CAnalogIfDemod;
class CVsbDemodD;

#define RQT2131_SETTINGS_SUBKEY "Parameters"
#define RQT2131_BLANK_VIDEO_SETTING "RQT2131_BlankVideo"

constexpr ULONG RQT2131_STANDARD_NONE = 0xFFFFFFFF;

constexpr ULONG RQT2131_REFERENCE_HZ = 16000000;
constexpr ULONG RQT2131_FIRST_IF_HZ = 1217500000;
constexpr ULONG RQT2131_FIRST_IF_BANDWIDTH_HZ = 18000000;
constexpr ULONG RQT2131_OUTPUT_IF_HZ = 45750000;
constexpr ULONG RQT2131_LO1_STEP_HZ = 250000;
constexpr ULONG RQT2131_LO2_STEP_HZ = 62500;
constexpr ULONG RQT2131_LO1_GUARD_HZ = 511;
constexpr ULONG RQT2131_LO2_GUARD_HZ = 191;
constexpr ULONG RQT2131_MIN_INPUT_HZ = 48000000;
constexpr ULONG RQT2131_MAX_INPUT_HZ = 1000000000;
// The ranges the synthesisers can hold.
constexpr ULONG RQT2131_LO1_MIN_HZ = 1225000000;
constexpr ULONG RQT2131_LO1_MAX_HZ = 2270000000u;
constexpr ULONG RQT2131_LO2_MIN_HZ = 1140000000;
constexpr ULONG RQT2131_LO2_MAX_HZ = 1220000000;

constexpr ULONG RQT2131_BAND_EDGE_COUNT = 19;
// A tune adds at most 18 zones (six in each of the three passes); merging
// only makes fewer.
constexpr ULONG RQT2131_ZONE_CAPACITY = 18;
constexpr UCHAR RQT2131_NO_ZONE = 0xFF;

// The synthesiser block: constants and the current tune, Hz.
struct Rqt2131Synth {
    ULONG Reference;
    ULONG Input;              // the input frequency of the last TunePll
    ULONG Lo1;                // what LO1 really produces (0: not programmed)
    ULONG FirstIfCenter;
    ULONG FirstIfRequest;     // the first IF that puts LO1 on its grid nearest to the input
    ULONG FirstIfBandwidth;
    ULONG Lo2;
    ULONG OutputIf;
    ULONG Lo1Step;
    ULONG Lo2Step;
    ULONG Lo1Guard;
    ULONG Lo2Guard;
};

// One exclusion zone: a closed interval of first-IF values.
struct Rqt2131Zone {
    ULONG Low;
    ULONG High;
    UCHAR Next;               // the following zone in its list, or RQT2131_NO_ZONE
};

// The zones in use, sorted by their lower edge, in a fixed store.
struct Rqt2131ZoneStore {
    ULONG Count;
    UCHAR UsedHead;
    UCHAR FreeHead;           // records given back by merging
    UCHAR HandedOut;          // records of the store handed out so far
    Rqt2131Zone Records[RQT2131_ZONE_CAPACITY];
};

class CRqt2131 : public CPoolObject {
public:
    // The configuration gives the tuner address; the tuner record's analog
    // IF demodulator pointer and demodulator D (vsbDemod, null when the
    // front end has none) are the demodulators behind the tuner. Everything
    // is borrowed; the delay object is made here. Without bus, services or
    // registry the object keeps only the pointers and is not ready.
    CRqt2131(const FrontEndConfig* config, const TunerConfig* tunerConfig, CVsbDemodD* vsbDemod,
             CSerialBus* bus, CGpio* gpio, CVideoDecoderAdapter* video,
             COsServicesBase* osServices, CRegistrySettings* registry);
    // Deletes the delay object.
    ~CRqt2131() override;

    // Whether construction had its services and made its delay object.
    bool Ready() const { return m_ready != 0; }

    // Checks the chip id (17 outside 0x3B..0x3F), writes the start-up image,
    // reads the registers back, derives the VCO band edges from the
    // calibration value and leaves set-up mode 3.
    RESULT Initialize();
    // Request of standard 1 (8 bytes), 16 or 32 (16 bytes): the tune of that
    // standard; RES_INVALID_ARG for a shorter request, 0 without action for another
    // standard; RES_NULL_ARG without bus, delay object or request.
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard);
    RESULT TuneAnalogTv(const AnalogTuneRequest* request);
    RESULT TuneFmRadio(const AnalogTuneRequest* request);
    RESULT TuneVsbQam(const AtscTuneRequest* request);
    // Places the input at the output IF: 9 outside 48..1000 MHz or with
    // synthesiser values out of range, else 0 or the failed transfer.
    RESULT TunePll(ULONG frequencyHz);
    // Set-up mode 1 (analog TV and FM), 2 (8VSB, 64-QAM) or 3 (256-QAM),
    // then the start and the ready wait; RES_BUS_FAILURE when the chip never got ready,
    // RES_INVALID_ARG for another mode.
    RESULT ApplyStandardSetup(ULONG mode);
    // (Start and) wait for the ready bit, 100 x 10 ms at most; RES_BUS_FAILURE without it.
    RESULT WaitReady(bool start);

    // The exclusion zones of the current input, the zones' store and the
    // first IF chosen around them.
    void AddSpurZones();
    void AddExclusionZone(ULONG low, ULONG high);
    ULONG ChooseFirstIf(ULONG request) const;
    // What a synthesiser produces for a target on a step grid: its integer
    // and 13-bit fraction, and the frequency that these really give.
    static void CalcLo(ULONG target, ULONG step, ULONG* lo, ULONG* integer, ULONG* fraction);
    // x snapped to a step grid that restarts at every multiple of 16 MHz.
    static ULONG Snap(ULONG x, ULONG step);

    // Demodulator D's status: kinds 1 and 4 lock, 2 strength (100 - quality
    // below 71, else 0), 8 quality; 62 another kind; RES_NOT_INITIALIZED without output or
    // demodulator D; RES_BUS_FAILURE when it cannot be read.
    RESULT GetStatus(ULONG kind, ULONG* out);
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record);
    // 0 powers up (demodulators, chip, re-tune of the remembered request of
    // the current standard); 1 to 3 stand the chip by and sleep the analog
    // IF demodulator; other states 0.
    RESULT SetPowerState(ULONG state);

    // Registers first..first+count-1 of the copy in one transfer; 9 beyond
    // register 0x1F.
    RESULT WriteRegisters(UCHAR first, UCHAR count);
    // One register into value; RES_NULL_ARG for a null value.
    RESULT ReadRegister(UCHAR reg, UCHAR* value);
    // All 32 registers into the copy.
    RESULT ReadAllRegisters();
    // A DWORD under "Parameters": 0 read, 23 not read (out holds the
    // default), RES_NULL_ARG for a null name or output or without registry.
    RESULT ReadSetting(PCSTR name, ULONG* out, ULONG def);

    // What the owner and the tests look at.
    UCHAR Register(ULONG index) const { return index < RQT2131_REGISTER_COUNT ? m_regs[index] : 0; }
    const Rqt2131Synth& Synth() const { return m_synth; }
    ULONG BandEdge(ULONG k) const { return k < RQT2131_BAND_EDGE_COUNT ? m_bandEdges[k] : 0; }
    ULONG ZoneCount() const { return m_zones.Count; }
    // The zones in list order; false past the last.
    bool Zone(ULONG index, ULONG* low, ULONG* high) const;
    ULONG CurrentStandard() const { return m_standard; }
    ULONG SetupMode() const { return m_setupMode; }
    ULONG BlankVideo() const { return m_blankVideo; }
    CAnalogIfDemod* AnalogDemod() const { return m_analog; }
    CVsbDemodD* VsbDemod() const { return m_vsb; }
    // The input frequency of the last tune.
    ULONG CurrentFrequency() const { return m_synth.Input; }

private:
    // The register copy's own entry; reads refresh it.
    RESULT RefreshRegister(UCHAR reg) { return ReadRegister(reg, &m_regs[reg]); }
    RESULT WriteRegister(UCHAR reg) { return WriteRegisters(reg, 1); }
    // Clears the copy's ready bit and polls it; RES_BUS_FAILURE without it.
    RESULT PollReady();
    void ResetSynth();
    void ComputeBandEdges();
    void ClearZones();
    UCHAR TakeZoneRecord();
    // The wider zones around the spurs for an input close to a multiple of
    // the reference.
    void AddWideSpurZones();
    // Polls the lock bits: three locked readings in a row; false after 100.
    RESULT WaitSynthLock(bool* locked);
    // The digital set-up's gain step from the level read back.
    RESULT AdjustDigitalGain(ULONG band);
    bool SetupStepApplies(UCHAR idRule) const;
    // Demodulator D asleep in analog mode: RES_NO_RESOURCE when it does not sleep.
    RESULT SleepVsbDemod();
    // The analog IF demodulator awake in a reception mode.
    void WakeAnalogDemod(ULONG standard);
    // The end of an analog TV tune: the picture back and the mute released.
    void EndAnalogTune();
    void Sleep(ULONG ms);

    CSerialBus* m_bus;
    CVideoDecoderAdapter* m_video;
    COsServicesBase* m_osServices;
    COsDelay* m_delay;
    CRegistrySettings* m_registry;
    UCHAR m_address;
    TunerConfig m_config;
    CAnalogIfDemod* m_analog;
    CVsbDemodD* m_vsb;
    UCHAR m_regs[RQT2131_REGISTER_COUNT];
    Rqt2131Synth m_synth;
    Rqt2131ZoneStore m_zones;
    ULONG m_bandEdges[RQT2131_BAND_EDGE_COUNT];
    AnalogTuneRequest m_analogRequest;
    AnalogTuneRequest m_fmRequest;
    AtscTuneRequest m_atscRequest;
    ULONG m_standard;
    ULONG m_setupMode;
    ULONG m_blankVideo;
    ULONG m_ready;
};
