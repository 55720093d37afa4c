/*
 * Drives a main window made from a dialog template: small adapters present its controls as text
 * and combo boxes to the operations object, which does the work behind the buttons. Messages go
 * from Run, or from ProcessMessages during an operation, through DialogProc to Handle, which calls
 * the button handlers. Operations run on the window's own thread, so Handle can be entered again
 * while one is under way, and a close asked for then waits in closePending_ until Finish.
 * CreateComponents must come before FormCreate, because loading the settings goes through host_
 * and operations_. The settings are written on WM_DESTROY, while the controls still exist to be
 * read.
 */
#include "ui/windows/fxl.h"

#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "base/ulib.h"
#include "base/utf8.h"
#include "base/windows/file_api.h"
#include "settings/form_settings.h"
#include "ui/windows/fxl_layout.h"

namespace kolvard {

namespace {

std::string TextOf(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The reported length may exceed the real one, so the string is cut to the count actually
  // copied; this also drops the room kept for the terminator.
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
  return win::Utf8(text);
}

void SetTextOf(HWND window, const std::string& text) {
  ::SetWindowTextW(window, win::Wide(EscapeInvalidUtf8(text)).c_str());
}

class EditBox : public TextBox {
 public:
  explicit EditBox(HWND edit) : edit_(edit) {}
  std::string Text() const override { return TextOf(edit_); }
  void SetText(const std::string& text) override { SetTextOf(edit_, text); }

 private:
  // Not owned: the dialog destroys its child controls together with itself.
  HWND edit_;
};

// The system's editable drop-down box. Emptying its list empties its edit field too, so
// the text is put back: the boxes keep their text whatever happens to the list.
class DropDownBox : public ComboBox {
 public:
  explicit DropDownBox(HWND box) : box_(box) {}
  std::string Text() const override { return TextOf(box_); }
  void SetText(const std::string& text) override { SetTextOf(box_, text); }
  void ClearItems() override {
    const std::wstring text = win::Wide(Text());
    ::SendMessageW(box_, CB_RESETCONTENT, 0, 0);
    ::SetWindowTextW(box_, text.c_str());
  }
  // The temporary wide string lives until SendMessageW has returned, so the pointer stays valid
  // while the control reads it.
  void AddItem(const std::string& item) override {
    ::SendMessageW(box_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win::Wide(EscapeInvalidUtf8(item)).c_str()));
  }
  int Count() const override { return static_cast<int>(::SendMessageW(box_, CB_GETCOUNT, 0, 0)); }
  std::string Item(int index) const override {
    // An empty list has Count() 0, so even index 0 gives an empty string here.
    if (index < 0 || index >= Count()) return {};
    const LRESULT length = ::SendMessageW(box_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) return {};
    // The length leaves out the terminating zero, which CB_GETLBTEXT writes as well, hence the
    // extra character.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = ::SendMessageW(box_, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                       reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == CB_ERR ? 0 : static_cast<std::size_t>(got));
    return win::Utf8(text);
  }
  // The system's exact-string search from the first item: whole texts, letter case
  // ignored, the first match, CB_ERR (-1) for none.
  int FindStringExact(const std::string& text) const override {
    const std::wstring wide = win::Wide(text);
    const LRESULT found = ::SendMessageW(box_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(wide.c_str()));
    return found == CB_ERR ? -1 : static_cast<int>(found);
  }

