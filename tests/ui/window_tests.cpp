#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QSettings>

#include "automation/excel_objects.h"
#include "automation/server.h"
#include "settings/form_settings.h"
#include "tests/support/fake_server.h"
#include "tests/support/xlsx_builder.h"
#include "ui/fxl.h"

namespace kolvard {
namespace {

// Every test gets its own settings folder and collects error boxes instead of showing them.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    TFxl::SetErrorPresenter([this](QWidget* parent, const std::string& message) {
      errors.push_back(message);
      auto* form = qobject_cast<TFxl*>(parent);
      statusWhenShown = form ? form->Pstatus->text().toStdString() : "";
    });
    server.Register();
  }
  static std::unique_ptr<TFxl> Open() { return std::make_unique<TFxl>(); }
  static QColor StatusColour(TFxl& form) { return form.Pstatus->palette().color(QPalette::Window); }

  test::TempDir config;
  test::TempDir files;
  test::FakeServer server;
  std::vector<std::string> errors;
  std::string statusWhenShown;
};

TEST_F(Window, FirstStartShowsTheFormAsDesigned) {
  auto form = Open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->windowTitle().toStdString(), "Hyperlink excel columns v1.0.1.1");
  EXPECT_EQ(form->pos(), QPoint(296, 94));
  EXPECT_EQ(form->size(), QSize(525, 334));
  EXPECT_TRUE(errors.empty());

  const struct {
    QWidget* widget;
    QRect geometry;
    const char* text;
  } controls[] = {
      {form->Efilename, {8, 32, 401, 26}, ""},
      {form->BBopen, {416, 32, 105, 30}, "&Browse..."},
      {form->Bconnect, {152, 96, 145, 25}, "Connect..."},
      {form->CBflik, {8, 176, 133, 26}, ""},
      {form->CBrub, {152, 176, 145, 26}, "1"},
      {form->Erub, {304, 176, 46, 26}, "1"},
      {form->Ehref, {8, 232, 513, 26}, "http://"},
      {form->Brub, {8, 280, 513, 30}, "5. Go..."},
      {form->Pstatus, {0, 316, 525, 18}, ""},
  };
  for (const auto& c : controls) {
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->objectName().toStdString();
    QString text;
    if (auto* e = qobject_cast<QLineEdit*>(c.widget)) text = e->text();
    if (auto* b = qobject_cast<QPushButton*>(c.widget)) text = b->text();
    if (auto* cb = qobject_cast<QComboBox*>(c.widget)) text = cb->currentText();
    if (auto* l = qobject_cast<QLabel*>(c.widget)) text = l->text();
    EXPECT_EQ(text.toStdString(), c.text) << c.widget->objectName().toStdString();
  }
  const struct {
    QLabel* label;
    QPoint at;
    const char* text;
  } labels[] = {
      {form->Lfilename, {8, 8}, "1. Choose excelfile to hyperlink:"},
      {form->Label1, {8, 72}, "2. Connect to excelfile"},
      {form->L2, {8, 128}, "3. Choose sheet and column"},
      {form->Lflik, {8, 152}, "Sheet:"},
      {form->Lrub, {152, 152}, "Columnheading:"},
      {form->Lrad, {304, 152}, "Row:"},
      {form->L3, {8, 208}, "4. Edit link, %s is substituted with column value"},
  };
  for (const auto& l : labels) {
    SCOPED_TRACE(l.label->objectName().toStdString());
    EXPECT_EQ(l.label->pos(), l.at);
    EXPECT_EQ(l.label->text().toStdString(), l.text);
  }
  EXPECT_TRUE(form->CBflik->isEditable());
  EXPECT_TRUE(form->CBrub->isEditable());
  EXPECT_EQ(form->BBopen->toolTip().toStdString(), "Välj excelfil från vanlig dialogruta");
  EXPECT_TRUE(form->Erub->toolTip().isEmpty());
  EXPECT_TRUE(form->Brub->toolTip().isEmpty());
  EXPECT_EQ(form->BBopen->iconSize(), QSize(18, 18));
  EXPECT_FALSE(form->BBopen->icon().isNull());
  EXPECT_EQ(form->font().pixelSize(), 15);
  EXPECT_TRUE(form->Pstatus->text().isEmpty());
  EXPECT_EQ(StatusColour(*form), form->palette().color(QPalette::Button));
  EXPECT_EQ(form->Pstatus->focusPolicy(), Qt::NoFocus);

  // Tab visits the controls in the form's order, not the order on the screen.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), form->Efilename);
  const std::vector<QWidget*> order{form->BBopen, form->Ehref, form->Erub,     form->Brub,
                                    form->CBflik, form->CBrub, form->Bconnect, form->Efilename};
  for (QWidget* expected : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // An editable combo box gives the focus to its own line edit.
    if (focus && qobject_cast<QComboBox*>(focus->parentWidget())) focus = focus->parentWidget();
    EXPECT_EQ(focus, expected) << expected->objectName().toStdString();
  }
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(Window, AltBPressesBrowse) {
  auto form = Open();
  EXPECT_EQ(form->BBopen->shortcut(), QKeySequence(QStringLiteral("Alt+B")));
  EXPECT_TRUE(form->Brub->shortcut().isEmpty());
  EXPECT_TRUE(form->Bconnect->shortcut().isEmpty());
}

