/*
 * Simulates a disk that keeps two states per file and directory: the live one that calls see, and
 * the durable one that a sync has fixed. DiskModel holds both as numbered nodes, plus the unsynced
 * writes and name changes between them, and from these works out what a path could hold after a
 * power cut. RecordingDisk runs each disk call through a live DiskModel under its mutex and logs
 * it with its result. Since apply depends only on the model and the call, replaying a prefix of
 * the log on a copy of the initial model gives the same state and the same handles as at that
 * point.
 */
#include "power_cut_disk.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace risk {
namespace test {
namespace {

// Empty parts are dropped, so "/a//b/" gives a and b, and "/" gives nothing. "." and ".." get no
// special treatment and count as plain names.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// base with the first cut bytes of writes laid over it, in write order.
std::string withWrites(std::string base,
                       const std::vector<std::pair<size_t, const std::string*>>& writes,
                       size_t cut) {
  // With base "abc", writes (0, "XY") and (2, "ZW") and cut 3, the first write takes 2 bytes and
  // the second 1, giving "XYZ".
  for (const auto& write : writes) {
    if (cut == 0) break;
    const size_t take = std::min(cut, write.second->size());
    // A write that starts past the end leaves a gap, which is filled with zeros. Only the bytes
    // taken extend the string, so a partial write gives a partial length.
    if (base.size() < write.first + take) base.resize(write.first + take, '\0');
    base.replace(write.first, take, *write.second, 0, take);
    cut -= take;
  }
  return base;
}

}  // namespace

std::string describe(const DiskCall& call) {
  // Indexed by call.op, so the names must stay in the order of the DiskCall op values.
  static const char* const kNames[] = {"openForReading", "read",          "createExclusive",
                                       "write",          "sync",          "close",
                                       "openDirectory",  "rename",        "unlink",
                                       "makeDirectory",  "listDirectory", "removeDurably"};
  // A 5-byte write to handle 3 that succeeds reads "write(fd 3, 5 bytes) = 5".
  std::string text = kNames[call.op];
  text += "(";
  if (!call.path.empty()) text += call.path;
  if (!call.path2.empty()) text += ", " + call.path2;
  if (call.fd >= 0) text += "fd " + std::to_string(call.fd);
  if (call.op == DiskCall::kWrite) text += ", " + std::to_string(call.data.size()) + " bytes";
  if (call.op == DiskCall::kRead) text += ", " + std::to_string(call.size);
  text += ") = " + std::to_string(call.result);
  return text;
}

// The root directory becomes node 0, the node where every path lookup starts.
DiskModel::DiskModel() { newNode(true); }

// Nodes are named by index and are not erased, so an index held by a handle or a pending change
// stays valid after the file is unlinked or replaced.
int DiskModel::newNode(bool directory) {
  nodes_.emplace_back();
  nodes_.back().directory = directory;
  return static_cast<int>(nodes_.size() - 1);
}

// Handle numbers are not reused, so a closed handle keeps failing rather than reaching a file
// opened later.
int DiskModel::newHandle(int node, bool forWriting) {
  const int fd = nextHandle_++;
  handles_[fd] = Handle{node, 0, forWriting};
  return fd;
}

// Creates whatever directories are missing along the path, as both live and durable entries with
// nothing pending, so a power cut can't lose them.
void DiskModel::seedDirectory(const std::string& path) {
  int dir = 0;
  for (const std::string& part : componentsOf(path)) {
    auto found = nodes_[static_cast<size_t>(dir)].entries.find(part);
    int next;
    if (found != nodes_[static_cast<size_t>(dir)].entries.end()) {
      next = found->second;
    } else {
      next = newNode(true);
      // Indexed afresh after newNode, which grows nodes_ and may invalidate references into it.
      nodes_[static_cast<size_t>(dir)].entries[part] = next;
      nodes_[static_cast<size_t>(dir)].durableEntries[part] = next;
    }
    dir = next;
  }
}

// The file starts out fully synced, both in content and in name. The parent directory must exist
// already, or nothing is added.
void DiskModel::seedFile(const std::string& path, const std::string& content) {
  int parent = -1;
  std::string name;
  resolve(path, &parent, &name);
  if (parent < 0 || !nodes_[static_cast<size_t>(parent)].directory) return;
  const int file = newNode(false);
  nodes_[static_cast<size_t>(file)].content = content;
  nodes_[static_cast<size_t>(file)].durable = content;
  nodes_[static_cast<size_t>(parent)].entries[name] = file;
  nodes_[static_cast<size_t>(parent)].durableEntries[name] = file;
}

// Takes the name out of the live and the durable state at once, with no directory sync needed.
bool DiskModel::removeDurably(const std::string& path) {
  int parent = -1;
  std::string name;
  if (resolve(path, &parent, &name) < 0) return false;
  Node& dir = nodes_[static_cast<size_t>(parent)];
  dir.entries.erase(name);
  dir.durableEntries.erase(name);
  // A pending link left behind for this name would let durableChoices bring the file back.
  dir.pending.erase(std::remove_if(dir.pending.begin(), dir.pending.end(),
                                   [&](const EntryChange& change) { return change.name == name; }),
                    dir.pending.end());
  return true;
}

// Returns the live node at the path, or -1. When only the last part is missing, parent and name
// are still set, which is how callers tell "can be created here" from "no such directory", where
// parent stays -1. The root itself has no parent, so it also leaves parent at -1.
int DiskModel::resolve(const std::string& path, int* parent, std::string* name) const {
  if (parent != nullptr) *parent = -1;
  if (path.empty() || path[0] != '/') return -1;
  const std::vector<std::string> parts = componentsOf(path);
  int node = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Node& dir = nodes_[static_cast<size_t>(node)];
    if (!dir.directory) return -1;
    if (i + 1 == parts.size()) {
      if (parent != nullptr) *parent = node;
      if (name != nullptr) *name = parts[i];
    }
    auto found = dir.entries.find(parts[i]);
    if (found == dir.entries.end()) return -1;
    node = found->second;
  }
  return node;
}

