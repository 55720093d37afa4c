// The office's questions: each kind of request the office makes on a load or a store is
// answered without a person, the safe way, and becomes the operation's error. A test that
// hangs here is a question waiting for someone in the office's window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "automation/errors.h"
#include "automation/office/office_server.h"
#include "automation/server.h"
#include "automation/servers/choose_server.h"
#include "tests/office/office_fixture.h"
#include "tests/support/independent_reader.h"
#include "tests/support/xlsx_builder.h"
#include "ui/fxl.h"

namespace kolvard {
namespace {

using automation::ServerMode;

// Lets a test call Open directly and see the exception itself, where the form would turn it into a
// presented message.
std::shared_ptr<automation::xl::Application> Office() { return office::ConnectOffice(test::TestOffice()); }

// The questions asked since this object was made.
class QuestionLog {
 public:
  // The office's log runs on through the whole process, so the object remembers how long it was.
  // Make it after the workbooks are prepared, or questions from that work would be counted too.
  QuestionLog() : start_(office::OfficeQuestionsAsked().size()) {}
  std::vector<std::string> Asked() const {
    // The log is fetched once into a local, since both iterators of the range must belong to the
    // same vector.
    const auto all = office::OfficeQuestionsAsked();
    return {all.begin() + static_cast<std::ptrdiff_t>(start_), all.end()};
  }

 private:
  // Index of the first entry that is new: with 3 questions logged before, Asked() starts at entry
  // 3 and gives an empty list until a fourth comes.
  std::size_t start_;
};

// Offers two ways in: Connect() and Go() work through the form and leave messages in `errors`,
// while Failure() wraps a direct call to the office and returns the exception's text.
class OfficeQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    TFxl::SetErrorPresenter([this](QWidget*, const std::string& message) { errors.push_back(message); });
    automation::RegisterServer(automation::ChoosingServer(ServerMode::Auto, test::TestOffice()));
  }

  // An .ods workbook with a heading and two codes, made by the office.
  std::string MakeOds(const std::string& name,
                      const std::vector<std::vector<std::string>>& rows = {{"Code"}, {"a"}, {"b"}}) {
    const std::filesystem::path source = files / (name + ".source.xlsx");
    test::WriteXlsx(source, {{"S", rows}});
    const std::string path = (files / (name + ".ods")).string();
    auto book = Office()->GetWorkbooks()->Open(source.string(), 0);
    // The .ods is only written as a copy and never becomes the open document. After the close
    // below, the test can change, lock or damage it without the office holding it.
    book->SaveCopyAs(path, 0);
    book->Close(0);
    return path;
  }

  // Does not throw when the connection fails; the form comes back either way, and the test has to
  // look at `errors`.
  std::unique_ptr<TFxl> Connect(const std::string& path) {
    auto form = std::make_unique<TFxl>();
    form->Efilename->setText(QString::fromStdString(path));
    form->Bconnect->click();
    return form;
  }
  static void Go(TFxl& form) {
    form.CBrub->setEditText("Code");
    form.Ehref->setText("https://t/%s");
    form.Brub->click();
  }
  static std::string Status(TFxl& form) { return form.Pstatus->text().toStdString(); }

  // The message of the EOleException that `call` ends with, or "" when it ends well.
  template <class F>
  static std::string Failure(F&& call) {
    // Only EOleException is turned into text. Another exception type passes through and fails the
    // test, so it cannot be mistaken for the expected refusal.
    try {
      call();
    } catch (const automation::EOleException& e) {
      return e.what();
    }
    return "";
  }

  test::TempDir files;
  std::vector<std::string> errors;
};

// ---- store: the file changed since it was opened ----

struct ChangeCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas given for it cannot capture anything; what they need
  // comes in as the two paths.
  void (*change)(const std::string& path, const std::string& other);
  // Decides what is checked after each attempt: the bytes left by the other program, or that the
  // save did not bring a deleted file back.
  bool existsAfter;
};

class ChangedByOthers : public OfficeQuestions, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedByOthers, GoStopsEveryTimeWithoutOverwritingAndWithoutAsking) {
  const std::string path = MakeOds("changed");
  // Has different codes (x, y instead of a, b), so the end of the test can tell the replaced
  // content from the content first loaded.
  const std::string other = MakeOds("other", {{"Code"}, {"x"}, {"y"}});
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  // The change has to come after Connect(), which is when the tool learns what the file looked
  // like.
  GetParam().change(path, other);
  const std::string after = GetParam().existsAfter ? test::ReadFileBytes(path) : "";

