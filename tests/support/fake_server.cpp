/*
 * Implements the spreadsheet object model over plain maps and vectors kept in FakeServer.
 * Connecting makes an application, and calls from there lead through workbooks, sheets and ranges
 * to hyperlinks. These wrappers are made anew on request and hold no cell data of their own, so a
 * change made through one is seen through the others. Refused operations throw EOleException, and
 * calls such as open, activate and save append to the server's log. The FakeServer must outlive
 * its registration and the objects handed out, since they refer to it or its data directly.
 */
#include "tests/support/fake_server.h"

#include "automation/errors.h"

namespace kolvard::test {

using namespace automation;

namespace {

// Stands for the first address of a cell. The cell must already have one, as front() on an empty
// list is undefined: Item() checks the count and Add() appends before either makes this object.
class FakeHyperlink : public xl::Hyperlink {
 public:
  FakeHyperlink(FakeSheet& sheet, std::pair<int, int> cell) : sheet_(sheet), cell_(cell) {}
  std::string Address() override { return sheet_.links[cell_].front(); }
  void SetAddress(const std::string& address) override {
    if (sheet_.protectedSheet) throw EOleException(hr::kException, "The sheet is protected.");
    sheet_.links[cell_].front() = address;
  }

 private:
  FakeSheet& sheet_;
  std::pair<int, int> cell_;
};

class FakeRange;

class FakeHyperlinks : public xl::Hyperlinks {
 public:
  // Without a cell the collection covers the whole sheet: Count() then adds up the links of every
  // cell, so two on A2 and one on A3 give 3.
  FakeHyperlinks(FakeSheet& sheet, std::optional<std::pair<int, int>> cell) : sheet_(sheet), cell_(cell) {}
  std::int32_t Count() override {
    if (!cell_) {
      size_t n = 0;
      for (auto& [k, v] : sheet_.links) n += v.size();
      return static_cast<std::int32_t>(n);
    }
    // find() is used instead of [], which would add an empty entry for a cell that was only asked
    // about.
    auto it = sheet_.links.find(*cell_);
    return it == sheet_.links.end() ? 0 : static_cast<std::int32_t>(it->second.size());
  }
  std::shared_ptr<xl::Hyperlink> Item(std::int32_t index) override {
    if (!cell_ || index < 1 || index > Count()) throw EOleException(hr::kBadIndex, "");
    return std::make_shared<FakeHyperlink>(sheet_, *cell_);
  }
  std::shared_ptr<xl::Hyperlink> Add(xl::Range& anchor, const std::string& address, const Variant&, const Variant&,
                                     const Variant&) override;

 private:
  FakeSheet& sheet_;
  std::optional<std::pair<int, int>> cell_;
};

class FakeRange : public xl::Range {
 public:
  FakeRange(FakeSheet& sheet, int row, int column, bool whole)
      : sheet_(sheet), row_(row), column_(column), whole_(whole) {}
  std::shared_ptr<xl::Range> Item(std::int32_t row, std::int32_t column) override {
    // Offsets count from this range's own cell: from row 2, Item(2, 1) is row 2 + 2 - 1 = 3. The
    // sum is taken in long long, so a huge index reaches the bounds check instead of overflowing
    // int.
    const long long r = static_cast<long long>(row_) + row - 1;
    const long long c = static_cast<long long>(column_) + column - 1;
    if (r < 1 || r > 1048576 || c < 1 || c > 16384)
      throw EOleException(hr::kException, "Application-defined or object-defined error");
    return std::make_shared<FakeRange>(sheet_, static_cast<int>(r), static_cast<int>(c), false);
  }
  Variant Value() override {
    auto it = sheet_.cells.find({row_, column_});
    return it == sheet_.cells.end() ? Variant{} : it->second;
  }
  std::shared_ptr<xl::Hyperlinks> GetHyperlinks() override {
    if (whole_) return std::make_shared<FakeHyperlinks>(sheet_, std::nullopt);
    return std::make_shared<FakeHyperlinks>(sheet_, std::make_pair(row_, column_));
  }
  std::pair<int, int> Cell() const { return {row_, column_}; }

 private:
  FakeSheet& sheet_;
  int row_, column_;
  bool whole_;
};

std::shared_ptr<xl::Hyperlink> FakeHyperlinks::Add(xl::Range& anchor, const std::string& address, const Variant&,
                                                   const Variant&, const Variant&) {
  if (sheet_.protectedSheet) throw EOleException(hr::kException, "The sheet is protected.");
  // The anchor picks the cell, whatever this collection covers. The cast throws std::bad_cast for
  // a range that is not a FakeRange.
  const auto cell = dynamic_cast<FakeRange&>(anchor).Cell();
  sheet_.links[cell].push_back(address);
  return std::make_shared<FakeHyperlink>(sheet_, cell);
}

class FakeWorksheet : public xl::Worksheet {
 public:
  FakeWorksheet(FakeServer& server, FakeSheet& sheet) : server_(server), sheet_(sheet) {}
  std::string Name() override { return sheet_.name; }
  void Activate(std::int32_t) override { server_.log.push_back("activate sheet " + sheet_.name); }
  std::shared_ptr<xl::Range> Cells() override { return std::make_shared<FakeRange>(sheet_, 1, 1, true); }
  std::shared_ptr<xl::Range> GetRange(xl::Range& cell1, xl::Range&) override {
    const auto cell = dynamic_cast<FakeRange&>(cell1).Cell();
    return std::make_shared<FakeRange>(sheet_, cell.first, cell.second, false);
  }
  std::shared_ptr<xl::Hyperlinks> GetHyperlinks() override {
    return std::make_shared<FakeHyperlinks>(sheet_, std::nullopt);
  }

