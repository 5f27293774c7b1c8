// CRqt2131: the two synthesisers. The first IF is placed away from the
// exclusion zones (first-IF values at which either synthesiser would run at
// or beside a whole multiple of the 16 MHz reference, whose spur then falls
// into the first IF passband), both synthesisers are written and the chip
// is waited for; the digital set-up then trims the band and gain from the
// level the chip reads back.
#include "driver/tuners/Rqt2131.h"

namespace {

// Synthesiser arithmetic: a 13-bit fraction of 8191 and the chip's own
// rounding through the reference / 31 (16 MHz / 524,287 + 1).
constexpr ULONG FRACTION_FULL = 8191;
constexpr ULONG FRACTION_DIVISOR_BASE = 524287;
constexpr ULONG FRACTION_HIGH_SHIFT = 5;
constexpr ULONG FRACTION_LOW_MASK = 0x1F;

// An input above 400 MHz within 9 MHz of a multiple of the reference gets
// the wider zones as well.
constexpr ULONG WIDE_ZONE_MIN_INPUT_HZ = 400000000;
constexpr ULONG WIDE_ZONE_DISTANCE_HZ = 9000000;

constexpr ULONG LOCK_POLLS = 100;
constexpr ULONG LOCK_POLL_MS = 2;
constexpr ULONG LOCK_READINGS = 3;

// Register 0x13 bits 5-7 after a lock in the analog and 256-QAM set-ups.
constexpr ULONG INPUT_BAND_LOW_HZ = 79000000;
constexpr ULONG INPUT_BAND_HIGH_HZ = 85000000;
constexpr UCHAR INPUT_BAND_INSIDE = 0x60;    // 011
constexpr UCHAR INPUT_BAND_OUTSIDE = 0x40;   // 010

// The digital set-up's level thresholds (register 0x0D).
constexpr UCHAR LEVEL_LOWER_BAND = 147;
constexpr UCHAR LEVEL_GAIN_ON = 132;
constexpr UCHAR LEVEL_GAIN_OFF = 112;

LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
    const LONGLONG q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

LONGLONG CeilDiv(LONGLONG a, LONGLONG b) {
    const LONGLONG q = a / b;
    return (a % b != 0 && (a < 0) == (b < 0)) ? q + 1 : q;
}

LONGLONG Magnitude(LONGLONG v) { return v < 0 ? -v : v; }

} // namespace

ULONG CRqt2131::Snap(ULONG x, ULONG step) {
    return (x / RQT2131_REFERENCE_HZ) * RQT2131_REFERENCE_HZ +
           ((x % RQT2131_REFERENCE_HZ + step / 2) / step) * step;
}

void CRqt2131::CalcLo(ULONG target, ULONG step, ULONG* lo, ULONG* integer, ULONG* fraction) {
    const ULONG n = target / RQT2131_REFERENCE_HZ;
    const ULONG r = target % RQT2131_REFERENCE_HZ;
    const ULONG q = (r + step / 2) / step;
    const ULONG m = RQT2131_REFERENCE_HZ / step;
    const ULONG f = (q * FRACTION_FULL + m / 2) / m;
    const ULONG d = RQT2131_REFERENCE_HZ / FRACTION_DIVISOR_BASE + 1;
    *lo = ((RQT2131_REFERENCE_HZ / d) * f / FRACTION_FULL) * d + n * RQT2131_REFERENCE_HZ;
    *integer = n;
    *fraction = f;
}

// --- exclusion zones --------------------------------------------------------------------

void CRqt2131::ClearZones() {
    m_zones.Count = 0;
    m_zones.UsedHead = RQT2131_NO_ZONE;
    m_zones.FreeHead = RQT2131_NO_ZONE;
    m_zones.HandedOut = 0;
}

UCHAR CRqt2131::TakeZoneRecord() {
    if (m_zones.FreeHead != RQT2131_NO_ZONE) {
        const UCHAR record = m_zones.FreeHead;
        m_zones.FreeHead = m_zones.Records[record].Next;
        return record;
    }
    if (m_zones.HandedOut >= RQT2131_ZONE_CAPACITY) return RQT2131_NO_ZONE;
    return m_zones.HandedOut++;
}

bool CRqt2131::Zone(ULONG index, ULONG* low, ULONG* high) const {
    UCHAR zone = m_zones.UsedHead;
    for (ULONG i = 0; zone != RQT2131_NO_ZONE; ++i, zone = m_zones.Records[zone].Next) {
        if (i == index) {
            *low = m_zones.Records[zone].Low;
            *high = m_zones.Records[zone].High;
            return true;
        }
    }
    return false;
}

