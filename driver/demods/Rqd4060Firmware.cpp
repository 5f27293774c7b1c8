// CRqd4060: how the DSP gets its program (the decision at Initialize, the
// EEPROM boot and rewrite, the host download), its version, and the
// settings that remember the boot EEPROM.
#include "driver/demods/Rqd4060.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/FirmwareImages.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/tuning/BusResult.h"

namespace {

constexpr LONG BOOT_SETTLE_MS = 50;
constexpr LONG BOOT_POLL_MS = 100;
constexpr LONG DOWNLOAD_SPEED_MS = 2;
constexpr LONG SPEED_RESTORE_MS = 20;
constexpr LONG DOWNLOAD_POLL_MS = 10;
constexpr ULONG REPEATER_FLASH_KHZ = 100;

} // namespace

// Writes the query key, then reads the version register. The output is zeroed first and filled
// only after a read that gave RES_OK, so a failed transfer and a DSP that reports 0 look the same.
// The outcome is remembered in m_version and in the settings even when it is 0.
RESULT CRqd4060::ReadDspVersion(UCHAR* version) {
    if (!version) return RES_NULL_ARG;
    *version = 0;
    RESULT result = SetRegister(RQD4060_REG_VERSION_QUERY, RQD4060_VERSION_KEY);
    if (!IsBusFailure(result)) {
        result = ReadRegister(RQD4060_REG_VERSION);
        if (result == RES_OK) *version = m_shadow[RQD4060_REG_VERSION];
    }
    m_version = *version;
    if (m_registry) m_registry->WriteDword("RQD4060_DSP_SW_VERSION", *version, DEMOD_SETTINGS_SUBKEY);
    // A non-zero version implies a good read, so the caller gets either success or 3; a bus error
    // is not passed on under its own code.
    return *version == 0 ? RES_DSP_VERSION_ZERO : result;
}

// A DSP that does not start is not an error here: the result can be RES_OK with *running at 0, so
// callers must test the flag, or m_dspRunning, rather than the result.
RESULT CRqd4060::BootFromEeprom(ULONG* running) {
    if (!running || !m_delay) return RES_NULL_ARG;
    *running = 0;
    RESULT result = ConfigureOutputLine(&m_board.OutputLine);
    if (result != RES_OK) return result;
    Sleep(BOOT_SETTLE_MS);
    result = SetRegister(RQD4060_REG_HOST, RQD4060_HOST_BOOT_EEPROM);
    if (result != RES_OK) return result;
    // Each read follows its sleep, so the DSP gets at most 10 x 100 ms, about one second, on top
    // of the settling time.
    for (ULONG poll = 0; poll < RQD4060_BOOT_POLLS; ++poll) {
        Sleep(BOOT_POLL_MS);
        result = ReadRegister(RQD4060_REG_STATUS);
        if (result != RES_OK) return result;
        if (m_shadow[RQD4060_REG_STATUS] & RQD4060_STATUS_DSP_RUNNING) {
            *running = 1;
            break;
        }
    }
    m_dspRunning = *running;
    // The line leaves its boot level whether or not the DSP came up.
    const OutputLineConfig idle = IdleLine();
    return ConfigureOutputLine(&idle);
}

// The rewrite's chip steps: the boot line goes idle before the repeater
// opens, and the chip boots again from what was written.
const BootEepromRewriteOps CRqd4060::kRewriteOps = {
    [](PVOID chip) {
        // The context pointer is the "this" that FlashEeprom hands over. As initialisers of a
        // static member, these lambdas may use the private members of the class.
        CRqd4060* self = static_cast<CRqd4060*>(chip);
        const OutputLineConfig idle = self->IdleLine();
        return self->ConfigureOutputLine(&idle);
    },
    [](PVOID chip, bool open, ULONG speedKhz) { return static_cast<CRqd4060*>(chip)->SetI2cGate(open, speedKhz); },
    [](PVOID chip, ULONG* running) { return static_cast<CRqd4060*>(chip)->BootFromEeprom(running); },
    [](PVOID chip) {
        CRqd4060* self = static_cast<CRqd4060*>(chip);
        self->ReadDspVersion(&self->m_version);
    },
};

RESULT CRqd4060::FlashEeprom(BootEepromRewrite* rewrite) {
    // Cleared ahead of the checks, so a caller that ignores the result still sees "no pages
    // written" after an early return.
    if (rewrite) *rewrite = {false, 0};
    if (!m_gpio || !m_delay) return RES_NULL_ARG;
    return BootEeprom_Rewrite(m_bus, m_delay, FIRMWARE_RQD4060_EEPROM, REPEATER_FLASH_KHZ, &kRewriteOps, this,
                              &m_eepromPresent, rewrite);
}

