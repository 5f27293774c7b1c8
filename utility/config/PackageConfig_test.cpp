/*
 * Checks ReadConfig and ParseDriverVer on the simulated system that SimFixture provides. The
 * PackageConfigRead tests build an ini text, usually from kRequired, store it with Write in the
 * 64-bit driver folder, and compare the resulting record. The shared config member is read into
 * several times in some tests, which also shows that an earlier read does not disturb a later one.
 * The expected dates hold only for a local time of UTC+9.
 */
#include "utility/config/PackageConfig.h"

#include "platform/win32/testing/SimFixture.h"

#include <gmock/gmock.h>

namespace {

using namespace ocq::win32;
using ::testing::ElementsAre;

// The required values plus Log, and no lists. It ends with a line break, so tests can append
// further sections directly.
const char kRequired[] =
    "[Setting]\r\n"
    "Log=2\r\n"
    "Title=Capture Card Driver\r\n"
    "Product=Capture Card\r\n"
    "DriverVer=03/15/2010,2.0.0.1\r\n"
    "[Installer]\r\n"
    "Param=/q /se\r\n"
    "[Uninstaller]\r\n"
    "Param=/q\r\n";

class PackageConfigRead : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // The trailing backslash is needed, because ReadConfig appends the driver folder's name
        // without adding a separator.
        config.BaseFolder = u"C:\\Temp\\kvTempInst-5\\";
    }
    // config.ini of the 64-bit package (the default system runs under WOW64).
    void Write(const std::string& text) { SimWriteFile(config.BaseFolder + u"Driver64\\config.ini", text); }
    // TRUE selects "Driver64", the folder that Write fills; the two must stay in step.
    bool Read() { return ReadConfig(&config, TRUE); }

    PackageConfig config;
};

TEST_F(PackageConfigRead, RequiredValuesInOrder) {
    Write(kRequired);
    ASSERT_TRUE(Read());
    EXPECT_EQ(config.LogMode, 2);
    EXPECT_EQ(config.Title, u"Capture Card Driver");
    EXPECT_EQ(config.Product, u"Capture Card");
    // The number is 14682 days and 15 hours after the epoch, that is 15:00 UTC on 14 March, which
    // is midnight of the 15th nine hours ahead.
    EXPECT_EQ(config.DriverVer.date, 1268578800) << "local midnight of 15 March 2010 in UTC+9";
    EXPECT_EQ(config.DriverVer.version, u"2.0.0.1");
    EXPECT_EQ(config.InstallerParam, u"/q /se");
    EXPECT_EQ(config.UninstallerParam, u"/q");
    EXPECT_TRUE(config.DeviceIds.empty() && config.DriverFiles.empty() && config.DeviceTags.empty());

    // The 32-bit package lives in "Driver".
    PackageConfig x86;
    x86.BaseFolder = config.BaseFolder;
    // No file was written to that folder, so every lookup gives its default and Title, the first
    // required value, is the one reported.
    EXPECT_FALSE(ReadConfig(&x86, FALSE));
    EXPECT_EQ(x86.FailedKey, u"Title");
}

TEST_F(PackageConfigRead, AMissingRequiredValueStopsTheReading) {
    std::string text = kRequired;
    // Cuts the last section off the text. The device list added after it is valid, so an empty
    // DeviceIds shows that the reading stopped earlier.
    text.erase(text.find("[Uninstaller]"));
    Write(text + "[DeviceID]\r\nDevice1=PCI\\VEN_1234\r\n");
    EXPECT_FALSE(Read());
    EXPECT_EQ(config.FailedSection, u"Uninstaller");
    EXPECT_EQ(config.FailedKey, u"Param");
    EXPECT_EQ(config.LogMode, 2) << "Log is read first and kept";
    EXPECT_EQ(config.InstallerParam, u"/q /se");
    EXPECT_TRUE(config.DeviceIds.empty()) << "no list is read";

    // The text "-9999" equals the default that ReadValue passes, so a Title that is present counts
    // as missing. The failure names must also replace those of the first read.
    Write("[Setting]\r\nLog=1\r\nTitle=-9999\r\n");
    EXPECT_FALSE(Read());
    EXPECT_EQ(config.FailedKey, u"Title");
}

