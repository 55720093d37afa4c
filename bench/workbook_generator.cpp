/*
 * Builds a one-sheet .xlsx package with libzip from nothing but the given shape. WriteWorkbook
 * adds the small parts as whole texts, and the sheet and shared strings as streams that a
 * ChunkProducer generates piece by piece while libzip pulls them through StreamCallback. Each
 * stream is generated once to be measured and again to be written, so a producer must yield the
 * same bytes after a Reset. Cells refer to strings and formats by position alone, so the index
 * constants must stay in step with both tables. The writing itself happens in zip_close, and
 * sources and text buffers have to live until then.
 */
#include "bench/workbook_generator.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>

namespace kolvard::bench {

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

constexpr std::array<const char*, 5> kHeadings = {kIdHeading, "Name", "Amount", "Date", "Status"};
constexpr std::array<const char*, 12> kNames = {
    "Ada Lovelace",  "Grace Hopper", "Alan Turing",       "Edsger Dijkstra", "Barbara Liskov", "Donald Knuth",
    "Frances Allen", "Ken Thompson", "Margaret Hamilton", "John Backus",     "Radia Perlman",  "Niklaus Wirth & co"};
constexpr std::array<const char*, 3> kStatuses = {"open", "closed", "waiting <3 days"};
// The shared string table holds headings, names, statuses and then one ID per data row. With 5, 12
// and 3 fixed texts, names start at 5, statuses at 17 and IDs at 20. SharedStringsProducer must
// list them in this order.
constexpr std::int64_t kFirstNameString = kHeadings.size();
constexpr std::int64_t kFirstStatusString = kFirstNameString + kNames.size();
constexpr std::int64_t kFirstIdString = kFirstStatusString + kStatuses.size();

// Cell formats of the styled variant; the plain one has only 0 and the date.
constexpr int kHeadingXf = 1;
// The format constants are positions in the cellXfs list of StylesXml, so reordering that list
// changes what they select. The plain list has two entries, which puts its date at 1 instead of 2.
constexpr int kDateXf = 2;
constexpr int kIdXf = 3;

// Covers element content, which the names and statuses with an ampersand or a less-than sign need.
// Quotes stay as they are, so the result is not fit for a quoted attribute.
std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Handles single letters: 1 gives A and 5 gives E, but numbers above 26 would run past Z.
std::string ColumnLetter(int column) { return std::string(1, static_cast<char>('A' + column - 1)); }

// A part produced piece by piece. Next() replaces `chunk` with the next piece and returns
// false once there is nothing left; Reset() starts again from the beginning.
class ChunkProducer {
 public:
  virtual ~ChunkProducer() = default;
  virtual void Reset() = 0;
  virtual bool Next(std::string& chunk) = 0;
};

// Bounds the size of a piece, not the output: another value splits the parts elsewhere but leaves
// their bytes the same.
constexpr std::int64_t kRowsPerChunk = 2'000;

// Yields the worksheet as head, rows and tail. The head includes the heading row, so data row 1
// stands in sheet row 2.
class SheetProducer : public ChunkProducer {
 public:
  explicit SheetProducer(const WorkbookShape& shape) : shape_(shape) {}
  void Reset() override {
    stage_ = Stage::kHead;
    next_ = 1;
  }
  bool Next(std::string& chunk) override {
    chunk.clear();
    switch (stage_) {
      case Stage::kHead:
        Head(chunk);
        stage_ = Stage::kRows;
        return true;
      case Stage::kRows:
        // end is exclusive and capped at rows + 1. With 4,500 rows, successive calls cover 1 to
        // 2,000, 2,001 to 4,000 and 4,001 to 4,500.
        for (std::int64_t end = std::min(next_ + kRowsPerChunk, shape_.rows + 1); next_ < end; ++next_)
          Row(next_, chunk);
        // With no data rows the loop does nothing and this call returns true with an empty chunk,
        // so a caller must take false, not an empty piece, as the end.
        if (next_ > shape_.rows) stage_ = Stage::kTail;
        return true;
      case Stage::kTail:
        chunk =
            "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
            "footer=\"0.3\"/></worksheet>";
        stage_ = Stage::kDone;
        return true;
      case Stage::kDone: return false;
    }
    return false;
  }

 private:
  enum class Stage { kHead, kRows, kTail, kDone };

