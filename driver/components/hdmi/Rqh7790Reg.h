// The lowest layer of the RQH7790 driver: one function per chip feature,
// reached by number through RQH7790_REGISTER_OPS (94 entries), each taking
// the instance number first (only instance 0 exists). It owns the paged
// register access, the identification, the interrupt flag and enable banks
// with their event table, the EDID memory and the hot-plug expander, and
// reports chip events to the device library through the event callback.
//
// The layer has no lock of its own: the device library calls it only while
// it holds its instance semaphore. Results are the layer's own 32-bit codes
// (RQH7790_REG_*), 0 for success.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// Error codes.
enum : ULONG {
    RQH7790_REG_UNKNOWN_CHIP = 0x8823A001,
    RQH7790_REG_BAD_INSTANCE = 0x8823A005,
    RQH7790_REG_BAD_PARAMETER = 0x8823A009,
    RQH7790_REG_NOT_OPEN = 0x8823A00F,
    RQH7790_REG_NULL_POINTER = 0x8823A010,
    RQH7790_REG_NOT_SUPPORTED = 0x8823A013, // callers treat it as success
    RQH7790_REG_ALREADY_OPEN = 0x8823A014,
    RQH7790_REG_READ_FAILED = 0x8823A017,
    RQH7790_REG_WRITE_FAILED = 0x8823A018,
};

constexpr ULONG RQH7790_INSTANCE_COUNT = 1;

// One I2C transfer: a register offset as one-byte sub-address and count
// data bytes. The callbacks return 0 on success.
struct Rqh7790Transfer {
    UCHAR Device; // 8-bit I2C address
    UCHAR Register;
    UCHAR Count;
    UCHAR* Data;
};
typedef RESULT (*Rqh7790I2cCallback)(Rqh7790Transfer* transfer);
// A chip event (RQH7790_EVENT_*) with its argument, to the device library.
typedef RESULT (*Rqh7790EventCallback)(ULONG event, UCHAR argument);
typedef RESULT (*Rqh7790DelayCallback)(ULONG ms);

// Chip events: the bits of the interrupt flag registers, and the events the
// layer reports of its own.
enum : ULONG {
    RQH7790_EVENT_STATUS = 11,       // input status (0x1120) changed
    RQH7790_EVENT_INFOFRAME_C = 12,
    RQH7790_EVENT_INFOFRAME_B = 13,
    RQH7790_EVENT_INFOFRAME_A = 14,
    RQH7790_EVENT_AVI = 15,
    RQH7790_EVENT_PACKET_1 = 16,
    RQH7790_EVENT_AUDIO_INFOFRAME = 17,
    RQH7790_EVENT_PACKET_3 = 18,
    RQH7790_EVENT_PORT_B = 19,
    RQH7790_EVENT_PORT_A = 20,
    RQH7790_EVENT_INPUT_ACTIVITY = 21,
    RQH7790_EVENT_TRACKING = 22,
    RQH7790_EVENT_23 = 23,
    RQH7790_EVENT_PACKET_STATUS = 24,
    RQH7790_EVENT_25 = 25,
    RQH7790_EVENT_PORT_C = 26,
    RQH7790_EVENT_PORT_D = 27,
    RQH7790_EVENT_GAMUT = 28,
    RQH7790_EVENT_COLOUR_DEPTH = 30,
    RQH7790_EVENT_AUDIO_LAYOUT = 31, // from the periodic check
    RQH7790_EVENT_ROW5 = 32,
    RQH7790_EVENT_NONE = 33,
};

// Six status registers x eight bits, most significant bit first: 0x0E, 0x0F,
// 0x10, 0x12, 0x13, 0x14.
constexpr ULONG RQH7790_INTERRUPT_ROWS = 6;
extern const ULONG RQH7790_INTERRUPT_EVENTS[RQH7790_INTERRUPT_ROWS * 8];
// Rate code (1 to 7) * 128 / 1000 of each sample rate; entry 0 unused.
extern const ULONG RQH7790_AUDIO_CLOCK_TABLE[8];

