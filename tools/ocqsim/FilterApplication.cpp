/*
 * Plays the part of an application that drives one card filter through kernel-streaming requests:
 * it lists filters, routes a crossbar, tunes, reads signal figures and captures frames to a file.
 * RunApplication chooses and opens the filter, then runs the requested steps in a fixed order,
 * with ok ending the chain at the first failure and badInput marking a request that does not fit
 * the card. Request memory comes from the Application object, which has to outlive the filters and
 * pins. For a digital receiver the tune is passed into Capture as a callback, so that it happens
 * between pausing and running the pin.
 */
#include "tools/ocqsim/FilterApplication.h"

#include "platform/bda.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks.h"
#include "platform/ks/client/KsClient.h"
#include "tools/ocqsim/CaptureFile.h"
#include "tools/ocqsim/DigitalTuning.h"
#include "tools/ocqsim/FilterChoice.h"
#include "tools/ocqsim/FilterListing.h"
#include "tools/ocqsim/FilterPins.h"
#include "tools/ocqsim/KsRequests.h"
#include "tools/ocqsim/VideoFormatChoice.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ocq::tools {

namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsObject;
using platform::ksclient::KsPin;

struct NamedGuid {
    const GUID* guid;
    const char* name;
};

// Major types, subtypes and specifiers share one table, so a GUID is looked up without saying
// which of the three it is. One that is not listed is printed as its digits.
std::string FormatName(const GUID& guid) {
    static const NamedGuid kNames[] = {
        {&KSDATAFORMAT_TYPE_VIDEO, "video"},
        {&KSDATAFORMAT_TYPE_AUDIO, "audio"},
        {&KSDATAFORMAT_TYPE_STREAM, "stream"},
        {&KSDATAFORMAT_TYPE_VBI, "VBI"},
        {&KSDATAFORMAT_TYPE_ANALOGVIDEO, "analog video"},
        {&KSDATAFORMAT_TYPE_BDA_ANTENNA, "BDA antenna"},
        {&KSDATAFORMAT_SUBTYPE_YUY2, "YUY2"},
        {&KSDATAFORMAT_SUBTYPE_PCM, "PCM"},
        {&KSDATAFORMAT_SUBTYPE_RAW8, "RAW8"},
        {&KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, "MPEG-2 transport"},
        {&KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, "BDA MPEG-2 transport"},
        {&KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, "MPEG-2 program"},
        {&KSDATAFORMAT_SUBTYPE_MPEG2_VIDEO, "MPEG-2 video"},
        {&KSDATAFORMAT_SUBTYPE_MPEG2_AUDIO, "MPEG-2 audio"},
        {&KSDATAFORMAT_SPECIFIER_VIDEOINFO, "VideoInfo"},
        {&KSDATAFORMAT_SPECIFIER_VIDEOINFO2, "VideoInfo2"},
        {&KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, "WaveFormatEx"},
        {&KSDATAFORMAT_SPECIFIER_VBI, "VBI"},
        {&KSDATAFORMAT_SPECIFIER_NONE, "none"},
        {&KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT, "BDA transport"},
    };
    for (const NamedGuid& named : kNames)
        if (*named.guid == guid) return named.name;
    return GuidText(guid);
}

// --- requests ----------------------------------------------------------------------

// A property whose request record is also its data (the *_S records): both
// in the application's memory, as the framework requires.
template <typename Record>
NTSTATUS RecordProperty(KsObject& object, const GUID& set, ULONG id, ULONG flags, Record* record) {
    Application& app = object.Owner();
    // Request and data are separate blocks that start with the same contents. The caller's input
    // fields, such as a pin index or a mode, thus reach the driver in the request, and the value
    // of a set also in the data.
    auto* request = static_cast<Record*>(app.Allocate(sizeof(Record)));
    auto* data = static_cast<Record*>(app.Allocate(sizeof(Record)));
    *request = *record;
    request->Property.Set = set;
    request->Property.Id = id;
    request->Property.Flags = flags;
    *data = *request;
    const NTSTATUS status = object.Property(request, sizeof(Record), data, sizeof(Record));
    *record = *data;
    // The data is copied back whatever the status, so a caller must check the status before it
    // uses the fields.
    return status;
}

