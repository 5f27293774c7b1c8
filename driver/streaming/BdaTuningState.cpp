/*
 * Keeps a filter's pending tuning parameters as a block of ULONG words that can be reached by
 * field name or by number. For a plain property, FindWord yields the table row, the row's word
 * number goes to Word, and Word returns the address inside the request; TuneBlock and TuneSize
 * then describe the finished block. The derived constructors pick the standard, size and table,
 * and write their start values after the base is built. ATSC has no table and fills its request
 * from separate fields on demand.
 */
#include "driver/streaming/BdaTuningState.h"

#include "platform/bda.h"
#include "driver/frame/os/OsDelay.h"

namespace {

constexpr ULONG DVBC_FREQUENCY = 471250000;
constexpr ULONG ATSC_FREQUENCY = 471250000;
constexpr ULONG DVBS_FREQUENCY = 11540000;
// Stored inside the OFDM request itself as word 2, so it travels with the tune, whereas the cable
// multiplier stays outside its request.
constexpr ULONG OFDM_MULTIPLIER = 1000;

constexpr UCHAR CHANGE = TUNING_WORD_MARKS_CHANGE;

// --- the plain words of each template ----------------------------------------

#define DEMOD(id, word, parameter) {&KSPROPSETID_BdaDigitalDemodulator, id, word, parameter, CHANGE, TUNING_WORD_AS_IS}

// Cable request: frequency, modulation, inner FEC method and rate, outer FEC
// method and rate, symbol rate, spectral inversion, bandwidth.
const TuningWord kCableWords[] = {
    DEMOD(KSPROPERTY_BDA_MODULATION_TYPE, 2, 0),    DEMOD(KSPROPERTY_BDA_INNER_FEC_TYPE, 3, 0),
    DEMOD(KSPROPERTY_BDA_INNER_FEC_RATE, 4, 0),     DEMOD(KSPROPERTY_BDA_OUTER_FEC_TYPE, 5, 0),
    DEMOD(KSPROPERTY_BDA_OUTER_FEC_RATE, 6, 0),     DEMOD(KSPROPERTY_BDA_SYMBOL_RATE, 7, 0),
    DEMOD(KSPROPERTY_BDA_SPECTRAL_INVERSION, 8, 0),
};

// OFDM request: frequency, multiplier, bandwidth, modulation, inner FEC
// method and rate, outer FEC method and rate, spectral inversion, guard
// interval, transmission mode. The demodulator's locked values are read
// back from the front end.
const TuningWord kOfdmWords[] = {
    {&KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 3, 0, CHANGE, TUNING_WORD_AS_IS},
    DEMOD(KSPROPERTY_BDA_MODULATION_TYPE, 4, FE_PARAM_MODULATION),
    DEMOD(KSPROPERTY_BDA_INNER_FEC_TYPE, 5, 0),
    DEMOD(KSPROPERTY_BDA_INNER_FEC_RATE, 6, FE_PARAM_INNER_FEC_RATE),
    DEMOD(KSPROPERTY_BDA_OUTER_FEC_TYPE, 7, 0),
    DEMOD(KSPROPERTY_BDA_OUTER_FEC_RATE, 8, FE_PARAM_OUTER_FEC_RATE),
    DEMOD(KSPROPERTY_BDA_SPECTRAL_INVERSION, 9, FE_PARAM_SPECTRAL_INVERSION),
    DEMOD(KSPROPERTY_BDA_GUARD_INTERVAL, 10, FE_PARAM_GUARD_INTERVAL),
    DEMOD(KSPROPERTY_BDA_TRANSMISSION_MODE, 11, FE_PARAM_TRANSMISSION_MODE),
};

// The parameter is fixed at 0, so a get answers from the stored word; the conversion is left open
// because polarity needs one.
#define RF(id, word, conversion) {&KSPROPSETID_BdaFrequencyFilter, id, word, 0, CHANGE, conversion}
#define LNB(id, word) {&KSPROPSETID_BdaLNBInfo, id, word, 0, CHANGE, TUNING_WORD_AS_IS}
// The ownership flag stands in place of CHANGE, not beside it, so setting one of these words
// leaves the pending state as it was.
#define DISEQC(id, word) {&KSPROPSETID_BdaDiseqCommand, id, word, 0, TUNING_WORD_OWNER_ON_GET, TUNING_WORD_AS_IS}

// The satellite request (FrontEndTypes.h: SatelliteTuneRequest). The
// frequency and its multiplier are stored as set, the multiplier is not
// applied; the DiSEqC words take effect with the next applied tune and do
// not mark a change themselves.
const TuningWord kSatelliteWords[] = {
    RF(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 2, TUNING_WORD_AS_IS),
    RF(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 1, TUNING_WORD_AS_IS),
    RF(KSPROPERTY_BDA_RF_TUNER_POLARITY, 3, TUNING_WORD_POLARISATION),
    RF(KSPROPERTY_BDA_RF_TUNER_RANGE, 5, TUNING_WORD_AS_IS),
    RF(KSPROPERTY_BDA_RF_TUNER_TRANSPONDER, 6, TUNING_WORD_AS_IS),
    RF(KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 4, TUNING_WORD_AS_IS),
    LNB(KSPROPERTY_BDA_LNB_LOF_LOW_BAND, 17),
    LNB(KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, 16),
    LNB(KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, 18),
    DEMOD(KSPROPERTY_BDA_MODULATION_TYPE, 7, 0),
    DEMOD(KSPROPERTY_BDA_INNER_FEC_TYPE, 8, 0),
    DEMOD(KSPROPERTY_BDA_INNER_FEC_RATE, 9, 0),
    DEMOD(KSPROPERTY_BDA_OUTER_FEC_TYPE, 10, 0),
    DEMOD(KSPROPERTY_BDA_OUTER_FEC_RATE, 11, 0),
    {&KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, 12, 0, CHANGE, TUNING_WORD_SYMBOL_RATE},
    DEMOD(KSPROPERTY_BDA_SPECTRAL_INVERSION, 13, 0),
    DISEQC(KSPROPERTY_BDA_DISEQC_ENABLE, 19),
    DISEQC(KSPROPERTY_BDA_DISEQC_LNB_SOURCE, 20),
    DISEQC(KSPROPERTY_BDA_DISEQC_USETONEBURST, 21),
    DISEQC(KSPROPERTY_BDA_DISEQC_REPEATS, 22),
};

#undef DEMOD
#undef RF
#undef LNB
#undef DISEQC

} // namespace