// The further outputs of a timing measurement (slot 18).
struct Rqh7790TimingRecord {
    UCHAR LineFlag;  // 0x1C bit 7
    UCHAR FieldFlag; // 0x19 bit 7
    UCHAR SyncFlag;  // 0x1E bit 7
    UCHAR Counters[20]; // 0x20-0x33
};

// Slot 46: the audio packet fields of 0x1101-0x1104.
struct Rqh7790AudioPacketConfig {
    UCHAR Head;    // flags ORed into 0x1101 (bit 7 and bits 1-0)
    UCHAR Layout;  // 0..31: 0x1101 bits 6-2
    UCHAR Low;     // flags ORed into 0x1101
    UCHAR Second;  // 0x1102
    UCHAR Bits[8]; // 0x1103 bit 7 down to bit 0, set when non-zero
    UCHAR Top[3];  // 0x1104 bits 7, 6, 5, set when non-zero
};

// Slot 24: values 0 and 1 go to 0xA7-0xA9 (each up to 4095), 2 to 5 to
// 0xAD-0xB2, 6 and 10 to 0xBF-0xC1 (up to 2047); 7 to 9 are checked only.
constexpr ULONG RQH7790_OUTPUT_WINDOW_VALUES = 11;
// Slot 25: values 0 and 1 to 0xAA-0xAC (up to 4095), 2 to 9 to 0xB3-0xBE
// (up to 2047).
constexpr ULONG RQH7790_FREE_RUN_VALUES = 10;
constexpr ULONG RQH7790_COLOUR_MATRIX_VALUES = 15;
constexpr ULONG RQH7790_CAPABILITY_WORDS = 11;
constexpr ULONG RQH7790_PORTS = 4;
constexpr ULONG RQH7790_EDID_CHECKSUMS = 5;

