/*
 * Claims per-instance records from two fixed tables, programs the receiver and transmitter through
 * the bus pointer in each record, and converts between sampled levels and infrared codes. A record
 * has to be created before its instance can be configured, and the receiver has to be configured
 * before it can be armed. On receive, 16 bytes are read into the record and a decoder turns them
 * into a code. On send, the transmitter is reconfigured if the protocol changed, the code is
 * spread into level pairs, and the data is written ahead of the trigger. Interlocked flags guard
 * the claiming of slots, not the contents of a record.
 */
#include "driver/components/infrared/IrCodeLayer.h"

#include "driver/components/decoders/DecoderRegisterIo.h"

namespace {

// Zero-initialised driver-wide tables.
IrRxRecord g_rxRecords[IR_DECODER_MAX_INSTANCES];
IrTxRecord g_txRecords[IR_DECODER_MAX_INSTANCES];
// The flag reserves a slot; the Used field inside the record is set later, after the instance
// number, which is why lookups test both.
LONG volatile g_rxUsed[IR_DECODER_MAX_INSTANCES];
LONG volatile g_txUsed[IR_DECODER_MAX_INSTANCES];

// The clock divider of the infrared block for a configuration value.
USHORT Divider(ULONG configValue) { return (USHORT)(configValue / 72 - 1); }

// This is a range test, so the RC-6 protocol ids must stay consecutive with nothing else between
// them.
bool IsRc6(ULONG protocol) { return protocol >= IR_PROTOCOL_RC6_MODE0 && protocol <= IR_PROTOCOL_RC6_MODE6_LONG; }

// Takes the first slot whose flag it can move from 0 to 1, so two callers cannot get the same one,
// and clears whatever the last owner left. It does not look for an existing record of the
// instance: a second claim takes a second slot, and Find then returns whichever comes first in the
// table.
template <typename Record>
Record* Claim(Record* records, LONG volatile* used, ULONG instance) {
    for (ULONG i = 0; i < IR_DECODER_MAX_INSTANCES; ++i) {
        if (InterlockedCompareExchange(&used[i], 1, 0) != 0) continue;
        Record* record = &records[i];
        RtlZeroMemory(record, sizeof(Record));
        record->Instance = instance;
        record->Used = 1;
        return record;
    }
    return nullptr;
}

template <typename Record>
Record* Find(Record* records, LONG volatile* used, ULONG instance) {
    for (ULONG i = 0; i < IR_DECODER_MAX_INSTANCES; ++i)
        if (ReadAcquire(&used[i]) && records[i].Used && records[i].Instance == instance) return &records[i];
    return nullptr;
}

template <typename Record>
void Free(Record* records, LONG volatile* used, ULONG instance) {
    for (ULONG i = 0; i < IR_DECODER_MAX_INSTANCES; ++i) {
        if (!ReadAcquire(&used[i]) || !records[i].Used || records[i].Instance != instance) continue;
        // The record is wiped while the flag is still held. In the opposite order a new owner
        // could claim the slot and have its fresh record erased.
        RtlZeroMemory(&records[i], sizeof(Record));
        InterlockedExchange(&used[i], 0);
        return;
    }
}

// Reads a frame's levels as symbols of two bits from a left-aligned bit
// string: position 0 is bit 7 of data byte 1.
class SymbolReader {
public:
    explicit SymbolReader(const UCHAR* data) : m_levels(data + 1) {}
    // The position of bit `bit` of data byte `byte` (1..14).
    static ULONG At(ULONG byte, ULONG bit) { return (byte - 1) * 8 + (7 - bit); }
    ULONG Pair(ULONG position) const { return (Bit(position) << 1) | Bit(position + 1); }
    ULONG Bit(ULONG position) const {
        // Positions from 112 on would run into the status byte. They read as 0 instead, so a field
        // that runs off the end of the frame meets an end symbol.
        if (position >= 14 * 8) return 0;
        return (m_levels[position / 8] >> (7 - position % 8)) & 1;
    }

private:
    const UCHAR* m_levels;
};

// RC-6 symbols: 10 -> 1, 01 -> 0, 11 -> undecodable, 00 -> end of field.
enum class Rc6Symbol { Zero, One, End, Bad };

Rc6Symbol ReadRc6Symbol(const SymbolReader& reader, ULONG position) {
    switch (reader.Pair(position)) {
    case 2: return Rc6Symbol::One;
    case 1: return Rc6Symbol::Zero;
    case 0: return Rc6Symbol::End;
    default: return Rc6Symbol::Bad;
    }
}

// Up to `count` symbols from `position`, most significant first; *read gets
// how many there were before an end symbol. Fixed-length fields pass
// stopAtEnd false (an end symbol is then a 0).
RESULT ReadRc6Field(const SymbolReader& reader, ULONG position, ULONG count, bool stopAtEnd, ULONG* value,
                    ULONG* read) {
    *value = 0;
    *read = 0;
    // The levels 10 01 10 give the symbols 1, 0, 1, so the value becomes 5 and the count 3.
    for (ULONG i = 0; i < count; ++i) {
        Rc6Symbol symbol = ReadRc6Symbol(reader, position + 2 * i);
        if (symbol == Rc6Symbol::Bad) return IRRX_UNDECODABLE;
        // The value then holds the symbols read so far, right-aligned, and the caller learns from
        // the count that the field was short.
        if (symbol == Rc6Symbol::End && stopAtEnd) return RES_OK;
        *value = (*value << 1) | (symbol == Rc6Symbol::One ? 1 : 0);
        ++*read;
    }
    return RES_OK;
}

// Puts `count` bits of value (most significant first) into consecutive bit
// pairs of a word, the first pair at bits firstHigh..firstHigh-1: a 1 as
// `one`, a 0 as the other pattern.
ULONG PutPairs(ULONG word, ULONG value, ULONG count, ULONG firstHigh, ULONG one) {
    for (ULONG i = 0; i < count; ++i) {
        ULONG bit = (value >> (count - 1 - i)) & 1;
        // XOR with 3 swaps 01 and 10, so one parameter serves both polarities: RC-5 sends a 1 as
        // 01, RC-6 sends it as 10.
        ULONG pattern = bit ? one : (one ^ 3);
        // With firstHigh 26 and count 5 the shifts are 25, 23, 21, 19 and 17, which fills bits 26
        // to 17. Pairs are ORed in, so their place in the word must still be zero.
        word |= pattern << (firstHigh - 1 - 2 * i);
    }
    return word;
}

constexpr ULONG PAIR_01 = 1, PAIR_10 = 2;

// Keeps a copy of the frame in the record, then sends it to the chip. The count must not exceed
// the record's data buffer, as it is not checked here.
RESULT WriteTxData(IrTxRecord* record, const UCHAR* data, ULONG count) {
    RtlZeroMemory(record->Data, sizeof(record->Data));
    RtlCopyMemory(record->Data, data, count);
    // IrTx_WriteRegister adds the configuration base again, so the register is passed as a
    // distance from it.
    RESULT result = IrTx_WriteRegister(record->Bus, IR_REG_TX_DATA - IR_REG_TX_CONFIG, data, count);
    if (result != RES_OK) return result;
    // The trigger goes out after the data has been written in full; a failed data write returns
    // above and starts nothing.
    record->Trigger = 1;
    return IrTx_WriteRegister(record->Bus, IR_REG_TX_TRIGGER - IR_REG_TX_CONFIG, &record->Trigger, 1);
}

} // namespace

