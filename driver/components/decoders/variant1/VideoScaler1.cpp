/*
 * Programs the chip's scaler: pixel clock, input window, output size, pan and a separate VBI
 * window. One record per instance holds the last accepted values, and the setters compare against
 * it to write only what changed. Create comes first, and SetTiming must supply a line period
 * before the 54 MHz clock can be used. Window and size calls choose the clock, compute the scale
 * factors, write them and finish with an update pulse. Reinit replays the record through the same
 * setters with the comparisons switched off.
 */
#include "driver/components/decoders/variant1/VideoScaler1.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/components/decoders/variant1/VideoScaler1Registers.h"

namespace {

VideoScaler1Record g_records[DECODER_MAX_INSTANCES];

constexpr ULONG CONFIG_6000 = 24576, CONFIG_32110 = 32110;
constexpr VideoScaler1Window kInitialWindow = {2, 23, 720, 360};
constexpr ULONG INITIAL_OUTPUT = 360;
// These are least differences between the corners: y1 must be at least y0 + 4 and x1 at least x0 +
// 70.
constexpr ULONG MIN_WINDOW_LINES = 4, MIN_WINDOW_PIXELS = 70;
constexpr UCHAR INITIAL_CONTROL = 0x50;
// Both bits live in the record's Control byte, which is written whole. The update bit is pulsed
// low and high again, and the VBI bit stays set while the VBI window is on.
constexpr UCHAR CONTROL_UPDATE = 0x40, CONTROL_VBI = 0x20;
constexpr UCHAR OUTPUT_CONTROL_RESET = 0x15, OUTPUT_CONTROL_MUTE = 0x02;
constexpr UCHAR CONTROL_1A5 = 0x48;
constexpr UCHAR PAN_ON = 3;
constexpr UCHAR VERTICAL_EQUAL = 0x70, VERTICAL_SCALED = 0x60, VERTICAL_CONTROL = 0x22;
constexpr UCHAR TIMING_CONTROL = 0x17;
constexpr ULONG SCALE_UNIT = 1024;         // a factor of 1024 is 1:1
constexpr USHORT LINE_END_FLAG = 0x8000;    // marks the last line of a window
constexpr ULONG FILTER_TABLE_SIZE = 17;
constexpr UCHAR CLOCK_ENABLE_54 = 0x01, CLOCK_ENABLE_27 = 0x00;
constexpr UCHAR CLOCK_SELECT_54 = 0x60, CLOCK_SELECT_27 = 0x00;
constexpr UCHAR kClockDivider54[2] = {0x03, 0x3F};
constexpr UCHAR kClockConfig6000[2] = {0x50, 0x46};
constexpr UCHAR kClockConfig32110[2] = {0xD1, 0x35};
// Lines per 54 MHz period: k pixels of 500000 / 3375 ns make a line.
constexpr ULONG LINE_COUNT_MULTIPLIER = 3375, LINE_COUNT_DIVISOR = 500000;

// Horizontal filter entries by decimation 0..10; a decimation above 10 takes
// entry 0.
constexpr UCHAR kFilterEntries[11][2] = {
    {0x10, 0xfd}, {0x00, 0x00}, {0x02, 0xaa}, {0x03, 0x52}, {0x04, 0x5b}, {0x07, 0x53},
    {0x07, 0x53}, {0x07, 0x53}, {0x08, 0xfc}, {0x08, 0xfc}, {0x08, 0xfc},
};

// Replaces whatever code the bus returns with the scaler's own, so callers of this helper and of
// Byte and Word see a single failure value.
RESULT Bytes(HalBusFunctionTable* bus, ULONG reg, const UCHAR* data, ULONG length) {
    return DecoderIo_Write(bus, reg, data, length) == RES_OK ? (RESULT)RES_OK
                                                             : (RESULT)VIDEO_SCALER1_BUS_FAILED;
}

RESULT Byte(HalBusFunctionTable* bus, ULONG reg, UCHAR value) { return Bytes(bus, reg, &value, 1); }

RESULT Word(HalBusFunctionTable* bus, ULONG reg, ULONG value) {
    // The low byte goes first: 1024 is sent as 0x00, 0x04. Bits above the sixteenth are dropped.
    const UCHAR bytes[2] = {(UCHAR)value, (UCHAR)(value >> 8)};
    return Bytes(bus, reg, bytes, 2);
}

// Several two-byte values; stops at the first failure.
struct WordWrite {
    ULONG Reg;
    ULONG Value;
};

// Registers written before a failure keep their new values; nothing is rolled back.
template <size_t N> RESULT Words(HalBusFunctionTable* bus, const WordWrite (&writes)[N]) {
    for (const WordWrite& write : writes) {
        RESULT result = Word(bus, write.Reg, write.Value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

RESULT Fill(HalBusFunctionTable* bus, ULONG reg, UCHAR value, ULONG count) {
    // The buffer holds 17 bytes, so count must not be larger. Unlike Bytes, this returns the bus's
    // own code, which LoadFilterTables needs for its OR.
    UCHAR bytes[FILTER_TABLE_SIZE];
    for (ULONG i = 0; i < count; ++i) bytes[i] = value;
    return DecoderIo_Write(bus, reg, bytes, count);
}

// The three filter tables; their bus results ORed, with the scaler's mark.
RESULT LoadFilterTables(HalBusFunctionTable* bus) {
    // All three tables are attempted even if one fails, since the results are only examined at the
    // end.
    RESULT result = Fill(bus, SCALER1_REG_FILTER_TABLE_C, 0x00, FILTER_TABLE_SIZE);
    result |= Fill(bus, SCALER1_REG_FILTER_TABLE_A, 0x32, FILTER_TABLE_SIZE);
    result |= Fill(bus, SCALER1_REG_FILTER_TABLE_B, 0xfd, FILTER_TABLE_SIZE);
    return result == RES_OK ? (RESULT)RES_OK : (RESULT)(result | VIDEO_SCALER1_ERROR_BASE);
}

RESULT WriteFilterEntry(HalBusFunctionTable* bus, ULONG decimation) {
    return Bytes(bus, SCALER1_REG_FILTER_ENTRY, kFilterEntries[decimation <= 10 ? decimation : 0], 2);
}

// Writes Control with the update bit low and then high. The record's copy ends with the bit set
// even if the first write fails, so later writes of Control carry it as high.
RESULT UpdatePulse(VideoScaler1Record* r) {
    r->Control &= (UCHAR)~CONTROL_UPDATE;
    RESULT result = Byte(r->Bus, SCALER1_REG_CONTROL, r->Control);
    r->Control |= CONTROL_UPDATE;
    if (result == RES_OK) result = Byte(r->Bus, SCALER1_REG_CONTROL, r->Control);
    return result;
}

ULONG Difference(ULONG a, ULONG b) { return a > b ? a - b : b - a; }

// The line count of a 54 MHz line: the whole number of pixels nearest to a
// line period of P ns.
ULONG LineCount(ULONG periodNs) {
    // For 63555 ns k0 is 428. Going back, 428 gives 3367 and 429 gives 3375, so 429 is nearer to
    // the target of 3375 and is returned. At 64000 ns 432 fits exactly. The period must not be 0;
    // SetPixelClock rejects that before calling.
    const ULONG k0 = (ULONG)((ULONGLONG)periodNs * LINE_COUNT_MULTIPLIER / LINE_COUNT_DIVISOR);
    const ULONG below = (ULONG)((ULONGLONG)k0 * LINE_COUNT_DIVISOR / periodNs);
    const ULONG above = (ULONG)((ULONGLONG)(k0 + 1) * LINE_COUNT_DIVISOR / periodNs);
    // The strict comparison keeps the smaller count when both are equally far off.
    return Difference(LINE_COUNT_MULTIPLIER, above) < Difference(LINE_COUNT_MULTIPLIER, below) ? k0 + 1
                                                                                               : k0;
}

// Programs the clock a window and output size need, unless the clock is fixed.
RESULT ChooseClock(VideoScaler1Record* r, const VideoScaler1Window& w, ULONG height, ULONG width) {
    if (r->FixedClock != 0) return RES_OK;
    // Enlarging in either direction calls for the faster clock: a span of 300 into a width of 360
    // takes 54 MHz, while 718 into 360 takes 27 MHz if the height is not enlarged either. Lines
    // are counted with both ends included, pixels without the last.
    const bool smaller = w.x1 - w.x0 < width || w.y1 - w.y0 + 1 < height;
    const ULONG clock = smaller ? VIDEO_SCALER1_CLOCK_54MHZ : VIDEO_SCALER1_CLOCK_27MHZ;
    // An unchanged clock is not written again, except during Reinit, where the record cannot be
    // taken as proof of what the chip holds.
    if (clock == r->PixelClock && !r->Reinitialising) return RES_OK;
    RESULT result = VideoScaler1_SetPixelClock(r, clock);
    // SetPixelClock does not record the clock itself, so its callers do it once the writes have
    // succeeded.
    if (result == RES_OK) r->PixelClock = clock;
    return result;
}

RESULT VerticalScale(VideoScaler1Record* r, const VideoScaler1Window& w, ULONG height) {
    if (height == 0) return VIDEO_SCALER1_BAD_ARGUMENT;
    // A line difference of 240 into a height of 240 gives 1024 and so the equal mode; into 480 it
    // gives 512 and the scaled mode. The 64-bit product keeps the multiplication from overflowing.
    const ULONG scale = (ULONG)((ULONGLONG)(w.y1 - w.y0) * SCALE_UNIT / height);
    RESULT result = Word(r->Bus, SCALER1_REG_VERTICAL_SCALE, scale);
    if (result == RES_OK)
        result = Byte(r->Bus, SCALER1_REG_VERTICAL_MODE,
                      scale == SCALE_UNIT ? VERTICAL_EQUAL : VERTICAL_SCALED);
    if (result == RES_OK) result = Byte(r->Bus, SCALER1_REG_VERTICAL_CONTROL, VERTICAL_CONTROL);
    return result;
}

RESULT HorizontalScale(VideoScaler1Record* r, const VideoScaler1Window& w, ULONG width, ULONG factor) {
    if (width == 0 || w.x1 <= w.x0) return VIDEO_SCALER1_BAD_ARGUMENT;
    const ULONG span = w.x1 - w.x0;
    // Decimation does the coarse shrinking and the factor the rest. A span of 718 into 360 gives
    // 19 tenths, rounded to decimation 2, and the factor 718 * 1024 / 720 = 1021. When the picture
    // is not shrunk, decimation stays 1: 360 into 720 gives a factor of 512.
    ULONG decimation = 1;
    if (span > width) {
        // Tenths of the ratio, rounded half up on the tenths digit.
        const ULONG tenths = (ULONG)((ULONGLONG)span * 10 / width);
        decimation = tenths / 10 + (tenths % 10 >= 5 ? 1 : 0);
    }
    // A factor passed in replaces the computed one, which is how panning sets its own scale; 0
    // means compute it.
    const ULONG scale =
        factor != 0 ? factor : (ULONG)((ULONGLONG)span * SCALE_UNIT / ((ULONGLONG)decimation * width));
    RESULT result = Byte(r->Bus, SCALER1_REG_DECIMATION, (UCHAR)decimation);
    if (result != RES_OK) return result;
    // Recorded because SetPan is allowed only at decimation 1 and Reinit reloads the filter entry
    // for this value.
    r->Decimation = decimation;
    const WordWrite writes[] = {
        {SCALER1_REG_FACTOR, scale}, {SCALER1_REG_HALF_FACTOR, scale / 2}, {SCALER1_REG_X0, w.x0},
        {SCALER1_REG_SPAN, span},    {SCALER1_REG_WIDTH, width},
    };
    result = Words(r->Bus, writes);
    if (result == RES_OK) result = WriteFilterEntry(r->Bus, decimation);
    return result;
}

// The caller must have passed VbiWindowFits first: it guarantees a width of at least 1 for the
// division here. No decimation is used, since the input is never wider than the output.
RESULT ProgramVbiScaler(VideoScaler1Record* r, const VideoScaler1Window& w, ULONG width) {
    const ULONG span = w.x1 - w.x0;
    const ULONG scale = (ULONG)((ULONGLONG)span * SCALE_UNIT / width);
    const WordWrite writes[] = {
        {SCALER1_REG_VBI_FACTOR, scale},     {SCALER1_REG_VBI_HALF_FACTOR, scale / 2},
        {SCALER1_REG_VBI_X0, w.x0},          {SCALER1_REG_VBI_SPAN, span},
        {SCALER1_REG_VBI_WIDTH, width},      {SCALER1_REG_VBI_Y0, w.y0},
        {SCALER1_REG_VBI_Y1, w.y1 | LINE_END_FLAG}, {SCALER1_REG_VBI_LINES, w.y1 - w.y0 + 1},
    };
    RESULT result = Words(r->Bus, writes);
    if (result != RES_OK) return result;
    // The VBI bit is raised only after the window registers are written, and the pulse follows
    // last.
    r->Control |= CONTROL_VBI;
    result = Byte(r->Bus, SCALER1_REG_CONTROL, r->Control);
    if (result == RES_OK) result = UpdatePulse(r);
    return result;
}

// A VBI window the scaler can take: ordered corners, at least one output
// pixel, no more input than output pixels, and no faster clock than the
// current one.
bool VbiWindowFits(const VideoScaler1Record* r, const VideoScaler1Window& w, ULONG width) {
    // The casts reject values with the top bit set, which would be negative numbers if signed.
    if ((LONG)w.y0 < 0 || w.y0 > w.y1 || (LONG)w.x0 < 0 || w.x0 > w.x1) return false;
    if (width < 1 || w.x1 - w.x0 > width) return false;
    // A span of 300 into a width of 720 is below 720 / 2, so it needs 54 MHz and is refused while
    // the clock is 27 MHz. The VBI window adapts to the clock chosen for the main picture and does
    // not change it.
    const ULONG needed = w.x1 - w.x0 < width / 2 ? VIDEO_SCALER1_CLOCK_54MHZ : VIDEO_SCALER1_CLOCK_27MHZ;
    return needed <= r->PixelClock;
}

} // namespace

VideoScaler1Record* VideoScaler1_Find(ULONG instance) {
    for (VideoScaler1Record& record : g_records)
        if (record.InUse && record.Instance == instance) return &record;
    return nullptr;
}

void VideoScaler1_ResetRecords() { RtlZeroMemory(g_records, sizeof(g_records)); }

RESULT VideoScaler1_Create(ULONG instance, HalBusFunctionTable* bus, const ULONG* configId) {
    if (instance >= DECODER_MAX_INSTANCES) return VIDEO_SCALER1_NOT_FOUND;
    if (!bus || !configId) return VIDEO_SCALER1_BAD_ARGUMENT;
    // An instance opened again without a close keeps its one record.
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    for (ULONG i = 0; i < DECODER_MAX_INSTANCES && !r; ++i)
        if (!g_records[i].InUse) r = &g_records[i];
    if (!r) return VIDEO_SCALER1_NO_RECORD;
    // The configuration is checked before the record is cleared, so an instance that is already
    // open keeps its state when the new configuration is refused.
    if (*configId == 0) return VIDEO_SCALER1_BAD_ARGUMENT;
    if (*configId != CONFIG_6000 && *configId != CONFIG_32110) return VIDEO_SCALER1_UNKNOWN_CONFIG;

    RtlZeroMemory(r, sizeof(*r));
    r->Instance = instance;
    // These start values are only recorded here; the window and size registers are not written by
    // Create. SetInputWindow and SetOutputSize later compare against them, so passing the same
    // values again writes no scale registers.
    r->Window = kInitialWindow;
    r->OutputHeight = INITIAL_OUTPUT;
    r->OutputWidth = INITIAL_OUTPUT;
    r->Control = INITIAL_CONTROL;
    r->Decimation = 1;
    r->ConfigId = *configId;
    r->Bus = bus;
    // The record counts as in use before the first write, so it stays taken when a write fails,
    // and Release or another Create can still reach it.
    r->InUse = 1;
    RESULT result = Byte(bus, SCALER1_REG_OUTPUT_CONTROL, OUTPUT_CONTROL_RESET);
    if (result == RES_OK)
        result = VideoScaler1_SetVbiLines(bus, VIDEO_SCALER1_VBI_FILL, VIDEO_SCALER1_VBI_LINES_FULL);
    if (result == RES_OK) result = Byte(bus, SCALER1_REG_CONTROL_1A5, CONTROL_1A5);
    if (result == RES_OK) result = LoadFilterTables(bus);
    return result;
}

RESULT VideoScaler1_Release(ULONG instance) {
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    // Only the record is freed; no register is written, so the chip keeps its last setting.
    r->InUse = 0;
    return RES_OK;
}

RESULT VideoScaler1_SetVbiLines(HalBusFunctionTable* bus, UCHAR fill, ULONG kind) {
    // The full kind fills the first 23 entries, the 12-line kind the first 18, and each other kind
    // the whole table. Entries past that count get 0xff.
    const ULONG filled = kind == VIDEO_SCALER1_VBI_LINES_FULL ? 23
                         : kind == VIDEO_SCALER1_VBI_LINES_12 ? 18
                                                              : VIDEO_SCALER1_VBI_TABLE_SIZE;
    UCHAR table[VIDEO_SCALER1_VBI_TABLE_SIZE];
    for (ULONG i = 0; i < VIDEO_SCALER1_VBI_TABLE_SIZE; ++i) table[i] = i < filled ? fill : 0xff;
    return Bytes(bus, SCALER1_REG_VBI_LINE_TABLE, table, VIDEO_SCALER1_VBI_TABLE_SIZE);
}

RESULT VideoScaler1_SetPixelClock(VideoScaler1Record* r, ULONG hz) {
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    if (hz == VIDEO_SCALER1_CLOCK_27MHZ) {
        RESULT result = Byte(r->Bus, SCALER1_REG_CLOCK_ENABLE, CLOCK_ENABLE_27);
        if (result == RES_OK) result = Byte(r->Bus, SCALER1_REG_CLOCK_SELECT, CLOCK_SELECT_27);
        return result;
    }
    // The 54 MHz line count is computed from the line period, so this clock is refused until
    // SetTiming has stored one. Any rate besides the two known ones is refused here too.
    if (hz != VIDEO_SCALER1_CLOCK_54MHZ || r->LinePeriodNs == 0) return VIDEO_SCALER1_BAD_ARGUMENT;
    RESULT result = Bytes(r->Bus, SCALER1_REG_CLOCK_DIVIDER, kClockDivider54, 2);
    if (result == RES_OK)
        result = Bytes(r->Bus, SCALER1_REG_CLOCK_CONFIG,
                       r->ConfigId == CONFIG_6000 ? kClockConfig6000 : kClockConfig32110, 2);
    // Divider, configuration and line count are all in place before the faster clock is enabled
    // and then selected.
    if (result == RES_OK) result = Word(r->Bus, SCALER1_REG_LINE_COUNT, LineCount(r->LinePeriodNs));
    if (result == RES_OK) result = Byte(r->Bus, SCALER1_REG_CLOCK_ENABLE, CLOCK_ENABLE_54);
    if (result == RES_OK) result = Byte(r->Bus, SCALER1_REG_CLOCK_SELECT, CLOCK_SELECT_54);
    return result;
}

// Goes back to 27 MHz each time. A later window or size call may raise the clock again, unless
// FixedClock is set, in which case ChooseClock leaves it alone.
RESULT VideoScaler1_SetTiming(ULONG instance, const VideoScaler1Timing* timing) {
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    if (!timing) return VIDEO_SCALER1_BAD_ARGUMENT;
    const ULONG previous = r->LinePeriodNs;
    const bool changed = timing->LinePeriodNs != previous;
    // The new period goes into the record before the writes, so the old one has to be kept aside
    // for the failure path at the end.
    r->LinePeriodNs = timing->LinePeriodNs;
    RESULT result = VideoScaler1_SetPixelClock(r, VIDEO_SCALER1_CLOCK_27MHZ);
    if (result == RES_OK) {
        r->PixelClock = VIDEO_SCALER1_CLOCK_27MHZ;
        r->FixedClock = timing->FixedClock;
        result = Byte(r->Bus, SCALER1_REG_TIMING_CONTROL, TIMING_CONTROL);
    }
    if (result == RES_OK) result = Byte(r->Bus, SCALER1_REG_CONTROL, r->Control);
    if (result == RES_OK && changed) result = UpdatePulse(r);
    // A call that failed keeps the period it found, so that the next one
    // sees the change again and gives the update pulse that takes it.
    if (result != RES_OK) r->LinePeriodNs = previous;
    return result;
}

RESULT VideoScaler1_SetInputWindow(ULONG instance, const VideoScaler1Window* window) {
    // The sums are made in 64 bits, so that a start near the top of the range cannot wrap round
    // and pass the minimum size test.
    if (!window || window->y1 < (ULONGLONG)window->y0 + MIN_WINDOW_LINES ||
        window->x1 < (ULONGLONG)window->x0 + MIN_WINDOW_PIXELS)
        return VIDEO_SCALER1_BAD_ARGUMENT;
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    const VideoScaler1Window& w = *window;
    RESULT result = ChooseClock(r, w, r->OutputHeight, r->OutputWidth);
    if (result != RES_OK) return result;
    // Each axis is rewritten only if its own corners changed. Reinit forces both, because there
    // the window is the recorded one and would compare equal.
    if (r->Reinitialising || w.y0 != r->Window.y0 || w.y1 != r->Window.y1) {
        result = VerticalScale(r, w, r->OutputHeight);
        if (result == RES_OK) result = Word(r->Bus, SCALER1_REG_Y0, w.y0);
        if (result == RES_OK) result = Word(r->Bus, SCALER1_REG_Y1, w.y1 | LINE_END_FLAG);
        if (result != RES_OK) return result;
    }
    if (r->Reinitialising || w.x0 != r->Window.x0 || w.x1 != r->Window.x1)
        result = HorizontalScale(r, w, r->OutputWidth, 0);
    if (result == RES_OK) result = UpdatePulse(r);
    // The window is recorded only after the pulse succeeded, so repeating a failed call still sees
    // a difference and writes the registers again.
    if (result == RES_OK) r->Window = w;
    return result;
}

RESULT VideoScaler1_SetOutputSize(ULONG instance, ULONG height, ULONG width) {
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    // The clock is judged by the new size against the recorded window, and before any scale
    // register changes.
    RESULT result = ChooseClock(r, r->Window, height, width);
    if (result != RES_OK) return result;
    if (r->Reinitialising || height != r->OutputHeight) {
        result = VerticalScale(r, r->Window, height);
        if (result == RES_OK) result = Word(r->Bus, SCALER1_REG_HEIGHT, height);
        if (result != RES_OK) return result;
    }
    if (r->Reinitialising || width != r->OutputWidth) result = HorizontalScale(r, r->Window, width, 0);
    if (result == RES_OK) result = UpdatePulse(r);
    // Height and width are stored together at the end, so a failure in either leaves the old pair
    // in the record for the next comparison.
    if (result == RES_OK) {
        r->OutputHeight = height;
        r->OutputWidth = width;
    }
    return result;
}

RESULT VideoScaler1_SetPan(ULONG instance, ULONG on, ULONG offset, ULONG factor) {
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    if (!on) {
        RESULT result = Byte(r->Bus, SCALER1_REG_PAN_MODE, 0);
        if (result != RES_OK) return result;
        r->PanMode = 0;
        // Computes the factor afresh from the unmoved window, which removes both the pan offset
        // and the pan factor from the registers.
        return HorizontalScale(r, r->Window, r->OutputWidth, 0);
    }
    // Panning supplies its own factor, which HorizontalScale uses without dividing by a
    // decimation, so it is accepted only at decimation 1. A factor of 0 would be taken as a
    // request to compute one.
    if (r->Decimation != 1 || factor == 0) return VIDEO_SCALER1_BAD_ARGUMENT;
    RESULT result = Byte(r->Bus, SCALER1_REG_PAN_MODE, PAN_ON);
    if (result != RES_OK) return result;
    VideoScaler1Window moved = r->Window;
    // Only a copy is moved, so the recorded window stays as set. The right edge does not move, so
    // the span shrinks by the offset; HorizontalScale refuses an offset that reaches x1.
    moved.x0 += offset;
    result = HorizontalScale(r, moved, r->OutputWidth, factor);
    if (result != RES_OK) return result;
    // Kept so that Reinit can turn the same pan on again.
    r->PanOffset = offset;
    r->PanFactor = factor;
    r->PanMode = PAN_ON;
    return RES_OK;
}

RESULT VideoScaler1_SetVbiWindow(ULONG instance, ULONG on, const VideoScaler1Window* window,
                                 ULONG width) {
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r || !window) return VIDEO_SCALER1_NOT_FOUND;
    const VideoScaler1Window w = *window;
    // The line table is written whether the window goes on or off. A window of exactly 12 lines,
    // both ends counted, takes the 12-line table; for example y0 = 10 and y1 = 21.
    RESULT result = VideoScaler1_SetVbiLines(
        r->Bus, VIDEO_SCALER1_VBI_FILL,
        w.y1 - w.y0 + 1 == 12 ? VIDEO_SCALER1_VBI_LINES_12 : VIDEO_SCALER1_VBI_LINES_FULL);
    if (result != RES_OK) return result;
    if (on == 1) {
        if (!VbiWindowFits(r, w, width)) return VIDEO_SCALER1_BAD_ARGUMENT;
        result = ProgramVbiScaler(r, w, width);
    } else {
        // Turning off only clears the bit in Control; the VBI window registers keep their values.
        r->Control &= (UCHAR)~CONTROL_VBI;
        result = Byte(r->Bus, SCALER1_REG_CONTROL, r->Control);
    }
    if (result == RES_OK) {
        r->VbiOn = on;
        r->VbiWindow = w;
        r->VbiWidth = width;
    }
    return result;
}

RESULT VideoScaler1_Reinit(ULONG instance) {
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    // The setters would otherwise find their arguments equal to the record and skip the writes.
    // The flag is cleared again at the end on success and failure alike, so no path may return in
    // between.
    r->Reinitialising = 1;
    // The period equals the recorded one, so SetTiming sees no change and gives no pulse; the
    // window and size calls that follow give theirs.
    const VideoScaler1Timing timing = {r->FixedClock, r->LinePeriodNs};
    const VideoScaler1Window window = r->Window, vbiWindow = r->VbiWindow;
    RESULT result = VideoScaler1_SetTiming(instance, &timing);
    if (result == RES_OK) result = VideoScaler1_SetInputWindow(instance, &window);
    if (result == RES_OK) result = VideoScaler1_SetOutputSize(instance, r->OutputHeight, r->OutputWidth);
    // Panning has to follow the window and size calls, since both rewrite the horizontal factor
    // from the unpanned window.
    if (result == RES_OK && r->PanMode != 0)
        result = VideoScaler1_SetPan(instance, 1, r->PanOffset, r->PanFactor);
    if (result == RES_OK && r->VbiOn == 1)
        result = VideoScaler1_SetVbiWindow(instance, 1, &vbiWindow, r->VbiWidth);
    if (result == RES_OK) result = WriteFilterEntry(r->Bus, r->Decimation);
    // This value has the mute bit clear, so a mute set earlier does not survive Reinit.
    if (result == RES_OK) result = Byte(r->Bus, SCALER1_REG_OUTPUT_CONTROL, OUTPUT_CONTROL_RESET);
    if (result == RES_OK) result = LoadFilterTables(r->Bus);
    r->Reinitialising = 0;
    // Every failure becomes the one bus code here, including a setter's refusal of an argument.
    return result == RES_OK ? (RESULT)RES_OK : (RESULT)VIDEO_SCALER1_BUS_FAILED;
}

// Reads the register and changes only the mute bit, leaving the other output bits as they are. The
// state is not recorded, and a bus error comes back ORed with the scaler's mark.
RESULT VideoScaler1_SetMute(ULONG instance, ULONG on) {
    VideoScaler1Record* r = VideoScaler1_Find(instance);
    if (!r) return VIDEO_SCALER1_NOT_FOUND;
    UCHAR value = 0;
    RESULT result = DecoderIo_ReadByte(r->Bus, SCALER1_REG_OUTPUT_CONTROL, &value);
    if (result == RES_OK) {
        value = on ? (UCHAR)(value | OUTPUT_CONTROL_MUTE) : (UCHAR)(value & ~OUTPUT_CONTROL_MUTE);
        result = DecoderIo_WriteByte(r->Bus, SCALER1_REG_OUTPUT_CONTROL, value);
    }
    return result == RES_OK ? (RESULT)RES_OK : (RESULT)(result | VIDEO_SCALER1_ERROR_BASE);
}
