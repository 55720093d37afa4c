// The settings store over the registry itself, under a key of the tests' own below
// HKEY_CURRENT_USER\Software\Tavrenik that is removed again after each test.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "base/windows/file_api.h"
#include "settings/form_settings.h"
#include "settings/registry.h"

namespace kolvard::settings {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of FormSettings. Inside the unnamed namespace below it would not be found.
void PrintTo(const FormSettings& s, std::ostream* os) {
  *os << "{ExcelFile \"" << s.excelFile << "\", ExcelSheet \"" << s.excelSheet << "\", ExcelHeaders \""
      << s.excelHeaders << "\", ExcelHeaderRow \"" << s.excelHeaderRow << "\", WinTop " << s.winTop << ", WinLeft "
      << s.winLeft << ", EmptyLimit " << s.emptyLimit << ", Link \"" << s.link << "\"}";
}

namespace {

// Parent of the tests' key, relative to HKEY_CURRENT_USER. Other programs' keys may lie in it, so
// TearDown must not delete it unconditionally.
constexpr wchar_t kCompanyKey[] = L"Software\\Tavrenik";

// A value as the registry holds it.
struct RawValue {
  DWORD type = REG_NONE;
  // The bytes exactly as stored, including a text's terminating NUL if it has one.
  std::vector<BYTE> data;
};

// Copies the characters as they are and adds no NUL, so a case decides itself how its text ends. A
// wchar_t has two bytes on Windows: "abc" with its NUL gives 8 bytes.
RawValue Utf16Value(DWORD type, std::wstring_view text) {
  RawValue value{type, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
  value.data.assign(bytes, bytes + text.size() * sizeof(wchar_t));
  return value;
}
// Callers append L'\0' to a std::wstring, because a view made from a plain literal would end
// before the NUL.
RawValue Sz(std::wstring_view textWithNul) { return Utf16Value(REG_SZ, textWithNul); }
// Takes the number's bytes in memory order, lowest first: 300 is 0x012C and gives 2c 01 00 00.
RawValue Dword(DWORD n) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&n);
  return RawValue{REG_DWORD, std::vector<BYTE>(bytes, bytes + 4)};
}

class RegistryTest : public ::testing::Test {
 protected:
  // A name no program of the user's has: the tests' process id in it.
  const std::string baseName_ = "kolvard-test-" + std::to_string(::GetCurrentProcessId());
  // Built from baseName_, so it must stay declared after it: members are initialised in the order
  // of declaration.
  const std::wstring keyPath_ = std::wstring(kCompanyKey) + L"\\" + win::Wide(baseName_);

  // Runs after failed tests too. The result of deleting the tree is ignored, since a test may not
  // have created the key.
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, keyPath_.c_str());
    // The company's key goes too when nothing else is in it.
    HKEY company = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kCompanyKey, 0, KEY_READ, &company) != ERROR_SUCCESS) return;
    // Both start at 1, so only a query that succeeded can make the key look empty.
    DWORD keys = 1, values = 1;
    const bool empty = ::RegQueryInfoKeyW(company, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr,
                                          nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       keys == 0 && values == 0;
    ::RegCloseKey(company);
    // RegDeleteKeyW refuses a key with subkeys but would delete one that holds values, so both
    // counts had to be zero.
    if (empty) ::RegDeleteKeyW(HKEY_CURRENT_USER, kCompanyKey);
  }

  // Opens the key for reading only, which never creates it. Any failure to open counts as absent.
  bool KeyExists() const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
  }

  // Writes past the code under test, so a case can plant types and lengths that SaveSettings would
  // not produce. The key is created if it is missing.
  void Store(const std::wstring& name, const RawValue& value) const {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The result is kept and checked after the handle is closed, because a failing ASSERT_EQ
    // returns from the function at once.
    const LONG result = ::RegSetValueExW(key, name.c_str(), 0, value.type, value.data.data(),
                                         static_cast<DWORD>(value.data.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS);
  }

  // Gives nullopt both for a missing key and for a missing value. Tests that dereference the
  // result directly rely on the value having been stored.
  std::optional<RawValue> Query(const std::wstring& name) const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    RawValue value;
    DWORD size = 0;
    // With no buffer this call only reports the type and the size in bytes. The second call then
    // fetches the data into a buffer of that size.
    LONG result = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
      value.data.resize(size);
      result = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    }
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS) return std::nullopt;
    return value;
  }

  // A missing key also counts as 0, so a test that means "exists but is empty" has to check
  // KeyExists as well.
  DWORD ValueCount() const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD values = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr);
    ::RegCloseKey(key);
    return values;
  }
};