 private:
  HWND box_;
};

// Each RECT_ macro expands to four numbers, so an identifier and a macro fill the five fields: the
// Browse button's row becomes {1002, 416, 32, 105, 30}.
struct Placement {
  int id;
  int left, top, width, height;
};

// The heights given for the two combo boxes are those of the closed box; LayOut adds the drop-down
// list.
constexpr Placement kPlacements[] = {
    {IDC_LFILENAME, RECT_LFILENAME},
    {IDC_EFILENAME, RECT_EFILENAME},
    {IDC_BBOPEN, RECT_BBOPEN},
    {IDC_LABEL1, RECT_LABEL1},
    {IDC_BCONNECT, RECT_BCONNECT},
    {IDC_L2, RECT_L2},
    {IDC_LFLIK, RECT_LFLIK},
    {IDC_LRUB, RECT_LRUB},
    {IDC_LRAD, RECT_LRAD},
    {IDC_CBFLIK, RECT_CBFLIK},
    {IDC_CBRUB, RECT_CBRUB},
    {IDC_ERUB, RECT_ERUB},
    {IDC_L3, RECT_L3},
    {IDC_EHREF, RECT_EHREF},
    {IDC_BRUB, RECT_BRUB},
    {IDC_PSTATUS, RECT_PSTATUS},
};

// Must agree with the height in RECT_PSTATUS: at the design's client height, 334 - 18 = 316 is the
// top given there, so WM_SIZE and LayOut put the panel in the same place.
constexpr int kStatusHeight = 18;

// The Browse button's picture, 18 x 18: an opening yellow folder with a curved green arrow,
// on a background of a colour of its own, which its bottom-left pixel has.
HBITMAP FolderPicture(HWND window) {
  // CreateComponents relies on this size too: it makes an 18 x 18 image list and reads the
  // transparent colour at (0, 17).
  constexpr int kSize = 18;
  HDC screen = ::GetDC(window);
  HDC dc = ::CreateCompatibleDC(screen);
  // Made from the screen's context, not from dc: a new memory context holds a monochrome bitmap,
  // and a bitmap compatible with it would have no colours.
  HBITMAP picture = ::CreateCompatibleBitmap(screen, kSize, kSize);
  ::ReleaseDC(window, screen);
  HGDIOBJ old = ::SelectObject(dc, picture);
  const COLORREF face = RGB(255, 0, 255);
  RECT all{0, 0, kSize, kSize};
  HBRUSH background = ::CreateSolidBrush(face);
  ::FillRect(dc, &all, background);
  ::DeleteObject(background);
  HPEN outline = ::CreatePen(PS_SOLID, 1, RGB(128, 96, 0));
  HBRUSH back = ::CreateSolidBrush(RGB(230, 190, 40));
  HBRUSH front = ::CreateSolidBrush(RGB(255, 220, 80));
  // The context's own pen and brush are kept and selected again at the end, since a pen or brush
  // must not be deleted while it is selected.
  HGDIOBJ oldPen = ::SelectObject(dc, outline);
  HGDIOBJ oldBrush = ::SelectObject(dc, back);
  // The shapes start at x = 1 and end at y = 16, which leaves the left column and the bottom row
  // to the background, and with them the pixel that tells the transparent colour.
  const POINT backShape[] = {{1, 16}, {1, 6}, {3, 4}, {7, 4}, {8, 6}, {13, 6}, {13, 16}};
  ::Polygon(dc, backShape, 7);
  ::SelectObject(dc, front);
  const POINT frontShape[] = {{1, 16}, {4, 9}, {16, 9}, {13, 16}};
  ::Polygon(dc, frontShape, 4);
  HPEN arrowPen = ::CreatePen(PS_SOLID, 2, RGB(0, 120, 0));
  HBRUSH arrowBrush = ::CreateSolidBrush(RGB(0, 120, 0));
  ::SelectObject(dc, arrowPen);
  // Start, two control points and end: the curve rises from (9, 8) and arrives at (14, 2), where
  // the arrow head's base begins.
  const POINT curve[] = {{9, 8}, {9, 4}, {11, 2}, {14, 2}};
  ::PolyBezier(dc, curve, 4);
  ::SelectObject(dc, arrowBrush);
  ::SelectObject(dc, ::GetStockObject(NULL_PEN));
  const POINT head[] = {{17, 2}, {14, 0}, {14, 5}};
  ::Polygon(dc, head, 3);
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(outline);
  ::DeleteObject(back);
  ::DeleteObject(front);
  ::DeleteObject(arrowPen);
  ::DeleteObject(arrowBrush);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  // The caller owns the bitmap. It is no longer selected into a context here, so the caller can
  // select it into one of its own.
  return picture;
}

}  // namespace