// The data ranges of a pin, each as its bytes.
NTSTATUS PinRanges(KsFilter& filter, ULONG pin, std::vector<std::vector<UCHAR>>* ranges) {
    std::vector<UCHAR> bytes;
    const NTSTATUS status = PinProperty(filter, pin, KSPROPERTY_PIN_DATARANGES, &bytes);
    if (!NT_SUCCESS(status)) return status;
    // Without a full head there is no count to read, so a short reply is an error here and not an
    // empty list.
    if (bytes.size() < sizeof(KSMULTIPLE_ITEM)) return STATUS_UNSUCCESSFUL;
    const auto* items = reinterpret_cast<const KSMULTIPLE_ITEM*>(bytes.data());
    size_t at = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < items->Count && at + sizeof(KSDATARANGE) <= bytes.size(); ++i) {
        const auto* range = reinterpret_cast<const KSDATARANGE*>(bytes.data() + at);
        // A size below the header could not be a range, and a size of 0 would leave the position
        // where it is. The walk stops at such an entry, or at one that runs past the reply, and
        // keeps the ranges found so far.
        if (range->FormatSize < sizeof(KSDATARANGE) || at + range->FormatSize > bytes.size()) break;
        ranges->emplace_back(bytes.data() + at, bytes.data() + at + range->FormatSize);
        // Ranges start on 8-byte boundaries. A first range of 84 bytes at offset 8 moves the
        // position by 88 to 96, while one of 64 bytes moves it by exactly 64.
        at += (range->FormatSize + 7) & ~size_t(7);
    }
    // Success can come with an empty list, so callers test for that separately.
    return STATUS_SUCCESS;
}

// The format the pin's intersection gives for one of its own ranges.
NTSTATUS Intersect(KsFilter& filter, ULONG pin, const std::vector<UCHAR>& range, std::vector<UCHAR>* format) {
    Application& app = filter.Owner();
    // The request is the pin record, a list head and the one range, laid end to end. With 32 and 8
    // bytes for the first two, an 84-byte range makes a request of 124 bytes.
    const ULONG requestSize = sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + static_cast<ULONG>(range.size());
    auto* request = static_cast<UCHAR*>(app.Allocate(requestSize));
    auto* pinRequest = reinterpret_cast<KSP_PIN*>(request);
    pinRequest->Property.Set = KSPROPSETID_Pin;
    pinRequest->Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    pinRequest->Property.Flags = KSPROPERTY_TYPE_GET;
    pinRequest->PinId = pin;
    auto* items = reinterpret_cast<KSMULTIPLE_ITEM*>(pinRequest + 1);
    // The size counts the list head as well as the range: 92 for a range of 84 bytes.
    items->Size = sizeof(KSMULTIPLE_ITEM) + static_cast<ULONG>(range.size());
    items->Count = 1;
    std::memcpy(items + 1, range.data(), range.size());
    ULONG needed = 0;
    // The first call passes no buffer and just asks for the size. STATUS_BUFFER_OVERFLOW is the
    // expected answer, yet it is not a success code, so it needs its own exception.
    NTSTATUS status = filter.Property(request, requestSize, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(status)) return status;
    // Anything smaller than a format header cannot be a format. Reporting it as no match lets the
    // caller try the next range.
    if (needed < sizeof(KSDATAFORMAT)) return STATUS_NO_MATCH;
    void* data = app.Allocate(needed);
    ULONG returned = 0;
    status = filter.Property(request, requestSize, data, needed, &returned);
    if (!NT_SUCCESS(status)) return status;
    if (returned < sizeof(KSDATAFORMAT)) return STATUS_NO_MATCH;
    // The caller's vector is written on success alone and takes the returned length, which may
    // differ from the size asked for.
    format->assign(static_cast<UCHAR*>(data), static_cast<UCHAR*>(data) + returned);
    return STATUS_SUCCESS;
}

// Ranges and formats begin with the same header, so both can be passed. The bytes must hold at
// least that header, which PinRanges and Intersect ensure for what they hand out.
std::string RangeText(const std::vector<UCHAR>& bytes) {
    const auto* range = reinterpret_cast<const KSDATARANGE*>(bytes.data());
    std::string text = FormatName(range->MajorFormat) + "/" + FormatName(range->SubFormat) + "/" +
                       FormatName(range->Specifier);
    if (range->MajorFormat == KSDATAFORMAT_TYPE_VIDEO && bytes.size() >= sizeof(KS_DATARANGE_VIDEO) &&
        range->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO) {
        // The size test before this cast matters: a shorter VideoInfo record lacks the full range
        // layout, so it falls through to its sample size. VideoInfo2 arranges its fields
        // differently and is not read here either.
        const auto* video = reinterpret_cast<const KS_DATARANGE_VIDEO*>(bytes.data());
        text += " " + std::to_string(video->VideoInfoHeader.bmiHeader.biWidth) + "x" +
                std::to_string(video->VideoInfoHeader.bmiHeader.biHeight);
    } else if (range->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX && range->FormatSize == kWaveFormatSize &&
               bytes.size() >= kWaveFormatSize) {
        // A connected format (not a range): what the intersection chose.
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(bytes.data() + sizeof(KSDATAFORMAT));
        // This case stands before the audio range because both can have the audio type and the
        // WaveFormatEx specifier; the exact size tells them apart. The result reads like
        // "audio/PCM/WaveFormatEx 2 ch 16 bit 48000 Hz".
        text += " " + std::to_string(wave->nChannels) + " ch " + std::to_string(wave->wBitsPerSample) + " bit " +
                std::to_string(wave->nSamplesPerSec) + " Hz";
    } else if (range->MajorFormat == KSDATAFORMAT_TYPE_AUDIO && bytes.size() >= sizeof(KSDATARANGE_AUDIO)) {
        // A range shows its highest channel count and sample width, but both ends of the sampling
        // rate, as in "2 ch 16 bit 32000-48000 Hz".
        const auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(bytes.data());
        text += " " + std::to_string(audio->MaximumChannels) + " ch " + std::to_string(audio->MaximumBitsPerSample) +
                " bit " + std::to_string(audio->MinimumSampleFrequency) + "-" +
                std::to_string(audio->MaximumSampleFrequency) + " Hz";
    } else if (range->SampleSize) {
        text += " sample " + std::to_string(range->SampleSize);
    }
    return text;
}

