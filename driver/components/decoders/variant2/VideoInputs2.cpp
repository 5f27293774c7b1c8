/*
 * Turns a settings block into the decoder's input connections and starting routes, and resolves
 * input ids and connections to rows. Configure stores each row's settings word in InputConnection
 * under the row's own index, and the look-ups that take a context depend on that, so it has to run
 * before them. Scans go in table order and stop at the first match, so row order decides between
 * duplicates.
 */
#include "driver/components/decoders/variant2/VideoInputs2.h"

#include "driver/components/decoders/variant2/VideoDecoder2Context.h"

namespace {

// A row's position is also its index in InputConnection, and moving a row can change which input
// is chosen at the start.
const Video2InputRow kRows[VIDEO2_INPUT_ROWS] = {
    {VIDEO2_INPUT_CVBS_1, 2, 0, 0, 1, 0},   {VIDEO2_INPUT_CVBS_2, 3, 0, 0, 1, 0},
    {VIDEO2_INPUT_CVBS_3, 4, 0, 0, 1, 0},   {VIDEO2_INPUT_CVBS_4, 5, 0, 0, 1, 0},
    {VIDEO2_INPUT_SVIDEO_1, 6, 1, 0, 0, 0}, {VIDEO2_INPUT_SVIDEO_2, 7, 1, 0, 0, 0},
    {VIDEO2_INPUT_YPBPR_1, 8, 0, 0, 0, 1},  {VIDEO2_INPUT_YPBPR_2, 9, 0, 0, 0, 1},
    {VIDEO2_INPUT_RGB_1, 10, 0, 1, 0, 1},   {VIDEO2_INPUT_RGB_2, 11, 0, 1, 0, 1},
    {VIDEO2_INPUT_TUNER, 12, 0, 0, 1, 0},
    // Never reached by a look-up (the tuner row comes first); they take the
    // tuner's connection.
    {VIDEO2_INPUT_TUNER, 12, 0, 0, 0, 0},   {VIDEO2_INPUT_TUNER, 12, 0, 0, 0, 0},
};

// Connections 1, 2, 0x20, 0x40 and 0x1000 wired; CVBS_1 on 1, CVBS_2 on 2,
// S-Video on 0x20 and 0x40, the tuner (and audio route 0) on 0x1000.
const ULONG kDefaults[VIDEO2_SETTINGS_WORDS] = {
    0x1063, 1, 1, 2, 0, 0, 32, 64, 0, 0, 0, 0, 0x1000, 0x1000, 0, 0, 0, 0,
};

constexpr ULONG kAudioRoute0Bits = 0x1800; // bits 11 and 12
constexpr ULONG kAudioRoute5Bit = 0x80000; // bit 19

} // namespace

const Video2InputRow* VideoInputs2_Rows() { return kRows; }

const Video2InputRow* VideoInputs2_RowOf(ULONG id) {
    for (const Video2InputRow& row : kRows)
        if (row.Id == id) return &row;
    return nullptr;
}

// When no row has the id, *connection is left as it was.
RESULT VideoInputs2_ConnectionOf(const VideoDecoder2Context* context, ULONG id, ULONG* connection) {
    for (ULONG i = 0; i < VIDEO2_INPUT_ROWS; ++i) {
        if (kRows[i].Id != id) continue;
        *connection = context->InputConnection[i];
        return RES_OK;
    }
    return RES_INVALID_ARG;
}

void VideoInputs2_Configure(VideoDecoder2Context* c, const ULONG* block, ULONG length) {
    ULONG* s = c->Settings;
    for (ULONG i = 0; i < VIDEO2_SETTINGS_WORDS; ++i) s[i] = kDefaults[i];
    if (block) {
        // The cap keeps the copy inside the array, and the division drops a partial word: 42 bytes
        // still copy only words 0 to 9.
        const ULONG words = (length < VIDEO2_SETTINGS_BYTES ? length : VIDEO2_SETTINGS_BYTES) /
                            sizeof(ULONG);
        for (ULONG i = 0; i < words; ++i) s[i] = block[i];
    }
    // The length has to match exactly: a longer block is copied up to the cap but leaves auto-scan
    // off.
    c->AutoScan = block && length == VIDEO2_SETTINGS_BYTES ? (s[VIDEO2_WORD_FLAGS] & 1) : 0;

    ULONG offered = 0;
    for (ULONG i = 0; i < VIDEO2_INPUT_ROWS; ++i) {
        c->InputConnection[i] = s[kRows[i].SettingsWord];
        offered |= c->InputConnection[i];
    }

    InputRouteBook& routes = c->Routes;
    c->CurrentVideoInput = VIDEO2_INPUT_NONE;
    c->CurrentAudioRoute = VIDEO2_AUDIO_ROUTE_NONE;
    const ULONG initial = s[VIDEO2_WORD_INITIAL];
    const ULONG video = initial & offered;
    if (video) {
        routes.PresentClasses |= ROUTE_CLASS_VIDEO;
        routes.Present[ROUTE_VIDEO] = 1;
        for (ULONG i = 0; i < VIDEO2_INPUT_ROWS; ++i) {
            // One shared bit is enough, so an unwired input (0) cannot match. An initial value of
            // 3 on the defaults picks CVBS_1 before CVBS_2.
            if (!(c->InputConnection[i] & video)) continue;
            c->CurrentVideoInput = kRows[i].Id;
            break;
        }
    }
    const ULONG audio = initial & (s[VIDEO2_WORD_AUDIO_ROUTE0] | s[VIDEO2_WORD_AUDIO_ROUTE5]);
    if (audio) {
        routes.PresentClasses |= ROUTE_CLASS_AUDIO;
        routes.Present[ROUTE_AUDIO] = 1;
        // Route 0 wins when both are offered. With other bits only, the audio class is present
        // while the route stays none.
        if (audio & kAudioRoute0Bits) c->CurrentAudioRoute = 0;
        else if (audio & kAudioRoute5Bit) c->CurrentAudioRoute = 5;
    }
    if (initial & s[VIDEO2_WORD_AUXILIARY8]) {
        routes.PresentClasses |= ROUTE_CLASS_AUXILIARY;
        routes.Present[ROUTE_AUXILIARY8] = 1;
    }
    if (initial & s[VIDEO2_WORD_AUXILIARY9]) {
        routes.PresentClasses |= ROUTE_CLASS_AUXILIARY;
        routes.Present[ROUTE_AUXILIARY9] = 1;
    }
}

// Whole values are compared here, not single bits. A connection of 0 finds the first unwired row,
// which is CVBS_3 on the defaults.
const Video2InputRow* VideoInputs2_RowOfConnection(const VideoDecoder2Context* context, ULONG connection) {
    for (ULONG i = 0; i < VIDEO2_INPUT_ROWS; ++i)
        if (context->InputConnection[i] == connection) return &kRows[i];
    return nullptr;
}