// Nested in TFxl so that it can reach the form's private members. Its constructor looks up the
// control handles once, so it can only be made when the dialog's controls exist, which is so from
// WM_INITDIALOG on.
class TFxl::WindowHost : public FormHost {
 public:
  explicit WindowHost(TFxl& form)
      : form_(form),
        efilename_(form.Control(IDC_EFILENAME)),
        erub_(form.Control(IDC_ERUB)),
        ehref_(form.Control(IDC_EHREF)),
        cbflik_(form.Control(IDC_CBFLIK)),
        cbrub_(form.Control(IDC_CBRUB)) {}
  TextBox& Efilename() override { return efilename_; }
  TextBox& Erub() override { return erub_; }
  TextBox& Ehref() override { return ehref_; }
  ComboBox& CBflik() override { return cbflik_; }
  ComboBox& CBrub() override { return cbrub_; }
  void SetStatus(const std::string& text, Colour colour) override { form_.SetStatus(text, colour); }
  void ProcessMessages() override {
    MSG message;
    // Takes what is queued for the whole thread and returns when the queue is empty, without
    // waiting. WM_QUIT is removed like other messages, which is why it has to be posted again.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // For the loop that waits outside the operation.
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      // Escape becomes IDCANCEL here, which asks the pass to stop.
      if (!::IsDialogMessageW(form_.hwnd_, &message)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }
  void BringToFront() override {
    ::ShowWindow(form_.hwnd_, SW_SHOW);
    ::BringWindowToTop(form_.hwnd_);
    ::SetForegroundWindow(form_.hwnd_);
    ::RedrawWindow(form_.hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  void ShowBusy(bool busy) override { form_.ShowBusy(busy); }

 private:
  TFxl& form_;
  EditBox efilename_, erub_, ehref_;
  DropDownBox cbflik_, cbrub_;
};

// CreateDialogParamW sends WM_INITDIALOG before it returns, so hwnd_, the components and the
// loaded settings are in place when the constructor ends. If the window cannot be made, hwnd_
// stays null, and callers test for that through Handle().
TFxl::TFxl(HINSTANCE instance) {
  ::CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_FXL), nullptr, &TFxl::DialogProc, reinterpret_cast<LPARAM>(this));
}

TFxl::~TFxl() {
  // Still set when Run ended on a WM_QUIT that did not come from closing the window. DestroyWindow
  // then sends WM_DESTROY, and FormDestroy can still use host_ and operations_, because members
  // are destroyed only after this body.
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  // Freed after the window, which paints with the brush and the picture.
  if (statusBrush_ != nullptr) ::DeleteObject(statusBrush_);
  if (folderPicture_ != nullptr) ::ImageList_Destroy(folderPicture_);
}

void TFxl::ShowError(HWND owner, const std::string& message) {
  ::MessageBoxW(owner, win::Wide(EscapeInvalidUtf8(message)).c_str(), L"KOLVARD", MB_OK | MB_ICONERROR);
}

int TFxl::Run() {
  ::ShowWindow(hwnd_, SW_SHOW);
  MSG message;
  // DialogProc clears hwnd_ while a message is being dispatched, which ends the loop.
  while (hwnd_ != nullptr) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 for an error, so its result cannot be tested as a
    // plain true or false.
    if (got == 0 || got == -1) break;
    if (!::IsDialogMessageW(hwnd_, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return 0;
}

INT_PTR CALLBACK TFxl::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* form = reinterpret_cast<TFxl*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    // Set before Handle runs, because CreateComponents finds the controls through hwnd_.
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<TFxl*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  // Some messages, such as WM_SETFONT, come before WM_INITDIALOG, when no form is stored yet; they
  // get the default treatment.
  if (form == nullptr) return FALSE;
  const INT_PTR handled = form->Handle(message, wParam, lParam);
  // The last message a window gets. Clearing hwnd_ after it ends Run and keeps the destructor from
  // destroying the window a second time.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    form->hwnd_ = nullptr;
  }
  return handled;
}

// TRUE means handled and FALSE leaves the message to the dialog's default processing.
// WM_CTLCOLORSTATIC differs: it returns a brush handle directly.
INT_PTR TFxl::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      CreateComponents();
      // Exceptions are caught here because they must not pass through the system code that called
      // DialogProc.
      try {
        FormCreate();
      } catch (const std::exception& e) {
        ShowError(hwnd_, e.what());
      }
      // The focus goes to the first control of the tab order, Efilename.
      return TRUE;
    case WM_COMMAND:
      // BN_CLICKED is 0, which is also the code that comes with the IDOK and IDCANCEL made from
      // Enter and Escape, so these get through. Notices such as an edit field's changes have other
      // codes and fall out.
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case IDC_BBOPEN: BBopenClick(); return TRUE;
          case IDC_BCONNECT: EreadFlikRub(); return TRUE;
          case IDC_BRUB: BrubClick(); return TRUE;
          // Escape: a running pass stops; otherwise nothing, as Enter does nothing.
          case IDCANCEL: operations_->RequestStop(); return TRUE;
          case IDOK: return TRUE;
          default: break;
        }
      }
      return FALSE;
    case WM_SIZE:
      // The status line is aligned to the bottom edge and spans the whole width.
      ::MoveWindow(Control(IDC_PSTATUS), 0, HIWORD(lParam) - kStatusHeight, LOWORD(lParam), kStatusHeight, TRUE);
      return FALSE;
    case WM_CTLCOLORSTATIC:
      // Until SetStatus has chosen a colour, the panel keeps the default static colours.
      if (reinterpret_cast<HWND>(lParam) == Control(IDC_PSTATUS) && statusColour_) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetBkColor(dc, *statusColour_);
        // Black on the callers' bright colours, whatever the desktop's text colour.
        ::SetTextColor(dc, RGB(0, 0, 0));
        // The form keeps ownership of the brush; SetStatus or the destructor deletes it.
        return reinterpret_cast<INT_PTR>(statusBrush_);
      }
      return FALSE;
    // While busy, the wait cursor is set again here, and the TRUE in DWLP_MSGRESULT stops further
    // processing that would bring back the arrow as the mouse moves.
    case WM_SETCURSOR:
      if (busy_) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      // ProcessMessages can deliver this in the middle of an operation, whose host still reads and
      // writes the controls.
      if (operations_->Running()) {
        // The running operation finishes first; its end closes the window.
        closePending_ = true;
      } else {
        ::DestroyWindow(hwnd_);
      }
      return TRUE;
    // Sent before the child windows are destroyed, so FormDestroy can still read their texts.
    case WM_DESTROY: try { FormDestroy();
      } catch (const std::exception& e) {
        ShowError(nullptr, e.what());
      }
      ::PostQuitMessage(0);
      return TRUE;
    default: return FALSE;
  }
}

