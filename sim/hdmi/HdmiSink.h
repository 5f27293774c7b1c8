// What an HDMI source sees of the receiver it is plugged into: the receiver
// model's side of the cable. The receiver drives the hot-plug line by calling
// HdmiSource::SetHotPlug; the source reads the receiver's EDID over the
// cable's DDC lines when that line goes high.
#pragma once

#include <cstdint>
#include <vector>

namespace ocq::sim {

class HdmiSource;

class HdmiSink {
public:
    virtual ~HdmiSink() = default;
    // The source's DDC read of the EDID: false when nothing answers.
    virtual bool ReadEdid(std::vector<uint8_t>& edid) = 0;
    // The cable: a source was plugged in, or pulled out (null). The receiver
    // tells the source its hot-plug level from here.
    virtual void OnPlug(HdmiSource* source) = 0;
    // What the source sends changed: timing, signal, audio.
    virtual void OnSourceChanged() {}
};

} // namespace ocq::sim
