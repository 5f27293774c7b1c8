// An encoder for tests of the encoder's callers: every operation succeeds
// and does nothing, so a test overrides only what it watches.
#pragma once

#include "driver/components/encoders/EncoderBase.h"

namespace ocq::test {

class FakeEncoder : public CEncoderBase {
public:
    RESULT GetVersion(ULONG*, ULONG*) override { return RES_OK; }
    RESULT GetState(ULONG*) override { return RES_OK; }
    RESULT SetState(ULONG) override { return RES_OK; }
    RESULT GetPowerState(ULONG*) override { return RES_OK; }
    RESULT SetPowerState(ULONG) override { return RES_OK; }
    RESULT QueryUnsupported(PVOID) override { return RES_NOT_SUPPORTED; }
    RESULT GetPropertyInfo(ULONG, ULONG, ULONG, EncoderPropertyInfo*) override { return RES_INVALID_ARG; }
    RESULT GetProperty(ULONG, ULONG, PVOID) override { return RES_INVALID_ARG; }
    RESULT SetProperty(ULONG, ULONG, PCVOID) override { return RES_INVALID_ARG; }
    RESULT SetStreamParameters(ULONG, ULONG) override { return RES_OK; }
    RESULT SetStreamState(ULONG) override { return RES_OK; }
    RESULT SetVideoStandard(ULONG) override { return RES_OK; }
};

} // namespace ocq::test
