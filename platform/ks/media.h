// Kernel-streaming stand-in: the media structures of video, VBI and audio
// formats, and the request structures of the video-capture property sets.
#pragma once

#include "platform/ks/core.h"

// Lays out the plain data that passes between a capture filter and its clients; nothing here runs.
// Format descriptions are built by nesting: a picture or VBI header goes inside a data range,
// which says what a pin can do, or inside a data format, which says what a connection carries.
// Separate extended headers travel with the frames. The request structures put a KSPROPERTY or
// similar header first, and the enums number the ids such headers name. Member order and width are
// the contract, so a change shifts what the other side reads.
typedef LONGLONG REFERENCE_TIME;
// As wide as a LONG, unlike the one-byte BOOLEAN; swapping the two in a structure below could move
// the members after it.
typedef LONG BOOL;

// The right and bottom edges lie just outside the area, so the width is right minus left: {0, 0,
// 720, 576} covers 720 by 576 pixels.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE;

// --- video -------------------------------------------------------------------
typedef struct tagKS_BITMAPINFOHEADER {
    // Counts the header, 40 bytes for the members here, and not the pixels, which biSizeImage
    // counts.
    DWORD biSize;
    LONG biWidth;
    // For uncompressed RGB a positive height means rows stored bottom-up and a negative one
    // top-down, so take the absolute value before computing a size.
    LONG biHeight;
    USHORT biPlanes;
    USHORT biBitCount;
    DWORD biCompression;
    // Bytes in one picture: 720 by 576 at 16 bits per pixel gives 720 * 576 * 2 = 829440.
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} KS_BITMAPINFOHEADER, *PKS_BITMAPINFOHEADER;

typedef struct tagKS_VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    // Bits, not bytes, per second: pictures of 829440 bytes at 25 per second need 829440 * 8 * 25
    // = 165888000.
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // A duration in 100 ns units, not a rate: 25 frames per second is 10000000 / 25 = 400000.
    REFERENCE_TIME AvgTimePerFrame;
    KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER, *PKS_VIDEOINFOHEADER;

// Starts with the same five members as KS_VIDEOINFOHEADER, but the interlace, copy-protection and
// aspect members push bmiHeader from byte 48 to byte 72. Check the format's specifier before
// casting, or the picture size is read from the wrong place.
typedef struct tagKS_VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    // The ratio of the whole displayed picture, not of one pixel: 4 and 3 for a 720 by 576 picture
    // shown on a 4:3 screen.
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Two names for the same DWORD, so writing one changes the other.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER2, *PKS_VIDEOINFOHEADER2;

typedef struct tagKS_VBIINFOHEADER {
    ULONG StartLine;
    ULONG EndLine;
    ULONG SamplingFrequency;
    ULONG MinLineStartTime;
    ULONG MaxLineStartTime;
    ULONG ActualLineStartTime;
    ULONG ActualLineEndTime;
    ULONG VideoStandard;
    ULONG SamplesPerLine;
    // The distance between line starts, which may exceed SamplesPerLine; step through the buffer
    // by this value.
    ULONG StrideInBytes;
    // Line count times stride: 12 lines at a stride of 1440 bytes need 17280 bytes.
    ULONG BufferSize;
} KS_VBIINFOHEADER, *PKS_VBIINFOHEADER;

typedef struct _KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    // Granularities are the steps between permitted sizes: from a minimum width of 160 with a step
    // of 16, the next width is 176.
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    // The shortest interval is the highest frame rate, in 100 ns units: 333667 is about 29.97
    // frames per second.
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
} KS_VIDEO_STREAM_CONFIG_CAPS, *PKS_VIDEO_STREAM_CONFIG_CAPS;

// DataRange comes first so that its address can stand in a pin's array of PKSDATARANGE and be cast
// back once the format is recognised. The size stored in that base header must cover the whole
// structure, or a copy of the range loses the video part.
typedef struct tagKS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATARANGE_VIDEO, *PKS_DATARANGE_VIDEO;

