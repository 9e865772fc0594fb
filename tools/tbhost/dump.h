// Printing the records of a workbook file, one line each.
#pragma once

namespace tbhost {

// Returns the process exit code: 0 when the file was read, 1 otherwise.
int dumpWorkbook(const char* path);

}  // namespace tbhost