  // The office would ask at the first save only; kolvard finds the change itself, each time,
  // before the office is asked anything.
  const QuestionLog log;
  // The second attempt checks that the first refusal did not accept the changed file as the new
  // known state.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    errors.clear();
    Go(*form);
    ASSERT_EQ(errors.size(), 1u) << attempt;
    EXPECT_EQ(errors[0], "Cannot save workbook '" + path +
                             "': the file was changed by another program since it was opened; open it again");
    EXPECT_EQ(Status(*form), "Hyperlinking stopped, not saved: Code");
    EXPECT_EQ(std::filesystem::exists(path), GetParam().existsAfter);
    if (GetParam().existsAfter) {
      EXPECT_EQ(test::ReadFileBytes(path), after) << attempt;
    }
  }
  EXPECT_EQ(log.Asked(), std::vector<std::string>{});

  // Connecting again works on the file as it is now.
  if (GetParam().existsAfter) {
    errors.clear();
    // Reads the file again. The link for "x" and the value "y" below come from the replacement, so
    // nothing of the earlier document with "a" and "b" was written over it.
    form->Bconnect->click();
    Go(*form);
    ASSERT_TRUE(errors.empty()) << errors.front();
    const auto seen = test::ReadIndependently(path, "S");
    EXPECT_EQ(seen.links.value("A2").toString().toStdString(), "https://t/x");
    EXPECT_EQ(seen.values.value("A3").toString().toStdString(), "y");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedByOthers,
    ::testing::Values(ChangeCase{"Replaced",
                                 [](const std::string& path, const std::string& other) {
                                   std::filesystem::copy_file(other, path,
                                                              std::filesystem::copy_options::overwrite_existing);
                                   // Both workbooks are made moments apart and may look alike in
                                   // size and time. Moving the time on by 10 seconds makes the
                                   // change visible even where timestamps are coarse.
                                   std::filesystem::last_write_time(
                                       path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
                                 },
                                 true},
                      ChangeCase{"Deleted",
                                 [](const std::string& path, const std::string&) { std::filesystem::remove(path); },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- load: the lock file cannot be made ----

TEST_F(OfficeQuestions, ConnectToAFileThatCannotBeLockedStopsWithoutAsking) {
  const std::string path = MakeOds("unlockable");
  const std::string before = test::ReadFileBytes(path);
  // Where the office's lock file must go there is a folder, which it cannot replace; the
  // superuser cannot either, unlike a folder without write permission.
  const std::string lockFile = (files / ".~lock.unlockable.ods#").string();
  // The lock's name is built from the workbook's: "unlockable.ods" is locked by
  // ".~lock.unlockable.ods#" in the same folder.
  std::filesystem::create_directory(lockFile);

  const QuestionLog log;
  auto form = Connect(path);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], path + " cannot be locked: the office suite cannot make its lock file " + lockFile +
                           " (is the folder write-protected?)");
  // The log does hold the office's request; "without asking" means that it was answered in code
  // and no person had to. The check also guards front(), which must not be called on an empty
  // list.
  ASSERT_FALSE(log.Asked().empty());
  EXPECT_EQ(log.Asked().front(), "com.sun.star.document.LockFileIgnoreRequest");
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

// ---- load: a damaged package ----

TEST_F(OfficeQuestions, ADamagedWorkbookIsNotRepairedUnasked) {
  const std::string good = MakeOds("good");
  // content.xml's compressed bytes damaged: its checksum no longer matches.
  auto entries = test::ReadZipEntries(good);
  // Checked with count() because operator[] would quietly add an empty entry for a missing name.
  ASSERT_TRUE(entries.count("content.xml"));
  std::vector<std::pair<std::string, std::string>> damaged;
  // An OpenDocument package has its mimetype entry first, and the loop over the other entries
  // would not put it there by itself.
  damaged.emplace_back("mimetype", entries["mimetype"]);
  for (const auto& [name, data] : entries)
    if (name != "mimetype") damaged.emplace_back(name, data);
  const std::string path = (files / "damaged.ods").string();
  test::WriteZip(path, damaged);
  std::string bytes = test::ReadFileBytes(path);
  const auto at = bytes.find("content.xml");
  // Without this check npos + 40 would wrap round to 39, and the loop would damage the start of
  // the package instead.
  ASSERT_NE(at, std::string::npos);
  // Starts 40 bytes after the beginning of the entry's name, which is 11 characters long, so the
  // name stays readable and only what follows is hit. XOR with a value other than zero changes
  // each of the up to 20 bytes for certain.
  for (std::size_t i = at + 40; i < at + 60 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the office opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  const QuestionLog log;
  const std::string message = Failure([&] { Office()->GetWorkbooks()->Open(path, 0); });
  EXPECT_EQ(message, path +
                         " is damaged; the office suite would have to repair it, which may lose parts of it: "
                         "open and repair it in the office suite first");
  ASSERT_FALSE(log.Asked().empty());
  EXPECT_EQ(log.Asked().front(), "com.sun.star.document.BrokenPackageRequest");
  // Compared with the damaged bytes, not the good ones: a repair written back to the file would
  // show here.
  EXPECT_EQ(test::ReadFileBytes(path), bytes);
}

// ---- load: import options ----

TEST_F(OfficeQuestions, TextThatNeedsImportOptionsIsRefusedWithoutAsking) {
  const std::string path = (files / "codes.csv").string();
  // Semicolons could separate cells or belong to the text, which is the kind of choice the office
  // wants import options for.
  std::ofstream(path) << "Code;Name\na;1\nb;2\n";
  const QuestionLog log;
  const std::string message = Failure([&] { Office()->GetWorkbooks()->Open(path, 0); });
  EXPECT_EQ(message, path +
                         ": the office suite needs import options for it (how its text is split into cells), "
                         "which only a person can choose; open it in the office suite and save it as a "
                         "spreadsheet first");
  ASSERT_FALSE(log.Asked().empty());
  EXPECT_EQ(log.Asked().front(), "com.sun.star.document.FilterOptionsRequest");
}

// ---- load: macros ----

TEST_F(OfficeQuestions, AWorkbookWithMacrosOpensWithThemOffAndWithoutAsking) {
  const std::string good = MakeOds("plain");
  auto entries = test::ReadZipEntries(good);
  std::string manifest = entries["META-INF/manifest.xml"];
  const auto end = manifest.rfind("</manifest:manifest>");
  ASSERT_NE(end, std::string::npos);
  // The new entries go in before the closing tag, because the manifest has to list the parts that
  // are added to the package below.
  manifest.insert(
      end, R"(<manifest:file-entry manifest:full-path="Basic/" manifest:media-type=""/>)"
           R"(<manifest:file-entry manifest:full-path="Basic/script-lc.xml" manifest:media-type="text/xml"/>)"
           R"(<manifest:file-entry manifest:full-path="Basic/Standard/" manifest:media-type=""/>)"
           R"(<manifest:file-entry manifest:full-path="Basic/Standard/script-lb.xml" manifest:media-type="text/xml"/>)"
           R"(<manifest:file-entry manifest:full-path="Basic/Standard/Module1.xml" manifest:media-type="text/xml"/>)");
  entries["META-INF/manifest.xml"] = manifest;
  // The three parts lead to one another: this one names the library "Standard", the library's own
  // list names "Module1", and that part holds the code.
  entries["Basic/script-lc.xml"] =
      R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE library:libraries PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "libraries.dtd">)"
      R"(<library:libraries xmlns:library="http://openoffice.org/2000/library" xmlns:xlink="http://www.w3.org/1999/xlink">)"
      R"(<library:library library:name="Standard" xlink:href="./Standard/script.xlb/" xlink:type="simple" library:link="false"/>)"
      R"(</library:libraries>)";
  entries["Basic/Standard/script-lb.xml"] =
      R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">)"
      R"(<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard" library:readonly="false" library:passwordprotected="false">)"
      R"(<library:element library:name="Module1"/></library:library>)";
  // The macro would show a message box if it ran. Its line breaks and quotes are written as XML
  // entities because the source is the text of an element.
  entries["Basic/Standard/Module1.xml"] =
      R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">)"
      R"(<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1" script:language="StarBasic">)"
      R"(Sub Main&#x0a;  MsgBox &quot;ran&quot;&#x0a;End Sub</script:module>)";
  std::vector<std::pair<std::string, std::string>> ordered;
  // The mimetype entry goes first again, as the package format wants it.
  ordered.emplace_back("mimetype", entries["mimetype"]);
  for (const auto& [name, data] : entries)
    if (name != "mimetype") ordered.emplace_back(name, data);
  const std::string path = (files / "macros.ods").string();
  test::WriteZip(path, ordered);

  const QuestionLog log;
  // Goes through the form instead of a bare Open, because the save matters here as well as the
  // load.
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  Go(*form);
  ASSERT_TRUE(errors.empty()) << errors.front();
  // At most the notice that macros stay off, which lets the load go on.
  for (const std::string& asked : log.Asked())
    EXPECT_TRUE(asked == "com.sun.star.document.DocumentMacroConfirmationRequest" ||
                asked == "com.sun.star.task.ErrorCodeRequest")
        << asked;
  EXPECT_EQ(test::ReadIndependently(path, "S").links.value("A2").toString().toStdString(), "https://t/a");
  // Macros that are off are not run, but they still belong to the workbook: saving the links must
  // not drop the module.
  EXPECT_TRUE(test::ReadZipEntries(path).count("Basic/Standard/Module1.xml"));
}

// ---- load: open in another office ----

// The office offers to open the file read-only (or a copy); the tool edits files, so no.
TEST_F(OfficeQuestions, AFileLockedByAnotherOfficeIsNotOpenedReadOnly) {
  const std::string path = MakeOds("theirs");
  const std::string before = test::ReadFileBytes(path);
  // Stands in for the lock of an office on another machine. The fields are separated by commas,
  // and the expected message quotes the first (the name) and the fourth (the time).
  std::ofstream(files / ".~lock.theirs.ods#") << "Ulla Berg,ulla,otherhost,16.12.2026 05:00,"
                                                 "file:///home/ulla/.config/libreoffice/4;";
  const QuestionLog log;
  const std::string message = Failure([&] { Office()->GetWorkbooks()->Open(path, 0); });
  EXPECT_EQ(message, path + " cannot be locked: it is open in another office by Ulla Berg (16.12.2026 05:00)");
  ASSERT_FALSE(log.Asked().empty());
  EXPECT_EQ(log.Asked().front(), "com.sun.star.document.LockedDocumentRequest");
  // A refusal must not touch the workbook, so its bytes are the same as before the lock was put
  // beside it.
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

}  // namespace
}  // namespace kolvard
