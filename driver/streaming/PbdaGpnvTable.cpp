/*
 * Supplies the default contents of the PBDA name/value table and the fixed texts that go with it.
 * Names are joined at compile time from a few prefixes, and one constant array pairs each name
 * with its default value. The accessors take an index and return pointers to static text, so a
 * caller that wants to change or free an entry must duplicate it first, as CPbdaService::FillTable
 * does. A second small array turns a survey level into a status string.
 */
#include "driver/streaming/PbdaGpnvTable.h"

#include "driver/tuning/TuningTypes.h"

// The prefixes rely on the compiler joining adjacent literals, so each stands directly before
// another u"" literal: MCE_VARIABLE u"OS Version" becomes
// "PBDA:/Microsoft.com/MediaCenter/NV/Variable/MCE/OS Version".
#define GPNV_VARIABLE u"PBDA:/NV/Variable/"
#define MCE_VARIABLE u"PBDA:" PBDA_MCE_NAMESPACE u"/NV/Variable/MCE/"
// Resource names are complete URLs under the tuner's own URL, because the service sends an entry's
// name as the page address when it asks for a dialog.
#define MCE_RESOURCE PBDA_TUNER_URL PBDA_MCE_NAMESPACE u"/Resource/"
#define NOTHING u"NOTHING"

// Ends at the question mark so that the bare parameter list follows, such as
// cmd=LFILE;filename=Setup.mcml. The identifier is in lower case here but partly upper case in
// PBDA_TUNER_URL, so a match has to ignore case.
const WCHAR PBDA_COMMAND_PREFIX[] = u"PBDA://2734dc82-774d-4daa-a5ad-2838b5a58127/GPNVSCMD.do?";
const WCHAR PBDA_ASSET_PREFIX[] = PBDA_TUNER_URL PBDA_MCE_NAMESPACE u"/NV/Variable/MCE/Assets/Base64Binary/";

// SetValue recognises the two MMI methods by comparing with these same constants, case included,
// so the table and the comparison cannot drift apart.
const WCHAR GPNV_NAME_SYSTEM_SETUP[] = u"PBDA:/NV/Method/System Setup";
const WCHAR GPNV_NAME_SYSTEM_DIAGNOSTICS[] = u"PBDA:/NV/Method/System Diagnostics";
const WCHAR GPNV_NAME_UNUSED_SETUP[] = u"PBDA:/NV/Method/UnUsed Setup";
const WCHAR GPNV_NAME_UNUSED_DIAGNOSTICS[] = u"PBDA:/NV/Method/UnUsed Diagnostics";

