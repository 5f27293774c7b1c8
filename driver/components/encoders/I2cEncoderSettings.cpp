#include "driver/components/encoders/I2cEncoderSettings.h"

#include "driver/components/encoders/EncoderBase.h"

namespace {

// Picture structure by average rate: the first row whose upper bound holds
// the rate applies (the last row has no bound).
struct StructureRow {
    ULONG UpTo; // kbit/s, inclusive
    UCHAR N, M, Q77, Q82, Q83;
};

constexpr ULONG NO_BOUND = 0xFFFFFFFF;

const StructureRow kConstantRows[] = {
    {1000, 19, 3, 8, 0, 0},  {1500, 19, 3, 4, 0, 0},  {2000, 19, 3, 8, 0, 0},
    {3000, 11, 2, 4, 0, 0},  {6000, 13, 2, 4, 0, 0},  {7000, 11, 2, 4, 0, 0},
    {8000, 9, 2, 4, 0, 0},   {9000, 7, 2, 4, 0, 0},   {10000, 13, 1, 4, 0, 0},
    {12000, 11, 1, 4, 0, 0}, {13000, 11, 1, 3, 0, 0}, {14000, 9, 1, 3, 0, 0},
    {NO_BOUND, 9, 1, 2, 0, 0},
};

const StructureRow kVariableRows[] = {
    {950, 19, 3, 8, 3, 30},  {1450, 19, 3, 4, 3, 20},  {1900, 19, 3, 8, 4, 12},
    {2800, 11, 2, 4, 4, 12}, {3800, 13, 2, 4, 4, 12},  {4800, 13, 2, 4, 5, 13},
    {5800, 13, 2, 4, 4, 12}, {6800, 11, 2, 4, 4, 12},  {7800, 9, 2, 4, 4, 12},
    {8800, 7, 2, 4, 4, 12},  {9800, 13, 1, 4, 3, 11},  {11500, 11, 1, 4, 3, 11},
    {12500, 11, 1, 3, 3, 11}, {13000, 9, 1, 3, 2, 10}, {NO_BOUND, 9, 1, 2, 2, 10},
};

template <ULONG N>
const StructureRow& RowFor(const StructureRow (&rows)[N], ULONG average) {
    for (const StructureRow& row : rows)
        if (average <= row.UpTo) return row;
    return rows[N - 1];
}

// Rate below which the video share of the total is smaller (kbit/s).
constexpr ULONG LOW_RATE_KBPS = 1600;
// Average rate thresholds of the automatic picture size and filter level.
constexpr ULONG FULL_SIZE_KBPS = 4000, SMALL_SIZE_BELOW_KBPS = 2000;
constexpr ULONG NO_FILTER_KBPS = 12500, STRONG_FILTER_BELOW_KBPS = 3400;

// The 525-line standards (NTSC and PAL-M family) and 0 (none set).
bool Is525Line(ULONG standard) {
    switch (standard) {
    case 0: case 0x1: case 0x2: case 0x4: case 0x200: case 0x400: case 0x800: case 0x100000:
        return true;
    default:
        return false;
    }
}

} // namespace

void I2cEncoder_DefaultRequest(I2cEncoderRequest* request) {
    request->RateMode = 2;
    request->BitRate = 7000000;
    request->PeakBitRate = 10000000;
    request->PictureSize = I2C_ENCODER_SIZE_AUTO;
    request->Filter = I2C_ENCODER_FILTER_AUTO;
    request->AudioBitRate = 384000;
    request->StructureN = I2C_ENCODER_STRUCTURE_AUTO;
    request->StructureFlag = 0;
    request->StructureM = I2C_ENCODER_STRUCTURE_AUTO;
}

void I2cEncoder_Derive(const I2cEncoderRequest& request, ULONG format, ULONG version,
                       ULONG standard, I2cEncoderDerived* derived) {
    const bool transport = format == ENCODER_STREAM_TS;
    // Early chips encode transport streams at constant rate only.
    const bool forced = transport && version <= I2C_ENCODER_LAST_CONSTANT_TS_VERSION;
    derived->RateMode = forced ? 1 : request.RateMode;
    const bool constant = I2cEncoder_IsConstant(derived->RateMode);

    const ULONG total = request.BitRate / 1000;
    ULONG video;
    if (total < LOW_RATE_KBPS)
        video = transport ? total * 4 / 5 : total * 6 / 7;
    else
        video = transport ? total * 9 / 10 : total * 19 / 20;
    // The audio share comes off the video; a rate below it leaves none
    // rather than wrapping.
    const ULONG audio = request.AudioBitRate / 1000;
    video = video > audio ? video - audio : 0;
    derived->TotalKbps = total;
    derived->VideoKbps = video;
    derived->AverageKbps = constant ? video : video * 9 / 10;

    const StructureRow& row = constant ? RowFor(kConstantRows, derived->AverageKbps)
                                       : RowFor(kVariableRows, derived->AverageKbps);
    derived->StructureN = request.StructureN ? request.StructureN : row.N;
    derived->StructureM = request.StructureM ? request.StructureM : row.M;
    derived->Value77 = row.Q77;
    derived->Value82 = row.Q82;
    derived->Value83 = row.Q83;

    const ULONG average = derived->AverageKbps;
    const ULONG size = request.PictureSize;
    if (size == 1 || size == 2 || size == 4 || size == 8)
        derived->PictureSize = size;
    else
        derived->PictureSize = average >= FULL_SIZE_KBPS ? 8 : average < SMALL_SIZE_BELOW_KBPS ? 1 : 4;
    derived->StandardClass = Is525Line(standard) ? 0 : 1;
    if (request.Filter <= 2)
        derived->FilterLevel = request.Filter;
    else
        derived->FilterLevel = average >= NO_FILTER_KBPS ? 0 : average < STRONG_FILTER_BELOW_KBPS ? 2 : 1;
}
