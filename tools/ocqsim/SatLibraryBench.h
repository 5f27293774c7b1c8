// The satellite demodulator libraries on the demodulator bench (`ocqsim
// --demods`, board "demods"): library A's chip on I2C bus 2 and library B's
// on bus 3, each driven on path 0 with the records the satellite front ends
// pass, through the bench's own serial-bus callbacks over the card's bus
// (context: the bus, a delay object and the chip's address). Each row
// checks the chip id, runs Init and the search settings, points the bench's
// tuner output at the DVB-S carrier, tunes, polls the lock up to 15 times
// 50 ms apart and reads the level, then sets up the error counter as the
// front ends do after a lock; it prints
//   satdemod library <A|B> <bus>:<address> path 0 DVB-S <Hz>: setup <r>
//           tune <r> lock <0|1> (state <n>) strength <level>
// with the libraries' own results (1 success, 0 failure).
#pragma once

#include <ostream>

class CDeviceObject;

namespace ocq::sim {
class BoardDemods;
}

namespace ocq::tools {

// Runs both rows on the started bench card; false when a row's set-up or
// tune failed.
bool RunSatLibraryBench(std::ostream& out, CDeviceObject& card, sim::BoardDemods& bench);

} // namespace ocq::tools
