#include "ui/fxl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <limits>
#include <optional>

#include "base/ulib.h"
#include "base/utf8.h"
#include "core/memory_controls.h"
#include "settings/form_settings.h"
#include "ui/file_name_text.h"
#include "ui/pictures.h"
#include "ui/status_panel.h"

namespace kolvard {

namespace {

TFxl::ErrorPresenter& Presenter() {
  static TFxl::ErrorPresenter presenter = [](QWidget* parent, const std::string& message) {
    QMessageBox::critical(parent, QStringLiteral("KOLVARD"), QString::fromStdString(message));
  };
  return presenter;
}

QColor ToQColor(Colour colour) { return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

class LineEditBox : public TextBox {
 public:
  explicit LineEditBox(QLineEdit* edit) : edit_(edit) {}
  std::string Text() const override { return edit_->text().toStdString(); }
  void SetText(const std::string& text) override { edit_->setText(QString::fromStdString(text)); }

 private:
  QLineEdit* edit_;
};

// The file-name box: its text is a file name's bytes, whatever they are (file_name_text.h).
class FileNameBox : public TextBox {
 public:
  explicit FileNameBox(QLineEdit* edit) : edit_(edit) {}
  std::string Text() const override { return TextToFileName(edit_->text()); }
  void SetText(const std::string& text) override { edit_->setText(FileNameToText(text)); }

 private:
  QLineEdit* edit_;
};

// QComboBox ties its edit text to the current item; these boxes keep the two apart, so
// changing the list never changes the text.
class ComboBoxAdapter : public ComboBox {
 public:
  explicit ComboBoxAdapter(QComboBox* box) : box_(box) {}
  std::string Text() const override { return box_->currentText().toStdString(); }
  void SetText(const std::string& text) override { box_->setEditText(QString::fromStdString(text)); }
  void ClearItems() override {
    const QString text = box_->currentText();
    box_->clear();
    box_->setEditText(text);
  }
  void AddItem(const std::string& item) override {
    const QString text = box_->currentText();
    box_->addItem(QString::fromStdString(item));
    box_->setEditText(text);
  }
  int Count() const override { return box_->count(); }
  std::string Item(int index) const override {
    if (index < 0 || index >= box_->count()) return {};
    return box_->itemText(index).toStdString();
  }
  int FindStringExact(const std::string& text) const override {
    for (int i = 0; i < box_->count(); ++i) {
      if (SameTextIgnoringCase(box_->itemText(i).toStdString(), text)) return i;
    }
    return -1;
  }

 private:
  QComboBox* box_;
};

}  // namespace

class TFxl::WindowHost : public FormHost {
 public:
  explicit WindowHost(TFxl& form)
      : form_(form),
        efilename_(form.Efilename),
        erub_(form.Erub),
        ehref_(form.Ehref),
        cbflik_(form.CBflik),
        cbrub_(form.CBrub) {}
  TextBox& Efilename() override { return efilename_; }
  TextBox& Erub() override { return erub_; }
  TextBox& Ehref() override { return ehref_; }
  ComboBox& CBflik() override { return cbflik_; }
  ComboBox& CBrub() override { return cbrub_; }
  void SetStatus(const std::string& text, Colour colour) override { form_.SetStatus(text, colour); }
  void ProcessMessages() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
  void BringToFront() override {
    form_.show();
    form_.raise();
    form_.activateWindow();
    form_.repaint();
  }
  void ShowBusy(bool busy) override {
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }

 private:
  TFxl& form_;
  FileNameBox efilename_;
  LineEditBox erub_, ehref_;
  ComboBoxAdapter cbflik_, cbrub_;
};

void TFxl::SetErrorPresenter(ErrorPresenter presenter) { Presenter() = std::move(presenter); }

void TFxl::ShowError(QWidget* parent, const std::string& message) { Presenter()(parent, EscapeInvalidUtf8(message)); }

TFxl::TFxl(QWidget* parent) : QWidget(parent) {
  CreateComponents();
  WireEvents();
  host_ = std::make_unique<WindowHost>(*this);
  operations_ = std::make_unique<FormOperations>(*host_);
  try {
    FormCreate();
  } catch (const std::exception& e) {
    ShowError(this, e.what());
  }
}

TFxl::~TFxl() {
  try {
    FormDestroy();
  } catch (const std::exception& e) {
    ShowError(this, e.what());
  }
}

void TFxl::CreateComponents() {
  setObjectName(QStringLiteral("Fxl"));
  setWindowTitle(QStringLiteral("Fxl"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(QIcon(MainIconPicture()));
  QFont font;
  font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
  font.setPixelSize(15);
  setFont(font);
  resize(kClientWidth, kClientHeight);
  move(296, 94);

  auto label = [this](const char* name, const char* text, int left, int top) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    l->adjustSize();
    return l;
  };
  auto edit = [this](const char* name, const char* text, QRect geometry) {
    auto* e = new QLineEdit(QString::fromUtf8(text), this);
    e->setObjectName(QString::fromLatin1(name));
    // The settings keep texts of any length; the box must not cut one short without a word.
    e->setMaxLength(std::numeric_limits<int>::max());
    e->setGeometry(geometry);
    return e;
  };
  auto combo = [this](const char* name, const char* text, QRect geometry) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setGeometry(geometry);
    c->setEditText(QString::fromUtf8(text));
    return c;
  };
  auto button = [this](const char* name, const char* text, QRect geometry) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
  };