TEST_F(RegistryTest, SavedSettingsLoadBackWithTheRegistrysOwnTypes) {
  // The fields are filled by position, the three numbers being WinTop, WinLeft and EmptyLimit. The
  // texts are UTF-8: C3 85 and C3 A4 must arrive in the registry as the single UTF-16 units 00C5
  // and 00E4.
  const FormSettings saved{"C:\\Users\\\xC3\x85sa\\R\xC3\xA4kning.xlsx",
                           "Orders",
                           "Customer no.",
                           "3",
                           -20,
                           1500,
                           5,
                           "https://crm.example/c?id=%s"};
  SaveSettings(baseName_, saved);

  FormSettings loaded;
  // LoadSettings returns one message for each value it could not use, so an empty list means that
  // all were accepted.
  EXPECT_EQ(LoadSettings(baseName_, loaded), std::vector<std::string>{});
  EXPECT_EQ(loaded, saved);

  // Read back through the registry itself: the five texts as REG_SZ in UTF-16 with one NUL,
  // the three numbers as 4-byte REG_DWORD.
  const struct {
    const wchar_t* name;
    // Type and bytes are both compared. The negative WinTop shows the number format: -20 is stored
    // as 0xFFFFFFEC.
    RawValue expected;
  } raw[] = {
      {L"ExcelFile", Sz(std::wstring(L"C:\\Users\\\u00C5sa\\R\u00E4kning.xlsx") + L'\0')},
      {L"ExcelSheet", Sz(std::wstring(L"Orders") + L'\0')},
      {L"ExcelHeaders", Sz(std::wstring(L"Customer no.") + L'\0')},
      {L"ExcelHeaderRow", Sz(std::wstring(L"3") + L'\0')},
      {L"WinTop", Dword(static_cast<DWORD>(-20))},
      {L"WinLeft", Dword(1500)},
      {L"EmptyLimit", Dword(5)},
      {L"Link", Sz(std::wstring(L"https://crm.example/c?id=%s") + L'\0')},
  };
  for (const auto& value : raw) {
    const std::optional<RawValue> stored = Query(value.name);
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(stored.has_value()) << win::Utf8(value.name);
    EXPECT_EQ(stored->type, value.expected.type) << win::Utf8(value.name);
    EXPECT_EQ(stored->data, value.expected.data) << win::Utf8(value.name);
  }
  // The loop looks only for names it knows. The count also catches a value stored under some other
  // name.
  EXPECT_EQ(ValueCount(), 8u);
}

TEST_F(RegistryTest, AMissingKeyIsCreatedEmptyAndTheDefaultsStay) {
  // Makes sure that the key found further down was created by LoadSettings and not left from
  // before.
  ASSERT_FALSE(KeyExists());
  FormSettings loaded;
  EXPECT_EQ(LoadSettings(baseName_, loaded), std::vector<std::string>{});
  EXPECT_EQ(loaded, FormSettings{});
  EXPECT_TRUE(KeyExists());
  // Loading creates the key but stores no defaults in it. They are written only by SaveSettings.
  EXPECT_EQ(ValueCount(), 0u);

  // Saved from the defaults: the first start's eight values.
  SaveSettings(baseName_, loaded);
  EXPECT_EQ(Query(L"WinTop")->data, Dword(94).data);
  EXPECT_EQ(Query(L"WinLeft")->data, Dword(296).data);
  EXPECT_EQ(Query(L"EmptyLimit")->data, Dword(128).data);
  EXPECT_EQ(Query(L"ExcelHeaders")->data, Sz(std::wstring(L"1") + L'\0').data);
  EXPECT_EQ(Query(L"Link")->data, Sz(std::wstring(L"http://") + L'\0').data);
  // An empty text is stored as a lone NUL, two bytes, and not as a value without data.
  EXPECT_EQ(Query(L"ExcelFile")->data, Sz(std::wstring(1, L'\0')).data);
}

