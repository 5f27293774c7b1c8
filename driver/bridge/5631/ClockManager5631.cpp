/*
 * Decides which clock source each consumer of the bridge gets and programs the PLLs, multiplexers
 * and clock domains to match. A consumer's selection is turned into a mask by SourceMaskFor, into
 * a source by SourceIndex, checked against the active consumers by ConflictCheck, and written to
 * the hardware by ProgramSource. Shadow records of domains, multiplexers and programmed items let
 * unchanged registers be skipped, so code that changes a register behind them must also change or
 * forget its record. Parameters have to be loaded and the callback set before a consumer can
 * acquire a clock.
 */
#include "driver/bridge/5631/ClockManager5631.h"

#include "driver/bridge/5631/ClockPowerRegisters5631.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/GlobalControlRegisters.h"
#include "driver/frame/board/Interface3Adapter.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/registry/Registry.h"

namespace {

// Offsets of the parameter block.
constexpr ULONG PARAM_FLAGS = 4;
constexpr ULONG PARAM_ENABLED = 8;
constexpr ULONG PARAM_OPTIONS = 12;
constexpr ULONG PARAM_P0 = 20; // P0 to P12 at 20 + 4k
constexpr ULONG PARAM_RECORD4 = 76;
constexpr ULONG PARAM_RECORD5 = 80;

// Any one of these bits (2, 3 and 7 to 10) in the flags word is enough, once board mode is on.
constexpr ULONG BOARD_MODE_FLAGS = 0x78C;
constexpr ULONG BOARD_MODE_SOURCE = 128;
// Bit 11 is set in running and gated writes alike, so it does not tell the two apart.
constexpr ULONG DOMAIN_ALWAYS_ON = 0x800;
constexpr ULONG DOMAIN_GATED = 1;
// The largest value the 3-bit divider field can hold.
constexpr ULONG DIVIDER_SLOW = 7;
constexpr ULONG ITEM_DIRECT0 = 14;

// Yields a byte offset, as Param expects; direct use of m_params needs it divided by 4. Entry 10
// is at offset 60, which is m_params[15].
ULONG ParamEntry(ULONG k) { return PARAM_P0 + 4 * k; }

// These three domains are driven only through SetDomainState and the power code. Configurations
// leave them alone, and GateRunningDomains does not write their registers.
bool SkipsDomainConfiguration(ULONG d) { return d == 0 || d == 11 || d == 12; }

} // namespace