  Lfilename = label("Lfilename", "1. Choose excelfile to hyperlink:", 8, 8);
  Efilename = edit("Efilename", "", QRect(8, 32, 401, 26));
  BBopen = button("BBopen", "&Browse...", QRect(416, 32, 105, 30));
  BBopen->setIcon(QIcon(FolderArrowPicture()));
  BBopen->setIconSize(QSize(18, 18));
  BBopen->setToolTip(QString::fromUtf8("Välj excelfil från vanlig dialogruta"));
  Label1 = label("Label1", "2. Connect to excelfile", 8, 72);
  Bconnect = button("Bconnect", "Connect...", QRect(152, 96, 145, 25));
  L2 = label("L2", "3. Choose sheet and column", 8, 128);
  Lflik = label("Lflik", "Sheet:", 8, 152);
  Lrub = label("Lrub", "Columnheading:", 152, 152);
  Lrad = label("Lrad", "Row:", 304, 152);
  CBflik = combo("CBflik", "", QRect(8, 176, 133, 26));
  CBrub = combo("CBrub", "1", QRect(152, 176, 145, 26));
  Erub = edit("Erub", "1", QRect(304, 176, 46, 26));
  // The hint exists on the form but hints are off for this box, so it is kept, not shown.
  Erub->setProperty("hint", QStringLiteral("Row with column headings..."));
  L3 = label("L3", "4. Edit link, %s is substituted with column value", 8, 208);
  Ehref = edit("Ehref", "http://", QRect(8, 232, 513, 26));
  Brub = button("Brub", "5. Go...", QRect(8, 280, 513, 30));

  Pstatus = new StatusPanel(this);
  Pstatus->setObjectName(QStringLiteral("Pstatus"));
  Pstatus->setGeometry(0, kClientHeight - 18, kClientWidth, 18);

  // A file dialog writes its folder, history and view to Qt's own settings file
  // (QtProject.conf) when it is destroyed, shown or not. The tool keeps no file but its
  // settings store, so Qt's user settings are pointed where no file can be made; nothing
  // else in the program uses them.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
  OD = new QFileDialog(this);
  OD->setObjectName(QStringLiteral("OD"));
  // The office suite edits .ods workbooks too; the Excel filter stays the one shown first.
  OD->setNameFilters({QStringLiteral("Excel-files (*.xl*)"), QStringLiteral("OpenDocument spreadsheets (*.ods)")});
  OD->setFileMode(QFileDialog::ExistingFile);
  OD->setAcceptMode(QFileDialog::AcceptOpen);
  OD->setOption(QFileDialog::ReadOnly, false);

