/*
 * Binds the registers of the global block to their bus offsets and copies the first ten or eleven
 * of them to memory and back. The constructor fills m_words with pointers to the word members, so
 * that Save and Restore can walk them by index. Save has to run before Restore, since the saved
 * values start as zeros and would be written as such.
 */
#include "driver/bridge/550x/GlobalRegisters550x.h"

namespace {
constexpr ULONG B = CGlobalRegisters550x::BASE;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

CGlobalRegisters550x::CGlobalRegisters550x(CBusInterface* bus, ULONG revision)
    : CRegisterFile(bus),
      Command(bus, B + 0xFF0, REGISTER_WRITE_ONLY),
      ModuleId(bus, B + 0xFFC, REGISTER_READ_ONLY),
      m_word0(bus, B + 0x000, RW),
      m_word1(bus, B + 0x004, RW),
      m_word2(bus, B + 0x008, RW),
      m_word3(bus, B + 0x00C, RW),
      m_word4(bus, B + 0x010, RW),
      m_word5(bus, B + 0x014, RW),
      m_word6(bus, B + 0x018, RW),
      m_word7(bus, B + 0x01C, RW),
      m_word8(bus, B + 0x020, RW),
      m_word9(bus, B + 0x024, RW),
      m_word10(bus, B + 0x028, RW),
      m_words{&m_word0, &m_word1, &m_word2, &m_word3, &m_word4, &m_word5,
              &m_word6, &m_word7, &m_word8, &m_word9, &m_word10},
      m_revision(revision) {
    if (!bus) return;
    NoteAllocation(Table.Build(bus, B + 0x02C, TABLE_ENTRIES, RW), RES_NOT_INITIALIZED);
}

CGlobalRegisters550x::~CGlobalRegisters550x() {
    // The pointers refer to members of this object, so there is nothing to delete.
    for (ULONG i = 0; i < WORDS; ++i) m_words[i] = nullptr;
}

void CGlobalRegisters550x::Save() {
    if (m_status != RES_OK) return;
    for (ULONG i = 0; i < SavedCount(); ++i) m_saved[i] = m_words[i]->Read();
}

void CGlobalRegisters550x::Restore() {
    if (m_status != RES_OK) return;
    for (ULONG i = 0; i < SavedCount(); ++i) m_words[i]->Write(m_saved[i]);
}