  void Head(std::string& out) const {
    out += kDecl;
    out += "<worksheet xmlns=\"";
    out += kMainNs;
    out += "\" xmlns:r=\"";
    out += kRelNs;
    // The heading adds a row: 10,000 data rows give A1:E10001. The letter E is fixed and has to
    // follow the number of headings.
    out += "\"><dimension ref=\"A1:E" + std::to_string(shape_.rows + 1) + "\"/>";
    out += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>";
    out += "<sheetFormatPr defaultRowHeight=\"15\"/>";
    out +=
        "<cols><col min=\"1\" max=\"1\" width=\"14\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"22\" "
        "customWidth=\"1\"/></cols><sheetData>";
    out += "<row r=\"1\">";
    for (std::size_t c = 0; c < kHeadings.size(); ++c) {
      out += "<c r=\"" + ColumnLetter(static_cast<int>(c) + 1) + "1\"";
      if (shape_.styles) out += " s=\"" + std::to_string(kHeadingXf) + "\"";
      // The column position doubles as the string index because the headings open the shared
      // string table.
      out += Text(static_cast<std::int64_t>(c), kHeadings[c]);
    }
    out += "</row>";
  }

  // Attributes end and content of a text cell: shared index or inline text.
  std::string Text(std::int64_t sharedIndex, const std::string& text) const {
    // The result begins inside the cell's start tag, so the caller must leave that tag open after
    // the reference and style.
    if (shape_.sharedStrings) return " t=\"s\"><v>" + std::to_string(sharedIndex) + "</v></c>";
    return " t=\"inlineStr\"><is><t>" + Escape(text.c_str()) + "</t></is></c>";
  }

  void Row(std::int64_t index, std::string& out) const {
    const std::string r = std::to_string(index + 1);
    // 7 shares no factor with 12, so twelve successive rows use all twelve names in scattered
    // order: rows 1, 2 and 3 pick positions 7, 2 and 9.
    const std::size_t name = static_cast<std::size_t>(index * 7) % kNames.size();
    const std::size_t status = static_cast<std::size_t>(index) % kStatuses.size();
    char amount[32];
    // The amounts are multiples of a quarter, so two decimals lose nothing: row 1 gives 1.75. The
    // remainder caps them at 124999.25.
    std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>(index % 100'000) * 1.25 + 0.5);
    out += "<row r=\"" + r + "\">";
    out += "<c r=\"A" + r + "\"";
    if (shape_.styles) out += " s=\"" + std::to_string(kIdXf) + "\"";
    // Data rows count from 1, hence the minus 1: row 1 uses string 20.
    out += Text(kFirstIdString + index - 1, IdText(index));
    out += "<c r=\"B" + r + "\"" + Text(kFirstNameString + static_cast<std::int64_t>(name), kNames[name]);
    out += "<c r=\"C" + r + "\"><v>" + amount + "</v></c>";
    // The value is a day number that shows as a date through the cell's format, so this cell has a
    // style in the plain variant too. The remainder keeps it between 43831 and 47480.
    out += "<c r=\"D" + r + "\" s=\"" + std::to_string(shape_.styles ? kDateXf : 1) + "\"><v>" +
           std::to_string(43'831 + index % 3'650) + "</v></c>";
    out += "<c r=\"E" + r + "\"" + Text(kFirstStatusString + static_cast<std::int64_t>(status), kStatuses[status]);
    out += "</row>";
  }

  const WorkbookShape shape_;
  Stage stage_ = Stage::kHead;
  // Next data row to write, counted from 1 without the heading. It is kept between calls, so each
  // piece continues where the last one stopped.
  std::int64_t next_ = 1;
};

// Yields the table that the shared indexes of the sheet point into; the ID of data row n lands at
// position 19 + n.
class SharedStringsProducer : public ChunkProducer {
 public:
  explicit SharedStringsProducer(std::int64_t rows) : rows_(rows) {}
  void Reset() override {
    head_ = true;
    next_ = 1;
  }
  bool Next(std::string& chunk) override {
    chunk.clear();
    if (head_) {
      const std::string count = std::to_string(kFirstIdString + rows_);
      chunk += kDecl;
      chunk += "<sst xmlns=\"" + std::string(kMainNs) + "\" count=\"" + count + "\" uniqueCount=\"" + count + "\">";
      for (const char* t : kHeadings) chunk += "<si><t>" + Escape(t) + "</t></si>";
      for (const char* t : kNames) chunk += "<si><t>" + Escape(t) + "</t></si>";
      for (const char* t : kStatuses) chunk += "<si><t>" + Escape(t) + "</t></si>";
      head_ = false;
      return true;
    }
    if (next_ > rows_ + 1) return false;
    for (std::int64_t end = std::min(next_ + kRowsPerChunk, rows_ + 1); next_ < end; ++next_) {
      // IDs consist of letters, a hyphen and digits, so they need no escaping.
      chunk += "<si><t>" + IdText(next_) + "</t></si>";
    }
    // The closing tag goes out with the last IDs, and the extra step takes next_ to rows_ + 2,
    // which makes the following call return false. With no rows, this piece is the closing tag
    // alone.
    if (next_ == rows_ + 1) {
      chunk += "</sst>";
      ++next_;
    }
    return true;
  }