// On any failure the constructor returns with m_status still RES_NOT_INITIALIZED, and the public
// operations then refuse with that status.
CClockManager5631::CClockManager5631(COsServicesBase* os, CGlobalControlRegisters* global,
                                     CClockPowerRegisters5631* clockPower, CDmaControlRegisters* dmaControl,
                                     ULONG variant)
    : m_global(global), m_clockPower(clockPower), m_dmaControl(dmaControl), m_os(os),
      m_variant(variant ? 1 : 0) {
    // Created signalled and self-resetting, so it acts as a mutex: the first waiter passes at once
    // and the next one blocks until the guard's destructor sets the event.
    KeInitializeEvent(&m_operationLock, SynchronizationEvent, TRUE);
    if (!m_os || !m_global || !m_clockPower || !m_dmaControl) return;
    m_lock = m_os->CreateSpinLock();
    m_delay = m_os->CreateDelay();
    if (!m_lock || !m_delay) return;
    for (ConsumerRecord& r : m_records) r = ConsumerRecord{0, 0, 0, NO_SOURCE};
    // All ones matches no real state, source or divider. Without it ResetTree below could take a
    // domain for already set and skip its first write.
    for (DomainRecord& d : m_domains) d = DomainRecord{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // 17 marks a multiplexer that has never been set. It differs from each value SetMultiplexer
    // accepts, so the first setting is written, and the power-up path leaves such a multiplexer
    // alone.
    for (ULONG& m : m_mux) m = 17;
    m_status = RES_OK;
    ResetTree();
    CRegistryBase* registry = m_os->CreateRegistry(nullptr);
    if (registry) {
        registry->ReadDword("PowerSaveMode", &m_powerSaveMode, "Parameters", 0);
        delete registry;
    }
}

// Deletes only what the constructor had created. The register blocks, the OS services and the
// callback were handed in and are left to their owners.
CClockManager5631::~CClockManager5631() {
    delete m_delay;
    delete m_lock;
    m_delay = nullptr;
    m_lock = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

CClockManager5631::OperationGuard::OperationGuard(CClockManager5631* manager) : m_manager(manager) {
    KeWaitForSingleObject(&m_manager->m_operationLock, Executive, KernelMode, FALSE, nullptr);
}

CClockManager5631::OperationGuard::~OperationGuard() {
    KeSetEvent(&m_manager->m_operationLock, IO_NO_INCREMENT, FALSE);
}

// ---- consumers and sources ----

ULONG CClockManager5631::RecordOf(ULONG kind, ULONG index, bool* accepted) {
    *accepted = true;
    switch (kind) {
    case 1: if (index == 6) return 0; break;
    case 16: if (index == 0) return 1; break;
    case 4: if (index == 0) return 2; break;
    case 2: if (index == 4) return 3; break;
    case 32: if (index >= 8 && index <= 12) return index - 4; break;
    case 64: if (index == 13) return 9; break;
    case 128: if (index == 0) return NO_RECORD; break;
    default: break;
    }
    *accepted = false;
    return NO_RECORD;
}

// Gives the mask of sources a record may use, from the parameter block or fixed. For records 6 to
// 9 the single bits 21, 22 and 23 have to agree with the source numbers that ApplyParametersLocked
// stores directly.
ULONG CClockManager5631::SourceMaskFor(ULONG record, ULONG selection) const {
    switch (record) {
    case 0:
    case 1:
        if (selection == 0) return Param(ParamEntry(11));
        if (selection == 0x80000000u) return Param(ParamEntry(12));
        return 0x100000;
    case 2:
    case 3: {
        if (m_boardMode && (Param(PARAM_FLAGS) & BOARD_MODE_FLAGS)) return BOARD_MODE_SOURCE;
        // The inverse of kOrder and kSelection in ApplyParametersLocked, so both must change
        // together: selection 11 stands for entry 2 there and leads back to entry 2 here.
        // Selections without an entry of their own use entry 10.
        static const UCHAR kEntry[13] = {10, 0, 1, 4, 5, 6, 7, 8, 9, 10, 10, 2, 3};
        return Param(ParamEntry(selection < 13 ? kEntry[selection] : 10));
    }
    case 4: return Param(PARAM_RECORD4);
    case 5: return Param(PARAM_RECORD5);
    case 6:
    case 7: return 0x200000;
    case 8: return 0x400000;
    case 9: return 0x800000;
    default: return 0;
    }
}

// Position of the highest set bit (0 for 0 and 1); NO_SOURCE beyond 24.
ULONG CClockManager5631::SourceIndex(ULONG mask) {
    ULONG index = 0;
    for (ULONG bit = 0; bit < 32; ++bit) {
        if (mask & (1u << bit)) index = bit;
    }
    return index > NO_SOURCE ? NO_SOURCE : index;
}

// Records 0 to 3 compete with 4 and 5, record 4 with 0 to 3 and 5, record 5
// with 0 to 4; records 6 to 9 run on fixed sources and never conflict. A
// conflict of a record below 4 is 14, of record 4 or 5 is 26.
RESULT CClockManager5631::ConflictCheck(ULONG record, ULONG source) const {
    // PllOf indexes its table without a check, so the range has to be tested first, here and for
    // the other record's source below.
    if (source >= CLOCK_SOURCES) return RES_INVALID_ARG;
    const ULONG pll = PllOf(source);
    for (ULONG other = 0; other < 6; ++other) {
        if (other == record) continue;
        const bool competes = (record < 4 && other >= 4) || record == 4 || (record == 5 && other < 5);
        // Only active records count. A record that is merely on by default never blocks another
        // consumer.
        if (!competes || !m_records[other].Active) continue;
        const ULONG otherSource = m_records[other].Source;
        if (otherSource >= CLOCK_SOURCES) continue;
        if (!kClockPllCompatible[pll][PllOf(otherSource)]) return record < 4 ? RES_CONFLICT : RES_LOCKED;
    }
    return RES_OK;
}

// ---- programming ----

void CClockManager5631::ProgramPllA(ULONG which, bool enable, ULONG entry) {
    CRegister& control = which == 0 ? m_global->Control020 : m_global->Control030;
    CRegister& word1 = which == 0 ? m_global->Control024 : m_global->Control034;
    CRegister& word2 = which == 0 ? m_global->Control028 : m_global->Control038;
    const ULONG* f = m_pllA[entry].F;
    // When enabling, bit 0 is set before the two words change and is cleared by the last write
    // (0xF10). When disabling, the last write leaves it set (0xF11).
    if (enable) control.Write(1);
    // Packs F[3] from bit 28, F[4] from bit 22, F[5] from bit 17 and F[0] from bit 0. The fields
    // are not masked, so a table value that is too wide would spill into its neighbour.
    word1.Write((((f[3] << 6 | f[4]) << 5 | f[5]) << 17) | f[0]);
    word2.Write(f[1] << 12 | f[2]);
    control.Write(enable ? 0xF10 : 0xF11);
}

void CClockManager5631::ProgramPllB(ULONG which, bool enable, ULONG entry) {
    CRegister* reg = which == 0 ? &m_global->Control040 : m_global->PllB1();
    if (!reg) return;
    const ULONG* g = m_pllB[entry].G;
    // G[0] lands at bit 16, G[1] at bit 12, G[2] at bit 8 and G[3] at bit 7. The 8 joined to G[2]
    // means bit 11 is always set.
    const ULONG value = ((((g[0] << 4 | g[1]) << 4 | g[2] | 8) << 1 | g[3]) << 7);
    reg->Write(value | 1);
    if (enable) reg->Write(value);
}

// Writes the PLLs without marking their items as programmed. The first configuration that needs a
// PLL therefore programs it again, from the tables chosen by then, which is how alternative tables
// picked in LoadParameters reach the hardware. The entry numbers must match those in ProgramItem.
void CClockManager5631::SetAllPlls(bool enable) {
    ProgramPllA(0, enable, 0);
    ProgramPllA(1, enable, 2);
    ProgramPllB(0, enable, 1);
    ProgramPllB(1, enable, 2);
}

void CClockManager5631::ProgramItem(ULONG item) {
    switch (item) {
    case 10: ProgramPllA(0, true, 0); break;
    case 11: ProgramPllA(1, true, 2); break;
    case 12: ProgramPllB(0, true, 1); break;
    case 13: ProgramPllB(1, true, 2); break;
    case 14:
    case 15:
    case 16: WriteDirectClock(item - ITEM_DIRECT0); break;
    default: break; // bookkeeping items
    }
    m_itemProgrammed[item] = 1;
    m_itemValue[item] = 0;
}

void CClockManager5631::WriteDirectClock(ULONG n) {
    if (CRegister* reg = m_global->DirectClock(n)) reg->Write(CLOCK_DIRECT_VALUE);
}

void CClockManager5631::RewriteDirectRegisters() {
    // Only direct clocks that some configuration has already asked for are restored; the others
    // are left unwritten until their item is first needed.
    for (ULONG item = ITEM_DIRECT0; item < CLOCK_TREE_ITEMS; ++item) {
        if (m_itemProgrammed[item]) WriteDirectClock(item - ITEM_DIRECT0);
    }
}

// Each multiplexer owns two bits of one shared register, hence the read, mask and write. With n =
// 1 and value = 2, bits 2 and 3 are cleared and 8 is put in. Force is for registers whose content
// can no longer be trusted to match m_mux.
RESULT CClockManager5631::SetMultiplexer(ULONG n, ULONG value, bool force) {
    if (value >= 17) return CLOCK_MUX_LEAVE;
    if (value == m_mux[n] && !force) return RES_OK;
    CRegister* reg = m_global->ClockMux();
    if (reg) reg->Write((reg->Read() & ~(3u << (2 * n))) | ((value & 3u) << (2 * n)));
    m_mux[n] = value;
    return RES_OK;
}

void CClockManager5631::WriteDomain(ULONG domain, ULONG source, ULONG divider, ULONG gated) {
    CRegister* reg = m_global->ClockEntry(domain);
    // Domain 4 on source 15 at divider 7, running, is written as 0x0F00081C; the same domain gated
    // would be 0x0F00081D.
    if (reg) reg->Write(source << 24 | DOMAIN_ALWAYS_ON | (divider & 7u) << 2 | gated);
}

// State 0 gated and 1 running at divider 7 (on option 1's source), 2 running
// at option 1's divider.
void CClockManager5631::SetDomainState(ULONG domain, ULONG state) {
    DomainRecord& d = m_domains[domain];
    if (d.State == state) return;
    // Domain 11 has no register write in any state, and domains 0 and 12 are never gated from
    // here. The state is still recorded, so a later change of domain 0 or 12 to state 2 is seen as
    // a change and written.
    if (domain == 11 || (state == 0 && (domain == 0 || domain == 12))) {
        d.State = state;
        return;
    }
    const ClockDomainOption& option = kClockDomainOptions[domain][1];
    if (state == 2) {
        // The register field holds the option's divider less one, so 4 is written as 3. An option
        // divider of 0 is written as 0 rather than wrapping round.
        const ULONG divider = option.Divider ? option.Divider - 1 : 0;
        WriteDomain(domain, option.Source, divider, 0);
        d.Source = option.Source;
        d.Divider = divider;
        d.Option = 1;
    } else {
        WriteDomain(domain, option.Source, DIVIDER_SLOW, state == 0 ? DOMAIN_GATED : 0);
    }
    d.State = state;
}

void CClockManager5631::ApplyConfiguration(ULONG configuration) {
    const ULONG needed = kClockItemsNeeded[configuration];
    // Items are programmed once and then remembered in m_programmedItems, so switching between
    // configurations does not disturb a PLL that another consumer is already running on.
    if ((m_programmedItems & needed) != needed) {
        for (ULONG item = 0; item < CLOCK_TREE_ITEMS; ++item) {
            if ((needed & (1u << item)) && !m_itemProgrammed[item]) ProgramItem(item);
        }
        m_programmedItems |= needed;
    }
    for (ULONG domain = 0; domain < CLOCK_DOMAINS; ++domain) {
        if (SkipsDomainConfiguration(domain)) continue;
        const ULONG optionIndex = kClockDomainOptionByConfiguration[domain][configuration];
        // Option 0 means this configuration has no demand on the domain, which keeps whatever an
        // earlier one gave it. That lets several consumers' configurations stand side by side.
        if (optionIndex == 0) continue;
        const ClockDomainOption& option = kClockDomainOptions[domain][optionIndex];
        const ULONG divider = option.Divider ? option.Divider - 1 : 0;
        DomainRecord& d = m_domains[domain];
        if (!(d.Source == option.Source && d.Divider == divider && d.Option == optionIndex)) {
            WriteDomain(domain, option.Source, divider, 0);
            d.Source = option.Source;
            d.Divider = divider;
            d.Option = optionIndex;
        }
        d.State = 2;
    }
}

RESULT CClockManager5631::ProgramSource(ULONG source) {
    if (source >= CLOCK_SOURCES) return RES_INVALID_ARG;
    ApplyConfiguration(kClockSourceConfiguration[source]);
    const ULONG pll = PllOf(source);
    for (ULONG n = 0; n < CLOCK_MULTIPLEXERS; ++n) {
        // Multiplexers the PLL does not care about keep their setting, and a value equal to the
        // recorded one is not written again.
        if (kClockMuxByPll[n][pll] != CLOCK_MUX_LEAVE) SetMultiplexer(n, kClockMuxByPll[n][pll], false);
    }
    return RES_OK;
}

// A gated domain's record is forgotten: a configuration applied before the
// tree runs again (a consumer released or taken while the chip is down)
// must find it different and write it, or the domain would stay gated while
// its record says it runs.
void CClockManager5631::GateRunningDomains() {
    for (ULONG domain = 0; domain < CLOCK_DOMAINS; ++domain) {
        DomainRecord& d = m_domains[domain];
        if (d.State == 0) continue;
        if (SkipsDomainConfiguration(domain)) {
            // Only the record changes here. It makes the next SetDomainState(domain, 2) write the
            // register instead of returning early.
            d.State = 0;
            continue;
        }
        WriteDomain(domain, kClockDomainOptions[domain][1].Source, DIVIDER_SLOW, DOMAIN_GATED);
        d = DomainRecord{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    }
}

// Builds the whole tree from the PLLs up; used at construction and on return from shutdown. It
// needs m_delay, and it writes only those domains whose recorded state is not already 2, so the
// records must have been set to unknown or gated beforehand. Multiplexers and direct clocks are
// not touched, and SetPowerState restores them afterwards.
void CClockManager5631::ResetTree() {
    const ULONG table = m_pllTableChoice ? 0 : 1;
    m_pllA = kPllATable[table];
    m_pllB = kPllBTable[table];
    SetAllPlls(true);
    for (ULONG domain = 0; domain < CLOCK_DOMAINS; ++domain) SetDomainState(domain, 2);
    for (ULONG i = 0; i < CGlobalControlRegisters::TREE_SETUPS; ++i) {
        if (CRegister* setup = m_global->TreeSetup(i)) setup->Write(29);
    }
    if (CRegister* route = m_global->RouteB()) route->Write(route->Read() & ~0x03000000u);
    static const ULONG kDmaSetupOrder[] = {5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 10, 11, 12};
    for (ULONG index : kDmaSetupOrder) m_dmaControl->ChannelSetup.Write(index, 1);
    const ULONG status1 = m_clockPower->State1.Read();
    // Raises the chosen bits for 20 microseconds and then drops them. 0xFF87FD97 below is the
    // complement of 0x780268, so the two masks must be changed together.
    m_clockPower->Strobe1.Write(~status1 | 0x780268u);
    m_delay->StallUs(20);
    m_clockPower->Strobe1.Write(~status1 & 0xFF87FD97u);
    m_clockPower->Strobe1.Write(0);
    const ULONG status2 = m_clockPower->State2.Read();
    m_clockPower->Strobe2.Write(~status2 | 0x41Au);
    m_delay->StallUs(20);
    m_clockPower->Strobe2.Write(~status2 & ~0x41Au);
    m_dmaControl->Control1.Write(31);
    // The loop above has started every domain that can run, so domain 17 is gated again last. The
    // power-up loops skip it for the same reason.
    if (m_domains[17].State != 0) SetDomainState(17, 0);
}

// ---- parameters ----

RESULT CClockManager5631::LoadParameters(const UCHAR* block, ULONG size) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    // Cleared first because the default block fills in only some words; the rest must read as zero
    // and not as values from an earlier load.
    for (ULONG& p : m_params) p = 0;
    if (block && size >= CLOCK_PARAMETER_BLOCK_SIZE) {
        for (ULONG i = 0; i < CLOCK_PARAMETER_BLOCK_SIZE / 4; ++i) {
            const UCHAR* b = block + 4 * i;
            // Assembled byte by byte as little-endian, so the block needs no alignment.
            m_params[i] = (ULONG)b[0] | (ULONG)b[1] << 8 | (ULONG)b[2] << 16 | (ULONG)b[3] << 24;
        }
    } else {
        m_params[PARAM_FLAGS / 4] = 0x111063;
        m_params[PARAM_ENABLED / 4] = 0x100001;
        m_params[ParamEntry(0) / 4] = 1;
        m_params[ParamEntry(4) / 4] = 32;
        m_params[ParamEntry(5) / 4] = 64;
        m_params[ParamEntry(10) / 4] = 4096;
        m_params[ParamEntry(11) / 4] = 4096;
        m_params[ParamEntry(12) / 4] = 4096;
        m_params[PARAM_RECORD4 / 4] = 0x10000;
    }
    const ULONG options = Param(PARAM_OPTIONS);
    if (options & 1) m_boardMode = 1;
    if (options & 2) {
        // Remembered as well as applied, since ResetTree picks the tables again from this choice
        // after a shutdown.
        m_pllTableChoice = 0;
        m_pllA = kPllATable[1];
        m_pllB = kPllBTable[1];
    }
    // Must be set before the call below, which refuses to run without it.
    m_parametersGiven = 1;
    return ApplyParametersLocked();
}

RESULT CClockManager5631::ApplyParameters() {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    return ApplyParametersLocked();
}

// Derives selection, source and default state of the records from the parameters. With the default
// block, entry 0 is 1 and is enabled, so records 2 and 3 get selection 1 and source 0. That also
// turns on bit 20, already set in the default, and records 0 and 1 get selection 1 and source 20.
// Record 4 gets 0x10000 and source 16, but is not on by default because that bit is not enabled.
RESULT CClockManager5631::ApplyParametersLocked() {
    if (!m_parametersGiven) return RES_NO_MEMORY;
    ULONG enabled = Param(PARAM_ENABLED);
    ULONG unionLow = 0;
    for (ULONG k = 0; k <= 10; ++k) unionLow |= Param(ParamEntry(k));
    ULONG unionHigh = Param(ParamEntry(11)) | Param(ParamEntry(12));
    if (unionLow & enabled & 0x7EF) {
        unionHigh |= 0x100000;
        enabled |= 0x100000;
    }
    // Records 2 and 3: the first parameter entry that the board enables.
    static const UCHAR kOrder[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    static const UCHAR kSelection[11] = {1, 2, 11, 12, 3, 4, 5, 6, 7, 8, 0};
    ULONG selection = 0;
    bool byEnabled = false, found = false;
    for (ULONG i = 0; i < 11 && !found; ++i) {
        if (Param(ParamEntry(kOrder[i])) & enabled) {
            selection = kSelection[i];
            byEnabled = found = true;
        }
    }
    // Nothing enabled matched, so the first entry that is not zero is taken, without making the
    // record on by default. If all are zero, selection 0 remains.
    for (ULONG i = 0; i < 11 && !found; ++i) {
        if (Param(ParamEntry(kOrder[i])) & unionLow) {
            selection = kSelection[i];
            found = true;
        }
    }
    for (ULONG r = 2; r <= 3; ++r) {
        m_records[r].Selection = selection;
        m_records[r].Source = SourceIndex(SourceMaskFor(r, selection));
    }
    // Record 3 shares this selection but does not get the default flag, just as record 1 does not
    // below, so the common source is not started twice.
    m_records[2].DefaultOn = byEnabled ? 1 : 0;

    // Records 0 and 1.
    const ULONG p11p12 = Param(ParamEntry(11)) | Param(ParamEntry(12));
    byEnabled = false;
    if (p11p12 & enabled) {
        selection = 0;
        byEnabled = true;
    } else if (enabled & 0x100000) {
        selection = 1;
        byEnabled = true;
    } else if (p11p12 & unionHigh) {
        selection = 0;
    } else {
        selection = 1;
    }
    for (ULONG r = 0; r <= 1; ++r) {
        m_records[r].Selection = selection;
        m_records[r].Source = SourceIndex(SourceMaskFor(r, selection));
    }
    m_records[0].DefaultOn = byEnabled ? 1 : 0;

    // Records 4 and 5: a transport-stream input's preferred source.
    static const ULONG kPreference[5] = {0x20000, 0x10000, 0x8000, 0x4000, 0x40000};
    for (ULONG r = 4; r <= 5; ++r) {
        const ULONG mask = Param(r == 4 ? PARAM_RECORD4 : PARAM_RECORD5);
        ULONG chosen = 0;
        byEnabled = false;
        for (ULONG bit : kPreference) {
            if (mask & bit & enabled) {
                chosen = bit;
                byEnabled = true;
                break;
            }
        }
        if (!chosen) {
            for (ULONG bit : kPreference) {
                if (mask & bit) {
                    chosen = bit;
                    break;
                }
            }
        }
        m_records[r].Selection = chosen;
        m_records[r].Source = SourceIndex(mask);
        m_records[r].DefaultOn = byEnabled ? 1 : 0;
    }
    m_records[6].Source = 21;
    m_records[7].Source = 21;
    m_records[8].Source = 22;
    m_records[9].Source = 23;
    // In power save mode no clock is started ahead of its consumer; ReleaseClock keeps to the same
    // rule.
    if (!m_powerSaveMode) {
        static const UCHAR kDefaultOrder[4] = {2, 0, 4, 5};
        for (ULONG r : kDefaultOrder) {
            if (m_records[r].DefaultOn) ProgramSource(m_records[r].Source);
        }
    }
    return RES_OK;
}

// ---- consumer operations ----

RESULT CClockManager5631::SetCallback(CInterface3Adapter* callback) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    if (!callback) return RES_INVALID_ARG;
    // The callback can be set once and not replaced, not even by the same object.
    if (m_callback) return RES_CONFLICT;
    m_callback = callback;
    return RES_OK;
}

// Settles the conflict first, then enables the consumer through the callback, and only then
// programs the clocks and marks the record active. Until that last step the record does not count
// in other consumers' conflict checks.
RESULT CClockManager5631::AcquireClock(ULONG kind, ULONG index) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    if (!m_parametersGiven) return RES_NOT_INITIALIZED;
    if (!m_callback) return RES_CONFLICT;
    bool accepted = false;
    const ULONG r = RecordOf(kind, index, &accepted);
    if (!accepted) return RES_NO_MEMORY;
    if (r != NO_RECORD) {
        ConsumerRecord& record = m_records[r];
        // Acquiring is not counted: a second call changes nothing, and a single release ends the
        // use.
        if (record.Active) return RES_OK;
        RESULT conflict = ConflictCheck(r, record.Source);
        if (conflict != RES_OK) {
            ULONG alternative = 0;
            // The preferred bits form two pairs, 0x4000 with 0x8000 and 0x10000 with 0x20000. A
            // record on 0x10000 that conflicts is thus tried on 0x20000, source 17. If that
            // conflicts too, the caller gets the first conflict's code and the record stays as it
            // was.
            switch (record.Selection) {
            case 0x4000: alternative = 0x8000; break;
            case 0x8000: alternative = 0x4000; break;
            case 0x10000: alternative = 0x20000; break;
            case 0x20000: alternative = 0x10000; break;
            default: break;
            }
            if (!alternative) return conflict;
            const ULONG altSource = SourceIndex(alternative);
            if (ConflictCheck(r, altSource) != RES_OK) return conflict;
            record.Selection = alternative;
            record.Source = altSource;
        }
    }
    const RESULT enabled = m_callback->Enable(kind, index);
    if (enabled != RES_OK) return enabled;
    if (r == NO_RECORD) return RES_OK;
    const RESULT result = ProgramSource(m_records[r].Source);
    if (result == RES_OK) m_records[r].Active = 1;
    return result;
}

RESULT CClockManager5631::ReleaseClock(ULONG kind, ULONG index) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    // Records 9 and 8 run on fixed sources that need no parameters, so they can be released even
    // before parameters or a callback exist.
    const bool fixed = (kind == 64 && index == 13) || (kind == 32 && index == 12);
    if ((!m_parametersGiven || !m_callback) && !fixed) return RES_NO_MEMORY;
    bool accepted = false;
    const ULONG r = RecordOf(kind, index, &accepted);
    if (!accepted) return RES_NO_MEMORY;
    if (m_callback) m_callback->Release(kind, index);
    if (r == NO_RECORD) return RES_OK;
    m_records[r].Active = 0;
    // Domain 14 is the clock of configuration 5, the one of the fixed
    // sources 21 to 23 of records 6 to 9: it is gated when the last of them
    // goes, not while the transport-stream inputs of records 6 and 7 still
    // run on it. Its record is forgotten with the gated write, so that the
    // next consumer's configuration finds it different and runs it again.
    if (r >= 8 && !m_records[6].Active && !m_records[7].Active && !m_records[8].Active && !m_records[9].Active) {
        if (m_domains[14].State != 0) {
            WriteDomain(14, 12, DIVIDER_SLOW, DOMAIN_GATED);
            m_domains[14] = DomainRecord{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        }
    }
    // A clock that was given up may have been blocking a default one. Idle records that are on by
    // default are programmed again where they fit, but are not marked active.
    if (!m_powerSaveMode) {
        for (ULONG q = 0; q <= 5; ++q) {
            const ConsumerRecord& other = m_records[q];
            if (!other.Active && other.DefaultOn && ConflictCheck(q, other.Source) == RES_OK) {
                ProgramSource(other.Source);
            }
        }
    }
    return RES_OK;
}

// A trial only: the callback is asked and the conflict check is run, but no record changes and no
// clock is programmed. The answer holds just for the moment, as another consumer may become active
// before ConfigureClock or AcquireClock is called.
RESULT CClockManager5631::RequestClock(ULONG kind, ULONG index, ULONG selection) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    if (!m_parametersGiven) return RES_NO_MEMORY;
    if (!m_callback) return RES_CONFLICT;
    const RESULT asked = m_callback->Request(kind, index, selection);
    if (asked != RES_OK) return asked;
    bool accepted = false;
    const ULONG r = RecordOf(kind, index, &accepted);
    if (!accepted) return RES_NO_MEMORY;
    if (r == NO_RECORD) return RES_OK;
    const ULONG source = SourceIndex(SourceMaskFor(r, selection));
    if (source >= NO_SOURCE) return RES_NO_MEMORY;
    return ConflictCheck(r, source);
}