void TFxl::CreateComponents() {
  host_ = std::make_unique<WindowHost>(*this);
  operations_ = std::make_unique<FormOperations>(*host_);
  LayOut();
  // The settings keep texts of any length; no box may cut one short without a word.
  for (const int id : {IDC_EFILENAME, IDC_ERUB, IDC_EHREF}) ::SendMessageW(Control(id), EM_LIMITTEXT, 0, 0);
  // CB_SETITEMHEIGHT with index 0 sets the height of the list's rows; LayOut uses -1, which means
  // the edit field.
  for (const int id : {IDC_CBFLIK, IDC_CBRUB}) {
    HWND box = Control(id);
    ::SendMessageW(box, CB_LIMITTEXT, 0, 0);
    ::SendMessageW(box, CB_SETITEMHEIGHT, 0, FXL_COMBO_ITEM_HEIGHT);
  }
  // These defaults must be set before FormCreate: LoadSettings reads them from the boxes as its
  // starting values.
  SetTextOf(Control(IDC_CBRUB), "1");
  SetTextOf(Control(IDC_ERUB), "1");
  SetTextOf(Control(IDC_EHREF), "http://");

  // The colour of the picture's bottom-left pixel is drawn as transparent.
  HBITMAP picture = FolderPicture(hwnd_);
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, picture);
  // Read back instead of named again, since a screen with fewer colours may store another value
  // than the one drawn, and the mask needs an exact match.
  const COLORREF transparent = ::GetPixel(dc, 0, 17);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  folderPicture_ = ::ImageList_Create(18, 18, ILC_COLOR24 | ILC_MASK, 1, 0);
  ::ImageList_AddMasked(folderPicture_, picture, transparent);
  ::DeleteObject(picture);
  BUTTON_IMAGELIST image{};
  // The button does not take over the image list, so the destructor frees it. A list with a single
  // image serves all the button's states.
  image.himl = folderPicture_;
  image.margin = RECT{2, 0, 0, 0};
  image.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
  ::SendMessageW(Control(IDC_BBOPEN), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&image));

  // Owned by the dialog, and therefore destroyed with it.
  tooltip_ = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, nullptr, nullptr);
  // An array, not a pointer to the literal, because lpszText takes a pointer to non-const
  // characters.
  static wchar_t hint[] = L"V\u00e4lj excelfil fr\u00e5n vanlig dialogruta";
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // uId holds the button's window handle, and the tooltip watches that button's mouse messages
  // itself, so the message loops need not relay them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(IDC_BBOPEN));
  tool.lpszText = hint;
  ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TFxl::LayOut() {
  // The client area of the design, and every control at its pixels; the window stands
  // where its left and top say.
  RECT frame{0, 0, FXL_CLIENT_WIDTH, FXL_CLIENT_HEIGHT};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
  ::SetWindowPos(hwnd_, nullptr, FXL_LEFT, FXL_TOP, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  for (const Placement& p : kPlacements) {
    // With a closed height of 26 and eight rows of 18, the box gets 26 + 18 * 8 = 170 pixels, and
    // its edit field 26 - 6 = 20.
    const bool combo = p.id == IDC_CBFLIK || p.id == IDC_CBRUB;
    // A combo box's height is that of its edit field and its drop-down list together.
    const int height = combo ? p.height + FXL_COMBO_ITEM_HEIGHT * FXL_COMBO_LIST_ROWS : p.height;
    ::SetWindowPos(Control(p.id), nullptr, p.left, p.top, p.width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // The edit field: its height less the box's frame.
    if (combo) ::SendMessageW(Control(p.id), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), p.height - 6);
  }
  // Labels size themselves to their text: the widths above are those of the texts in
  // Verdana, and a system that draws the font otherwise must not cut a step's words short.
  HDC dc = ::GetDC(hwnd_);
  // A fresh device context has the system font, so the dialog's own font is selected before the
  // texts are measured.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
  // The status panel is left out: it spans the window's width whatever its text.
  for (const int id : {IDC_LFILENAME, IDC_LABEL1, IDC_L2, IDC_LFLIK, IDC_LRUB, IDC_LRAD, IDC_L3}) {
    const std::wstring text = win::Wide(TextOf(Control(id)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SetWindowPos(Control(id), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(hwnd_, dc);
}

void TFxl::FormCreate() {
  HyperlinkerState& state = operations_->State();
  state.ExcelWorksheet.Disconnect();
  state.ExcelWorkbook.Disconnect();
  state.ExcelApplication.Disconnect();
  // Set before LoadSettings, which takes the current limit as its starting value.
  state.EmptyLimit = kDefaultEmptyLimit;
  LoadSettings();
  const std::string description = AppInfo ? AppInfo->FileDescription : std::string();
  const std::string version = AppInfo ? AppInfo->FileVersion : std::string();
  SetTextOf(hwnd_, description + " v" + version);
}

void TFxl::FormDestroy() {
  SaveSettings();
  HyperlinkerState& state = operations_->State();
  // From the inside out: the sheet, then its workbook, then the application.
  state.ExcelWorksheet.Disconnect();
  state.ExcelWorkbook.Disconnect();
  state.ExcelApplication.Disconnect();
}

// Fills the values from the form as it stands, lets the settings module change them and writes
// them all back, so a value it leaves alone stays as it was.
void TFxl::LoadSettings() {
  settings::FormSettings values;
  values.excelFile = host_->Efilename().Text();
  values.excelSheet = host_->CBflik().Text();
  values.excelHeaders = host_->CBrub().Text();
  values.excelHeaderRow = host_->Erub().Text();
  values.emptyLimit = operations_->State().EmptyLimit;
  values.link = host_->Ehref().Text();
  RECT window{};
  ::GetWindowRect(hwnd_, &window);
  values.winTop = window.top;
  values.winLeft = window.left;
  // Problems do not stop the loading: the values are applied first, and then all the messages are
  // shown in one box, one to a line.
  const std::vector<std::string> problems = settings::LoadSettings(AppBaseName, values);
  host_->Efilename().SetText(values.excelFile);
  host_->CBflik().SetText(values.excelSheet);
  host_->CBrub().SetText(values.excelHeaders);
  host_->Erub().SetText(values.excelHeaderRow);
  ::SetWindowPos(hwnd_, nullptr, values.winLeft, values.winTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  operations_->State().EmptyLimit = values.emptyLimit;
  host_->Ehref().SetText(values.link);
  if (!problems.empty()) {
    std::string message;
    for (const std::string& problem : problems) message += (message.empty() ? "" : "\n") + problem;
    ShowError(hwnd_, message);
  }
}

void TFxl::SaveSettings() {
  settings::FormSettings values;
  values.excelFile = host_->Efilename().Text();
  values.excelSheet = host_->CBflik().Text();
  values.excelHeaders = host_->CBrub().Text();
  values.excelHeaderRow = host_->Erub().Text();
  RECT window{};
  ::GetWindowRect(hwnd_, &window);
  values.winTop = window.top;
  values.winLeft = window.left;
  values.emptyLimit = operations_->State().EmptyLimit;
  values.link = host_->Ehref().Text();
  settings::SaveSettings(AppBaseName, values);
}

void TFxl::SetStatus(const std::string& text, Colour colour) {
  // An empty statusColour_ differs from every colour, so the first real colour makes the brush.
  // Later calls make a new one only when the colour changes, and kKeepColour changes just the
  // text.
  if (colour != kKeepColour && statusColour_ != colour) {
    statusColour_ = colour;
    if (statusBrush_ != nullptr) ::DeleteObject(statusBrush_);
    statusBrush_ = ::CreateSolidBrush(colour);
  }
  HWND panel = Control(IDC_PSTATUS);
  SetTextOf(panel, text);
  // Drawn before this returns: the operations run on this thread and keep it busy.
  ::RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void TFxl::ShowBusy(bool busy) {
  // The flag makes WM_SETCURSOR hold the wait cursor; the call below changes the cursor at once,
  // without waiting for the mouse to move.
  busy_ = busy;
  ::SetCursor(::LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

// The error box comes first, while its owner window still exists. Without a result nothing happens
// here, and a pending close stays pending.
void TFxl::Finish(const std::optional<FormOperations::Result>& result) {
  if (result && result->outcome == FormOperations::Outcome::kFailed) ShowError(hwnd_, result->error);
  if (result && closePending_) {
    closePending_ = false;
    ::DestroyWindow(hwnd_);
  }
}

void TFxl::BBopenClick() {
  const std::wstring name = win::Wide(host_->Efilename().Text());
  const std::size_t separator = name.find_last_of(L"\\:");
  const std::wstring folder = separator == std::wstring::npos ? std::wstring() : name.substr(0, separator + 1);
  std::vector<wchar_t> file(32768, L'\0');
  // The buffer serves both as the name the dialog starts with and as the place for its answer. A
  // longer name is cut so that a terminating zero remains.
  name.copy(file.data(), std::min(name.size(), file.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = hwnd_;
  // Pairs of label and pattern, ended by an empty string: the literal's own final zero supplies
  // that end.
  dialog.lpstrFilter = L"Excel-files (*.xl*)\0*.xl*\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = L"Get excel-file to hyperlink";
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_NOCHANGEDIR;
  BOOL chosen = ::GetOpenFileNameW(&dialog);
  // Cancelling also returns FALSE, but with an extended error of 0, so it does not open the dialog
  // again.
  if (!chosen && ::CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    // A typed name the dialog cannot start from: it starts from the folder alone.
    file.assign(file.size(), L'\0');
    // The structure can be used again as it is: assigning the same number of characters does not
    // move the buffer that lpstrFile points to.
    chosen = ::GetOpenFileNameW(&dialog);
  }
  if (chosen) ::SetWindowTextW(Control(IDC_EFILENAME), file.data());
}

// Connect runs to its end inside this click. Finish may then destroy the window, so it has to be
// the last step.
void TFxl::EreadFlikRub() { Finish(operations_->Connect()); }

void TFxl::BrubClick() { Finish(operations_->Go()); }

}  // namespace kolvard