// --- the steps -----------------------------------------------------------------------

void ListFilters(const std::vector<CardFilter>& filters, Application& app, std::ostream& out) {
    out << "filters of the card:\n";
    for (size_t n = 0; n < filters.size(); ++n) {
        const CardFilter& filter = filters[n];
        std::string categories;
        for (size_t i = 0; i < filter.categories.size(); ++i)
            categories += (i ? "|" : "") + CategoryName(filter.categories[i]);
        // Numbers start at 1 here, as they do where RunApplication prints the chosen filter.
        out << "  " << n + 1 << ": \"" << filter.name << "\"  " << (categories.empty() ? "-" : categories)
            << "  path " << filter.path << "\n";
        // The handle lives for one turn of the loop, so a filter is closed again before the next
        // one is opened.
        std::unique_ptr<KsFilter> open;
        // A filter without a link cannot be opened, so it gets a status of its own and is listed
        // as not opening.
        const NTSTATUS status =
            filter.link.empty() ? STATUS_OBJECT_NAME_NOT_FOUND : KsFilter::Open(app, filter.link, &open);
        if (!NT_SUCCESS(status)) {
            out << "     (does not open: " << StatusText(status) << ")\n";
            continue;
        }
        ULONG pins = 0;
        if (!NT_SUCCESS(PinCount(*open, &pins))) continue;
        for (ULONG pin = 0; pin < pins; ++pin) {
            const ULONG direction = PinDataFlow(*open, pin);
            std::vector<std::vector<UCHAR>> ranges;
            // The status is not looked at: a pin that refuses the request shows as having no data
            // ranges, and the listing goes on.
            PinRanges(*open, pin, &ranges);
            out << "     pin " << pin << ": " << (direction == KSPIN_DATAFLOW_IN ? "in " : "out");
            if (ranges.empty()) out << "  (no data ranges)";
            out << "\n";
            for (const auto& range : ranges) out << "       " << RangeText(range) << "\n";
        }
    }
}

// Sets one route, then asks the driver for the same output, so that the printed line shows the
// route the driver reports. A different input in the answer is printed, not treated as a failure.
bool Route(KsFilter& filter, ULONG input, ULONG output, const char* name, std::ostream& out) {
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.IndexInputPin = input;
    route.IndexOutputPin = output;
    if (!Report(out, "ROUTE set input " + std::to_string(input) + " to the " + name + " output",
                RecordProperty(filter, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET,
                               &route)))
        return false;
    // Clearing the record removes the input index of the set, so it cannot be mistaken for the
    // driver's answer.
    route = {};
    route.IndexOutputPin = output;
    if (!Report(out, std::string("ROUTE get of the ") + name + " output",
                RecordProperty(filter, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_GET,
                               &route)))
        return false;
    // The signed cast prints an index of 0xFFFFFFFF as -1.
    out << "    " << name << " output routed from input " << static_cast<LONG>(route.IndexInputPin) << "\n";
    return true;
}

bool RouteInput(KsFilter& filter, const std::string& input, std::ostream& out, std::ostream& err, bool* badInput) {
    // Any text other than "tuner" and "composite" selects S-Video, so the names have to be checked
    // before they get here.
    const ULONG wanted = input == "tuner" ? KS_PhysConn_Video_Tuner
                         : input == "composite" ? KS_PhysConn_Video_Composite
                                                : KS_PhysConn_Video_SVideo;
    out << "input " << input << ":\n";
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    if (!Report(out, "CROSSBAR_CAPS", RecordProperty(filter, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS,
                                                     KSPROPERTY_TYPE_GET, &caps)))
        return false;
    for (ULONG index = 0; index < caps.NumberOfInputs; ++index) {
        // Direction and index are inputs that select the pin described. The record starts afresh
        // on each turn, so no field of the previous pin carries over.
        KSPROPERTY_CROSSBAR_PININFO_S info{};
        info.Direction = KSPIN_DATAFLOW_IN;
        info.Index = index;
        // An input whose description is refused is skipped like one of another type. The first
        // input of the wanted type is taken.
        if (!NT_SUCCESS(RecordProperty(filter, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO,
                                       KSPROPERTY_TYPE_GET, &info)) ||
            info.PinType != wanted)
            continue;
        // The video input to the video output (0), its audio to the audio
        // output (1); each route read back as the decoder has it.
        if (!Route(filter, index, 0, "video", out)) return false;
        // 0xFFFFFFFF as the related pin means that the video input has no audio partner, so the
        // video route alone counts as success.
        if (info.RelatedPinIndex == 0xFFFFFFFFu) return true;
        return Route(filter, info.RelatedPinIndex, 1, "audio", out);
    }
    // This is the one failure blamed on the user's input; refused requests above return false and
    // leave *badInput alone.
    err << "ocqsim: --input: the crossbar has no " << input << " input\n";
    *badInput = true;
    return false;
}

