// The TRVX channel decoder: a demodulator block inside the 5631 bridge with a
// DVB-T core and a DVB-S core that share clocks, a control register, two
// transport-stream ports, a firmware memory behind a 128 KiB window and a
// bank of timers. One object serves one standard, fixed at construction:
// mode 0 the DVB-T core (TrvxDvbt.cpp), mode 1 the DVB-S core
// (TrvxDvbs.cpp). This file's .cpp holds what both modes share: register and
// firmware-memory access, the firmware download, the control register, the
// output routing and port clocks, the timers and the status dispatch.
//
// Every register access goes through the register bus given at construction
// (4-byte bus address, 4 data bytes). A register write returns the bus
// result, and the first failing step ends a sequence.
//
// Results beside the shared codes: 0x10223001 the parameter record is not
// set up, 0x10223002 a bad argument, a bad firmware list or a failed step,
// 0x10223003 an unsupported mode or no free timer unit.
#pragma once

#include "driver/demods/DigitalDemod.h"

class CBusInterface;
struct FirmwareImage;

constexpr RESULT RES_TRVX_NO_RECORD = 0x10223001;
constexpr RESULT RES_TRVX_BAD_ARGUMENT = 0x10223002;
constexpr RESULT RES_TRVX_UNSUPPORTED = 0x10223003;

enum : ULONG {
    TRVX_MODE_DVBT = 0,
    TRVX_MODE_DVBS = 1,
};

// Parameter ids of the decoder beside the shared FE_PARAM_* ones.
enum : ULONG {
    TRVX_PARAM_HIERARCHY = 16,     // DVB-T hierarchy: 0..3 alpha none, 1, 2, 4
    TRVX_PARAM_OUTPUT_PORT = 24,   // transport-stream interface: 0 port A, 1 port B
};

constexpr ULONG TRVX_TIMER_UNITS = 4;
constexpr ULONG TRVX_NO_TIMER = 0xFFFFFFFF;
// An acquisition's span on the timer: 5,000,000 counts (10 per microsecond).
constexpr ULONG TRVX_ACQUISITION_COUNTS = 5000000;

// Settings under "Parameters".
#define TRVX_SETTING_QUALITY_LOCK_LEVEL "TRVX_QualityLock_Level"
#define TRVX_SETTING_OFFSET "OFFSET_IN"
constexpr ULONG TRVX_QUALITY_LOCK_LEVEL_DEFAULT = 10;
constexpr ULONG TRVX_OFFSET_SETTING_DEFAULT = 7;

// The firmware the DVB-T set-up loads: two block lists of the image table,
// each with the offset its block addresses are placed at (address x 2 +
// offset in the firmware memory).
struct TrvxFirmwareList {
    ULONG ImageId;
    ULONG Offset;
};
constexpr ULONG TRVX_FIRMWARE_LIST_COUNT = 2;
extern const TrvxFirmwareList TRVX_FIRMWARE_BLOCKS[TRVX_FIRMWARE_LIST_COUNT];

// DVB-T parameter record.
struct TrvxDvbtRecord {
    ULONG Flags;            // bit 0 set up, bit 2 spectrum inverted
    ULONG DecoderClock;     // Hz
    ULONG Constellation;    // 0 automatic, 2 QPSK, 3 16-QAM, 4 64-QAM
    ULONG Hierarchy;        // 0 automatic, 1 none, 2..4 alpha 1, 2, 4
    ULONG CodeRateA;        // 0 automatic, 1, 2, 3, 5, 7
    ULONG CodeRateB;
};

// DVB-S parameter record.
struct TrvxDvbsRecord {
    ULONG Flags;            // bit 0 set up
    ULONG DecoderClock;     // Hz
    ULONG SymbolRate;       // the rate programmed, symbols per second
};

class CTrvx : public CDigitalDemod {
public:
    // With a null bus, services or registry the object stays inert: no delay
    // object, no settings; it answers 40.
    CTrvx(ULONG mode, const DemodBoardConfig* board, COsServicesBase* osServices,
          CRegistrySettings* registry, CBusInterface* bus);
    ~CTrvx() override;

    RESULT Reset() override;
    RESULT StartAcquisition() override;
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override;
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    // The shared stub: 0, nothing done.
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    RESULT SetTsOutput(bool on) override;
    RESULT EnableOutput(bool on) override;
    // Standard 2 only (else RES_NOT_SUPPORTED), mode 1 or 2 (else RES_NOT_INITIALIZED); no register traffic.
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;
    RESULT SetPowerState(bool on) override;

    // Moves this core's transport stream to port 0 (A) or 1 (B), moving the
    // other core off that port.
    RESULT SelectTsOutput(ULONG port);
    // The port clock fields of the routing register (argument 1 from the
    // DVB-T set-up, 0 from the DVB-S set-up).
    RESULT SetTsClocks(ULONG argument);

    // Register words at rising addresses; the first failing access ends the
    // run and is returned.
    RESULT WriteWords(ULONG address, ULONG count, const ULONG* values);
    RESULT ReadWords(ULONG address, ULONG count, ULONG* values);
    // Firmware-memory words through the 128 KiB window: the page register is
    // switched at each page boundary and restored at the end, failure or not.
    RESULT WriteFirmwareMemory(ULONG address, ULONG count, const ULONG* values);
    RESULT ReadFirmwareWord(ULONG address, ULONG* value);
    // Writes the control register and records its hold bit.
    RESULT WriteControl(ULONG value);

