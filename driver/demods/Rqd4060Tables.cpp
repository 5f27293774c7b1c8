// The RQD4060's constant tables.
#include "driver/demods/Rqd4060.h"

// The second word falls as the bandwidth rises: 1792 x 6, 1536 x 7 and 1344 x 8 all give 10752.
const Rqd4060BandwidthRow RQD4060_BANDWIDTH_TABLE[3] = {
    {0x02492492, 0x0700},   // 6 MHz
    {0x02AAAAAB, 0x0600},   // 7 MHz
    {0x030C30C3, 0x0540},   // 8 MHz
};

const USHORT RQD4060_IF_WORD_TABLE[4] = {0x0AAB, 0x0C00, 0x0D55, 0x0CAB};

const VberQualityRow (&RQD4060_VBER_TABLE)[VBER_QUALITY_ROWS] = VberQualityTable;

const Rqd4060StrengthRow RQD4060_STRENGTH_TABLE_A[14] = {
    {188, 100}, {185, 95}, {180, 90}, {174, 85}, {168, 80}, {162, 75}, {155, 70},
    {152, 65},  {147, 60}, {141, 55}, {134, 50}, {127, 45}, {117, 40}, {96, 35},
};

// Readings rise here while the percentages fall, the reverse of table A.
const Rqd4060StrengthRow RQD4060_STRENGTH_TABLE_B[7] = {
    {10, 30}, {19, 25}, {28, 20}, {37, 15}, {45, 10}, {51, 5}, {57, 0},
};

DemodBoardConfig Rqd4060_PackBoard(const Rqd4060BoardConfig& view) {
    DemodBoardConfig board;
    // A raw byte copy: both structs must keep the same size and layout, or fields land in the
    // wrong place.
    RtlCopyMemory(&board, &view, sizeof(board));
    return board;
}

Rqd4060BoardConfig Rqd4060_BoardView(const DemodBoardConfig& board) {
    Rqd4060BoardConfig view;
    RtlCopyMemory(&view, &board, sizeof(view));
    return view;
}