bool TuneAnalog(KsFilter& filter, const ApplicationOptions& options, std::ostream& out) {
    out << "tune-analog " << options.analogHz << " Hz"
        << (options.standardName.empty() ? "" : " " + options.standardName) << ":\n";
    KSPROPERTY_TUNER_MODE_CAPS_S caps{};
    // The mode is an input of this request: the driver reports the capabilities of the mode named
    // here.
    caps.Mode = KSPROPERTY_TUNER_MODE_TV;
    const NTSTATUS capsStatus =
        RecordProperty(filter, PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS, KSPROPERTY_TYPE_GET, &caps);
    if (!Report(out, "MODE_CAPS", capsStatus)) return false;
    // The range is printed for the reader and not compared with the wanted frequency. Switching
    // back to std::dec matters because std::hex would stay in force for later numbers on the
    // stream.
    out << "    tuning range " << caps.MinFrequency << " to " << caps.MaxFrequency << " Hz in steps of "
        << caps.TuningGranularity << ", standards 0x" << std::hex << caps.StandardsSupported << std::dec << "\n";
    KSPROPERTY_TUNER_MODE_S mode{};
    if (!Report(out, "MODE get", RecordProperty(filter, PROPSETID_TUNER, KSPROPERTY_TUNER_MODE, KSPROPERTY_TYPE_GET,
                                                &mode)))
        return false;
    // The mode is written just when the tuner is not in TV mode already, so a tuner that is gets
    // one request fewer.
    if (mode.Mode != KSPROPERTY_TUNER_MODE_TV) {
        mode.Mode = KSPROPERTY_TUNER_MODE_TV;
        if (!Report(out, "MODE set TV", RecordProperty(filter, PROPSETID_TUNER, KSPROPERTY_TUNER_MODE,
                                                       KSPROPERTY_TYPE_SET, &mode)))
            return false;
    }
    // Without a named standard no request is sent, and the tuner keeps the one it has.
    if (!options.standardName.empty()) {
        KSPROPERTY_TUNER_STANDARD_S standard{};
        standard.Standard = options.standard;
        if (!Report(out, "STANDARD set " + options.standardName,
                    RecordProperty(filter, PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, KSPROPERTY_TYPE_SET,
                                   &standard)))
            return false;
    }
    KSPROPERTY_TUNER_FREQUENCY_S frequency{};
    frequency.Frequency = options.analogHz;
    frequency.TuningFlags = 1; // KS_TUNER_TUNING_EXACT
    // The frequency goes last, after mode and standard have been accepted, and its status is the
    // result of the whole tune.
    return Report(out, "FREQUENCY set " + std::to_string(options.analogHz) + " Hz",
                  RecordProperty(filter, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET,
                                 &frequency));
}

bool AnalogStats(KsFilter& filter, std::ostream& out) {
    KSPROPERTY_TUNER_STATUS_S status{};
    const NTSTATUS result =
        RecordProperty(filter, PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS, KSPROPERTY_TYPE_GET, &status);
    // The status is printed on failure alone; on success the figures take its place.
    if (!NT_SUCCESS(result)) return Report(out, "stats: STATUS", result);
    // The offset can lie on either side of the carrier, so it is printed signed: -1 and not
    // 4294967295.
    out << "stats: frequency " << status.CurrentFrequency << " Hz, strength " << status.SignalStrength
        << ", PLL offset " << static_cast<LONG>(status.PLLOffset) << ", busy " << status.Busy << "\n";
    return true;
}

// --- capture -------------------------------------------------------------------------

// The standard and lines of the analog decoder of a capture filter, read
// before a video format is chosen as a capture application reads them. The
// reads only help the choice: one the filter refuses is printed and leaves
// its part of the reading 0; a filter without the decoder set is skipped.
void ReadDecoder(KsFilter& filter, std::ostream& out, DecoderReading* reading) {
    KSPROPERTY_VIDEODECODER_S standard{};
    NTSTATUS status = RecordProperty(filter, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                                     KSPROPERTY_TYPE_GET, &standard);
    // This status is tested before Report sees it, so a filter without a decoder leaves no line in
    // the output and the reading stays untouched.
    if (status == STATUS_PROPSET_NOT_FOUND) return;
    if (Report(out, "decoder STANDARD get", status)) reading->standard = standard.Value;
    KSPROPERTY_VIDEODECODER_STATUS_S decoder{};
    status = RecordProperty(filter, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS,
                            KSPROPERTY_TYPE_GET, &decoder);
    if (Report(out, "decoder STATUS get", status)) {
        reading->lines = decoder.NumberOfLines;
        reading->locked = decoder.SignalLocked;
    }
    // With 32-bit fields at their longest the line takes 70 characters, so it fits the buffer with
    // its terminator.
    char text[96];
    std::snprintf(text, sizeof(text), "    decoder: standard 0x%x, %u lines, locked %u\n", reading->standard,
                  reading->lines, reading->locked);
    out << text;
}

