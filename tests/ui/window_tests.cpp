/*
 * Drives the real TFxl form through its widgets and checks what the user would see, what the
 * settings store keeps and what reached the spreadsheet server. The base fixture supplies fresh
 * folders, a registered FakeServer and a list of error messages; a derived one adds a workbook
 * with one column of data. A restart is played by destroying one form and building another,
 * because the settings are stored by the time a form is gone. Actions that must happen inside a
 * dialog or a running pass are queued with a zero timer before the click that blocks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include <QScreen>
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
    // Has to be set before a form is built, because the form looks for its settings store under
    // this folder.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // The presenter holds a pointer to this fixture, so each SetUp installs a new one and messages
    // land in the list of the test that is running.
    TFxl::SetErrorPresenter([this](QWidget* parent, const std::string& message) {
      errors.push_back(message);
      auto* form = qobject_cast<TFxl*>(parent);
      // Copied at the moment the box would open, so a test can check what stands behind the error
      // even if the status changes later. A parent that is not a TFxl gives an empty string.
      statusWhenShown = form ? form->Pstatus->text().toStdString() : "";
    });
    server.Register();
  }
  // The caller owns the form; letting the pointer go out of scope is how the tests close it.
  static std::unique_ptr<TFxl> Open() { return std::make_unique<TFxl>(); }
  static QColor StatusColour(TFxl& form) { return form.Pstatus->palette().color(QPalette::Window); }

  test::TempDir config;
  test::TempDir files;
  test::FakeServer server;
  std::vector<std::string> errors;
  // Keeps the value from the latest error and is not reset by errors.clear(), so it says something
  // only after a new error has been collected.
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

  // Positions are relative to the form. The last row shows the status panel flush with the bottom
  // edge: 316 + 18 = 334, the height of the form, at its full width of 525.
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
    // At most one of the four casts succeeds for a widget, so the order of the tests does not
    // matter; a widget of another kind would leave the text empty.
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
  // Only the corner of a label is compared, so its size is free to follow the font.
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
  // Without an active window QApplication::focusWidget() may be null, and the key clicks below
  // would have no target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), form->Efilename);
  // The list starts with the control after Efilename, which has the focus now, and ends with
  // Efilename itself, so eight Tabs prove that the order closes into a ring.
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
  // Qt derives the shortcut from the ampersand in "&Browse...". The other two buttons have no
  // ampersand in their text, so theirs must be empty. No key is pressed here; the shortcut itself
  // is compared.
  EXPECT_EQ(form->BBopen->shortcut(), QKeySequence(QStringLiteral("Alt+B")));
  EXPECT_TRUE(form->Brub->shortcut().isEmpty());
  EXPECT_TRUE(form->Bconnect->shortcut().isEmpty());
}

TEST_F(Window, BrowseFillsTheFileNameOnlyWhenConfirmed) {
  auto form = Open();
  const std::string chosen = (files / "picked.xlsx").string();
  std::ofstream(chosen) << "x";
  // The folder of the name already in the box is where the dialog is expected to open, which
  // seen.folder confirms below.
  form->Efilename->setText(QString::fromStdString((files / "old.xlsx").string()));
  struct Seen {
    std::string title, folder, filter;
  } seen;
  // Queues the answer to a dialog that is not open yet. The click blocks in the dialog's event
  // loop, where the timer fires. accept is captured by value because answer() has returned by
  // then, while seen and form outlive the call.
  auto answer = [&](bool accept) {
    QTimer::singleShot(0, form.get(), [&, accept] {
      seen = {form->OD->windowTitle().toStdString(), form->OD->directory().absolutePath().toStdString(),
              form->OD->selectedNameFilter().toStdString()};
      if (accept) {
        // Typed into the dialog's own file-name box, as a user would.
        auto* name = form->OD->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The name belongs to the line edit inside Qt's own widget dialog; a native platform
        // dialog has no such child and the lookup would give null.
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("picked.xlsx"));
        // done() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own handling still runs.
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
  // Cancelling must leave the earlier name as it was, although the dialog was opened in its
  // folder.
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
  // The top moves to 500 - 18 = 482 and the width grows from 525 to 700, while the height stays at
  // 18.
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
      // Returning false passes the event on, so the panel still paints while being counted.
      return false;
    }
  } counter;
  form->Pstatus->installEventFilter(&counter);
  form->SetStatus("Loading Excel...", clLime);
  EXPECT_GE(counter.paints, 1);  // painted before returning, with no event loop in between
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
  // The text changes but the lime of the previous call must stay.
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
    // Turns an sRGB channel from 0 to 1 into linear light; the straight part near black joins the
    // power curve at the threshold.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so the luminance runs from 0 for black to 1 for white.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Taking the larger value on top makes the order of the arguments irrelevant, and the 0.05 keeps
  // the divisor above zero. White on black gives 1.05 / 0.05 = 21, two equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Window, StatusTextIsDarkOnItsBrightColoursUnderADarkPalette) {
  // The palette belongs to the whole application, so it is saved here and put back after the
  // form's block; otherwise later tests would run dark.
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
      // The limit separates the two outcomes clearly. On lime, with luminance 0.7152, black text
      // reaches 0.7652 / 0.05, about 15, while the palette's light 0xee grey reaches only about
      // 1.2.
      EXPECT_GE(Contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)), 7.0);
      // What is on the screen: the darkest pixel of the panel's text is dark.
      const QImage image = form->Pstatus->grab().toImage();
      // Starts at the lightest grey and can only go down. The loops leave out two pixels on every
      // side so that a dark border cannot pass for text.
      int darkest = 255;
      for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
      }
      EXPECT_LT(darkest, 64);
    }
    // The last colour was yellow; keeping it has to keep the black text that goes with it, not
    // fall back to the light text of the palette.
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
    // Leaves one pixel free on each side: with a height of 18 the ink may use rows 1 to 16.
    const QRect inside = form->Pstatus->rect().adjusted(1, 1, -1, -1);
    // Capitals with rings, dots or accents test the upper edge and letters with tails the lower
    // one; the last text has both at once, so shifting the line up or down cannot satisfy it
    // alone.
    for (const char* text : {"Ärenden", "gjpq", "ÅÄÖ Éy", "Hyperlinking: Ärenden gjpq"}) {
      SCOPED_TRACE(text);
      const QRect ink = form->Pstatus->textInkRect(QString::fromUtf8(text));
      EXPECT_TRUE(inside.contains(ink)) << ink.top() << ".." << ink.bottom() << " in " << inside.top() << ".."
                                        << inside.bottom();
    }
  }
  // The texts must fit because of how they are drawn, not because a larger font made the panel
  // grow.
  EXPECT_EQ(form->Pstatus->height(), 18);
}

// The tool keeps no file but its settings store: not even the file dialog's, whether or not
// Browse was used.
TEST_F(Window, ClosingLeavesNoFileButTheSettingsStore) {
  for (const bool browse : {false, true}) {
    SCOPED_TRACE(browse ? "after Browse" : "without Browse");
    // A new folder for each round, so files from the round without Browse cannot show up in the
    // other. It is declared outside the form's block because it is searched after the form has
    // closed.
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
        // Queued before the click, since the click does not return until the dialog has been
        // answered.
        QTimer::singleShot(0, form->OD, [&form] { static_cast<QDialog*>(form->OD)->done(QDialog::Rejected); });
        form->BBopen->click();
      }
    }
    // Collected only now, when the form is destroyed, so files written during the close are
    // counted too.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (!entry.is_regular_file()) continue;
      // Made relative to the folder so that rfind with position 0 works as a prefix test:
      // "Tavrenik/registry.reg" and names that extend it are accepted, and any other file is
      // listed.
      const std::string name = entry.path().lexically_relative(home.path()).string();
      // The store and its lock beside it.
      if (name.rfind("Tavrenik/registry.reg", 0) != 0) written.push_back(name);
    }
    EXPECT_EQ(written, std::vector<std::string>{});
    // Also guards the check above: an empty list would prove little if the form had written its
    // store somewhere else.
    EXPECT_TRUE(std::filesystem::exists(home / "Tavrenik/registry.reg"));
  }
}

TEST_F(Window, GoBeforeConnectingShowsAClearErrorAfterTheClosingStatus) {
  auto form = Open();
  form->Brub->click();
  // Stops the test when there is no message, because errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  // The status compared below ends in 1 because that is the default text of CBrub; nothing has
  // been connected to replace it with a heading.
  EXPECT_EQ(errors[0], automation::kNoWorksheetMessage);
  // The pass stopped: the status says so, not that it linked the column.
  EXPECT_EQ(statusWhenShown, "Hyperlinking stopped, not saved: 1");
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
  // A failed pass must also take back any busy cursor it set, or the pointer would stay changed
  // for the whole application.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(server.connects, 0);
}

// A name that is no workbook file: the error box says why, and the status that nothing
// is connected.
TEST_F(Window, ConnectWithoutAnExistingFileSaysWhy) {
  auto form = Open();
  // A sheet name typed by the user has to survive each of the failed connections below.
  form->CBflik->setEditText("Wanted");
  const std::string missing = (files / "missing.xlsx").string();
  const std::string folder = files.path().string();
  // No name, a folder, a missing file, and a path that runs through that missing file. The last
  // one must give the same reason as a plain missing file.
  const struct {
    std::string name, error;
  } cases[] = {
      {"", "Cannot open a workbook: no file name was given"},
      {folder, "Cannot open workbook '" + folder + "': it is a folder"},
      {missing, "Cannot open workbook '" + missing + "': the file does not exist"},
      {missing + "/x.xlsx", "Cannot open workbook '" + missing + "/x.xlsx': the file does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("file name '" + c.name + "'");
    // One form serves all the cases, so the list is emptied to compare each message alone.
    errors.clear();
    form->Efilename->setText(QString::fromStdString(c.name));
    form->Bconnect->click();
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    EXPECT_EQ(statusWhenShown, "Not connected: " + c.name);
    EXPECT_EQ(form->CBflik->currentText().toStdString(), "Wanted");
  }
  // All four names are turned down before the server is contacted.
  EXPECT_EQ(server.connects, 0);
}

// The fake server answers for any existing file, so the window's wiring can be watched.
class WindowWithBook : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    path = (files / "book.xlsx").string();
    // The file has to exist because connecting checks for it, but its content is only a filler;
    // the cells come from the FakeSheet below.
    std::ofstream(path) << "x";
    test::FakeSheet sheet;
    sheet.name = "Data";
    sheet.cells[{1, 1}] = std::string("Code");
    // Cells are keyed by row and column. Rows 2 to 40 under the heading get c2 to c40, which makes
    // 39 values, the number of links a complete pass must leave.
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
  // Connecting replaces the default "1" with the heading found in row 1.
  EXPECT_EQ(form->CBrub->currentText().toStdString(), "Code");
  form->Ehref->setText("https://t/%s");
  form->Brub->click();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinked column: Code");
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
  // The workbook is saved once for the whole pass, not once per row.
  EXPECT_EQ(server.Find(path)->saves, 1);
  // One link for each of rows 2 to 40; the heading in row 1 gets none.
  EXPECT_EQ(server.Find(path)->sheets[0].links.size(), 39u);
}

// A name that is no file after a connection: the old connection is dropped, so a Go links
// nothing, least of all the workbook connected before.
TEST_F(WindowWithBook, ConnectWithoutAnExistingFileDropsTheOldConnection) {
  auto form = Open();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  ASSERT_EQ(form->Pstatus->text().toStdString(), "Connected to: Data");
  const std::string missing = (files / "missing.xlsx").string();
  form->Efilename->setText(QString::fromStdString(missing));
  form->Bconnect->click();
  EXPECT_EQ(errors, std::vector<std::string>{"Cannot open workbook '" + missing + "': the file does not exist"});
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Not connected: " + missing);
  // Both handles must be released. A worksheet left connected would let the next Go write to the
  // earlier workbook.
  EXPECT_FALSE(form->State().ExcelWorksheet.Connected());
  EXPECT_FALSE(form->State().ExcelWorkbook.Connected());
  EXPECT_EQ(form->CBflik->count(), 0);
  EXPECT_EQ(form->CBrub->count(), 0);

  errors.clear();
  form->Brub->click();
  // The same message as when nothing was ever connected, not the one about a different file name:
  // the missing connection is what stops this Go.
  EXPECT_EQ(errors, std::vector<std::string>{automation::kNoWorksheetMessage});
  EXPECT_EQ(server.Find(path)->saves, 0);
  EXPECT_TRUE(server.Find(path)->sheets[0].links.empty());
}

// A connection that fails part-way leaves no half of it for a Go to work on.
TEST_F(WindowWithBook, AConnectionThatFailsDropsTheOldOne) {
  auto form = Open();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  const std::string other = (files / "other.xlsx").string();
  std::ofstream(other) << "x";  // a file, but none the server can open
  form->Efilename->setText(QString::fromStdString(other));
  form->Bconnect->click();
  // The file exists, so the check for a missing file passes and the failure arises later, when the
  // server is asked for the workbook.
  EXPECT_EQ(errors, std::vector<std::string>{"'" + other + "' could not be found"});
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Not connected: " + other);
  EXPECT_FALSE(form->State().ExcelWorksheet.Connected());
  // Names the first workbook again, so that a differing file name cannot be the reason for the
  // refusal. Had the old connection survived, this Go would save that workbook.
  form->Efilename->setText(QString::fromStdString(path));
  form->Brub->click();
  EXPECT_EQ(server.Find(path)->saves, 0);
}

// Go works on the workbook the file box names, or refuses.
TEST_F(WindowWithBook, GoRefusesWhileTheFileBoxNamesAnotherFile) {
  const std::string other = (files / "other.xlsx").string();
  std::ofstream(other) << "x";
  test::FakeSheet sheet;
  sheet.name = "Other";
  sheet.cells[{1, 1}] = std::string("Code");
  sheet.cells[{2, 1}] = std::string("o2");
  // The second workbook is one the server could open, so the refusal below rests on the name in
  // the box and not on a bad file.
  server.AddWorkbook(other, {sheet});

  auto form = Open();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  form->Ehref->setText("https://t/%s");
  // Another valid workbook, a file that does not exist and an empty box: each differs from the
  // connected name and must be refused in the same way.
  for (const std::string& typed : {other, (files / "missing.xlsx").string(), std::string()}) {
    SCOPED_TRACE("file box '" + typed + "'");
    errors.clear();
    form->Efilename->setText(QString::fromStdString(typed));
    form->Brub->click();
    EXPECT_EQ(errors,
              std::vector<std::string>{"Connect first: '" + typed + "' is not the connected workbook '" + path + "'"});
    // On a refusal the status names the connected file by its path, whereas after connecting it
    // names the sheet.
    EXPECT_EQ(statusWhenShown, "Connected to: " + path);
  }
  EXPECT_EQ(server.Find(path)->saves, 0);
  EXPECT_EQ(server.Find(other)->saves, 0);
  EXPECT_TRUE(server.Find(path)->sheets[0].links.empty());

  // The same file, however its name is written, is the connected one.
  errors.clear();
  // The path becomes "..././book.xlsx", which differs as text but leads to the same file, so
  // comparing the plain strings would wrongly refuse it.
  form->Efilename->setText(QString::fromStdString((files / "." / "book.xlsx").string()));
  form->Brub->click();
  // GoogleTest evaluates the streamed part only when the check fails, and then the list has a
  // first element.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinked column: Code");
  EXPECT_EQ(server.Find(path)->saves, 1);
}

TEST_F(WindowWithBook, AFailedGoSaysThePassStopped) {
  auto form = Open();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  // Set after connecting, so it is the pass that meets the failure.
  server.Find(path)->failSave = true;
  form->Brub->click();
  EXPECT_EQ(errors, std::vector<std::string>{"Disk full"});
  EXPECT_EQ(statusWhenShown, "Hyperlinking stopped, not saved: Code");
  EXPECT_EQ(StatusColour(*form), QColor(0, 255, 0));
}

// Escape ends a long pass between two rows, unsaved; the form keeps every control and text.
TEST_F(WindowWithBook, EscapeStopsAPassUnsaved) {
  auto form = Open();
  form->show();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  form->Ehref->setText("https://t/%s");
  // Reads all five inputs, so one comparison before and after the pass shows whether Escape
  // cleared or reset any of them.
  const auto texts = [&form] {
    return std::vector<std::string>{form->Efilename->text().toStdString(), form->CBflik->currentText().toStdString(),
                                    form->CBrub->currentText().toStdString(), form->Erub->text().toStdString(),
                                    form->Ehref->text().toStdString()};
  };
  const std::vector<std::string> before = texts();
  int rowsSeen = 0;
  // Fires when the pass processes events, and notes how many rows were linked at that moment.
  QTimer::singleShot(0, form.get(), [&] {
    rowsSeen = static_cast<int>(server.Find(path)->sheets[0].links.size());
    // The key goes to a line edit and not to the form, so the pass has to notice Escape wherever
    // the focus is.
    QTest::keyClick(form->Ehref, Qt::Key_Escape);
  });
  form->Brub->click();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinking stopped by Escape, not saved: Code");
  EXPECT_EQ(server.Find(path)->saves, 0);
  // At most one more row may be linked after the key. If it arrives with 3 links in place, the
  // pass may end with 4 but not with 5.
  EXPECT_LE(server.Find(path)->sheets[0].links.size(), static_cast<size_t>(rowsSeen) + 1);
  EXPECT_EQ(texts(), before);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->CBrub->count(), 1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Escape outside a pass does nothing; the next Go runs to its end.
  QTest::keyClick(form->Ehref, Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  form->Brub->click();
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinked column: Code");
  EXPECT_EQ(server.Find(path)->saves, 1);
  // The new pass goes over the rows that the stopped one had linked, and the total is still 39, so
  // none is counted twice.
  EXPECT_EQ(server.Find(path)->sheets[0].links.size(), 39u);
}

// A file name is bytes: one that is not UTF-8 goes from the box to open() as it is, and
// messages show it escaped.
TEST_F(WindowWithBook, FileNamesThatAreNotUtf8) {
  // A lone 0xE9 byte is not valid UTF-8, so this name cannot pass through an ordinary UTF-8
  // conversion unchanged.
  const std::string cafe = (files / "caf\xE9.xlsx").string();
  std::ofstream(cafe) << "x";
  test::FakeSheet sheet;
  sheet.name = "Caf";
  sheet.cells[{1, 1}] = std::string("Code");
  sheet.cells[{2, 1}] = std::string("c2");
  server.AddWorkbook(cafe, {sheet});
  // The doubled backslash makes this the visible text \xE9, four characters in place of the raw
  // byte.
  const std::string shown = files.path().string() + "/caf\\xE9.xlsx";

  auto form = Open();
  // Picked in the file dialog, which shows the name with U+FFFD.
  QTimer::singleShot(0, form->OD, [&form] {
    auto* name = form->OD->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The replacement character is all the dialog can show of the byte, so the form has to find
    // the real file behind it.
    name->setText(QStringLiteral("caf\uFFFD.xlsx"));
    static_cast<QDialog*>(form->OD)->done(QDialog::Accepted);
  });
  // This file need not exist; its folder is what makes the dialog open where the oddly named
  // workbook lies.
  form->Efilename->setText(QString::fromStdString((files / "x.xlsx").string()));
  form->BBopen->click();
  form->Bconnect->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Connected to: Caf");
  form->Ehref->setText("https://t/%s");
  form->Brub->click();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The save is looked up under the raw bytes, which proves that the name reached the server
  // intact.
  EXPECT_EQ(server.Find(cafe)->saves, 1);

  // Another name with a byte that is not UTF-8, as the settings or the dialog give it.
  const QString missing = QString::fromStdString(files.path().string()) + "/gon" + QChar(0xDCE9) + ".xlsx";
  // The byte travels in the QString as a lone surrogate, 0xDC00 + 0xE9 = 0xDCE9, and has to come
  // out as \xE9 in the messages.
  form->Efilename->setText(missing);
  form->Brub->click();
  EXPECT_EQ(errors, std::vector<std::string>{"Connect first: '" + files.path().string() +
                                             "/gon\\xE9.xlsx' is not the connected workbook '" + shown + "'"});
  EXPECT_EQ(statusWhenShown, "Connected to: " + shown);
  errors.clear();
  form->Bconnect->click();
  EXPECT_EQ(errors, std::vector<std::string>{"Cannot open workbook '" + files.path().string() +
                                             "/gon\\xE9.xlsx': the file does not exist"});
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Not connected: " + files.path().string() + "/gon\\xE9.xlsx");
  // Compared as QString, because converting to UTF-8 would lose the lone surrogate. Neither the
  // refused Go nor the failed connection may rewrite the box.
  EXPECT_EQ(form->Efilename->text(), missing);
}

TEST_F(WindowWithBook, ClicksDuringAPassStartNothingAndACloseWaitsForItsEnd) {
  auto form = Open();
  form->show();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  // Counts the log entries that begin with "open"; the same count after the pass shows that the
  // nested click on Bconnect opened nothing.
  const size_t opensBefore = std::count_if(server.log.begin(), server.log.end(),
                                           [](const std::string& s) { return s.rfind("open", 0) == 0; });
  bool sawRunning = false;
  // Runs inside the pass started below, when that pass processes events, so both clicks and the
  // close arrive while it is busy.
  QTimer::singleShot(0, form.get(), [&] {
    sawRunning = form->OperationRunning();
    form->Brub->click();
    form->Bconnect->click();
    form->close();
    EXPECT_TRUE(form->isVisible());  // not yet: the pass is still running
  });
  form->Brub->click();
  EXPECT_TRUE(sawRunning);
  // One save, so the second click on Brub neither ran at once nor was kept for later.
  EXPECT_EQ(server.Find(path)->saves, 1);
  EXPECT_EQ(
      std::count_if(server.log.begin(), server.log.end(), [](const std::string& s) { return s.rfind("open", 0) == 0; }),
      static_cast<long>(opensBefore));
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinked column: Code");
  // The postponed close has taken effect by the time the outer click returns.
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowWithBook, ClosingAfterAConnectionLeavesTheServerRunning) {
  {
    auto form = Open();
    form->Efilename->setText(QString::fromStdString(path));
    form->Bconnect->click();
  }
  // The application object must outlive the form, and the log must show that the form did not ask
  // for a close.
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
  // No control sets this value, so it must come through the store unchanged as well.
  EXPECT_EQ(form->State().EmptyLimit, 128);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Window, LongTextsSurviveARestartWhole) {
  // The lengths lie above 32767, the default maximum of a QLineEdit, so a box left at that limit
  // would cut its text. The combo boxes are covered too, since they edit through a line edit.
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

// A position saved on a screen that is not there (another monitor, another scale) would
// open the window out of reach; one from which the window can still be taken is kept.
TEST_F(Window, ASavedPositionOffEveryScreenIsBroughtOntoTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(TFxl::kClientWidth, TFxl::kClientHeight);
  // QRect::right() is the last pixel inside, hence the + 1. On a screen 800 wide starting at 0
  // this gives 799 + 1 - 525 = 275 as the furthest left edge that still shows the whole form.
  const int right = screen.right() + 1 - size.width();
  const int bottom = screen.bottom() + 1 - size.height();
  // Saved at x = -200, 325 of the 525 pixels remain visible and the position is kept; at x = -3000
  // none do and it becomes 0. Each axis is corrected by itself, so { -3000, 94 } keeps its 94. The
  // min() covers narrow screens: with a width of 800 the limit of 275 lies below 296.
  const struct {
    QPoint saved, shown;
  } cases[] = {
      {{40, 50}, {40, 50}},
      {{-200, 10}, {-200, 10}},
      {{screen.right() - 150, 300}, {screen.right() - 150, 300}},
      {{5000, 4000}, {right, bottom}},
      {{-3000, 94}, {0, 94}},
      {{100, -500}, {100, 0}},
      {{100, screen.bottom() - 5}, {100, bottom}},
      {{296, -500}, {std::min(296, right), 0}},
      {{screen.width() * 2, screen.height() * 2}, {right, bottom}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "saved at " << c.saved.x() << "," << c.saved.y());
    {
      // This first form exists only to store the position when it is destroyed at the end of the
      // block.
      auto form = Open();
      form->move(c.saved);
    }
    auto form = Open();
    EXPECT_EQ(form->pos(), c.shown);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Checked again because showing the window could still move it.
    EXPECT_EQ(form->pos(), c.shown);
  }
  EXPECT_TRUE(errors.empty());
}

// A named pipe in the settings file's place: the window appears, with its defaults, and
// says why.
TEST_F(Window, ANamedPipeAsTheSettingsFileIsRefused) {
  const auto hive = config.path() / "Tavrenik" / "registry.reg";
  // No form has run in this folder yet, so the parent directory must be made before the pipe.
  std::filesystem::create_directories(hive.parent_path());
  // Opening a pipe to read normally blocks until a writer appears, so a form that simply opened it
  // would hang; the alarm below ends such a run.
  ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0);
  const std::string message = "Cannot read settings file '" + hive.string() +
                              "': it is a named pipe, not a regular file";
  ::alarm(60);  // a window that never appears ends the test program instead of the run
  {
    auto form = Open();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(errors, std::vector<std::string>{message});
    EXPECT_EQ(form->pos(), QPoint(296, 94));
    EXPECT_EQ(form->Ehref->text().toStdString(), "http://");
    EXPECT_EQ(form->windowTitle().toStdString(), "Hyperlink excel columns v1.0.1.1");
    // Cleared while the form is still open, so the message expected after the block can only come
    // from closing it.
    errors.clear();
  }
  ::alarm(0);
  EXPECT_EQ(errors, std::vector<std::string>{message});  // nor is it replaced at the close
  EXPECT_EQ(std::filesystem::status(hive).type(), std::filesystem::file_type::fifo);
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
  // Without a match the position would be npos and replace() would throw.
  ASSERT_NE(at, std::string::npos) << text;
  // Replaces the line from the name up to, but not including, its newline, so the following
  // entries stay intact whatever length the old value had.
  text.replace(at, text.find('\n', at) - at, "\"WinTop\"=\"abc\"");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next form reads it.
  std::ofstream(hive, std::ios::trunc) << text;

  {
    auto form = Open();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Invalid data type for 'WinTop'");
    EXPECT_EQ(form->windowTitle().toStdString(), "Hyperlink excel columns v1.0.1.1");
    EXPECT_EQ(form->Ehref->text().toStdString(), "https://kept/%s");  // loaded after the bad one
    // The unreadable value leaves the top at its designed 94.
    EXPECT_EQ(form->y(), 94);
  }
  // The form closed just above has already stored its settings, so the last one must load without
  // a message.
  errors.clear();
  auto form = Open();  // written back with the right types
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kolvard
