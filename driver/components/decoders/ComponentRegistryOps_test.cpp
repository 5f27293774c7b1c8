/*
 * Checks the subkey translation on its own and then the whole table against an in-memory registry.
 * The fixture builds a table for path 1 over the fake, so a component subkey should arrive there
 * ending in "\Path1" and "Parameters" unchanged. The fake keeps the values in maps and logs each
 * subkey it receives, which lets a test prove both where a value went and that a refused call
 * never got through.
 */
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace {
using namespace ocq;
using frame_test::PoolCheckedTest;

// Values by "subkey|name"; records the subkey of every call.
class FakeSettings : public CRegistrySettings {
public:
    // The table forwards none of its operations to the two absolute reads, so they only satisfy
    // the interface.
    RESULT ReadValueAbsolute(PCSTR, PCSTR, ULONG*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT ReadStringAbsolute(LONG, PCHAR, PCSTR, PCSTR, ULONG) override {
        return RES_NOT_SUPPORTED;
    }
    RESULT ReadDword(PCSTR name, ULONG* out, PCSTR subkey, ULONG def) override {
        Seen(subkey);
        *out = def;
        auto it = dwords.find(Key(subkey, name));
        if (it == dwords.end()) return RES_NO_RESOURCE;
        *out = it->second;
        return RES_OK;
    }
    RESULT ReadString(PCSTR name, PCHAR buffer, ULONG size, PCSTR subkey, PCSTR) override {
        Seen(subkey);
        auto it = strings.find(Key(subkey, name));
        if (it == strings.end()) return RES_NO_RESOURCE;
        snprintf(buffer, size, "%s", it->second.c_str());
        return RES_OK;
    }
    RESULT WriteDword(PCSTR name, ULONG value, PCSTR subkey) override {
        Seen(subkey);
        dwords[Key(subkey, name)] = value;
        return RES_OK;
    }
    RESULT WriteString(PCSTR name, PCSTR value, PCSTR subkey) override {
        Seen(subkey);
        strings[Key(subkey, name)] = value;
        return RES_OK;
    }

    std::map<std::string, ULONG> dwords;
    std::map<std::string, std::string> strings;
    std::vector<std::string> subkeys;

private:
    // Joins subkey and name, as in "Parameters|PowerSaveMode". The placeholder for null is needed
    // because a std::string cannot be built from a null pointer.
    static std::string Key(PCSTR subkey, PCSTR name) {
        return std::string(subkey ? subkey : "<none>") + "|" + name;
    }
    void Seen(PCSTR subkey) { subkeys.push_back(subkey ? subkey : "<none>"); }
};

TEST(ComponentRegistrySubkeyTest, ComponentSubkeysGetThePathSuffixParametersIsShared) {
    struct Case {
        const char* subkey;
        UCHAR path;
        const char* expected;
    };
    // Covers a nested key, index 0, a two-digit index, and two near misses of the shared name that
    // must still get a suffix.
    const Case cases[] = {
        {"VideoDecoder\\Tuner", 1, "VideoDecoder\\Tuner\\Path1"},
        {"VideoDecoder", 0, "VideoDecoder\\Path0"},
        {"AudioDecoder", 12, "AudioDecoder\\Path12"},
        {"Parameters", 1, "Parameters"},
        {"parameters", 1, "parameters\\Path1"}, // only the exact name is shared
        {"Parameters\\X", 2, "Parameters\\X\\Path2"},
    };
    for (const Case& c : cases) {
        char buffer[COMPONENT_REGISTRY_MAX_SUBKEY + 1];
        // Stops the test on a failure, so the comparison below never looks at a buffer without a
        // valid result.
        ASSERT_EQ(ComponentRegistry_PathSubkey(c.subkey, c.path, buffer, sizeof(buffer)), RES_OK);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(ComponentRegistrySubkeyTest, ASubkeyTooLongWithItsSuffixIsRefusedNotCut) {
    char buffer[COMPONENT_REGISTRY_MAX_SUBKEY + 1];
    // 254 characters plus the 6 of the suffix hit the limit exactly; one more makes 261 and must
    // fail.
    std::string fits(COMPONENT_REGISTRY_MAX_SUBKEY - 6, 'k'); // + "\Path1" = 260
    EXPECT_EQ(ComponentRegistry_PathSubkey(fits.c_str(), 1, buffer, sizeof(buffer)), RES_OK);
    EXPECT_EQ(strlen(buffer), COMPONENT_REGISTRY_MAX_SUBKEY);
    std::string tooLong = fits + "k";
    EXPECT_EQ(ComponentRegistry_PathSubkey(tooLong.c_str(), 1, buffer, sizeof(buffer)),
              RES_TOO_LONG);
    // The room given is honoured too.
    char small[8];
    // "Video\Path1" needs 12 characters with its terminator, and only 8 are given.
    EXPECT_EQ(ComponentRegistry_PathSubkey("Video", 1, small, sizeof(small)), RES_TOO_LONG);
    EXPECT_EQ(ComponentRegistry_PathSubkey(nullptr, 1, buffer, sizeof(buffer)), RES_NULL_ARG);
}

class ComponentRegistryTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        ASSERT_EQ(ComponentRegistry_Create(1, &settings, &ops), RES_OK);
    }
    void TearDown() override {
        // Released before the base class's TearDown, so that the table and its context are already
        // freed when that runs.
        ComponentRegistry_Release(ops);
        PoolCheckedTest::TearDown();
    }
    // A member of the fixture, so it is still alive when TearDown releases the table that points
    // to it.
    FakeSettings settings;
    ComponentRegistryOps* ops = nullptr;
};

TEST_F(ComponentRegistryTest, EveryOperationUsesThePathSubkey) {
    EXPECT_EQ(ops->WriteDword(ops, "Brightness", 140, "VideoDecoder\\Tuner"), RES_OK);
    ULONG value = 0;
    // The default of 128 differs from the stored 140, so a read from the wrong key would show up.
    EXPECT_EQ(ops->ReadDword(ops, "Brightness", &value, "VideoDecoder\\Tuner", 128), RES_OK);
    EXPECT_EQ(value, 140u);
    EXPECT_EQ(ops->WriteString(ops, "Name", "x", "Parameters"), RES_OK);
    char text[16] = {};
    EXPECT_EQ(ops->ReadString(ops, "Name", text, sizeof(text), "Parameters", ""), RES_OK);
    EXPECT_STREQ(text, "x");
    // One entry per call in call order: write and read of the DWORD, then write and read of the
    // string.
    EXPECT_EQ(settings.subkeys,
              (std::vector<std::string>{"VideoDecoder\\Tuner\\Path1", "VideoDecoder\\Tuner\\Path1",
                                        "Parameters", "Parameters"}));
    // Looks into the map directly, because a write and a read sharing the same wrong key would
    // still agree with each other.
    EXPECT_EQ(settings.dwords.count("VideoDecoder\\Tuner\\Path1|Brightness"), 1u);
}

TEST_F(ComponentRegistryTest, MissingValueWithWriteBackStoresTheDefault) {
    ULONG value = 0;
    // The read misses and its failure is returned, although the default has been written back by
    // then.
    EXPECT_NE(ComponentRegistry_ReadDwordWithWriteBack(ops, "PowerSaveMode", &value, "Parameters", 0),
              RES_OK);
    EXPECT_EQ(value, 0u);
    // Since at() throws for an absent key, this also proves that the entry was created.
    EXPECT_EQ(settings.dwords.at("Parameters|PowerSaveMode"), 0u);
    // A stored value other than the default shows that a successful read returns it and not the
    // default.
    settings.dwords["Parameters|PowerSaveMode"] = 1;
    EXPECT_EQ(ComponentRegistry_ReadDwordWithWriteBack(ops, "PowerSaveMode", &value, "Parameters", 0),
              RES_OK);
    EXPECT_EQ(value, 1u);
}

TEST_F(ComponentRegistryTest, MissingPartsAreRefused) {
    ULONG value = 5;
    EXPECT_EQ(ComponentRegistry_ReadDword(nullptr, "a", &value, "Parameters", 3), RES_NULL_ARG);
    // All members are null, so the call is refused for its missing context before any registry is
    // reached.
    ComponentRegistryOps empty{};
    EXPECT_EQ(ComponentRegistry_WriteDword(&empty, "a", 1, "Parameters"), RES_NULL_ARG);
    // 260 characters fit by themselves, but the suffix brings them to 266.
    std::string tooLong(COMPONENT_REGISTRY_MAX_SUBKEY, 'k');
    EXPECT_EQ(ops->ReadDword(ops, "a", &value, tooLong.c_str(), 3), RES_TOO_LONG);
    EXPECT_EQ(value, 3u); // the default, as for any failed read
    // Neither the refused calls nor the over-long read got as far as the registry.
    EXPECT_TRUE(settings.subkeys.empty());
    ComponentRegistryOps* out = nullptr;
    EXPECT_EQ(ComponentRegistry_Create(0, nullptr, &out), RES_NULL_ARG);
    EXPECT_EQ(ComponentRegistry_Create(0, &settings, nullptr), RES_NULL_ARG);
    // The first allocation, for the table, succeeds and has to be undone when the second one
    // fails.
    platform::PoolFailNthAllocation(2); // the context
    EXPECT_EQ(ComponentRegistry_Create(0, &settings, &out), RES_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
    ComponentRegistry_Release(nullptr);
}
} // namespace