// On failure content is left as it was.
bool DiskModel::liveFile(const std::string& path, std::string* content) const {
  const int node = resolve(path);
  if (node < 0 || nodes_[static_cast<size_t>(node)].directory) return false;
  *content = nodes_[static_cast<size_t>(node)].content;
  return true;
}

bool DiskModel::liveEntries(const std::string& path, std::vector<std::string>* names) const {
  names->clear();
  const int node = resolve(path);
  if (node < 0 || !nodes_[static_cast<size_t>(node)].directory) return false;
  for (const auto& entry : nodes_[static_cast<size_t>(node)].entries) names->push_back(entry.first);
  return true;
}

// Runs one call on the live state and notes what is not yet durable. Calls that give a handle or a
// byte count return -1 on failure; the others return 1 or 0.
long DiskModel::apply(const DiskCall& call, std::string* readOut) {
  switch (call.op) {
    case DiskCall::kOpenForReading: {
      const int node = resolve(call.path);
      if (node < 0 || nodes_[static_cast<size_t>(node)].directory) return -1;
      return newHandle(node, false);
    }
    case DiskCall::kRead: {
      auto handle = handles_.find(call.fd);
      if (handle == handles_.end()) return -1;
      const Node& file = nodes_[static_cast<size_t>(handle->second.node)];
      if (file.directory) return -1;
      // Reading at the end of the file gives n = 0, which is a success and not the -1 of a bad
      // handle.
      const size_t offset = std::min(handle->second.offset, file.content.size());
      const size_t n = std::min(call.size, file.content.size() - offset);
      if (readOut != nullptr) readOut->assign(file.content, offset, n);
      handle->second.offset = offset + n;
      return static_cast<long>(n);
    }
    case DiskCall::kCreateExclusive: {
      int parent = -1;
      std::string name;
      if (resolve(call.path, &parent, &name) >= 0) return -1;  // exists
      if (parent < 0 || !nodes_[static_cast<size_t>(parent)].directory) return -1;
      const int file = newNode(false);
      // Taken only after newNode, since growing nodes_ may invalidate references.
      Node& dir = nodes_[static_cast<size_t>(parent)];
      dir.entries[name] = file;
      // The new name is not durable until its directory is synced; syncing the file alone fixes
      // only its bytes.
      dir.pending.push_back(EntryChange{EntryChange::kLink, name, file});
      return newHandle(file, true);
    }
    case DiskCall::kWrite: {
      auto handle = handles_.find(call.fd);
      // Only createExclusive hands out writing handles, so a file that already existed can't be
      // changed in place.
      if (handle == handles_.end() || !handle->second.forWriting) return -1;
      Node& file = nodes_[static_cast<size_t>(handle->second.node)];
      const size_t offset = handle->second.offset;
      if (file.content.size() < offset + call.data.size())
        file.content.resize(offset + call.data.size(), '\0');
      file.content.replace(offset, call.data.size(), call.data);
      // Kept in order until the file is synced, so fileContents can cut the sequence at a chosen
      // byte.
      file.writes.push_back(Write{offset, call.data});
      handle->second.offset = offset + call.data.size();
      return static_cast<long>(call.data.size());
    }
    case DiskCall::kSync: {
      auto handle = handles_.find(call.fd);
      if (handle == handles_.end()) return 0;
      Node& node = nodes_[static_cast<size_t>(handle->second.node)];
      // A directory sync fixes names but not the bytes of the files they lead to, and a file sync
      // does the reverse. Replacing a file durably therefore takes a sync of the new file, the
      // rename, then a sync of the directory.
      if (node.directory) {
        node.durableEntries = node.entries;
        node.pending.clear();
      } else {
        node.durable = node.content;
        node.writes.clear();
      }
      return 1;
    }
    case DiskCall::kClose:
      // Closing syncs nothing: unsynced writes stay pending on the node.
      return handles_.erase(call.fd) != 0 ? 1 : 0;
    case DiskCall::kOpenDirectory: {
      const int node = resolve(call.path);
      if (node < 0 || !nodes_[static_cast<size_t>(node)].directory) return -1;
      return newHandle(node, false);
    }
    case DiskCall::kRename: {
      int fromParent = -1, toParent = -1;
      std::string fromName, toName;
      const int node = resolve(call.path, &fromParent, &fromName);
      const int target = resolve(call.path2, &toParent, &toName);
      if (node < 0 || nodes_[static_cast<size_t>(node)].directory) return 0;
      if (toParent != fromParent) return 0;  // within one directory only
      if (target >= 0 && nodes_[static_cast<size_t>(target)].directory) return 0;
      // Going on would log an unlink and a link of the same name, and so make a file that never
      // moved look as if a power cut could lose it.
      if (fromName == toName) return 1;
      Node& dir = nodes_[static_cast<size_t>(fromParent)];
      dir.entries.erase(fromName);
      dir.entries[toName] = node;
      // The two halves are separate changes, so after a power cut the file may be under both
      // names, either one, or neither.
      dir.pending.push_back(EntryChange{EntryChange::kUnlink, fromName, node});
      dir.pending.push_back(EntryChange{EntryChange::kLink, toName, node});
      return 1;
    }
    case DiskCall::kUnlink: {
      int parent = -1;
      std::string name;
      const int node = resolve(call.path, &parent, &name);
      if (node < 0 || nodes_[static_cast<size_t>(node)].directory) return 0;
      Node& dir = nodes_[static_cast<size_t>(parent)];
      dir.entries.erase(name);
      // The node and its content stay, so handles already open on the file still work.
      dir.pending.push_back(EntryChange{EntryChange::kUnlink, name, node});
      return 1;
    }
    case DiskCall::kMakeDirectory: {
      int parent = -1;
      std::string name;
      if (resolve(call.path, &parent, &name) >= 0) return 0;  // exists
      if (parent < 0 || !nodes_[static_cast<size_t>(parent)].directory) return 0;
      const int made = newNode(true);
      Node& dir = nodes_[static_cast<size_t>(parent)];
      dir.entries[name] = made;
      dir.pending.push_back(EntryChange{EntryChange::kLink, name, made});
      return 1;
    }
    case DiskCall::kListDirectory: {
      const int node = resolve(call.path);
      return node >= 0 && nodes_[static_cast<size_t>(node)].directory ? 1 : 0;
    }
    case DiskCall::kRemoveDurably:
      return removeDurably(call.path) ? 1 : 0;
  }
  return -1;
}