// The header is read without a size test because PinRanges admits no range shorter than
// KSDATARANGE. Lists from elsewhere would have to keep that rule.
bool HasVideoRange(const std::vector<std::vector<UCHAR>>& ranges) {
    for (const auto& range : ranges)
        if (reinterpret_cast<const KSDATARANGE*>(range.data())->MajorFormat == KSDATAFORMAT_TYPE_VIDEO) return true;
    return false;
}

// The stream header the pin's frames carry: video frames a KS_FRAME_INFO,
// VBI frames a KS_VBI_FRAME_INFO (with their picture numbers and drop
// counts), others the plain header.
ULONG HeaderSizeFor(const KSDATAFORMAT& format) {
    // Uncompressed pictures carry the frame information; an MPEG video
    // elementary stream (its own specifier) takes the plain header.
    if (format.MajorFormat == KSDATAFORMAT_TYPE_VIDEO && (format.Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO ||
                                                          format.Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO2))
        return sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
    // Capture compares the result with the plain header size to learn whether a drop count follows
    // the header.
    if (format.MajorFormat == KSDATAFORMAT_TYPE_VBI) return sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
    return sizeof(KSSTREAM_HEADER);
}

// The size of one buffer: the BufferSize of a VBI format; for PCM audio,
// whose sample size is one sample of all channels, the pin's allocator
// framing; else the sample size of the format, or the framing.
ULONG FrameSizeFor(KsPin& pin, const std::vector<UCHAR>& format) {
    const auto* data = reinterpret_cast<const KSDATAFORMAT*>(format.data());
    if (data->MajorFormat == KSDATAFORMAT_TYPE_VBI && format.size() >= sizeof(KS_DATAFORMAT_VBIINFOHEADER)) {
        const auto* vbi = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(format.data());
        // A buffer size of 0 is not usable, so such a format goes on to the sample size and the
        // framing below.
        if (vbi->VBIInfoHeader.BufferSize) return vbi->VBIInfoHeader.BufferSize;
    }
    const bool audio = data->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    // For 16-bit stereo PCM the sample size is 4, which would make buffers of 4 bytes; audio
    // therefore goes on to the framing.
    if (data->SampleSize && !audio) return data->SampleSize;
    if (const ULONG framed = FramingFrameSize(pin)) return framed;
    // Used when neither the format nor the framing gives a size, so that a buffer is never queued
    // with size 0.
    return 65536;
}

