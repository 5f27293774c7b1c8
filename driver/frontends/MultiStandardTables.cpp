/*
 * Turns a digital demodulator's board record into a demodulator choice and a filled board block,
 * and holds the switching recipe for entering a standard. A record's standards and type code go
 * through MultiStandard_FindDemodRow, and the row found then drives MultiStandard_FillBoard
 * together with the record's option bytes. MultiStandard_FindRoute is independent of both, but its
 * slot masks use the same slot numbers as the rows. Everything here is constant data or a plain
 * function of its arguments, so calls share no state.
 */
#include "driver/frontends/MultiStandardTables.h"

#include "driver/tuning/TuningTypes.h"

namespace {

constexpr ULONG ATSC_GROUP = TUNER_STANDARD_ATSC | TUNER_STANDARD_ATSC_DC;
constexpr ULONG NOT_SET = 0xFFFFFFFF;
constexpr UCHAR FIRST_NO_PIN = 32;
constexpr UCHAR PIN_BITS = 0x7F;

// Router channels and sources of the 5631 input router.
constexpr UCHAR ANALOG_INPUT = 0, STREAM_INPUT = 1;
constexpr ULONG OFF = 0, TV_SOURCE = 0x5, FM_SOURCE = 0x1, DEMOD_STREAM = 0x100;

constexpr UCHAR SLOT(UCHAR slot) { return (UCHAR)(1u << slot); }
// Slots 0 to 3, so 0x0F. DMB-TH is left out, so no route switches that slot's output off through
// its off mask.
constexpr UCHAR DIGITAL_FOUR = SLOT(MULTI_SLOT_DVBT) | SLOT(MULTI_SLOT_DVBC) |
                               SLOT(MULTI_SLOT_ATSC) | SLOT(MULTI_SLOT_ISDBT);

// Tests the whole byte: 31 stays, 32 gives DEMOD_NO_PIN. A byte that carries a level in bit 7 must
// be masked first, or 0x85 would lose its pin 5.
UCHAR PinOrNone(UCHAR value) { return value < FIRST_NO_PIN ? value : DEMOD_NO_PIN; }

} // namespace

// The first column must equal an entry of MULTI_STANDARD_GROUP_ORDER exactly, or the lookup never
// reaches the row.
const MultiStandardDemodRow MULTI_STANDARD_DEMODS[MULTI_DEMOD_ROWS] = {
    // group, code, slot, class, supported bits,
    // flag, output mode, fourth word, fifth from pin, bandwidth from byte 3, default bandwidth,
    // switch rule, power-down from byte 3
    {ATSC_GROUP, DEMOD_KIND_VSB_QAM_A, MULTI_SLOT_ATSC, MULTI_DEMOD_VSB_A, ATSC_GROUP,
     1, 12, 0, false, false, 0, MULTI_SWITCH_AS_IS, true},
    {ATSC_GROUP, DEMOD_KIND_VSB_QAM_C, MULTI_SLOT_ATSC, MULTI_DEMOD_VSB_C, ATSC_GROUP,
     0, 8, 0, false, false, 0, MULTI_SWITCH_AS_IS, true},
    {TUNER_STANDARD_DVBT, DEMOD_KIND_CHANNEL_DECODER, MULTI_SLOT_DVBT, MULTI_DEMOD_TRVX,
     TUNER_STANDARD_DVBT, 0, 6, NOT_SET, true, true, 0, MULTI_SWITCH_PIN_ONLY, false},
    {TUNER_STANDARD_DVBC, DEMOD_KIND_DVBC, MULTI_SLOT_DVBC, MULTI_DEMOD_QAM, TUNER_STANDARD_DVBC,
     0, 2, NOT_SET, true, true, 8, MULTI_SWITCH_PIN_ONLY, false},
    {TUNER_STANDARD_ISDBT, DEMOD_KIND_ISDBT, MULTI_SLOT_ISDBT, MULTI_DEMOD_RQD8620S,
     TUNER_STANDARD_ISDBT, 0, 4, NOT_SET, true, true, 6, MULTI_SWITCH_PIN_ONLY, false},
    {TUNER_STANDARD_DMBTH, DEMOD_KIND_DMBTH, MULTI_SLOT_DMBTH, MULTI_DEMOD_MICROCODE,
     TUNER_STANDARD_DMBTH, 0, 6, NOT_SET, false, true, 0, MULTI_SWITCH_AS_IS_OR_NONE, false},
};

const ULONG MULTI_STANDARD_GROUP_ORDER[MULTI_GROUPS] = {
    ATSC_GROUP, TUNER_STANDARD_DVBT, TUNER_STANDARD_DVBC, TUNER_STANDARD_ISDBT, TUNER_STANDARD_DMBTH,
};

const MultiStandardDemodRow* MultiStandard_FindDemodRow(ULONG standards, ULONG typeCode,
                                                        bool* groupFound) {
    *groupFound = false;
    for (ULONG group : MULTI_STANDARD_GROUP_ORDER) {
        // One shared bit is enough, so a record with only ATSC digital cable still selects the
        // ATSC group.
        if (!(standards & group)) continue;
        *groupFound = true;
        for (const MultiStandardDemodRow& row : MULTI_STANDARD_DEMODS)
            if (row.GroupStandards == group && row.TypeCode == typeCode) return &row;
        // Later groups are not tried: a record naming DVB-T and DVB-C with a code found only in
        // the DVB-C row ends here, with groupFound true.
        return nullptr;
    }
    return nullptr;
}

