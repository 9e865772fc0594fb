// The cell grid: one 16-byte record per cell, row by row, in memory of its own.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace tb {

// Limits of the grid.
constexpr int kMaxRows = 16384;
constexpr int kMaxColumns = 256;

// One cell: its text inline when short, else in a block of exactly its bytes that the cell
// owns, or in its grid's block of texts (a file's long texts, read all at once). 16 bytes, so
// the largest grid of short texts stays well inside its memory budget.
// A number cell is a cell of no text whose first inline byte is kNumberMark, with the value
// in the last 8 inline bytes (8-byte aligned within the cell); an empty text cell keeps that
// byte 0, so every way of making a cell empty clears it.
class CellRecord {
 public:
  static constexpr int kInline = 14;
  static constexpr char kNumberMark = 'N';
  // Where a number cell's value starts in the inline bytes: the last 8 of them.
  static constexpr int kNumberAt = kInline - static_cast<int>(sizeof(double));
  uint8_t TextLength;
  uint8_t StyleIndex;

  const char* text() const { return TextLength <= kInline ? bytes_ : heapText(); }
  bool isNumber() const { return TextLength == 0 && bytes_[0] == kNumberMark; }
  double number() const {
    double x;
    memcpy(&x, bytes_ + kNumberAt, sizeof x);
    return x;
  }
  // Makes a cell of no text whose inline bytes may hold anything (a reused grid's) an empty
  // text cell; only for a cell of no text.
  void clearNumber() { bytes_[0] = 0; }

 private:
  // The grid gives a cell its text, since a block the cell owns is its grid's to count.
  friend class CellGrid;
  const char* heapText() const;
  bool inGridBlock() const { return bytes_[0] != 0; }
  // Long texts keep their block pointer in the last pointer-sized inline bytes, and in the
  // first whether the block is the grid's (1) or the cell's own (0).
  static constexpr int kPointerAt = kInline - static_cast<int>(sizeof(char*));
  static_assert(kPointerAt >= 1);
  void placeInGridBlock(char* p, uint8_t n) {
    bytes_[0] = 1;
    memcpy(bytes_ + kPointerAt, &p, sizeof p);
    TextLength = n;
  }
  char bytes_[kInline];
};
static_assert(sizeof(CellRecord) == 16);

class GridMemory;

// Rows 1..rows(), columns 1..columns(), stored row by row. Its memory comes through a
// GridMemory, which must outlive it.
class CellGrid {
 public:
  explicit CellGrid(GridMemory& memory) : memory_(&memory) {}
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
  const CellRecord& at(int row, int column) const {
    return const_cast<CellGrid*>(this)->at(row, column);
  }
  // Resizes to rows x columns; with keep, cells inside both sizes keep text and style. False,
  // with the grid unchanged, when there is no memory for it.
  bool resize(int rows, int columns, bool keep);
  void release();

  // Replaces the cell's text with n bytes (0 to 255); returns where to put them. Null, with
  // the cell unchanged, when there is no memory for a longer text's block; a text of up to
  // kInline bytes never needs one.
  char* resizeText(CellRecord& cell, uint8_t n) {
    if (cell.TextLength > CellRecord::kInline || n > CellRecord::kInline)
      return resizeBlock(cell, n);
    cell.TextLength = n;
    cell.bytes_[0] = 0;  // a number cell becomes a text cell
    return cell.bytes_;
  }
  // Makes the cell a number cell, its text given back.
  void setNumber(CellRecord& cell, double x) {
    // Only a long text has anything to give back: a fill of numbers makes no call per cell.
    if (cell.TextLength > CellRecord::kInline) dropText(cell);
    cell.TextLength = 0;
    cell.bytes_[0] = CellRecord::kNumberMark;
    memcpy(cell.bytes_ + CellRecord::kNumberAt, &x, sizeof x);
  }
  // False, with the cell unchanged, when there is no memory for the text. Inline, with the
  // copy of a short text in at most two moves of a size known in advance: a fill writes
  // millions of texts a few bytes long.
  [[nodiscard, gnu::always_inline]] bool setText(CellRecord& cell, const char* text, uint8_t n) {
    char* dst = resizeText(cell, n);
    if (n > CellRecord::kInline) {
      if (!dst) return false;
      memcpy(dst, text, n);
    } else if (n >= 8) {
      memcpy(dst, text, 8);
      memcpy(dst + n - 8, text + n - 8, 8);
    } else if (n >= 4) {
      memcpy(dst, text, 4);
      memcpy(dst + n - 4, text + n - 4, 4);
    } else if (n > 0) {
      dst[0] = text[0];
      dst[n / 2] = text[n / 2];
      dst[n - 1] = text[n - 1];
    }
    return true;
  }