// The table is kept by pointer, not copied, so it must outlive the state; the tables passed here
// are namespace constants.
CTuningState::CTuningState(ULONG pathIndex, ULONG standard, ULONG size, const TuningWord* words, ULONG wordCount)
    : m_standard(standard), m_size(size), m_words(words), m_wordCount(wordCount) {
    SetPathIndex(pathIndex);
}

// The limit follows the standard's request size, not the size of m_request: 88 bytes give words 1
// to 22, 44 bytes give 1 to 11, and ATSC's 8 bytes only 1 and 2. A table row numbered past that
// limit would get null here.
ULONG* CTuningState::Word(ULONG n) {
    // Zero needs its own test, because n - 1 would wrap to a huge unsigned index.
    if (n == 0 || n > m_size / sizeof(ULONG)) return nullptr;
    return &m_request.Words[n - 1];
}

// Returns the first row that matches, so a set and id pair should appear once per table. With
// ATSC's null table the count is 0 and the loop never reads it.
const TuningWord* CTuningState::FindWord(const KSIDENTIFIER* property) const {
    if (!property) return nullptr;
    // Both halves must match, since ids are numbered within their own property set; the GUIDs are
    // compared by value, not by address.
    for (ULONG i = 0; i < m_wordCount; ++i)
        if (m_words[i].id == property->Id && *m_words[i].set == property->Set) return &m_words[i];
    return nullptr;
}

CAtscTuningState::CAtscTuningState(ULONG pathIndex)
    : CTuningState(pathIndex, TUNER_STANDARD_ATSC, TUNE_REQUEST_SIZE_ATSC, nullptr, 0), m_frequency(ATSC_FREQUENCY) {}

// Both words are rewritten on every call, so a value put straight into the request through Word
// would be lost; changes have to go through the fields.
TuneRequest* CAtscTuningState::TuneBlock() {
    m_request.Atsc.Frequency = m_frequency;
    m_request.Atsc.Modulation = m_requestedModulation;
    return &m_request;
}

// Does not mark the change pending; a caller that wants the new modulation tuned has to call
// MarkChanged as well.
void CAtscTuningState::SetModulation(ULONG modulation) {
    m_reportedModulation = modulation;
    m_requestedModulation = modulation;
}

CDvbcTuningState::CDvbcTuningState(ULONG pathIndex)
    : CTuningState(pathIndex, TUNER_STANDARD_DVBC, TUNE_REQUEST_SIZE_DVBC, kCableWords, SIZEOF_ARRAY(kCableWords)) {
    // Already the full product, as 471250 with the multiplier 1000 would give, so it must not be
    // scaled again.
    m_request.Cable.Frequency = DVBC_FREQUENCY;
}

CDvbtTuningState::CDvbtTuningState(ULONG pathIndex, ULONG standard)
    : CTuningState(pathIndex, standard, TUNE_REQUEST_SIZE_OFDM, kOfdmWords, SIZEOF_ARRAY(kOfdmWords)) {
    // Word can be dereferenced unchecked because the base was given the same size: 44 / 4 = 11,
    // and n runs from 1 to 11.
    for (ULONG n = 1; n <= TUNE_REQUEST_SIZE_OFDM / sizeof(ULONG); ++n) *Word(n) = FE_VALUE_NOT_SET;
    // Has to follow the loop, which would otherwise overwrite the multiplier with the "not set"
    // value.
    m_request.Ofdm.FrequencyMultiplier = OFDM_MULTIPLIER;
}

CDmbthTuningState::CDmbthTuningState(ULONG pathIndex)
    : CDvbtTuningState(pathIndex, TUNER_STANDARD_DMBTH), m_delay(new COsDelay()) {}

CDmbthTuningState::~CDmbthTuningState() {
    // The state owns the delay object, so pointers obtained from Delay() end with it; deleting
    // null is harmless if the allocation failed.
    delete m_delay;
    m_delay = nullptr;
}

CDvbsTuningState::CDvbsTuningState(ULONG pathIndex)
    : CTuningState(pathIndex, TUNER_STANDARD_DVBS, TUNE_REQUEST_SIZE_DVBS, kSatelliteWords,
                   SIZEOF_ARRAY(kSatelliteWords)) {
    // This class overrides neither FrequencyField nor MultiplierField, so later changes to the
    // frequency arrive through its row in kSatelliteWords.
    m_request.Satellite.Frequency = DVBS_FREQUENCY;
    m_request.Satellite.DiseqcSource = 1;
    m_request.Satellite.DiseqcRepeats = 1;
}
