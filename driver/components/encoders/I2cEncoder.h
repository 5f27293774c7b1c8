// The encoder of board sub-type 0: one MPEG encoder chip on the path's I2C
// bus, driven by one-byte commands and register writes, and supervised while
// it runs by a 250 ms timer that restarts it after errors and adapts a noise
// filter to the picture noise the chip measures.
//
// Parameters: byte 0 (default 1) chooses the output-select levels and the
// late register 0xF6, byte 1 (default 1) whether the output-select lines on
// GPIO 17 and 23 are driven at all.
//
// The supervision tick runs in the timer's DPC. It shares with the other
// threads only the words of TickShared (ordered accesses); every state change
// deletes the timer (which waits for a running tick) before it talks to the
// chip.
#pragma once

#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/encoders/I2cEncoderSettings.h"
#include "driver/frame/os/TimerCallback.h"

class CGpio;
class COsDelay;
class COsServicesBase;
class COsTimer;
class CSerialBus;

class CI2cEncoder : public CEncoderBase, public CTimerCallback {
public:
    static constexpr ULONG PROBE_ATTEMPTS = 5;
    static constexpr LONG PROBE_WAIT_MS = 50;
    static constexpr ULONG WRITE_ATTEMPTS = 5;
    static constexpr LONG POLL_MS = 50;
    static constexpr ULONG MAX_POLLS = 100;
    static constexpr ULONG TICK_MS = 250;
    static constexpr ULONG VERSION_BYTES = 12;
    static constexpr ULONG NO_COMMAND = 6; // the last command before the first one

    // Probes the chip with up to five one-byte writes of 0x00, 50 ms apart;
    // the first acknowledged one makes it present. Without every argument,
    // or without a delay object, it stays absent.
    CI2cEncoder(const EncoderConfig* config, CSerialBus* bus, CGpio* gpio, COsServicesBase* services);
    ~CI2cEncoder() override;

    RESULT GetVersion(ULONG* major, ULONG* minor) override;
    RESULT GetState(ULONG* state) override;
    RESULT SetState(ULONG state) override;
    RESULT GetPowerState(ULONG* state) override;
    RESULT SetPowerState(ULONG state) override;
    RESULT QueryUnsupported(PVOID argument) override;
    RESULT GetPropertyInfo(ULONG reserved, ULONG propertyId, ULONG size,
                           EncoderPropertyInfo* info) override;
    RESULT GetProperty(ULONG propertyId, ULONG size, PVOID value) override;
    RESULT SetProperty(ULONG propertyId, ULONG size, PCVOID value) override;
    RESULT SetStreamParameters(ULONG first, ULONG second) override;
    RESULT SetStreamState(ULONG value) override;
    RESULT SetVideoStandard(ULONG standard) override;
    RESULT GetStatusWord(USHORT* word) override;

    // The supervision tick (DISPATCH_LEVEL).
    void OnTimer() override;

    bool Present() const { return m_present; }
    ULONG ChipVersion() const { return Load(m_shared.Version); }
    const I2cEncoderDerived& Derived() const { return m_derived; }

private:
    // Words the tick reads while the callers' threads may write them.
    struct TickShared {
        LONG volatile Format;
        LONG volatile StreamState;
        LONG volatile RestartRequest;
        LONG volatile Version;
        LONG volatile LastCommand;
        LONG volatile FilterRequest;
        LONG volatile PictureSize;
        LONG volatile StandardClass;
    };
    static ULONG Load(const LONG volatile& word) { return (ULONG)ReadAcquire(&word); }
    static void Store(LONG volatile& word, ULONG value) { WriteRelease(&word, (LONG)value); }

    // Chip protocol. Every transfer holds the chip lock; a memory read holds
    // it from its request to its answer, so that no transfer of another
    // thread (the supervision tick runs in a DPC beside the callers)
    // comes between them and the chip answers the request it was asked.
    RESULT Send(const UCHAR* bytes, ULONG length);
    // Writes reg (regLength bytes), then reads length bytes of answer.
    RESULT Ask(const UCHAR* reg, ULONG regLength, UCHAR* answer, ULONG length);
    // A write followed by a status-word check: RES_WRITE_FAILED when the write fails, 20
    // when the word cannot be read or has the error bit.
    RESULT WriteChecked(const UCHAR* bytes, ULONG length);
    RESULT ReadStatusByte(UCHAR* status);
    RESULT ReadStatusWord(USHORT* word);
    RESULT ReadMemory(const UCHAR* request, ULONG length, UCHAR answer[4]);
    // Reads the version when it is not known yet: 23 on a bus failure.
    RESULT EnsureVersion();
    // The waiting command: sends c (skipped when the chip is already in the
    // state it asks for) and, with wait, polls the status word every 50 ms
    // until done (24 on the error bit).
    RESULT Command(UCHAR command, bool wait);
    RESULT SelectOutput(bool on);
    RESULT SetOutputHold(ULONG on);

    // Settings (I2cEncoder.cpp).
    void ResetSettings();
    void ResetFilterAdaptation();
    void Recompute();
    ULONG CurrentValue(ULONG propertyId) const;
    void DeleteTimer();
    // The chip set-up before every start (I2cEncoderConfigure.cpp).
    RESULT Configure();

    // Supervision (I2cEncoderSupervision.cpp).
    void Restart();
    void CheckPatch(ULONG elapsedMs);
    void AdaptFilter();
    void UpdateStrength(ULONG level);
    void UpdateKernel(ULONG level);

    CSerialBus* m_bus;
    KSPIN_LOCK m_chipLock;
    CGpio* m_gpio;
    COsServicesBase* m_services;
    COsDelay* m_delay;
    COsTimer* m_timer;
    UCHAR m_address;
    ULONG m_parameter0;
    ULONG m_parameter1;
    bool m_present;
    LONG volatile m_state;
    ULONG m_powerState;
    ULONG m_videoStandard;
    ULONG m_streamParameters[2];
    I2cEncoderRequest m_request;
    I2cEncoderDerived m_derived;
    TickShared m_shared;
    ULONG m_outputHold;
    // Supervision state: the tick's own, reset while no timer runs.
    ULONG m_ticks;
    ULONG m_errorCount;
    ULONG m_restartPending;
    ULONG m_patchPending;
    ULONG m_filterLevel;
    ULONG m_filterState;
    ULONG m_lastStrength;
    ULONG m_lastKernel;
    ULONG m_last77;
};

CEncoderBase* I2cEncoder_Create(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                COsServicesBase* services);