// Matches KS_DATARANGE_VIDEO up to the last member, where the longer header takes over; code that
// reads VideoInfoHeader needs a separate cast for each of the two.
typedef struct tagKS_DATARANGE_VIDEO2 {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER2 VideoInfoHeader;
} KS_DATARANGE_VIDEO2, *PKS_DATARANGE_VIDEO2;

typedef struct tagKS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    // Describes sampled lines instead of a picture, so there is no bmiHeader to read a size from
    // in this range.
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_DATARANGE_VIDEO_VBI, *PKS_DATARANGE_VIDEO_VBI;
// An alias, not a second layout, so pointers to the two names are interchangeable.
typedef KS_DATARANGE_VIDEO_VBI KS_DATARANGE_VBI;

typedef struct tagKS_DATARANGE_ANALOGVIDEO {
    KSDATARANGE DataRange;
    // A mask of KS_AnalogVideoStandard bits, which lets one range cover several standards.
    ULONG AnalogVideoStandard;
} KS_DATARANGE_ANALOGVIDEO, *PKS_DATARANGE_ANALOGVIDEO;

// Pairs the common format header with one concrete picture header, where a range also carries
// capability limits. Check the specifier and size in DataFormat before reading past it.
typedef struct tagKS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATAFORMAT_VIDEOINFOHEADER, *PKS_DATAFORMAT_VIDEOINFOHEADER;

typedef struct tagKS_DATAFORMAT_VIDEOINFOHEADER2 {
    KSDATAFORMAT DataFormat;
    // Named with a trailing 2 here, while the same header in KS_DATARANGE_VIDEO2 is plain
    // VideoInfoHeader.
    KS_VIDEOINFOHEADER2 VideoInfoHeader2;
} KS_DATAFORMAT_VIDEOINFOHEADER2, *PKS_DATAFORMAT_VIDEOINFOHEADER2;

typedef struct tagKS_DATAFORMAT_VBIINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_DATAFORMAT_VBIINFOHEADER, *PKS_DATAFORMAT_VBIINFOHEADER;

// Extended stream header of video frames (follows the KSSTREAM_HEADER).
typedef struct tagKS_FRAME_INFO {
    // Holds the size of this structure, so that a reader can tell whether the extension it expects
    // is present before touching later members.
    ULONG ExtendedHeaderSize;
    DWORD dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    HANDLE hDirectDraw;
    HANDLE hSurfaceHandle;
    RECT DirectDrawRect;
    union {
        LONG lSurfacePitch;
        DWORD Reserved1;
    };
    DWORD Reserved2;
    // Lays one 64-bit number over the two reserved DWORDs; clearing those after setting
    // FrameCompletionNumber would erase it.
    union {
        struct {
            DWORD Reserved3;
            DWORD Reserved4;
        };
        ULONGLONG FrameCompletionNumber;
    };
} KS_FRAME_INFO, *PKS_FRAME_INFO;

// FRAME and I_FRAME are zero, so a plain bit test can't find them; mask first. FIELD2 with P_FRAME
// is 0x0012: masking with 0x0003 leaves 2, the second field, and masking with 0x0030 leaves 0x10,
// a P frame.
#define KS_VIDEO_FLAG_FRAME 0x0000L
#define KS_VIDEO_FLAG_FIELD1 0x0001L
#define KS_VIDEO_FLAG_FIELD2 0x0002L
#define KS_VIDEO_FLAG_I_FRAME 0x0000L
#define KS_VIDEO_FLAG_P_FRAME 0x0010L
#define KS_VIDEO_FLAG_B_FRAME 0x0020L
#define KS_VIDEO_FLAG_REPEAT_FIELD 0x0040L

typedef struct {
    DWORD dwFlags;
    DWORD dwCountryCode;
    DWORD dwAnalogVideoStandard;
    DWORD dwChannel;
} KS_TVTUNER_CHANGE_INFO, *PKS_TVTUNER_CHANGE_INFO;
// These go in dwFlags above and bracket a channel change, so lines captured between them need not
// belong to either channel.
#define KS_TVTUNER_CHANGE_BEGIN_TUNE 0x0001L
#define KS_TVTUNER_CHANGE_END_TUNE 0x0002L

