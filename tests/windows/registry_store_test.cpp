/*
 * Runs RegistryStore against the live registry under HKEY_CURRENT_USER, checking each side with
 * the raw Win32 API. The reading tests plant values of various types with the raw helpers and ask
 * the store for their text; the saving tests go the other way and compare type and bytes. The
 * fixture's tests share only a subkey path, which no test finds already created: a raw write or
 * the store's first save brings the key into being, and TearDown removes it. The last test stands
 * outside the fixture and uses the default-constructed store.
 */
#include "control/io/windows/registry_store.h"

#include <gtest/gtest.h>

#include "control/io/windows/win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using kvnt::io::RegistryStore;

// A key of its own per test run, written and read with the raw API and removed afterwards.
class RegistryStoreTest : public ::testing::Test {
protected:
    // Only composes the path. The key itself is not created, because the tests of a missing key
    // and of a first save need it absent. The process id separates runs that go on at the same
    // time.
    void SetUp() override {
        const std::string run =
            std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64());
        m_subkeyUtf8 = "Software\\kvnt-host-tests\\registry_store_" + run;
        m_subkey = std::wstring(m_subkeyUtf8.begin(), m_subkeyUtf8.end()); // ASCII only
    }
    void TearDown() override {
        // Takes nested keys such as \a\b along with the subkey. The result is ignored because a
        // test may never have created the key.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_subkey.c_str());
        // RegDeleteKeyW refuses a key that still has subkeys, so the shared parent survives while
        // another run's key is in it.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\kvnt-host-tests"); // only once no other run uses it
    }

    // Creates the key when it is missing. A failed ASSERT here leaves only this helper, and the
    // calling test carries on.
    void writeRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The registry counts bytes and the terminating zero belongs to the data: L"75" is stored as
    // (2 + 1) * 2 = 6 bytes.
    void writeString(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
        writeRaw(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    struct RawValue {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    // Queries twice, first without a buffer to learn the size, then for the data, and trims to the
    // size finally reported. The key is closed before the status is judged, so a missing value
    // leaks no handle.
    std::optional<RawValue> readRaw(const wchar_t* name) const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return std::nullopt;
        RawValue value;
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
            value.data.resize(size);
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return std::nullopt;
        return value;
    }
    // Opens and never creates, so asking does not change the answer.
    bool keyExists() const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // The bytes a REG_SZ holds for an ASCII text: UTF-16LE code units, then the terminating zero.
    static std::vector<BYTE> utf16Bytes(const std::string& ascii) {
        // The low byte comes first: "-1" becomes 2D 00 31 00 00 00.
        std::vector<BYTE> bytes;
        for (const char c : ascii) {
            bytes.push_back(static_cast<BYTE>(c));
            bytes.push_back(0);
        }
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    }

    // The same path in two encodings, wide for the raw API and UTF-8 for RegistryStore; both must
    // name one key.
    std::wstring m_subkey;
    std::string m_subkeyUtf8;
};

TEST_F(RegistryStoreTest, StringValuesComeBackAsTheirTexts) {
    // The saved texts a user may find there; which selection each makes is the caller's business.
    struct Case {
        const wchar_t* stored;
        const char* expected;
    };
    const Case cases[] = {
        {L"7", "7"},     {L"75", "75"}, {L"-1", "-1"},     {L"-5", "-5"},
        {L"abc", "abc"}, {L"", ""},     {L" 12x", " 12x"}, {L"\uFF11\uFF12", "\xEF\xBC\x91\xEF\xBC\x92"},
    };
    RegistryStore store(m_subkeyUtf8);
    // One store reads every case while the value changes beneath it, so a text remembered from an
    // earlier pass would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        writeString(L"Modbus_id", c.stored);
        EXPECT_EQ(store.text("Modbus_id"), std::optional<std::string>(c.expected));
    }
}