TEST_F(Window, BrowseFillsTheFileNameOnlyWhenConfirmed) {
  auto form = Open();
  const std::string chosen = (files / "picked.xlsx").string();
  std::ofstream(chosen) << "x";
  form->Efilename->setText(QString::fromStdString((files / "old.xlsx").string()));
  struct Seen {
    std::string title, folder, filter;
  } seen;
  auto answer = [&](bool accept) {
    QTimer::singleShot(0, form.get(), [&, accept] {
      seen = {form->OD->windowTitle().toStdString(), form->OD->directory().absolutePath().toStdString(),
              form->OD->selectedNameFilter().toStdString()};
      if (accept) {
        // Typed into the dialog's own file-name box, as a user would.
        auto* name = form->OD->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("picked.xlsx"));
        static_cast<QDialog*>(form->OD)->done(QDialog::Accepted);
      } else {
        static_cast<QDialog*>(form->OD)->done(QDialog::Rejected);
      }
    });
  };
  answer(false);
  form->BBopen->click();
  EXPECT_EQ(seen.title, "Get excel-file to hyperlink");
  EXPECT_EQ(seen.folder, files.path().string());
  EXPECT_EQ(seen.filter, "Excel-files (*.xl*)");
  EXPECT_EQ(form->OD->nameFilters(), (QStringList{"Excel-files (*.xl*)", "OpenDocument spreadsheets (*.ods)"}));
  EXPECT_EQ(form->Efilename->text().toStdString(), (files / "old.xlsx").string());
  answer(true);
  form->BBopen->click();
  EXPECT_EQ(form->Efilename->text().toStdString(), chosen);
  EXPECT_TRUE(form->Pstatus->text().isEmpty());  // browsing neither connects nor reports
}

TEST_F(Window, TheStatusLineFollowsTheBottomEdge) {
  auto form = Open();
  form->show();
  form->resize(700, 500);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Pstatus->geometry(), QRect(0, 482, 700, 18));
}

TEST_F(Window, SetStatusKeepsTheColourOnZeroAndPaintsAtOnce) {
  auto form = Open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  form->Pstatus->installEventFilter(&counter);
  form->SetStatus("Loading Excel...", clLime);
  EXPECT_GE(counter.paints, 1);  // painted before returning, with no event loop in between
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
  form->SetStatus("next", kKeepColour);
  EXPECT_EQ(form->Pstatus->text().toStdString(), "next");
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
  form->SetStatus("warn", clYellow);
  EXPECT_EQ(StatusColour(*form), QColor(255, 255, 0));
  form->Pstatus->removeEventFilter(&counter);
}

// The relative luminance contrast of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Window, StatusTextIsDarkOnItsBrightColoursUnderADarkPalette) {
  const QPalette before = QApplication::palette();
  QPalette dark = before;
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  QApplication::setPalette(dark);
  {
    auto form = Open();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    for (const Colour colour : {clLime, clYellow}) {
      SCOPED_TRACE(testing::Message() << "colour " << std::hex << colour);
      form->SetStatus("Hyperlinking: Ärenden", colour);
      const QPalette& palette = form->Pstatus->palette();
      EXPECT_GE(Contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)), 7.0);
      // What is on the screen: the darkest pixel of the panel's text is dark.
      const QImage image = form->Pstatus->grab().toImage();
      int darkest = 255;
      for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
      }
      EXPECT_LT(darkest, 64);
    }
    form->SetStatus("kept", kKeepColour);
    EXPECT_EQ(form->Pstatus->palette().color(QPalette::WindowText), QColor(Qt::black));
  }
  QApplication::setPalette(before);
}

