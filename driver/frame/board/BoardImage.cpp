// Reading and parsing of board configuration images (see BoardImage.h).
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/PoolMemory.h"

const CHAR EEPROM_START_MARKER[EEPROM_MARKER_LENGTH + 1] = "START";

// Each row gives the kind bit, the header size and the index of the length byte, which is the last
// header byte in every row: {0x4, 12, 11} is a 12-byte header with its payload length in byte 11.
// The row order is the storage order, not the numeric one (0x80000 precedes 0x10, 0x400 precedes
// 0x200), so moving a row would make ParseBlocks read blocks at wrong offsets.
const BoardBlockKind BOARD_BLOCK_KINDS[BOARD_BLOCK_KIND_COUNT] = {
    {0x1, 2, 1},   {0x2, 4, 3},    {0x4, 12, 11}, {0x8, 4, 3},   {0x80000, 2, 1}, {0x10, 6, 5},
    {0x20, 4, 3},  {0x40, 2, 1},   {0x80, 2, 1},  {0x100, 3, 2}, {0x400, 4, 3},   {0x200, 4, 3},
    {0x4000, 5, 4}, {0x800, 3, 2}, {0x1000, 3, 2}, {0x2000, 5, 4}, {0x10000, 2, 1},
};

namespace {

USHORT ReadU16(const UCHAR* p) { return (USHORT)(p[0] | (p[1] << 8)); }

ULONG ReadU32(const UCHAR* p) {
    // The casts come before the shifts because a byte of 0x80 or more, shifted by 24, would
    // overflow a signed int.
    return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}

void CopyBytes(UCHAR* to, const UCHAR* from, ULONG count) {
    for (ULONG i = 0; i < count; ++i) to[i] = from[i];
}

// Needs five readable bytes, which the callers ensure: offset 250 ends at byte 254 of the 256-byte
// window, and a blob is first checked to hold at least 13 bytes.
bool IsMarkerAt(const UCHAR* bytes) {
    for (ULONG i = 0; i < EEPROM_MARKER_LENGTH; ++i)
        if (bytes[i] != (UCHAR)EEPROM_START_MARKER[i]) return false;
    return true;
}

void DecodeHeader(const UCHAR* bytes, BoardImageHeader* header) {
    header->HeaderSize = ReadU16(bytes);
    header->Reserved = bytes[2];
    header->Spare = bytes[3];
    header->DataLength = ReadU16(bytes + 4);
    header->RecordCount = bytes[6];
    header->Checksum = bytes[7];
}

// A header the parser accepts: size 8 and some data.
RESULT CheckHeader(const BoardImageHeader& header) {
    if (header.HeaderSize != BOARD_IMAGE_HEADER_SIZE) return RES_NO_IMAGE;
    if (header.DataLength == 0) return RES_NO_IMAGE;
    return RES_OK;
}

// Sizes the Settings array, so it must count by the same table that ParseBlocks walks. Bits
// without a row add nothing.
ULONG CountBlocks(ULONG typeMask) {
    ULONG count = 0;
    for (const BoardBlockKind& kind : BOARD_BLOCK_KINDS)
        if (typeMask & kind.Kind) ++count;
    return count;
}

// Cuts the data into records until the count is reached or a record does not
// fit; never fails.
void ParseRecords(BoardImageData* image) {
    ULONG offset = 0;
    for (ULONG n = 0; n < image->Header.RecordCount; ++n) {
        if (offset + BOARD_RECORD_HEADER_SIZE > image->DataLength) return;
        const UCHAR* h = image->Data + offset;
        if (h[0] != BOARD_RECORD_HEADER_SIZE) return;
        const USHORT bodyLength = ReadU16(h + 12);
        const USHORT settingsLength = ReadU16(h + 14);
        if (bodyLength == 0 || settingsLength == 0) return;
        const ULONG size = BOARD_RECORD_HEADER_SIZE + bodyLength + settingsLength;
        if (offset + size > image->DataLength) return;

        // At most one record is added per pass, so the index stays below the header's count, for
        // which BoardImage_Parse sized the array.
        ComponentRecord& r = image->Records[image->RecordCount++];
        r.HeaderSize = h[0];
        r.ComponentId = h[1];
        r.ParentId = h[2];
        r.BusIndex = h[3];
        r.TypeMask = ReadU32(h + 4);
        r.SubType = ReadU16(h + 8);
        r.PathIndex = h[10];
        r.Spare = h[11];
        r.BodyLength = bodyLength;
        r.SettingsLength = settingsLength;
        // Body and Settings point into image->Data, so they are valid only until that buffer is
        // freed.
        r.Body = h + BOARD_RECORD_HEADER_SIZE;
        r.Settings = r.Body + bodyLength;
        offset += size;
    }
}

// Walks the settings area with one running offset, taking a block for each table kind set in the
// type mask. For kind 0x40 the bytes 02 03 11 22 0C are a 2-byte header and 3 payload bytes, so
// the offset moves on by 5. Bytes left after the last block are ignored.
RESULT ParseBlocks(BoardImageData* image, const ComponentRecord& record) {
    ULONG offset = 0;
    const ULONG length = record.SettingsLength;
    for (const BoardBlockKind& kind : BOARD_BLOCK_KINDS) {
        if (!(record.TypeMask & kind.Kind)) continue;
        // Until it is stored in Settings, the copy belongs to this function: BoardImage_Free finds
        // copies only through that array, so each error exit below frees it.
        ComponentBlockHeader* copy =
            static_cast<ComponentBlockHeader*>(AllocZeroed(sizeof(ComponentBlockHeader)));
        if (!copy) return RES_NO_MEMORY;
        if (offset + kind.HeaderSize > length) {
            FreeMemory(copy);
            return RES_OUT_OF_AREA;
        }
        const UCHAR* block = record.Settings + offset;
        CopyBytes(copy->Bytes, block, kind.HeaderSize);
        // A block's first byte repeats its header size; a mismatch means the bytes here do not
        // have the layout the table expects.
        if (copy->Bytes[0] != kind.HeaderSize) {
            FreeMemory(copy);
            return RES_INVALID_ARG;
        }
        const ULONG payloadLength = copy->Bytes[kind.LengthByte];
        // The entry table sits between header and payload: 2 entries and 5 payload bytes make a
        // block of 4 + 6 + 5 = 15 bytes.
        const ULONG entries = kind.Kind == BOARD_CROSSBAR_KIND ? copy->Bytes[1] : 0;
        const ULONG entryBytes = entries * BOARD_CROSSBAR_ENTRY_SIZE;
        const ULONG size = kind.HeaderSize + entryBytes + payloadLength;
        if (offset + size > length) {
            FreeMemory(copy);
            return RES_OUT_OF_AREA;
        }
        copy->Entries = entries ? block + kind.HeaderSize : nullptr;
        copy->Payload = payloadLength ? block + kind.HeaderSize + entryBytes : nullptr;

        ComponentSettingsRecord& s = image->Settings[image->SettingsCount++];
        s.Kind = kind.Kind;
        s.Record = record;
        s.Header = copy;
        // The byte wraps: 3 payload bytes give 51, 208 give 0.
        s.View.Size = (UCHAR)('0' + payloadLength);
        s.View.ComponentId = record.ComponentId;
        s.View.Kind = kind.Kind;
        s.View.ParentId = record.ParentId;
        s.View.BusIndex = record.BusIndex;
        s.View.ParentId2 = record.ParentId;
        s.View.SubType = record.SubType;
        s.View.BodyLength = (UCHAR)record.BodyLength;
        s.View.Body = record.BodyLength ? record.Body : nullptr;
        s.View.PathIndex = record.PathIndex;
        s.View.Payload = copy->Payload;
        s.View.PayloadLength = (UCHAR)payloadLength;
        offset += size;
    }
    return RES_OK;
}

} // namespace

