// An RQT6021 front end of any of its types on the chip model of the tuner
// bench, with its demodulators replaced by recording fakes (or the whole
// tuner by a recording one, for the sequencing of the power-up worker), real
// thread objects and an audio adapter that answers the FM status reads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/frame/hal/HalTables.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/Rqt6021FrontEnds.h"
#include "driver/tuners/tests/Rqt6021Bench.h"
#include "platform/device/Clock.h"

namespace ocq::test {

// The audio adapter as the FM status and the FM tunes use it.
class FmAudioAdapter : public RecordingAudioAdapter {
public:
    ULONG offsetWord = 0;
    ULONG level = 0;
    // Returned by selector 3 alone. The level is stored even when this is a failure, so a test can
    // pair a failing result with a value.
    RESULT levelResult = RES_OK;
    std::vector<std::pair<ULONG, ULONG>> values;   // SetValue (selector, b)

    RESULT GetStatus(ULONG selector, ULONG* value) override {
        if (!value) return RES_NULL_ARG;
        switch (selector) {
        case 2: *value = offsetWord; return RES_OK;
        case 3: *value = level; return levelResult;
        default: *value = 0; return RES_OK;
        }
    }
    RESULT SetValue(ULONG selector, ULONG a, ULONG b) override {
        // The argument a is dropped; a call with selector 5, a 1 and b 7 is logged as the pair (5,
        // 7).
        values.push_back({selector, b});
        return RES_OK;
    }
};

// A tuner that records what the front end asks of it, in one log shared
// with the test (the front end deletes the tuner), and whose power-up can
// take its time.
struct TunerLog {
    // Guards entries, because the power-up worker adds to the log while the test's own thread adds
    // or reads.
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Hands back a copy made under the lock, so the test can walk it while a worker keeps adding
    // entries.
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Holds borrowed pointers to the log and the power-up result, so both must outlive the tuner, up
// to and including its destructor, which still writes to the log.
class RecordingTuner : public CTunerBase {
public:
    // powerUpResult: read at every power-up, so a test can change it.
    RecordingTuner(TunerLog* log, LONG powerUpMs, const RESULT* powerUpResult)
        : log_(log), powerUpMs_(powerUpMs), powerUpResult_(powerUpResult) {}
    ~RecordingTuner() override { log_->Add("deleted"); }

    RESULT Initialize() override { return Note("Initialize"); }
    RESULT Tune(TuneRequest*, ULONG, ULONG standard) override {
        return Note("Tune " + std::to_string(standard));
    }
    RESULT ScanAnalog(AnalogScanRequest*, ULONG, ULONG, ULONG*) override { return Note("ScanAnalog"); }
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override {
        // Fills only a record of seven ULONGs (28 bytes) for analog TV: 100, 101, 102, 103,
        // 0x1DF7F3, 105, 106. The distinct values show which field the front end took. Another
        // standard or size leaves the record untouched and still succeeds.
        if (standard == TUNER_STANDARD_ANALOG_TV && size == 28) {
            for (ULONG i = 0; i < 7; ++i) record[i] = 100 + i;
            record[4] = 0x1DF7F3;
        }
        return RES_OK;
    }
    RESULT GetDigitalStatus(ULONG, ULONG, ULONG* out) override {
        *out = 1;
        return Note("GetDigitalStatus");
    }
    RESULT GetAnalogStatus(ULONG, ULONG* out) override {
        *out = 1;
        return Note("GetAnalogStatus");
    }
    RESULT GetAnalogQuality(ULONG, ULONG*) override { return RES_OK; }
    RESULT TuneAnalogTv(TuneRequest*) override { return Note("TuneAnalogTv"); }
    RESULT TuneFmRadio(TuneRequest*) override { return Note("TuneFmRadio"); }
    RESULT TuneDigitalOfdm(TuneRequest* request) override {
        return Note("TuneDigitalOfdm " + std::to_string(request->Ofdm.Frequency));
    }
    RESULT TuneVsbQam(TuneRequest*) override { return Note("TuneVsbQam"); }
    RESULT SetPowerState(ULONG state, ULONG mask) override {
        const std::string call = "SetPowerState " + std::to_string(state) + " " + std::to_string(mask);
        // Tells a call made on the thread that built the tuner from one made on another thread, so
        // a test can check that a power-up was handed to the worker.
        log_->Add(call + (std::this_thread::get_id() == mainThread_ ? " on the caller" : " on a worker"));
        // Sleeps between the two entries and without holding the log's mutex, so calls made by
        // other threads meanwhile appear between the call and its "done". Only state 0 is slowed.
        if (state == 0 && powerUpMs_) platform::PlatformSleepMs(powerUpMs_);
        log_->Add(call + " done");
        // Read after the sleep, so a result the test changes before the delay ends is the one this
        // power-up returns.
        return state == 0 ? *powerUpResult_ : RES_OK;
    }
    void AbortTuning() override {}
    RESULT TuneIsdbT(TuneRequest*) override { return Note("TuneIsdbT"); }
    void SetScanFrequency(ULONG) override {}

private:
    RESULT Note(std::string entry) {
        log_->Add(std::move(entry));
        return RES_OK;
    }
    TunerLog* log_;
    LONG powerUpMs_;
    const RESULT* powerUpResult_;
    // Taken at construction, so "the caller" means whichever thread created the tuner.
    std::thread::id mainThread_ = std::this_thread::get_id();
};

// Builds a front end through the same services and creator table as the factory, with creators
// that substitute fakes and note what they were asked for. The bench owns the log, the options and
// the services that the front end points to, so the front end must be destroyed before the bench.
struct Rqt6021FrontEndBench : Rqt6021Bench {
    static constexpr UCHAR kDigitalDemodAddress = 0x1C;
    static constexpr UCHAR kIfDemodAddress = 0x86;

