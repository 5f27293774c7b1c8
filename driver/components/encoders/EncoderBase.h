// The interface of the MPEG encoder components.
//
// A capture path with an encoder component (type 0x400) holds one object of
// this class, made at card start by CreateEncoder (EncoderVariants.h) from the
// board's encoder records. The streaming side's MPEG filters and pins walk it
// through its states and read and write its numbered properties; the path
// manager switches its power; the analog tuner state reports the tuning
// standard once a retune has settled.
//
// Every operation returns the shared result codes; an object that did not
// come up answers 17.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

// What the board set-up hands CreateEncoder, from the component's record and
// its settings block of kind 0x400.
struct EncoderConfig {
    ULONG SubType;           // 0 single-channel I2C, 5 dual-channel, 128 pins only
    UCHAR DeviceAddress;     // 8-bit I2C address of the encoder chip
    UCHAR ParameterCount;
    const UCHAR* Parameters; // the settings payload (owned by the board configuration)
};

// Encoder states (slots 2 and 3): bit values.
enum : ULONG {
    ENCODER_STATE_RESET = 1,
    ENCODER_STATE_STOPPED = 2,
    ENCODER_STATE_READY = 8,
    ENCODER_STATE_PAUSED = 16,
    ENCODER_STATE_RUNNING = 32,
    ENCODER_STATE_STOPPED_AFTER_RUN = 64,
    ENCODER_STATE_TRANSITION = 128, // reported while a state change is in progress
};

// Tuning standards of SetStreamState (slot 11).
enum : ULONG {
    ENCODER_TUNING_RADIO = 16,
    ENCODER_TUNING_ANALOG_TV = 32,
};

// Power states (slot 5).
enum : ULONG {
    ENCODER_POWER_ON = 0,
    ENCODER_POWER_OFF = 3,
};

// Kinds of EncoderPropertyInfo.
enum : ULONG {
    ENCODER_PROPERTY_RANGE = 1,
    ENCODER_PROPERTY_LIST = 2,
    ENCODER_PROPERTY_MASK = 4,
};

// Property ids.
enum : ULONG {
    ENCODER_PROPERTY_STREAM_KIND = 1,    // mask of the stream kinds below
    ENCODER_PROPERTY_CAPS_2 = 2,         // fixed capability words
    ENCODER_PROPERTY_CAPS_3 = 3,
    ENCODER_PROPERTY_BITRATE_MODE = 50,  // 1 constant, 2 variable average, 4 variable peak
    ENCODER_PROPERTY_BITRATE = 51,       // bit/s
    ENCODER_PROPERTY_PEAK_BITRATE = 52,  // bit/s
    ENCODER_PROPERTY_PICTURE_SIZE = 53,  // code: 1, 2, 4, 8
    ENCODER_PROPERTY_FILTER = 56,
    ENCODER_PROPERTY_FILTER_2 = 57,
    ENCODER_PROPERTY_AUDIO_BITRATE = 103, // bit/s
    ENCODER_PROPERTY_STRUCTURE_N = 150,
    ENCODER_PROPERTY_STRUCTURE_FLAG = 151,
    ENCODER_PROPERTY_STRUCTURE_M = 152,
};

// Stream kinds: property 1's values and the bits of its mask. One vocabulary
// with the MPEG filters and pins: the audio filter asks for 4, the video
// filter for 8.
enum : ULONG {
    ENCODER_STREAM_PS = 0x1,  // program stream
    ENCODER_STREAM_TS = 0x2,  // transport stream
    ENCODER_STREAM_AES = 0x4, // audio elementary stream
    ENCODER_STREAM_VES = 0x8, // video elementary stream
};

// The 32-byte description of one encoder property. For a list the caller
// first asks with a null list pointer and a count of 0 to learn the count,
// then again with a list of that many u32 values.
struct EncoderPropertyInfo {
    ULONG Kind;          // ENCODER_PROPERTY_RANGE, _LIST or _MASK
    ULONG Unused1;
    ULONG Minimum;       // the minimum, the mask, or (with the next word) the list pointer
    ULONG Maximum;
    ULONG Step;          // the step, or the list count
    ULONG Current;
    ULONG Default;
    ULONG Unused2;

