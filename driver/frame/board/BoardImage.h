// The board configuration image: its stored format, the records made from it
// and the parser shared by every image source (EEPROM, image file, registry
// blob).
//
// Stored format (little-endian): any preamble, "START" at offset 0 to 250,
// an 8-byte header {u16 header size 8, u8 reserved 0, u8 spare, u16 data
// length, u8 record count, u8 checksum = sum of the data bytes mod 256}, then
// the data: component records back to back, each a 16-byte record header,
// its body (bus configuration; first byte the bus address) and its settings
// area of one block per type bit with a block kind, in the fixed kind order.
//
// The parser never reads or writes outside the image, a record or a block:
// every length, count and offset is checked before use, and what was built
// before a refused field stays intact.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CBusInterface;

constexpr ULONG EEPROM_MARKER_LENGTH = 5;
constexpr ULONG EEPROM_MARKER_WINDOW = 256;    // bytes read to find the marker
constexpr ULONG EEPROM_MARKER_LAST_OFFSET = 250;
constexpr ULONG BOARD_IMAGE_HEADER_SIZE = 8;
constexpr ULONG BOARD_RECORD_HEADER_SIZE = 16;
constexpr ULONG BOARD_BLOCK_KIND_COUNT = 17;
constexpr ULONG BOARD_REGISTRY_BUFFER_SIZE = 1024;
constexpr ULONG BOARD_REGISTRY_DATA_OFFSET = EEPROM_MARKER_LENGTH + BOARD_IMAGE_HEADER_SIZE;

// "START"
extern const CHAR EEPROM_START_MARKER[EEPROM_MARKER_LENGTH + 1];

// Layout of one block kind: its header size and the header byte holding the
// payload length (kind 0x20 also has its entry count in header byte 1).
struct BoardBlockKind {
    ULONG Kind;
    UCHAR HeaderSize;
    UCHAR LengthByte;
};

// The block kinds in the fixed order of a settings area.
extern const BoardBlockKind BOARD_BLOCK_KINDS[BOARD_BLOCK_KIND_COUNT];
constexpr ULONG BOARD_CROSSBAR_KIND = 0x20;
constexpr ULONG BOARD_CROSSBAR_ENTRY_SIZE = 3;

struct BoardImageHeader {
    USHORT HeaderSize;
    UCHAR Reserved;
    UCHAR Spare;
    USHORT DataLength;
    UCHAR RecordCount;
    UCHAR Checksum;
};

// One component record: the record header's fields, then pointers into the
// configuration's data bytes.
struct ComponentRecord {
    UCHAR HeaderSize;
    UCHAR ComponentId;
    UCHAR ParentId;
    UCHAR BusIndex;
    ULONG TypeMask;
    USHORT SubType;
    UCHAR PathIndex;
    UCHAR Spare;
    USHORT BodyLength;
    USHORT SettingsLength;
    const UCHAR* Body;
    const UCHAR* Settings;
};

// The kept copy of one block header: the header bytes (at most 12), the
// 3-byte entry table of kind 0x20 (null when it has none) and the payload
// (null when its length is 0). Pointers go into the data bytes.
struct ComponentBlockHeader {
    UCHAR Bytes[16];
    const UCHAR* Entries;
    const UCHAR* Payload;
};

// The view of one settings block handed to a component's constructor.
struct ComponentSettings {
    UCHAR Size; // 48 ('0') plus the payload length, mod 256
    UCHAR ComponentId;
    ULONG Kind;
    UCHAR ParentId;
    UCHAR BusIndex;
    UCHAR ParentId2;
    USHORT SubType;
    UCHAR BodyLength; // low byte
    const UCHAR* Body;
    UCHAR PathIndex;
    const UCHAR* Payload;
    UCHAR PayloadLength;
};

struct ComponentSettingsRecord {
    ULONG Kind;
    ComponentSettings View;
    ComponentRecord Record;
    ComponentBlockHeader* Header;
};

// The parsed image; owns its data bytes, arrays and block-header copies.
struct BoardImageData {
    BoardImageHeader Header;
    USHORT HeaderOffset; // marker offset + 5
    UCHAR* Data;
    ULONG DataLength;
    ComponentRecord* Records;
    ULONG RecordCount;
    ComponentSettingsRecord* Settings;
    ULONG SettingsCount;
};

// Marker, header and data from a bus (EEPROM, image file): RES_NO_IMAGE for no marker
// in offsets 0..250, a header size other than 8 or a data length of 0, 12 out
// of memory; a failed read gives 17 on the chip and the file's own code (32
// short file, 23 read failure, ...) on a file source; 0 with the data read.
RESULT BoardImage_ReadFromBus(BoardImageData* image, CBusInterface* source, bool fileSource);

// Header and data from a registry blob of `length` bytes (marker at offset
// 0): 0 with no data for an empty blob; RES_NO_IMAGE for no marker, a bad header size,
// a data length of 0 or data running past the blob; 12 out of memory.
RESULT BoardImage_ReadFromBlob(BoardImageData* image, const UCHAR* blob, ULONG length);

// Checks the data and cuts it into records and settings blocks: 9 no data or
// reserved byte not 0, 17 checksum mismatch, then the settings blocks' result
// (0, 9 bad block header size, 28 block past its settings area, 12 out of
// memory). Records and blocks built before a failure stay.
RESULT BoardImage_Parse(BoardImageData* image);

// Frees everything the image owns and clears it.
void BoardImage_Free(BoardImageData* image);

// The kind's layout, or null for a type bit without a block.
const BoardBlockKind* BoardImage_FindKind(ULONG kind);