// The table: 94 entries, every one taking the instance number first. The
// entries that only refuse (0x8823A013) share one routine.
struct Rqh7790RegisterOps {
    RESULT (*Open)(ULONG inst, UCHAR address, Rqh7790I2cCallback write, Rqh7790I2cCallback read,
                   Rqh7790EventCallback event, Rqh7790DelayCallback delay);   // 0
    RESULT (*Close)(ULONG inst);                                              // 1
    RESULT (*GetVersion)(ULONG inst, ULONG* version);                         // 2
    RESULT (*HandleInterrupt)(ULONG inst);                                    // 3
    RESULT (*ReportEventState)(ULONG inst, ULONG event);                      // 4
    RESULT (*PeriodicCheck)(ULONG inst);                                      // 5
    RESULT (*SetInterruptEnable)(ULONG inst, ULONG event, ULONG on);          // 6
    RESULT (*SetInputMode)(ULONG inst, UCHAR b, UCHAR mode, UCHAR c, UCHAR d); // 7
    RESULT (*Slot8)(ULONG inst);
    RESULT (*Slot9)(ULONG inst);
    RESULT (*Slot10)(ULONG inst);
    RESULT (*Slot11)(ULONG inst);
    RESULT (*Slot12)(ULONG inst);
    RESULT (*SetOutputClock)(ULONG inst, UCHAR flag, UCHAR value);            // 13
    RESULT (*SetOutputBus)(ULONG inst, UCHAR flag, UCHAR a, UCHAR b, UCHAR c); // 14
    RESULT (*Slot15)(ULONG inst);
    RESULT (*Slot16)(ULONG inst);
    RESULT (*Slot17)(ULONG inst);
    RESULT (*MeasureTiming)(ULONG inst, ULONG* field, USHORT* line, USHORT* sync,
                            Rqh7790TimingRecord* record);                     // 18
    RESULT (*CheckInputColour)(ULONG inst, UCHAR* colour);                    // 19
    RESULT (*SetAudioPassThrough)(ULONG inst, UCHAR on);                      // 20
    RESULT (*SetColourMatrix)(ULONG inst, ULONG mode, const SHORT* values);   // 21
    RESULT (*SetOutputTotals)(ULONG inst, USHORT a, USHORT b, USHORT c, USHORT d); // 22
    RESULT (*SetOutputSyncFlags)(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4,
                                 UCHAR f5);                                   // 23
    RESULT (*SetOutputWindow)(ULONG inst, const USHORT* values);              // 24
    RESULT (*SetFreeRunWindow)(ULONG inst, const USHORT* values);             // 25
    RESULT (*SetOutputSyncPosition)(ULONG inst, USHORT a, USHORT b);         // 26
    RESULT (*GetOutputStatus)(ULONG inst, UCHAR* flags, USHORT* a, USHORT* b); // 27
    RESULT (*SetOutputSyncDelay)(ULONG inst, UCHAR a, UCHAR b);               // 28
    RESULT (*SetOutputLevels)(ULONG inst, USHORT a, USHORT b, USHORT c);      // 29
    RESULT (*SetSamplingPhase)(ULONG inst, UCHAR a, UCHAR b);                 // 30
    RESULT (*SetBlankLevels)(ULONG inst, USHORT a, USHORT b, USHORT c, USHORT d); // 31
    RESULT (*SetOutputEnable)(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4,
                              UCHAR mode);                                    // 32
    RESULT (*SetUpsampling)(ULONG inst, UCHAR a, UCHAR b);                    // 33
    RESULT (*SetChromaMode)(ULONG inst, UCHAR a, UCHAR b);                    // 34
    RESULT (*SetOutputFormat)(ULONG inst, UCHAR a, UCHAR b, UCHAR c);         // 35
    RESULT (*SetSyncOutput)(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4,
                            UCHAR f5, UCHAR f6, UCHAR last);                  // 36
    RESULT (*SetAudioOutput)(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d); // 37
    RESULT (*SetClockOutput)(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR e); // 38
    RESULT (*Slot39)(ULONG inst);
    RESULT (*Slot40)(ULONG inst);
    RESULT (*Slot41)(ULONG inst);
    RESULT (*Slot42)(ULONG inst);
    RESULT (*Slot43)(ULONG inst);
    RESULT (*SetPortSelect)(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4); // 44
    RESULT (*SetUpdateHold)(ULONG inst, UCHAR flag);                          // 45
    RESULT (*SetAudioPacket)(ULONG inst, const Rqh7790AudioPacketConfig* config); // 46
    RESULT (*SetPixelRepetition)(ULONG inst, UCHAR value);                    // 47
    RESULT (*Slot48)(ULONG inst);
    RESULT (*SetAudioPath)(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d);   // 49
    RESULT (*SetAudioDelay)(ULONG inst, UCHAR value);                         // 50
    RESULT (*SetAudioPathBit)(ULONG inst, UCHAR flag);                        // 51
    RESULT (*GetInputStatus)(ULONG inst, ULONG* status);                      // 52
    RESULT (*GetPacketStatus)(ULONG inst, ULONG* status);                     // 53
    RESULT (*GetTmdsCounters)(ULONG inst, ULONG* first, ULONG* second);       // 54
    RESULT (*Slot55)(ULONG inst);
    RESULT (*GetErrorCounters)(ULONG inst, USHORT* first, USHORT* second);    // 56
    RESULT (*GetErrorStatus)(ULONG inst, UCHAR* value);                       // 57
    RESULT (*GetErrorStatus2)(ULONG inst, UCHAR* value);                      // 58
    RESULT (*SetAudioClockMode)(ULONG inst, UCHAR a, UCHAR b);                // 59
    RESULT (*SetAudioFifoLevel)(ULONG inst, UCHAR value);                     // 60
    RESULT (*GetAudioFifoStatus)(ULONG inst, ULONG* value);                   // 61
    RESULT (*Slot62)(ULONG inst);
    RESULT (*SetHdmiConfig)(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3); // 63
    RESULT (*SetAudioMute)(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d);   // 64
    RESULT (*SetAudioMuteMode)(ULONG inst, UCHAR a, UCHAR b, UCHAR c);        // 65
    RESULT (*SetChannelStatusMask)(ULONG inst, const UCHAR* bytes);           // 66
    RESULT (*SetChannelStatusMode)(ULONG inst, UCHAR value);                  // 67
    RESULT (*SetChannelStatus)(ULONG inst, const UCHAR* bytes);               // 68
    RESULT (*SetPacketFilter)(ULONG inst, UCHAR value);                       // 69
    RESULT (*SetPacketFilterTypes)(ULONG inst, const UCHAR* bytes);           // 70
    RESULT (*SetAudioChannelMap)(ULONG inst, UCHAR a, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3,
                                 UCHAR g0, UCHAR g1, UCHAR g2);               // 71
    RESULT (*GetPacketHeaders)(ULONG inst, USHORT* counter, UCHAR* headers);  // 72
    RESULT (*ReadPacket)(ULONG inst, ULONG type, UCHAR* b0, UCHAR* b1, UCHAR* b2, UCHAR* b3,
                         UCHAR* rest);                                        // 73
    RESULT (*ReadInfoFrameA)(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body);  // 74
    RESULT (*ReadInfoFrameB)(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body);  // 75
    RESULT (*ReadInfoFrameC)(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body);  // 76
    RESULT (*ReadGamutPacket)(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body); // 77
    RESULT (*SetControlBits)(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d, UCHAR e, UCHAR f,
                             UCHAR g, UCHAR h);                               // 78
    RESULT (*GetCapabilities)(ULONG inst, ULONG* words);                      // 79
    RESULT (*SetAudioOutputConfig)(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3,
                                   UCHAR f4);                                 // 80
    RESULT (*GetAudioOutputStatus)(ULONG inst, UCHAR* bytes);                 // 81
    RESULT (*Write)(ULONG inst, USHORT reg, UCHAR count, const UCHAR* data);  // 82
    RESULT (*Read)(ULONG inst, USHORT reg, UCHAR count, UCHAR* data);         // 83
    RESULT (*GetPortClock)(ULONG inst, ULONG selector, ULONG* value);         // 84
    RESULT (*GetAudioFormat)(ULONG inst, UCHAR* flag, UCHAR* rate);           // 85
    RESULT (*SetEdidConfig)(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d);  // 86
    RESULT (*LoadEdid)(ULONG inst, const UCHAR* image, const USHORT* addresses,
                       const UCHAR* checksums, UCHAR offset);                 // 87
    RESULT (*GetColourDepth)(ULONG inst, UCHAR* high, UCHAR* low);            // 88
    RESULT (*SetPowerMode)(ULONG inst, ULONG mode);                           // 89
    RESULT (*SetFreeRun)(ULONG inst, ULONG mode, ULONG format);               // 90
    RESULT (*Reidentify)(ULONG inst, ULONG on);                               // 91
    RESULT (*InterruptPending)(ULONG inst, ULONG* pending);                   // 92
    RESULT (*SetHotPlugMask)(ULONG inst, UCHAR mask);                         // 93
};