TEST_F(RegistryStoreTest, ValuesThatAreNotStringsGiveNothing) {
    const DWORD number = 7;
    const std::uint64_t wide = 7;
    const char bytes[] = "7"; // looks like a text, but is stored as raw bytes
    // The literal is split because "\02" would be read as a single octal escape. With the
    // literal's own zero it holds 1, 0, 2, 0, 0, the double zero that ends a REG_MULTI_SZ.
    const wchar_t list[] = L"1\0"
                           L"2\0";
    writeRaw(L"dword", REG_DWORD, &number, sizeof number);
    writeRaw(L"qword", REG_QWORD, &wide, sizeof wide);
    writeRaw(L"binary", REG_BINARY, bytes, sizeof bytes);
    writeRaw(L"list", REG_MULTI_SZ, list, sizeof list);
    writeRaw(L"none", REG_NONE, bytes, sizeof bytes);

    RegistryStore store(m_subkeyUtf8);
    for (const char* name : {"dword", "qword", "binary", "list", "none"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store.text(name), std::nullopt);
    }
}

TEST_F(RegistryStoreTest, ExpandableStringGivesTheExpandedText) {
    // Set in this process's own environment, where the expansion looks it up: %KVNT_TEST_INDEX%x
    // becomes 12x.
    ASSERT_TRUE(SetEnvironmentVariableW(L"KVNT_TEST_INDEX", L"12"));
    writeString(L"Modbus_com", L"%KVNT_TEST_INDEX%x", REG_EXPAND_SZ);
    // An unknown name stays as written, as ExpandEnvironmentStrings leaves it.
    writeString(L"unknown", L"%KVNT_TEST_NO_SUCH_VARIABLE%", REG_EXPAND_SZ);

    RegistryStore store(m_subkeyUtf8);
    EXPECT_EQ(store.text("Modbus_com"), std::optional<std::string>("12x"));
    EXPECT_EQ(store.text("unknown"), std::optional<std::string>("%KVNT_TEST_NO_SUCH_VARIABLE%"));
    // A null value deletes the variable, so later tests do not see it.
    SetEnvironmentVariableW(L"KVNT_TEST_INDEX", nullptr);
}

TEST_F(RegistryStoreTest, MissingKeyOrValueGivesNothing) {
    RegistryStore store(m_subkeyUtf8);
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
    EXPECT_FALSE(keyExists()) << "reading must not create the key";

    // Now the key exists but holds a different value, so the next miss is that of a value, not of
    // a key.
    writeString(L"Modbus_com", L"3");
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
    EXPECT_EQ(store.text("Modbus_com"), std::optional<std::string>("3"));
}

TEST_F(RegistryStoreTest, StringWithoutTerminatingZeroKeepsAllItsCharacters) {
    // Four bytes with no zero. A reader that always dropped the last unit as a terminator would
    // return "1".
    const wchar_t text[] = {L'1', L'2'};
    writeRaw(L"Modbus_id", REG_SZ, text, sizeof text);
    EXPECT_EQ(RegistryStore(m_subkeyUtf8).text("Modbus_id"), std::optional<std::string>("12"));
}

TEST_F(RegistryStoreTest, FirstSaveCreatesTheKeyWithAStringValue) {
    // Two levels below a subkey that does not exist yet, so a single save has to create the whole
    // chain.
    const std::string nested = m_subkeyUtf8 + "\\a\\b";
    ASSERT_FALSE(keyExists());
    ASSERT_TRUE(RegistryStore(nested).setText("Modbus_com", "-1"));

    const std::wstring nestedWide = m_subkey + L"\\a\\b";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nestedWide.c_str(), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD type = REG_NONE;
    BYTE data[64] = {};
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, L"Modbus_com", nullptr, &type, data, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The query has set size to the bytes it delivered, so the unused rest of the buffer stays out
    // of the comparison.
    EXPECT_EQ(std::vector<BYTE>(data, data + size), utf16Bytes("-1"));
}

TEST_F(RegistryStoreTest, SaveReplacesAValueOfAnotherTypeWithAString) {
    const DWORD number = 9;
    writeRaw(L"Modbus_id", REG_DWORD, &number, sizeof number);
    ASSERT_TRUE(RegistryStore(m_subkeyUtf8).setText("Modbus_id", "5"));

    const std::optional<RawValue> raw = readRaw(L"Modbus_id");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->data, utf16Bytes("5"));
}

