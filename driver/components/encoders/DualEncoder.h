// The encoder of board sub-type 5: one channel of a two-channel MPEG encoder
// chip. Each of the two paths the chip serves builds its own object; the two
// find each other in ENCODER_PAIR_TABLE by the chip's reset pin. Channel 0
// (the master) owns the chip's reset and reads its firmware version on a
// short-lived thread after each reset; both channels talk to the chip through
// its I2C mailbox, one transaction at a time under the pair's busy flag. The
// chip is configured at each start from the properties the streaming side
// set, sending only what changed since the last start.
//
// Parameters: byte 0 bit 0 the channel, bits 5-6 the command-set variant,
// bit 7 the byte order of the mailbox poll; byte 1 the reset pin (the pairing
// key); byte 2 bits 0-6 the enable pin and bit 7 its polarity (set: active
// low). A pin of 32 or more, or one whose byte is missing, is never driven.
//
// The output of a running channel is a program stream carried in 188-byte
// transport packets; FilterBuffer takes the packet headers out.
#pragma once

#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/encoders/EncoderPairTable.h"
#include "driver/components/encoders/TsRepacker.h"
#include "driver/frame/os/TimerCallback.h"

class CGpio;
class COsDelay;
class COsServicesBase;
class COsSpinLock;
class COsThread;
class CSerialBus;

// Mailbox command ids the encoder sends.
enum : UCHAR {
    DUAL_ENCODER_CMD_READY = 0x00,
    DUAL_ENCODER_CMD_START = 0x01,
    DUAL_ENCODER_CMD_STOP = 0x02,
    DUAL_ENCODER_CMD_OUTPUT_FORMAT = 0x0C,
    DUAL_ENCODER_CMD_BITRATE = 0x0E,
    DUAL_ENCODER_CMD_WIDTH = 0x10,
    DUAL_ENCODER_CMD_HEIGHT = 0x12,
    DUAL_ENCODER_CMD_FILTER_2 = 0x14,
    DUAL_ENCODER_CMD_STANDARD = 0x18,
    DUAL_ENCODER_CMD_RATE_MODE = 0x1A,
    DUAL_ENCODER_CMD_FRAME_RATE = 0x1C,
    DUAL_ENCODER_CMD_FILTER_FLAG = 0x24,
    DUAL_ENCODER_CMD_VARIANT_28 = 0x28,
    DUAL_ENCODER_CMD_VARIANT_2C = 0x2C,
    DUAL_ENCODER_CMD_VARIANT_2E = 0x2E,
    DUAL_ENCODER_CMD_VARIANT_36 = 0x36,
    DUAL_ENCODER_CMD_VERSION = 0xFC, // the version byte index takes the channel's place
};

// Values of the output-format capability word (property 3): 2 by default;
// 4 sets the flag of command 0x0C.
enum : ULONG {
    DUAL_ENCODER_OUTPUT_FORMAT_DEFAULT = 2,
    DUAL_ENCODER_OUTPUT_FORMAT_FLAGGED = 4,
};

// Kinds of SendCommand's data.
enum : ULONG {
    DUAL_ENCODER_ONE_BYTE = 1,
    DUAL_ENCODER_TWO_BYTES = 2,
};

// Result of a set command whose answer maps to chip code 11.
constexpr RESULT DUAL_ENCODER_RESULT_REJECTED = 8;

class CDualEncoder : public CEncoderBase, public CTimerCallback {
public:
    static constexpr ULONG PIN_LIMIT = 32;
    static constexpr ULONG NO_PIN = 0xFFFF;
    static constexpr ULONG VERSION_MAJOR = 5;
    static constexpr ULONG BUSY_WAITS = 1000;
    static constexpr LONG BUSY_WAIT_MS = 10;
    static constexpr ULONG POLLS = 20;
    static constexpr LONG MAILBOX_STEP_MS = 10;
    static constexpr ULONG READY_WAITS = 500;
    static constexpr ULONG READY_TRIES = 4;
    static constexpr LONG READY_TRY_MS = 20;
    static constexpr ULONG COMMAND_SENDS = 9;
    static constexpr LONG COMMAND_RETRY_MS = 80;
    static constexpr LONG RESET_SETTLE_MS = 100;
    static constexpr LONG RESET_PULSE_MS = 40;
    static constexpr LONG VERSION_DELAY_MS = 3000;
    static constexpr LONG CONFIGURE_PAUSE_MS = 100;