RESULT IrRx_Create(ULONG instance, HalBusFunctionTable* bus, const IrConfigSettings* settings) {
    if (instance >= IR_DECODER_MAX_INSTANCES) return IRRX_NO_RECORD;
    if (!settings) return IRRX_BAD_ARG;
    IrRxRecord* record = Claim(g_rxRecords, g_rxUsed, instance);
    if (!record) return IRRX_NO_FREE_RECORD;
    // The settings are copied, so the caller may pass a local structure. The bus is kept as a
    // pointer and has to outlive the record.
    record->ConfigValue = settings->ConfigValue;
    record->ConfigByte = settings->ConfigByte;
    record->Bus = bus;
    return RES_OK;
}

RESULT IrTx_Create(ULONG instance, HalBusFunctionTable* bus, const IrConfigSettings* settings) {
    if (instance >= IR_DECODER_MAX_INSTANCES) return IRTX_NO_RECORD;
    if (!settings) return IRTX_BAD_ARG;
    IrTxRecord* record = Claim(g_txRecords, g_txUsed, instance);
    if (!record) return IRTX_NO_FREE_RECORD;
    record->ConfigValue = settings->ConfigValue;
    record->ConfigByte = settings->ConfigByte;
    record->Bus = bus;
    return RES_OK;
}

