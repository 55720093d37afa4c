#include "ui/fxl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <limits>

#include "base/ulib.h"
#include "core/memory_controls.h"
#include "settings/form_settings.h"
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

class TFxl::WindowHost : public HyperlinkerHost {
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

 private:
  TFxl& form_;
  LineEditBox efilename_, erub_, ehref_;
  ComboBoxAdapter cbflik_, cbrub_;
};

void TFxl::SetErrorPresenter(ErrorPresenter presenter) { Presenter() = std::move(presenter); }

void TFxl::ShowError(QWidget* parent, const std::string& message) { Presenter()(parent, message); }

TFxl::TFxl(QWidget* parent) : QWidget(parent) {
  CreateComponents();
  WireEvents();
  host_ = std::make_unique<WindowHost>(*this);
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
  if (busy_) {
    // The running operation finishes first; its end closes the window.
    closePending_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TFxl::FormCreate() {
  state_.ExcelWorksheet.Disconnect();
  state_.ExcelWorkbook.Disconnect();
  state_.ExcelApplication.Disconnect();
  state_.EmptyLimit = kDefaultEmptyLimit;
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
  state_.ExcelWorksheet.Disconnect();
  state_.ExcelWorkbook.Disconnect();
  state_.ExcelApplication.Disconnect();
}

std::vector<std::string> TFxl::LoadSettings() {
  settings::FormSettings values = ShownSettings();
  std::vector<std::string> problems = settings::LoadSettings(AppBaseName, values);
  ShowSettings(values);
  return problems;
}

void TFxl::SaveSettings() { settings::SaveSettings(AppBaseName, ShownSettings()); }

settings::FormSettings TFxl::ShownSettings() const {
  settings::FormSettings values;
  values.excelFile = Efilename->text().toStdString();
  values.excelSheet = CBflik->currentText().toStdString();
  values.excelHeaders = CBrub->currentText().toStdString();
  values.excelHeaderRow = Erub->text().toStdString();
  values.winTop = y();
  values.winLeft = x();
  values.emptyLimit = state_.EmptyLimit;
  values.link = Ehref->text().toStdString();
  return values;
}

void TFxl::ShowSettings(const settings::FormSettings& values) {
  Efilename->setText(QString::fromStdString(values.excelFile));
  CBflik->setEditText(QString::fromStdString(values.excelSheet));
  CBrub->setEditText(QString::fromStdString(values.excelHeaders));
  Erub->setText(QString::fromStdString(values.excelHeaderRow));
  move(values.winLeft, values.winTop);
  state_.EmptyLimit = values.emptyLimit;
  Ehref->setText(QString::fromStdString(values.link));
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
  Pstatus->setText(QString::fromStdString(text));
  Pstatus->repaint();
}

void TFxl::RunOperation(const std::function<void()>& body, const std::function<void()>& closing) {
  if (busy_) return;
  busy_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string error;
  bool failed = false;
  try {
    body();
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  }
  QApplication::restoreOverrideCursor();
  closing();
  busy_ = false;
  if (failed) ShowError(this, error);
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void TFxl::BBopenClick() {
  const QString name = Efilename->text();
  OD->selectFile(name);
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  OD->setDirectory(slash < 0 ? QString() : name.left(slash + 1));
  OD->setWindowTitle(QStringLiteral("Get excel-file to hyperlink"));
  OD->selectNameFilter(QStringLiteral("Excel-files (*.xl*)"));
  if (OD->exec() == QDialog::Accepted && !OD->selectedFiles().isEmpty()) {
    Efilename->setText(OD->selectedFiles().first());
  }
}

void TFxl::EreadFlikRub() {
  RunOperation(
      [this] {
        if (WorkbookFileExists(Efilename->text().toStdString())) ConnectWorkbook(state_, *host_);
      },
      [this] { SetStatus(kConnectedPrefix + CBflik->currentText().toStdString(), clLime); });
}

void TFxl::BrubClick() {
  RunOperation([this] { HyperlinkColumn(state_, *host_); },
               [this] { SetStatus(kHyperlinkedPrefix + CBrub->currentText().toStdString(), clLime); });
}

}  // namespace kolvard
