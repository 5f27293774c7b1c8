// Printing what the driver built for a started card: its PCI identity, the
// bridge, the capture paths and the component directory, read from the
// card's device object.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

class CDeviceObject;

namespace ocq::tools {

// "decoder-chip|tuner" for a COMPONENT_* type mask ("-" for none).
std::string ComponentTypeNames(uint32_t typeMask);
// "ATSC|analog-TV" for a tuner standard mask ("-" for none).
std::string TunerStandardNames(uint32_t standards);
// "0x0000abcd".
std::string Hex(uint64_t value, int digits);

void PrintIdentity(std::ostream& out, const CDeviceObject& device);
void PrintBridge(std::ostream& out, const CDeviceObject& device);
void PrintPaths(std::ostream& out, const CDeviceObject& device);
void PrintDirectory(std::ostream& out, CDeviceObject& device);
// For each path with an HDMI receiver: the receiver model, whether it is
// started, the format and the audio rate it reports (nothing without one).
// For model 1 also the device library's instance state.
void PrintHdmiReceivers(std::ostream& out, CDeviceObject& device);
// For each path with an HDMI event source: the receiver interrupts it has
// delivered to the receiver's handlers.
void PrintHdmiInterrupts(std::ostream& out, CDeviceObject& device);
// For each path with an MPEG encoder: its kind, version, state and power
// state; then the pair records of the dual-channel chips in use, with their
// paths and firmware version (nothing without an encoder).
void PrintEncoders(std::ostream& out, CDeviceObject& device);
// For each path with a source-mode device: the component's status, the
// input and field rate it last programmed the device for, its power state.
void PrintSourceModes(std::ostream& out, CDeviceObject& device);

} // namespace ocq::tools
