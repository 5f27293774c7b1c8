// Register file of the 550x global register block (0x12000), with the save
// and restore of its first registers across a power-down. Status RES_NOT_INITIALIZED without
// a register bus or when the indexed table could not be allocated.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CGlobalRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x12000;
    static constexpr ULONG WORDS = 11;       // 0x000 to 0x028
    static constexpr ULONG SAVED_BEFORE_REV2 = 10;
    static constexpr ULONG TABLE_ENTRIES = 15;

    // revision: the chip revision (0 below revision 2).
    CGlobalRegisters550x(CBusInterface* bus, ULONG revision);
    ~CGlobalRegisters550x() override;

    // Saves 0x000 to 0x024 (and 0x028 from revision 2 on); nothing unless the
    // file is built.
    void Save();
    // Writes the saved values back in the same order.
    void Restore();

    CRegister* Word(ULONG index) { return index < WORDS ? m_words[index] : nullptr; }
    CRegisterTable Table;     // 0x02C + 4 k, k < 15, RW
    CRegister Command;        // 0xFF0 W
    CRegister ModuleId;       // 0xFFC R

    ULONG Revision() const { return m_revision; }

private:
    ULONG SavedCount() const { return m_revision >= 2 ? WORDS : SAVED_BEFORE_REV2; }

    CRegister m_word0, m_word1, m_word2, m_word3, m_word4, m_word5, m_word6, m_word7, m_word8, m_word9,
        m_word10;
    CRegister* m_words[WORDS];
    ULONG m_revision;
    ULONG m_saved[WORDS] = {};
};
