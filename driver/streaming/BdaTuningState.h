// The tuning state of a broadcast network tuner filter: the application's
// pending tuning parameters, which the node properties fill and the apply
// step of a change set hands unchanged to CFrontEnd::Tune.
//
// One state per open filter, made at its initialisation with the initial
// values below and nothing kept between opens:
//   ATSC, ATSC DC  multiplier 1, frequency 471250000 Hz, modulation 23
//                  (8-VSB) reported and requested; the 8-byte request
//                  {frequency, requested modulation} is assembled when a
//                  change is applied.
//   DVB-C          multiplier 1000 beside the 36-byte cable request:
//                  frequency 471250000 Hz, every other word 0.
//   DVB-T, ISDB-T  the 44-byte OFDM request: frequency 0xFFFFFFFF,
//                  multiplier 1000, every other word 0xFFFFFFFF ("not set").
//   DMB-TH         as DVB-T, with the transport-port set-up flags and a delay
//                  of its own.
//   DVB-S          the 88-byte satellite request: frequency 11540000, DiSEqC
//                  LNB source 1 and repeats 1, every other word 0.
//
// The plain request words behind node properties are described by a table
// per template (TuningWord): which set and id reach which word (counted from
// 1), whether a get asks the front end for the demodulator's value (which
// is answered without touching the stored word), whether a set marks the change pending,
// and how a set value is converted. The state is a CKsContext: it caches the
// device and path record that its handlers look up. It takes no lock: the
// framework serialises a filter's property and method calls.
#pragma once

#include "platform/ks.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/KsContext.h"

class COsDelay;

// TuningWord flags.
enum : UCHAR {
    TUNING_WORD_MARKS_CHANGE = 0x1, // a set marks the change pending
    TUNING_WORD_OWNER_ON_GET = 0x2, // a get needs the tuning ownership as well
};

// How a set value is stored.
enum : UCHAR {
    TUNING_WORD_AS_IS,
    TUNING_WORD_POLARISATION, // 0 to 5 as they come, any other value 0xFFFFFFFF
    TUNING_WORD_SYMBOL_RATE,  // 1,000,000 and up is symbols/s: stored divided by 1000
};

struct TuningWord {
    const GUID* set;
    ULONG id;
    UCHAR word;              // request word, from 1
    UCHAR frontEndParameter; // a get reads CFrontEnd::GetParameter with this id; 0: the state
    UCHAR flags;
    UCHAR conversion;
};

// The ATSC filter's modulation values: 64-QAM, 256-QAM, 8-VSB.
constexpr ULONG ATSC_MODULATION_64QAM = 3;
constexpr ULONG ATSC_MODULATION_256QAM = 11;
constexpr ULONG ATSC_MODULATION_8VSB = 23;

class CTuningState : public CKsContext {
public:
    ~CTuningState() override = default;

    // The TunerStandardMask bit the filter tunes and reads statistics with.
    ULONG Standard() const { return m_standard; }
    // The request handed to CFrontEnd::Tune, and its size in bytes.
    virtual TuneRequest* TuneBlock() { return &m_request; }
    ULONG TuneSize() const { return m_size; }
    // Request word n (from 1); null beyond the request.
    ULONG* Word(ULONG n);
    // The plain word a property reaches; null when the template has none.
    const TuningWord* FindWord(const KSIDENTIFIER* property) const;
    // The frequency and multiplier of the frequency properties that apply
    // the multiplier; null where they are plain words (DVB-S).
    virtual ULONG* FrequencyField() { return nullptr; }
    virtual ULONG* MultiplierField() { return nullptr; }

    bool ChangePending() const { return m_changePending != 0; }
    void MarkChanged() { m_changePending = 1; }
    void ClearChange() { m_changePending = 0; }

    // Called by the apply step right before it tunes.
    virtual void NoteTuned() {}
    // Whether a carried-out tune reports success in place of the framework's
    // change-check status.
    virtual bool TuneReportsSuccess() const { return false; }

protected:
    CTuningState(ULONG pathIndex, ULONG standard, ULONG size, const TuningWord* words, ULONG wordCount);

    TuneRequest m_request = {};

private:
    ULONG m_standard;
    ULONG m_size;
    const TuningWord* m_words;
    ULONG m_wordCount;
    ULONG m_changePending = 0;
};

class CAtscTuningState : public CTuningState {
public:
    explicit CAtscTuningState(ULONG pathIndex);

    // Assembles {frequency, requested modulation}.
    TuneRequest* TuneBlock() override;
    ULONG* FrequencyField() override { return &m_frequency; }
    ULONG* MultiplierField() override { return &m_multiplier; }

    ULONG ReportedModulation() const { return m_reportedModulation; }
    // Stores the value as reported and requested modulation.
    void SetModulation(ULONG modulation);

private:
    ULONG m_multiplier = 1;
    ULONG m_frequency;
    ULONG m_reportedModulation = ATSC_MODULATION_8VSB;
    ULONG m_requestedModulation = ATSC_MODULATION_8VSB;
};

class CDvbcTuningState : public CTuningState {
public:
    explicit CDvbcTuningState(ULONG pathIndex);
    ULONG* FrequencyField() override { return &m_request.Cable.Frequency; }
    ULONG* MultiplierField() override { return &m_multiplier; }

private:
    ULONG m_multiplier = 1000;
};

// DVB-T (standard 2) and ISDB-T (standard 128).
class CDvbtTuningState : public CTuningState {
public:
    CDvbtTuningState(ULONG pathIndex, ULONG standard);
    ULONG* FrequencyField() override { return &m_request.Ofdm.Frequency; }
    ULONG* MultiplierField() override { return &m_request.Ofdm.FrequencyMultiplier; }
};

class CDmbthTuningState : public CDvbtTuningState {
public:
    // Makes its delay object; Delay() is null when that failed.
    explicit CDmbthTuningState(ULONG pathIndex);
    ~CDmbthTuningState() override;

    void NoteTuned() override { m_tunedSinceOpen = 1; }
    bool TuneReportsSuccess() const override { return true; }

    bool TunedSinceOpen() const { return m_tunedSinceOpen != 0; }
    bool PortSetUpDone() const { return m_portSetUpDone != 0; }
    void MarkPortSetUpDone() { m_portSetUpDone = 1; }
    COsDelay* Delay() const { return m_delay; }

private:
    ULONG m_portSetUpDone = 0;
    ULONG m_tunedSinceOpen = 0;
    COsDelay* m_delay;
};

class CDvbsTuningState : public CTuningState {
public:
    explicit CDvbsTuningState(ULONG pathIndex);
};