// Extended stream header of VBI frames.
typedef struct tagKS_VBI_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    DWORD dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    DWORD dwSamplingFrequency;
    // Worth reading when KS_VBI_FLAG_TVTUNER_CHANGE is set in dwFrameFlags;
    // KS_VBI_FLAG_VBIINFOHEADER_CHANGE does the same for VBIInfoHeader.
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_VBI_FRAME_INFO, *PKS_VBI_FRAME_INFO;

#define KS_VBI_FLAG_FIELD1 0x0001L
#define KS_VBI_FLAG_FIELD2 0x0002L
#define KS_VBI_FLAG_MV_PRESENT 0x0100L
#define KS_VBI_FLAG_MV_HARDWARE 0x0200L
#define KS_VBI_FLAG_MV_DETECTED 0x0400L
// Has the same value as KS_VIDEO_FLAG_P_FRAME, so flags can't be interpreted without knowing which
// extended header they came from.
#define KS_VBI_FLAG_TVTUNER_CHANGE 0x0010L
#define KS_VBI_FLAG_VBIINFOHEADER_CHANGE 0x0020L

// The standards are distinct bits, so a set fits in one ULONG: NTSC_M with PAL_B is 0x11. Test for
// membership with a mask, since comparing for equality fails once two standards are set.
typedef enum {
    KS_AnalogVideo_None = 0x00000000,
    KS_AnalogVideo_NTSC_M = 0x00000001,
    KS_AnalogVideo_NTSC_M_J = 0x00000002,
    KS_AnalogVideo_NTSC_433 = 0x00000004,
    KS_AnalogVideo_PAL_B = 0x00000010,
    KS_AnalogVideo_PAL_D = 0x00000020,
    KS_AnalogVideo_PAL_G = 0x00000040,
    KS_AnalogVideo_PAL_H = 0x00000080,
    KS_AnalogVideo_PAL_I = 0x00000100,
    KS_AnalogVideo_PAL_M = 0x00000200,
    KS_AnalogVideo_PAL_N = 0x00000400,
    KS_AnalogVideo_PAL_60 = 0x00000800,
    KS_AnalogVideo_SECAM_B = 0x00001000,
    KS_AnalogVideo_SECAM_D = 0x00002000,
    KS_AnalogVideo_SECAM_G = 0x00004000,
    KS_AnalogVideo_SECAM_H = 0x00008000,
    KS_AnalogVideo_SECAM_K = 0x00010000,
    KS_AnalogVideo_SECAM_K1 = 0x00020000,
    KS_AnalogVideo_SECAM_L = 0x00040000,
    KS_AnalogVideo_SECAM_L1 = 0x00080000,
    KS_AnalogVideo_PAL_N_COMBO = 0x00100000
} KS_AnalogVideoStandard;

// --- audio -------------------------------------------------------------------
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    // The one-byte packing makes this structure 18 bytes; natural alignment would round it up to
    // 20 and break the match with wave data laid out elsewhere.
    USHORT wFormatTag;
    USHORT nChannels;
    ULONG nSamplesPerSec;
    // For PCM, nSamplesPerSec times nBlockAlign: 48000 Hz stereo at 16 bits has a 4-byte block and
    // 192000 bytes per second.
    ULONG nAvgBytesPerSec;
    USHORT nBlockAlign;
    USHORT wBitsPerSample;
    // Counts the format bytes that follow this structure; plain PCM has none and uses 0.
    USHORT cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX;
#pragma pack(pop)
#define WAVE_FORMAT_PCM 1

typedef struct {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
} KSDATAFORMAT_WAVEFORMATEX, *PKSDATAFORMAT_WAVEFORMATEX;

typedef struct {
    KSDATARANGE DataRange;
    // Channels have an upper limit alone, while sample size and frequency have both ends, and the
    // limits themselves are permitted values.
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
} KSDATARANGE_AUDIO, *PKSDATARANGE_AUDIO;

typedef struct {
    KSNODEPROPERTY NodeProperty;
    // Zero-based, so 0 is left and 1 is right in stereo; -1 addresses the master control.
    LONG Channel;
    ULONG Reserved;
} KSNODEPROPERTY_AUDIO_CHANNEL, *PKSNODEPROPERTY_AUDIO_CHANNEL;