namespace {

struct GpnvDefault {
    PCWSTR name;
    PCWSTR value;
};

// The source types: one SourceType for the tuning space "DVB-T" with its
// head-end type, the DVB-T network type and the video source.
#define SOURCE_TYPES(headend)                                                                          \
    u"<SourceTypes><SourceType TuningSpace=\"DVB-T\">" headend                                         \
    u"<NetworkType>216C62DF-6D7F-4E9A-8571-05F14EDB766A</NetworkType>"                                 \
    u"<VideoSource>21d902d3-3912-4fe1-a0c9-2fece42efa51</VideoSource></SourceType></SourceTypes>"

const WCHAR kDvbtSourceTypes[] = SOURCE_TYPES(u"<HeadendType Id=\"DVBt\">Terrestrial antenna</HeadendType>");
const WCHAR kDmbthSourceTypes[] = SOURCE_TYPES(u"<HeadendType Id=\"DigitalAntenna\">Digital antenna</HeadendType>");

#define MCML_2006 u"http://schemas.microsoft.com/2006/mcml"
#define MCML_2008 u"http://schemas.microsoft.com/2008/mcml"

// A diagnostics-style page: a title, one line and its buttons.
#define MCML_PAGE(title, line, buttons)                                                                 \
    u"<Mcml xmlns=\"" MCML_2006 u"\" xmlns:cor=\"assembly://MSCorLib/System\">"                        \
    u"<UI Name=\"Page\"><Content><Panel Layout=\"VerticalFlow\">"                                       \
    u"<Text Content=\"" title u"\"/><Text Content=\"" line u"\"/>" buttons                              \
    u"</Panel></Content></UI></Mcml>"
// Both arguments must be u"" literals: MCML_BUTTON(u"Finish", u"0") yields a button with Text
// "Finish", Result "0" and Close "true".
#define MCML_BUTTON(label, result) u"<Button Text=\"" label u"\" Result=\"" result u"\" Close=\"true\"/>"

// The position of a row is its index, and the GPNV_ constants of the header point into it: source
// types at 20, the MMI methods at 22 and 23, the setup and diagnostics pages at 27 to 29. A row
// inserted in the middle shifts them all, and a row left out leaves a null name at the end.
const GpnvDefault kDefaults[GPNV_ENTRY_COUNT] = {
    {GPNV_VARIABLE u"Connector Id", u""},
    {GPNV_VARIABLE u"Device Id", u"D1AC3899-802C-4b13-9870-56B2F2CCB3A2"},
    {GPNV_VARIABLE u"Tuner Id", u"2734DC82-774D-4daa-A5AD-2838B5A58127"},
    {GPNV_VARIABLE u"Supported Languages", u"ENG-US,JPN-JP,DEU-DE,FRE-FR"},
    {GPNV_VARIABLE u"Firmware Version", u""},
    {GPNV_VARIABLE u"MSD Type", u""},
    {GPNV_VARIABLE u"MSD Version", u"0.99.01"},
    {GPNV_VARIABLE u"Manufacturer", u""},
    {GPNV_VARIABLE u"Model Name", u""},
    {GPNV_VARIABLE u"Model Number", u""},
    {GPNV_VARIABLE u"Serial Number", u"1.0.0.4"},
    {GPNV_VARIABLE u"Tuner Types", u"216C62DF-6D7F-4E9A-8571-05F14EDB766A"},
    {GPNV_VARIABLE u"Configured Tuner Types", u""},
    {GPNV_VARIABLE u"PBDA Version", u""},
    {GPNV_VARIABLE u"Postal Code", u"47891"},
    {MCE_VARIABLE u"OS Version", NOTHING},
    {MCE_VARIABLE u"MCML Version", NOTHING},
    {MCE_VARIABLE u"Tuning Space Branding Logo", NOTHING},
    {MCE_VARIABLE u"Extended Guide Types", NOTHING},
    {MCE_VARIABLE u"Closed Captioning Format", NOTHING},
    {MCE_VARIABLE u"Source Types", kDvbtSourceTypes},
    {GPNV_VARIABLE u"ISDB BCAS Id bug", u"K391,5827-6194-3752-9163-4275"},
    {GPNV_NAME_SYSTEM_SETUP, u""},
    {GPNV_NAME_SYSTEM_DIAGNOSTICS, u""},
    {GPNV_VARIABLE u"RESERVED_DYNAMIC", u"0"},
    {MCE_RESOURCE u"testpage.html",
     u"<html><body><p>The tuner's MMI test page.</p>"
     u"<button onclick=\"location.href='MoreInfo.html'\">More Info</button>"
     u"<button onclick=\"window.close()\">Close</button></body></html>"},
    {MCE_RESOURCE u"moreinfo.html",
     u"<html><body><p>The Start Up and Unicode Text pages exist only when their files are present.</p>"
     u"<button onclick=\"location.href='StartUp.html'\">Start Up</button>"
     u"<button onclick=\"location.href='Unicode.html'\">Unicode Text</button>"
     u"<button onclick=\"window.close()\">Close</button></body></html>"},
    {MCE_RESOURCE u"Setup.mcml",
     u"<Mcml xmlns=\"" MCML_2008 u"\"><UI Name=\"Setup\"><Rules><Rule><Actions>"
     u"<Navigate Source=\"PBDA://2734dc82-774d-4daa-a5ad-2838b5a58127/GPNVSCMD.do?cmd=LFILE;filename=Setup.mcml\"/>"
     u"</Actions></Rule></Rules></UI></Mcml>"},
    {MCE_RESOURCE u"Diagnostics.mcml",
     MCML_PAGE(u"Tuner diagnostics", u"No diagnostics page is installed.", MCML_BUTTON(u"Finish", u"0"))},
    {MCE_RESOURCE u"DiagnosticsReady.mcml",
     MCML_PAGE(u"Tuner diagnostics", u"The diagnostics are ready.",
               MCML_BUTTON(u"Cancel", u"2") MCML_BUTTON(u"Finish", u"0"))},
    {MCE_RESOURCE u"testpage.mcml",
     MCML_PAGE(u"Live TV test page", u"The tuner shows this page over live TV.", MCML_BUTTON(u"Finish", u"0"))},
};

// Each row holds five characters and a terminator. The last row repeats "0.900", so the string
// never reaches "1.000".
const WCHAR kStatusStrings[11][6] = {u"0.000", u"0.100", u"0.200", u"0.300", u"0.400", u"0.500",
                                     u"0.600", u"0.700", u"0.800", u"0.900", u"0.900"};

} // namespace

PCWSTR GpnvDefaultName(ULONG index) { return index < GPNV_ENTRY_COUNT ? kDefaults[index].name : nullptr; }

PCWSTR GpnvDefaultValue(ULONG index, ULONG standard) {
    if (index >= GPNV_ENTRY_COUNT) return nullptr;
    // The table row itself holds the DVB-T text, so DMB-TH is the one standard that needs a case;
    // any other value of standard falls through to the row.
    if (index == GPNV_SOURCE_TYPES && standard == TUNER_STANDARD_DMBTH) return kDmbthSourceTypes;
    return kDefaults[index].value;
}

// Levels past the table are clamped to the last row: 12 becomes 10 and gives "0.900", while 3
// gives "0.300".
PCWSTR MmiStatusString(ULONG level) { return kStatusStrings[level > 10 ? 10 : level]; }
