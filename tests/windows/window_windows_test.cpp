// kolvard.exe as the user meets it: the program started as a process of its own, its
// window found among the desktop's windows and driven through window messages, the way
// clicks and keys reach it. Every wait is bounded: a message to a busy window times out
// and is tried again, and a test that waits too long fails instead of hanging.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xlsx_builder.h"
#include "ui/windows/fxl_layout.h"

namespace kolvard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s;
constexpr auto kOperationTimeout = 120s;
constexpr UINT kMessageTimeoutMs = 2000;
constexpr const wchar_t* kSettingsKey = L"Software\\Tavrenik\\kolvard";

std::wstring Utf16(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring(); }
std::string Utf8(const std::wstring& wide) {
  const std::u8string text = fs::path(wide).u8string();
  return std::string(text.begin(), text.end());
}

// Polls `ready` until it holds or `timeout` has passed.
template <typename Ready>
bool WaitFor(Ready ready, std::chrono::steady_clock::duration timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A message to another process's window, answered or given up after a while.
bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  DWORD_PTR answer = 0;
  const LRESULT sent = ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kMessageTimeoutMs, &answer);
  result = static_cast<LRESULT>(answer);
  return sent != 0;
}

std::optional<std::string> TryText(HWND window) {
  LRESULT length = 0;
  if (!Send(window, WM_GETTEXTLENGTH, 0, 0, length)) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  LRESULT got = 0;
  if (!Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), got)) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return Utf8(text);
}

std::string Text(HWND window) {
  std::optional<std::string> text;
  WaitFor([&] { return (text = TryText(window)).has_value(); }, kOperationTimeout);
  return text.value_or("<no answer>");
}

void SetText(HWND window, const std::string& text) {
  const std::wstring wide = Utf16(text);
  LRESULT result = 0;
  WaitFor([&] { return Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), result); },
          kOperationTimeout);
}

std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return Utf8(name);
}

struct Found {
  DWORD process;
  std::wstring title;
  HWND window = nullptr;
};

// A visible dialog window of the process, with this caption when one is given.
HWND FindDialog(DWORD process, const std::wstring& title) {
  Found found{process, title};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& f = *reinterpret_cast<Found*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        if (owner != f.process || !::IsWindowVisible(window) || std::wstring(name) != L"#32770") return TRUE;
        if (!f.title.empty()) {
          wchar_t caption[256] = {};
          ::GetWindowTextW(window, caption, 256);
          if (f.title != caption) return TRUE;
        } else if (::GetDlgItem(window, IDC_EFILENAME) == nullptr) {
          return TRUE;
        }
        f.window = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.window;
}

class Kolvard {
 public:
  Kolvard() {
    std::wstring line = L"\"" + fs::path(KOLVARD_WINDOW_BINARY).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process_);
    if (started_) WaitFor([&] { return (window_ = FindDialog(process_.dwProcessId, L"")) != nullptr; }, kStartTimeout);
  }
  ~Kolvard() {
    if (!started_) return;
    if (::WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(process_.hProcess, 1);
    ::WaitForSingleObject(process_.hProcess, 10000);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }

  HWND Window() const { return window_; }
  HWND Control(int id) const { return ::GetDlgItem(window_, id); }
  DWORD ThreadId() const { return process_.dwThreadId; }
  std::string Status() const { return Text(Control(IDC_PSTATUS)); }

  // A click as the button sends it to the window.
  void Click(int id) {
    // The status line is emptied first, so that the click's closing status is told apart
    // from the one before.
    SetText(Control(IDC_PSTATUS), "");
    ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Control(id)));
  }

  // The status once it starts with `prefix`; what it shows when the wait gives up.
  std::string WaitForStatus(const std::string& prefix) {
    std::string status;
    WaitFor(
        [&] {
          const std::optional<std::string> text = TryText(Control(IDC_PSTATUS));
          if (text) status = *text;
          return text && text->rfind(prefix, 0) == 0;
        },
        kOperationTimeout);
    return status;
  }

  // The error box the window shows: its text; it is then closed with its button.
  std::string TakeErrorBox() {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindDialog(process_.dwProcessId, L"KOLVARD")) != nullptr; }, kOperationTimeout)) {
      return "<no error box>";
    }
    // The text of a message box is its static control 0xFFFF.
    const std::string text = Text(::GetDlgItem(box, 0xFFFF));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    WaitFor([&] { return !::IsWindow(box); }, kOperationTimeout);
    return text;
  }
  bool ErrorBoxShown() const { return FindDialog(process_.dwProcessId, L"KOLVARD") != nullptr; }

  std::vector<std::string> Items(int id) const {
    HWND box = Control(id);
    std::vector<std::string> items;
    LRESULT count = 0;
    if (!Send(box, CB_GETCOUNT, 0, 0, count)) return {"<no answer>"};
    for (LRESULT i = 0; i < count; ++i) {
      LRESULT length = 0;
      Send(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0, length);
      std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
      LRESULT got = 0;
      Send(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()), got);
      text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      items.push_back(Utf8(text));
    }
    return items;
  }

  // Closes the window as its close box does; the process's exit code, or -1 when it does
  // not end in time.
  long Close() {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kOperationTimeout).count();
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(wait)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  HWND window_ = nullptr;
};