// Compares the whole value, so a mask with several bits set finds no row.
const BoardBlockKind* BoardImage_FindKind(ULONG kind) {
    for (const BoardBlockKind& k : BOARD_BLOCK_KINDS)
        if (k.Kind == kind) return &k;
    return nullptr;
}

// Makes three reads: the marker window, the header, then the data. The image must start zeroed or
// hold data from an earlier read, because its old buffer is passed to FreeMemory on success.
RESULT BoardImage_ReadFromBus(BoardImageData* image, CBusInterface* source, bool fileSource) {
    if (!image || !source) return RES_NULL_ARG;
    UCHAR* window = static_cast<UCHAR*>(AllocZeroed(EEPROM_MARKER_WINDOW));
    if (!window) return RES_NO_MEMORY;
    auto failed = [fileSource](RESULT result) { return fileSource ? result : RES_NOT_INITIALIZED; };
    USHORT subAddress = 0;
    RESULT result = source->Read(&subAddress, sizeof(subAddress), window, EEPROM_MARKER_WINDOW, 0);
    if (result != RES_OK) {
        FreeMemory(window);
        return failed(result);
    }
    ULONG marker = EEPROM_MARKER_LAST_OFFSET + 1;
    for (ULONG offset = 0; offset <= EEPROM_MARKER_LAST_OFFSET; ++offset) {
        if (IsMarkerAt(window + offset)) {
            marker = offset;
            break;
        }
    }
    FreeMemory(window);
    if (marker > EEPROM_MARKER_LAST_OFFSET) return RES_NO_IMAGE;
    image->HeaderOffset = (USHORT)(marker + EEPROM_MARKER_LENGTH);

    // The header gets its own read since it may reach past the window: with the marker at 250 it
    // covers bytes 255 to 262.
    UCHAR header[BOARD_IMAGE_HEADER_SIZE] = {};
    subAddress = image->HeaderOffset;
    result = source->Read(&subAddress, sizeof(subAddress), header, sizeof(header), 0);
    if (result != RES_OK) return failed(result);
    DecodeHeader(header, &image->Header);
    result = CheckHeader(image->Header);
    if (result != RES_OK) return result;

    UCHAR* data = static_cast<UCHAR*>(AllocZeroed(image->Header.DataLength));
    if (!data) return RES_NO_MEMORY;
    subAddress = (USHORT)(image->HeaderOffset + BOARD_IMAGE_HEADER_SIZE);
    result = source->Read(&subAddress, sizeof(subAddress), data, image->Header.DataLength, 0);
    if (result != RES_OK) {
        FreeMemory(data);
        return failed(result);
    }
    // The old buffer goes only once the new one is filled, so a failed read leaves it in place.
    FreeMemory(image->Data);
    image->Data = data;
    image->DataLength = image->Header.DataLength;
    return RES_OK;
}

