// The board configuration (see BoardConfig.h).
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/board/EepromFile.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/buses/PciIdentity.h"

namespace {

constexpr ULONG BRIDGE_5631_DEVICE_ID = 0x5631;
// The settings-block kinds have the same values as COMPONENT_TUNER, COMPONENT_ANALOG_DEMOD and
// COMPONENT_DIGITAL_DEMOD.
constexpr ULONG TUNER_KIND = 0x40;
constexpr ULONG ANALOG_DEMOD_KIND = 0x80;
constexpr ULONG DIGITAL_DEMOD_KIND = 0x100;

} // namespace

// A null argument or a failed delay creation leaves Status at RES_NOT_INITIALIZED, with no source
// read. A constructor has no result, so Status is how the caller learns of it.
CBoardConfig::CBoardConfig(CBusInterface* eepromBus, CRegistry* registry,
                           COsServicesBase* osServices, const PciIdentity* identity)
    : Status(RES_NOT_INITIALIZED), m_image{}, m_eepromBus(eepromBus), m_source(eepromBus),
      m_registry(registry), m_osServices(osServices), m_delay(nullptr), m_emulateEeprom(0),
      m_file(nullptr), m_attempts{}, m_attemptCount(0) {
    if (!eepromBus || !registry || !osServices || !identity) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    Build(identity);
}

// The delay, the image file and the image data are owned and freed here. The bus, registry and OS
// services are borrowed, and m_source is just an alias of the bus or of m_file.
CBoardConfig::~CBoardConfig() {
    delete m_delay;
    m_delay = nullptr;
    delete m_file;
    m_file = nullptr;
    BoardImage_Free(&m_image);
    Status = RES_NOT_INITIALIZED;
}

// Status steers the sequence: it starts non-zero, each stage runs only while it still is, and a
// stage that has read an image sets it to RES_OK so that the later ones are skipped. The parse at
// the end then replaces it, so an image that reads well but does not parse fails the configuration
// without another source being tried.
void CBoardConfig::Build(const PciIdentity* identity) {
    // The dump comes first because it writes the same file that the emulation stage opens next;
    // one start can do both.
    DumpEeprom();

    m_registry->ReadDword("EmulateEEPROM", &m_emulateEeprom, "DeviceParameters", 0);
    // Just the low byte switches emulation on: 0x101 does, 0x100 does not.
    if (m_emulateEeprom & 0xFF) {
        CEepromFile* file = new CEepromFile(BOARD_EEPROM_FILE_PATH, EEPROM_FILE_READ);
        if (file && file->Status() == RES_OK) {
            // Ownership is recorded before the read, so the destructor deletes the file even when
            // the read fails.
            m_file = file;
            RESULT result = ReadFrom(file);
            NoteAttempt(BOARD_SOURCE_EMULATION_FILE, result);
            if (result != RES_OK) {
                Status = result;
                return;
            }
            Status = RES_OK;
        } else {
            // A file that cannot be opened is passed over and the next source gets its turn,
            // unlike one that opens but cannot be read.
            NoteAttempt(BOARD_SOURCE_EMULATION_FILE, file ? file->Status() : RES_NO_MEMORY);
            delete file;
        }
    }

    if (Status != RES_OK) {
        ULONG force = 0;
        m_registry->ReadDword("ForceRegistrySettings", &force, "DeviceParameters",
                              identity->DeviceId == BRIDGE_5631_DEVICE_ID ? 1 : 0);
        if (force) {
            // A failure code from the registry keeps Status non-zero, which lets the per-board
            // file and then the chip be tried.
            Status = ReadRegistryImage();
            NoteAttempt(BOARD_SOURCE_REGISTRY, Status);
        }
    }

    if (Status != RES_OK) {
        CHAR path[EEPROM_FILE_MAX_PATH + 1] = {};
        BoardConfig_FormatImageFileName(identity, path, sizeof(path));
        CEepromFile* file = new CEepromFile(path, EEPROM_FILE_READ);
        if (file && file->Status() == RES_OK) {
            m_file = file;
            RESULT result = ReadFrom(file);
            NoteAttempt(BOARD_SOURCE_BOARD_FILE, result);
            if (result != RES_OK) {
                // A damaged per-board file fails the configuration: the chip
                // is not tried.
                m_file = nullptr;
                // ReadFrom pointed m_source at the file about to be deleted, so it goes back to
                // the bus. m_file is cleared as well, or the destructor would delete the file a
                // second time.
                m_source = m_eepromBus;
                delete file;
                Status = result;
                return;
            }
            Status = RES_OK;
        } else {
            NoteAttempt(BOARD_SOURCE_BOARD_FILE, file ? file->Status() : RES_NO_MEMORY);
            delete file;
        }
    }

    if (Status != RES_OK) {
        RESULT result = ReadFrom(m_eepromBus);
        NoteAttempt(BOARD_SOURCE_EEPROM, result);
        if (result != RES_OK) {
            Status = result;
            return;
        }
    }

    Status = BoardImage_Parse(&m_image);
}