// As with the EEPROM boot, a program that loads but does not start gives RES_OK with *running at
// 0.
RESULT CRqd4060::DownloadDsp(ULONG* running) {
    if (!running || !m_delay) return RES_NULL_ARG;
    *running = 0;
    const RESULT check = Firmware_CheckImage(FIRMWARE_RQD4060_DSP);
    if (check != RES_OK) return check;
    const FirmwareImage* image = Firmware_GetImage(FIRMWARE_RQD4060_DSP);
    // Once the bus speed is changed, every exit goes through this helper, which puts the speed
    // back and hands the result on unchanged.
    auto restoreSpeed = [&](RESULT result) {
        m_bus->SetSpeed(0);
        Sleep(SPEED_RESTORE_MS);
        return result;
    };

    m_bus->SetSpeed(1);
    Sleep(DOWNLOAD_SPEED_MS);
    RESULT result = SetRegister(RQD4060_REG_HOST, RQD4060_HOST_DOWNLOAD);
    if (result != RES_OK) return restoreSpeed(result);
    SetRegister(RQD4060_REG_DOWNLOAD_ADDRESS, 0x00);

    // One register number plus up to 16 program bytes; the register number stays in place while
    // the data behind it is replaced for each chunk.
    UCHAR chunk[1 + RQD4060_DOWNLOAD_CHUNK];
    chunk[0] = RQD4060_REG_DOWNLOAD_PORT;
    ULONG failures = 0;
    // The offset moves only after a successful write, so a failed chunk is rebuilt from the same
    // place. An image of 40 bytes would go out as 16, 16 and 8.
    for (ULONG offset = 0; offset < image->Size;) {
        const ULONG count = image->Size - offset < RQD4060_DOWNLOAD_CHUNK ? image->Size - offset
                                                                          : RQD4060_DOWNLOAD_CHUNK;
        RtlCopyMemory(chunk + 1, image->Data + offset, count);
        result = m_bus->Write(m_address, chunk, 1 + count);
        if (result == RES_OK) {
            offset += count;
            continue;
        }
        // A failed chunk goes again, up to 100 failures in all.
        if (++failures > RQD4060_MAX_CHUNK_FAILURES) return restoreSpeed(result);
    }
    // 26 polls of 10 ms give the DSP about 260 ms to report that it runs.
    for (ULONG poll = 0; poll < RQD4060_DOWNLOAD_POLLS; ++poll) {
        Sleep(DOWNLOAD_POLL_MS);
        result = ReadRegister(RQD4060_REG_STATUS);
        if (result != RES_OK) return restoreSpeed(result);
        if (m_shadow[RQD4060_REG_STATUS] & RQD4060_STATUS_DSP_RUNNING) {
            *running = 1;
            break;
        }
    }
    m_dspRunning = *running;
    return restoreSpeed(RES_OK);
}

// Tries the sources in order: a DSP already running, the EEPROM if it is believed present, then
// the host download. m_dspRunning carries the outcome from one stage to the next.
RESULT CRqd4060::LoadFirmware() {
    if (!m_delay || !m_registry) return RES_NULL_ARG;
    m_dspRunning = 0;
    RESULT result = ReadRegister(RQD4060_REG_STATUS);
    if (result != RES_OK) return result;
    m_dspRunning = (m_shadow[RQD4060_REG_STATUS] & RQD4060_STATUS_DSP_RUNNING) ? 1 : 0;

    if (m_dspRunning) {
        result = ReadDspVersion(&m_version);
        if (result == RES_OK) return RES_OK;
        // A running DSP without a readable version counts as stopped. Clearing the EEPROM flag too
        // skips the EEPROM stage and leads straight to the download.
        m_dspRunning = 0;
        m_eepromPresent = 0;
    }
    if (!m_dspRunning && m_eepromPresent) {
        ULONG running = 0;
        result = BootFromEeprom(&running);
        // The flag decides, not the result: it was 0 before the call, and a boot that fails early
        // leaves it so.
        if (!m_dspRunning) {
            m_eepromPresent = 0;
        } else {
            m_eepromPresent = 1;
            result = ReadDspVersion(&m_version);
            ULONG protectedEeprom = 0;
            m_registry->ReadDword("RQD4060_EEPROM_PROTECTED", &protectedEeprom, DEMOD_SETTINGS_SUBKEY, 0);
            // Version 40 is rewritten, 41 is left alone.
            if (protectedEeprom == 0 && m_version < RQD4060_CURRENT_VERSION) {
                BootEepromRewrite rewrite = {false, 0};
                FlashEeprom(&rewrite);
                // The version is read again because the comparison below must judge what runs
                // after the rewrite, not the program that prompted it.
                result = ReadDspVersion(&m_version);
                // Only a rewrite that reached the EEPROM and did not take
                // marks it protected.
                if (rewrite.PagesWritten && m_version < RQD4060_CURRENT_VERSION)
                    result = m_registry->WriteDword("RQD4060_EEPROM_PROTECTED", 1, DEMOD_SETTINGS_SUBKEY);
            }
        }
        result = m_registry->WriteDword("RQD4060_EEPROM_PRESENT", m_eepromPresent, DEMOD_SETTINGS_SUBKEY);
    }
    // Also reached after a successful EEPROM boot if the reboot within the rewrite found no
    // running DSP and cleared the flag.
    if (!m_dspRunning) {
        ULONG running = 0;
        result = DownloadDsp(&running);
        if (running) result = ReadDspVersion(&m_version);
    }
    return result;
}

// Best effort, with no result to report. When no page was written, the flash request stays in the
// settings.
void CRqd4060::RewriteAtUnload() {
    m_resetPending = 0;
    SetPowerState(true);
    BootEepromRewrite rewrite = {false, 0};
    FlashEeprom(&rewrite);
    // Only a rewrite that reached the EEPROM changes what the settings say:
    // the request is done, and the EEPROM counts as present when the chip
    // booted from it.
    if (!rewrite.PagesWritten || !m_registry) return;
    m_flashRequested = 0;
    m_eepromPresent = rewrite.Booted;
    m_registry->WriteDword("RQD4060_FLASH_EEPROM", 0, DEMOD_SETTINGS_SUBKEY);
    m_registry->WriteDword("RQD4060_EEPROM_PRESENT", m_eepromPresent, DEMOD_SETTINGS_SUBKEY);
}