void CRqt2131::AddExclusionZone(ULONG low, ULONG high) {
    const ULONG halfWidth = m_synth.FirstIfBandwidth / 2;
    // Only zones that reach into the first IF passband matter.
    if (high <= m_synth.FirstIfCenter - halfWidth || low >= m_synth.FirstIfCenter + halfWidth ||
        low >= high)
        return;
    Rqt2131Zone* records = m_zones.Records;
    UCHAR previous = RQT2131_NO_ZONE;
    UCHAR next = m_zones.UsedHead;
    while (next != RQT2131_NO_ZONE && records[next].High < low) {
        previous = next;
        next = records[next].Next;
    }
    UCHAR zone = next;
    if (next != RQT2131_NO_ZONE && records[next].Low < high) {
        if (low < records[zone].Low) records[zone].Low = low;
        if (high > records[zone].High) records[zone].High = high;
    } else {
        zone = TakeZoneRecord();
        // A full store drops the zone rather than write past its end.
        if (zone == RQT2131_NO_ZONE) return;
        records[zone] = {low, high, next};
        if (previous == RQT2131_NO_ZONE)
            m_zones.UsedHead = zone;
        else
            records[previous].Next = zone;
        ++m_zones.Count;
    }
    // The zone may now reach over the ones after it.
    while (records[zone].Next != RQT2131_NO_ZONE && records[records[zone].Next].Low < records[zone].High) {
        const UCHAR merged = records[zone].Next;
        if (records[merged].High > records[zone].High) records[zone].High = records[merged].High;
        records[zone].Next = records[merged].Next;
        records[merged].Next = m_zones.FreeHead;
        m_zones.FreeHead = merged;
        --m_zones.Count;
    }
}

void CRqt2131::AddSpurZones() {
    ClearZones();
    const ULONG f = m_synth.Input;
    const ULONG ref = m_synth.Reference;
    const ULONG c = m_synth.FirstIfCenter;
    const ULONG half = m_synth.FirstIfBandwidth / 2;
    const ULONG g1 = m_synth.Lo1Guard, g2 = m_synth.Lo2Guard;
    // First-IF values at which LO1 (= input + first IF) is a multiple of the reference.
    for (ULONG u = ((f + c - half) / ref) * ref - f; u < c + half + g1; u += ref) {
        AddExclusionZone(u - g1, u - 1);
        AddExclusionZone(u + 1, u + g1);
    }
    // And at which LO2 (= first IF - output IF) is.
    for (ULONG u = ((c - m_synth.OutputIf - half) / ref) * ref + m_synth.OutputIf;
         u < c + half + g2; u += ref) {
        AddExclusionZone(u - g2, u - 1);
        AddExclusionZone(u + 1, u + g2);
    }
}

void CRqt2131::AddWideSpurZones() {
    const ULONG f = m_synth.Input;
    const ULONG ref = m_synth.Reference;
    const ULONG c = m_synth.FirstIfCenter;
    const ULONG half = m_synth.FirstIfBandwidth / 2;
    const ULONG g1 = m_synth.Lo1Guard, g2 = m_synth.Lo2Guard;
    for (ULONG u = ((f + c - half) / ref) * ref - f; u < c + half + g1; u += ref)
        AddExclusionZone(u - g1, u + g1);
    for (ULONG u = ((c - m_synth.OutputIf - half) / ref) * ref + m_synth.OutputIf;
         u < c + half + g2; u += ref)
        AddExclusionZone(u - g2, u + g2);
}