// KSPROPSETID_Audio property ids (those the stand-in's users serve).
typedef enum {
    // The numbers are written out because ids in between are left out. A new entry needs its own
    // number, or it silently takes the previous one plus 1.
    KSPROPERTY_AUDIO_VOLUMELEVEL = 4,
    KSPROPERTY_AUDIO_MUX_SOURCE = 12,
    KSPROPERTY_AUDIO_MUTE = 13,
    KSPROPERTY_AUDIO_BASS = 14,
    KSPROPERTY_AUDIO_TREBLE = 16
} KSPROPERTY_AUDIO;

// --- framework property ids --------------------------------------------------
typedef enum {
    KSPROPERTY_GENERAL_COMPONENTID
} KSPROPERTY_GENERAL;

// Ids follow from position, 0 for CINSTANCES up to 14 for PROPOSEDATAFORMAT. Inserting or
// reordering entries would renumber the requests that clients send.
typedef enum {
    KSPROPERTY_PIN_CINSTANCES,
    KSPROPERTY_PIN_CTYPES,
    KSPROPERTY_PIN_DATAFLOW,
    KSPROPERTY_PIN_DATARANGES,
    KSPROPERTY_PIN_DATAINTERSECTION,
    KSPROPERTY_PIN_INTERFACES,
    KSPROPERTY_PIN_MEDIUMS,
    KSPROPERTY_PIN_COMMUNICATION,
    KSPROPERTY_PIN_GLOBALCINSTANCES,
    KSPROPERTY_PIN_NECESSARYINSTANCES,
    KSPROPERTY_PIN_PHYSICALCONNECTION,
    KSPROPERTY_PIN_CATEGORY,
    KSPROPERTY_PIN_NAME,
    KSPROPERTY_PIN_CONSTRAINEDDATARANGES,
    KSPROPERTY_PIN_PROPOSEDATAFORMAT
} KSPROPERTY_PIN;

typedef struct {
    // The limit on instances, to be compared with CurrentCount; KSINSTANCE_INDETERMINATE here
    // means no fixed limit.
    ULONG PossibleCount;
    ULONG CurrentCount;
} KSPIN_CINSTANCES, *PKSPIN_CINSTANCES;

// Position gives the id here too, so DATAFORMAT is 2, whereas the pin set above uses 2 for
// DATAFLOW; an id means nothing without its property set.
typedef enum {
    KSPROPERTY_CONNECTION_STATE,
    KSPROPERTY_CONNECTION_PRIORITY,
    KSPROPERTY_CONNECTION_DATAFORMAT,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
    KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT,
    KSPROPERTY_CONNECTION_ACQUIREORDERING,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
    KSPROPERTY_CONNECTION_STARTAT
} KSPROPERTY_CONNECTION;

typedef enum {
    KSEVENT_CONNECTION_POSITIONUPDATE,
    KSEVENT_CONNECTION_DATADISCONTINUITY,
    KSEVENT_CONNECTION_TIMEDISCONTINUITY,
    KSEVENT_CONNECTION_PRIORITY,
    KSEVENT_CONNECTION_ENDOFSTREAM
} KSEVENT_CONNECTION;

typedef enum {
    KSPROPERTY_TOPOLOGY_CATEGORIES,
    KSPROPERTY_TOPOLOGY_NODES,
    KSPROPERTY_TOPOLOGY_CONNECTIONS,
    KSPROPERTY_TOPOLOGY_NAME
} KSPROPERTY_TOPOLOGY;

// --- video-capture property sets ---------------------------------------------
typedef enum {
    // Ids run from 0 here to 13 for POWERLINE_FREQUENCY, by position.
    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
    KSPROPERTY_VIDEOPROCAMP_CONTRAST,
    KSPROPERTY_VIDEOPROCAMP_HUE,
    KSPROPERTY_VIDEOPROCAMP_SATURATION,
    KSPROPERTY_VIDEOPROCAMP_SHARPNESS,
    KSPROPERTY_VIDEOPROCAMP_GAMMA,
    KSPROPERTY_VIDEOPROCAMP_COLORENABLE,
    KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
    KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION,
    KSPROPERTY_VIDEOPROCAMP_GAIN,
    KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER,
    KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER_LIMIT,
    KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE_COMPONENT,
    KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY
} KSPROPERTY_VIDCAP_VIDEOPROCAMP;
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO 0x0001L
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL 0x0002L