// A consumer without a record is refused (12): there is nothing to configure.
RESULT CClockManager5631::ConfigureClock(ULONG kind, ULONG index, ULONG selection, UCHAR flag) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    if (!m_parametersGiven) return RES_NO_MEMORY;
    if (!m_callback) return RES_CONFLICT;
    bool accepted = false;
    const ULONG r = RecordOf(kind, index, &accepted);
    if (!accepted || r == NO_RECORD) return RES_NO_MEMORY;
    ConsumerRecord& record = m_records[r];
    // The new values are stored before the callback runs and are put back on any failure, so a
    // refused configuration leaves the record's selection and source as they were. Active is not
    // touched: configuring does not acquire the clock.
    const ConsumerRecord saved = record;
    const ULONG source = SourceIndex(SourceMaskFor(r, selection));
    if (source >= NO_SOURCE) return RES_NO_MEMORY;
    record.Selection = selection;
    record.Source = source;
    RESULT result = ConflictCheck(r, source);
    if (result == RES_OK) result = m_callback->Configure(kind, index, selection, flag);
    // ConflictCheck has already refused a source out of range, the one case in which ProgramSource
    // fails, so the callback's work is not left without its clock.
    if (result == RES_OK) result = ProgramSource(source);
    if (result != RES_OK) {
        record.Selection = saved.Selection;
        record.Source = saved.Source;
    }
    return result;
}