void ForgetSettings() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey); }

struct StoredValue {
  DWORD type = REG_NONE;
  std::string text;
  std::int32_t number = 0;
};

std::optional<StoredValue> Stored(const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  StoredValue value;
  BYTE data[4096] = {};
  DWORD size = sizeof data;
  const LONG status = ::RegQueryValueExW(key, name, nullptr, &value.type, data, &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  if (value.type == REG_DWORD) {
    std::memcpy(&value.number, data, sizeof value.number);
  } else {
    value.text = Utf8(std::wstring(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t)).c_str());
  }
  return value;
}

// The hyperlink addresses written into the package's worksheet relationships.
std::string WorksheetRelationships(const fs::path& workbook) {
  std::string all;
  for (const auto& [name, bytes] : ReadZipEntries(workbook)) {
    if (name.rfind("xl/worksheets/_rels/", 0) == 0) all += bytes;
  }
  return all;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(WindowOnWindows, FirstStartShowsTheFormAndAnOrderlyCloseSavesTheEightValues) {
  ForgetSettings();
  Kolvard kolvard;
  ASSERT_NE(kolvard.Window(), nullptr) << "kolvard.exe shows no window";
  HWND window = kolvard.Window();

  struct Expected {
    int id;
    const char* kind;
    const char* text;
    RECT place;  // left, top, right, bottom in the client area
  };
  const Expected controls[] = {
      {IDC_LFILENAME, "Static", "1. Choose excelfile to hyperlink:", {8, 8, 247, 26}},
      {IDC_EFILENAME, "Edit", "", {8, 32, 409, 58}},
      {IDC_BBOPEN, "Button", "&Browse...", {416, 32, 521, 62}},
      {IDC_LABEL1, "Static", "2. Connect to excelfile", {8, 72, 174, 90}},
      {IDC_BCONNECT, "Button", "Connect...", {152, 96, 297, 121}},
      {IDC_L2, "Static", "3. Choose sheet and column", {8, 128, 222, 146}},
      {IDC_LFLIK, "Static", "Sheet:", {8, 152, 58, 170}},
      {IDC_LRUB, "Static", "Columnheading:", {152, 152, 273, 170}},
      {IDC_LRAD, "Static", "Row:", {304, 152, 344, 170}},
      {IDC_CBFLIK, "ComboBox", "", {8, 176, 141, 202}},
      {IDC_CBRUB, "ComboBox", "1", {152, 176, 297, 202}},
      {IDC_ERUB, "Edit", "1", {304, 176, 350, 202}},
      {IDC_L3, "Static", "4. Edit link, %s is substituted with column value", {8, 208, 360, 226}},
      {IDC_EHREF, "Edit", "http://", {8, 232, 521, 258}},
      {IDC_BRUB, "Button", "5. Go...", {8, 280, 521, 310}},
      {IDC_PSTATUS, "Static", "", {0, 316, 525, 334}},
  };
  for (const Expected& e : controls) {
    SCOPED_TRACE(e.text);
    HWND control = kolvard.Control(e.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(ClassOf(control), e.kind);
    EXPECT_EQ(Text(control), e.text);
    RECT place{};
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, e.place.left);
    EXPECT_EQ(place.top, e.place.top);
    // Labels size themselves to their text in the font the system draws.
    const bool label = std::string(e.kind) == "Static" && e.id != IDC_PSTATUS;
    if (label) {
      EXPECT_GT(place.right, place.left);
      continue;
    }
    EXPECT_EQ(place.right, e.place.right);
    // A combo box's own height is its edit field's; the list drops below it.
    if (std::string(e.kind) != "ComboBox") {
      EXPECT_EQ(place.bottom, e.place.bottom);
    }
  }
  for (const int id : {IDC_CBFLIK, IDC_CBRUB}) {
    EXPECT_EQ(::GetWindowLongPtrW(kolvard.Control(id), GWL_STYLE) & 3, CBS_DROPDOWN);
    EXPECT_EQ(::GetWindowLongPtrW(kolvard.Control(id), GWL_STYLE) & CBS_SORT, 0);
  }
  RECT client{};
  ::GetClientRect(window, &client);
  EXPECT_EQ(client.right, 525);
  EXPECT_EQ(client.bottom, 334);
  RECT outer{};
  ::GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 296);
  EXPECT_EQ(outer.top, 94);
  EXPECT_EQ(Text(window), "Hyperlink excel columns v1.0.1.1");

  // Tab visits the controls in the form's order, not the screen's, and comes round again.
  const int order[] = {IDC_EFILENAME, IDC_BBOPEN, IDC_EHREF,    IDC_ERUB,     IDC_BRUB,
                       IDC_CBFLIK,    IDC_CBRUB,  IDC_BCONNECT, IDC_EFILENAME};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_EQ(::GetNextDlgTabItem(window, kolvard.Control(order[i]), FALSE), kolvard.Control(order[i + 1]))
        << "after control " << order[i];
  }
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  ASSERT_TRUE(::GetGUIThreadInfo(kolvard.ThreadId(), &focus));
  EXPECT_EQ(focus.hwndFocus, kolvard.Control(IDC_EFILENAME));

  // The border is sizeable, and the status line stays along the bottom edge, whole width.
  ::SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top + 60,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT status{};
  ASSERT_TRUE(WaitFor(
      [&] {
        ::GetWindowRect(kolvard.Control(IDC_PSTATUS), &status);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&status), 2);
        return status.right == 625;
      },
      kStartTimeout));
  EXPECT_EQ(status.left, 0);
  EXPECT_EQ(status.top, 334 + 60 - 18);
  EXPECT_EQ(status.bottom, 334 + 60);
  ::SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  ASSERT_EQ(kolvard.Close(), 0);
  const struct {
    const wchar_t* name;
    DWORD type;
    const char* text;
    std::int32_t number;
  } values[] = {
      {L"ExcelFile", REG_SZ, "", 0},       {L"ExcelSheet", REG_SZ, "", 0},  {L"ExcelHeaders", REG_SZ, "1", 0},
      {L"ExcelHeaderRow", REG_SZ, "1", 0}, {L"WinTop", REG_DWORD, "", 94},  {L"WinLeft", REG_DWORD, "", 296},
      {L"EmptyLimit", REG_DWORD, "", 128}, {L"Link", REG_SZ, "http://", 0},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(Utf8(v.name));
    const std::optional<StoredValue> stored = Stored(v.name);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, v.type);
    EXPECT_EQ(stored->text, v.text);
    EXPECT_EQ(stored->number, v.number);
  }
}