TEST_F(RegistryStoreTest, SavedTextsReadBackThroughAnotherStore) {
    {
        // The block ends the first store's life before the second is made, so the texts can only
        // come from the registry.
        RegistryStore first(m_subkeyUtf8);
        ASSERT_TRUE(first.setText("Modbus_id", "5"));
        ASSERT_TRUE(first.setText("Modbus_com", "2"));
        ASSERT_TRUE(first.setText("Modbus_com", "19")); // the later save wins
    }
    RegistryStore second(m_subkeyUtf8);
    EXPECT_EQ(second.text("Modbus_id"), std::optional<std::string>("5"));
    EXPECT_EQ(second.text("Modbus_com"), std::optional<std::string>("19"));
}

TEST_F(RegistryStoreTest, NonAsciiTextsAreUtf8OnBothSides) {
    // U+7AEF U+53E3 in UTF-8 and UTF-16, whatever the console's code page is.
    const std::string utf8 = "\xE7\xAB\xAF\xE5\x8F\xA3";
    RegistryStore store(m_subkeyUtf8);
    ASSERT_TRUE(store.setText("\xE5\x90\x8D", utf8)); // value name U+540D

    const std::optional<RawValue> raw = readRaw(L"\u540D");
    ASSERT_TRUE(raw);
    // Each code unit low byte first: 7AEF gives EF 7A, 53E3 gives E3 53, then the zero.
    const std::vector<BYTE> expected = {0xEF, 0x7A, 0xE3, 0x53, 0x00, 0x00};
    EXPECT_EQ(raw->data, expected);
    EXPECT_EQ(store.text("\xE5\x90\x8D"), std::optional<std::string>(utf8));
}

TEST_F(RegistryStoreTest, TextsARegistryStringCannotHoldAreRefused) {
    RegistryStore store(m_subkeyUtf8);
    ASSERT_TRUE(store.setText("Modbus_id", "4"));
    // The explicit length 3 carries the embedded zero into the string; without it the text would
    // end after "1".
    EXPECT_FALSE(store.setText("Modbus_id", std::string("1\0"
                                                        "2",
                                                        3)))
        << "a zero would cut the text";
    EXPECT_FALSE(store.setText("Modbus_id", "\xFF")) << "not UTF-8";
    EXPECT_EQ(store.text("Modbus_id"), std::optional<std::string>("4")) << "the stored value stays";
    // A value name that is not UTF-8 also gives nothing when read.
    EXPECT_EQ(store.text("\xFF"), std::nullopt);
}

TEST_F(RegistryStoreTest, KeyThatCannotBeCreatedFailsQuietly) {
    // A volatile key takes no lasting subkey: RegCreateKeyEx answers ERROR_CHILD_MUST_BE_VOLATILE.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Closing the handle does not remove the volatile key; it stays as the parent for the save
    // below until TearDown.
    RegCloseKey(key);
    RegistryStore store(m_subkeyUtf8 + "\\child");
    EXPECT_FALSE(store.setText("Modbus_id", "1"));
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
}

// The program's own key. It is only touched in a throw-away registry (the wine prefix of the cross-build
// check), never in a user's real one.
TEST(RegistryStoreProgramKey, IsSoftwareKvntB2UnderTheCurrentUser) {
    // With no buffer the call returns the size needed including the zero, so "1" gives 2 and an
    // unset variable gives 0.
    if (GetEnvironmentVariableW(L"KVNT_SCRATCH_REGISTRY", nullptr, 0) == 0)
        GTEST_SKIP() << "set KVNT_SCRATCH_REGISTRY=1 to let this test write HKCU\\Software\\KVNT_B2";
    RegistryStore store;
    ASSERT_TRUE(store.setText("Modbus_id", "7"));
    ASSERT_TRUE(store.setText("Modbus_com", "3"));

    wchar_t data[16] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    // RRF_RT_ANY lets a value of another type through, so that the type check below is what
    // reports it.
    ASSERT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\KVNT_B2", L"Modbus_id", RRF_RT_ANY, &type, data, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(data), L"7");
    // The call overwrote size with the length of the first text, so the full capacity is restored
    // before the next query.
    size = sizeof data;
    ASSERT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\KVNT_B2", L"Modbus_com", RRF_RT_ANY, &type, data, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(data), L"3");
    // No fixture cleans up here, so the test deletes the program's key itself.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KVNT_B2");
}

} // namespace