    // Status RES_NOT_INITIALIZED without every argument, without its OS objects or parameter
    // pointer, or without a free pair record; a master then resets the chip
    // (SetState 1) and keeps that result as its status.
    CDualEncoder(const EncoderConfig* config, CSerialBus* bus, CGpio* gpio, COsServicesBase* services);
    // Waits for the master's reset to finish, joins the version thread,
    // leaves the pair record.
    ~CDualEncoder() override;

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
    RESULT FilterBuffer(EncoderBufferRecord* record) override;

    // This encoder creates no timer.
    void OnTimer() override {}

    // One mailbox transaction (DualEncoderMailbox.cpp): 0; RES_WRITE_ONLY for a retried
    // flag above 1; RES_INVALID_ARG for bad arguments or an id the table does not know; 18
    // for a refused id (nothing is sent); 13 when the pair stays busy; a bus
    // failure's code; a set command's mapped chip result; RES_NO_RESOURCE when the
    // repeated transaction gets no matching answer either.
    RESULT SendCommand(UCHAR command, ULONG retried, ULONG kind, UCHAR* data);
    // Forgets what was sent (so the next start sends everything), clears the
    // restart request and switches the enable line off; full also restores
    // the requested settings.
    void ResetSettings(bool full);
    // Sends the settings that differ from the last sent ones.
    RESULT Configure();
    RESULT SetEnable(bool on);
    RESULT ReadFirmwareVersion();
    // RES_NULL_ARG without a delay object; waits up to 5 s for the master's reset.
    RESULT WaitMasterReady();
    static void VersionThread(PVOID context);

    ULONG Status() const { return m_status; }
    ULONG Channel() const { return m_channel; }
    ULONG PairIndex() const { return m_pairIndex; }
    ULONG ResetPin() const { return m_resetPin; }
    ULONG EnablePin() const { return m_enablePin; }
    // The pair's firmware version (0 unread or version 0, 0xFFFF failed).
    ULONG FirmwareVersion() const;

private:
    EncoderPairRecord* Pair() const { return EncoderPairTable_Get(m_pairIndex); }
    bool NewFirmware() const;
    // Claims the pair's busy flag, waiting 10 ms at a time: false when it
    // stays held for BUSY_WAITS waits.
    bool ClaimBusy();
    void ReleaseBusy();
    // A start or stop command, repeated after 80 ms pauses until it succeeds.
    RESULT SendRepeated(UCHAR command);
    RESULT ResetChip();
    ULONG CurrentValue(ULONG propertyId) const;

    UCHAR m_address;
    ULONG m_channel;
    ULONG m_pairIndex;
    ULONG m_status;
    ULONG m_resetPin;
    ULONG m_activeLow;
    ULONG m_enablePin;
    UCHAR m_pollOrder;
    UCHAR m_variant;
    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_services;
    COsDelay* m_delay;
    COsSpinLock* m_lock;
    COsThread* m_thread;
    ULONG m_state;
    ULONG m_powerState;
    ULONG m_streamKind;
    ULONG m_videoStandard;
    ULONG m_streamState;
    ULONG m_streamParameters[2];
    ULONG m_restartRequest;

    // Requested settings (properties).
    struct Settings {
        ULONG RateMode;
        ULONG OutputFormat;
        ULONG Filter2;     // property 57
        ULONG BitRate;
        ULONG PeakBitRate;
        ULONG PictureSize;
        ULONG AudioBitRate;
        ULONG Filter;      // property 56
    } m_settings;

    // What the chip was last sent.
    struct Sent {
        ULONG OutputFormat;
        UCHAR StandardCode;
        UCHAR FilterFlag;
        ULONG Filter2;
        ULONG RateMode;
        ULONG BitRate;
        ULONG PictureSize;
    } m_sent;

    TsRepackerState m_repacker;
};

CEncoderBase* DualEncoder_Create(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* services);
