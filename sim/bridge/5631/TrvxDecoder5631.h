// The TRVX channel decoder block of bridge model 5631, at 0x300000-0x35FFFF
// of the register window: a DVB-T core and a DVB-S core sharing clocks, a
// control register, two transport-stream ports, a firmware memory behind a
// 128 KiB window and a bank of timers. One group of registers per job:
//   control and page registers (TrvxControl5631): 0x300000, 0x307000;
//   clock block and output routing (TrvxClockRouting5631): 0x306000,
//   0x30E000;
//   DVB-T core (TrvxDvbt5631): 0x308000, 0x309000, 0x30B000;
//   DVB-S core (TrvxDvbs5631): 0x30C000, 0x30D000;
//   DiSEqC (TrvxDiseqc5631): 0x310000;
//   timers (TrvxTimers5631): 0x320000, 0x321000;
//   firmware memory window (TrvxFirmwareMemory5631): 0x340000-0x35FFFF;
// and the firmware the decoder's processor runs (TrvxFirmware5631). Each
// transport-stream port sends the stream of the carrier its routed core is
// locked to (TsOutput), for the bridge capture port the board wires it to. Other
// pages of the range are not decoded. Accesses are 32-bit (a narrow write
// merges its byte lanes into the register); every write is logged with its
// clock time and bridge address.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/bridge/5631/AnalogBlock5631.h"
#include "sim/bridge/5631/InputRouter5631.h"
#include "sim/bridge/5631/TrvxClockRouting5631.h"
#include "sim/bridge/5631/TrvxControl5631.h"
#include "sim/bridge/5631/TrvxDiseqc5631.h"
#include "sim/bridge/5631/TrvxDvbs5631.h"
#include "sim/bridge/5631/TrvxDvbt5631.h"
#include "sim/bridge/5631/TrvxFirmware5631.h"
#include "sim/bridge/5631/TrvxFirmwareMemory5631.h"
#include "sim/bridge/5631/TrvxTimers5631.h"
#include "sim/core/TransactionLog.h"
#include "sim/mmio/BlockDecoder.h"
#include "sim/mmio/RegisterBlock.h"
#include "sim/rf/CarrierFeed.h"

namespace ocq::sim {

class TrvxDecoder5631 {
public:
    static constexpr uint32_t kFirst = 0x300000;
    static constexpr uint32_t kEnd = 0x360000;
    static constexpr unsigned kDvbtRouterChannel = 1, kDvbsRouterChannel = 2;
    static constexpr uint32_t kDvbtRouterSource = 0x100, kDvbsRouterSource = 0x10000;

    TrvxDecoder5631();
    ~TrvxDecoder5631();
    TrvxDecoder5631(const TrvxDecoder5631&) = delete;
    TrvxDecoder5631& operator=(const TrvxDecoder5631&) = delete;

    // Places every page of the block in the window.
    void MapInto(BlockDecoder& window);
    // The scene and the tuner output in front of the decoder (not owned;
    // null unbinds).
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    // The DVB-S core's own input (a dish's feed and the satellite tuner);
    // null leaves it on the input above.
    void SetSatelliteInput(const RfScene* scene, const RfTunerOutput* tuner);
    // The bridge's input router, which the cores' streams pass on their way
    // to the capture ports: the DVB-T core's stream on channel 1 (source
    // 0x100), the DVB-S core's on channel 2 (0x10000). Without one (a
    // decoder tested alone) the streams pass unrouted.
    void SetInputRouter(const InputRouter5631* router);

    // What transport-stream port 1 (A) or 2 (B) sends: the stream of the
    // core the output routing sends to it, while the port is enabled, that
    // core is powered and locked and the input router passes its stream;
    // none otherwise.
    std::optional<Transmitter> PortCarrier(unsigned port);
    // Port 1 (A) or 2 (B) as the bridge's capture side sees it.
    StreamFeed& TsOutput(unsigned port) { return port == 1 ? portA_ : portB_; }

    // Bus side: one 32-bit access at a bridge address.
    uint32_t Read(uint32_t address);
    void Write(uint32_t address, uint32_t value);

    // The groups, for tests and fault switches. Call them while the driver
    // is not using the block.
    TrvxControl5631& Control() { return control_; }
    TrvxClockRouting5631& ClockRouting() { return clocks_; }
    TrvxFirmwareMemory5631& Memory() { return memory_; }
    TrvxFirmware5631& Firmware() { return firmware_; }
    TrvxDvbt5631& Dvbt() { return dvbt_; }
    TrvxDvbs5631& Dvbs() { return dvbs_; }
    TrvxDiseqc5631& Diseqc() { return diseqc_; }
    TrvxTimers5631& Timers() { return timers_; }
    TransactionLog<TimedRegisterWrite>& Writes() { return writes_; }

private:
    class Page;
    TrvxRegisterGroup5631* GroupAt(uint32_t address);

    std::mutex mutex_;
    TrvxRfInput5631 rf_;
    const InputRouter5631* router_ = nullptr;
    TrvxControl5631 control_;
    TrvxClockRouting5631 clocks_;
    TrvxFirmwareMemory5631 memory_{control_, TrvxControl5631::kPage};
    TrvxFirmware5631 firmware_{memory_, clocks_, rf_};
    TrvxDvbt5631 dvbt_{firmware_, clocks_};
    TrvxDvbs5631 dvbs_{clocks_, rf_};
    TrvxDiseqc5631 diseqc_;
    TrvxTimers5631 timers_;
    TransactionLog<TimedRegisterWrite> writes_;
    std::vector<std::unique_ptr<Page>> pages_;
    // Last: go first, before the state their queries read.
    CarrierFeed portA_{[this] { return PortCarrier(1); }};
    CarrierFeed portB_{[this] { return PortCarrier(2); }};
};

} // namespace ocq::sim