TEST_F(PackageConfigRead, AnEmptyInstallerParamIsAccepted) {
    std::string text = kRequired;
    // 12 is the length of "Param=/q /se". The key stays in the file without a value, which must
    // not be taken for a missing one.
    text.replace(text.find("Param=/q /se"), 12, "Param=");
    Write(text);
    ASSERT_TRUE(Read());
    EXPECT_EQ(config.InstallerParam, u"");
}

TEST_F(PackageConfigRead, ListsEndAtTheFirstMissingNumber) {
    // Device4 is absent, so Device5 is never reached. DeviceTag2 has no DeviceDesc2, so the pair
    // list ends after the first pair. Device1 and Device2 show that entries are stored with their
    // letter case unchanged.
    Write(std::string(kRequired) +
          "[DeviceID]\r\nDevice1=PCI\\VEN_1AF4\r\nDevice2=pci\\ven_1af4&dev_1\r\nDevice3=X\r\nDevice5=late\r\n"
          "[RescanDevice]\r\nDevice1=PCI\\VEN_1AF4\r\n"
          "[DeviceName]\r\nDeviceTag1=Tag1\r\nDeviceDesc1=Desc One\r\nDeviceTag2=Tag2\r\nDeviceDesc3=x\r\n"
          "[Driver]\r\nDriver1=OCQelHCap.sys\r\n"
          "[Component]\r\nCmpnt1=ocqcap.dll\r\nCmpnt2=ocqprop.ax\r\n");
    ASSERT_TRUE(Read());
    EXPECT_THAT(config.DeviceIds, ElementsAre(u"PCI\\VEN_1AF4", u"pci\\ven_1af4&dev_1", u"X"));
    EXPECT_THAT(config.RescanDeviceIds, ElementsAre(u"PCI\\VEN_1AF4"));
    EXPECT_THAT(config.DeviceTags, ElementsAre(u"Tag1"));
    EXPECT_THAT(config.DeviceDescs, ElementsAre(u"Desc One"));
    EXPECT_THAT(config.DriverFiles, ElementsAre(u"OCQelHCap.sys"));
    EXPECT_THAT(config.ComponentFiles, ElementsAre(u"ocqcap.dll", u"ocqprop.ax"));
}

TEST_F(PackageConfigRead, ListsStopAtTheirMaximum) {
    std::string text = std::string(kRequired) + "[Component]\r\n";
    // One entry more than kMaxComponentFiles. The 201st is ignored and does not make the read
    // fail.
    for (int i = 1; i <= 201; ++i) text += "Cmpnt" + std::to_string(i) + "=f" + std::to_string(i) + ".dll\r\n";
    Write(text);
    ASSERT_TRUE(Read());
    EXPECT_EQ(config.ComponentFiles.size(), 200u);
    EXPECT_EQ(config.ComponentFiles.back(), u"f200.dll");
}

TEST_F(PackageConfigRead, LongValuesKeepTheirFirst999Characters) {
    std::string text = kRequired;
    // 25 is the length of the whole original Title line. Of the 1200 characters, 999 fit in the
    // buffer beside the terminator.
    text.replace(text.find("Title=Capture Card Driver"), 25, "Title=" + std::string(1200, 'T'));
    Write(text);
    ASSERT_TRUE(Read());
    EXPECT_EQ(config.Title, std::u16string(999, u'T'));
}