ULONG CRqt2131::ChooseFirstIf(ULONG request) const {
    if (m_zones.Count == 0) return request;
    const LONGLONG r = request;
    const LONGLONG c = m_synth.FirstIfCenter;
    const LONGLONG s = m_synth.Lo1Step > m_synth.Lo2Step ? m_synth.Lo1Step : m_synth.Lo2Step;
    // The point of the request's grid nearest to the centre.
    const LONGLONG zc = c + s / 2 > r ? r + ((c + s / 2 - r) / s) * s : r - ((s / 2 - c + r) / s) * s;

    // Each zone as grid steps from zc; overlapping ones joined.
    struct Pair {
        LONGLONG Lower;
        LONGLONG Upper;
    } pairs[RQT2131_ZONE_CAPACITY];
    ULONG count = 0;
    bool requestInside = false, centreInside = false;
    for (UCHAR zone = m_zones.UsedHead; zone != RQT2131_NO_ZONE; zone = m_zones.Records[zone].Next) {
        const LONGLONG low = m_zones.Records[zone].Low;
        const LONGLONG high = m_zones.Records[zone].High;
        const LONGLONG lo = FloorDiv(low - zc, s);
        const LONGLONG hi = CeilDiv(high - zc, s);
        if (low < r && r < high) requestInside = true;
        if (lo < 0 && 0 < hi) centreInside = true;
        if (count > 0 && lo < pairs[count - 1].Upper)
            pairs[count - 1].Upper = hi;
        else if (count < RQT2131_ZONE_CAPACITY)
            pairs[count++] = {lo, hi};
    }
    if (!requestInside) return request;
    if (!centreInside) return (ULONG)zc;

    // The grid point just outside the zones, nearest to the centre.
    LONGLONG best = pairs[count - 1].Upper;
    for (ULONG i = count; i-- > 0;) {
        if (Magnitude(pairs[i].Upper) > Magnitude(best)) break;
        best = pairs[i].Upper;
        if (Magnitude(pairs[i].Lower) > Magnitude(best)) break;
        best = pairs[i].Lower;
    }
    return (ULONG)(zc + best * s);
}

// --- programming ------------------------------------------------------------------------

RESULT CRqt2131::WaitSynthLock(bool* locked) {
    *locked = false;
    ULONG inARow = 0;
    for (ULONG poll = 0; poll < LOCK_POLLS; ++poll) {
        const RESULT result = RefreshRegister(RQT2131_REG_LOCK);
        if (result != RES_OK) return result;
        inARow = (m_regs[RQT2131_REG_LOCK] & RQT2131_LOCK_BITS) == RQT2131_LOCK_BITS ? inARow + 1 : 0;
        if (inARow == LOCK_READINGS) {
            *locked = true;
            return RES_OK;
        }
        Sleep(LOCK_POLL_MS);
    }
    return RES_OK;
}

RESULT CRqt2131::AdjustDigitalGain(ULONG band) {
    UCHAR level = 0;
    RESULT result = ReadRegister(RQT2131_REG_LEVEL, &level);
    if (result != RES_OK) return result;
    m_regs[RQT2131_REG_LEVEL] = level;
    const UCHAR oldBand = m_regs[RQT2131_REG_BAND];
    const UCHAR oldGain = m_regs[RQT2131_REG_GAIN];
    UCHAR gain = oldGain;
    if (level >= LEVEL_LOWER_BAND) {
        if (band > 0) --band;
        gain &= (UCHAR)~(RQT2131_GAIN_BIT_2 | RQT2131_GAIN_BIT_3);
    } else {
        gain = (UCHAR)((gain & ~RQT2131_GAIN_BIT_3) | RQT2131_GAIN_BIT_2);
    }
    UCHAR bandByte = (UCHAR)((oldBand & ~RQT2131_BAND_INDEX_MASK) | (band & RQT2131_BAND_INDEX_MASK));
    if (level >= LEVEL_GAIN_ON)
        bandByte |= RQT2131_BAND_GAIN_BITS;
    else if (level < LEVEL_GAIN_OFF)
        bandByte &= (UCHAR)~RQT2131_BAND_GAIN_BITS;
    m_regs[RQT2131_REG_BAND] = bandByte;
    m_regs[RQT2131_REG_GAIN] = gain;
    if (bandByte == oldBand && gain == oldGain) return RES_OK;
    result = WriteRegisters(RQT2131_REG_BAND, 2);
    if (result != RES_OK) return result;
    return WaitReady(false);
}

