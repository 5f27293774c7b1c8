// CRqd4080: how the DSP gets its program (boot decision, EEPROM boot and
// rewrite, host download) and the settings that remember the boot EEPROM.
#include "driver/demods/Rqd4080.h"

#include "driver/demods/FirmwareImages.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/registry/RegistryInterfaces.h"

namespace {

constexpr LONG BOOT_SETTLE_MS = 50;
constexpr LONG SPEED_SWITCH_MS = 20;
constexpr LONG CHUNK_MS = 20;
// Ten sleeps of 10 ms make one boot poll of 100 ms, so the ten polls of WaitEepromBoot give the
// chip one second.
constexpr ULONG SLEEPS_PER_BOOT_POLL = 10;
constexpr ULONG REPEATER_UPDATE_KHZ = 100;

} // namespace

// Writing the key to register 61 asks for the version, and its echo in 63 says whether 62 holds
// one. Without the echo the call still succeeds but gives version 0, which BootDsp takes as no
// usable program. The output is zeroed first, so a failed transfer leaves 0 and not an older
// version.
RESULT CRqd4080::ReadVersion(UCHAR* version) {
    if (!version) return RES_NULL_ARG;
    *version = 0;
    RESULT result = SetRegister(RQD4080_REG_VERSION_QUERY, RQD4080_VERSION_KEY);
    if (result == RES_OK) result = ReadRegister(RQD4080_REG_VERSION);
    if (result == RES_OK) result = ReadRegister(RQD4080_REG_VERSION_ECHO);
    if (result != RES_OK) return result;
    if (m_shadow[RQD4080_REG_VERSION_ECHO] == RQD4080_VERSION_KEY) *version = m_shadow[RQD4080_REG_VERSION];
    return RES_OK;
}