typedef struct {
    KSPROPERTY Property;
    LONG Value;
    // Flags holds the mode in force, automatic or manual, while Capabilities holds the modes the
    // control supports: 0x0003 there means both.
    ULONG Flags;
    ULONG Capabilities;
} KSPROPERTY_VIDEOPROCAMP_S, *PKSPROPERTY_VIDEOPROCAMP_S;

// Physical connection types of crossbar pins (PinType).
typedef enum {
    KS_PhysConn_Video_Tuner = 1,
    KS_PhysConn_Video_Composite,
    KS_PhysConn_Video_SVideo,
    KS_PhysConn_Video_RGB,
    KS_PhysConn_Video_YRYBY,
    KS_PhysConn_Video_SerialDigital,
    KS_PhysConn_Video_ParallelDigital,
    KS_PhysConn_Video_SCSI,
    KS_PhysConn_Video_AUX,
    KS_PhysConn_Video_1394,
    KS_PhysConn_Video_USB,
    KS_PhysConn_Video_VideoDecoder,
    KS_PhysConn_Video_VideoEncoder,
    KS_PhysConn_Video_SCART,
    // Audio types restart at 4096, so a comparison with this value separates them from the video
    // types, which end at 14.
    KS_PhysConn_Audio_Tuner = 4096,
    KS_PhysConn_Audio_Line,
    KS_PhysConn_Audio_Mic,
    KS_PhysConn_Audio_AESDigital,
    KS_PhysConn_Audio_SPDIFDigital,
    KS_PhysConn_Audio_SCSI,
    KS_PhysConn_Audio_AUX,
    KS_PhysConn_Audio_1394,
    KS_PhysConn_Audio_USB,
    KS_PhysConn_Audio_AudioDecoder
} KS_PhysicalConnectorType;

typedef enum {
    KSPROPERTY_CROSSBAR_CAPS,
    KSPROPERTY_CROSSBAR_PININFO,
    KSPROPERTY_CROSSBAR_CAN_ROUTE,
    KSPROPERTY_CROSSBAR_ROUTE,
    KSPROPERTY_CROSSBAR_INPUT_ACTIVE
} KSPROPERTY_VIDCAP_CROSSBAR;

typedef struct {
    KSPROPERTY Property;
    ULONG NumberOfInputs;
    ULONG NumberOfOutputs;
} KSPROPERTY_CROSSBAR_CAPS_S, *PKSPROPERTY_CROSSBAR_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    // Direction and Index select the pin and come from the caller; the members after them carry
    // the answer. Inputs and outputs are numbered separately, so an index needs its direction.
    KSPIN_DATAFLOW Direction;
    ULONG Index;
    ULONG PinType;
    // Links a video pin with the audio pin that belongs to it, so that both can be switched
    // together.
    ULONG RelatedPinIndex;
    KSPIN_MEDIUM Medium;
} KSPROPERTY_CROSSBAR_PININFO_S, *PKSPROPERTY_CROSSBAR_PININFO_S;

// Serves two requests: CAN_ROUTE answers in CanRoute without switching anything, and ROUTE uses
// the pair of indexes as the connection itself.
typedef struct {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    ULONG CanRoute;
} KSPROPERTY_CROSSBAR_ROUTE_S, *PKSPROPERTY_CROSSBAR_ROUTE_S;

typedef enum {
    KSPROPERTY_TVAUDIO_CAPS,
    KSPROPERTY_TVAUDIO_MODE,
    KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES
} KSPROPERTY_VIDCAP_TVAUDIO;

typedef struct {
    KSPROPERTY Property;
    ULONG Capabilities;
    KSPIN_MEDIUM InputMedium;
    KSPIN_MEDIUM OutputMedium;
} KSPROPERTY_TVAUDIO_CAPS_S, *PKSPROPERTY_TVAUDIO_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    // Carries the value for both the MODE and CURRENTLY_AVAILABLE_MODES requests, where the second
    // can have several mode bits set.
    ULONG Mode;
} KSPROPERTY_TVAUDIO_S, *PKSPROPERTY_TVAUDIO_S;