// beforeRun, when given, runs with the pin paused (acquired, its port and
// clocks taken) before it runs: the digital tune of a receiver's graph. Its
// failure ends the capture.
bool Capture(KsFilter& filter, const ApplicationOptions& options, CaptureFile& file, std::ostream& out,
             std::ostream& err, bool* badInput, const std::function<bool()>& beforeRun = {}) {
    // The steps build on one another: the pin's ranges give a format, the format gives the writer
    // and the buffer sizes, and the pin is then created, started and drained. The output file is
    // committed at the very end, after the pin has stopped.
    out << "capture pin " << options.pin << ", " << options.frames << " frames to " << options.out << ":\n";
    ULONG pins = 0;
    if (!Report(out, "pin count", PinCount(filter, &pins))) return false;
    // Pins count from 0, so a filter with 2 pins has pins 0 and 1, and pin 2 is refused.
    if (options.pin >= pins) {
        err << "ocqsim: --capture: the filter has " << pins << " pin" << (pins == 1 ? "" : "s") << ", no pin "
            << options.pin << "\n";
        *badInput = true;
        return false;
    }
    // A read of a pin that takes data in is refused by the framework
    // (STATUS_INVALID_DEVICE_REQUEST): the capture needs an output pin.
    if (PinDataFlow(filter, options.pin) == KSPIN_DATAFLOW_IN) {
        err << "ocqsim: --capture: pin " << options.pin
            << " takes data in (an input pin); capture from an output pin (see --list)\n";
        *badInput = true;
        return false;
    }
    std::vector<std::vector<UCHAR>> ranges;
    if (!Report(out, "DATARANGES", PinRanges(filter, options.pin, &ranges))) return false;
    if (HasVideoRange(ranges)) {
        // The decoder has to be read before the intersections below, because FitVideoRanges uses
        // the reading to adjust the ranges they are asked with.
        DecoderReading decoder;
        ReadDecoder(filter, out, &decoder);
        FitVideoRanges(decoder, &ranges);
    }
    std::vector<UCHAR> format;
    NTSTATUS status = STATUS_NO_MATCH;
    // The first range that yields a format wins. When all are refused, the status of the last one
    // is reported.
    for (const auto& range : ranges) {
        status = Intersect(filter, options.pin, range, &format);
        if (NT_SUCCESS(status)) break;
    }
    // An empty list counts as bad input since the pin offers nothing to capture, whereas a refused
    // intersection is a failed request.
    if (!Report(out, "DATAINTERSECTION", ranges.empty() ? STATUS_NO_MATCH : status)) {
        if (ranges.empty()) err << "ocqsim: --capture: pin " << options.pin << " has no data ranges\n";
        *badInput = ranges.empty();
        return false;
    }
    std::unique_ptr<FrameWriter> writer = MakeFrameWriter(format.data(), format.size());
    // This reference points into the vector's bytes, so format must not be resized or reassigned
    // while it is in use.
    const auto& dataFormat = *reinterpret_cast<const KSDATAFORMAT*>(format.data());
    out << "    format " << RangeText(format) << " -> " << writer->Kind() << "\n";

    std::unique_ptr<KsPin> pin;
    // The format is copied into the application's memory, where the other request data of this
    // file is placed too.
    void* connection = filter.Owner().Allocate(format.size());
    std::memcpy(connection, format.data(), format.size());
    if (!Report(out, "create pin", filter.CreatePin(options.pin, connection, static_cast<ULONG>(format.size()), &pin)))
        return false;
    pin->ReuseCollectedBuffers(true);
    const ULONG frameSize = FrameSizeFor(*pin, format);
    const ULONG headerSize = HeaderSizeFor(dataFormat);
    // The callback tunes while the pin is paused. If it fails, the pin is stopped here, because
    // the common stop after the loop is not reached. Without a callback the pause request is
    // skipped and the pin goes straight to run.
    if (beforeRun) {
        if (!Report(out, "state PAUSE", pin->SetState(KSSTATE_PAUSE))) return false;
        if (!beforeRun()) {
            pin->SetState(KSSTATE_STOP);
            return false;
        }
    }
    if (!Report(out, "state RUN", pin->SetState(KSSTATE_RUN))) return false;
    constexpr unsigned kQueued = 8;
    // The pin is already running when its first buffers arrive. Eight are queued even for a
    // capture of fewer frames; the loop below ends on the frame count, not on an empty queue.
    if (!Report(out, "queue " + std::to_string(kQueued) + " buffers of " + std::to_string(frameSize) + " bytes",
                pin->QueueBuffers(kQueued, frameSize, headerSize)))
        return false;
    if (!writer->Begin(file)) {
        err << "ocqsim: cannot write " << options.out << "\n";
        return false;
    }

    const uint64_t heldBefore = platform::ClockHeldNs();
    const uint64_t start = platform::ClockNowNs();
    uint64_t nextProgress = start + 1000000000ull;
    uint64_t frames = 0, drops = 0, discontinuities = 0;
    // -1 marks that no frame has brought a drop count yet, since 0 is a valid count.
    LONGLONG firstDropCount = -1, lastDropCount = 0;
    bool ok = true, timedOut = false;
    while (frames < options.frames) {
        KsPin::Completed done;
        if (!pin->WaitCompleted(options.timeoutMs, &done)) {
            timedOut = true;
            break;
        }
        // A buffer completed with an error ends the capture and is not written or counted.
        if (!NT_SUCCESS(done.status)) {
            ok = Report(out, "frame " + std::to_string(frames), done.status);
            break;
        }
        const KSSTREAM_HEADER& header = done.Header();
        // The driver states how much of the buffer it used. The smaller of that and the buffer's
        // extent is written, so an oversized claim cannot read past the data.
        const size_t used = header.DataUsed < done.frameExtent ? header.DataUsed : done.frameExtent;
        if (!writer->Frame(file, done.data, used)) {
            err << "ocqsim: cannot write " << options.out << "\n";
            ok = false;
            break;
        }
        // The first frame is exempt, since a discontinuity at the start of a stream loses nothing
        // from the capture.
        if (frames > 0 && (header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY)) ++discontinuities;
        // The extended part is read just when the format calls for it and the returned header is
        // long enough to hold it.
        if (headerSize > sizeof(KSSTREAM_HEADER) && done.header.size() >= headerSize) {
            // KS_FRAME_INFO and KS_VBI_FRAME_INFO both put DropCount here.
            const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
            if (firstDropCount < 0) firstDropCount = info->DropCount;
            lastDropCount = info->DropCount;
        }
        ++frames;
        const uint64_t now = platform::ClockNowNs();
        // Progress goes out at most about once a second and not for the last frame, which has its
        // own summary. After a stall up to 3.4 s, one line is printed and the next is due at 4 s.
        if (now >= nextProgress && frames < options.frames) {
            const double seconds = double(now - start) / 1e9;
            char rate[32];
            std::snprintf(rate, sizeof(rate), "%.2f", seconds > 0 ? double(frames) / seconds : 0.0);
            err << "ocqsim: capture " << frames << " / " << options.frames << " frames, " << rate << " frames/s\n";
            while (nextProgress <= now) nextProgress += 1000000000ull;
        }
        // Buffers are topped up just as far as frames are still wanted. For 10 frames, 1 collected
        // and 7 outstanding make 8, so one more is queued; 3 collected and 7 outstanding make 10,
        // so none is.
        if (frames + pin->Outstanding() < options.frames) {
            const NTSTATUS queued = pin->QueueBuffers(1, frameSize, headerSize);
            if (!NT_SUCCESS(queued)) {
                ok = Report(out, "queue a buffer", queued);
                break;
            }
        }
    }
    // The driver's counter is preferred, and its last value is taken as the total, with a negative
    // one shown as 0. Frames without a counter fall back on the discontinuities seen.
    drops = firstDropCount >= 0 ? static_cast<uint64_t>(lastDropCount > 0 ? lastDropCount : 0) : discontinuities;
    // The pin is stopped and released however the loop ended. The status is kept until later, so
    // that a timeout or a failed frame is reported ahead of it.
    const NTSTATUS stop = pin->SetState(KSSTATE_STOP);
    pin.reset();
    // Returning before the commit is what leaves the output unwritten after a timeout, even when
    // some frames had arrived.
    if (timedOut) {
        out << "  no frame within " << options.timeoutMs << " ms after " << frames << " frames: capture cut, "
            << options.out << " not written\n";
        err << "ocqsim: the capture timed out after " << frames << " of " << options.frames << " frames\n";
        return false;
    }
    if (!ok) return false;
    if (!Report(out, "state STOP", stop)) return false;
    std::string error;
    // Commit runs only if the writer could finish. When the writer fails, error is still empty and
    // the general message is used.
    if (!writer->End(file) || !file.Commit(&error)) {
        err << "ocqsim: " << (error.empty() ? "cannot write " + options.out : error) << "\n";
        return false;
    }
    out << "captured " << frames << " frames, " << drops << " dropped, " << file.Bytes() << " bytes written to "
        << options.out << "\n";
    // The held time is given for the real clock alone, as the difference from the value taken
    // before the loop, with nanoseconds divided down to milliseconds.
    if (platform::ClockGetMode() == platform::ClockMode::Real)
        out << "clock: stood still " << (platform::ClockHeldNs() - heldBefore) / 1000000
            << " ms of the capture while the host kept its event thread from running\n";
    return true;
}

} // namespace

