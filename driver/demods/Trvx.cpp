/*
 * Drives a demodulator chip with a DVB-T and a DVB-S core, one of which an object serves according
 * to its mode. Public calls check that the object is usable and then branch to the mode's own
 * routines. These rest on the shared layers here: 32-bit register access, paged firmware memory,
 * firmware download, output routing and timers. The page register, control register and routing
 * registers are shared state, so they are changed by saving and restoring, through a mirrored bit,
 * or by read-modify-write.
 */
#include "driver/demods/Trvx.h"

#include "driver/demods/FirmwareImages.h"
#include "driver/demods/QualityTables.h"
#include "driver/demods/TrvxRegisters.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/tuning/TuningTypes.h"

const TrvxFirmwareList TRVX_FIRMWARE_BLOCKS[TRVX_FIRMWARE_LIST_COUNT] = {
    {FIRMWARE_TRVX_LIST_A, 0xB400},
    {FIRMWARE_TRVX_LIST_B, 0},
};

namespace {

constexpr ULONG RECORD_SET_UP = 0x1;
// Clears bit 16 of the address from the page number, because the window spans 17 address bits and
// that bit belongs to the offset.
constexpr ULONG PAGE_MASK = 0xFFFE;
// Works as a mask only while the window size is a power of two.
constexpr ULONG WINDOW_OFFSET_MASK = TRVX_FIRMWARE_WINDOW_SIZE - 1;
constexpr ULONG WORD_BYTES = 4;
// The firmware download's steps of the control register and its zero fills.
constexpr ULONG CONTROL_STEP_DOWNLOAD = 8;
constexpr ULONG ZERO_AREA_A_WORDS = 1024;
constexpr ULONG ZERO_AREA_B_WORDS = 96;
constexpr ULONG LOAD_CONFIG_VALUES[4] = {0, 40, 8, 45};
// The strength reported for DVB-T is this minus the measured figure.
constexpr LONG DVBT_STRENGTH_BASE = 80;
constexpr ULONG STRENGTH_CAP = 100;

} // namespace

// Members get working defaults first, so each early return leaves a consistent object. The record
// pointer starts null, and routing calls are refused until it points to a record.
CTrvx::CTrvx(ULONG mode, const DemodBoardConfig* board, COsServicesBase* osServices,
             CRegistrySettings* registry, CBusInterface* bus)
    : m_board{}, m_osServices(osServices), m_registry(registry), m_delay(nullptr), m_bus(bus),
      m_mode(mode), m_offsetSetting((UCHAR)TRVX_OFFSET_SETTING_DEFAULT), m_offsetSwitch(0),
      m_flags(0), m_timerIndex(TRVX_NO_TIMER), m_record(nullptr), m_timerInUse{}, m_timerCompare{},
      m_dvbt{}, m_dvbs{}, m_holdBit(0), m_bandwidth(0), m_if(0), m_frequency(0), m_dvbtPort(0),
      m_dvbsPort(0), m_burstMode(0), m_qualityLockLevel(TRVX_QUALITY_LOCK_LEVEL_DEFAULT),
      m_powerState(0) {
    if (board) m_board = *board;
    // Without services or a registry there is no delay object, and the two settings keep their
    // defaults.
    if (!osServices || !registry) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    ULONG value = 0;
    // Demod_ReadSetting leaves the default in value when the setting cannot be had.
    Demod_ReadSetting(registry, &value, TRVX_SETTING_QUALITY_LOCK_LEVEL, TRVX_QUALITY_LOCK_LEVEL_DEFAULT);
    m_qualityLockLevel = value;
    Demod_ReadSetting(registry, &value, TRVX_SETTING_OFFSET, TRVX_OFFSET_SETTING_DEFAULT);
    // Only the low 8 bits of the setting are kept, so 0x1FF would become 0xFF.
    m_offsetSetting = (UCHAR)value;
}