RESULT CClockManager5631::GetClockInfo(ULONG kind, ULONG index, ULONG* selection, UCHAR* active,
                                       ULONG* sourceMask) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    if (!selection || !active || !sourceMask) return RES_INVALID_ARG;
    ULONG r = NO_RECORD;
    int form = 0; // 1: selection and its source mask; 2: the selection as mask; 3: flag only
    if (kind == 1 && index == 6) { r = 0; form = 1; }
    else if (kind == 16 && index == 0) { r = 1; form = 1; }
    else if (kind == 4 && index == 0) { r = 2; form = 1; }
    else if (kind == 2 && index == 4) { r = 3; form = 1; }
    else if (kind == 32 && (index == 8 || index == 9)) { r = index - 4; form = 2; }
    else if (kind == 32 && index >= 10 && index <= 12) { r = index - 4; form = 3; }
    else if (kind == 64 && index == 0) { r = 9; form = 3; }
    // The outputs are written only after this check, so a caller must not read them when the call
    // fails.
    if (r == NO_RECORD || m_records[r].Source >= NO_SOURCE) return RES_DEVICE_REMOVED;
    const ConsumerRecord& record = m_records[r];
    *active = record.Active;
    switch (form) {
    case 1:
        *selection = record.Selection;
        *sourceMask = SourceMaskFor(r, record.Selection);
        break;
    case 2:
        *selection = record.Selection;
        *sourceMask = record.Selection;
        break;
    default:
        *selection = 0;
        *sourceMask = 0;
        break;
    }
    return RES_OK;
}