  setTabOrder(Efilename, BBopen);
  setTabOrder(BBopen, Ehref);
  setTabOrder(Ehref, Erub);
  setTabOrder(Erub, Brub);
  setTabOrder(Brub, CBflik);
  setTabOrder(CBflik, CBrub);
  setTabOrder(CBrub, Bconnect);
  Efilename->setFocus();
}

void TFxl::WireEvents() {
  connect(BBopen, &QPushButton::clicked, this, [this] { BBopenClick(); });
  connect(Bconnect, &QPushButton::clicked, this, [this] { EreadFlikRub(); });
  connect(Brub, &QPushButton::clicked, this, [this] { BrubClick(); });
}

void TFxl::resizeEvent(QResizeEvent* event) {
  // The status line is aligned to the bottom edge and spans the whole width.
  Pstatus->setGeometry(0, height() - 18, width(), 18);
  QWidget::resizeEvent(event);
}

void TFxl::closeEvent(QCloseEvent* event) {
  if (operations_->Running()) {
    // The running operation finishes first; its end closes the window.
    closePending_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TFxl::FormCreate() {
  HyperlinkerState& state = State();
  state.ExcelWorksheet.Disconnect();
  state.ExcelWorkbook.Disconnect();
  state.ExcelApplication.Disconnect();
  state.EmptyLimit = kDefaultEmptyLimit;
  const std::vector<std::string> problems = LoadSettings();
  const std::string description = AppInfo ? AppInfo->FileDescription : std::string();
  const std::string version = AppInfo ? AppInfo->FileVersion : std::string();
  setWindowTitle(QString::fromStdString(description + " v" + version));
  if (!problems.empty()) {
    std::string message;
    for (const std::string& problem : problems) message += (message.empty() ? "" : "\n") + problem;
    ShowError(this, message);
  }
}

void TFxl::FormDestroy() {
  SaveSettings();
  HyperlinkerState& state = State();
  state.ExcelWorksheet.Disconnect();
  state.ExcelWorkbook.Disconnect();
  state.ExcelApplication.Disconnect();
}

std::vector<std::string> TFxl::LoadSettings() {
  settings::FormSettings values = ShownSettings();
  std::vector<std::string> problems = settings::LoadSettings(AppBaseName, values);
  ShowSettings(values);
  return problems;
}

void TFxl::SaveSettings() { settings::SaveSettings(AppBaseName, ShownSettings()); }

std::string TFxl::FileName() const { return TextToFileName(Efilename->text()); }

settings::FormSettings TFxl::ShownSettings() const {
  settings::FormSettings values;
  values.excelFile = FileName();
  values.excelSheet = CBflik->currentText().toStdString();
  values.excelHeaders = CBrub->currentText().toStdString();
  values.excelHeaderRow = Erub->text().toStdString();
  values.winTop = y();
  values.winLeft = x();
  values.emptyLimit = operations_->State().EmptyLimit;
  values.link = Ehref->text().toStdString();
  return values;
}

void TFxl::ShowSettings(const settings::FormSettings& values) {
  Efilename->setText(FileNameToText(values.excelFile));
  CBflik->setEditText(QString::fromStdString(values.excelSheet));
  CBrub->setEditText(QString::fromStdString(values.excelHeaders));
  Erub->setText(QString::fromStdString(values.excelHeaderRow));
  move(values.winLeft, values.winTop);
  KeepOnScreen();
  State().EmptyLimit = values.emptyLimit;
  Ehref->setText(QString::fromStdString(values.link));
}

void TFxl::KeepOnScreen() {
  // Enough of the top edge to take hold of with the mouse.
  constexpr int kGripHeight = 24;
  constexpr int kGripWidth = 100;
  const QRect window = frameGeometry();
  const QRect grip(window.left(), window.top(), window.width(), kGripHeight);
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (const QScreen* screen : screens) {
    const QRect shown = screen->availableGeometry() & grip;
    if (shown.height() >= kGripHeight && shown.width() >= std::min(kGripWidth, window.width())) return;
  }
  const QScreen* screen = QGuiApplication::screenAt(window.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // Within the screen, as near to where it was as fits; the top-left corner first when the
  // window is larger than the screen.
  const int left = std::max(available.left(), std::min(window.left(), available.right() + 1 - window.width()));
  const int top = std::max(available.top(), std::min(window.top(), available.bottom() + 1 - window.height()));
  move(left, top);
}

void TFxl::SetStatus(const std::string& text, Colour colour) {
  // A palette change restyles the widget, so the colour is set only when it differs:
  // the pass writes the status once per row.
  // The text is black on any set colour: the callers' colours are bright, and a dark
  // desktop palette's light text on them could hardly be read.
  if (colour != kKeepColour && (Pstatus->palette().color(QPalette::Window) != ToQColor(colour) ||
                                Pstatus->palette().color(QPalette::WindowText) != QColor(Qt::black))) {
    QPalette palette = Pstatus->palette();
    palette.setColor(QPalette::Window, ToQColor(colour));
    palette.setColor(QPalette::WindowText, QColor(Qt::black));
    Pstatus->setPalette(palette);
  }
  Pstatus->setText(QString::fromStdString(EscapeInvalidUtf8(text)));
  Pstatus->repaint();
}

void TFxl::Finish(const std::optional<FormOperations::Result>& result) {
  if (result && result->outcome == FormOperations::Outcome::kFailed) ShowError(this, result->error);
  if (result && closePending_) {
    closePending_ = false;
    close();
  }
}

bool TFxl::eventFilter(QObject* watched, QEvent* event) {
  if (operations_->PassRunning() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this) {
      operations_->RequestStop();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFxl::BBopenClick() {
  const std::string name = FileName();
  OD->selectFile(QFile::decodeName(QByteArray::fromStdString(name)));
  const std::size_t slash = name.rfind('/');
  OD->setDirectory(
      slash == std::string::npos ? QString() : QFile::decodeName(QByteArray::fromStdString(name.substr(0, slash + 1))));
  OD->setWindowTitle(QStringLiteral("Get excel-file to hyperlink"));
  OD->selectNameFilter(QStringLiteral("Excel-files (*.xl*)"));
  if (OD->exec() == QDialog::Accepted && !OD->selectedFiles().isEmpty()) {
    // The dialog shows a name that is not UTF-8 with U+FFFD; the file it stands for is found.
    Efilename->setText(FileNameToText(DialogNameToFileName(OD->selectedFiles().first())));
  }
}

void TFxl::EreadFlikRub() { Finish(operations_->Connect()); }

void TFxl::BrubClick() {
  if (operations_->Running()) return;
  // Escape reaches the pass through the application's events while it runs.
  qApp->installEventFilter(this);
  const std::optional<FormOperations::Result> result = operations_->Go();
  qApp->removeEventFilter(this);
  Finish(result);
}

}  // namespace kolvard