static_assert(sizeof(Rqh7790RegisterOps) == 94 * sizeof(PVOID), "94 entries");
static_assert(offsetof(Rqh7790RegisterOps, LoadEdid) == 87 * sizeof(PVOID), "LoadEdid in 87");
static_assert(offsetof(Rqh7790RegisterOps, SetControlBits) == 78 * sizeof(PVOID),
              "SetControlBits in 78");

extern const Rqh7790RegisterOps RQH7790_REGISTER_OPS;

// The layer's own record of instance 0 (cleared at Close and by the reset).
struct Rqh7790RegInstance {
    ULONG Open;
    ULONG Page; // RQH7790_PAGE_UNKNOWN until selected
    UCHAR Address;
    Rqh7790I2cCallback WriteCallback;
    Rqh7790I2cCallback ReadCallback;
    Rqh7790EventCallback EventCallback;
    Rqh7790DelayCallback DelayCallback;
    ULONG Version;
    UCHAR PageWriteFailed;
    UCHAR LastAudioLayout;
    UCHAR AudioClockCorrection; // 0, or RQH7790_ACR_ACTIVE
    UCHAR LastInputStatus;      // 0x1120 bits 6-2
    UCHAR PeriodicCalls;        // 8-bit
};

// Empties the record (driver unload, tests).
void Rqh7790Reg_Reset();
// For tests and the tools: the record of an instance (null beyond 0).
const Rqh7790RegInstance* Rqh7790Reg_Instance(ULONG inst);