IrRxRecord* IrRx_Find(ULONG instance) { return Find(g_rxRecords, g_rxUsed, instance); }
IrTxRecord* IrTx_Find(ULONG instance) { return Find(g_txRecords, g_txUsed, instance); }
void IrRx_Free(ULONG instance) { Free(g_rxRecords, g_rxUsed, instance); }
void IrTx_Free(ULONG instance) { Free(g_txRecords, g_txUsed, instance); }

// Clears both tables whoever owns the slots, so record pointers obtained earlier must no longer be
// used.
void IrCodeLayer_Reset() {
    for (ULONG i = 0; i < IR_DECODER_MAX_INSTANCES; ++i) {
        RtlZeroMemory(&g_rxRecords[i], sizeof(IrRxRecord));
        RtlZeroMemory(&g_txRecords[i], sizeof(IrTxRecord));
        InterlockedExchange(&g_rxUsed[i], 0);
        InterlockedExchange(&g_txUsed[i], 0);
    }
}

// Programs the receiver for one protocol. The record's protocol is nonzero only after a successful
// write, and IrRx_Arm depends on that to refuse a receiver that is not set up.
RESULT IrRx_Configure(ULONG instance, ULONG protocol) {
    IrRxRecord* record = IrRx_Find(instance);
    if (!record) return IRRX_NO_RECORD;
    if (protocol != IR_PROTOCOL_RC5 && !IsRc6(protocol)) {
        record->Protocol = 0;
        return IRRX_BAD_ARG;
    }
    const bool rc5 = protocol == IR_PROTOCOL_RC5;
    const USHORT divider = Divider(record->ConfigValue);
    const UCHAR window = rc5 ? 0x20 : 0x10;
    // The divider goes out low byte first. A configuration value of 72000 gives 72000 / 72 - 1 =
    // 999, or 0x03E7, sent as 0xE7 and 0x03. Values below 72 would wrap to 0xFFFF.
    const UCHAR config[IR_RX_CONFIG_LENGTH] = {record->ConfigByte, (UCHAR)divider, (UCHAR)(divider >> 8),
                                               (UCHAR)(rc5 ? 8 : 7), window, window, window, 4};
    if (DecoderIo_Write(record->Bus, IR_REG_RX_CONFIG, config, sizeof(config)) != RES_OK) {
        record->Protocol = 0;
        return IRRX_WRITE_FAILED;
    }
    record->Protocol = protocol;
    return RES_OK;
}

RESULT IrRx_Arm(ULONG instance, ULONG on) {
    IrRxRecord* record = IrRx_Find(instance);
    if (!record) return IRRX_NO_RECORD;
    if (!record->Protocol) return IRRX_NOT_CONFIGURED;
    return DecoderIo_WriteByte(record->Bus, IR_REG_RX_CONTROL, on ? 1 : 0) == RES_OK ? RES_OK
                                                                                   : IRRX_WRITE_FAILED;
}

// Works on the record rather than the instance, so the caller can look it up once and then decode
// straight from its Data.
RESULT IrRx_ReadData(IrRxRecord* record) {
    if (!record) return IRRX_NO_RECORD;
    return DecoderIo_Read(record->Bus, IR_REG_RX_DATA, record->Data, IR_RX_DATA_LENGTH) == RES_OK
               ? RES_OK
               : IRRX_READ_FAILED;
}

RESULT IrRx_ReadControl(IrRxRecord* record, UCHAR* value) {
    if (!record || !value) return IRRX_BAD_ARG;
    return DecoderIo_ReadByte(record->Bus, IR_REG_RX_CONTROL, value) == RES_OK ? RES_OK : IRRX_READ_FAILED;
}

