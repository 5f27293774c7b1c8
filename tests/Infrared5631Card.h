// A started 5631 card with its infrared class port, reached as the system's
// IR class components reach it (the IR class client), and a modelled remote
// control pointed at the bridge's infrared receiver.
#pragma once

#include "driver/components/infrared/IrClassPort.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/KernelHooks.h"
#include "sim/board/Board5631.h"
#include "sim/infrared/RemoteControl.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"
#include "tools/irclient/IrClassClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ocq::ir_test {

// The remote's key of the checks: RC-6 mode 6 long form.
inline const sim::IrKeyCode kMceKey = {sim::IrProtocol::Rc6Mode6Long, 0x1234, 0x05, 0x2A, false};

class Infrared5631Test : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        // The platform's DPC thread starts with the first DPC of the process
        // and stays: started here, it is counted before the card whichever
        // test of the process runs first.
        static const bool dpcThreadStarted = [] {
            static KDPC first;
            KeInitializeDpc(&first, [](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
            return KeInsertQueueDpc(&first, nullptr, nullptr) != FALSE;
        }();
        ASSERT_TRUE(dpcThreadStarted);
        threadsBefore_ = platform::ClockTestRegisteredThreadCount();
    }
    void TearDown() override {
        client_.reset();
        StartedCardTest::TearDown();
    }

    // Loads the driver on a registry seeded as Windows of the given build,
    // adds the card, seeds its "IR_Decoder" subkey with irSettings (lines of
    // "name"=dword:value) and starts it.
    void StartCard(const std::string& build = "7601", const std::string& irSettings = "") {
        frame_test::LoadRegistry("[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
                                 "\"CurrentVersion\"=\"6.1\"\n\"CurrentBuild\"=\"" +
                                 build + "\"\n");
        ASSERT_NO_FATAL_FAILURE(AddCard(function_));
        if (!irSettings.empty()) frame_test::LoadRegistry("[" + Narrow(device_->DriverKeyPath()) + "\\IR_Decoder]\n" + irSettings);
        ASSERT_NO_FATAL_FAILURE(StartAddedCard());
        ASSERT_NE(nullptr, card_->irPort) << "the card has an infrared port";
        ASSERT_EQ(0u, card_->irPort->GetStatus());
        client_ = std::make_unique<tools::ir::IrClassClient>(app_, device_->PhysicalDeviceObject());
    }

    static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

    // Presses the key and reads one burst through IOCTL_IR_RECEIVE.
    std::vector<sim::IrKeyCode> PressAndReceive(const sim::IrKeyCode& key, sim::IrKeyCode* sent = nullptr) {
        const sim::IrKeyCode pressed = remote_.Press(key);
        if (sent) *sent = pressed;
        std::vector<sim::IrKeyCode> keys;
        EXPECT_EQ(STATUS_SUCCESS, client_->ReceiveKeys(&keys));
        return keys;
    }

    uint64_t NowMs() const { return platform::ClockNowNs() / 1000000; }

    sim::Board5631 board_;
    sim::PlatformPciFunction function_{board_.Function()};
    platform::ksclient::Application app_{41};
    std::unique_ptr<tools::ir::IrClassClient> client_;
    sim::RemoteControl remote_{board_.Bridge().Infrared()};
    size_t threadsBefore_ = 0;
};

} // namespace ocq::ir_test