// Gives the nodes that name may lead to after a power cut, with -1 for no entry. If a durably
// leads to node 5 and node 7 is renamed onto it, the result is {5, 7} until the directory is
// synced, then {7}.
std::set<int> DiskModel::durableChoices(int dir, const std::string& name) const {
  const Node& node = nodes_[static_cast<size_t>(dir)];
  std::set<int> choices;
  auto durable = node.durableEntries.find(name);
  choices.insert(durable == node.durableEntries.end() ? -1 : durable->second);
  // Each change may have reached the disk or not: the choices after a change
  // are those before it, and those with it applied.
  for (const EntryChange& change : node.pending) {
    if (change.name != name) continue;
    std::set<int> with;
    for (int before : choices) {
      if (change.kind == EntryChange::kLink) {
        with.insert(change.node);
      } else {
        // An unlink removes only the node it was made for. If an earlier link didn't reach the
        // disk, the older node under this name stays.
        with.insert(before == change.node ? -1 : before);
      }
    }
    choices.insert(with.begin(), with.end());
  }
  return choices;
}

// Gives the contents a file may have after a power cut: the durable bytes with a prefix of the
// unsynced writes on top. A synced file has exactly one.
std::set<std::string> DiskModel::fileContents(const Node& file) const {
  std::set<std::string> contents;
  if (file.writes.empty()) {
    contents.insert(file.durable);
    return contents;
  }
  std::vector<std::pair<size_t, const std::string*>> writes;
  size_t total = 0;
  for (const Write& write : file.writes) {
    // Points into file.writes to avoid copying the bytes; the file isn't changed while these are
    // in use.
    writes.emplace_back(write.offset, &write.bytes);
    total += write.bytes.size();
  }
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut <= total; ++cut) {
    const bool edge = cut <= kEdgeCuts || total - cut <= kEdgeCuts;
    // Small totals try every cut. Larger ones try the cuts near both ends and one per stride
    // between, which bounds the work but leaves some contents out.
    if (total <= kAllCutsUpTo || edge || cut % kCutStride == 0) cuts.push_back(cut);
  }
  // The whole new length with only the cut's bytes written, zeros elsewhere.
  std::string sized = file.durable;
  // Covers a file whose length reached the disk before its data: a new file with "hello" written
  // and cut 2 gives "he" and also "he" followed by three zeros.
  sized.resize(file.content.size(), '\0');
  for (size_t cut : cuts) {
    contents.insert(withWrites(file.durable, writes, cut));
    contents.insert(withWrites(sized, writes, cut));
  }
  return contents;
}

