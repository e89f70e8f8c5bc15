// The power-cut disk model: what a power cut after a hand-written sequence of
// calls may leave at a path, for the sequences that matter (a replacement
// with each of its syncs left out, new directories, removals).
#include "power_cut_disk.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace risk {
namespace test {
namespace {

// Each test seeds this directory into its initial model, so its own name is durable from the start
// and only changes made afterwards can be lost.
const char kDir[] = "/d";
const char kTarget[] = "/d/f";

// The helpers issue their calls through the recording disk, so each step lands in the record that
// is replayed later. They return void because gtest's ASSERT macros need that.
struct Steps {
  explicit Steps(RecordingDisk& disk) : disk(disk) {}
  RecordingDisk& disk;

  void writeFile(const std::string& path, const std::string& data, bool sync) {
    const int fd = disk.createExclusive(path, 0666);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(disk.write(fd, data.data(), data.size()), static_cast<long>(data.size()));
    // Without this sync the file is still closed normally. Closing makes nothing durable, so the
    // whole content stays open to being cut.
    if (sync) {
      ASSERT_TRUE(disk.sync(fd));
    }
    ASSERT_TRUE(disk.close(fd));
  }
  void syncDirectory(const std::string& path) {
    const int fd = disk.openDirectory(path);
    ASSERT_GE(fd, 0) << path;
    ASSERT_TRUE(disk.sync(fd));
    ASSERT_TRUE(disk.close(fd));
  }
  // The replacement sequence, with either sync left out.
  void replace(const std::string& dir, const std::string& path, const std::string& data,
               bool syncFile, bool syncDir) {
    // The number of calls so far keeps temporary names distinct within a run, which exclusive
    // creation needs. A first replacement with only its file synced uses .t0 and records five
    // calls (create, write, sync, close, rename), so the next uses .t5.
    const std::string temp = dir + "/.t" + std::to_string(disk.callCount());
    writeFile(temp, data, syncFile);
    ASSERT_TRUE(disk.rename(temp, path));
    if (syncDir) {
      syncDirectory(dir);
    }
  }
};

// The expected outcome must be complete: contents lists every possible content and nothing else.
// An empty set with mayBeMissing true means the file is certainly gone.
struct Case {
  const char* what;
  std::function<void(Steps&)> run;
  bool mayBeMissing;
  std::set<std::string> contents;  // at kTarget
};

// The explicit size keeps embedded zero bytes. Converting the literal "\0\0\0" directly would stop
// at its first zero and give an empty string.
std::string bytes(const char* text, size_t size) { return std::string(text, size); }

TEST(PowerCutDisk, LeavesWhatTheSyncsDoNotRuleOut) {
  const std::vector<Case> cases = {
      {"nothing done: the durable file", [](Steps&) {}, false, {"old"}},
      {"replacement without any sync: old, or the new file cut at any byte, short or zero-filled",
       [](Steps& s) { s.replace(kDir, kTarget, "new", false, false); },
       false,
       {"old", "", "n", "ne", "new", bytes("\0\0\0", 3), bytes("n\0\0", 3), bytes("ne\0", 3)}},
      {"data synced, directory not: old or new",
       [](Steps& s) { s.replace(kDir, kTarget, "new", true, false); },
       false,
       {"old", "new"}},
      {"directory synced, data not: new, cut at any byte",
       [](Steps& s) { s.replace(kDir, kTarget, "new", false, true); },
       false,
       {"", "n", "ne", "new", bytes("\0\0\0", 3), bytes("n\0\0", 3), bytes("ne\0", 3)}},
      {"the whole sequence: new",
       [](Steps& s) { s.replace(kDir, kTarget, "new", true, true); },
       false,
       {"new"}},
      {"two replacements, neither rename synced: any of the three",
       [](Steps& s) {
         s.replace(kDir, kTarget, "one", true, false);
         // Both renames are still pending and may reach the disk independently, so the second can
         // survive without the first, and "old" remains possible if neither does.
         s.replace(kDir, kTarget, "two", true, false);
       },
       false,
       {"old", "one", "two"}},
      {"a later directory sync makes the earlier renames durable",
       [](Steps& s) {
         s.replace(kDir, kTarget, "one", true, false);
         // One directory sync settles every pending change in that directory, so "one" is ruled
         // out as well as "old".
         s.replace(kDir, kTarget, "two", true, true);
       },
       false,
       {"two"}},
      {"unlink not synced: old or missing",
       [](Steps& s) { ASSERT_TRUE(s.disk.unlink(kTarget)); },
       true,
       {"old"}},
      {"unlink synced: missing",
       [](Steps& s) {
         ASSERT_TRUE(s.disk.unlink(kTarget));
         s.syncDirectory(kDir);
       },
       true,
       {}},
      {"a synced write in several calls survives whole",
       [](Steps& s) {
         const int fd = s.disk.createExclusive("/d/t", 0666);
         ASSERT_EQ(s.disk.write(fd, "ab", 2), 2);
         ASSERT_EQ(s.disk.write(fd, "cd", 2), 2);
         // One sync after both writes covers them together. Were it placed between them, "cd"
         // could still be cut, leaving for example "ab", "abc" or "ab\0\0".
         ASSERT_TRUE(s.disk.sync(fd));
         ASSERT_TRUE(s.disk.close(fd));
         ASSERT_TRUE(s.disk.rename("/d/t", kTarget));
         s.syncDirectory(kDir);
       },
       false,
       {"abcd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskModel initial;
    initial.seedDirectory(kDir);
    initial.seedFile(kTarget, "old");
    RecordingDisk disk(initial);
    Steps steps(disk);
    c.run(steps);
    DiskModel replayed = disk.initial();
    // Results must match because later calls refer to files by recorded handle. If a replayed open
    // returned another number, the following writes and syncs would miss their file.
    for (const DiskCall& call : disk.calls())
      EXPECT_EQ(replayed.apply(call), call.result) << describe(call);
    const DiskModel::PowerCutContents got = replayed.powerCutContents(kTarget);
    EXPECT_EQ(got.mayBeMissing, c.mayBeMissing);
    EXPECT_EQ(got.contents, c.contents);
  }
}

// A name is durable only through its own directory's sync, each level.
TEST(PowerCutDisk, NewNamesNeedTheirDirectorySynced) {
  struct NameCase {
    const char* what;
    bool syncFile, syncSub, syncParent;
    bool mayBeMissing;
  };
  // The file is synced in each row, so its content is never in doubt. Only the directory syncs
  // vary, and the path is certain only when both levels are synced.
  const NameCase cases[] = {
      {"file synced only", true, false, false, true},
      {"file and its directory synced, new directory's own entry not", true, true, false, true},
      {"every level synced", true, true, true, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    DiskModel initial;
    initial.seedDirectory(kDir);
    RecordingDisk disk(initial);
    Steps steps(disk);
    ASSERT_TRUE(disk.makeDirectory("/d/sub", 0755));
    steps.writeFile("/d/sub/f", "x", c.syncFile);
    if (c.syncSub) steps.syncDirectory("/d/sub");
    if (c.syncParent) steps.syncDirectory(kDir);
    // The recording disk works on its own copy, so the calls above have not changed this model.
    DiskModel::PowerCutContents got = initial.powerCutContents("/d/sub/f");
    EXPECT_TRUE(got.mayBeMissing) << "the initial model has no such file";
    DiskModel replayed = disk.initial();
    for (const DiskCall& call : disk.calls()) replayed.apply(call);
    got = replayed.powerCutContents("/d/sub/f");
    EXPECT_EQ(got.mayBeMissing, c.mayBeMissing);
    EXPECT_EQ(got.contents, std::set<std::string>{"x"});
  }
}

// A long unsynced write is cut at a deterministic sample of its bytes that
// keeps every cut near both ends; short writes by the disk split the data.
TEST(PowerCutDisk, LongUnsyncedWritesAreCutAtASample) {
  DiskModel initial;
  initial.seedDirectory(kDir);
  RecordingDisk disk(initial, 100);
  const std::string data(1000, 'z');
  // This handle is never synced, so all 1000 bytes stay open to being cut. The directory sync
  // below settles only the name.
  const int fd = disk.createExclusive(kTarget, 0666);
  size_t written = 0;
  while (written < data.size()) {
    const long n = disk.write(fd, data.data() + written, data.size() - written);
    // Holds for each call because 1000 is a multiple of the 100-byte chunk, giving ten full
    // writes.
    ASSERT_EQ(n, 100);
    written += static_cast<size_t>(n);
  }
  const int dirFd = disk.openDirectory(kDir);
  ASSERT_TRUE(disk.sync(dirFd));
  DiskModel replayed = disk.initial();
  for (const DiskCall& call : disk.calls()) replayed.apply(call);
  const DiskModel::PowerCutContents got = replayed.powerCutContents(kTarget);
  EXPECT_FALSE(got.mayBeMissing);
  std::set<size_t> shortCuts;
  size_t zeroFilled = 0;
  for (const std::string& content : got.contents) {
    // Content shorter than the data must be a plain prefix, and its length is the cut. Full-length
    // content is either padded with zeros or the complete data.
    if (content.size() < data.size()) {
      EXPECT_EQ(content, data.substr(0, content.size()));
      shortCuts.insert(content.size());
    } else {
      ASSERT_EQ(content.size(), data.size());
      ++zeroFilled;
    }
  }
  for (size_t cut = 0; cut <= DiskModel::kEdgeCuts; ++cut)
    EXPECT_EQ(shortCuts.count(cut), 1u) << cut;
  // Covers cuts 952 to 999. Cut 1000 is the whole data, which is counted among the full-length
  // contents instead.
  for (size_t cut = data.size() - DiskModel::kEdgeCuts; cut < data.size(); ++cut) {
    EXPECT_EQ(shortCuts.count(cut), 1u) << cut;
  }
  // The stride of 13 steps from 494 to 507 and so passes over 500, while 520, checked last, is a
  // multiple of it.
  EXPECT_EQ(shortCuts.count(500), 0u) << "the sample is sparse in the middle";
  EXPECT_EQ(shortCuts.size() + 1, zeroFilled)
      << "each cut once short, once zero-filled (the whole once)";
  EXPECT_EQ(shortCuts.count(DiskModel::kCutStride * 40), 1u);
}

}  // namespace
}  // namespace test
}  // namespace risk