// The four ids are padded to four lower-case hex digits, the revision is not padded. Vendor
// 0x1C97, device 0x5500, subsystem 0x0001, subsystem vendor 0x1C97 and revision 2 end in
// "1c975500_00011c97_2.bin".
void BoardConfig_FormatImageFileName(const PciIdentity* identity, CHAR* buffer, ULONG size) {
    RtlStringCbPrintfA(buffer, size, "\\SystemRoot\\%04x%04x_%04x%04x_%x.bin", identity->VendorId,
                       identity->DeviceId, identity->SubsystemId, identity->SubsystemVendorId,
                       identity->RevisionId);
}

void CBoardConfig::NoteAttempt(ULONG source, RESULT result) {
    if (m_attemptCount < BOARD_SOURCE_COUNT) m_attempts[m_attemptCount++] = {source, result};
}

// The source is stored before reading, so Source() names it even after a failure. The last
// argument tells the image reader whether it works on a file rather than on the EEPROM bus.
RESULT CBoardConfig::ReadFrom(CBusInterface* source) {
    m_source = source;
    return BoardImage_ReadFromBus(&m_image, source, source != m_eepromBus);
}

// A dump is a side job: a failure at any step here leaves Status alone and the build goes on.
void CBoardConfig::DumpEeprom() {
    ULONG dump = 0;
    m_registry->ReadDword("DumpEEPROM", &dump, "Parameters", 0);
    if (dump != 1) return;
    UCHAR* bytes = static_cast<UCHAR*>(AllocZeroed(BOARD_EEPROM_DUMP_SIZE));
    if (!bytes) return;
    USHORT subAddress = 0;
    if (m_eepromBus->Read(&subAddress, sizeof(subAddress), bytes, BOARD_EEPROM_DUMP_SIZE, 0) ==
        RES_OK) {
        CEepromFile* file = new CEepromFile(BOARD_EEPROM_FILE_PATH, EEPROM_FILE_WRITE);
        if (file) file->WriteImage(bytes, BOARD_EEPROM_DUMP_SIZE);
        delete file;
    }
    FreeMemory(bytes);
}

RESULT CBoardConfig::ReadRegistryImage() {
    UCHAR* buffer = static_cast<UCHAR*>(AllocZeroed(BOARD_REGISTRY_BUFFER_SIZE));
    if (!buffer) return RES_NOT_SUPPORTED;
    ULONG size = BOARD_REGISTRY_BUFFER_SIZE;
    RESULT result = m_registry->ReadBslConfiguration("BSL_Configuration", buffer, &size,
                                                     "DeviceParameters", "");
    if (result == RES_OK) {
        // The registry call receives size by address and may change it, so it is capped to the
        // bytes the buffer really has.
        if (size > BOARD_REGISTRY_BUFFER_SIZE) size = BOARD_REGISTRY_BUFFER_SIZE;
        result = BoardImage_ReadFromBlob(&m_image, buffer, size);
        if (result != RES_OK) {
            // A refused blob is dropped and the pointer cleared, so that neither the next source
            // nor the destructor meets freed data.
            FreeMemory(m_image.Data);
            m_image.Data = nullptr;
            m_image.DataLength = 0;
        }
    }
    FreeMemory(buffer);
    return result;
}