// Only the delay object is owned and deleted. The bus, registry and services are borrowed and must
// be released by their owner.
CTrvx::~CTrvx() {
    if (m_mode == TRVX_MODE_DVBT) {
        if (m_dvbt.Flags & RECORD_SET_UP) {
            RtlZeroMemory(&m_dvbt, sizeof m_dvbt);
            m_flags &= ~RECORD_SET_UP;
        }
    } else {
        RtlZeroMemory(&m_dvbs, sizeof m_dvbs);
    }
    m_record = nullptr;
    delete m_delay;
    m_delay = nullptr;
}

// Gives the record only while it is the active one, so a caller can use the null result to tell
// that the other core, or none, is set up.
TrvxDvbtRecord* CTrvx::Dvbt() const {
    return m_record == &m_dvbt ? const_cast<TrvxDvbtRecord*>(&m_dvbt) : nullptr;
}

TrvxDvbsRecord* CTrvx::Dvbs() const {
    return m_record == &m_dvbs ? const_cast<TrvxDvbsRecord*>(&m_dvbs) : nullptr;
}

// Without a delay object this returns at once, so no wait takes place.
void CTrvx::Sleep(LONG ms) {
    if (m_delay) m_delay->SleepMs(ms);
}

// ---- register access ------------------------------------------------------

RESULT CTrvx::WriteWord(ULONG address, ULONG value) {
    // Address and value each go to the bus as four bytes in the host's memory order.
    if (!m_bus) return RES_NULL_ARG;
    return m_bus->Write(&address, sizeof address, &value, sizeof value);
}

RESULT CTrvx::ReadWord(ULONG address, ULONG* value) {
    if (!m_bus) return RES_NULL_ARG;
    return m_bus->Read(&address, sizeof address, value, sizeof *value);
}

// Bits are cleared before others are set, so a bit in both masks ends up set: 0xF0 with clear 0x30
// and set 0x10 becomes 0xD0. A failed read writes nothing.
RESULT CTrvx::ModifyWord(ULONG address, ULONG clear, ULONG set) {
    ULONG value = 0;
    RESULT result = ReadWord(address, &value);
    if (result != RES_OK) return result;
    return WriteWord(address, (value & ~clear) | set);
}

