// The I2C road of a front end on a modelled 550x card, from the client the
// card hands a tuner (its router) through the bridge's HAL table, the bus
// device and the decoder chip's gate to the bridge's I2C master: a transfer
// allocates nothing from the pool once the router's tables are open.
#include "driver/card/tests/CardDriver.h"

#include "driver/frame/buses/I2cRouter.h"
#include "driver/frame/hal/HalTables.h"
#include "platform/testing/PoolHooks.h"
#include "sim/board/Board550x.h"
#include "sim/i2c/I2cRegisterChip.h"

namespace ocq::frame_test {
namespace {

constexpr UCHAR kGatedAddress = 0xC6; // a free address on the tuner bus
constexpr USHORT kGatedFrontEndType = 44; // gates the router's entry A

class I2cTransferPathTest : public CardDriverTest {
protected:
    void TearDown() override {
        CardDriverTest::TearDown();
        board_.reset();
    }

    std::unique_ptr<sim::Board550x> board_ = std::make_unique<sim::Board550x>();
    sim::I2cRegisterChip gated_{1};
};

TEST_F(I2cTransferPathTest, AThousandTransfersThroughTheDecoderGateAllocateNothing) {
    // A register chip behind the variant-1 decoder chip's I2C gate.
    board_->Bridge().I2c(sim::Board550x::kTunerBus).Attach(kGatedAddress, gated_, &board_->Decoder().Gate());
    platform::PnpDevice* device = Plug(board_->Bridge().Function());
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    ASSERT_NE(nullptr, card);
    PathRecord* path = card->GetPath(0);
    ASSERT_NE(nullptr, path);
    ASSERT_NE(nullptr, path->decoder.DecoderChip);
    PVOID table = nullptr;
    ASSERT_EQ(RES_OK, card->GetComponentTable(sim::Board550x::kBridgeId, &table));

    // The router as the card builds one for a tuner behind the path's chip.
    CI2cRouter router(static_cast<HalFunctionTable*>(table), sim::Board550x::kTunerBus, path->decoder.DecoderChip,
                      kGatedAddress, kGatedFrontEndType);
    const UCHAR first[2] = {0x10, 0x5A};
    ASSERT_EQ(RES_OK, router.Write(kGatedAddress, first, 2)) << "the first transfer opens the router's table";
    EXPECT_EQ(0x5A, gated_.GetRegister(0x10));
    EXPECT_FALSE(board_->Decoder().Gate().IsOpen()) << "the gate closes after the transfer";

    const uint64_t before = platform::PoolLastSequence();
    int ok = 0;
    for (int i = 0; i < 500; ++i) {
        const UCHAR subAddress = (UCHAR)(i & 0x3F);
        const UCHAR write[2] = {subAddress, (UCHAR)i};
        if (router.Write(kGatedAddress, write, 2) == RES_OK) ++ok;
        UCHAR back = 0;
        if (router.WriteRead(kGatedAddress, &subAddress, 1, &back, 1) == RES_OK && back == (UCHAR)i) ++ok;
    }
    EXPECT_EQ(1000, ok);
    EXPECT_EQ(platform::PoolLastSequence(), before) << "1,000 transfers allocate nothing from the pool";
    EXPECT_FALSE(board_->Decoder().Gate().IsOpen());
}

} // namespace
} // namespace ocq::frame_test