    // The list pointer that words 2 and 3 carry for a list property.
    ULONG* ListPointer() const {
        ULONG* list;
        RtlCopyMemory(&list, reinterpret_cast<const UCHAR*>(this) + LIST_OFFSET, sizeof(list));
        return list;
    }
    void SetListPointer(ULONG* list) {
        RtlCopyMemory(reinterpret_cast<UCHAR*>(this) + LIST_OFFSET, &list, sizeof(list));
    }
    static constexpr ULONG LIST_OFFSET = 8;
};

constexpr ULONG ENCODER_PROPERTY_INFO_SIZE = 32;
static_assert(sizeof(EncoderPropertyInfo) == ENCODER_PROPERTY_INFO_SIZE);
static_assert(offsetof(EncoderPropertyInfo, Minimum) == EncoderPropertyInfo::LIST_OFFSET);
static_assert(sizeof(ULONG*) == 2 * sizeof(ULONG), "the list pointer fills words 2 and 3");

// One buffer of encoder output handed to FilterBuffer. The MPEG pin passes
// its discontinuity count as the sequence number (0 after each start): a
// larger number than the last one seen means data was lost in between.
struct EncoderBufferRecord {
    ULONG Length;         // bytes of data
    ULONG OutputLength;   // bytes left after filtering (written by the encoder)
    PUCHAR Data;
    ULONG SequenceNumber;
};

class CEncoderBase : public CPoolObject {
public:
    // Slot 0: the deleting destructor.
    ~CEncoderBase() override = default;

    // 1. major and minor version of the encoder.
    virtual RESULT GetVersion(ULONG* major, ULONG* minor) = 0;
    // 2, 3. The state (ENCODER_STATE_*); SetState answers RES_INVALID_ARG for a value that
    // is no state.
    virtual RESULT GetState(ULONG* state) = 0;
    virtual RESULT SetState(ULONG state) = 0;
    // 4, 5. 0 working, 3 off (the path manager also passes the device's
    // power state).
    virtual RESULT GetPowerState(ULONG* state) = 0;
    virtual RESULT SetPowerState(ULONG state) = 0;
    // 6. RES_NULL_ARG for null, else RES_NOT_SUPPORTED (RES_NOT_INITIALIZED first when not usable).
    virtual RESULT QueryUnsupported(PVOID argument) = 0;
    // 7. Fills the record of a property when size is 32 (reserved is passed
    // as 0 and ignored): RES_NULL_ARG for a null record or size 0, RES_INVALID_ARG for an id the
    // encoder does not have or another size (nothing is filled then).
    virtual RESULT GetPropertyInfo(ULONG reserved, ULONG propertyId, ULONG size,
                                   EncoderPropertyInfo* info) = 0;
    // 8, 9. A property's u32 value: RES_NULL_ARG for size 0 or a null pointer, RES_INVALID_ARG for
    // another size than 4 or an unknown id. A set value is stored; the chip
    // gets it at the next start.
    virtual RESULT GetProperty(ULONG propertyId, ULONG size, PVOID value) = 0;
    virtual RESULT SetProperty(ULONG propertyId, ULONG size, PCVOID value) = 0;
    // 10. Two stored values that nothing reads (both start at 2).
    virtual RESULT SetStreamParameters(ULONG first, ULONG second) = 0;
    // 11. The tuning standard of the source (16 radio, 32 analog TV): a
    // repeated 32 while running asks for a restart.
    virtual RESULT SetStreamState(ULONG value) = 0;
    // 12. The analog video standard bit of the source (KS_AnalogVideo_*).
    virtual RESULT SetVideoStandard(ULONG standard) = 0;
    // 13. The chip's status word; 0 without writing where the chip has none.
    virtual RESULT GetStatusWord(USHORT* word) {
        UNREFERENCED_PARAMETER(word);
        return RES_OK;
    }
    // 14. Rewrites a buffer of output in place; 0 where nothing is to do.
    virtual RESULT FilterBuffer(EncoderBufferRecord* record) {
        UNREFERENCED_PARAMETER(record);
        return RES_OK;
    }
};