// Consecutive words lie 4 bytes apart. The first failure ends the loop and leaves the earlier
// words written; a count of 0 succeeds without a transfer.
RESULT CTrvx::WriteWords(ULONG address, ULONG count, const ULONG* values) {
    if (!values || !m_bus) return RES_NULL_ARG;
    for (ULONG i = 0; i < count; ++i) {
        RESULT result = WriteWord(address + i * WORD_BYTES, values[i]);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

RESULT CTrvx::ReadWords(ULONG address, ULONG count, ULONG* values) {
    if (!values || !m_bus) return RES_NULL_ARG;
    for (ULONG i = 0; i < count; ++i) {
        RESULT result = ReadWord(address + i * WORD_BYTES, &values[i]);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// Needs no bus check of its own, since WriteWord makes one for each word.
RESULT CTrvx::FillWords(ULONG address, ULONG count, ULONG value) {
    for (ULONG i = 0; i < count; ++i) {
        RESULT result = WriteWord(address + i * WORD_BYTES, value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// One source type covers a plain array and a firmware image, so the paged writer needs no second
// copy of its loop. The array wins when both are given.
ULONG CTrvx::WordSource::At(ULONG i) const {
    return Words ? Words[i] : Firmware_Word(Image, First + i);
}

// Writes words of any range through the window, moving the page as the address crosses its end.
// For address 0x234568 the page is 0x22 and the offset 0x14568.
RESULT CTrvx::WriteFirmwareSource(ULONG address, ULONG count, const WordSource& source) {
    if (!m_bus) return RES_NULL_ARG;
    // Other code reaches registers through the same window, so the page found here has to be put
    // back at the end.
    ULONG keptPage = 0;
    RESULT result = ReadWord(TRVX_REG_PAGE, &keptPage);
    if (result != RES_OK) return result;
    ULONG done = 0;
    while (result == RES_OK && done < count) {
        result = WriteWord(TRVX_REG_PAGE, (address >> 16) & PAGE_MASK);
        // The words that fit before the end of this 128 KiB page (at least one).
        const ULONG inPage = address & WINDOW_OFFSET_MASK;
        // Rounding up keeps the run at one word or more, so the loop always advances: offset
        // 0x1FFF8 leaves 8 bytes and gives 2 words, and 0x1FFFE leaves 2 bytes and gives 1.
        ULONG run = (TRVX_FIRMWARE_WINDOW_SIZE - inPage + WORD_BYTES - 1) / WORD_BYTES;
        if (run > count - done) run = count - done;
        for (ULONG i = 0; i < run && result == RES_OK; ++i)
            result = WriteWord(TRVX_FIRMWARE_WINDOW + ((inPage + i * WORD_BYTES) & WINDOW_OFFSET_MASK),
                               source.At(done + i));
        address += run * WORD_BYTES;
        done += run;
    }
    // The page is restored even after a failed write. The first error is the one returned, and a
    // failed restore counts only if the data went through.
    const RESULT restored = WriteWord(TRVX_REG_PAGE, keptPage);
    return result != RES_OK ? result : restored;
}

RESULT CTrvx::WriteFirmwareMemory(ULONG address, ULONG count, const ULONG* values) {
    // A null array must stop here, because WordSource would take it as a request to read from an
    // image, and there is none.
    if (!values) return RES_NULL_ARG;
    return WriteFirmwareSource(address, count, WordSource{values, nullptr, 0});
}

// A single word costs four transfers: page read, page write, data and page restore. Longer runs
// are cheaper through WriteFirmwareMemory.
RESULT CTrvx::WriteFirmwareWord(ULONG address, ULONG value) {
    return WriteFirmwareMemory(address, 1, &value);
}

RESULT CTrvx::ReadFirmwareWord(ULONG address, ULONG* value) {
    if (!value) return RES_NULL_ARG;
    ULONG keptPage = 0;
    RESULT result = ReadWord(TRVX_REG_PAGE, &keptPage);
    if (result != RES_OK) return result;
    result = WriteWord(TRVX_REG_PAGE, (address >> 16) & PAGE_MASK);
    if (result == RES_OK) result = ReadWord(TRVX_FIRMWARE_WINDOW + (address & WINDOW_OFFSET_MASK), value);
    // The restore runs whether or not the read worked. If only the restore fails, the value has
    // been filled in but the call still reports the error.
    const RESULT restored = WriteWord(TRVX_REG_PAGE, keptPage);
    return result != RES_OK ? result : restored;
}

// The page is saved and restored once for the read and again for the write, so the two halves are
// separate bus sequences.
RESULT CTrvx::ModifyFirmwareWord(ULONG address, ULONG clear, ULONG set) {
    ULONG value = 0;
    RESULT result = ReadFirmwareWord(address, &value);
    if (result != RES_OK) return result;
    return WriteFirmwareWord(address, (value & ~clear) | set);
}

RESULT CTrvx::WriteControl(ULONG value) {
    RESULT result = WriteWord(TRVX_REG_CONTROL, value);
    // The mirror follows the chip only after a successful write. WriteControlStep relies on it to
    // keep the hold bit without reading the register back.
    if (result == RES_OK) m_holdBit = (value >> TRVX_CONTROL_HOLD_SHIFT) & 1;
    return result;
}

// Changes the step while carrying over the hold bit last written.
RESULT CTrvx::WriteControlStep(ULONG step) {
    return WriteControl((m_holdBit << TRVX_CONTROL_HOLD_SHIFT) | step);
}

// ---- firmware download ----------------------------------------------------

RESULT CTrvx::DownloadFirmware() {
    RESULT result = WriteControlStep(CONTROL_STEP_DOWNLOAD);
    if (result != RES_OK) return result;
    // Both lists are outside input: sizes, block layout and checksums are
    // checked before the first firmware-memory write.
    for (const TrvxFirmwareList& list : TRVX_FIRMWARE_BLOCKS)
        if (Firmware_CheckImage(list.ImageId) != RES_OK) return RES_TRVX_BAD_ARGUMENT;
    for (const TrvxFirmwareList& list : TRVX_FIRMWARE_BLOCKS) {
        const FirmwareImage* image = Firmware_GetImage(list.ImageId);
        // The image's last word ends the walk and is not loaded as data.
        const ULONG crcIndex = image->Size / FIRMWARE_WORD_SIZE - 1;
        for (ULONG at = 0; at < crcIndex;) {
            // A block is a word count, an address and then that many data words. The loop trusts
            // the count because the layout check above has passed.
            const ULONG count = Firmware_Word(image, at);
            // The stored address counts 2-byte units and the list's offset is added in bytes:
            // 0x1000 in the first list becomes 0x2000 + 0xB400 = 0xD400.
            const ULONG address = Firmware_Word(image, at + 1) * 2 + list.Offset;
            // Moves past the header, so that the source starts at the block's first data word.
            at += FIRMWARE_BLOCK_HEADER_WORDS;
            result = WriteFirmwareSource(address, count, WordSource{nullptr, image, at});
            if (result != RES_OK) return result;
            at += count;
        }
    }
    // The zero fills go through the window on whatever page it shows.
    result = FillWords(TRVX_ZERO_AREA_A, ZERO_AREA_A_WORDS, 0);
    // Unlike the blocks, these fills use direct register writes and do not touch the page
    // register.
    if (result == RES_OK) result = FillWords(TRVX_ZERO_AREA_B, ZERO_AREA_B_WORDS, 0);
    // Registers and values are paired by index, so both arrays must keep the same order.
    const ULONG configRegisters[4] = {TRVX_REG_LOAD_CONFIG_0, TRVX_REG_LOAD_CONFIG_1,
                                      TRVX_REG_LOAD_CONFIG_2, TRVX_REG_LOAD_CONFIG_3};
    for (ULONG i = 0; i < 4 && result == RES_OK; ++i)
        result = WriteWord(configRegisters[i], LOAD_CONFIG_VALUES[i]);
    return result;
}

// ---- output routing and port clocks ---------------------------------------

RESULT CTrvx::SelectTsOutput(ULONG port) {
    if (!m_record) return RES_TRVX_NO_RECORD;
    if (port > 1) return RES_TRVX_BAD_ARGUMENT;
    (m_mode == TRVX_MODE_DVBT ? m_dvbtPort : m_dvbsPort) = port;
    ULONG enable = 0, routing = 0;
    RESULT result = ReadWord(TRVX_REG_TS_ENABLE, &enable);
    if (result == RES_OK) result = ReadWord(TRVX_REG_TS_ROUTING, &routing);
    if (result != RES_OK) return result;
    const ULONG own = m_mode == TRVX_MODE_DVBT ? TRVX_ROUTING_DVBT_SHIFT : TRVX_ROUTING_DVBS_SHIFT;
    const ULONG other = m_mode == TRVX_MODE_DVBT ? TRVX_ROUTING_DVBS_SHIFT : TRVX_ROUTING_DVBT_SHIFT;
    const ULONG wanted = port == 0 ? TRVX_ROUTING_PORT_A : TRVX_ROUTING_PORT_B;
    const ULONG spare = port == 0 ? TRVX_ROUTING_PORT_B : TRVX_ROUTING_PORT_A;
    // Two cores must not share a port. If DVB-S holds A when DVB-T asks for A, DVB-S is moved to B
    // in the same write.
    if (((routing >> other) & TRVX_ROUTING_PORT_MASK) == wanted)
        routing = (routing & ~(TRVX_ROUTING_PORT_MASK << other)) | (spare << other);
    // Only the wanted port's enable is added; the other port keeps its state.
    enable |= port == 0 ? TRVX_ENABLE_PORT_A : TRVX_ENABLE_PORT_B;
    routing = (routing & ~(TRVX_ROUTING_PORT_MASK << own)) | (wanted << own);
    // Routing goes out before the enable, so a port that is switched on already carries the right
    // core.
    result = WriteWord(TRVX_REG_TS_ROUTING, routing);
    if (result == RES_OK) result = WriteWord(TRVX_REG_TS_ENABLE, enable);
    return result;
}

RESULT CTrvx::SetTsClocks(ULONG argument) {
    if (!m_record) return RES_TRVX_NO_RECORD;
    if (argument > 1) return RES_TRVX_BAD_ARGUMENT;
    ULONG enable = 0, routing = 0;
    RESULT result = ReadWord(TRVX_REG_TS_ENABLE, &enable);
    if (result == RES_OK) result = ReadWord(TRVX_REG_TS_ROUTING, &routing);
    if (result != RES_OK) return result;
    constexpr ULONG CLOCK_5 = 5, CLOCK_7 = 7, FIELD = 0xF;
    // Both clock fields are taken out first, since giving one to this core may force a change in
    // the other.
    ULONG low = (routing >> TRVX_ROUTING_CLOCK_L_SHIFT) & FIELD;
    ULONG high = (routing >> TRVX_ROUTING_CLOCK_H_SHIFT) & FIELD;
    // The DVB-T core's clock is 5, the DVB-S core's 7; argument 1 gives the
    // core field H, argument 0 field L, and moves the other core off it.
    const ULONG mine = m_mode == TRVX_MODE_DVBT ? CLOCK_5 : CLOCK_7;
    const ULONG theirs = m_mode == TRVX_MODE_DVBT ? CLOCK_7 : CLOCK_5;
    // With DVB-T active, L = 5 and H = 7, argument 1 turns them into L = 7 and H = 5. If L already
    // holds 7, it stays. The clock option is set only on this branch.
    if (argument == 1) {
        if (low == mine) low = theirs;
        high = mine;
        enable = (enable & ~TRVX_ENABLE_CLOCK_OPTION_MASK) | TRVX_ENABLE_CLOCK_OPTION_1;
    } else {
        if (high == mine) high = theirs;
        low = mine;
    }
    routing &= ~((FIELD << TRVX_ROUTING_CLOCK_L_SHIFT) | (FIELD << TRVX_ROUTING_CLOCK_H_SHIFT));
    routing |= (low << TRVX_ROUTING_CLOCK_L_SHIFT) | (high << TRVX_ROUTING_CLOCK_H_SHIFT);
    result = WriteWord(TRVX_REG_TS_ENABLE, enable);
    if (result == RES_OK) result = WriteWord(TRVX_REG_TS_ROUTING, routing);
    return result;
}

// Writes both output registers back as read, or with the active core's port disabled when
// releaseOwnPort is set. The routing value itself is never changed.
RESULT CTrvx::RewriteOutputs(bool releaseOwnPort) {
    ULONG enable = 0, routing = 0;
    RESULT result = ReadWord(TRVX_REG_TS_ENABLE, &enable);
    if (result == RES_OK) result = ReadWord(TRVX_REG_TS_ROUTING, &routing);
    if (result != RES_OK) return result;
    if (releaseOwnPort) {
        const ULONG own = m_mode == TRVX_MODE_DVBT ? TRVX_ROUTING_DVBT_SHIFT : TRVX_ROUTING_DVBS_SHIFT;
        const ULONG port = (routing >> own) & TRVX_ROUTING_PORT_MASK;
        // A routing field that names neither port leaves the enables alone.
        if (port == TRVX_ROUTING_PORT_A) enable &= ~TRVX_ENABLE_PORT_A;
        if (port == TRVX_ROUTING_PORT_B) enable &= ~TRVX_ENABLE_PORT_B;
    }
    result = WriteWord(TRVX_REG_TS_ENABLE, enable);
    if (result == RES_OK) result = WriteWord(TRVX_REG_TS_ROUTING, routing);
    return result;
}

// ---- timers ---------------------------------------------------------------

RESULT CTrvx::CheckTimerUnit(ULONG unit) const {
    if (unit >= TRVX_TIMER_UNITS || !m_timerInUse[unit]) return RES_TRVX_BAD_ARGUMENT;
    if (!(m_flags & RECORD_SET_UP)) return RES_TRVX_NO_RECORD;
    return RES_OK;
}

RESULT CTrvx::StartTimer(ULONG unit, ULONG counts) {
    RESULT result = CheckTimerUnit(unit);
    if (result != RES_OK) return result;
    ULONG now = 0;
    result = ReadWord(TRVX_REG_TIMER_COUNTER, &now);
    if (result != RES_OK) return result;
    // The sum may wrap: 0xFFFFFFF0 + 0x20 gives 0x10, which is below the start and becomes 0x11.
    ULONG deadline = now + counts;
    if (deadline < now) ++deadline;   // past 2^32
    const ULONG mask = 1u << unit;
    // The compare value must be in place before the timer is enabled and started, or it would run
    // against an old deadline.
    result = WriteWord(m_timerCompare[unit], deadline);
    if (result == RES_OK) result = WriteWord(TRVX_REG_TIMER_ENABLE, mask);
    if (result == RES_OK) result = WriteWord(TRVX_REG_TIMER_START, mask);
    // The counter kept running during the writes, so it is read again. The signed difference
    // survives a wrap: 0xFFFFFFF5 against deadline 0x11 is -28, still pending, while 0x12 is +1,
    // expired. This holds for distances below 2^31 counts.
    if (result == RES_OK) result = ReadWord(TRVX_REG_TIMER_COUNTER, &now);
    // A deadline the counter has already passed would never match: expire now.
    if (result == RES_OK && (LONG)(now - deadline) >= 0) result = WriteWord(TRVX_REG_TIMER_FORCE, mask);
    return result;
}

RESULT CTrvx::StopTimer(ULONG unit) {
    RESULT result = CheckTimerUnit(unit);
    if (result != RES_OK) return result;
    const ULONG mask = 1u << unit;
    result = WriteWord(TRVX_REG_TIMER_STOP, mask);
    if (result == RES_OK) result = WriteWord(TRVX_REG_TIMER_ENABLE, mask);
    // The compare value is cleared last, after the timer has been stopped.
    if (result == RES_OK) result = WriteWord(m_timerCompare[unit], 0);
    return result;
}

RESULT CTrvx::TimerExpired(ULONG unit, bool* expired) {
    if (!expired) return RES_NULL_ARG;
    RESULT result = CheckTimerUnit(unit);
    if (result != RES_OK) return result;
    ULONG bits = 0;
    result = ReadWord(TRVX_REG_TIMER_EXPIRED, &bits);
    // On a failed read the caller's flag keeps its old value, so the result has to be checked
    // first.
    if (result == RES_OK) *expired = (bits >> unit) & 1;
    return result;
}

// ---- the CDigitalDemod slots ----------------------------------------------

RESULT CTrvx::Reset() {
    // Every mode-based entry point makes this test before using the bus.
    if (Inert()) return RES_NULL_ARG;
    if (m_mode == TRVX_MODE_DVBT) return DvbtReset();
    if (m_mode == TRVX_MODE_DVBS) return DvbsReset();
    return RES_TRVX_UNSUPPORTED;
}

RESULT CTrvx::StartAcquisition() {
    if (Inert()) return RES_NULL_ARG;
    if (m_mode == TRVX_MODE_DVBT) return DvbtStartAcquisition();
    if (m_mode == TRVX_MODE_DVBS) return DvbsStartAcquisition();
    return RES_TRVX_UNSUPPORTED;
}

// Branches on the standard passed in, not on the object's mode. With any other standard the three
// figures stay 0, so lock and quality report 0 with success.
RESULT CTrvx::GetStatus(ULONG standard, ULONG kind, ULONG* out) {
    if (!out || Inert()) return RES_NULL_ARG;
    ULONG lock = 0, strength = 0, quality = 0;
    RESULT result = RES_OK;
    if (standard == TUNER_STANDARD_DVBT) {
        result = DvbtLockState(&lock);
        if (result != RES_OK) return result;
        // Only the lock read can fail the call here. Quality is measured just for a locked signal
        // and otherwise stays 0.
        DvbtStrength(&strength);
        if (lock == 1) DvbtQuality(&quality);
    } else if (standard == TUNER_STANDARD_DVBS) {
        result = DvbsLockState(&lock);
        if (result != RES_OK) return result;
        DvbsStrength(&strength);
        if (lock == 1) DvbsQuality(&quality);
    }
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED:
        *out = lock == 1 ? 1 : 0;
        return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH: {
        // Capping comes before the subtraction: a DVB-T figure of 130 becomes 100 and gives -20,
        // returned in an unsigned type, while DVB-S reports the 100 itself.
        const ULONG m = strength < STRENGTH_CAP ? strength : STRENGTH_CAP;
        *out = standard == TUNER_STANDARD_DVBT ? (ULONG)(DVBT_STRENGTH_BASE - (LONG)m) : m;
        return RES_OK;
    }
    case FE_STATUS_QUALITY:
        *out = quality;
        return RES_OK;
    case FE_STATUS_AFC:
        return DvbtOffsetClass(out);
    default:
        return RES_WRONG_STATE;
    }
}

RESULT CTrvx::SetParameter(ULONG id, const VOID* value, ULONG size) {
    if (!value) return RES_NULL_ARG;
    if (Inert()) return RES_NULL_ARG;
    // The DVB-S side receives the raw buffer and size and does its own length handling, whereas
    // DVB-T works on one 32-bit word.
    if (m_mode == TRVX_MODE_DVBS) return DvbsSetParameter(id, value, size);
    if (m_mode != TRVX_MODE_DVBT) return RES_TRVX_UNSUPPORTED;
    ULONG word = 0;
    if (size >= sizeof word) RtlCopyMemory(&word, value, sizeof word);
    const RESULT result = DvbtSetParameter(id, size >= sizeof word ? word : 0);
    // A known id with a short value is taken and ignored.
    if (size < sizeof word && result != RES_NOT_SUPPORTED) return RES_OK;
    return result;
}

RESULT CTrvx::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    if (Inert()) return RES_NULL_ARG;
    ULONG value = 0;
    RESULT result;
    if (m_mode == TRVX_MODE_DVBT)
        result = DvbtGetParameter(id, &value);
    else if (m_mode == TRVX_MODE_DVBS)
        result = DvbsGetParameter(id, &value);
    else
        return RES_TRVX_UNSUPPORTED;
    // A buffer below 4 bytes is left untouched, yet the call still succeeds.
    if (result == RES_OK && size >= sizeof value) RtlCopyMemory(out, &value, sizeof value);
    return result;
}

// This call and the next two accept any argument and leave the chip alone.
RESULT CTrvx::SetI2cGate(bool, ULONG) { return RES_OK; }

RESULT CTrvx::SetTsOutput(bool) { return RES_OK; }

RESULT CTrvx::EnableOutput(bool) { return RES_OK; }

RESULT CTrvx::SetAntennaPower(ULONG mode, ULONG standard) {
    // The standard is judged before the mode. Mode 1 means on and 2 means off; other values are
    // refused.
    if (standard != TUNER_STANDARD_DVBT) return RES_NOT_SUPPORTED;
    if (mode != 1 && mode != 2) return RES_NOT_INITIALIZED;
    return SetTsOutput(mode == 1);
}

RESULT CTrvx::SetPowerState(bool on) {
    if (Inert()) return RES_NULL_ARG;
    RESULT result;
    if (m_mode == TRVX_MODE_DVBT)
        result = DvbtSetPowerState(on);
    else if (m_mode == TRVX_MODE_DVBS)
        result = DvbsSetPowerState(on);
    else
        return RES_TRVX_UNSUPPORTED;
    // The state is recorded only after the core's routine succeeded, so a failed switch leaves the
    // previous state in place.
    if (result == RES_OK) m_powerState = on ? 1 : 0;
    return result;
}