RESULT CBoardConfig::GetComponent(ULONG id, ComponentRecord* out) const {
    if (!out) return RES_INVALID_ARG;
    for (ULONG i = 0; i < m_image.RecordCount; ++i) {
        if (m_image.Records[i].ComponentId == id) {
            *out = m_image.Records[i];
            return RES_OK;
        }
    }
    return RES_NOT_FOUND;
}

// The result points into the image's own settings table, so it is valid only as long as this
// object.
RESULT CBoardConfig::GetSettingsRecord(ULONG id, ULONG kind,
                                       const ComponentSettingsRecord** out) const {
    if (!out) return RES_INVALID_ARG;
    *out = nullptr;
    for (ULONG i = 0; i < m_image.SettingsCount; ++i) {
        const ComponentSettingsRecord& s = m_image.Settings[i];
        if (s.Kind == kind && s.Record.ComponentId == id) {
            *out = &s;
            return RES_OK;
        }
    }
    return RES_NOT_FOUND;
}

RESULT CBoardConfig::GetComponentSettings(ULONG id, ULONG kind, ComponentSettings* out) const {
    if (!out) return RES_INVALID_ARG;
    *out = ComponentSettings{};
    const ComponentSettingsRecord* record = nullptr;
    RESULT result = GetSettingsRecord(id, kind, &record);
    if (result != RES_OK) return result;
    *out = record->View;
    return RES_OK;
}

RESULT CBoardConfig::FindComponent(ULONG path, ULONG typeBits, ComponentRecord* out,
                                   ULONG n) const {
    if (!out) return RES_INVALID_ARG;
    ULONG seen = 0;
    for (ULONG i = 0; i < m_image.RecordCount; ++i) {
        const ComponentRecord& r = m_image.Records[i];
        // All requested bits must be present: a mask of 0x5 matches 0x1, 0x4 or 0x5, but not 0xC.
        // With typeBits 0 every record of the path matches.
        if (r.PathIndex != path || (r.TypeMask & typeBits) != typeBits) continue;
        // Only matching records are counted, so n = 0 is the first match, not the first record.
        if (seen++ == n) {
            *out = r;
            return RES_OK;
        }
    }
    return RES_NOT_FOUND;
}

RESULT CBoardConfig::GetTunerConfig(FrontEndConfig* out, ULONG path) const {
    if (!out) return RES_INVALID_ARG;
    *out = FrontEndConfig{};
    RESULT result = RES_NOT_FOUND;
    for (ULONG i = 0; i < m_image.SettingsCount; ++i) {
        const ComponentSettingsRecord& s = m_image.Settings[i];
        if (s.Record.PathIndex != path) continue;
        // A record may have no body; its first byte then counts as 0.
        const UCHAR firstBodyByte = s.Record.BodyLength ? s.Record.Body[0] : 0;
        if (s.Kind == TUNER_KIND) {
            out->FrontEndType = s.Record.SubType;
            // A tuner block without a body keeps the address set by an earlier block, whereas the
            // demodulator branches below store 0 in that case.
            if (s.Record.BodyLength) out->TunerAddress = firstBodyByte;
            out->OptionCount = s.Header->Bytes[1];
            // The options are not copied; they stay in the kept block, so the output must not be
            // used after this object is gone.
            out->Options = s.Header->Payload;
            result = RES_OK;
        } else if (s.Kind == ANALOG_DEMOD_KIND) {
            out->AnalogDemodAddress = firstBodyByte;
        } else if (s.Kind == DIGITAL_DEMOD_KIND) {
            out->DigitalDemodAddress = firstBodyByte;
        }
    }
    return result;
}