// Decodes an RC-5 frame from its first 32 levels: three start levels, one flag pair, then eleven
// pairs for address and command. A pair without a transition (00 or 11) rejects the whole frame,
// and the code is not written until every pair has passed.
RESULT IrDecoder_DecodeBiphase(const UCHAR* data, IrDecoderCode* code) {
    if (!data || !code) return IRRX_BAD_ARG;
    if (data[15] & IR_RX_STATUS_ERROR) return IRRX_RECEIVE_ERROR;
    // A sample count of at least 34 is needed. The first test keeps the subtraction from going
    // below zero.
    if (data[0] < 4 || data[0] - 4 < 30) return IRRX_UNDECODABLE;
    const UCHAR header = data[1];
    if ((header >> 5) != 0x5) return IRRX_UNDECODABLE;
    ULONG flag;
    switch ((header >> 3) & 3) {
    case 2: flag = 1; break;
    case 1: flag = 0; break;
    default: return IRRX_UNDECODABLE;
    }
    ULONG word = ((ULONG)data[1] << 24) | ((ULONG)data[2] << 16) | ((ULONG)data[3] << 8) | data[4];
    // Drops the three start levels and the flag pair, leaving the first address pair in the top
    // two bits.
    word <<= 5;
    ULONG bits = 0;
    for (ULONG i = 0; i < 11; ++i) {
        ULONG pair = word >> 30;
        word <<= 2;
        if (pair == PAIR_01) bits = (bits << 1) | 1;
        else if (pair == PAIR_10) bits <<= 1;
        else return IRRX_UNDECODABLE;
    }
    code->Protocol = IR_PROTOCOL_RC5;
    // The upper five of the eleven bits are the address, the lower six the command: 332 is 5 * 64
    // + 12, so address 5 and command 12.
    code->Address = bits >> 6;
    code->Command = bits & 0x3F;
    code->Flag = flag;
    code->Customer = 0;
    return RES_OK;
}

// Checks the fixed leader, start bit and mode first, then reads the fields at positions that
// depend on the frame form. Unlike the RC-5 decoder it clears the code before reading the fields,
// so a late error can leave it partly filled.
RESULT IrRx_DecodeRc6(const UCHAR* data, IrDecoderCode* code) {
    if (!data || !code) return IRRX_BAD_ARG;
    if (data[15] & IR_RX_STATUS_ERROR) return IRRX_RECEIVE_ERROR;
    if (data[1] != 0xFC) return IRRX_UNDECODABLE;
    const UCHAR startAndMode = data[2], trailer = data[3] >> 4;
    ULONG toggle;
    if (startAndMode == 0x95 && (trailer == 0xC || trailer == 0x3)) toggle = trailer == 0xC ? 1 : 0;
    else if (startAndMode == 0xA9 && trailer == 0x3) toggle = 0;
    else return IRRX_UNDECODABLE;
    if (data[0] < 4) return IRRX_UNDECODABLE;
    ULONG mode = 0;
    // The byte holds the start symbol and three mode symbols. 0xA9 is 10 10 10 01: after the start
    // symbol come 1, 1, 0, which is mode 6. 0x95 gives mode 0.
    for (int shift = 4; shift >= 0; shift -= 2) {
        ULONG pair = (startAndMode >> shift) & 3;
        if (pair == 3) return IRRX_UNDECODABLE;
        mode = (mode << 1) | (pair == PAIR_10 ? 1 : 0);
    }
    ULONG protocol;
    // In mode 6 the first symbol after the trailer selects the form. A 1 means the long form,
    // whose customer code starts at the next symbol; otherwise the same symbol is already the
    // first bit of the short form's customer code.
    if (mode == 0) protocol = IR_PROTOCOL_RC6_MODE0;
    else if (mode == 6) protocol = ((data[3] >> 2) & 3) == PAIR_10 ? IR_PROTOCOL_RC6_MODE6_LONG : IR_PROTOCOL_RC6_MODE6_SHORT;
    else return IRRX_UNDECODABLE;

    SymbolReader reader(data);
    ULONG value = 0, read = 0;
    RESULT result;
    *code = {};
    code->Protocol = protocol;
    switch (protocol) {
    case IR_PROTOCOL_RC6_MODE0:
        // Mode 0 carries an 8-bit address (the field a mode-6 frame uses for
        // its customer code), then the command.
        result = ReadRc6Field(reader, SymbolReader::At(3, 3), 8, false, &value, &read);
        if (result != RES_OK) return result;
        code->Address = value;
        // The address began at position 20 and took 16 levels, so the command starts at 36, which
        // is bit 3 of byte 5.
        result = ReadRc6Field(reader, SymbolReader::At(5, 3), 8, false, &value, &read);
        if (result != RES_OK) return result;
        code->Command = value;
        code->Flag = toggle;
        return RES_OK;
    case IR_PROTOCOL_RC6_MODE6_SHORT: {
        result = ReadRc6Field(reader, SymbolReader::At(3, 3), 8, false, &value, &read);
        if (result != RES_OK) return result;
        code->Customer = value;
        ULONG command = 0;
        result = ReadRc6Field(reader, SymbolReader::At(5, 3), 14, true, &command, &read);
        if (result != RES_OK) return result;
        // A command may run on past 14 symbols. These end at position 63 and the next read starts
        // at 64, bit 7 of byte 9. The shift is by the number actually read, so a command can have
        // from 0 to 24 bits.
        if (read == 14) {
            ULONG more = 0;
            result = ReadRc6Field(reader, SymbolReader::At(9, 7), 10, true, &more, &read);
            if (result != RES_OK) return result;
            command = (command << read) | more;
        }
        code->Command = command;
        return RES_OK;
    }
    default: {
        result = ReadRc6Field(reader, SymbolReader::At(3, 1), 15, false, &value, &read);
        if (result != RES_OK) return result;
        code->Customer = value;
        result = ReadRc6Field(reader, SymbolReader::At(7, 3), 16, true, &value, &read);
        if (result != RES_OK) return result;
        // The 16 symbols end at position 83. The low half of byte 11 holds the next four levels,
        // which must be silent; otherwise the frame is longer than this form allows.
        if (read != 16 || (data[11] & 0x0F) != 0) return IRRX_UNDECODABLE;
        // For example, 0x840C splits into flag 1, address 4 and command 12.
        code->Flag = value >> 15;
        code->Address = (value >> 8) & 0x7F;
        code->Command = value & 0xFF;
        return RES_OK;
    }
    }
}

