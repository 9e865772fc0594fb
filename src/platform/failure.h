// What went wrong, as one value every layer returns: a kind with its text, and where there is
// one, the detail (the system's own text for an error we have no words for, the record and
// offset where a file stops making sense, the first record of another program's file). The
// common system errors are named in our words, so both systems say the same.
#pragma once
#include <stdint.h>

#include <string>

namespace tb {

enum class Fault : uint8_t {
  None,
  NoMemory,
  NoFileName,
  NoWorkbook,
  MissingFile,
  MissingFolder,
  NoNewFiles,  // a folder that is there but makes no file (as /proc)
  InUse,
  NoSpace,
  NoPermission,
  NameTooLong,
  ReadOnly,
  NotRegular,
  NoReader,  // a pipe that no program reads
  TooLarge,
  Unreadable,
  SharedLink,   // a file of another user's, in a shared folder
  LinkRefused,  // a link of another user's, in a shared folder, not followed
  NotWorkbook,
  Damaged,
  Undecodable,  // the detail, where there is one, is the check's or the decoder's own words
  UnknownFormat,
  NoPrivateFolder,  // the detail says why
  PicturesNotKept,  // the detail names the file and why
  PartWritten,      // the detail names the complete new file
  Produced,         // the producer of a file refused on its own and has said why
  System,           // an unusual system error: the detail is the system's own text
};

// The text of a kind, e.g. "the folder does not exist"; "" for None and System.
const char* faultText(Fault fault);

struct Failure {
  Fault fault = Fault::None;
  std::string detail;

  Failure() = default;
  Failure(Fault f, std::string d = "")
      : fault(f), detail(std::move(d)) {}  // NOLINT: a kind is a failure
  explicit operator bool() const { return fault != Fault::None; }
  // What a message says after its colon: the kind's text, then the detail in brackets; the
  // detail alone for System, and for Undecodable where it has one.
  std::string reason() const;
};

// Where a new file is made, or a folder is named, the entry that is missing is the folder.
inline Failure inFolder(Failure f) {
  if (f.fault == Fault::MissingFile) f.fault = Fault::MissingFolder;
  return f;
}

namespace platform {
// The error of the last system call that failed on this thread (errno, GetLastError), in our
// words where it is a common one.
Failure lastSystemFailure();
// Its text, for messages that name a cause such as a full disk.
std::string lastErrorText();
}  // namespace platform

}  // namespace tb