TEST(WindowOnWindows, ConnectAndGoLinkTheColumnAndEveryRefusalEndsInItsBox) {
  ForgetSettings();
  TempDir folder;
  const fs::path workbook = folder / "orders.xlsx";
  WriteXlsx(workbook, OrdersWorkbook());
  const std::string before = ReadFileBytes(workbook);
  const std::string name = Utf8(workbook.wstring());

  Kolvard kolvard;
  ASSERT_NE(kolvard.Window(), nullptr);
  SetText(kolvard.Control(IDC_EFILENAME), name);
  // Letter case apart, the name of the second sheet.
  SetText(kolvard.Control(IDC_CBFLIK), "ORDERS");
  kolvard.Click(IDC_BCONNECT);
  EXPECT_EQ(kolvard.WaitForStatus("Connected to: "), "Connected to: Orders");
  EXPECT_EQ(kolvard.Items(IDC_CBFLIK), (std::vector<std::string>{"Intro", "Orders"}));
  EXPECT_EQ(kolvard.Items(IDC_CBRUB), (std::vector<std::string>{"Name", "Code"}));
  EXPECT_EQ(Text(kolvard.Control(IDC_CBRUB)), "Name");

  // The system's exact-string search finds "code" as the heading "Code": column B.
  SetText(kolvard.Control(IDC_CBRUB), "code");
  SetText(kolvard.Control(IDC_EHREF), "https://example.org/item?c=%s");
  kolvard.Click(IDC_BRUB);
  EXPECT_EQ(kolvard.WaitForStatus("Hyperlinked column: "), "Hyperlinked column: code");
  EXPECT_FALSE(kolvard.ErrorBoxShown());
  const std::string links = WorksheetRelationships(workbook);
  for (const char* cell : {"c=A-1\"", "c=C3\"", "c=D4\"", "c=E5\"", "c=42\""}) {
    EXPECT_EQ(Occurrences(links, cell), 1U) << cell << " in " << links;
  }
  EXPECT_EQ(Occurrences(links, "https://example.org/item?c="), 8U) << links;
  EXPECT_EQ(Occurrences(links, "old.example"), 0U) << links;
  const std::string linked = ReadFileBytes(workbook);
  // Kept for a reader on the build machine's side (scripts/test-windows.sh) when asked.
  if (const char* keep = std::getenv("KOLVARD_WINDOW_TEST_KEEP")) {
    fs::create_directories(keep);
    fs::copy_file(workbook, fs::path(keep) / "window-orders.xlsx", fs::copy_options::overwrite_existing);
  }

  // A template the rule refuses: the box names the specifier, nothing is saved.
  SetText(kolvard.Control(IDC_EHREF), "https://example.org/%d");
  kolvard.Click(IDC_BRUB);
  EXPECT_EQ(kolvard.TakeErrorBox(), "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(kolvard.WaitForStatus("Hyperlinking stopped"), "Hyperlinking stopped, not saved: code");
  EXPECT_EQ(ReadFileBytes(workbook), linked);

  // Go on a file that is not the connected workbook.
  const std::string other = Utf8((folder / "other.xlsx").wstring());
  SetText(kolvard.Control(IDC_EFILENAME), other);
  kolvard.Click(IDC_BRUB);
  EXPECT_EQ(kolvard.TakeErrorBox(), "Connect first: '" + other + "' is not the connected workbook '" + name + "'");
  EXPECT_EQ(kolvard.WaitForStatus("Connected to: "), "Connected to: " + name);

  // Connect on a missing file, and on a workbook only a spreadsheet application edits.
  kolvard.Click(IDC_BCONNECT);
  EXPECT_EQ(kolvard.TakeErrorBox(), "Cannot open workbook '" + other + "': the file does not exist");
  EXPECT_EQ(kolvard.WaitForStatus("Not connected: "), "Not connected: " + other);
  const fs::path old = folder / "old.xls";
  {
    // The compound file's signature is what marks an .xls workbook.
    std::ofstream(old, std::ios::binary) << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)
                                         << std::string(504, '\0');
  }
  SetText(kolvard.Control(IDC_EFILENAME), Utf8(old.wstring()));
  kolvard.Click(IDC_BCONNECT);
  const std::string refusal = kolvard.TakeErrorBox();
  EXPECT_NE(refusal.find(".xls"), std::string::npos) << refusal;
  EXPECT_EQ(kolvard.WaitForStatus("Not connected: "), "Not connected: " + Utf8(old.wstring()));

  ASSERT_EQ(kolvard.Close(), 0);
  const std::optional<StoredValue> sheet = Stored(L"ExcelSheet");
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->text, "Orders");
  const std::optional<StoredValue> heading = Stored(L"ExcelHeaders");
  ASSERT_TRUE(heading.has_value());
  EXPECT_EQ(heading->text, "code");
  EXPECT_NE(before, linked);
}