// Every entry under its own name.
RESULT Rqh7790Reg_Open(ULONG inst, UCHAR address, Rqh7790I2cCallback write,
                       Rqh7790I2cCallback read, Rqh7790EventCallback event,
                       Rqh7790DelayCallback delay);
RESULT Rqh7790Reg_Close(ULONG inst);
RESULT Rqh7790Reg_GetVersion(ULONG inst, ULONG* version);
RESULT Rqh7790Reg_HandleInterrupt(ULONG inst);
RESULT Rqh7790Reg_ReportEventState(ULONG inst, ULONG event);
RESULT Rqh7790Reg_PeriodicCheck(ULONG inst);
RESULT Rqh7790Reg_SetInterruptEnable(ULONG inst, ULONG event, ULONG on);
RESULT Rqh7790Reg_SetInputMode(ULONG inst, UCHAR b, UCHAR mode, UCHAR c, UCHAR d);
RESULT Rqh7790Reg_NotSupported(ULONG inst);
RESULT Rqh7790Reg_MeasureTiming(ULONG inst, ULONG* field, USHORT* line, USHORT* sync,
                                Rqh7790TimingRecord* record);
RESULT Rqh7790Reg_CheckInputColour(ULONG inst, UCHAR* colour);
RESULT Rqh7790Reg_SetColourMatrix(ULONG inst, ULONG mode, const SHORT* values);
RESULT Rqh7790Reg_SetUpsampling(ULONG inst, UCHAR a, UCHAR b);
RESULT Rqh7790Reg_SetUpdateHold(ULONG inst, UCHAR flag);
RESULT Rqh7790Reg_SetPixelRepetition(ULONG inst, UCHAR value);
RESULT Rqh7790Reg_GetInputStatus(ULONG inst, ULONG* status);
RESULT Rqh7790Reg_GetPacketStatus(ULONG inst, ULONG* status);
RESULT Rqh7790Reg_ReadPacket(ULONG inst, ULONG type, UCHAR* b0, UCHAR* b1, UCHAR* b2, UCHAR* b3,
                             UCHAR* rest);
RESULT Rqh7790Reg_ReadInfoFrameA(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body);
RESULT Rqh7790Reg_ReadInfoFrameB(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body);
RESULT Rqh7790Reg_ReadInfoFrameC(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body);
RESULT Rqh7790Reg_SetControlBits(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d, UCHAR e,
                                 UCHAR f, UCHAR g, UCHAR h);
RESULT Rqh7790Reg_GetCapabilities(ULONG inst, ULONG* words);
RESULT Rqh7790Reg_Write(ULONG inst, USHORT reg, UCHAR count, const UCHAR* data);
RESULT Rqh7790Reg_Read(ULONG inst, USHORT reg, UCHAR count, UCHAR* data);
RESULT Rqh7790Reg_GetAudioFormat(ULONG inst, UCHAR* flag, UCHAR* rate);
RESULT Rqh7790Reg_LoadEdid(ULONG inst, const UCHAR* image, const USHORT* addresses,
                           const UCHAR* checksums, UCHAR offset);