// One set of values planted in the registry and what loading them must give.
struct StoredCase {
  const char* name;
  // Stored byte for byte, so NULs are spelled out. In StringCutAtItsFirstNul the length 6 is
  // passed because the constructor would otherwise stop at the first NUL and lose "S2".
  std::vector<std::pair<std::wstring, RawValue>> values;
  // Fields not named in a case keep their defaults, which is also what a rejected value must leave
  // behind. Dwords are read as signed numbers, so 0x80000000 is INT_MIN. Missing high bytes count
  // as zero: 2c 01 is 1 * 256 + 44 = 300.
  FormSettings expected;
  // The wording depends on size as well as type. Counting one per character, "abc" with its NUL is
  // 4 long and gets the message about the type, as the four binary bytes do. "abcd" makes 5 and
  // gets "Failed to get data", the same as a dword of five bytes.
  std::vector<std::string> messages;
};

class StoredValuesTest : public RegistryTest, public ::testing::WithParamInterface<StoredCase> {};

// A value that cannot be used costs only itself: its field keeps the default, a message names it,
// and the others still load.
TEST_P(StoredValuesTest, LoadsWhatIsStoredAndNamesWhatIsNotUsable) {
  for (const auto& [name, value] : GetParam().values) Store(name, value);
  FormSettings loaded;
  EXPECT_EQ(LoadSettings(baseName_, loaded), GetParam().messages);
  EXPECT_EQ(loaded, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredValuesTest,
    ::testing::Values(
        StoredCase{"OnlyLink", {{L"Link", Sz(std::wstring(L"x%s") + L'\0')}}, {.link = "x%s"}, {}},
        StoredCase{"ExtremeNumbers",
                   {{L"WinTop", Dword(0x80000000u)}, {L"WinLeft", Dword(0x7FFFFFFFu)}, {L"EmptyLimit", Dword(0)}},
                   {.winTop = INT_MIN, .winLeft = INT_MAX, .emptyLimit = 0},
                   {}},
        StoredCase{"ExpandStringNotExpanded",
                   {{L"ExcelFile", Utf16Value(REG_EXPAND_SZ, std::wstring(L"%USERPROFILE%\\a.xlsx") + L'\0')}},
                   {.excelFile = "%USERPROFILE%\\a.xlsx"},
                   {}},
        StoredCase{
            "StringCutAtItsFirstNul", {{L"ExcelSheet", Sz(std::wstring(L"S1\0S2\0", 6))}}, {.excelSheet = "S1"}, {}},
        StoredCase{"NoDataOfAnyTypeIsEmptyText",
                   {{L"ExcelHeaders", RawValue{REG_DWORD, {}}}, {L"Link", RawValue{REG_BINARY, {}}}},
                   {.excelHeaders = "", .link = ""},
                   {}},
        StoredCase{
            "ShortDwordIsItsLowBytes", {{L"EmptyLimit", RawValue{REG_DWORD, {0x2c, 0x01}}}}, {.emptyLimit = 300}, {}},
        StoredCase{"WinTopShortString",
                   {{L"WinTop", Sz(std::wstring(L"abc") + L'\0')}, {L"WinLeft", Dword(10)}},
                   {.winLeft = 10},
                   {"Invalid data type for 'WinTop'"}},
        StoredCase{"WinTopLongString",
                   {{L"WinTop", Sz(std::wstring(L"abcd") + L'\0')}},
                   {},
                   {"Failed to get data for 'WinTop'"}},
        StoredCase{"WinLeftFiveBytes",
                   {{L"WinLeft", RawValue{REG_DWORD, {1, 0, 0, 0, 0}}}},
                   {},
                   {"Failed to get data for 'WinLeft'"}},
        StoredCase{"EmptyLimitBinary",
                   {{L"EmptyLimit", RawValue{REG_BINARY, {5, 0, 0, 0}}}},
                   {},
                   {"Invalid data type for 'EmptyLimit'"}},
        StoredCase{"ExcelFileNumberAmongGoodValues",
                   {{L"ExcelFile", Dword(7)},
                    {L"ExcelSheet", Sz(std::wstring(L"Orders") + L'\0')},
                    {L"Link", Sz(std::wstring(L"y") + L'\0')}},
                   {.excelSheet = "Orders", .link = "y"},
                   {"Invalid data type for 'ExcelFile'"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Plants a text where a number belongs and a number where a text belongs. Saving must replace the
// type together with the data, or the next load would report both values again.
TEST_F(RegistryTest, SavingReplacesValuesOfTheWrongType) {
  Store(L"WinTop", Sz(std::wstring(L"abc") + L'\0'));
  Store(L"Link", Dword(1));
  SaveSettings(baseName_, FormSettings{});
  EXPECT_EQ(Query(L"WinTop")->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(Query(L"Link")->type, static_cast<DWORD>(REG_SZ));
  FormSettings loaded;
  EXPECT_EQ(LoadSettings(baseName_, loaded), std::vector<std::string>{});
  EXPECT_EQ(loaded, FormSettings{});
}

// Only ERegistryException is caught, so any other exception ends the test as a failure.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST_F(RegistryTest, TheRegistryClassOpensOnlyWhatItMayAndNeedsAnOpenKey) {
  TRegistry registry;
  // The leading backslash makes the path start at the root, here HKEY_CURRENT_USER. KeyExists then
  // confirms that the refused call created nothing.
  EXPECT_FALSE(registry.OpenKey("\\" + win::Utf8(keyPath_), false));
  EXPECT_FALSE(KeyExists());
  ASSERT_TRUE(registry.OpenKey("\\Software\\Tavrenik", true));
  ASSERT_TRUE(registry.OpenKey(baseName_, true));  // below the open key
  EXPECT_EQ(registry.CurrentPath(), "Software\\Tavrenik\\" + baseName_);
  // Stays empty here, as no settings file is involved that could be unreadable.
  EXPECT_TRUE(registry.FileProblem().empty());
  EXPECT_FALSE(registry.ValueExists("Link"));
  EXPECT_EQ(registry.ReadString("Link"), "");
  EXPECT_EQ(Message([&] { registry.ReadInteger("WinTop"); }), "Failed to get data for 'WinTop'");
  registry.WriteString("Link", "x");
  EXPECT_TRUE(registry.ValueExists("link"));  // names ignore letter case
  EXPECT_EQ(registry.ReadString("LINK"), "x");

  // Link is still stored after this. The lookups and writes below fail only because the object no
  // longer has a key open.
  registry.CloseKey();
  EXPECT_EQ(registry.CurrentPath(), "");
  EXPECT_FALSE(registry.ValueExists("Link"));
  EXPECT_EQ(Message([&] { registry.WriteString("Link", "y"); }), "Failed to set data for 'Link'");
  EXPECT_EQ(Message([&] { registry.WriteInteger("WinTop", 1); }), "Failed to set data for 'WinTop'");
  // The doubled backslash leaves a name of no characters between Software and x, which is refused
  // even when creation is allowed.
  EXPECT_FALSE(registry.OpenKey("\\Software\\\\x", true));  // an empty name
}

}  // namespace
}  // namespace kolvard::settings