// Prepares the shadows before the first write, then sends four registers in a fixed order.
// Register 76 goes out with the value its shadow already has.
RESULT CRqd4080::SetBootAccess(bool hostAccess) {
    ModifyShadow(RQD4080_REG_BOOT_ACCESS, hostAccess ? 0x01 : 0, 0x01);
    ModifyShadow(RQD4080_REG_BOOT_69, 0, 0x03);
    ModifyShadow(RQD4080_REG_BOOT_77, 0x03, 0x04);
    static const UCHAR bootRegisters[] = {RQD4080_REG_BOOT_69, RQD4080_REG_BOOT_ACCESS,
                                          RQD4080_REG_BOOT_76, RQD4080_REG_BOOT_77};
    for (UCHAR reg : bootRegisters) {
        const RESULT result = WriteRegister(reg);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// Hands the EEPROM to the chip, sets the boot bit with the repeater closed, and only then sets the
// run bit. A chip that does not report running in time is no error: the result is success and
// running stays 0, so a caller must look at both.
RESULT CRqd4080::WaitEepromBoot(ULONG* running) {
    if (!running || !m_delay) return RES_NULL_ARG;
    *running = 0;
    RESULT result = SetBootAccess(false);
    if (result != RES_OK) return result;
    SleepMs(BOOT_SETTLE_MS);
    result = ModifyRegister(RQD4080_REG_CONTROL, RQD4080_CONTROL_BOOT_EEPROM, RQD4080_CONTROL_REPEATER);
    if (result == RES_OK) result = ModifyRegister(RQD4080_REG_CONTROL, RQD4080_CONTROL_RUN, 0);
    if (result != RES_OK) return result;
    for (ULONG poll = 0; poll < RQD4080_BOOT_POLLS; ++poll) {
        for (ULONG i = 0; i < SLEEPS_PER_BOOT_POLL; ++i) SleepMs(RQD4080_POLL_MS);
        result = ReadRegister(RQD4080_REG_STATUS);
        if (result != RES_OK) return result;
        if (m_shadow[RQD4080_REG_STATUS] & RQD4080_STATUS_DSP_RUNNING) {
            *running = 1;
            m_dspRunning = 1;
            return RES_OK;
        }
    }
    return RES_OK;
}

// The rewrite's chip steps: the host takes the boot access before the
// repeater opens, and the chip boots again from what was written.
const BootEepromRewriteOps CRqd4080::kRewriteOps = {
    [](PVOID chip) { return static_cast<CRqd4080*>(chip)->SetBootAccess(true); },
    [](PVOID chip, bool open, ULONG speedKhz) { return static_cast<CRqd4080*>(chip)->SetI2cGate(open, speedKhz); },
    [](PVOID chip, ULONG* running) { return static_cast<CRqd4080*>(chip)->WaitEepromBoot(running); },
    [](PVOID chip) {
        CRqd4080* self = static_cast<CRqd4080*>(chip);
        self->ReadVersion(&self->m_version);
    },
};

RESULT CRqd4080::UpdateEeprom(BootEepromRewrite* rewrite) {
    // Filled in before the early return, so UpdateAtUnload can read the outcome even when nothing
    // was done.
    if (rewrite) *rewrite = {false, 0};
    if (!m_gpio || !m_delay) return RES_NULL_ARG;
    return BootEeprom_Rewrite(m_bus, m_delay, FIRMWARE_RQD4080_EEPROM, REPEATER_UPDATE_KHZ, &kRewriteOps, this,
                              &m_eepromPresent, rewrite);
}

RESULT CRqd4080::HostDownload(ULONG* running) {
    if (!running || !m_delay) return RES_NULL_ARG;
    *running = 0;
    const RESULT check = Firmware_CheckImage(FIRMWARE_RQD4080_DSP);
    if (check != RES_OK) return check;
    const FirmwareImage* image = Firmware_GetImage(FIRMWARE_RQD4080_DSP);

    // From here on errors travel in result instead of returning, so that the bus gets speed 0
    // again at the end whatever fails.
    m_bus->SetSpeed(1);
    SleepMs(SPEED_SWITCH_MS);
    RESULT result = ModifyRegister(RQD4080_REG_OUTPUT, 0, RQD4080_OUTPUT_DOWNLOAD_RESET);
    if (result == RES_OK) result = ModifyRegister(RQD4080_REG_OUTPUT, RQD4080_OUTPUT_DOWNLOAD_RESET, 0);
    // The EEPROM boot bit must be off before the run bit goes on, because the two together are how
    // WaitEepromBoot starts a boot from the EEPROM.
    if (result == RES_OK)
        result = ModifyRegister(RQD4080_REG_CONTROL, 0,
                                RQD4080_CONTROL_REPEATER | RQD4080_CONTROL_BOOT_EEPROM);
    if (result == RES_OK) result = ModifyRegister(RQD4080_REG_CONTROL, RQD4080_CONTROL_RUN, 0);
    if (result == RES_OK) result = SetRegister(RQD4080_REG_DOWNLOAD_START, 0);

    UCHAR chunk[1 + RQD4080_DOWNLOAD_CHUNK];
    chunk[0] = RQD4080_REG_DOWNLOAD_PORT;
    for (ULONG offset = 0; result == RES_OK && offset < image->Size; offset += RQD4080_DOWNLOAD_CHUNK) {
        // The last chunk takes what is left: an image of 25,099 bytes goes out as 125 chunks of
        // 200 bytes and one of 99.
        const ULONG count = image->Size - offset < RQD4080_DOWNLOAD_CHUNK ? image->Size - offset
                                                                          : RQD4080_DOWNLOAD_CHUNK;
        RtlCopyMemory(chunk + 1, image->Data + offset, count);
        result = m_bus->Write(m_address, chunk, 1 + count);
        if (result == RES_OK) SleepMs(CHUNK_MS);
    }
    // At most 26 polls of 10 ms, 260 ms in all. Running out of them leaves result at success and
    // running at 0.
    for (ULONG poll = 0; result == RES_OK && poll < RQD4080_DOWNLOAD_POLLS; ++poll) {
        SleepMs(RQD4080_POLL_MS);
        result = ReadRegister(RQD4080_REG_STATUS);
        if (result == RES_OK && (m_shadow[RQD4080_REG_STATUS] & RQD4080_STATUS_DSP_RUNNING)) {
            *running = 1;
            m_dspRunning = 1;
            break;
        }
    }
    m_bus->SetSpeed(0);
    SleepMs(SPEED_SWITCH_MS);
    return result;
}

// Each stage leaves its outcome in running and m_version, and the download at the end is made when
// either is 0. An EEPROM boot that yields version 79 leads to the rewrite; one that yields 80
// needs neither the rewrite nor the download.
RESULT CRqd4080::BootDsp() {
    if (!m_delay || !m_registry) return RES_NULL_ARG;
    ULONG running = 0;
    RESULT result = ReadRegister(RQD4080_REG_STATUS);
    if (result != RES_OK) return result;
    running = (m_shadow[RQD4080_REG_STATUS] & RQD4080_STATUS_DSP_RUNNING) ? 1 : 0;
    m_dspRunning = running;

    if (running) {
        result = ReadVersion(&m_version);
        // A running DSP whose version cannot be read is treated as stopped. Clearing the present
        // flag also skips the EEPROM stage, so the host download follows directly and the stored
        // setting stays as it was.
        if (result != RES_OK) {
            running = 0;
            m_dspRunning = 0;
            m_eepromPresent = 0;
        }
    }
    if (!running && m_eepromPresent) {
        // A bus failure here counts like a boot that timed out: running stays 0 and the host
        // download takes over.
        WaitEepromBoot(&running);
        if (running) {
            m_eepromPresent = 1;
            ReadVersion(&m_version);
            if (m_version < RQD4080_CURRENT_VERSION) {
                UpdateEeprom();
                ReadVersion(&m_version);
                if (m_version == 0) m_eepromPresent = 0;
            }
        } else {
            m_eepromPresent = 0;
        }
        // Remembering a failed boot spares the next load the wait of up to a second.
        result = m_registry->WriteDword("RQD4080_EEPROM_PRESENT", m_eepromPresent, DEMOD_SETTINGS_SUBKEY);
    }
    if (!running || m_version == 0) {
        result = HostDownload(&running);
        if (running) ReadVersion(&m_version);
    }
    return result;
}

void CRqd4080::UpdateAtUnload() {
    m_resetPending = 0;
    SetPowerState(true);
    BootEepromRewrite rewrite = {false, 0};
    UpdateEeprom(&rewrite);
    // Only a rewrite that reached the EEPROM changes what the settings say:
    // the request is done, and the EEPROM counts as present when the chip
    // booted from it.
    if (!rewrite.PagesWritten || !m_registry) return;
    m_flashRequest = 0;
    m_eepromPresent = rewrite.Booted;
    m_registry->WriteDword("RQD4080_FLASH_EEPROM", 0, DEMOD_SETTINGS_SUBKEY);
    m_registry->WriteDword("RQD4080_EEPROM_PRESENT", m_eepromPresent, DEMOD_SETTINGS_SUBKEY);
}