RESULT CRqt2131::TunePll(ULONG frequencyHz) {
    const ULONG f = frequencyHz;
    if (f < RQT2131_MIN_INPUT_HZ || f > RQT2131_MAX_INPUT_HZ) return RES_INVALID_ARG;
    ULONG band = RQT2131_BAND_EDGE_COUNT;
    for (ULONG k = 0; k < RQT2131_BAND_EDGE_COUNT; ++k) {
        if (m_bandEdges[k] >= f) {
            band = k;
            break;
        }
    }
    m_synth.Input = f;
    m_synth.OutputIf = RQT2131_OUTPUT_IF_HZ;
    m_synth.FirstIfRequest = Snap(f + m_synth.FirstIfCenter, m_synth.Lo1Step) - f;

    AddSpurZones();
    const ULONG offGrid = f % m_synth.Reference;
    if (f > WIDE_ZONE_MIN_INPUT_HZ &&
        (offGrid <= WIDE_ZONE_DISTANCE_HZ || m_synth.Reference - offGrid <= WIDE_ZONE_DISTANCE_HZ))
        AddWideSpurZones();

    const ULONG firstIf = ChooseFirstIf(m_synth.FirstIfRequest);
    ULONG lo1 = 0, n1 = 0, f1 = 0, lo2 = 0, n2 = 0, f2 = 0;
    CalcLo(Snap(firstIf + f, m_synth.Lo1Step), m_synth.Lo1Step, &lo1, &n1, &f1);
    CalcLo(Snap(lo1 - f - m_synth.OutputIf, m_synth.Lo2Step), m_synth.Lo2Step, &lo2, &n2, &f2);

    RESULT result = RES_OK;
    if (lo1 == m_synth.Lo1 && lo2 == m_synth.Lo2 &&
        (m_regs[RQT2131_REG_LOCK] & RQT2131_LOCK_BITS) == RQT2131_LOCK_BITS) {
        // Both synthesisers already stand there: only restart the chip.
        m_regs[RQT2131_REG_CONTROL] |= RQT2131_START_BIT;
        result = WriteRegister(RQT2131_REG_CONTROL);
        if (result != RES_OK) return result;
    } else {
        if (lo1 < RQT2131_LO1_MIN_HZ || lo1 > RQT2131_LO1_MAX_HZ || lo2 < RQT2131_LO2_MIN_HZ ||
            lo2 > RQT2131_LO2_MAX_HZ)
            return RES_INVALID_ARG;
        // The stored pair says what the chip holds: until both writes went
        // through it holds no known pair, and a failed write must not let the
        // same tune pass for an unchanged one next time.
        m_synth.Lo1 = 0;
        m_synth.Lo2 = 0;
        m_regs[RQT2131_REG_BAND] =
            (UCHAR)((m_regs[RQT2131_REG_BAND] & ~RQT2131_BAND_INDEX_MASK) | band);
        m_regs[RQT2131_REG_LO1_FRAC_HIGH] = (UCHAR)(f1 >> FRACTION_HIGH_SHIFT);
        m_regs[RQT2131_REG_LO1_FRAC_LOW] = (UCHAR)(f1 & FRACTION_LOW_MASK);
        m_regs[RQT2131_REG_LO1_INT] = (UCHAR)n1;
        m_regs[RQT2131_REG_LO2_FRAC_HIGH] = (UCHAR)(f2 >> FRACTION_HIGH_SHIFT);
        m_regs[RQT2131_REG_LO2_FRAC_LOW] = (UCHAR)(f2 & FRACTION_LOW_MASK);
        m_regs[RQT2131_REG_LO2_INT] = (UCHAR)n2;
        result = WriteRegisters(RQT2131_REG_LO1_FRAC_HIGH, 6);
        if (result == RES_OK) result = WriteRegister(RQT2131_REG_BAND);
        if (result != RES_OK) return result;
        m_synth.Lo1 = lo1;
        m_synth.Lo2 = lo2;
        // No lock within the polls is not an error: the ready wait decides.
        bool locked = false;
        result = WaitSynthLock(&locked);
        if (result != RES_OK) return result;
        if (locked && (m_setupMode == RQT2131_SETUP_ANALOG || m_setupMode == RQT2131_SETUP_QAM256)) {
            const UCHAR inputBand = f >= INPUT_BAND_LOW_HZ && f <= INPUT_BAND_HIGH_HZ
                                        ? INPUT_BAND_INSIDE
                                        : INPUT_BAND_OUTSIDE;
            const UCHAR old = m_regs[RQT2131_REG_SETUP_3];
            m_regs[RQT2131_REG_SETUP_3] = (UCHAR)((old & ~RQT2131_INPUT_BAND_MASK) | inputBand);
            if (m_regs[RQT2131_REG_SETUP_3] != old) {
                result = WriteRegister(RQT2131_REG_SETUP_3);
                if (result != RES_OK) return result;
            }
        }
    }

    result = WaitReady(false);
    if (result != RES_OK) return result;
    if (m_setupMode == RQT2131_SETUP_DIGITAL) {
        result = AdjustDigitalGain(band);
        if (result != RES_OK) return result;
    }
    result = RefreshRegister(RQT2131_REG_READY);
    if (result != RES_OK || (m_regs[RQT2131_REG_READY] & RQT2131_TUNE_DONE_BIT)) return result;
    m_regs[RQT2131_REG_SETUP_4] ^= RQT2131_TOGGLE_BIT;
    return WriteRegister(RQT2131_REG_SETUP_4);
}