TEST_F(PackageConfigRead, Utf16AndCodePageFilesReadAlike) {
    const std::u16string title = u"\x30ad\x30e3\x30d7\x30c1\x30e3";
    std::string text = kRequired;
    // Ten bytes in the system's code page, two for each of the five characters in title.
    text.replace(text.find("Title=Capture Card Driver"), 25, "Title=\x83\x4c\x83\x83\x83\x76\x83\x60\x83\x83");
    Write(text);
    ASSERT_TRUE(Read());
    EXPECT_EQ(config.Title, title);

    std::u16string wide = u"[Setting]\r\nTitle=" + title +
                          u"\r\nProduct=P\r\nDriverVer=1/2/2011,1.0\r\n[Installer]\r\nParam=\r\n"
                          u"[Uninstaller]\r\nParam=\r\n";
    // The byte order mark identifies the file as little-endian UTF-16, so the loop below writes
    // the low byte of each character first.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : wide) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    Write(bytes);
    // A fresh record, so that the title cannot be left over from the code page read.
    PackageConfig utf16;
    utf16.BaseFolder = config.BaseFolder;
    ASSERT_TRUE(ReadConfig(&utf16, TRUE));
    EXPECT_EQ(utf16.Title, title);
}

TEST_F(PackageConfigRead, UnsafeEntriesAreRefusedByName) {
    // Each row holds a section, its lines and the key that must be blamed. Rows with two lines
    // start with a valid entry, to show that the check goes on past the first. The value of
    // "Device2=  " counts as empty because the profile call strips the blanks.
    struct Case {
        const char* section;
        const char* entry;
        const char16_t* key;
    } cases[] = {
        {"DeviceID", "Device1=", u"Device1"},
        {"DeviceID", "Device1=PCI\\VEN_1\r\nDevice2=  ", u"Device2"},
        {"Driver", "Driver1=..\\..\\x.sys", u"Driver1"},
        {"Driver", "Driver1=a.sys\r\nDriver2=sub/b.sys", u"Driver2"},
        {"Driver", "Driver1=C:x.sys", u"Driver1"},
        {"Driver", "Driver1=..", u"Driver1"},
        {"Component", "Cmpnt1=*.dll", u"Cmpnt1"},
        {"Component", "Cmpnt1=", u"Cmpnt1"},
        {"RescanDevice", "Device1=PCI\\VEN_1 /r", u"Device1"},
        {"RescanDevice", "Device1=PCI\\\"x", u"Device1"},
        {"RescanDevice", "Device1=*", u"Device1"},
    };
    for (const auto& c : cases) {
        Write(std::string(kRequired) + "[" + c.section + "]\r\n" + c.entry + "\r\n");
        EXPECT_FALSE(Read()) << c.entry;
        // Widens the section name character by character, which is enough for plain ASCII names.
        EXPECT_EQ(config.FailedSection, std::u16string(c.section, c.section + strlen(c.section)));
        EXPECT_EQ(config.FailedKey, c.key) << c.entry;
    }
}

using ParseDriverVerText = SimFixture;

TEST_F(ParseDriverVerText, DatesAndVersions) {
    // The date and the version have separate columns because a refused date does not suppress the
    // version. For 02/31/2010 the expected value is midnight of 3 March.
    struct Case {
        const char16_t* text;
        bool valid;
        __time64_t date;
        const char16_t* version;
    } cases[] = {
        {u"03/15/2010,2.0.0.1", true, 1268578800, u"2.0.0.1"},
        {u"03/15/2010, 2.0.0.1", true, 1268578800, u" 2.0.0.1"},
        {u" 3/15/2010,x", true, 1268578800, u"x"},
        {u"02/31/2010,1", true, 1267542000, u"1"}, // normalised into March
        {u"03/15/2010", false, 0, u""},
        {u"13/01/2010,1", false, 0, u"1"},
        {u"03/32/2010,1", false, 0, u"1"},
        {u"03/15/1899,1", false, 0, u"1"},
        {u"01/01/1970,1", false, 0, u"1"}, // local midnight lies before the epoch in UTC+9
        {u"garbage", false, 0, u""},
        {u"", false, 0, u""},
    };
    for (const auto& c : cases) {
        DriverVersionInfo info;
        // A value no case expects, so a date of 0 proves that ParseDriverVer reset the record.
        info.date = 99;
        EXPECT_EQ(ParseDriverVer(c.text, &info), c.valid);
        EXPECT_EQ(info.date, c.date);
        EXPECT_EQ(info.version, c.version);
    }
}

} // namespace
