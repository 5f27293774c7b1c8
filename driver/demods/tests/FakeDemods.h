// Recording stand-ins of the two demodulator interfaces for tests of their
// callers (tuner drivers, front ends, the shared routines of the bases).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"

namespace ocq::test {

// Stands in for demodulators so that their callers can be tested without a chip model: calls leave
// a trace, and answers come from public fields the test sets beforehand. The analog fake sends
// most operations through one helper, which logs a name and looks up a scripted result under that
// same name; its AFC step and I2C gate have result fields of their own. The digital fake logs just
// its gate requests and answers the rest with fixed results or one settable status value. No call
// changes a later answer.
class FakeAnalogIfDemod : public CAnalogIfDemod {
public:
    std::vector<std::string> calls;
    // Gate requests go here and not into calls, so their order relative to other operations cannot
    // be read back.
    std::vector<bool> gateCalls;
    LONG afcStep = 0;
    // Feeds both GetCarrierLock and the lock output of GetAfcStep.
    UCHAR locked = 0;
    RESULT afcResult = RES_OK;
    RESULT gateResult = RES_OK;

    RESULT Reinitialize() override { return Note("Reinitialize"); }
    RESULT SelectPath(ULONG) override { return Note("SelectPath"); }
    RESULT SetReceptionMode(ULONG) override { return Note("SetReceptionMode"); }
    RESULT SetActive(bool) override { return Note("SetActive"); }
    RESULT ConfigureVideoPath() override { return Note("ConfigureVideoPath"); }
    RESULT CheckInitialized() override { return Note("CheckInitialized"); }
    RESULT ConfigureAcquisitionPath() override { return Note("ConfigureAcquisitionPath"); }
    RESULT CompleteTune() override { return Note("CompleteTune"); }
    // The output is written before the scripted result is looked up, so a caller handed a failure
    // still finds the lock value.
    RESULT GetCarrierLock(ULONG* out) override { *out = locked; return Note("GetCarrierLock"); }
    RESULT SetVideoStandard(ULONG) override { return Note("SetVideoStandard"); }
    RESULT GetVideoStandard(ULONG* out) override { *out = 0; return Note("GetVideoStandard"); }
    RESULT GetModeByte(UCHAR* out) override { *out = 0; return Note("GetModeByte"); }
    // Logged under a shorter name: a scripted result needs the key "GetIfCenter", and one stored
    // under the full method name would never match.
    RESULT GetIfCenterFrequency(ULONG* out) override { *out = 0; return Note("GetIfCenter"); }
    RESULT GetIfOffset(ULONG* out) override { *out = 0; return Note("GetIfOffset"); }
    RESULT GetVideoPresent(ULONG* out) override { *out = 1; return Note("GetVideoPresent"); }
    RESULT GetSignalPresent(ULONG* out) override { *out = 1; return Note("GetSignalPresent"); }
    RESULT GetAgcLevel(ULONG* out) override { *out = 0; return Note("GetAgcLevel"); }
    RESULT GetAfcOffset(LONG* out) override { *out = 0; return Note("GetAfcOffset"); }
    RESULT SetVideoOutput(bool) override { return Note("SetVideoOutput"); }
    RESULT ForwardControl(bool) override { return Note("ForwardControl"); }
    RESULT SetGainOptionA(bool) override { return Note("SetGainOptionA"); }
    RESULT SetGainOptionB(bool) override { return Note("SetGainOptionB"); }
    RESULT SetGainStep(UCHAR) override { return Note("SetGainStep"); }
    RESULT SetControlMode(UCHAR) override { return Note("SetControlMode"); }
    RESULT GetControlMode(UCHAR* out) override { *out = 0; return Note("GetControlMode"); }
    RESULT SetLoopSpeed(bool) override { return Note("SetLoopSpeed"); }
    // Leaves the output untouched even on RES_OK.
    RESULT GetQuality(ULONG, ULONG*) override { return Note("GetQuality"); }
    // Bypasses Note, so an entry in results has no effect here and afcResult decides. On failure
    // step and lock keep the caller's values.
    RESULT GetAfcStep(LONG* step, UCHAR* lock) override {
        calls.push_back("GetAfcStep");
        if (afcResult != RES_OK) return afcResult;
        *step = afcStep;
        *lock = locked;
        return RES_OK;
    }
    RESULT SetI2cGate(bool open) override {
        gateCalls.push_back(open);
        return gateResult;
    }
    RESULT SetOutputSelect(bool) override { return Note("SetOutputSelect"); }
    RESULT SetLnaSwitch(bool) override { return Note("SetLnaSwitch"); }
    // Refused without a trace in calls.
    RESULT SetGainOffset(LONG) override { return RES_NOT_SUPPORTED; }
    RESULT SetIfNcoWord(ULONG) override { return Note("SetIfNcoWord"); }
    RESULT SetChannelBandwidth(UCHAR) override { return Note("SetChannelBandwidth"); }
    RESULT SetFilterCoefficientsA(USHORT, USHORT, USHORT, USHORT) override {
        return Note("SetFilterCoefficientsA");
    }
    RESULT SetFilterCoefficientsB(USHORT, USHORT, USHORT, USHORT, USHORT, USHORT) override {
        return Note("SetFilterCoefficientsB");
    }

private:
    // Logs before the lookup, so failing calls appear in the trace too. With results["SetActive"]
    // = RES_NOT_SUPPORTED, SetActive(true) adds "SetActive" and returns that code; the argument is
    // not kept.
    RESULT Note(const char* name) {
        calls.push_back(name);
        auto it = results.find(name);
        return it == results.end() ? RES_OK : it->second;
    }

public:
    // Answers of operations by name (RES_OK for any other).
    std::map<std::string, RESULT> results;
};

class FakeDigitalDemod : public CDigitalDemod {
public:
    struct GateCall {
        bool open;
        ULONG speed;
        // Lets a test compare the whole gateCalls vector with an expected list.
        bool operator==(const GateCall&) const = default;
    };
    std::vector<GateCall> gateCalls;
    RESULT gateResult = RES_OK;
    ULONG statusValue = 0;

    RESULT Reset() override { return RES_OK; }
    RESULT StartAcquisition() override { return RES_OK; }
    // Both selectors are ignored: with statusValue 1, every status kind reads 1.
    RESULT GetStatus(ULONG, ULONG, ULONG* out) override {
        if (!out) return RES_NULL_ARG;
        *out = statusValue;
        return RES_OK;
    }
    RESULT SetParameter(ULONG, const VOID*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT GetParameter(ULONG, PVOID, ULONG) override { return RES_NOT_SUPPORTED; }
    // Recorded before gateResult is returned, so refused requests count as well.
    RESULT SetI2cGate(bool open, ULONG speed) override {
        gateCalls.push_back({open, speed});
        return gateResult;
    }
    RESULT SetTsOutput(bool) override { return RES_OK; }
    RESULT EnableOutput(bool) override { return RES_OK; }
    RESULT SetAntennaPower(ULONG, ULONG) override { return RES_OK; }
    RESULT SetPowerState(bool) override { return RES_OK; }
};

} // namespace ocq::test
