#include "platform/save.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/private_folder.h"
#include "platform/save_steps.h"

namespace tb::platform {

namespace {

// A reader that holds the target (a virus scanner, an indexer) mostly lets go within this.
constexpr int kRetryEveryMs = 50;
constexpr int kRetryForMs = 1000;
constexpr int kNameAttempts = 16;
// A sibling that no save has touched for this long was left by one that was killed.
constexpr int kLeftoverAfterSeconds = 60;

// Read when the library loads: scripts that write many throw-away files may do without.
bool durable = [] {
  const char* setting = getenv("TABULON_FLUSH");
  return !setting || strcmp(setting, "0") != 0;
}();

// The new file's name beside the target: short, so that it fits wherever the target's own name
// does, and marked, so that one a killed save left is told apart from the user's files.
const char kSiblingMark[] = ".~tb";
constexpr size_t kRandomLength = 6;

bool leftSibling(const char* name) {
  const size_t mark = sizeof kSiblingMark - 1;
  if (strlen(name) != mark + kRandomLength || strncmp(name, kSiblingMark, mark) != 0) return false;
  for (const char* p = name + mark; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z'))) return false;
  return true;
}

std::string randomName() {
  static std::mt19937 generator(static_cast<unsigned>(
      std::random_device{}() ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name;
  for (size_t k = 0; k < kRandomLength; ++k) name += digits[generator() % 36];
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

// Ends a sink, its bytes on the disk first where saves are durable.
bool finish(Sink& sink) {
  bool ok = sink.flush();
  if (durable) ok = sink.sync() && ok;
  return sink.close() && ok;
}

// What `produce` is given: it closes the sink when it is done, and the bytes must reach the
// disk before that.
class Finishing final : public Sink {
 public:
  explicit Finishing(Sink& next) : next_(next) {}
  bool write(const void* data, size_t n) override { return next_.write(data, n); }
  void expect(uint64_t bytes) override { next_.expect(bytes); }
  bool flush() override { return next_.flush(); }
  bool sync() override { return next_.sync(); }
  bool close() override {
    if (!closed_) ok_ = finish(next_);
    closed_ = true;
    return ok_;
  }
  Failure failure() const override { return next_.failure(); }

 private:
  Sink& next_;
  bool closed_ = false;
  bool ok_ = false;
};

Copy makeCopy(const std::string& target, const SaveTarget& file, Failure& failure) {
  Copy copy;
  FileFaults* faults = fileFaults();
  bool refused = false;
  const std::string folder = folderOf(target);
  copy.name = freshName(folder + kSiblingMark, [&](const std::string& name) {
    // A test's refusal stands for a folder that takes no new file.
    refused = faults && faults->refuse(name.c_str());
    if (refused) return false;
    copy.sink = withFaults(name.c_str(), [&] {
      return file.createSibling(name.c_str(), copy.faithful, copy.readBack);
    });
    // Why the target's own folder refused is what the user can act on, if no copy is had at all.
    if (!copy.sink) {
      refused = lastErrorRefusesNewName();
      failure = inFolder(lastSystemFailure());
      // A folder that is there but has no such entry to give makes no files at all (/proc).
      if (failure.fault == Fault::MissingFolder && pathKind(folder.c_str()) == PathKind::Directory)
        failure = Fault::NoNewFiles;
    }
    return copy.sink != nullptr;
  });
  if (copy.sink) {
    copy.beside = true;
    failure = {};
    return copy;
  }
  // A full disk, a full folder, no descriptor left: a write in place would meet the same and
  // cut the old file. Only a folder that takes no new name is worth writing around.
  if (!refused) return copy;
  std::string noFolder;
  const std::string temp = privateFolder(noFolder);
  if (temp.empty()) {
    if (!failure) failure = Failure(Fault::System, noFolder);
    return copy;
  }
  copy.name = freshName(temp + "saved-", [&](const std::string& name) {
    copy.sink = fileSink(name.c_str(), Create::New);
    return copy.sink != nullptr;
  });
  if (copy.sink) failure = {};
  return copy;
}

bool syncFolderOf(const std::string& target, Failure& failure) {
  if (!durable) return true;
  const std::string folder = folderOf(target);
  FileFaults* faults = fileFaults();
  if (faults && !faults->syncFolder(folder.c_str())) {
    failure = Failure(Fault::System, "the fault of a folder that does not sync");
    return false;
  }
  if (syncFolder(folder)) return true;
  failure = lastSystemFailure();
  return false;
}

Replaced replaceWithRetries(const std::string& from, const std::string& to) {
  FileFaults* faults = fileFaults();
  if (faults && !faults->replace(from.c_str(), to.c_str())) return Replaced::Refused;
  for (int waited = 0;; waited += kRetryEveryMs) {
    Replaced r = replaceFile(from.c_str(), to.c_str());
    if (r != Replaced::Busy || waited >= kRetryForMs) return r;
    pauseMilliseconds(kRetryEveryMs);
  }
}

// Eight hex digits that stand for `text`, the same in every process.
std::string hashText(const char* text, size_t n) {
  uint32_t hash = 2166136261u;
  for (size_t k = 0; k < n; ++k) hash = (hash ^ static_cast<uint8_t>(text[k])) * 16777619u;
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash));
  return hex;
}

// The names under which the complete new file waits while the target is written in place: one
// for each target, so that an open of it finds it, and not a sibling's, so that no sweep takes
// it. Beside the target from its name; in the system's temporary folder, which many folders'
// targets share, from its absolute path.
std::string keptName(const std::string& target) {
  const std::string folder = folderOf(target);
  return folder + kSiblingMark + "k" +
         hashText(target.data() + folder.size(), target.size() - folder.size());
}
std::string keptTempNameOf(const std::string& absoluteTarget) {
  return systemTempDirectory() + "tabulon-saved-" +
         hashText(absoluteTarget.data(), absoluteTarget.size());
}
std::string keptTempName(const std::string& target) {
  return keptTempNameOf(absolutePath(target));
}

// A write in place can be cut short by a crash or a power cut, so the complete new file must
// outlive the process first: beside the target under its kept name (an older one, of a save of
// it that did not finish, is superseded), or out of the private folder, which goes with the
// process, in the system's temporary folder. There the name may be another user's: the copy
// then takes a fresh one, which no open finds, but which keeps it all the same.
void keepCopy(Copy& copy, const std::string& target) {
  std::string kept;
  if (copy.beside) {
    kept = keptName(target);
    if (replaceFile(copy.name.c_str(), kept.c_str()) != Replaced::Done) return;
  } else {
    kept = keptTempName(target);
    const bool ours = pathKind(kept.c_str()) == PathKind::Missing || ownPlainFile(kept.c_str());
    if (!ours || replaceFile(copy.name.c_str(), kept.c_str()) != Replaced::Done)
      kept = freshName(systemTempDirectory() + "tabulon-saved-", [&](const std::string& name) {
        return moveToNewName(copy.name.c_str(), name.c_str());
      });
    if (kept.empty()) return;
  }
  copy.name = kept;
  if (durable) syncFolder(folderOf(kept));
}

// Whether the folder is due for a listing of what killed saves left. A left-over is taken only
// once it has been untouched for kLeftoverAfterSeconds, and in a folder of many files the
// listing costs many times a small save (bench_sweep), so this process lists a folder at most
// once in that time: a left-over goes at most that much later than it could.
bool listingDue(const std::string& folder) {
  using Clock = std::chrono::steady_clock;
  constexpr size_t kFoldersKept = 16;
  static std::vector<std::pair<std::string, Clock::time_point>> listed;
  const Clock::time_point now = Clock::now();
  auto oldest = listed.begin();
  for (auto it = listed.begin(); it != listed.end(); ++it) {
    if (it->first == folder) {
      if (now - it->second < std::chrono::seconds(kLeftoverAfterSeconds)) return false;
      it->second = now;
      return true;
    }
    if (it->second < oldest->second) oldest = it;
  }
  if (listed.size() < kFoldersKept)
    listed.emplace_back(folder, now);
  else
    *oldest = {folder, now};
  return true;
}

// What saves of the target's folder left: the new files of killed ones, and the kept copies of
// an earlier save of the target, which this one has superseded.
void sweep(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::string path = absolutePath(target);
  // Remembered by its path from the root: a relative one names another folder once the host
  // has changed its working folder.
  if (listingDue(folderOf(path))) removeLeftovers(folder, leftSibling, kLeftoverAfterSeconds);
  removeLeftover(folder, keptName(target).substr(folder.size()));
  const std::string temp = keptTempNameOf(path);
  const std::string tempFolder = folderOf(temp);
  removeLeftover(tempFolder, temp.substr(tempFolder.size()));
}

// Runs `produce`; a copy it leaves half-made when it throws (memory running short) goes too.
bool produceInto(Copy& copy, const std::function<bool(Sink&)>& produce) {
  Finishing sink(*copy.sink);
  try {
    return produce(sink) && sink.close();
  } catch (...) {
    copy.sink->close();
    deleteFile(copy.name.c_str());
    throw;
  }
}

enum class Written { Done, Untouched, Damaged };

// Why a save's sink failed; Produced when nothing broke it, as `produce` refused on its own.
Failure producerFailure(const Sink& sink) {
  Failure why = sink.failure();
  return why ? why : Failure(Fault::Produced);
}

// The copy into the target's own sink; `failure` says why when the target is untouched.
Written copyInto(Copy& copy, SaveTarget& file, const std::string& target, Failure& failure) {
  std::unique_ptr<Source> in =
      copy.readBack ? std::move(copy.readBack) : fileSource(copy.name.c_str(), Open::Read, true);
  if (!in) {
    failure = lastSystemFailure();
    return Written::Untouched;
  }
  std::unique_ptr<Sink> out = withFaults(target.c_str(), [&] { return file.writeInPlace(); });
  if (!out) {
    failure = lastSystemFailure();
    return Written::Untouched;
  }
  // Under the target's lock, so that an open, which waits for it, finds no copy of a save that
  // is still under way.
  keepCopy(copy, target);
  std::string block(1 << 20, '\0');
  bool ok = true;
  while (ok) {
    size_t n = in->read(block.data(), block.size());
    if (n == 0) break;
    ok = out->write(block.data(), n);
  }
  ok = finish(*out) && ok && !in->failed();
  return ok ? Written::Done : Written::Damaged;
}

}  // namespace

Failure followScriptPath(const char* path, std::string& target) {
  switch (followLinks(path, target)) {
    case Link::Followed:
      return {};
    case Link::Refused:
      return Fault::LinkRefused;
    case Link::Broken:
      break;
  }
  Failure why = lastSystemFailure();
  // A link to nothing names a file that is not there, whatever the system calls it.
  return why.fault == Fault::System ? why : Failure(Fault::MissingFile);
}

Failure saveFile(const char* path, const std::function<bool(Sink&)>& produce) {
  if (!path || !*path) return Fault::NoFileName;
  std::string target;
  if (Failure link = followScriptPath(path, target)) return link;
  // Opened once: what is asked of the target below, and a write in place, concern that file.
  std::unique_ptr<SaveTarget> file = openSaveTarget(target.c_str());
  if (!file) {
    return inFolder(lastSystemFailure());
  }
  if (Failure refused = file->refusal()) return refused;
  const PathKind kind = file->kind();
  if (kind == PathKind::Other) {
    // A device, a pipe or a stream cannot be replaced, and what it was given cannot be taken
    // back.
    std::unique_ptr<Sink> sink = withFaults(target.c_str(), [&] { return file->writeInPlace(); });
    if (!sink) return lastSystemFailure();
    Finishing finishing(*sink);
    bool ok = produce(finishing);
    ok = finishing.close() && ok;
    return ok ? Failure() : producerFailure(*sink);
  }

  Failure failure;
  Copy copy = makeCopy(target, *file, failure);
  if (!copy.sink) return failure ? failure : Failure(Fault::System, "no new file can be made");
  bool ok = produceInto(copy, produce);
  if (!copy.sink->close() || !ok) {
    failure = producerFailure(*copy.sink);
    deleteFile(copy.name.c_str());
    return failure;
  }
  const bool rename = copy.beside && copy.faithful && !file->replacingLosesIdentity();
  const Replaced replaced = rename ? replaceWithRetries(copy.name, target) : Replaced::Refused;
  if (replaced == Replaced::Done) {
    if (!syncFolderOf(target, failure)) return failure;
    sweep(target);
    return {};
  }
  // Written in place, the file would tear under the program that holds it.
  if (replaced == Replaced::Busy) {
    deleteFile(copy.name.c_str());
    return Fault::InUse;
  }
  // In place, so that the target stays what it is: from the lock on, the copy is the new file.
  Written w = copyInto(copy, *file, target, failure);
  if (w == Written::Damaged) return Failure(Fault::PartWritten, copy.name);
  deleteFile(copy.name.c_str());
  if (w != Written::Done) return failure;
  sweep(target);
  return {};
}

std::string unfinishedSave(const std::string& target) {
  for (const std::string& kept : {keptName(target), keptTempName(target)})
    if (ownPlainFile(kept.c_str())) return kept;
  return "";
}

bool durableSaves() {
  return durable;
}

void setDurableSaves(bool on) {
  durable = on;
}

}  // namespace tb::platform
