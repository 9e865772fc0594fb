/*
 * Turns a failure into the words a message shows. faultText() gives the fixed text of a kind, and
 * reason() joins it with the detail, which a few kinds place differently. lastErrorText() sends
 * the system's latest error down the same path, so both read alike.
 */
#include "platform/failure.h"

namespace tb {

const char* faultText(Fault fault) {
  switch (fault) {
    case Fault::None:
    // System has no text of its own here; reason() answers for it before it asks this function.
    case Fault::System:
      return "";
    case Fault::NoMemory:
      return "not enough memory";
    case Fault::NoFileName:
      return "no file name";
    case Fault::NoWorkbook:
      return "no workbook is open";
    case Fault::MissingFile:
      return "the file does not exist";
    case Fault::MissingFolder:
      return "the folder does not exist";
    case Fault::NoNewFiles:
      return "the folder takes no new files";
    case Fault::InUse:
      return "in use by another program";
    case Fault::NoSpace:
      return "the disk is full";
    case Fault::NoPermission:
      return "permission denied";
    case Fault::NameTooLong:
      return "the name is too long";
    case Fault::ReadOnly:
      return "read-only";
    case Fault::NotRegular:
      return "not a regular file";
    case Fault::NoReader:
      return "no program reads the pipe";
    case Fault::TooLarge:
      return "the file is too large";
    case Fault::Unreadable:
      return "the file cannot be read";
    case Fault::SharedLink:
    case Fault::LinkRefused:
      return "it is another user's, in a shared folder";
    case Fault::NotWorkbook:
      return "not a workbook this plug-in writes";
    case Fault::Damaged:
      return "the file is damaged";
    case Fault::Undecodable:
      return "the picture cannot be decoded";
    case Fault::UnknownFormat:
      return "not a JPEG, GIF or BMP picture";
    case Fault::NoPrivateFolder:
      return "no private folder for its pictures";
    case Fault::PicturesNotKept:
      return "its pictures cannot be kept";
    case Fault::PartWritten:
      return "it is part-written";
    case Fault::Produced:
      return "its contents could not be made";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new kind has no case.
  return "";
}

std::string Failure::reason() const {
  if (fault == Fault::System) return detail.empty() ? "a system error" : detail;
  // A picture refused says what it lacks in so many words ("BMP palette cut short").
  if (fault == Fault::Undecodable && !detail.empty()) return detail;
  std::string text = faultText(fault);
  // The detail follows unbracketed, as in "it is part-written; the new file is b.tmp" for the
  // detail "b.tmp".
  if (fault == Fault::PartWritten) return text + "; the new file is " + detail;
  // Damaged with the detail "record 7" gives "the file is damaged (record 7)"; an empty detail
  // adds no brackets.
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

namespace platform {
std::string lastErrorText() {
  return lastSystemFailure().reason();
}
}  // namespace platform

}  // namespace tb
