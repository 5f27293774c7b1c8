// An encoder for the MPEG filter and pin tests: properties described as a
// range, a list or a mask with a current value, every call recorded with its
// clock time, a SetState(32) that can be made to fail, and a FilterBuffer
// that strips the 4-byte header of every whole 188-byte transport packet
// (sync byte 0x47) at the start of the buffer, as one encoder model does.
#pragma once

#include "driver/components/encoders/tests/FakeEncoder.h"
#include "platform/device/Clock.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::streaming_test {

// Test threads and streaming threads may share one encoder, so the log, the property table and
// failRunning are used under the mutex. Record takes that mutex itself and it is not recursive: a
// method that needs both must call Record before locking, or it deadlocks. Logging first also
// means that refused property calls and failed state changes still appear in the log.
class RecordingEncoder : public ocq::test::FakeEncoder {
public:
    struct Property {
        // The kind decides which fields count: a range uses minimum, maximum and step, a list uses
        // only list, and a mask keeps its bits in minimum.
        ULONG kind;
        ULONG minimum; // or the mask
        ULONG maximum;
        ULONG step;
        std::vector<ULONG> list;
        ULONG current;
        ULONG defaultValue;
    };
    struct CallRecord {
        std::string op;
        // The meaning of a and b depends on op: SetProperty logs the id and the value, GetProperty
        // the id and the size, FilterBuffer the sequence number and the output length. Calls with
        // one argument leave b at 0.
        ULONG a;
        ULONG b;
        uint64_t timeNs;
    };

    RecordingEncoder() {
        properties[ENCODER_PROPERTY_STREAM_KIND] = Mask(0xF, 1);
        properties[ENCODER_PROPERTY_BITRATE_MODE] = Mask(3, 2);
        properties[ENCODER_PROPERTY_BITRATE] = {ENCODER_PROPERTY_RANGE, 1500000, 15000000, 100000, {}, 6000000,
                                                6000000};
        properties[ENCODER_PROPERTY_PEAK_BITRATE] = {ENCODER_PROPERTY_RANGE, 1600000, 15500000, 100000, {}, 8000000,
                                                     8000000};
        properties[ENCODER_PROPERTY_PICTURE_SIZE] = Mask(0xF, 8);
        properties[ENCODER_PROPERTY_FILTER] = {ENCODER_PROPERTY_RANGE, 0, 2, 1, {}, 0, 0};
        properties[ENCODER_PROPERTY_AUDIO_BITRATE] = {ENCODER_PROPERTY_LIST, 0, 0, 0, {192000, 224000, 256000, 384000},
                                                      384000, 384000};
        properties[ENCODER_PROPERTY_STRUCTURE_N] = {ENCODER_PROPERTY_RANGE, 1, 19, 1, {}, 13, 13};
        properties[ENCODER_PROPERTY_STRUCTURE_FLAG] = Mask(1, 0);
        properties[ENCODER_PROPERTY_STRUCTURE_M] = {ENCODER_PROPERTY_RANGE, 1, 3, 1, {}, 2, 2};
    }
    // Mask(0xF, 8) permits bits 0 to 3, with 8 as both current and default value.
    static Property Mask(ULONG mask, ULONG value) { return {ENCODER_PROPERTY_MASK, mask, 0, 0, {}, value, value}; }