// Follows the path through all the nodes each part may durably lead to, so an unsynced parent
// directory makes everything below it possibly missing. mayBeMissing and contents can both be set,
// when the file may or may not survive.
DiskModel::PowerCutContents DiskModel::powerCutContents(const std::string& path) const {
  PowerCutContents result;
  std::set<int> nodes{0};
  for (const std::string& part : componentsOf(path)) {
    std::set<int> next;
    for (int node : nodes) {
      if (node < 0 || !nodes_[static_cast<size_t>(node)].directory) {
        // A missing parent, or a file where a directory is needed, carries on as -1 to the end of
        // the path.
        next.insert(-1);
      } else {
        const std::set<int> choices = durableChoices(node, part);
        next.insert(choices.begin(), choices.end());
      }
    }
    nodes.swap(next);
  }
  for (int node : nodes) {
    if (node < 0 || nodes_[static_cast<size_t>(node)].directory) {
      result.mayBeMissing = true;
    } else {
      const std::set<std::string> contents = fileContents(nodes_[static_cast<size_t>(node)]);
      result.contents.insert(contents.begin(), contents.end());
    }
  }
  return result;
}

// A chunk of 0 becomes 1, since writes that accept no bytes would keep a caller's write loop from
// ever finishing.
RecordingDisk::RecordingDisk(const DiskModel& initial, size_t writeChunk)
    : initial_(initial), writeChunk_(writeChunk == 0 ? 1 : writeChunk), live_(initial) {}