 private:
  FakeServer& server_;
  FakeSheet& sheet_;
};

class FakeChartSheet : public xl::Object {};

class FakeSheets : public xl::Sheets {
 public:
  // Chart sheets are left out, so the indexes skip them: with sheets A, a chart and B, Item(2) is
  // B. The pointers go into data.sheets, which must not grow or shrink while this object or a
  // worksheet from it is in use.
  FakeSheets(FakeServer& server, FakeWorkbookData& data) : server_(server), data_(data) {
    for (auto& s : data_.sheets)
      if (!s.chart) sheets_.push_back(&s);
  }
  std::int32_t Count() override { return static_cast<std::int32_t>(sheets_.size()); }
  std::shared_ptr<xl::Object> Item(std::int32_t index) override {
    if (index < 1 || index > Count()) throw EOleException(hr::kBadIndex, "Subscript out of range");
    return std::make_shared<FakeWorksheet>(server_, *sheets_[static_cast<size_t>(index - 1)]);
  }

 private:
  FakeServer& server_;
  FakeWorkbookData& data_;
  std::vector<FakeSheet*> sheets_;
};

class FakeWorkbook : public xl::Workbook {
 public:
  FakeWorkbook(FakeServer& server, std::shared_ptr<FakeWorkbookData> data) : server_(server), data_(std::move(data)) {}
  void Activate(std::int32_t) override { server_.log.push_back("activate workbook"); }
  std::shared_ptr<xl::Sheets> Worksheets() override { return std::make_shared<FakeSheets>(server_, *data_); }
  void Save(std::int32_t) override {
    // Thrown before the counter and the log change, so a failed save leaves no trace in either.
    if (data_->failSave) throw EOleException(hr::kException, "Disk full.");
    ++data_->saves;
    server_.log.push_back("save");
  }
  void SaveCopyAs(const std::string& path, std::int32_t) override { server_.log.push_back("save copy " + path); }
  // Only logged: the data stays on the server, and opening the path again shows the same cells and
  // links, saved or not.
  void Close(std::int32_t) override { server_.log.push_back("close"); }
  std::string FullName() override { return data_->path; }

 private:
  FakeServer& server_;
  std::shared_ptr<FakeWorkbookData> data_;
};

class FakeWorkbooks : public xl::Workbooks {
 public:
  explicit FakeWorkbooks(FakeServer& server) : server_(server) {}
  std::shared_ptr<xl::Workbook> Open(const std::string& fileName, std::int32_t, bool readOnly) override {
    // Logged before the lookup, so an attempt to open an unknown path is recorded too.
    server_.log.push_back((readOnly ? "open read-only " : "open ") + fileName);
    auto it = server_.workbooks.find(fileName);
    if (it == server_.workbooks.end()) throw EOleException(hr::kException, "'" + fileName + "' could not be found.");
    return std::make_shared<FakeWorkbook>(server_, it->second);
  }

 private:
  FakeServer& server_;
};

class FakeApplication : public xl::Application {
 public:
  explicit FakeApplication(FakeServer& server) : server_(server) {}
  void SetVisible(std::int32_t, bool visible) override { server_.log.push_back(visible ? "visible" : "hidden"); }
  std::shared_ptr<xl::Workbooks> GetWorkbooks() override { return std::make_shared<FakeWorkbooks>(server_); }

 private:
  FakeServer& server_;
};

}  // namespace

void FakeServer::Register() {
  // The first function returns the application made so far, null before the first connect; the
  // second makes a new one each time, counts it and keeps it for the first.
  RegisterServer(ServerClass{[this]() -> std::shared_ptr<xl::Application> { return app; },
                             [this]() -> std::shared_ptr<xl::Application> {
                               ++connects;
                               app = std::make_shared<FakeApplication>(*this);
                               return app;
                             }});
}

// A path already in use gets new data, while a workbook open on it keeps the old through its
// shared pointer. The returned reference lets a test change the workbook later, for instance to
// set failSave.
FakeWorkbookData& FakeServer::AddWorkbook(const std::string& path, std::vector<FakeSheet> sheets) {
  auto data = std::make_shared<FakeWorkbookData>();
  data->path = path;
  data->sheets = std::move(sheets);
  workbooks[path] = data;
  return *data;
}

FakeWorkbookData* FakeServer::Find(const std::string& path) {
  auto it = workbooks.find(path);
  return it == workbooks.end() ? nullptr : it->second.get();
}

}  // namespace kolvard::test
