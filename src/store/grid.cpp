#include "store/grid.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace tb {

const char* CellRecord::heapText() const {
  char* p;
  memcpy(&p, bytes_ + CellRecord::kPointerAt, sizeof p);
  return p;
}

void CellGrid::dropText(CellRecord& cell) {
  if (cell.TextLength > CellRecord::kInline && !cell.inGridBlock()) {
    free(const_cast<char*>(cell.heapText()));
    --memory_->textBlocks_;
  }
  cell.TextLength = 0;
  cell.bytes_[0] = 0;
}

char* CellGrid::resizeBlock(CellRecord& cell, uint8_t n) {
  const bool hadBlock = cell.TextLength > CellRecord::kInline;
  if (n <= CellRecord::kInline) {
    dropText(cell);
    cell.TextLength = n;
    return cell.bytes_;
  }
  // Exactly the text's bytes: a 20-byte text takes a small block, not one of 256. On failure
  // the old block, if any, is still the cell's.
  char* old = hadBlock ? const_cast<char*>(cell.heapText()) : nullptr;
  if (hadBlock && n == cell.TextLength) return old;
  char* p;
  if (hadBlock && cell.inGridBlock()) {
    // The grid's block holds exactly the old length: another takes a block of the cell's own.
    p = static_cast<char*>(malloc(n));
    if (!p) return nullptr;
    memcpy(p, old, n < cell.TextLength ? n : cell.TextLength);
    ++memory_->textBlocks_;
  } else {
    p = static_cast<char*>(realloc(old, n));
    if (!p) return nullptr;
    if (!hadBlock) ++memory_->textBlocks_;
  }
  cell.bytes_[0] = 0;
  memcpy(cell.bytes_ + CellRecord::kPointerAt, &p, sizeof p);
  cell.TextLength = n;
  return p;
}

char* CellGrid::textsFor(size_t bytes) {
  if (!texts_ || sizeof texts_->bytes - textsUsed_ < bytes + kTextOvershoot) {
    TextBlock* block = memory_->takeTextBlock();
    if (!block) return nullptr;
    block->earlier = texts_;
    texts_ = block;
    textsUsed_ = 0;
  }
  char* p = texts_->bytes + textsUsed_;
  textsUsed_ += bytes;
  return p;
}

char* CellGrid::longText(CellRecord& cell, uint8_t n) {
  dropText(cell);
  char* p = textsFor(n);
  if (p) cell.placeInGridBlock(p, n);
  return p;
}

bool CellGrid::takeTextRoom(TextRoom& room, size_t bytes) {
  room = {};
  if (bytes > sizeof texts_->bytes - kTextOvershoot) return false;
  char* p = textsFor(bytes);
  if (!p) return false;
  // The last text's overshoot stays in this room: the next may be another thread's.
  textsUsed_ += kTextOvershoot;
  room = {p, p + bytes + kTextOvershoot};
  return true;
}

void CellGrid::keepTextsTo(const char* mark) {
  const auto at = reinterpret_cast<uintptr_t>(mark);
  const auto holds = [at](const TextBlock* block) {
    const auto from = reinterpret_cast<uintptr_t>(block->bytes);
    return at >= from && at <= from + sizeof block->bytes;
  };
  while (texts_ && !holds(texts_)) {
    TextBlock* block = texts_;
    texts_ = block->earlier;
    memory_->releaseTextBlock(block);
  }
  textsUsed_ = texts_ ? static_cast<size_t>(at - reinterpret_cast<uintptr_t>(texts_->bytes)) : 0;
}

GridMemory::~GridMemory() {
  dropSpare();
}

void GridMemory::dropSpare() {
  platform::releaseZeroed(spareCells_, spareCount_ * sizeof(CellRecord));
  spareCells_ = nullptr;
  spareCount_ = 0;
  while (CellGrid::TextBlock* block = spareTexts_) {
    spareTexts_ = block->earlier;
    platform::releaseZeroed(block, sizeof(CellGrid::TextBlock));
  }
}

CellRecord* GridMemory::emptyCells(size_t count, bool* stale) {
  if (spareCells_ && spareCount_ == count) {
    CellRecord* cells = spareCells_;
    spareCells_ = nullptr;
    spareCount_ = 0;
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

void GridMemory::releaseCells(CellRecord* cells, size_t count) {
  if (reuse_ && count > spareCount_) {
    dropSpare();
    spareCells_ = cells;
    spareCount_ = count;
    return;
  }
  platform::releaseZeroed(cells, count * sizeof(CellRecord));
}

CellGrid::TextBlock* GridMemory::takeTextBlock() {
  if (CellGrid::TextBlock* block = spareTexts_) {
    spareTexts_ = block->earlier;
    return block;
  }
  return static_cast<CellGrid::TextBlock*>(platform::allocateZeroed(sizeof(CellGrid::TextBlock)));
}

void GridMemory::releaseTextBlock(CellGrid::TextBlock* block) {
  if (reuse_) {
    block->earlier = spareTexts_;
    spareTexts_ = block;
  } else {
    platform::releaseZeroed(block, sizeof(CellGrid::TextBlock));
  }
}

GridMemoryReuse::GridMemoryReuse(CellGrid& grid) : memory_(*grid.memory_) {
  memory_.reuse_ = true;
}

GridMemoryReuse::~GridMemoryReuse() {
  memory_.reuse_ = false;
  memory_.dropSpare();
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
  cells_ = memory_->emptyCells(count, &stale);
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
  if (memory_->textBlocks_ > 0)
    for (size_t i = 0; i < count_; ++i) dropText(cells_[i]);
  memory_->releaseCells(cells_, count_);
  cells_ = nullptr;
  count_ = 0;
  rows_ = columns_ = 0;
  present_ = false;
  while (TextBlock* block = texts_) {
    texts_ = block->earlier;
    memory_->releaseTextBlock(block);
  }
  textsUsed_ = 0;
}

bool CellGrid::resize(int rows, int columns, bool keep) {
  settle();
  if (rows < 0) rows = 0;
  if (columns < 0) columns = 0;
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  // Zeroed: every cell starts as the empty cell.
  CellRecord* fresh = memory_->emptyCells(count);
  if (count > 0 && !fresh) return false;  // the grid stays as it was
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c <= columns_; ++c) {
      CellRecord& old = at(r, c);
      if (keep && r <= rows && c <= columns) {
        // An empty cell is already there in the zeroed block. Leaving it alone leaves the
        // block's pages untouched until the cells are written, which for a grid grown empty
        // (a new workbook's ReDim of rows, then of columns) means each page is zeroed by the
        // system just before its cells are filled, while it is in the processor's caches.
        if (old.TextLength != 0 || old.StyleIndex != 0 || old.isNumber())
          memcpy(static_cast<void*>(&fresh[static_cast<ptrdiff_t>(r - 1) * columns + (c - 1)]),
                 &old, sizeof old);
      } else {
        dropText(old);
      }
    }
  }
  memory_->releaseCells(cells_, count_);
  cells_ = fresh;
  count_ = count;
  filled_ = count;
  rows_ = rows;
  columns_ = columns;
  present_ = true;
  return true;
}

}  // namespace tb