    explicit Rqt6021FrontEndBench(USHORT type, std::vector<UCHAR> optionBytes = {},
                                  sim::Rqt6021TunerChip::Config chipConfig =
                                      sim::Rqt6021TunerChip::RevisionA())
        : Rqt6021Bench(std::move(chipConfig)), options(std::move(optionBytes)) {
        os.threads = true;
        // The configuration points into the options vector, so resizing that vector later would
        // leave the pointer and the count stale. No options give a count of 0 and a null pointer.
        config = {type, kTunerAddress, kIfDemodAddress, kDigitalDemodAddress,
                  (UCHAR)options.size(), options.empty() ? nullptr : options.data()};
        chips = {&DigitalDemod, &DecoderIfDemod, &StandAloneIfDemod, &Tuner};
    }

    // The audio and decoder bus switches are read here, so they must be set before Make; switched
    // off, the service is passed as null.
    FrontEndServices Services() {
        return {&config, &master, &gpio, &os, withAudio ? &fmAudio : nullptr, &video, &registry,
                withDecoderBus ? &decoderBus : nullptr};
    }
    // A front end of the bench's type, built as the factory builds it but with
    // the bench's chips.
    std::unique_ptr<CRqt6021FrontEnd> Make() {
        // The creators are static functions without a context argument and find their bench
        // through this pointer. With two benches alive, they serve the one whose Make ran last.
        current = this;
        const FrontEndServices services = Services();
        switch (config.FrontEndType) {
        case 69: return std::make_unique<CFrontEndType69>(services, &chips);
        case 55: return std::make_unique<CFrontEndType55>(services, &chips);
        case 64: return std::make_unique<CFrontEndType64>(services, &chips);
        // Type 63 shares the class of type 64; the tag argument selects its constructor.
        case 63: return std::make_unique<CFrontEndType64>(CFrontEndType64::Type63{}, services, &chips);
        case 48: return std::make_unique<CFrontEndType48>(services, &chips);
        // Any number not listed above, not just 62, ends up here.
        default: return std::make_unique<CFrontEndType62>(services, &chips);
        }
    }

    // What the front end's chip creators made and were asked.
    ScriptedDigitalDemod* madeDigital = nullptr;
    // Set when the creator runs and null until then. The bench does not delete the object, so the
    // pointer must not be used once the demodulator is gone.
    ScriptedAnalogIfDemod* madeAnalog = nullptr;
    // 0xFF marks a creator that has not been called yet.
    UCHAR digitalClass = 0xFF;
    ULONG ifBoardFlag = 0xFF;
    bool ifStandAlone = false;
    bool tunerFallBack = false;

    // Switches of the creators.
    bool withAudio = true;
    bool withDecoderBus = true;
    bool fakeTuner = false;
    LONG fakePowerUpMs = 0;
    // The fake tuner gets the address of this field, so a change takes effect at its next
    // power-up. The delay above is copied when the tuner is created.
    RESULT fakePowerUpResult = RES_OK;
    // Copied into the digital demodulator's answers when it is created, so a later change here
    // does not reach a demodulator already made.
    ULONG digitalIfAnswer = 0;

    TunerLog log;
    FmAudioAdapter fmAudio;
    HalBusFunctionTable decoderBus{};
    std::vector<UCHAR> options;
    Rqt6021FrontEndChips chips{};

private:
    static inline Rqt6021FrontEndBench* current = nullptr;

    static CDigitalDemod* DigitalDemod(UCHAR demodClass, const FrontEndConfig*,
                                       const DemodBoardConfig*, CSerialBus*, CGpio*,
                                       COsServicesBase*, CRegistrySettings*) {
        auto* demod = new ScriptedDigitalDemod();
        demod->answers[FE_PARAM_IF] = current->digitalIfAnswer;
        current->digitalClass = demodClass;
        current->madeDigital = demod;
        return demod;
    }
    static CAnalogIfDemod* DecoderIfDemod(ULONG flag, HalBusFunctionTable*, COsServicesBase*,
                                          CAudioDecoderAdapter*) {
        current->ifBoardFlag = flag;
        current->ifStandAlone = false;
        return current->madeAnalog = new ScriptedAnalogIfDemod();
    }
    static CAnalogIfDemod* StandAloneIfDemod(const FrontEndConfig*, ULONG flag, CSerialBus*,
                                             COsServicesBase*, CAudioDecoderAdapter*, CGpio*) {
        current->ifBoardFlag = flag;
        current->ifStandAlone = true;
        return current->madeAnalog = new ScriptedAnalogIfDemod();
    }
    static CTunerBase* Tuner(const Rqt6021TunerArgs& args, bool fallBack) {
        current->tunerFallBack = fallBack;
        if (current->fakeTuner)
            return new RecordingTuner(&current->log, current->fakePowerUpMs,
                                      &current->fakePowerUpResult);
        // Without fakeTuner the real tuner is built from the front end's own arguments.
        return Rqt6021_CreateTuner(args, fallBack);
    }
};

} // namespace ocq::test