 private:
  const std::int64_t rows_;
  bool head_ = true;
  std::int64_t next_ = 1;
};

// What one stream needs between callbacks. It lives on the heap and belongs to the libzip source
// once that exists; the free command deletes it.
struct StreamState {
  std::unique_ptr<ChunkProducer> producer;
  std::uint64_t size = 0;
  std::string chunk;
  // Bytes of chunk already handed over; when it equals the chunk's size, the next piece is due.
  std::size_t offset = 0;
  bool done = false;
  zip_error_t error{};
};

constexpr time_t kFixedTime = 1'700'000'000;  // every entry gets the same date: repeatable files

zip_int64_t StreamCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* state = static_cast<StreamState*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // MeasuredSize has left the producer at its end, so it must be rewound before the first
      // read.
      state->producer->Reset();
      state->chunk.clear();
      state->offset = 0;
      state->done = false;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      zip_uint64_t written = 0;
      // Fills the buffer across piece borders. With pieces of 5 and 8 bytes and a length of 10,
      // the first read copies 5 and 5, the second the last 3, and the third returns 0, which tells
      // libzip that the data has ended.
      while (written < length) {
        if (state->done) break;
        if (state->offset == state->chunk.size()) {
          state->offset = 0;
          if (!state->producer->Next(state->chunk)) {
            state->done = true;
            state->chunk.clear();
          }
          // Tests again before copying, since the new piece may be empty.
          continue;
        }
        const std::size_t n = std::min<std::size_t>(length - written, state->chunk.size() - state->offset);
        std::copy_n(state->chunk.data() + state->offset, n, out + written);
        state->offset += n;
        written += n;
      }
      return static_cast<zip_int64_t>(written);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Has to equal the number of bytes that the reads deliver, as libzip plans the entry with
      // it.
      st->size = state->size;
      st->mtime = kFixedTime;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&state->error);
      delete state;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Seeking is not offered, so the source can be read just from start to end. The -1 closes
      // the argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// The uncompressed size, known before writing so that the entry needs no Zip64 guesswork.
std::uint64_t MeasuredSize(ChunkProducer& producer) {
  // Runs through the whole part while holding one piece at a time, and leaves the producer
  // exhausted.
  producer.Reset();
  std::uint64_t size = 0;
  std::string chunk;
  while (producer.Next(chunk)) size += chunk.size();
  return size;
}

std::string ContentTypes(bool sharedStrings) {
  std::string x = kDecl;
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  // This entry, the relationship in WorkbookRels and the part itself hang on the same flag and
  // must be present or absent together.
  if (sharedStrings) {
    x += "<Override PartName=\"/xl/sharedStrings.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  }
  return x + "</Types>";
}

std::string PackageRels() {
  return std::string(kDecl) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/></Relationships>";
}

std::string WorkbookXml() {
  // rId1 ties the sheet to its part through WorkbookRels. kSheetName goes in unescaped, so it must
  // hold no character that is special in an XML attribute.
  return std::string(kDecl) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
         "\"><workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
         "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets><sheet name=\"" +
         kSheetName + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets><calcPr calcId=\"124519\"/></workbook>";
}

std::string WorkbookRels(bool sharedStrings) {
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string x = std::string(kDecl) +
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"" +
                  type +
                  "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                  "<Relationship Id=\"rId2\" Type=\"" +
                  type + "styles\" Target=\"styles.xml\"/>";
  if (sharedStrings) x += "<Relationship Id=\"rId3\" Type=\"" + type + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
  return x + "</Relationships>";
}

std::string StylesXml(bool styled) {
  std::string x = std::string(kDecl) + "<styleSheet xmlns=\"" + kMainNs + "\">";
  const std::string font =
      "<sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
      "<scheme val=\"minor\"/>";
  if (styled) {
    x += "<fonts count=\"2\"><font>" + font + "</font><font><b/>" + font + "</font></fonts>";
    x += "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
         "patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFF2CC\"/>"
         "<bgColor indexed=\"64\"/></patternFill></fill></fills>";
    x += "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border><border><left/><right/>"
         "<top/><bottom style=\"thin\"><color auto=\"1\"/></bottom><diagonal/></border></borders>";
    x += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    // The order matches the constants: 0 default, 1 bold heading, 2 date, 3 ID as text. Fonts,
    // fills and borders count from 0 too, so the ID's fillId 2 is the third fill.
    x += "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" "
         "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"left\"/></xf></cellXfs>";
  } else {
    x += "<fonts count=\"1\"><font>" + font + "</font></fonts>";
    x += "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
         "patternType=\"gray125\"/></fill></fills>";
    x += "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
    x += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    // Without the heading and ID formats the date moves up to position 1, the number that Row
    // writes for the plain variant.
    x += "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>";
  }
  x += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
       "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
       "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
  return x;
}

// Owns the archive. AddText and AddStream merely register parts, and Close writes them; an
// exception before that makes the destructor discard everything.
class ZipWriter {
 public:
  explicit ZipWriter(const std::string& path) : path_(path) {
    int error = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip_) {
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      const std::string why = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw std::runtime_error("Cannot create workbook '" + path + "': " + why);
    }
  }
  ~ZipWriter() {
    if (zip_) zip_discard(zip_);
  }
  void AddText(const std::string& name, std::string text) {
    const std::string& kept = texts_.emplace_back(std::move(text));
    // The final 0 leaves the buffer in our ownership. Libzip does not copy it, which is why the
    // text is first stored in texts_.
    Add(name, zip_source_buffer(zip_, kept.data(), kept.size(), 0));
  }
  void AddStream(const std::string& name, std::unique_ptr<ChunkProducer> producer) {
    auto* state = new StreamState;
    state->size = MeasuredSize(*producer);
    state->producer = std::move(producer);
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(zip_, StreamCallback, state);
    // Without a source no free command will ever come, so the state is released here. Add then
    // turns the null source into the exception.
    if (!source) {
      zip_error_fini(&state->error);
      delete state;
    }
    Add(name, source);
  }
  void Close() {
    if (zip_close(zip_) != 0) Fail("writing", zip_strerror(zip_));
    // A successful zip_close has freed the handle, so the destructor must not touch it. After a
    // failed one the archive is still open, and the destructor discards it.
    zip_ = nullptr;
  }

 private:
  void Add(const std::string& name, zip_source_t* source) {
    if (!source) Fail(name, zip_strerror(zip_));
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source just on success, so a refused one is freed here. For a
      // stream that also deletes its StreamState.
      zip_source_free(source);
      Fail(name, zip_strerror(zip_));
    }
    // Text parts have no callback to report a date, so the fixed one is set here for both kinds.
    zip_file_set_mtime(zip_, static_cast<zip_uint64_t>(index), kFixedTime, 0);
  }
  [[noreturn]] void Fail(const std::string& what, const std::string& why) const {
    throw std::runtime_error("Cannot write workbook '" + path_ + "': " + what + ": " + why);
  }