    RESULT SetState(ULONG state) override {
        Record("SetState", state);
        std::lock_guard<std::mutex> guard(mutex);
        // Counts down only on requests to run: with failRunning at 2, the first two fail and the
        // third succeeds, whatever other states are set in between.
        if (state == ENCODER_STATE_RUNNING && failRunning > 0) {
            --failRunning;
            return RES_BUS_FAILURE;
        }
        return RES_OK;
    }
    RESULT GetPropertyInfo(ULONG, ULONG id, ULONG size, EncoderPropertyInfo* info) override {
        Record("GetPropertyInfo", id);
        std::lock_guard<std::mutex> guard(mutex);
        auto it = properties.find(id);
        if (!info || size != ENCODER_PROPERTY_INFO_SIZE || it == properties.end()) return RES_INVALID_ARG;
        const Property& p = it->second;
        ULONG* list = info->ListPointer();
        // Step works both ways for a list: on entry it is the caller's room in entries, on return
        // the list's length. It has to be saved here, before it is overwritten below.
        const ULONG room = info->Step;
        info->Kind = p.kind;
        info->Current = p.current;
        info->Default = p.defaultValue;
        if (p.kind == ENCODER_PROPERTY_LIST) {
            info->Step = static_cast<ULONG>(p.list.size());
            // Without a list pointer the call succeeds and reports just the length, so a caller
            // can ask for the size first and fetch the entries second. For a list, Minimum and
            // Maximum are left untouched.
            if (list) {
                // Step already holds the needed length when this fails: room for 3 of the four
                // audio bitrates gives an error with Step at 4.
                if (room < p.list.size()) return RES_INVALID_ARG;
                std::memcpy(list, p.list.data(), p.list.size() * sizeof(ULONG));
            }
        } else {
            info->Minimum = p.minimum;
            info->Maximum = p.maximum;
            info->Step = p.step;
        }
        return RES_OK;
    }
    RESULT GetProperty(ULONG id, ULONG size, PVOID value) override {
        Record("GetProperty", id, size);
        std::lock_guard<std::mutex> guard(mutex);
        auto it = properties.find(id);
        if (!value || size != 4 || it == properties.end()) return RES_INVALID_ARG;
        std::memcpy(value, &it->second.current, 4);
        return RES_OK;
    }
    RESULT SetProperty(ULONG id, ULONG size, PCVOID value) override {
        // Stays 0 in the log when the pointer is null or the size is not 4, since the value cannot
        // be read then.
        ULONG v = 0;
        if (value && size == 4) std::memcpy(&v, value, 4);
        Record("SetProperty", id, v);
        std::lock_guard<std::mutex> guard(mutex);
        auto it = properties.find(id);
        // refuseSets gives the same result as a bad argument and leaves the current value alone;
        // the attempt has been logged by now.
        if (!value || size != 4 || it == properties.end() || refuseSets) return RES_INVALID_ARG;
        it->second.current = v;
        return RES_OK;
    }
    RESULT SetVideoStandard(ULONG standard) override {
        Record("SetVideoStandard", standard);
        return RES_OK;
    }
    RESULT FilterBuffer(EncoderBufferRecord* record) override {
        if (!record || !record->Data) return RES_INVALID_ARG;
        ULONG out = 0;
        ULONG at = 0;
        // Only whole packets count, and the first missing sync byte ends the run. With Length 400
        // and two good packets, at stops at 376 because 564 exceeds 400; OutputLength becomes 368
        // and the last 24 bytes are left out.
        while (at + 188 <= record->Length && record->Data[at] == 0x47) {
            // Source and target overlap, first by 4 bytes' distance and then by 4 more for each
            // packet, so memcpy would not do. As out never passes at, no unread packet is
            // overwritten.
            std::memmove(record->Data + out, record->Data + at + 4, 184);
            out += 184;
            at += 188;
        }
        if (at == 0) out = record->Length; // no packets: the data stays as it is
        record->OutputLength = out;
        Record("FilterBuffer", record->SequenceNumber, out);
        return RES_OK;
    }

    void Record(const char* op, ULONG a, ULONG b = 0) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back({op, a, b, platform::ClockNowNs()});
    }
    // Returns copies, so the result stays valid while other threads go on recording or the log is
    // cleared.
    std::vector<CallRecord> Calls(const std::string& op) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<CallRecord> found;
        for (const auto& c : calls)
            if (c.op == op) found.push_back(c);
        return found;
    }
    size_t CountOf(const std::string& op) { return Calls(op).size(); }
    ULONG Current(ULONG id) {
        std::lock_guard<std::mutex> guard(mutex);
        return properties[id].current;
    }
    // Empties only the log; property values, failRunning and refuseSets carry over to the next
    // phase of a test.
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex);
        calls.clear();
    }

    std::mutex mutex;
    std::map<ULONG, Property> properties;
    std::vector<CallRecord> calls;
    int failRunning = 0;
    bool refuseSets = false;
};

} // namespace ocq::streaming_test