// Sheet "Long" with the heading "Code" above `codes` codes.
void WriteCodes(const fs::path& workbook, int codes) {
  std::vector<std::vector<std::string>> rows{{"Code"}};
  for (int i = 1; i <= codes; ++i) rows.push_back({"code " + std::to_string(i)});
  WriteXlsx(workbook, {{"Long", rows}});
}

// Connects the window to `workbook` and presses Go; returns once the pass has begun.
void StartPass(Kolvard& kolvard, const fs::path& workbook) {
  ASSERT_NE(kolvard.Window(), nullptr);
  SetText(kolvard.Control(IDC_EFILENAME), Utf8(workbook.wstring()));
  kolvard.Click(IDC_BCONNECT);
  ASSERT_EQ(kolvard.WaitForStatus("Connected to: "), "Connected to: Long");
  kolvard.Click(IDC_BRUB);
  ASSERT_EQ(kolvard.WaitForStatus("Hyperlinking: ").rfind("Hyperlinking: code", 0), 0U);
}

TEST(WindowOnWindows, EscapeStopsAPassUnsavedAndShowsNoBox) {
  ForgetSettings();
  TempDir folder;
  const fs::path workbook = folder / "long.xlsx";
  WriteCodes(workbook, 20000);
  const std::string before = ReadFileBytes(workbook);

  Kolvard kolvard;
  ASSERT_NO_FATAL_FAILURE(StartPass(kolvard, workbook));
  // The key as it reaches the focused box; the window's message pump turns it into Cancel.
  ::PostMessageW(kolvard.Control(IDC_EFILENAME), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  ::PostMessageW(kolvard.Control(IDC_EFILENAME), WM_KEYUP, VK_ESCAPE, 0xC0010001);
  EXPECT_EQ(kolvard.WaitForStatus("Hyperlinking stopped by Escape"), "Hyperlinking stopped by Escape, not saved: Code");
  EXPECT_FALSE(kolvard.ErrorBoxShown());
  EXPECT_EQ(ReadFileBytes(workbook), before);
  ASSERT_EQ(kolvard.Close(), 0);
}

TEST(WindowOnWindows, AClosingRequestedDuringAPassTakesEffectAfterIt) {
  ForgetSettings();
  TempDir folder;
  const fs::path workbook = folder / "long.xlsx";
  WriteCodes(workbook, 5000);

  Kolvard kolvard;
  ASSERT_NO_FATAL_FAILURE(StartPass(kolvard, workbook));
  // The pass runs to its end and saves; then the window closes and the program ends.
  ASSERT_EQ(kolvard.Close(), 0);
  const std::string links = WorksheetRelationships(workbook);
  EXPECT_EQ(Occurrences(links, "Target=\"http://"), 5000U);
  const std::optional<StoredValue> file = Stored(L"ExcelFile");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->text, Utf8(workbook.wstring()));
}