RESULT Rqh7790Reg_SetPowerMode(ULONG inst, ULONG mode);
RESULT Rqh7790Reg_SetFreeRun(ULONG inst, ULONG mode, ULONG format);
RESULT Rqh7790Reg_Reidentify(ULONG inst, ULONG on);
RESULT Rqh7790Reg_InterruptPending(ULONG inst, ULONG* pending);
RESULT Rqh7790Reg_SetHotPlugMask(ULONG inst, UCHAR mask);

// The other setters and getters, by the entry they fill.
RESULT Rqh7790Reg_SetOutputClock(ULONG inst, UCHAR flag, UCHAR value);
RESULT Rqh7790Reg_SetOutputBus(ULONG inst, UCHAR flag, UCHAR a, UCHAR b, UCHAR c);
RESULT Rqh7790Reg_SetAudioPassThrough(ULONG inst, UCHAR on);
RESULT Rqh7790Reg_SetOutputTotals(ULONG inst, USHORT a, USHORT b, USHORT c, USHORT d);
RESULT Rqh7790Reg_SetOutputSyncFlags(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4, UCHAR f5);
RESULT Rqh7790Reg_SetOutputWindow(ULONG inst, const USHORT* v);
RESULT Rqh7790Reg_SetFreeRunWindow(ULONG inst, const USHORT* v);
RESULT Rqh7790Reg_SetOutputSyncPosition(ULONG inst, USHORT a, USHORT b);
RESULT Rqh7790Reg_GetOutputStatus(ULONG inst, UCHAR* flags, USHORT* a, USHORT* b);
RESULT Rqh7790Reg_SetOutputSyncDelay(ULONG inst, UCHAR a, UCHAR b);
RESULT Rqh7790Reg_SetOutputLevels(ULONG inst, USHORT a, USHORT b, USHORT c);
RESULT Rqh7790Reg_SetSamplingPhase(ULONG inst, UCHAR a, UCHAR b);
RESULT Rqh7790Reg_SetBlankLevels(ULONG inst, USHORT a, USHORT b, USHORT c, USHORT d);
RESULT Rqh7790Reg_SetOutputEnable(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4, UCHAR mode);
RESULT Rqh7790Reg_SetChromaMode(ULONG inst, UCHAR a, UCHAR b);
RESULT Rqh7790Reg_SetOutputFormat(ULONG inst, UCHAR a, UCHAR b, UCHAR c);
RESULT Rqh7790Reg_SetSyncOutput(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4, UCHAR f5, UCHAR f6, UCHAR last);
RESULT Rqh7790Reg_SetAudioOutput(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d);
RESULT Rqh7790Reg_SetClockOutput(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR e);
RESULT Rqh7790Reg_SetPortSelect(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4);
RESULT Rqh7790Reg_SetAudioPacket(ULONG inst, const Rqh7790AudioPacketConfig* c);
RESULT Rqh7790Reg_SetAudioPath(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d); // b unused
RESULT Rqh7790Reg_SetAudioDelay(ULONG inst, UCHAR value);
RESULT Rqh7790Reg_SetAudioPathBit(ULONG inst, UCHAR flag);
RESULT Rqh7790Reg_GetTmdsCounters(ULONG inst, ULONG* first, ULONG* second);
RESULT Rqh7790Reg_GetErrorCounters(ULONG inst, USHORT* first, USHORT* second);
RESULT Rqh7790Reg_GetErrorStatus(ULONG inst, UCHAR* value);
RESULT Rqh7790Reg_GetErrorStatus2(ULONG inst, UCHAR* value);
RESULT Rqh7790Reg_SetAudioClockMode(ULONG inst, UCHAR a, UCHAR b);
RESULT Rqh7790Reg_SetAudioFifoLevel(ULONG inst, UCHAR value);
RESULT Rqh7790Reg_GetAudioFifoStatus(ULONG inst, ULONG* value);
RESULT Rqh7790Reg_SetHdmiConfig(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3);
RESULT Rqh7790Reg_SetAudioMute(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d);
RESULT Rqh7790Reg_SetAudioMuteMode(ULONG inst, UCHAR a, UCHAR b, UCHAR c);
RESULT Rqh7790Reg_SetChannelStatusMask(ULONG inst, const UCHAR* bytes);
RESULT Rqh7790Reg_SetChannelStatusMode(ULONG inst, UCHAR value);
RESULT Rqh7790Reg_SetChannelStatus(ULONG inst, const UCHAR* bytes);
RESULT Rqh7790Reg_SetPacketFilter(ULONG inst, UCHAR value);
RESULT Rqh7790Reg_SetPacketFilterTypes(ULONG inst, const UCHAR* bytes);
RESULT Rqh7790Reg_SetAudioChannelMap(ULONG inst, UCHAR a, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR g0, UCHAR g1, UCHAR g2);
RESULT Rqh7790Reg_GetPacketHeaders(ULONG inst, USHORT* counter, UCHAR* headers);
RESULT Rqh7790Reg_ReadGamutPacket(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body);
RESULT Rqh7790Reg_SetAudioOutputConfig(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4);
RESULT Rqh7790Reg_GetAudioOutputStatus(ULONG inst, UCHAR* bytes);
RESULT Rqh7790Reg_GetPortClock(ULONG inst, ULONG selector, ULONG* value);
RESULT Rqh7790Reg_SetEdidConfig(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d);
RESULT Rqh7790Reg_GetColourDepth(ULONG inst, UCHAR* high, UCHAR* low);