RESULT IrTx_WriteRegister(HalBusFunctionTable* bus, ULONG offset, const UCHAR* data, ULONG count) {
    return DecoderIo_Write(bus, IR_REG_TX_CONFIG + offset, data, count);
}

namespace {
// Same divider and window values as the receiver, but in a seven-byte layout without the
// receiver's fourth byte. The bytes are also kept in the record.
RESULT WriteTxConfig(IrTxRecord* record, bool rc5) {
    if (!record) return IRTX_NO_RECORD;
    const USHORT divider = Divider(record->ConfigValue);
    const UCHAR window = rc5 ? 0x20 : 0x10;
    const UCHAR config[IR_TX_CONFIG_LENGTH] = {record->ConfigByte, (UCHAR)divider, (UCHAR)(divider >> 8),
                                               window, window, window, 0x64};
    RtlCopyMemory(record->Config, config, sizeof(config));
    return IrTx_WriteRegister(record->Bus, 0, config, sizeof(config));
}
} // namespace

RESULT IrTx_ConfigureRc5(IrTxRecord* record) { return WriteTxConfig(record, true); }
RESULT IrTx_ConfigureRc6(IrTxRecord* record) { return WriteTxConfig(record, false); }

RESULT IrTx_Configure(IrTxRecord* record, ULONG protocol) {
    if (!record) return IRTX_NO_RECORD;
    // An unknown protocol leaves the current setup and its recorded protocol alone, whereas
    // IrRx_Configure clears the protocol in that case.
    if (protocol != IR_PROTOCOL_RC5 && !IsRc6(protocol)) return IRTX_BAD_ARG;
    RESULT result = protocol == IR_PROTOCOL_RC5 ? IrTx_ConfigureRc5(record) : IrTx_ConfigureRc6(record);
    if (result != RES_OK) {
        // With the protocol at 0, the next send of a real protocol sees a difference and programs
        // the transmitter again.
        record->Protocol = 0;
        return IRTX_WRITE_FAILED;
    }
    record->Protocol = (USHORT)protocol;
    return RES_OK;
}

