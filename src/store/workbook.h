// The one workbook held in memory, and the tables that belong to it. The subsystems that own
// a table (styles, widths, images) give it its behaviour; the data lives here so that
// clearing the workbook can reset it all without calling upwards.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace tb {

// One cell: its text inline when short, else in a block the cell owns. 16 bytes, so the
// largest grid of short texts stays well inside its memory budget.
class CellRecord {
 public:
  static constexpr int kInline = 14;
  uint8_t TextLength;
  uint8_t StyleIndex;

  const char* text() const { return TextLength <= kInline ? bytes_ : heapText(); }
  // Replaces the text with n bytes (0 to 255); returns where to put them.
  char* resize(uint8_t n) {
    if (TextLength > kInline || n > kInline) return resizeBlock(n);
    TextLength = n;
    return bytes_;
  }
  void setText(const char* text, uint8_t n);
  void release();

 private:
  char* resizeBlock(uint8_t n);  // when the old or the new text needs a block
  const char* heapText() const;
  char bytes_[kInline];
};
static_assert(sizeof(CellRecord) == 16);

// Rows 1..rows(), columns 1..columns(), stored row by row.
class CellGrid {
 public:
  CellGrid() = default;
  ~CellGrid();
  CellGrid(const CellGrid&) = delete;
  CellGrid& operator=(const CellGrid&) = delete;

  bool present() const { return present_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  CellRecord& at(int row, int column) {
    return cells_[static_cast<size_t>(row - 1) * static_cast<size_t>(columns_) +
                  static_cast<size_t>(column - 1)];
  }
  // Resizes to rows x columns; with keep, cells inside both sizes keep text and style. False,
  // with the grid unchanged, when there is no memory for it.
  bool resize(int rows, int columns, bool keep);
  void release();

  // For a reader that fills the cells in storage order: a grid of rows x columns whose cells
  // past filled() may still hold old bytes, so that reused memory is written once, not twice.
  // fillNext() hands the next cell, made empty; settle() makes every cell not yet filled
  // empty, and comes before any other use of the grid (release and resize call it).
  // False, with no grid, when there is no memory for it.
  bool resizeForFilling(int rows, int columns);
  CellRecord& fillNext() {
    CellRecord& c = cells_[filled_++];
    c.TextLength = 0;
    c.StyleIndex = 0;
    return c;
  }
  size_t filled() const { return filled_; }
  // The cells from filled() on, for a reader that fills a run of them and then says how many
  // with fillRun; each must be made empty before it is given a text.
  CellRecord* unfilled() { return cells_ + filled_; }
  void fillRun(size_t n) { filled_ += n; }
  void settle();

 private:
  CellRecord* cells_ = nullptr;  // rows_ x columns_, from platform::allocateZeroed
  size_t count_ = 0;
  size_t filled_ = 0;  // cells from here on hold old bytes; count_ once settled
  int rows_ = 0;
  int columns_ = 0;
  bool present_ = false;
};

#pragma pack(push, 1)
// Laid out like the body of a FONT record, with a fixed 32-byte name.
struct FontRecord {
  uint16_t Height;
  uint16_t Options;
  uint16_t ColorIndex;
  uint8_t NameLength;
  char FontName[32];
};
// Exactly the body of an XF record.
struct XfRecord {
  uint8_t FontIndex;
  uint8_t FormatIndex;
  uint8_t Protection;
  uint8_t UsedFlags;
  uint16_t Alignment;
  uint16_t Background;
  uint8_t BorderTop;
  uint8_t BorderLeft;
  uint8_t BorderBottom;
  uint8_t BorderRight;
};
#pragma pack(pop)
static_assert(sizeof(FontRecord) == 39);
static_assert(sizeof(XfRecord) == 12);

struct StyleTable {
  std::vector<FontRecord> fonts;  // indexed by style index
  std::vector<XfRecord> formats;  // indexed by style index
  int32_t FontCount = 0;
  int32_t XfCount = 0;
};

struct ColWidthEntry {
  uint8_t column;  // 0-based column once set
  uint8_t width;   // whole characters; 0 = default width
};
using ColWidthTable = std::array<ColWidthEntry, 256>;

// Belongs to the process, not the workbook: survives clearing.
struct PageSetup {
  double LeftMargin = 0;
  double RightMargin = 0;
  double TopMargin = 0;
  double BottomMargin = 0;
  int PageHHCenter = 0;
  int PageVVCenter = 0;
  int PageOrientation = 0;
};

enum ImageSlotState : int32_t { Empty = 0, PictureFile = 1, StoredRecords = 10 };

struct ImageSlot {
  std::string path;
  int32_t StartRow = 0;
  int32_t StartColumn = 0;
  int32_t nbRow = 0;
  int32_t nbColumn = 0;
  ImageSlotState state = Empty;
};

// The last converted picture: 256 x 256, bottom row first, blue-green-red.
struct PictureBitmap {
  std::vector<uint8_t> pixels;
  bool held = false;
  int32_t size = 0;
  int32_t height = 0;
  int32_t width = 0;
  void release();
};

struct Workbook {
  CellGrid grid;
  int32_t RowCount = 0;
  int32_t ColumnCount = 0;
  int WorkbookLoaded = 0;
  StyleTable styles;
  ColWidthTable widths{};
  std::array<ImageSlot, 256> slots;
  PictureBitmap picture;
  int32_t PictureCounter = 0;
};

extern Workbook workbook;
extern PageSetup pageSetup;

// Limits of the grid.
constexpr int kMaxRows = 16384;
constexpr int kMaxColumns = 256;

// ResultCode texts.
constexpr const char* kDone = "1";
constexpr const char* kOutOfRange = "-1";
constexpr const char* kNoWorkbook = "0";
const char* resultText(int code);

// Whether a cell address, 1-based, lies inside the workbook's rows and columns.
inline bool insideGrid(int32_t Row, int32_t Column) {
  return Row >= 1 && Row <= workbook.RowCount && Column >= 1 && Column <= workbook.ColumnCount;
}

// Resets the workbook and every table that belongs to it (the work of tb_XLS_FreeValue),
// assigning "" to "DefaultColWidth" and "DefaultRowHeight". Does nothing when none is loaded.
void clearWorkbook();

// While one of these lives, a grid that is released keeps its memory for the next grid of the
// same size, which then needs no fresh pages: an open frees the old workbook just before it
// makes the new one, often of the same size. Whatever is left over goes when it ends.
class GridMemoryReuse {
 public:
  GridMemoryReuse();
  ~GridMemoryReuse();
  GridMemoryReuse(const GridMemoryReuse&) = delete;
  GridMemoryReuse& operator=(const GridMemoryReuse&) = delete;
};

// Grid resize keeping contents; the caller sets the counts.
bool resizeGrid(int rows, int columns);

// The store's actions.
void tb_XLS_FreeValue();
void tb_XLS_ReDimRow(int32_t RedimRow, const char* rReturn);
void tb_XLS_ReDimColumn(int32_t RedimColumn, const char* rReturn);

}  // namespace tb
