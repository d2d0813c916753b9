/*
 * Checks how CPU quotas and memory limits are worked out from a process's group list and mount
 * table. The two table tests pass both as text, write the matching cgroup files into a temporary
 * folder, and hand that folder over as the root under which the mount points are looked up, so
 * they don't depend on the machine's own groups. The last test makes a group in the machine's real
 * hierarchy instead and lets a forked child measure itself there.
 */
#include "cgroupLimitsU.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platformU.h"

namespace {

namespace fs = std::filesystem;

// A folder of cgroup files written by a test, removed with everything in it.
class TcgroupTree {
 public:
  TcgroupTree() {
    // mkdtemp replaces the six X in place, so the name must be a writable string rather than a
    // literal.
    std::string name = (fs::temp_directory_path() / "bineval-cgroups-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    root_ = name;
  }
  ~TcgroupTree() { fs::remove_all(root_); }
  // Two copies would both remove the same folder, the first while the other still uses it.
  TcgroupTree(const TcgroupTree&) = delete;
  TcgroupTree& operator=(const TcgroupTree&) = delete;

  void write(const std::string& path, const std::string& text) const {
    // The leading slash is dropped because joining an absolute path with / would discard root_ and
    // write to the machine's real path. The path must therefore begin with "/": "/cg
    // root/g/cpu.max" lands in root_ + "/cg root/g/cpu.max".
    const fs::path file = root_ / path.substr(1);
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // anything reads it.
    std::ofstream(file) << text;
  }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

// Lines in the layout of /proc/self/mountinfo: the fourth field is the part of the hierarchy that
// is mounted, the fifth is where it is mounted, and after the lone "-" come the file system type,
// the source and the options, which for v1 name the controllers.
const std::string v1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
const std::string v2Mounts =
    "29 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

// The paths in files are absolute, as the mount table gives them, and are written below the tree's
// root. An expected 0 means that nothing limits the process.
struct TquotaCase {
  const char* name;
  std::string groups, mounts;
  std::vector<std::pair<std::string, std::string>> files;
  unsigned cpus;  // or MiB, for memory limits
};

// Trees as hosts and containers lay them out: the quota is the smallest on the way up from the
// process's own group, in whole CPUs rounded up, v1 and v2 alike.
TEST(CpuQuota, TakesTheSmallestQuotaOnTheWayUpFromTheOwnGroup) {
  const std::string v2 = "/sys/fs/cgroup", v1 = "/sys/fs/cgroup/cpu,cpuacct";
  // Rounding up shows in 150000 / 100000 = 1.5, which gives 2, in 250000 / 100000 = 2.5, which
  // gives 3, and in 50000 / 100000 = 0.5, which gives 1 and not the 0 that means no quota. "max",
  // -1, a word in place of a number and a period of 0 all count as no quota.
  const TquotaCase cases[] = {
      {"V2OwnGroupBelowTheRoot",
       "0::/user.slice/job.scope\n",
       v2Mounts,
       {{v2 + "/cpu.max", "max 100000\n"},
        {v2 + "/user.slice/cpu.max", "max 100000\n"},
        {v2 + "/user.slice/job.scope/cpu.max", "150000 100000\n"}},
       2},
      {"V2ParentSmallerThanTheGroup",
       "0::/a/b\n",
       v2Mounts,
       {{v2 + "/a/cpu.max", "100000 100000\n"}, {v2 + "/a/b/cpu.max", "400000 100000\n"}},
       1},
      {"V2NoQuota", "0::/a\n", v2Mounts, {{v2 + "/a/cpu.max", "max 100000\n"}}, 0},
      {"V1QuotaOnAParent",
       "4:memory:/a/b\n2:cpu,cpuacct:/a/b\n1:name=systemd:/a/b\n",
       v1Mounts,
       {{v1 + "/a/cpu.cfs_quota_us", "50000\n"},
        {v1 + "/a/cpu.cfs_period_us", "100000\n"},
        {v1 + "/a/b/cpu.cfs_quota_us", "-1\n"},
        {v1 + "/a/b/cpu.cfs_period_us", "100000\n"}},
       1},
      {"V1NoQuota",
       "2:cpu,cpuacct:/\n",
       v1Mounts,
       {{v1 + "/cpu.cfs_quota_us", "-1\n"}, {v1 + "/cpu.cfs_period_us", "100000\n"}},
       0},
      {"V1OtherControllersIgnored",
       "4:memory:/a\n2:cpu,cpuacct:/\n",
       v1Mounts,
       {{"/sys/fs/cgroup/memory/a/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/memory/a/cpu.cfs_period_us", "100000\n"}},
       0},
      {"HybridTheSmallerOfBoth",
       "2:cpu,cpuacct:/a\n0::/a\n",
       v1Mounts + "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
       {{v1 + "/a/cpu.cfs_quota_us", "300000\n"},
        {v1 + "/a/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/a/cpu.max", "200000 100000\n"}},
       2},
      // Inside a container the mount's root is the container's group, and the path below it.
      {"ContainerMountRoot",
       "0::/docker/c1/inner\n",
       "29 23 0:26 /docker/c1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{v2 + "/cpu.max", "250000 100000\n"}, {v2 + "/inner/cpu.max", "max 100000\n"}},
       3},
      {"GroupOutsideTheMountReadsItsRoot",
       "0::/\n",
       "29 23 0:26 /docker/c1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{v2 + "/cpu.max", "50000 100000\n"}},
       1},
      {"EscapedMountPoint",
       "0::/g\n",
       "29 23 0:26 / /cg\\040root rw - cgroup2 cgroup2 rw\n",
       {{"/cg root/g/cpu.max", "100000 50000\n"}},
       2},
      {"UnreadableQuotas",
       "0::/g\n2:cpu:/g\n",
       v2Mounts + "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
       {{v2 + "/g/cpu.max", "lots 100000\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_period_us", "0\n"}},
       0},
      {"NoGroupsFiles", "", v2Mounts, {}, 0},
  };
  for (const TquotaCase& test : cases) {
    // A fresh tree for each case, so that files of an earlier one cannot lend it a limit.
    TcgroupTree tree;
    for (const auto& [path, text] : test.files) tree.write(path, text);
    // Levels without a file must be passed over: V2ParentSmallerThanTheGroup has no cpu.max at the
    // mount's root and still expects 1.
    EXPECT_EQ(cgroupQuotaCpus({test.groups, test.mounts, tree.root()}, readSmallFile), test.cpus)
        << test.name;
  }
}

// Memory limits the same way: v2 "max" and v1's number for none limit nothing.
TEST(MemoryLimit, TakesTheSmallestLimitOnTheWayUpFromTheOwnGroup) {
  const std::string memoryMounts =
      v2Mounts + "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  const std::string v1 = "/sys/fs/cgroup/memory", v2 = "/sys/fs/cgroup";
  // v1's number for no limit is 2^63 - 4096. In V1OwnLimit it stands at the root, above a group
  // limited to 1073741824 bytes, and the smaller wins: 1024 MiB.
  const TquotaCase cases[] = {
      {"V2ParentLimit",
       "0::/a/b\n",
       v2Mounts,
       {{v2 + "/a/memory.max", "536870912\n"}, {v2 + "/a/b/memory.max", "max\n"}},
       512},
      {"V1OwnLimit",
       "4:memory:/a\n",
       memoryMounts,
       {{v1 + "/memory.limit_in_bytes", "9223372036854771712\n"},
        {v1 + "/a/memory.limit_in_bytes", "1073741824\n"}},
       1024},
      {"HybridTheSmallerOfBoth",
       "4:memory:/a\n0::/a\n",
       memoryMounts,
       {{v1 + "/a/memory.limit_in_bytes", "1073741824\n"}, {v2 + "/a/memory.max", "268435456\n"}},
       256},
      {"None",
       "4:memory:/\n",
       memoryMounts,
       {{v1 + "/memory.limit_in_bytes", "9223372036854771712\n"}},
       0},
  };
  for (const TquotaCase& test : cases) {
    TcgroupTree tree;
    for (const auto& [path, text] : test.files) tree.write(path, text);
    // The expected MiB are widened to 64 bits before the shift, so that 4096 MiB or more would not
    // overflow: 512 << 20 is 536870912.
    EXPECT_EQ(cgroupMemoryLimit({test.groups, test.mounts, tree.root()}, readSmallFile),
              std::uint64_t{test.cpus} << 20)
        << test.name;
  }
}

// A group of one CPU made for real, where the machine lets a test make one: a child moved into
// it reads that quota.
TEST(CpuQuota, ReadsTheQuotaOfARealGroup) {
  // The process id keeps test runs at the same time from sharing a group.
  const std::string name = "bineval-quota-test-" + std::to_string(::getpid());
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      layouts = {
          {"/sys/fs/cgroup/cpu", {{"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", "100000"}}},
          {"/sys/fs/cgroup/cpu,cpuacct",
           {{"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", "100000"}}},
          {"/sys/fs/cgroup", {{"cpu.max", "100000 100000"}}},
      };
  // The stream buffers the text, so a value the kernel refuses shows only after the flush; without
  // it the result would be true too early.
  auto writes = [](const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  };
  for (const auto& [mount, settings] : layouts) {
    const fs::path group = fs::path(mount) / name;
    std::error_code error;
    // Without the right to create, or without such a mount, this gives false instead of throwing,
    // and the next layout is tried.
    if (!fs::create_directory(group, error)) continue;
    bool set = true;
    for (const auto& [file, text] : settings) set = set && writes(group / file, text);
    if (!set) {
      // A cgroup folder goes by a plain rmdir although it shows files, since these belong to the
      // kernel; remove_all would try to delete them one by one.
      fs::remove(group, error);
      continue;
    }
    // A child moves, not the test itself, which would otherwise stay in the group and keep it from
    // being removed.
    const pid_t child = ::fork();
    if (child == 0) {
      // The answer comes back as the exit status, with 100 for a child that could not move. _exit
      // leaves out the exit handlers and stream buffers inherited from the test process.
      const bool moved = writes(group / "cgroup.procs", std::to_string(::getpid()));
      ::_exit(moved ? static_cast<int>(processQuotaCpus()) : 100);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // This must follow the wait: a group that still holds a process cannot be removed.
    fs::remove(group, error);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) continue;
    EXPECT_EQ(WEXITSTATUS(status), 1) << group;
    // One working layout is enough; the skip below is reached when none could be tested.
    return;
  }
  GTEST_SKIP() << "no cgroup with a CPU quota can be made here";
}

}  // namespace