  std::string path_;
  zip_t* zip_ = nullptr;
  // A deque does not move its elements when it grows at the end. In a vector, short strings would
  // move together with the characters stored inside them.
  std::deque<std::string> texts_;  // buffers stay put until zip_close has read them
};

}  // namespace

// Pads to seven digits, so 42 gives KV-0000042. The largest row number allowed, 1048575, also has
// seven, which keeps the IDs equally long.
std::string IdText(std::int64_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "KV-%07lld", static_cast<long long>(index));
  return text;
}

void WriteWorkbook(const std::string& path, const WorkbookShape& shape) {
  // A sheet has 1,048,576 rows and the heading takes one. Checking before ZipWriter opens the path
  // leaves an existing file there as it was.
  if (shape.rows < 0 || shape.rows > 1'048'575) {
    throw std::runtime_error("Cannot write workbook '" + path + "': " + std::to_string(shape.rows) +
                             " rows do not fit below a heading row");
  }
  ZipWriter zip(path);
  zip.AddText("[Content_Types].xml", ContentTypes(shape.sharedStrings));
  zip.AddText("_rels/.rels", PackageRels());
  zip.AddText("xl/workbook.xml", WorkbookXml());
  zip.AddText("xl/_rels/workbook.xml.rels", WorkbookRels(shape.sharedStrings));
  zip.AddText("xl/styles.xml", StylesXml(shape.styles));
  zip.AddStream("xl/worksheets/sheet1.xml", std::make_unique<SheetProducer>(shape));
  if (shape.sharedStrings) zip.AddStream("xl/sharedStrings.xml", std::make_unique<SharedStringsProducer>(shape.rows));
  // Must be called explicitly, because the destructor discards an archive that was not closed.
  zip.Close();
}

}  // namespace kolvard::bench