typedef enum {
    KSPROPERTY_VIDEODECODER_CAPS,
    KSPROPERTY_VIDEODECODER_STANDARD,
    KSPROPERTY_VIDEODECODER_STATUS,
    KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE,
    KSPROPERTY_VIDEODECODER_VCR_TIMING,
    KSPROPERTY_VIDEODECODER_STATUS2
} KSPROPERTY_VIDCAP_VIDEODECODER;
#define KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT 0x0001
#define KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING 0x0002
#define KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED 0x0004

typedef struct {
    KSPROPERTY Property;
    // A mask of KS_AnalogVideoStandard bits, whereas Capabilities takes the KS_VIDEODECODER_FLAGS
    // values above.
    ULONG StandardsSupported;
    ULONG Capabilities;
    ULONG SettlingTime;
    ULONG HSyncPerVSync;
} KSPROPERTY_VIDEODECODER_CAPS_S, *PKSPROPERTY_VIDEODECODER_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    ULONG NumberOfLines;
    ULONG SignalLocked;
} KSPROPERTY_VIDEODECODER_STATUS_S, *PKSPROPERTY_VIDEODECODER_STATUS_S;

// Extends the STATUS layout with ChromaLock at the end, so the earlier members keep their offsets;
// the id tells which size to expect.
typedef struct {
    KSPROPERTY Property;
    ULONG NumberOfLines;
    ULONG SignalLocked;
    ULONG ChromaLock;
} KSPROPERTY_VIDEODECODER_STATUS2_S, *PKSPROPERTY_VIDEODECODER_STATUS2_S;

typedef struct {
    KSPROPERTY Property;
    // One plain value shared by several decoder ids, so its meaning, a standard or an on/off
    // setting, depends on Property.
    ULONG Value;
} KSPROPERTY_VIDEODECODER_S, *PKSPROPERTY_VIDEODECODER_S;

typedef enum { KSPROPERTY_DROPPEDFRAMES_CURRENT } KSPROPERTY_VIDCAP_DROPPEDFRAMES;

typedef struct {
    KSPROPERTY Property;
    // Has the same name and width as the counter in KS_FRAME_INFO, as does DropCount, so a client
    // can compare the two.
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG AverageFrameSize;
} KSPROPERTY_DROPPEDFRAMES_CURRENT_S, *PKSPROPERTY_DROPPEDFRAMES_CURRENT_S;

typedef enum {
    KSPROPERTY_TUNER_CAPS,
    KSPROPERTY_TUNER_MODE_CAPS,
    KSPROPERTY_TUNER_MODE,
    KSPROPERTY_TUNER_STANDARD,
    KSPROPERTY_TUNER_FREQUENCY,
    KSPROPERTY_TUNER_INPUT,
    KSPROPERTY_TUNER_STATUS,
    KSPROPERTY_TUNER_IF_MEDIUM,
    KSPROPERTY_TUNER_SCAN_CAPS,
    KSPROPERTY_TUNER_SCAN_STATUS,
    KSPROPERTY_TUNER_STANDARD_MODE,
    KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS
} KSPROPERTY_TUNER;

// One bit per mode, so ModesSupported can combine them: TV with FM_RADIO is 0x0003.
typedef enum {
    KSPROPERTY_TUNER_MODE_TV = 0x0001,
    KSPROPERTY_TUNER_MODE_FM_RADIO = 0x0002,
    KSPROPERTY_TUNER_MODE_AM_RADIO = 0x0004,
    KSPROPERTY_TUNER_MODE_DSS = 0x0008,
    KSPROPERTY_TUNER_MODE_ATSC = 0x0010
} KSPROPERTY_TUNER_MODES;

