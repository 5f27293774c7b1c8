// The transport-stream packet as the card carries it everywhere: the
// bridge's transport ports, the transport pins' frames and the encoder's
// packetised program stream all count in whole packets of this size.
#pragma once

#include "platform/nt.h"

constexpr ULONG TS_PACKET_SIZE = 188;
constexpr ULONG TS_HEADER_SIZE = 4;
constexpr ULONG TS_PAYLOAD_SIZE = TS_PACKET_SIZE - TS_HEADER_SIZE;
constexpr UCHAR TS_SYNC_BYTE = 0x47;   // the first byte of every packet