TEST(WindowOnWindows, BrowseOpensTheSystemsFileDialogWithItsTitleAndFilter) {
  ForgetSettings();
  Kolvard kolvard;
  ASSERT_NE(kolvard.Window(), nullptr);
  SetText(kolvard.Control(IDC_EFILENAME), "C:\\nowhere\\book.xlsx");
  // Alt+B, as it reaches the focused box: the "&" of "&Browse..." presses the button.
  ::PostMessageW(kolvard.Control(IDC_EFILENAME), WM_SYSCHAR, L'b', 0x20300001);
  DWORD process = 0;
  ::GetWindowThreadProcessId(kolvard.Window(), &process);
  HWND dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dialog = FindDialog(process, L"Get excel-file to hyperlink")) != nullptr; },
                      kOperationTimeout));
  // The file-type box of the system's dialog (cmb1).
  HWND types = ::GetDlgItem(dialog, 0x470);
  ASSERT_NE(types, nullptr);
  LRESULT length = 0;
  ASSERT_TRUE(Send(types, CB_GETLBTEXTLEN, 0, 0, length));
  std::wstring filter(static_cast<std::size_t>(length) + 1, L'\0');
  LRESULT got = 0;
  Send(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(filter.data()), got);
  filter.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(Utf8(filter), "Excel-files (*.xl*)");
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitFor([&] { return !::IsWindow(dialog); }, kOperationTimeout));
  EXPECT_EQ(Text(kolvard.Control(IDC_EFILENAME)), "C:\\nowhere\\book.xlsx");
  ASSERT_EQ(kolvard.Close(), 0);
}

}  // namespace
}  // namespace kolvard::test