// Internal pieces the entries share (RQH7790 register layer files only).
// The instance record of a valid, open instance, or the refusal code.
RESULT Rqh7790Reg_Use(ULONG inst, Rqh7790RegInstance** out);
// One-byte register helpers over the paged access.
RESULT Rqh7790Reg_WriteByte(ULONG inst, USHORT reg, UCHAR value);
RESULT Rqh7790Reg_ReadByte(ULONG inst, USHORT reg, UCHAR* value);
// Read, keep the bits outside mask, put value's bits inside mask, write:
// a field of the register set to a value.
RESULT Rqh7790Reg_Update(ULONG inst, USHORT reg, UCHAR mask, UCHAR value);
// Read, keep the bits of keep, OR in the whole value, write: the register
// becomes the kept bits OR the arguments, as the chip's setters combine them.
RESULT Rqh7790Reg_Keep(ULONG inst, USHORT reg, UCHAR keep, UCHAR value);
// Selects the flag or enable bank.
RESULT Rqh7790Reg_SelectBank(ULONG inst, UCHAR bank);
// The port summary: bit n for port n with cable and clock, bit 4 while the
// input is active.
RESULT Rqh7790Reg_PortSummary(ULONG inst, UCHAR* summary);
// Packs two 12-bit values into three bytes: low(a), high nibbles, low(b).
void Rqh7790Reg_PackPair(USHORT a, USHORT b, UCHAR* out);

constexpr UCHAR RQH7790_ACR_ACTIVE = 3;
constexpr UCHAR RQH7790_SUMMARY_INPUT_ACTIVE = 0x10;

static_assert(offsetof(Rqh7790RegisterOps, MeasureTiming) == 18 * sizeof(PVOID), "MeasureTiming in 18");
static_assert(offsetof(Rqh7790RegisterOps, SetPortSelect) == 44 * sizeof(PVOID), "slot 44");
static_assert(offsetof(Rqh7790RegisterOps, GetInputStatus) == 52 * sizeof(PVOID), "slot 52");
static_assert(offsetof(Rqh7790RegisterOps, SetHdmiConfig) == 63 * sizeof(PVOID), "slot 63");
static_assert(offsetof(Rqh7790RegisterOps, ReadPacket) == 73 * sizeof(PVOID), "slot 73");
static_assert(offsetof(Rqh7790RegisterOps, Write) == 82 * sizeof(PVOID), "Write in 82");
static_assert(offsetof(Rqh7790RegisterOps, SetHotPlugMask) == 93 * sizeof(PVOID), "slot 93");