// ---- power ----

// Back at full power, a domain left at the wake rate by wake 1 or 2 runs at
// its own rate again: what it clocks (the transport-stream inputs on domain
// 4) would otherwise stay slowed, and a consumer that kept its clock across
// the sleep never programs it again.
void CClockManager5631::EndWakeRates() {
    for (ULONG d = 0; d < CLOCK_DOMAINS; ++d) {
        if (m_wakeSlowed & (1u << d)) SetDomainState(d, 2);
    }
    m_wakeSlowed = 0;
}

// An ordinary transition gates the tree on the first step down and rebuilds it on the first step
// up, even when that step does not reach 0. From 0 to 3 gates, 3 to 2 rebuilds everything, and 2
// to 3 gates again. Wake arrangements work on a tree that is still running, which is why they are
// ignored after a shutdown.
RESULT CClockManager5631::SetPowerState(ULONG state, ULONG wake) {
    if (m_status != RES_OK) return m_status;
    OperationGuard guard(this);
    if (state > 3) return RES_NOT_SUPPORTED;
    const bool down = state > m_powerState;
    const bool up = state < m_powerState;
    if (wake == WAKE_NONE) {
        if (up && m_shutDown) {
            ResetTree();
            RewriteDirectRegisters();
            for (ULONG d = 0; d < CLOCK_DOMAINS; ++d) {
                if (d != 17) SetDomainState(d, 2);
            }
            for (ULONG n = 0; n < CLOCK_MULTIPLEXERS; ++n) {
                // Forced, because the record already equals the wanted value and the write would
                // otherwise be skipped.
                if (m_mux[n] < 17) SetMultiplexer(n, m_mux[n], true);
            }
            m_shutDown = 0;
        } else if (down && !m_shutDown) {
            GateRunningDomains();
            m_shutDown = 1;
        }
        if (state == 0 && !m_shutDown) EndWakeRates();
        m_powerState = state;
        return RES_OK;
    }
    if (m_shutDown) return RES_OK;
    // Any other wake value counts as mode 0, which makes no arrangement and just records the state
    // at the end.
    const ULONG mode = (wake >= 1 && wake <= 3) ? wake : 0;
    // Undoes mode 3, which stopped all PLLs and gated the domains. The PLLs are started before the
    // domains that run from them, and full rate everywhere leaves no slowed domain to restore.
    if (state == 0 && !m_woken) {
        m_woken = 1;
        SetAllPlls(true);
        RewriteDirectRegisters();
        for (ULONG d = 0; d < CLOCK_DOMAINS; ++d) {
            if (d != 17) SetDomainState(d, 2);
        }
        m_wakeSlowed = 0;
    }
    if (state == 0) EndWakeRates();
    if (state == 1 || state == 2) {
        if (mode == 2 || mode == 1) {
            const ULONG domain = mode == 2 ? 4 : 6;
            WriteDomain(domain, mode == 2 ? 15 : 0, DIVIDER_SLOW, 0);
            // The domain runs, yet its record is forgotten with state 0. EndWakeRates or a new
            // configuration then finds a difference and writes the full rate.
            m_domains[domain] = DomainRecord{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
            m_wakeSlowed |= 1u << domain;
        } else if (mode == 3) {
            m_woken = 0;
            GateRunningDomains();
            SetAllPlls(false);
            // Domains 12 and 0 are kept running slowly on source 0 while the rest is gated. Their
            // records already say 0, so the next state 0 writes them again.
            WriteDomain(12, 0, DIVIDER_SLOW, 0);
            WriteDomain(0, 0, DIVIDER_SLOW, 0);
        }
    }
    // A wake arrangement does not move m_powerState. After wake 2 at state 2 from full power it is
    // still 0, so an ordinary request for state 0 is neither up nor down, and EndWakeRates alone
    // brings domain 4 back to full rate.
    if (mode != 0) return RES_OK;
    m_powerState = state;
    return RES_OK;
}