TEST_F(Window, StatusTextKeepsItsAccentsAndDescendersInTheFallbackFont) {
  auto form = Open();
  // The fallback of the window's font where Verdana is missing, at the window's size.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(15);
  for (const QFont& tried : {form->font(), font}) {
    SCOPED_TRACE(tried.family().toStdString());
    form->Pstatus->setFont(tried);
    const QRect inside = form->Pstatus->rect().adjusted(1, 1, -1, -1);
    for (const char* text : {"Ärenden", "gjpq", "ÅÄÖ Éy", "Hyperlinking: Ärenden gjpq"}) {
      SCOPED_TRACE(text);
      const QRect ink = form->Pstatus->textInkRect(QString::fromUtf8(text));
      EXPECT_TRUE(inside.contains(ink)) << ink.top() << ".." << ink.bottom() << " in " << inside.top() << ".."
                                        << inside.bottom();
    }
  }
  EXPECT_EQ(form->Pstatus->height(), 18);
}

// The tool keeps no file but its settings store: not even the file dialog's, whether or not
// Browse was used.
TEST_F(Window, ClosingLeavesNoFileButTheSettingsStore) {
  for (const bool browse : {false, true}) {
    SCOPED_TRACE(browse ? "after Browse" : "without Browse");
    test::TempDir home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // Qt's own user settings as a fresh process would find them under this home.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.path().string()));
    {
      auto form = Open();
      form->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
      if (browse) {
        form->Efilename->setText(QString::fromStdString((files / "book.xlsx").string()));
        QTimer::singleShot(0, form->OD, [&form] { static_cast<QDialog*>(form->OD)->done(QDialog::Rejected); });
        form->BBopen->click();
      }
    }
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().lexically_relative(home.path()).string();
      // The store and its lock beside it.
      if (name.rfind("Tavrenik/registry.reg", 0) != 0) written.push_back(name);
    }
    EXPECT_EQ(written, std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(home / "Tavrenik/registry.reg"));
  }
}

TEST_F(Window, GoBeforeConnectingShowsAClearErrorAfterTheClosingStatus) {
  auto form = Open();
  form->Brub->click();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], automation::kNoWorksheetMessage);
  EXPECT_EQ(statusWhenShown, "Hyperlinked column: 1");
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(server.connects, 0);
}

TEST_F(Window, ConnectWithoutAnExistingFileOnlyWritesTheStatus) {
  auto form = Open();
  form->CBflik->setEditText("Wanted");
  for (const std::string& name : {std::string(), files.path().string(), (files / "missing.xlsx").string()}) {
    SCOPED_TRACE("file name '" + name + "'");
    form->Efilename->setText(QString::fromStdString(name));
    form->Bconnect->click();
    EXPECT_EQ(form->Pstatus->text().toStdString(), "Connected to: Wanted");
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(server.connects, 0);
}

// The fake server answers for any existing file, so the window's wiring can be watched.
class WindowWithBook : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    path = (files / "book.xlsx").string();
    std::ofstream(path) << "x";
    test::FakeSheet sheet;
    sheet.name = "Data";
    sheet.cells[{1, 1}] = std::string("Code");
    for (int r = 2; r <= 40; ++r) sheet.cells[{r, 1}] = std::string("c") + std::to_string(r);
    server.AddWorkbook(path, {sheet});
  }
  std::string path;
};

TEST_F(WindowWithBook, ConnectThenGo) {
  auto form = Open();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Connected to: Data");
  EXPECT_EQ(form->CBrub->currentText().toStdString(), "Code");
  form->Ehref->setText("https://t/%s");
  form->Brub->click();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinked column: Code");
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
  EXPECT_EQ(server.Find(path)->saves, 1);
  EXPECT_EQ(server.Find(path)->sheets[0].links.size(), 39u);
}

