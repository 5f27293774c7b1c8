/*
 * Reports how the card came by its board configuration: one line with the outcome, then one line
 * for each source tried, saying whether it was read and, if not used, why. PrintBoardConfiguration
 * walks the attempts recorded in the configuration object, and the last of them decides the
 * result. The helpers above it turn source numbers and result codes into text. Reading and parsing
 * have separate helpers because one code means different things in each: RES_NOT_INITIALIZED is an
 * unopened file or silent chip when reading, but a checksum mismatch when parsing.
 */
#include "tools/ocqsim/BoardConfigReport.h"

#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/board/EepromFile.h"
#include "driver/card/DeviceObject.h"
#include "tools/ocqsim/BoardImageDiagnosis.h"

#include <vector>

namespace ocq::tools {

namespace {

// Tells the file sources from the others, so that ReadFailure can word RES_NOT_INITIALIZED as an
// unopened file and not as a chip that did not answer.
bool IsFile(ULONG source) { return source == BOARD_SOURCE_EMULATION_FILE || source == BOARD_SOURCE_BOARD_FILE; }

// Needs the device because the board image file's name is formatted from the card's identity. A
// source number without a case is still printed, as a number.
std::string SourceName(ULONG source, const CDeviceObject& device) {
    switch (source) {
    case BOARD_SOURCE_EMULATION_FILE:
        return std::string("emulation image file ") + BOARD_EEPROM_FILE_PATH + " (\"EmulateEEPROM\")";
    case BOARD_SOURCE_REGISTRY:
        return "registry value \"BSL_Configuration\" (\"ForceRegistrySettings\")";
    case BOARD_SOURCE_BOARD_FILE: {
        // One character more than the longest path leaves room for the terminating zero.
        CHAR name[EEPROM_FILE_MAX_PATH + 1] = {};
        BoardConfig_FormatImageFileName(&device.identity, name, sizeof name);
        return std::string("image file ") + name;
    }
    case BOARD_SOURCE_EEPROM: return "board EEPROM";
    default: return "source " + std::to_string(source);
    }
}

// Why reading a source gave `result`.
std::string ReadFailure(ULONG source, RESULT result) {
    // The same code is worded by source: for RES_NO_IMAGE the registry value must begin with the
    // START marker, while the other sources may have it anywhere in the first 256 bytes.
    switch (result) {
    case RES_NOT_FOUND:
        return source == BOARD_SOURCE_REGISTRY ? "no such value" : "no such file";
    case RES_NO_RESOURCE: return "no such value, or one longer than 1023 bytes";
    case RES_NO_IMAGE:
        return source == BOARD_SOURCE_REGISTRY
                   ? "no START marker at its start, a header size other than 8, a data length of 0, or data "
                     "past the value's end"
                   : "no START marker in the first 256 bytes, a header size other than 8, or a data length of 0";
    case RES_NOT_INITIALIZED: return IsFile(source) ? "the file could not be opened" : "the chip did not answer";
    case RES_TOO_LONG: return "the file is shorter than its image";
    case RES_READ_FAILED: return "the file could not be read";
    case RES_NO_MEMORY: return "out of memory";
    case RES_NOT_SUPPORTED: return "no buffer for the value";
    default: return "code " + std::to_string(result);
    }
}

// Why the image read from a source was refused by the parser.
std::string ParseFailure(RESULT result) {
    // These codes come from the configuration's Status after a successful read, so they must not
    // be passed to ReadFailure.
    switch (result) {
    case RES_INVALID_ARG:
        return "no data, a reserved header byte other than 0, or a settings block with a bad header size";
    case RES_NOT_INITIALIZED: return "checksum mismatch";
    case RES_OUT_OF_AREA: return "a settings block runs past its record's settings area";
    case RES_NO_MEMORY: return "out of memory";
    default: return "code " + std::to_string(result);
    }
}

// Keeps the number beside the text, so a reason still shows the exact result code.
std::string WithCode(const std::string& why, RESULT result) { return why + " (" + std::to_string(result) + ")"; }

} // namespace

// Returns true only when the configuration's status is RES_OK. *failure is written only on a false
// return, as a one-sentence summary of what out shows in detail.
bool PrintBoardConfiguration(std::ostream& out, const CDeviceObject& device, std::string* failure) {
    const CBoardConfig* config = device.boardConfig;
    if (!config) {
        out << "board configuration: none (hardware start-up ended before it)\n";
        *failure = "the card has no board configuration: hardware start-up ended before it";
        return false;
    }
    const ULONG count = config->AttemptCount();
    const BoardSourceAttempt* attempts = config->Attempts();
    if (config->Status == RES_OK) {
        // The count test guards attempts[count - 1]: with no attempts the unsigned index would
        // wrap. The source named is the last one tried.
        out << "board configuration: 0, " << config->RecordCount() << " component records and "
            << config->SettingsCount() << " settings blocks"
            << (count ? " from the " + SourceName(attempts[count - 1].Source, device) : std::string()) << "\n";
    } else {
        out << "board configuration: " << config->Status << ", refused\n";
    }
    // Set at most once in the loop, by the last attempt, since earlier failures only fall back.
    std::string refusal;
    // The registry's image is read again to name the one rule it broke.
    std::vector<UCHAR> registryImage;
    // When this fails, registry attempts get the general wording of ReadFailure or ParseFailure.
    const bool registryRead = ReadRegistryBoardImage(device, &registryImage);
    for (ULONG i = 0; i < count; ++i) {
        const BoardSourceAttempt& a = attempts[i];
        const bool last = i + 1 == count;
        const bool registry = a.Source == BOARD_SOURCE_REGISTRY && registryRead;
        out << "  " << SourceName(a.Source, device) << ": ";
        if (a.Result != RES_OK) {
            // Only RES_NO_IMAGE covers several rules at once, so only then is the reread image
            // asked which one was broken. An empty answer selects the general text.
            std::string reason = registry && a.Result == RES_NO_IMAGE ? RegistryImageReadFailure(registryImage) : "";
            const std::string why = WithCode(reason.empty() ? ReadFailure(a.Source, a.Result) : reason, a.Result);
            // A failed read that is not the last attempt was followed by another source, so it is
            // no refusal of the configuration.
            if (!last) {
                out << why << "; fell back to the next source\n";
                continue;
            }
            out << "refused: " << why << "\n";
            // This attempt's own result is RES_OK, so a bad overall status means its image was
            // read but the parser refused it; the reason therefore comes from config->Status.
            refusal = SourceName(a.Source, device) + " refused: " + why;
        } else if (last && config->Status != RES_OK) {
            const std::string reason = registry ? RegistryImageParseFailure(registryImage, config->Status) : "";
            const std::string why = WithCode(reason.empty() ? ParseFailure(config->Status) : reason, config->Status);
            out << "read, refused: " << why << "\n";
            refusal = SourceName(a.Source, device) + " refused: " + why;
        } else {
            out << "read\n";
        }
    }
    if (config->Status == RES_OK) return true;
    // Still empty only when no source was tried, because a last attempt under a bad status sets it
    // in either branch above.
    if (refusal.empty()) refusal = "status " + std::to_string(config->Status);
    out << "  nothing to fall back to: the card has no board configuration and no components from it\n";
    *failure = "the board configuration failed (" + refusal + ") and the card had nothing to fall back to";
    return false;
}

} // namespace ocq::tools
