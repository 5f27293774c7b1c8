// Fixtures of the bridge service tests: a modelled bridge of either model
// with its register window mapped as the register bus, and OS services.
#pragma once

#include <memory>

#include "driver/bridge/tests/BridgeTestSupport.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::bridge_test {

template <class Model>
struct ModelledBridge {
    Model model;
    MappedBar0 bar0{model.Function()};
    TestOsServices os;
    CMmioBus* Bus() { return bar0.Bus(); }
};

using Bridge5631Fixture = ModelledBridge<sim::Bridge5631>;
using Bridge550xFixture = ModelledBridge<sim::Bridge550x>;

} // namespace ocq::bridge_test