typedef struct {
    KSPROPERTY Property;
    ULONG ModesSupported;
    KSPIN_MEDIUM VideoMedium;
    KSPIN_MEDIUM TVAudioMedium;
    KSPIN_MEDIUM RadioAudioMedium;
} KSPROPERTY_TUNER_CAPS_S, *PKSPROPERTY_TUNER_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    // Names the mode being asked about; the limits below are the answer for that mode, so a client
    // asks again for another mode.
    ULONG Mode;
    ULONG StandardsSupported;
    ULONG MinFrequency;
    ULONG MaxFrequency;
    ULONG TuningGranularity;
    ULONG NumberOfInputs;
    ULONG SettlingTime;
    ULONG Strategy;
} KSPROPERTY_TUNER_MODE_CAPS_S, *PKSPROPERTY_TUNER_MODE_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    ULONG Mode;
} KSPROPERTY_TUNER_MODE_S, *PKSPROPERTY_TUNER_MODE_S;

typedef struct {
    KSPROPERTY Property;
    // In hertz, so a ULONG reaches about 4.29 GHz; 471250000 is 471.25 MHz.
    ULONG Frequency;
    ULONG LastFrequency;
    ULONG TuningFlags;
    ULONG VideoSubChannel;
    ULONG AudioSubChannel;
    ULONG Channel;
    ULONG Country;
} KSPROPERTY_TUNER_FREQUENCY_S, *PKSPROPERTY_TUNER_FREQUENCY_S;

typedef struct {
    KSPROPERTY Property;
    ULONG Standard;
} KSPROPERTY_TUNER_STANDARD_S, *PKSPROPERTY_TUNER_STANDARD_S;

typedef struct {
    KSPROPERTY Property;
    ULONG InputIndex;
} KSPROPERTY_TUNER_INPUT_S, *PKSPROPERTY_TUNER_INPUT_S;

typedef struct {
    KSPROPERTY Property;
    ULONG CurrentFrequency;
    ULONG PLLOffset;
    ULONG SignalStrength;
    // Nonzero while tuning is still in progress, when the other readings are not yet settled.
    ULONG Busy;
} KSPROPERTY_TUNER_STATUS_S, *PKSPROPERTY_TUNER_STATUS_S;

typedef struct {
    KSPROPERTY Property;
    KSPIN_MEDIUM IFMedium;
} KSPROPERTY_TUNER_IF_MEDIUM_S, *PKSPROPERTY_TUNER_IF_MEDIUM_S;

typedef struct {
    KSPROPERTY Property;
    BOOL fSupportsHardwareAssistedScanning;
    ULONG SupportedBroadcastStandards;
    // A pointer inside the request, so the layout differs between 32-bit and 64-bit callers.
    PVOID GUIDBucket;
    ULONG lengthofBucket;
} KSPROPERTY_TUNER_SCAN_CAPS_S, *PKSPROPERTY_TUNER_SCAN_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    GUID NetworkType;
    ULONG BufferSize;
    PVOID NetworkTunerCapabilities;
} KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS_S, *PKSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS_S;


// Being within sensing range is already nonzero, so compare with Tuner_LockType_Locked instead of
// testing for nonzero.
typedef enum { Tuner_LockType_None, Tuner_LockType_Within_Scan_Sensing_Range, Tuner_LockType_Locked } TunerLockType;

typedef struct {
    KSPROPERTY Property;
    TunerLockType LockStatus;
    ULONG CurrentFrequency;
} KSPROPERTY_TUNER_SCAN_STATUS_S, *PKSPROPERTY_TUNER_SCAN_STATUS_S;

typedef struct {
    KSPROPERTY Property;
    BOOL AutoDetect;
} KSPROPERTY_TUNER_STANDARD_MODE_S, *PKSPROPERTY_TUNER_STANDARD_MODE_S;

typedef enum { KSEVENT_TUNER_CHANGED, KSEVENT_TUNER_INITIATE_SCAN } KSEVENT_TUNER;

// Starts with the common event data, so it can be passed where KSEVENTDATA is expected; the scan
// range follows it.
typedef struct {
    KSEVENTDATA EventData;
    ULONG StartFrequency;
    ULONG EndFrequency;
} KSEVENT_TUNER_INITIATE_SCAN_S, *PKSEVENT_TUNER_INITIATE_SCAN_S;
