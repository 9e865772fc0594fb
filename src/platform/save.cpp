#include "platform/save.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/private_folder.h"
#include "platform/save_steps.h"

namespace tb::platform {

namespace {

// A reader that holds the target (a virus scanner, an indexer) mostly lets go within this.
constexpr int kRetryEveryMs = 50;
constexpr int kRetryForMs = 1000;
constexpr int kNameAttempts = 16;

// Short, so that a sibling fits wherever the target's own name does.
std::string randomName() {
  static std::mt19937 generator(static_cast<unsigned>(
      std::random_device{}() ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name;
  for (int k = 0; k < 6; ++k) name += digits[generator() % 36];
  return name;
}

// Tries fresh random names after `prefix` until `take` succeeds with one; only a name already
// in use is worth another try, anything else is the folder refusing. "" when none was taken.
template <typename Take>
std::string freshName(const std::string& prefix, Take take) {
  for (int k = 0; k < kNameAttempts; ++k) {
    std::string name = prefix + randomName();
    if (take(name)) return name;
    if (pathKind(name.c_str()) == PathKind::Missing) break;
  }
  return "";
}

// Where the complete new file is written first.
struct Copy {
  std::unique_ptr<Sink> sink;
  std::unique_ptr<Source> readBack;  // the same file, where the system offers it
  std::string name;
  bool beside = false;    // in the target's folder, fit to be renamed over it
  bool faithful = false;  // with the target's permissions and group
};

Copy makeCopy(const std::string& target, const SaveTarget& file, std::string& failure) {
  Copy copy;
  copy.name = freshName(folderOf(target) + ".", [&](const std::string& name) {
    copy.sink = withFaults(name.c_str(), [&] {
      return file.createSibling(name.c_str(), copy.faithful, copy.readBack);
    });
    // Why the target's own folder refused is what the user can act on, if no copy is had at all.
    if (!copy.sink) failure = lastErrorText();
    return copy.sink != nullptr;
  });
  if (copy.sink) {
    copy.beside = true;
    failure.clear();
    return copy;
  }
  std::string unused;
  const std::string temp = privateFolder(unused);
  if (temp.empty()) return copy;
  copy.name = freshName(temp + "saved-", [&](const std::string& name) {
    copy.sink = fileSink(name.c_str(), Create::New);
    return copy.sink != nullptr;
  });
  if (copy.sink) failure.clear();
  return copy;
}

bool replaceWithRetries(const std::string& from, const std::string& to) {
  FileFaults* faults = fileFaults();
  if (faults && !faults->replace(from.c_str(), to.c_str())) return false;
  for (int waited = 0;; waited += kRetryEveryMs) {
    Replaced r = replaceFile(from.c_str(), to.c_str());
    if (r == Replaced::Done) return true;
    if (r == Replaced::Refused || waited >= kRetryForMs) return false;
    pauseMilliseconds(kRetryEveryMs);
  }
}

// The complete new file of a save that left its target part-written outlives the private
// folder, which goes when the process ends: it moves to the system's temporary folder.
std::string keepCopy(const Copy& copy) {
  if (copy.beside) return copy.name;
  const std::string kept = freshName(
      systemTempDirectory() + "tabulon-saved-",
      [&](const std::string& name) { return moveToNewName(copy.name.c_str(), name.c_str()); });
  return kept.empty() ? copy.name : kept;
}

// Runs `produce`; a copy it leaves half-made when it throws (memory running short) goes too.
bool produceInto(Copy& copy, const std::function<bool(Sink&)>& produce) {
  try {
    return produce(*copy.sink);
  } catch (...) {
    copy.sink->close();
    deleteFile(copy.name.c_str());
    throw;
  }
}

enum class Written { Done, Untouched, Damaged };

// The copy into the target's own sink; `failure` says why when the target is untouched.
Written copyInto(Copy& copy, SaveTarget& file, const std::string& target, std::string& failure) {
  std::unique_ptr<Source> in =
      copy.readBack ? std::move(copy.readBack) : fileSource(copy.name.c_str(), Open::Read, true);
  if (!in) {
    failure = lastErrorText();
    return Written::Untouched;
  }
  std::unique_ptr<Sink> out = withFaults(target.c_str(), [&] { return file.writeInPlace(); });
  if (!out) {
    failure = lastErrorText();
    return Written::Untouched;
  }
  std::string block(1 << 20, '\0');
  bool ok = true;
  while (ok) {
    size_t n = in->read(block.data(), block.size());
    if (n == 0) break;
    ok = out->write(block.data(), n);
  }
  ok = out->flush() && ok;
  ok = out->close() && ok && !in->failed();
  return ok ? Written::Done : Written::Damaged;
}

}  // namespace

Link followScriptPath(const char* path, std::string& target) {
  const Link link = followLinks(path, target);
  if (link == Link::Refused)
    fprintf(stderr, "Can't follow link %s: it is another user's, in a shared folder\n", path);
  return link;
}

bool saveFile(const char* path, const std::function<bool(Sink&)>& produce, std::string& failure) {
  failure.clear();
  if (!path || !*path) {
    failure = "no file name";
    return false;
  }
  std::string target;
  switch (followScriptPath(path, target)) {
    case Link::Followed:
      break;
    case Link::Broken:
      failure = lastErrorText();
      return false;
    case Link::Refused:
      return false;
  }
  // Opened once: what is asked of the target below, and a write in place, concern that file.
  std::unique_ptr<SaveTarget> file = openSaveTarget(target.c_str());
  if (!file) {
    failure = lastErrorText();
    return false;
  }
  const PathKind kind = file->kind();
  if (kind == PathKind::Other) {
    // A device or a pipe cannot be replaced, and what it was given cannot be taken back.
    std::unique_ptr<Sink> sink = withFaults(target.c_str(), [&] { return file->writeInPlace(); });
    if (!sink) {
      failure = lastErrorText();
      return false;
    }
    bool ok = produce(*sink);
    ok = sink->close() && ok;
    if (!ok) failure = sink->failure();
    return ok;
  }

  Copy copy = makeCopy(target, *file, failure);
  if (!copy.sink) return false;
  bool ok = produceInto(copy, produce);
  if (!copy.sink->close() || !ok) {
    failure = copy.sink->failure();
    deleteFile(copy.name.c_str());
    return false;
  }
  const bool rename = copy.beside && copy.faithful && !file->replacingLosesIdentity();
  if (rename && replaceWithRetries(copy.name, target)) return true;
  // In place, so that the target stays what it is: from here on, the copy is the new file.
  Written w = copyInto(copy, *file, target, failure);
  if (w == Written::Damaged) {
    fprintf(stderr, "Can't write file %s; the new file is %s\n", target.c_str(),
            keepCopy(copy).c_str());
    return false;
  }
  deleteFile(copy.name.c_str());
  return w == Written::Done;
}

}  // namespace tb::platform
