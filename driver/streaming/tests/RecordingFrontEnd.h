// A front end for the streaming tests: answers with what the test set and
// records what the filters asked of it (tunes with their request bytes,
// parameters set, scans, resets). Put it into a path record's frontEnd; the
// path does not own it while the test does (clear the field before the card
// stops).
#pragma once

#include "driver/frontends/FrontEnd.h"
#include "platform/device/Clock.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ocq::streaming_test {

class RecordingFrontEnd : public CFrontEnd {
public:
    struct Call {
        std::vector<ULONG> words;
        ULONG size;
        ULONG standard;
    };
    struct Parameter {
        ULONG id;
        std::vector<ULONG> words;
    };

    TunerStandardMask GetSupportedStandards() override { return standards; }
    RESULT Initialize() override { return RES_OK; }
    RESULT SetPowerState(ULONG, ULONG) override { return RES_OK; }
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override {
        std::lock_guard<std::mutex> guard(mutex);
        tunes.push_back({std::vector<ULONG>(request->Words, request->Words + size / sizeof(ULONG)), size, standard});
        return tuneResult;
    }
    // Records the request, then (blockUntilStopped) waits on the clock until
    // the caller's stop word is set, and answers scanResult.
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard, ULONG* stop) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            scans.push_back({{request->StartFrequency, request->EndFrequency, request->Country,
                              request->VideoStandard, request->Reserved},
                             size,
                             standard});
        }
        ++scansStarted;
        while (blockUntilStopped && !__atomic_load_n(stop, __ATOMIC_ACQUIRE)) platform::PlatformSleepMs(5);
        ++scansEnded;
        return scanResult;
    }
    RESULT ResetTuningState(ULONG standard) override {
        resets.push_back(standard);
        return RES_NOT_SUPPORTED;
    }
    // The value set for the kind (any standard), or statusResult when the
    // kind has none.
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override {
        statusStandards.push_back(standard);
        auto it = status.find(kind);
        if (it == status.end()) return statusResult;
        if (it->second.first != RES_OK) return it->second.first;
        *out = it->second.second;
        return RES_OK;
    }
    // The record set for (standard, size), or 19.
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override {
        auto it = capabilities.find({standard, size});
        if (it == capabilities.end()) return RES_NOT_SUPPORTED;
        std::memcpy(record, it->second.data(), size);
        return RES_OK;
    }
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override {
        auto it = parameters.find(id);
        if (it == parameters.end() || it->second.size() * sizeof(ULONG) != size) return RES_NOT_SUPPORTED;
        std::memcpy(out, it->second.data(), size);
        return RES_OK;
    }
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override {
        auto* words = static_cast<ULONG*>(data);
        parametersSet.push_back({id, std::vector<ULONG>(words, words + size / sizeof(ULONG))});
        return setParameterResult;
    }

    // Helpers for the test's answers.
    void SetCaps(ULONG standard, const FrontEndCaps& caps) {
        capabilities[{standard, sizeof(caps)}] = Words(&caps, sizeof(caps));
    }
    void SetScanCaps(ULONG standard, const FrontEndScanCaps& caps) {
        capabilities[{standard, sizeof(caps)}] = Words(&caps, sizeof(caps));
    }
    void SetScanProbe(ULONG hardwareScan) {
        capabilities[{TUNER_STANDARD_ANALOG_TV, FRONT_END_SCAN_PROBE_SIZE}] = {hardwareScan, 0, 0, 0};
    }
    void SetStatus(ULONG kind, ULONG value, RESULT result = RES_OK) { status[kind] = {result, value}; }
    std::vector<Call> Tunes() {
        std::lock_guard<std::mutex> guard(mutex);
        return tunes;
    }
    std::vector<Call> Scans() {
        std::lock_guard<std::mutex> guard(mutex);
        return scans;
    }

    TunerStandardMask standards = TUNER_STANDARD_ANALOG_TV;
    RESULT tuneResult = RES_OK;
    RESULT scanResult = RES_OK;
    RESULT statusResult = RES_NOT_SUPPORTED;
    RESULT setParameterResult = RES_OK;
    std::atomic<bool> blockUntilStopped{false};
    std::map<std::pair<ULONG, ULONG>, std::vector<ULONG>> capabilities;
    std::map<ULONG, std::pair<RESULT, ULONG>> status;
    std::map<ULONG, std::vector<ULONG>> parameters;
    std::vector<Parameter> parametersSet;
    std::vector<ULONG> resets;
    std::vector<ULONG> statusStandards;
    std::atomic<int> scansStarted{0}, scansEnded{0};

private:
    static std::vector<ULONG> Words(const void* record, size_t size) {
        std::vector<ULONG> words(size / sizeof(ULONG));
        std::memcpy(words.data(), record, size);
        return words;
    }

    std::mutex mutex;
    std::vector<Call> tunes;
    std::vector<Call> scans;
};

} // namespace ocq::streaming_test