// Sends one code. Success means the frame was handed over and triggered, not that it has gone out.
RESULT IrTx_Send(ULONG instance, const IrDecoderCode* request) {
    IrTxRecord* record = IrTx_Find(instance);
    if (!record) return IRTX_NO_RECORD;
    if (!request) return IRTX_BAD_ARG;
    if (request->Protocol != record->Protocol) {
        RESULT result = IrTx_Configure(record, request->Protocol);
        if (result != RES_OK) return result;
    }
    RESULT result = request->Protocol == IR_PROTOCOL_RC5 ? IrTx_EncodeRc5(record, request)
                                                        : IrTx_EncodeRc6(record, request);
    // Encoder errors are folded into one result, so a refused short mode 6 frame also comes back
    // as a write failure.
    return result == RES_OK ? RES_OK : IRTX_WRITE_FAILED;
}

// Builds 27 levels: five fixed by the flag, ten for the address and twelve for the command. Flag
// 1, address 5 and command 12 give the word 0xAD334B40, sent after the count 27.
RESULT IrTx_EncodeRc5(IrTxRecord* record, const IrDecoderCode* request) {
    if (!record || !request) return IRTX_BAD_ARG;
    ULONG word = request->Flag == 1 ? 0xA8000000u : 0xB0000000u;
    word = PutPairs(word, request->Address & 0x1F, 5, 26, PAIR_01);
    word = PutPairs(word, request->Command & 0x3F, 6, 16, PAIR_01);
    const UCHAR data[5] = {27, (UCHAR)(word >> 24), (UCHAR)(word >> 16), (UCHAR)(word >> 8), (UCHAR)word};
    return WriteTxData(record, data, sizeof(data));
}

RESULT IrTx_EncodeRc6(IrTxRecord* record, const IrDecoderCode* request) {
    if (!record || !request) return IRTX_BAD_ARG;
    if (request->Protocol == IR_PROTOCOL_RC6_MODE0) {
        const ULONG header = request->Flag == 1 ? 0xC : 0x3;
        // Address pairs fill the upper half of the word and command pairs the lower. The word is
        // then sent shifted by four bits, because the trailer takes the upper half of byte 3.
        // Address 1 and command 0 give 0x55565555, and with flag 0 the bytes from 3 on are 0x35,
        // 0x55, 0x65, 0x55, 0x50.
        ULONG word = PutPairs(0, request->Address & 0xFF, 8, 31, PAIR_10);
        word = PutPairs(word, request->Command & 0xFF, 8, 15, PAIR_10);
        const UCHAR data[9] = {50,
                               0xFC,
                               0x95,
                               (UCHAR)((header << 4) | (word >> 28)),
                               (UCHAR)(word >> 20),
                               (UCHAR)(word >> 12),
                               (UCHAR)(word >> 4),
                               (UCHAR)((word & 0xF) << 4),
                               0};
        return WriteTxData(record, data, sizeof(data));
    }
    if (request->Protocol == IR_PROTOCOL_RC6_MODE6_LONG) {
        // Fifteen pairs occupy bits 31 to 2, so the lowest two bits stay empty. Byte 3 takes the
        // first pair beside 0x38, which is the trailer 0011 and the symbol 10 that marks the long
        // form.
        const ULONG first = PutPairs(0, request->Customer & 0x7FFF, 15, 31, PAIR_10);
        const ULONG value = ((request->Flag & 1) << 15) | ((request->Address & 0x7F) << 8) | (request->Command & 0xFF);
        const ULONG second = PutPairs(0, value, 16, 31, PAIR_10);
        const UCHAR data[16] = {84,
                                0xFC,
                                0xA9,
                                (UCHAR)((first >> 30) | 0x38),
                                (UCHAR)(first >> 22),
                                (UCHAR)(first >> 14),
                                (UCHAR)(first >> 6),
                                (UCHAR)((((first >> 2) & 0xF) << 4) | (second >> 28)),
                                (UCHAR)(second >> 20),
                                (UCHAR)(second >> 12),
                                (UCHAR)(second >> 4),
                                (UCHAR)((second & 0xF) << 4),
                                0,
                                0,
                                0,
                                0};
        return WriteTxData(record, data, sizeof(data));
    }
    // The short form of mode 6 is received only.
    return IRRX_UNDECODABLE;
}
