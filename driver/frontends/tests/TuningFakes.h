// Test doubles of the tuning side: recording decoder adapters, an in-memory
// registry with failure switches, and OS services that hand out real delay
// objects (virtual time) and nothing else.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsThread.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"

namespace ocq::test {

// One call of a decoder adapter, with what the test's probe said at that
// moment (for example how many transfers a chip model had seen).
struct AdapterCall {
    std::string op;
    ULONG on;
    ULONG requester;
    size_t marker;
    bool operator==(const AdapterCall&) const = default;
};

// The adapters are built without a decoder table; the operations the tuning
// side calls are overridden and never reach the (absent) table.
class RecordingVideoAdapter : public CVideoDecoderAdapter {
public:
    RecordingVideoAdapter() : CVideoDecoderAdapter(nullptr) {}
    RESULT SetBlank(ULONG on, ULONG requester) override {
        calls.push_back({"SetBlank", on, requester, probe ? probe() : 0});
        return result;
    }
    RESULT SetAuxControl(ULONG on) override {
        calls.push_back({"SetAuxControl", on, 0, probe ? probe() : 0});
        return result;
    }
    std::vector<AdapterCall> calls;
    std::function<size_t()> probe;
    RESULT result = RES_OK;
};

class RecordingAudioAdapter : public CAudioDecoderAdapter {
public:
    RecordingAudioAdapter() : CAudioDecoderAdapter(nullptr) {}
    RESULT SetMute(ULONG on, ULONG requester) override {
        calls.push_back({"SetMute", on, requester, probe ? probe() : 0});
        return result;
    }
    std::vector<AdapterCall> calls;
    std::function<size_t()> probe;
    RESULT result = RES_OK;
};

// DWORD values by (subkey, name). A missing value reads as failure (20)
// with the default in the output, as the driver's registry object does.
class FakeRegistry : public CRegistrySettings {
public:
    RESULT ReadValueAbsolute(PCSTR, PCSTR, ULONG*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT ReadStringAbsolute(LONG, PCHAR, PCSTR, PCSTR, ULONG) override {
        return RES_NOT_SUPPORTED;
    }
    RESULT ReadDword(PCSTR name, ULONG* out, PCSTR subkey, ULONG def) override {
        ++reads;
        *out = def;
        if (failReads) return RES_NO_RESOURCE;
        auto it = values.find({subkey ? subkey : "", name});
        if (it == values.end()) return RES_NO_RESOURCE;
        *out = it->second;
        return RES_OK;
    }
    RESULT ReadString(PCSTR, PCHAR, ULONG, PCSTR, PCSTR) override { return RES_NOT_SUPPORTED; }
    RESULT WriteDword(PCSTR name, ULONG value, PCSTR subkey) override {
        ++writes;
        if (failWrites) return RES_NO_RESOURCE;
        values[{subkey ? subkey : "", name}] = value;
        return RES_OK;
    }
    RESULT WriteString(PCSTR, PCSTR, PCSTR) override { return RES_NOT_SUPPORTED; }

    bool Has(const std::string& subkey, const std::string& name) const {
        return values.count({subkey, name}) != 0;
    }
    ULONG Get(const std::string& subkey, const std::string& name) const {
        return values.at({subkey, name});
    }

    std::map<std::pair<std::string, std::string>, ULONG> values;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;
};

// A system thread object that counts its starts and can refuse them, as a
// kernel without resources for another thread would.
class CountingThread : public COsThread {
public:
    CountingThread(std::atomic<int>* starts, bool refuse) : starts_(starts), refuse_(refuse) {}
    RESULT Start(PKSTART_ROUTINE routine, PVOID context) override {
        ++*starts_;
        return refuse_ ? RES_NO_RESOURCE : COsThread::Start(routine, context);
    }

private:
    std::atomic<int>* starts_;
    bool refuse_;
};

// Hands out pool-allocated delay objects and, when asked to, thread objects;
// every other service is missing.
class FakeOsServices : public COsServicesBase {
public:
    COsDelay* CreateDelay() override { return failDelay ? nullptr : new COsDelay(); }
    COsFileLoader* CreateFileLoader() override { return nullptr; }
    COsTimer* CreateTimer() override { return nullptr; }
    COsSpinLock* CreateSpinLock() override { return nullptr; }
    COsThread* CreateThread() override {
        return threads ? new CountingThread(&threadStarts, refuseThreadStarts) : nullptr;
    }
    COsEvent* CreateEvent() override { return nullptr; }
    CDmaBuffer* AllocDmaBuffer() override { return nullptr; }
    CRegistry* CreateRegistry(PDEVICE_OBJECT) override { return nullptr; }
    bool failDelay = false;
    bool threads = false;              // hand out thread objects
    bool refuseThreadStarts = false;   // whose Start fails
    std::atomic<int> threadStarts{0};
};

} // namespace ocq::test