// Writes defaults first and then overrides them from as many option bytes as exist, so a short or
// absent block still leaves usable values.
void MultiStandard_FillBoard(const MultiStandardDemodRow& row, const UCHAR* options, ULONG count,
                             UCHAR tsPort, DemodBoardConfig* board) {
    board->Kind = row.TypeCode;
    board->Flag = row.Flag;
    board->IfSetting = row.OutputMode;
    board->Reserved = row.FourthWord;
    board->SwitchLevel = 1;
    board->Bandwidth = row.DefaultBandwidth;
    board->ResetPin = DEMOD_NO_PIN;
    board->SwitchPin = DEMOD_NO_PIN;
    board->RecordByte = tsPort;
    board->OptionFlag = 0;
    board->PowerDownPin = DEMOD_NO_PIN;
    if (!options) count = 0;
    if (count > 0) board->ResetPin = PinOrNone(options[0]);
    if (count > 1) {
        const UCHAR byte1 = options[1];
        const bool pinValid = (byte1 & PIN_BITS) < FIRST_NO_PIN;
        // Byte 0x85 gives 0x85, 5 and 0x85 under the three rules in order; 0xA0, whose pin is 32,
        // gives 0xA0, DEMOD_NO_PIN and DEMOD_NO_PIN.
        switch (row.SwitchRule) {
        case MULTI_SWITCH_AS_IS: board->SwitchPin = byte1; break;
        case MULTI_SWITCH_PIN_ONLY: board->SwitchPin = PinOrNone(byte1 & PIN_BITS); break;
        default: board->SwitchPin = pinValid ? byte1 : DEMOD_NO_PIN; break;
        }
        // The pin-only rule drops bit 7, so the level survives only here: 0x05 gives 0, 0x85 gives
        // 1, and 0xA0 keeps the default 1.
        if (row.FifthFromSwitchPin && pinValid) board->SwitchLevel = (byte1 >> 7) & 1;
    }
    if (count > 2) board->OptionFlag = options[2] & 1;
    // Each row reads byte 3 as either a bandwidth or a power-down pin, never both. The bandwidth
    // is copied unchecked, so a 0 replaces even a nonzero default.
    if (count > 3) {
        if (row.BandwidthFromByte3) board->Bandwidth = options[3];
        if (row.PowerDownFromByte3) board->PowerDownPin = PinOrNone(options[3]);
    }
}

// The first router step turns off the input the standard does not use, before the second sets the
// other one. Digital routes other than DMB-TH take their own slot out of the off mask, so the
// output being switched on is not switched off again.
const MultiStandardRoute MULTI_STANDARD_ROUTES[MULTI_ROUTES] = {
    // standard, DMB-TH prelude, router steps, outputs off, output on, on first,
    // lower the pins left, DMB-TH switch pin first, own pin
    {TUNER_STANDARD_ANALOG_TV, false, {{STREAM_INPUT, OFF}, {ANALOG_INPUT, TV_SOURCE}},
     DIGITAL_FOUR, MULTI_SLOT_NONE, false, true, true, MULTI_PIN_NONE},
    {TUNER_STANDARD_FM, false, {{STREAM_INPUT, OFF}, {ANALOG_INPUT, FM_SOURCE}},
     DIGITAL_FOUR, MULTI_SLOT_NONE, false, true, false, MULTI_PIN_NONE},
    {TUNER_STANDARD_DVBT, false, {{ANALOG_INPUT, OFF}, {STREAM_INPUT, DEMOD_STREAM}},
     DIGITAL_FOUR & ~SLOT(MULTI_SLOT_DVBT), MULTI_SLOT_DVBT, true, false, false, MULTI_PIN_OWN_SWITCH},
    {TUNER_STANDARD_DVBC, false, {{ANALOG_INPUT, OFF}, {STREAM_INPUT, OFF}},
     DIGITAL_FOUR & ~SLOT(MULTI_SLOT_DVBC), MULTI_SLOT_DVBC, true, false, false, MULTI_PIN_NONE},
    {TUNER_STANDARD_ATSC, false, {{ANALOG_INPUT, OFF}, {STREAM_INPUT, OFF}},
     DIGITAL_FOUR & ~SLOT(MULTI_SLOT_ATSC), MULTI_SLOT_ATSC, false, false, false, MULTI_PIN_OWN_SWITCH},
    {TUNER_STANDARD_ISDBT, false, {{ANALOG_INPUT, OFF}, {STREAM_INPUT, OFF}},
     DIGITAL_FOUR & ~SLOT(MULTI_SLOT_ISDBT), MULTI_SLOT_ISDBT, false, false, false, MULTI_PIN_NONE},
    {TUNER_STANDARD_DMBTH, true, {{ANALOG_INPUT, OFF}, {STREAM_INPUT, OFF}},
     DIGITAL_FOUR, MULTI_SLOT_DMBTH, false, false, false, MULTI_PIN_OWN_SWITCH},
};

// Compares for equality, so a mask of several standards finds nothing, and ATSC digital cable has
// no row of its own.
const MultiStandardRoute* MultiStandard_FindRoute(ULONG standard) {
    for (const MultiStandardRoute& route : MULTI_STANDARD_ROUTES)
        if (route.Standard == standard) return &route;
    return nullptr;
}
