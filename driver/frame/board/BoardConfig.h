// The board configuration: which components sit on the card, on which bus
// and address, on which capture path, with which settings. Built once per
// card during Start from the first image source that has one:
//   1. "EmulateEEPROM" (DeviceParameters): the file "\SystemRoot\VXB550x.bin";
//   2. "ForceRegistrySettings" (DeviceParameters; default 1 on a 0x5631
//      bridge, else 0): the binary value "BSL_Configuration";
//   3. the per-board file "\SystemRoot\<vendor><device>_<subsys><subvendor>_<rev>.bin";
//   4. the board EEPROM on the bridge's I2C bus.
// A damaged image file fails the configuration instead of falling back to
// the chip. With "DumpEEPROM" (Parameters) set to 1 the first 1024 EEPROM
// bytes are first written to "\SystemRoot\VXB550x.bin".
//
// The object is kept whatever its status; users test Status for 0 before a
// look-up (the look-ups do not). Nothing changes after construction.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/board/FrontEndConfig.h"

class CBusInterface;
class CRegistry;
class COsServicesBase;
class COsDelay;
class CEepromFile;
struct PciIdentity;

#define BOARD_EEPROM_FILE_PATH "\\SystemRoot\\VXB550x.bin"
constexpr ULONG BOARD_EEPROM_DUMP_SIZE = 1024;

// The image sources, in the order they are tried.
enum : ULONG {
    BOARD_SOURCE_EMULATION_FILE = 1, // "EmulateEEPROM": BOARD_EEPROM_FILE_PATH
    BOARD_SOURCE_REGISTRY = 2,       // "ForceRegistrySettings": "BSL_Configuration"
    BOARD_SOURCE_BOARD_FILE = 3,     // the per-board image file
    BOARD_SOURCE_EEPROM = 4,         // the board EEPROM
};
constexpr ULONG BOARD_SOURCE_COUNT = 4;

// One source tried during construction and what reading it gave: a file that
// did not open gives its open status, a missing registry value the
// registry's code; 0 when the image was read (the parse result is then the
// configuration's status). Sources that were not asked for are not listed.
struct BoardSourceAttempt {
    ULONG Source;
    RESULT Result;
};

// "\SystemRoot\<vendor><device>_<subsys><subvendor>_<rev>.bin" of a card.
void BoardConfig_FormatImageFileName(const PciIdentity* identity, CHAR* buffer, ULONG size);

class CBoardConfig : public CPoolObject {
public:
    CBoardConfig(CBusInterface* eepromBus, CRegistry* registry, COsServicesBase* osServices,
                 const PciIdentity* identity);
    ~CBoardConfig() override;

    // RES_NOT_INITIALIZED until the image is parsed, then 0 or the failure code.
    ULONG Status;

    // The first record with the id; RES_NOT_FOUND when none, RES_INVALID_ARG for a null output.
    RESULT GetComponent(ULONG id, ComponentRecord* out) const;
    // Zeroes the output, then the view of the first settings block of that
    // kind and component; RES_NOT_FOUND when none, RES_INVALID_ARG for a null output.
    RESULT GetComponentSettings(ULONG id, ULONG kind, ComponentSettings* out) const;
    // The whole settings record (with its kept block header) of the first
    // block of that kind and component; RES_NOT_FOUND when none, RES_INVALID_ARG for a null output.
    RESULT GetSettingsRecord(ULONG id, ULONG kind, const ComponentSettingsRecord** out) const;
    // The n-th record (from 0, image order) of the path whose type mask holds
    // all the type bits; RES_NOT_FOUND when there are fewer, RES_INVALID_ARG for a null output.
    RESULT FindComponent(ULONG path, ULONG typeBits, ComponentRecord* out, ULONG n) const;
    // The path's tuner configuration from its kind 0x40, 0x80 and 0x100
    // settings blocks (later blocks overwrite earlier ones); RES_NOT_FOUND when the path
    // has no kind 0x40 block (the demodulator addresses are filled all the
    // same), RES_INVALID_ARG for a null output.
    RESULT GetTunerConfig(FrontEndConfig* out, ULONG path) const;

    // Reads the image from the registry blob: 0 (possibly with no data), 19
    // no buffer, the registry's code, 80 bad blob, 12 out of memory.
    RESULT ReadRegistryImage();

    const BoardImageHeader& Header() const { return m_image.Header; }
    USHORT HeaderOffset() const { return m_image.HeaderOffset; }
    ULONG RecordCount() const { return m_image.RecordCount; }
    const ComponentRecord* Records() const { return m_image.Records; }
    ULONG SettingsCount() const { return m_image.SettingsCount; }
    const ComponentSettingsRecord* SettingsRecords() const { return m_image.Settings; }
    // The current image source: the EEPROM bus or an owned image file.
    CBusInterface* Source() const { return m_source; }
    ULONG EmulateEeprom() const { return m_emulateEeprom; }
    // The sources tried, in order; the last one is the one the image came
    // from (or that failed the configuration) unless it was passed over.
    ULONG AttemptCount() const { return m_attemptCount; }
    const BoardSourceAttempt* Attempts() const { return m_attempts; }

private:
    void NoteAttempt(ULONG source, RESULT result);
    void Build(const PciIdentity* identity);
    void DumpEeprom();
    // Steps marker, header, data on a source; a file source's failure deletes it.
    RESULT ReadFrom(CBusInterface* source);

    BoardImageData m_image;
    CBusInterface* m_eepromBus;
    CBusInterface* m_source;
    CRegistry* m_registry;
    [[maybe_unused]] COsServicesBase* m_osServices;
    COsDelay* m_delay;
    ULONG m_emulateEeprom;
    CEepromFile* m_file;
    BoardSourceAttempt m_attempts[BOARD_SOURCE_COUNT];
    ULONG m_attemptCount;
};
