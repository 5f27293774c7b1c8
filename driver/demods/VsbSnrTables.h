// The SNR conversion of 8VSB/QAM demodulators A and B: the chips report an
// 8VSB SNR code or a QAM equaliser error, which these tables turn into the
// SNR in hundredths of a dB; the ladders turn that SNR into a quality
// percentage per modulation.
#pragma once

#include "platform/nt.h"

// The modulation a demodulator of the family detected.
enum : ULONG {
    VSB_MODE_8VSB = 1,
    VSB_MODE_64QAM = 2,
    VSB_MODE_256QAM = 3,
};

// 8VSB: code 1023 gives 7700; otherwise the SNR of the first row (from the
// top) whose lower bound the code reaches; 0 below the last row.
ULONG VsbSnr_From8VsbCode(ULONG code);
// QAM: the equaliser error falls as the signal improves; the SNR of the row
// whose error range holds the error, 0 beyond the last row (104 and up for
// 64QAM, 110 and up for 256QAM).
ULONG VsbSnr_From64QamError(ULONG error);
ULONG VsbSnr_From256QamError(ULONG error);
// The SNR of a mode's reading (code or error).
ULONG VsbSnr_FromReading(ULONG mode, ULONG reading);

// The quality ladder of a mode: 10 below the first step, 10 more for each
// further step, 100 from the last step on (8VSB steps 1700, 1850, ...,
// 2900; 64QAM 2100 to 2900 by 100; 256QAM 3100 to 3900 by 100).
ULONG VsbSnr_Quality(ULONG mode, ULONG snr);