ApplicationOutcome RunApplication(const ApplicationOptions& options, platform::PnpDevice* device, CaptureFile* file,
                                  std::ostream& out, std::ostream& err) {
    const std::vector<CardFilter> filters = CardFilters(device);
    // Declared ahead of every filter below, so it is destroyed after them, on the early returns as
    // well.
    Application app(kApplicationProcess);
    out << "\n";
    if (options.list) ListFilters(filters, app, out);
    // With neither a filter nor a digital tune asked for, the listing was all there was to do.
    if (options.filter.empty() && !options.tuneDigital) return ApplicationOutcome::Ok;

    std::string refusal;
    // A negative result means that no filter was chosen and refusal says why; otherwise it is an
    // index from 0, printed with 1 added.
    const int chosen = ChooseFilter(options, filters, &refusal);
    if (chosen < 0) {
        err << "ocqsim: " << refusal << "\n";
        return ApplicationOutcome::BadInput;
    }
    const CardFilter& chosenFilter = filters[static_cast<size_t>(chosen)];
    out << "filter " << chosen + 1 << ": \"" << chosenFilter.name << "\"\n";
    std::unique_ptr<KsFilter> filter;
    if (!Report(out, "open", chosenFilter.link.empty() ? STATUS_OBJECT_NAME_NOT_FOUND
                                                       : KsFilter::Open(app, chosenFilter.link, &filter)))
        return ApplicationOutcome::Failed;

    bool ok = true, badInput = false;
    const bool analogTuner = HasCategory(chosenFilter, KSCATEGORY_TVTUNER);
    // --input on another filter of the path (its capture filter, say)
    // routes on the path's crossbar, which stays open for the run as it
    // would in an application's graph.
    std::unique_ptr<KsFilter> crossbar;
    if (ok && !options.input.empty()) {
        // A chosen filter that is itself a crossbar is routed directly; otherwise router moves to
        // the crossbar found below.
        KsFilter* router = filter.get();
        if (!HasCategory(chosenFilter, KSCATEGORY_CROSSBAR)) {
            // Candidates must share the card path and have a link to open. No test stops the
            // search at a match, so the last one in the list is used.
            const CardFilter* found = nullptr;
            for (const CardFilter& candidate : filters)
                if (candidate.path == chosenFilter.path && HasCategory(candidate, KSCATEGORY_CROSSBAR) &&
                    !candidate.link.empty())
                    found = &candidate;
            if (!found) {
                err << "ocqsim: --input routes on a crossbar filter; path " << chosenFilter.path << " of \""
                    << chosenFilter.name << "\" has none\n";
                return ApplicationOutcome::BadInput;
            }
            out << "crossbar of path " << chosenFilter.path << ": \"" << found->name << "\"\n";
            if (!Report(out, "open", KsFilter::Open(app, found->link, &crossbar))) return ApplicationOutcome::Failed;
            router = crossbar.get();
        }
        ok = RouteInput(*router, options.input, out, err, &badInput);
    }
    if (ok && options.tuneAnalog) {
        // The category is checked before any request goes out, so a wrong filter is bad input and
        // not a refused request.
        if (!analogTuner) {
            err << "ocqsim: --tune-analog tunes an analog TV tuner filter; \"" << chosenFilter.name << "\" is none\n";
            return ApplicationOutcome::BadInput;
        }
        ok = TuneAnalog(*filter, options, out);
    }
    const bool networkTuner = HasCategory(chosenFilter, KSCATEGORY_BDA_NETWORK_TUNER);
    const bool receiver = HasCategory(chosenFilter, KSCATEGORY_BDA_RECEIVER_COMPONENT);
    // --tune-digital on a receiver component builds the application's graph:
    // the network tuner of its path beside it, joined to it.
    std::unique_ptr<DigitalGraph> graph;
    // For a receiver this stays null until Build has opened the tuner, so tuneAndLock must not run
    // before that.
    KsFilter* tuner = networkTuner ? filter.get() : nullptr;
    std::string tunerName = chosenFilter.name;
    if (ok && options.tuneDigital) {
        if (!networkTuner && !receiver) {
            err << "ocqsim: --tune-digital tunes a network tuner filter or the graph of a receiver component "
                   "(digital capture or CAM filter); \""
                << chosenFilter.name << "\" is none\n";
            return ApplicationOutcome::BadInput;
        }
        if (receiver) {
            graph = std::make_unique<DigitalGraph>();
            ok = graph->Build(app, filters, chosenFilter, *filter, options, out, err, &badInput);
            // A standard that does not fit the receiver ends the run here; other failures of Build
            // carry on with ok false, which skips the remaining steps.
            if (badInput) return ApplicationOutcome::BadInput;
            if (ok) {
                tuner = &graph->Tuner();
                tunerName = graph->TunerName();
            }
        }
    }
    // The tune and the wait for lock, with the signal figures. A tune that
    // does not lock makes the exit code 1; a capture behind it still runs
    // (and gets nothing from an unlocked demodulator).
    bool notLocked = false;
    // The captures are references, so the lambda sees the tuner and name that the graph set, and
    // it must not outlive these locals.
    auto tuneAndLock = [&]() {
        bool applied = false, locked = false;
        if (!TuneNetworkTuner(*tuner, tunerName, options, out, &applied)) return false;
        const bool read = ReadSignal(*tuner, out, &locked);
        // A missing lock is recorded in notLocked and not returned as a failure. With the figures
        // readable the result is true, and a capture that waits on it goes ahead.
        if (!applied || !locked) {
            err << "ocqsim: --tune-digital " << options.digitalText << ": \"" << tunerName << "\" did not lock\n";
            notLocked = true;
        }
        return read;
    };
    // A receiver's capture tunes while its pin is paused: the pin has its
    // transport-stream port and clocks then, which some front ends need
    // before they tune.
    const bool tuneInCapture = ok && options.tuneDigital && receiver && options.capture && file;
    // A network tuner, or a receiver without a capture, tunes here at once; otherwise Capture
    // calls the same lambda while its pin is paused.
    if (ok && options.tuneDigital && !tuneInCapture) ok = tuneAndLock();
    if (ok && options.stats) {
        // A receiver has no statistics of its own here: they come from the tuner opened by the
        // digital tune, so --stats on it needs that tune.
        if (!analogTuner && !networkTuner && !(receiver && options.tuneDigital)) {
            err << "ocqsim: --stats reads a tuner filter; \"" << chosenFilter.name << "\" is none\n";
            return ApplicationOutcome::BadInput;
        }
        bool locked = false;
        // After --tune-digital the figures stand above already.
        if (analogTuner) ok = AnalogStats(*filter, out);
        else if (!options.tuneDigital) ok = ReadSignal(*filter, out, &locked);
    }
    if (ok && options.capture && file)
        ok = Capture(*filter, options, *file, out, err, &badInput,
                     tuneInCapture ? std::function<bool()>(tuneAndLock) : std::function<bool()>());
    // The graph goes first because it holds a pin of the receiver filter, which is released on the
    // next line.
    graph.reset();
    filter.reset();
    crossbar.reset();
    // Bad input is tested before ok, so a step that set both gets the more precise outcome and not
    // the general message.
    if (badInput) return ApplicationOutcome::BadInput;
    if (!ok) err << "ocqsim: a request of the application failed (see above)\n";
    // A tune without lock turns the outcome into a failure even when the requests and the capture
    // went through.
    return ok && !notLocked ? ApplicationOutcome::Ok : ApplicationOutcome::Failed;
}

} // namespace ocq::tools