RESULT BoardImage_ReadFromBlob(BoardImageData* image, const UCHAR* blob, ULONG length) {
    if (!image || (!blob && length)) return RES_NULL_ARG;
    // An empty blob is accepted with the image left untouched; if that holds no data,
    // BoardImage_Parse then returns RES_INVALID_ARG.
    if (length == 0) return RES_OK;
    if (length < BOARD_REGISTRY_DATA_OFFSET || !IsMarkerAt(blob)) return RES_NO_IMAGE;
    image->HeaderOffset = EEPROM_MARKER_LENGTH;
    DecodeHeader(blob + EEPROM_MARKER_LENGTH, &image->Header);
    RESULT result = CheckHeader(image->Header);
    if (result != RES_OK) return result;
    // The header's data length is outside input: the data must lie within
    // the blob.
    if (BOARD_REGISTRY_DATA_OFFSET + (ULONG)image->Header.DataLength > length) return RES_NO_IMAGE;
    UCHAR* data = static_cast<UCHAR*>(AllocZeroed(image->Header.DataLength));
    if (!data) return RES_NO_MEMORY;
    // Copying lets the caller release the blob while the parsed records point into the image's own
    // bytes.
    CopyBytes(data, blob + BOARD_REGISTRY_DATA_OFFSET, image->Header.DataLength);
    FreeMemory(image->Data);
    image->Data = data;
    image->DataLength = image->Header.DataLength;
    return RES_OK;
}

RESULT BoardImage_Parse(BoardImageData* image) {
    if (!image) return RES_NULL_ARG;
    if (!image->Data || image->DataLength == 0) return RES_INVALID_ARG;
    ULONG sum = 0;
    for (ULONG i = 0; i < image->DataLength; ++i) sum += image->Data[i];
    if ((UCHAR)sum != image->Header.Checksum) return RES_NOT_INITIALIZED;
    if (image->Header.Reserved != 0) return RES_INVALID_ARG;

    if (image->Header.RecordCount) {
        image->Records = static_cast<ComponentRecord*>(
            AllocZeroed(sizeof(ComponentRecord) * image->Header.RecordCount));
        if (!image->Records) return RES_NO_MEMORY;
    }
    // Counts the records actually cut, which may be fewer than the header states.
    image->RecordCount = 0;
    ParseRecords(image);

    ULONG blocks = 0;
    for (ULONG i = 0; i < image->RecordCount; ++i) blocks += CountBlocks(image->Records[i].TypeMask);
    if (blocks) {
        image->Settings = static_cast<ComponentSettingsRecord*>(
            AllocZeroed(sizeof(ComponentSettingsRecord) * blocks));
        if (!image->Settings) return RES_NO_MEMORY;
    }
    image->SettingsCount = 0;
    for (ULONG i = 0; i < image->RecordCount; ++i) {
        if (image->Records[i].TypeMask == 0) continue;
        RESULT result = ParseBlocks(image, image->Records[i]);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

void BoardImage_Free(BoardImageData* image) {
    if (!image) return;
    // The header copies go first because they are reached through Settings. Views and records
    // copied elsewhere point into Data and must not be used after this.
    for (ULONG i = 0; i < image->SettingsCount; ++i) FreeMemory(image->Settings[i].Header);
    FreeMemory(image->Settings);
    FreeMemory(image->Records);
    FreeMemory(image->Data);
    image->Settings = nullptr;
    image->SettingsCount = 0;
    image->Records = nullptr;
    image->RecordCount = 0;
    image->Data = nullptr;
    image->DataLength = 0;
}
