// The driver's shared small result codes.
//
// Every internal operation of the driver returns one of these unsigned codes;
// NTSTATUS values appear only at the boundary towards the kernel and the
// kernel-streaming framework. Several codes carry more than one meaning in
// different subsystems; the name gives the most common one and the comment
// lists the others.
#pragma once

#include "platform/nt.h"

typedef ULONG RESULT;

enum : ULONG {
    RES_OK = 0,
    RES_DSP_VERSION_ZERO = 3,        // a demodulator's DSP reports version 0
    RES_AUDIO_NO_REGISTERS = 5,      // audio decoder without register access
    RES_NO_BUS_HANDLE = 6,           // component got no bus handle
    RES_NULL_TABLE = 7,              // null argument or missing table (table components)
    RES_NO_SUCH_PIN = 8,             // crossbar: no pin, output or connector of that index
    RES_INVALID_ARG = 9,             // bad argument or out of range
    RES_NOT_FOUND = 10,
    RES_DEVICE_REMOVED = 11,         // card gone (all-ones reads)
    RES_NO_MEMORY = 12,
    RES_BUSY = 13,                   // busy or already done
    RES_CONFLICT = 14,               // frame lists not empty; clock conflict; no free block; route held
    RES_NOT_OPEN = 15,               // decoder operation while not open
    RES_CHANNEL_ENABLED = 16,        // transfer channel still enabled
    RES_BAD_BYTE_COUNT = 16,         // infrared transmit record: byte count out of range (the same code)
    RES_NOT_INITIALIZED = 17,        // two-step construction not complete
    RES_POWERED_DOWN = 18,
    RES_NOT_SUPPORTED = 19,
    RES_NO_RESOURCE = 20,            // no lock, thread or resource; failed hardware check
    RES_TIMEOUT = 21,                // busy time-out
    RES_READ_FAILED = 23,            // bus or setting read failure
    RES_WRITE_FAILED = 24,           // bus or setting write failure; interrupt sources would not clear
    RES_LOCKED = 26,                 // locked register port; claimed resource; clock conflict
    RES_SAT_LIBRARY_FAILED = 27,     // satellite library failed to report or reach lock
    RES_OUT_OF_AREA = 28,            // block runs past its area; no memory for a file read
    RES_OFFSET_BEYOND_MEMORY = 30,
    RES_BUS_FAILURE = 31,
    RES_TOO_LONG = 32,               // id beyond directory; string too long; short file; queue overflow
    RES_NO_EVENT = 34,               // no pending interrupt event
    RES_TUNER_BUSY = 37,
    RES_ABORTED = 38,                // register access after AbortTuning
    RES_NULL_ARG = 40,               // null argument or missing object
    RES_OUT_OF_PLAN = 40,            // a frequency outside the tuner's band plan (the same code)
    RES_STOP_PROGRAMMING = 45,       // port asks the stream to stop programming slots
    RES_TUNE_STEP_FAILED = 46,
    RES_BAD_FIELD = 54,              // bad register field description
    RES_BUFFER_FAULT = 56,           // caller's buffer faulted; no analog standard found
    RES_WRONG_STATE = 62,            // wrong state or wrong IRQL; "not my interrupt"
    RES_STATE_NOT_ALLOWED = 63,      // operation not allowed in the stream's state
    RES_QUEUE_EMPTY = 64,
    RES_SYNC_FALSE = 66,             // interrupt-synchronised routine returned FALSE
    RES_DELAY_FAILED = 73,           // kernel delay failed; config request at DISPATCH_LEVEL
    RES_WRITE_ONLY = 77,             // read of a write-only register field
    RES_IRQL_TOO_HIGH = 78,
    RES_NO_IMAGE = 80,               // no board image: no marker, bad header, no data
    RES_QUEUE_DPC = 83,              // interrupt handler: queue the DPC
    RES_SCAN_FAILED = 102,
};

// A bridge whose device ID is none of 0x5500, 0x5501, 0x5502 or 0x5631.
#define RES_UNKNOWN_BRIDGE ((RESULT)0xAFFEAFFEu)