  // For a reader that fills the cells in storage order: a grid of rows x columns whose cells
  // past filled() may still hold old bytes, so that reused memory is written once, not twice.
  // Fresh memory and reused memory are filled alike, from the first cell.
  // fillNext() hands the next cell, made empty; settle() makes every cell not yet filled
  // empty, and comes before any other use of the grid (release and resize call it).
  // False, with no grid, when there is no memory for it.
  bool resizeForFilling(int rows, int columns);
  CellRecord& fillNext() {
    CellRecord& c = cells_[filled_++];
    c.TextLength = 0;
    c.StyleIndex = 0;
    c.clearNumber();
    return c;
  }
  size_t filled() const { return filled_; }
  // Whether its memory is the grid's just released, resident already, rather than fresh from
  // the system, whose pages fault as they are first written.
  bool memoryReused() const { return stale_; }
  // The cells from filled() on, for a reader that fills a run of them and then says how many
  // with fillRun; each must be made empty before it is given a text or a number.
  CellRecord* unfilled() { return cells_ + filled_; }
  void fillRun(size_t n) { filled_ += n; }
  void settle();
  // Gives the cell, with its old text released, room for a long text of n bytes (more than
  // kInline) in the grid's block of texts, which goes with the grid as one: a file of long
  // texts then costs no allocation, and no release, per cell. Null, with the cell empty, when
  // there is no memory for it.
  char* longText(CellRecord& cell, uint8_t n);
  // How many bytes past its end a long text in the grid's block may be written, in a copy
  // made in whole chunks of this size.
  static constexpr size_t kTextOvershoot = 32;

  // Room in the grid's blocks of texts for the long texts of a run that another thread
  // fills: only the grid's own thread takes it, as only it may allocate (a large block is
  // made resident beside the work), and the run then places texts in it with longTextIn,
  // touching nothing else of the grid. An empty room takes no text.
  struct TextRoom {
    char* next = nullptr;
    char* end = nullptr;
  };
  // Room for `bytes` of long texts, each written as longText's are. False, with the room
  // empty, when there is no memory for it or `bytes` exceed a block of texts.
  bool takeTextRoom(TextRoom& room, size_t bytes);
  // What longText does, in the room: null, with the cell as it was, when the room is short.
  // The cell must hold no text of its own (a cell not filled yet).
  static char* longTextIn(TextRoom& room, CellRecord& cell, uint8_t n) {
    if (static_cast<size_t>(room.end - room.next) < n + kTextOvershoot) return nullptr;
    char* p = room.next;
    room.next += n;
    cell.placeInGridBlock(p, n);
    return p;
  }
  // Where the grid's next long text would go: a mark for keepTextsTo, null before the first.
  const char* textsMark() const { return texts_ ? texts_->bytes + textsUsed_ : nullptr; }
  // Gives back the room after `mark` (a textsMark, or where a room's texts end), which no cell
  // holds texts in: blocks of texts taken since go back, the next long text goes there.
  void keepTextsTo(const char* mark);

 private:
  friend class GridMemory;
  friend class GridMemoryReuse;
  // A grid's texts come in blocks of this size, each from the system, so that a released grid
  // gives them back.
  struct TextBlock {
    static constexpr size_t kBytes = size_t{4} << 20;
    TextBlock* earlier;
    char bytes[kBytes - sizeof(void*)];  // the link and the texts fill the block exactly
  };
  char* resizeBlock(CellRecord& cell, uint8_t n);  // when the old or the new text needs a block
  // Where `bytes` more texts go in the grid's blocks, kTextOvershoot to spare after them.
  char* textsFor(size_t bytes);
  void dropText(CellRecord& cell);  // gives back a block of the cell's own

  GridMemory* memory_;
  CellRecord* cells_ = nullptr;  // rows_ x columns_, from platform::allocateZeroed
  size_t count_ = 0;
  size_t filled_ = 0;           // cells from here on are not filled yet; count_ once settled
  bool stale_ = false;          // whether those cells may hold old bytes rather than zeros
  TextBlock* texts_ = nullptr;  // the block of texts being filled, the earlier ones behind it
  size_t textsUsed_ = 0;        // bytes of it given out
  int rows_ = 0;
  int columns_ = 0;
  bool present_ = false;
};

// The memory the grids of one workbook share: the count of texts in blocks of their cells' own,
// and while a GridMemoryReuse lives, a released grid's cells and blocks of texts kept for the
// next grid. Whoever owns the workbook owns this beside it.
class GridMemory {
 public:
  GridMemory() = default;
  ~GridMemory();
  GridMemory(const GridMemory&) = delete;
  GridMemory& operator=(const GridMemory&) = delete;

 private:
  friend class CellGrid;
  friend class GridMemoryReuse;
  // Memory for count cells, empty unless `stale` allows the old bytes of a reused block.
  CellRecord* emptyCells(size_t count, bool* stale = nullptr);
  void releaseCells(CellRecord* cells, size_t count);
  CellGrid::TextBlock* takeTextBlock();
  void releaseTextBlock(CellGrid::TextBlock* block);
  void dropSpare();

  // While there are no text blocks in cells, releasing a grid of short texts need not look at
  // its cells, which matters for the largest grid.
  size_t textBlocks_ = 0;
  bool reuse_ = false;
  CellRecord* spareCells_ = nullptr;
  size_t spareCount_ = 0;
  CellGrid::TextBlock* spareTexts_ = nullptr;
};

// While one of these lives, a grid that is released keeps its memory for the next grid of the
// same size, which then needs no fresh pages: an open frees the old workbook just before it
// makes the new one, often of the same size. Whatever is left over goes when it ends.
class GridMemoryReuse {
 public:
  explicit GridMemoryReuse(CellGrid& grid);
  ~GridMemoryReuse();
  GridMemoryReuse(const GridMemoryReuse&) = delete;
  GridMemoryReuse& operator=(const GridMemoryReuse&) = delete;

 private:
  GridMemory& memory_;
};

}  // namespace tb
