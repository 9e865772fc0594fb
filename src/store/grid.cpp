#include "store/grid.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace tb {

// Long texts keep their block pointer in the last 8 inline bytes, and in the first whether
// the block is the grid's (1) or the cell's own (0).
static constexpr int kPointerAt = CellRecord::kInline - static_cast<int>(sizeof(char*));
static_assert(kPointerAt >= 1);

// Text blocks alive in cells. While there are none, releasing a grid of short texts need not
// look at its cells, which matters for the largest grid.
static size_t textBlocks = 0;

const char* CellRecord::heapText() const {
  char* p;
  memcpy(&p, bytes_ + kPointerAt, sizeof p);
  return p;
}

void CellRecord::release() {
  if (TextLength > kInline && !inGridBlock()) {
    free(const_cast<char*>(heapText()));
    --textBlocks;
  }
  TextLength = 0;
}

char* CellRecord::resizeBlock(uint8_t n) {
  const bool hadBlock = TextLength > kInline;
  if (n <= kInline) {
    release();
    TextLength = n;
    return bytes_;
  }
  // Exactly the text's bytes: a 20-byte text takes a small block, not one of 256. On failure
  // the old block, if any, is still the cell's.
  char* old = hadBlock ? const_cast<char*>(heapText()) : nullptr;
  if (hadBlock && n == TextLength) return old;
  char* p;
  if (hadBlock && inGridBlock()) {
    // The grid's block holds exactly the old length: another takes a block of the cell's own.
    p = static_cast<char*>(malloc(n));
    if (!p) return nullptr;
    memcpy(p, old, n < TextLength ? n : TextLength);
    ++textBlocks;
  } else {
    p = static_cast<char*>(realloc(old, n));
    if (!p) return nullptr;
    if (!hadBlock) ++textBlocks;
  }
  bytes_[0] = 0;
  memcpy(bytes_ + kPointerAt, &p, sizeof p);
  TextLength = n;
  return p;
}

// A grid's texts come in blocks of this size, each from the system, so that a released grid
// gives them back.
struct CellGrid::TextBlock {
  static constexpr size_t kBytes = size_t{4} << 20;
  TextBlock* earlier;
  char bytes[kBytes - sizeof(void*)];  // the link and the texts fill the block exactly
};

// Blocks of texts of a released grid, kept for the next grid as its cells' memory is.
static CellGrid::TextBlock* spareTexts = nullptr;

char* CellGrid::longText(CellRecord& cell, uint8_t n) {
  cell.release();
  if (!texts_ || sizeof texts_->bytes - textsUsed_ < n + kTextOvershoot) {
    TextBlock* block = spareTexts;
    if (block)
      spareTexts = block->earlier;
    else
      block = static_cast<TextBlock*>(platform::allocateZeroed(sizeof(TextBlock)));
    if (!block) return nullptr;
    block->earlier = texts_;
    texts_ = block;
    textsUsed_ = 0;
  }
  char* p = texts_->bytes + textsUsed_;
  textsUsed_ += n;
  cell.bytes_[0] = 1;
  memcpy(cell.bytes_ + kPointerAt, &p, sizeof p);
  cell.TextLength = n;
  return p;
}

namespace {
bool reuseGridMemory = false;
CellRecord* spareCells = nullptr;
size_t spareCount = 0;

void dropSpare() {
  platform::releaseZeroed(spareCells, spareCount * sizeof(CellRecord));
  spareCells = nullptr;
  spareCount = 0;
  CellGrid::dropSpareTexts();
}

// Memory for count cells, empty unless `stale` allows the old bytes of a reused block.
CellRecord* emptyCells(size_t count, bool* stale = nullptr) {
  if (spareCells && spareCount == count) {
    CellRecord* cells = spareCells;
    spareCells = nullptr;
    spareCount = 0;
    if (stale)
      *stale = true;
    else
      memset(static_cast<void*>(cells), 0, count * sizeof(CellRecord));
    return cells;
  }
  if (stale) *stale = false;
  // Null when the system has no memory for them (a 32-bit host may not have 64 MiB in one piece).
  return static_cast<CellRecord*>(platform::allocateZeroed(count * sizeof(CellRecord)));
}

void releaseCells(CellRecord* cells, size_t count) {
  if (reuseGridMemory && count > spareCount) {
    dropSpare();
    spareCells = cells;
    spareCount = count;
    return;
  }
  platform::releaseZeroed(cells, count * sizeof(CellRecord));
}
}  // namespace

GridMemoryReuse::GridMemoryReuse() {
  reuseGridMemory = true;
}

GridMemoryReuse::~GridMemoryReuse() {
  reuseGridMemory = false;
  dropSpare();
}

CellGrid::~CellGrid() {
  release();
}

void CellGrid::settle() {
  if (stale_ && filled_ < count_)
    memset(static_cast<void*>(cells_ + filled_), 0, (count_ - filled_) * sizeof(CellRecord));
  filled_ = count_;
}

bool CellGrid::resizeForFilling(int rows, int columns) {
  release();
  if (rows < 0) rows = 0;
  if (columns < 0) columns = 0;
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  bool stale = false;
  cells_ = emptyCells(count, &stale);
  if (count > 0 && !cells_) return false;
  count_ = count;
  filled_ = 0;
  stale_ = stale;
  rows_ = rows;
  columns_ = columns;
  present_ = true;
  return true;
}

void CellGrid::release() {
  settle();
  if (textBlocks > 0)
    for (size_t i = 0; i < count_; ++i) cells_[i].release();
  releaseCells(cells_, count_);
  cells_ = nullptr;
  count_ = 0;
  rows_ = columns_ = 0;
  present_ = false;
  while (TextBlock* block = texts_) {
    texts_ = block->earlier;
    if (reuseGridMemory) {
      block->earlier = spareTexts;
      spareTexts = block;
    } else {
      platform::releaseZeroed(block, sizeof(TextBlock));
    }
  }
  textsUsed_ = 0;
}

void CellGrid::dropSpareTexts() {
  while (TextBlock* block = spareTexts) {
    spareTexts = block->earlier;
    platform::releaseZeroed(block, sizeof(TextBlock));
  }
}

bool CellGrid::resize(int rows, int columns, bool keep) {
  settle();
  if (rows < 0) rows = 0;
  if (columns < 0) columns = 0;
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  // Zeroed: every cell starts as the empty cell.
  CellRecord* fresh = emptyCells(count);
  if (count > 0 && !fresh) return false;  // the grid stays as it was
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c <= columns_; ++c) {
      CellRecord& old = at(r, c);
      if (keep && r <= rows && c <= columns) {
        // An empty cell is already there in the zeroed block. Leaving it alone leaves the
        // block's pages untouched until the cells are written, which for a grid grown empty
        // (a new workbook's ReDim of rows, then of columns) means each page is zeroed by the
        // system just before its cells are filled, while it is in the processor's caches.
        if (old.TextLength != 0 || old.StyleIndex != 0)
          memcpy(static_cast<void*>(&fresh[static_cast<ptrdiff_t>(r - 1) * columns + (c - 1)]),
                 &old, sizeof old);
      } else {
        old.release();
      }
    }
  }
  releaseCells(cells_, count_);
  cells_ = fresh;
  count_ = count;
  filled_ = count;
  rows_ = rows;
  columns_ = columns;
  present_ = true;
  return true;
}

}  // namespace tb