TEST_F(WindowWithBook, ClicksDuringAPassStartNothingAndACloseWaitsForItsEnd) {
  auto form = Open();
  form->show();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  const size_t opensBefore = std::count_if(server.log.begin(), server.log.end(),
                                           [](const std::string& s) { return s.rfind("open", 0) == 0; });
  bool sawRunning = false;
  QTimer::singleShot(0, form.get(), [&] {
    sawRunning = form->OperationRunning();
    form->Brub->click();
    form->Bconnect->click();
    form->close();
    EXPECT_TRUE(form->isVisible());  // not yet: the pass is still running
  });
  form->Brub->click();
  EXPECT_TRUE(sawRunning);
  EXPECT_EQ(server.Find(path)->saves, 1);
  EXPECT_EQ(
      std::count_if(server.log.begin(), server.log.end(), [](const std::string& s) { return s.rfind("open", 0) == 0; }),
      static_cast<long>(opensBefore));
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinked column: Code");
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowWithBook, ClosingAfterAConnectionLeavesTheServerRunning) {
  {
    auto form = Open();
    form->Efilename->setText(QString::fromStdString(path));
    form->Bconnect->click();
  }
  ASSERT_NE(server.app, nullptr);
  EXPECT_EQ(std::count(server.log.begin(), server.log.end(), "close"), 0);
}

TEST_F(Window, SettingsSurviveARestart) {
  {
    auto form = Open();
    form->Efilename->setText("/data/orders.xlsx");
    form->CBflik->setEditText("Data");
    form->CBrub->setEditText("Order no");
    form->Erub->setText("3");
    form->Ehref->setText("https://t/%s");
    form->move(40, 50);
  }
  auto form = Open();
  EXPECT_EQ(form->Efilename->text().toStdString(), "/data/orders.xlsx");
  EXPECT_EQ(form->CBflik->currentText().toStdString(), "Data");
  EXPECT_EQ(form->CBrub->currentText().toStdString(), "Order no");
  EXPECT_EQ(form->Erub->text().toStdString(), "3");
  EXPECT_EQ(form->Ehref->text().toStdString(), "https://t/%s");
  EXPECT_EQ(form->pos(), QPoint(40, 50));
  EXPECT_EQ(form->State().EmptyLimit, 128);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Window, LongTextsSurviveARestartWhole) {
  const std::string link = "https://t/?q=%s&pad=" + std::string(40000, 'x');
  const std::string file = "/data/" + std::string(33000, 'f') + ".xlsx";
  const std::string sheet(33000, 's');
  {
    auto form = Open();
    form->Efilename->setText(QString::fromStdString(file));
    form->CBflik->setEditText(QString::fromStdString(sheet));
    form->CBrub->setEditText(QString::fromStdString(sheet));
    form->Erub->setText(QString::fromStdString(sheet));
    form->Ehref->setText(QString::fromStdString(link));
  }
  auto form = Open();
  EXPECT_EQ(form->Ehref->text().toStdString(), link);
  EXPECT_EQ(form->Efilename->text().toStdString(), file);
  EXPECT_EQ(form->CBflik->currentText().toStdString(), sheet);
  EXPECT_EQ(form->CBrub->currentText().toStdString(), sheet);
  EXPECT_EQ(form->Erub->text().toStdString(), sheet);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Window, ABadStoredValueIsReportedAndTheRestStillLoads) {
  {
    auto form = Open();
    form->Ehref->setText("https://kept/%s");
  }
  // A hand edit: WinTop stored as a short string.
  const auto hive = config.path() / "Tavrenik" / "registry.reg";
  std::ifstream in(hive);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = text.find("\"WinTop\"=");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, text.find('\n', at) - at, "\"WinTop\"=\"abc\"");
  std::ofstream(hive, std::ios::trunc) << text;

  {
    auto form = Open();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Invalid data type for 'WinTop'");
    EXPECT_EQ(form->windowTitle().toStdString(), "Hyperlink excel columns v1.0.1.1");
    EXPECT_EQ(form->Ehref->text().toStdString(), "https://kept/%s");  // loaded after the bad one
    EXPECT_EQ(form->y(), 94);
  }
  errors.clear();
  auto form = Open();  // written back with the right types
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kolvard