    // The DVB-S timer units.
    RESULT StartTimer(ULONG unit, ULONG counts);
    RESULT StopTimer(ULONG unit);
    RESULT TimerExpired(ULONG unit, bool* expired);

    ULONG Mode() const { return m_mode; }
    ULONG TimerIndex() const { return m_timerIndex; }
    ULONG QualityLockLevel() const { return m_qualityLockLevel; }
    UCHAR OffsetSetting() const { return m_offsetSetting; }
    bool RecordSetUp() const { return m_record != nullptr; }

private:
    // Where the words of a write come from: host words or an image's bytes.
    struct WordSource {
        const ULONG* Words;
        const FirmwareImage* Image;
        ULONG First;
        ULONG At(ULONG i) const;
    };

    RESULT WriteWord(ULONG address, ULONG value);
    RESULT ReadWord(ULONG address, ULONG* value);
    // Read-modify-write: value = (value & ~clear) | set.
    RESULT ModifyWord(ULONG address, ULONG clear, ULONG set);
    RESULT ModifyFirmwareWord(ULONG address, ULONG clear, ULONG set);
    RESULT WriteFirmwareWord(ULONG address, ULONG value);
    RESULT WriteFirmwareSource(ULONG address, ULONG count, const WordSource& source);
    RESULT FillWords(ULONG address, ULONG count, ULONG value);
    RESULT WriteControlStep(ULONG step);
    RESULT DownloadFirmware();
    // Reads and writes back the output enables and routing, clearing the
    // enable of this core's port first when asked (power off).
    RESULT RewriteOutputs(bool releaseOwnPort);
    bool Inert() const { return !m_bus || !m_delay; }
    void Sleep(LONG ms);

    // DVB-T (TrvxDvbt.cpp).
    RESULT DvbtReset();
    RESULT DvbtClockBlock();
    RESULT DvbtSetParameter(ULONG id, ULONG value);
    RESULT DvbtGetParameter(ULONG id, ULONG* out);
    RESULT DvbtProgramTps();
    RESULT DvbtSetAutomatic(ULONG id, ULONG value);
    RESULT DvbtSetIf(ULONG frequency);
    RESULT DvbtWriteOffsetWord(ULONG word);
    RESULT DvbtSetInversion(ULONG value);
    RESULT DvbtSetBandwidth(ULONG value);
    RESULT DvbtReadBandwidth(ULONG* hz);
    RESULT DvbtSetOffsetSwitch(ULONG value);
    RESULT DvbtStartAcquisition();
    RESULT DvbtLockState(ULONG* state);
    void DvbtStrength(ULONG* strength);
    RESULT DvbtQuality(ULONG* quality);
    RESULT DvbtOffsetClass(ULONG* out);
    RESULT DvbtSetPowerState(bool on);

    // DVB-S (TrvxDvbs.cpp).
    RESULT DvbsReset();
    RESULT DvbsCoreSetup();
    void DvbsDiseqcSetup();
    void DvbsTimerSetup();
    RESULT DvbsSetParameter(ULONG id, const VOID* value, ULONG size);
    RESULT DvbsGetParameter(ULONG id, ULONG* out);
    RESULT DvbsRestartPulse();
    RESULT DvbsSetSymbolRate(ULONG ksps);
    RESULT DvbsSetInversion(ULONG value);
    RESULT DvbsSetCodeRate(ULONG value);
    RESULT DvbsSetTone(const VOID* value, ULONG size);
    RESULT DvbsSendDiseqc(const VOID* value, ULONG size);
    RESULT DvbsStartAcquisition();
    RESULT DvbsLockState(ULONG* state);
    void DvbsStrength(ULONG* strength);
    void DvbsQuality(ULONG* quality);
    RESULT DvbsSetPowerState(bool on);
    RESULT CheckTimerUnit(ULONG unit) const;

    TrvxDvbtRecord* Dvbt() const;
    TrvxDvbsRecord* Dvbs() const;

    DemodBoardConfig m_board;
    COsServicesBase* m_osServices;
    CRegistrySettings* m_registry;
    COsDelay* m_delay;
    CBusInterface* m_bus;
    ULONG m_mode;
    UCHAR m_offsetSetting;
    ULONG m_offsetSwitch;
    ULONG m_flags;
    ULONG m_timerIndex;
    PVOID m_record;
    ULONG m_timerInUse[TRVX_TIMER_UNITS];
    ULONG m_timerCompare[TRVX_TIMER_UNITS];
    TrvxDvbtRecord m_dvbt;
    TrvxDvbsRecord m_dvbs;
    ULONG m_holdBit;
    ULONG m_bandwidth;
    ULONG m_if;
    ULONG m_frequency;
    ULONG m_dvbtPort;
    ULONG m_dvbsPort;
    ULONG m_burstMode;
    ULONG m_qualityLockLevel;
    ULONG m_powerState;
};