void RecordingDisk::setHook(std::function<void()> hook) {
  MutexLock lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<DiskCall> RecordingDisk::calls() const {
  MutexLock lock(mutex_);
  return calls_;
}

size_t RecordingDisk::callCount() const {
  MutexLock lock(mutex_);
  return calls_.size();
}

// All disk calls pass through here. The hook is copied out and run without mutex_ held, so it may
// block or use calls() and callCount(); the call it precedes is not in the log yet.
long RecordingDisk::record(DiskCall call, std::string* readOut) {
  std::function<void()> hook;
  {
    MutexLock lock(mutex_);
    hook = hook_;
  }
  if (hook) hook();
  MutexLock lock(mutex_);
  // Applied and logged under one lock, so with several threads the log order is the order in which
  // the model changed.
  call.result = live_.apply(call, readOut);
  calls_.push_back(std::move(call));
  return calls_.back().result;
}

int RecordingDisk::openForReading(const std::string& path) {
  DiskCall call(DiskCall::kOpenForReading, path);
  return static_cast<int>(record(std::move(call)));
}

long RecordingDisk::read(int fd, char* buffer, size_t size) {
  DiskCall call(DiskCall::kRead);
  call.fd = fd;
  call.size = size;
  std::string got;
  const long n = record(std::move(call), &got);
  // got holds exactly n bytes, and n is at most size, so the copy fits the buffer.
  if (n > 0) std::memcpy(buffer, got.data(), got.size());
  return n;
}

// The mode is neither logged nor modelled.
int RecordingDisk::createExclusive(const std::string& path, unsigned) {
  DiskCall call(DiskCall::kCreateExclusive, path);
  return static_cast<int>(record(std::move(call)));
}

long RecordingDisk::write(int fd, const char* data, size_t size) {
  DiskCall call(DiskCall::kWrite);
  call.fd = fd;
  // Accepts at most writeChunk_ bytes: with a chunk of 4, a write of 10 returns 4, and the caller
  // must write the rest in further calls.
  call.data.assign(data, std::min(size, writeChunk_));
  return record(std::move(call));
}

bool RecordingDisk::sync(int fd) {
  DiskCall call(DiskCall::kSync);
  call.fd = fd;
  return record(std::move(call)) == 1;
}

bool RecordingDisk::close(int fd) {
  DiskCall call(DiskCall::kClose);
  call.fd = fd;
  return record(std::move(call)) == 1;
}

int RecordingDisk::openDirectory(const std::string& path) {
  DiskCall call(DiskCall::kOpenDirectory, path);
  return static_cast<int>(record(std::move(call)));
}

bool RecordingDisk::rename(const std::string& from, const std::string& to) {
  DiskCall call(DiskCall::kRename, from, to);
  return record(std::move(call)) == 1;
}

bool RecordingDisk::unlink(const std::string& path) {
  DiskCall call(DiskCall::kUnlink, path);
  return record(std::move(call)) == 1;
}

bool RecordingDisk::makeDirectory(const std::string& path, unsigned) {
  DiskCall call(DiskCall::kMakeDirectory, path);
  return record(std::move(call)) == 1;
}

// The names are copied out under the lock and visited after it is released, so changes made by
// visit don't affect the names still to come.
bool RecordingDisk::listDirectory(const std::string& path,
                                  const std::function<void(const char* name)>& visit) {
  DiskCall call(DiskCall::kListDirectory, path);
  if (record(std::move(call)) != 1) return false;
  std::vector<std::string> names;
  {
    MutexLock lock(mutex_);
    live_.liveEntries(path, &names);
  }
  for (const std::string& name : names) visit(name.c_str());  // visit may call back in
  return true;
}

bool RecordingDisk::removeDurably(const std::string& path) {
  DiskCall call(DiskCall::kRemoveDurably, path);
  return record(std::move(call)) == 1;
}

}  // namespace test
}  // namespace risk
