// cgroupLimitsU: the limits of the process's own control groups, v1 and v2 alike: the smallest
// CPU quota and memory limit on the way from each of its groups up to the root.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Where the groups are told and found: the text of /proc/self/cgroup and /proc/self/mountinfo,
// and a folder put in front of every mount point ("" on the machine itself).
struct TcgroupRoots {
  std::string_view groups;
  std::string_view mounts;
  std::string root;
};

// A small file's whole text; none where it cannot be read.
using TreadSmallFile = std::function<std::optional<std::string>(const std::string& path)>;

// The whole CPUs the quotas on the groups allow, rounded up; 0 where none is set or none can be
// read.
unsigned cgroupQuotaCpus(const TcgroupRoots& roots, const TreadSmallFile& read);

// The smallest memory limit on the groups, in bytes: v2 "memory.max", v1
// "memory.limit_in_bytes"; 0 where none is set or none can be read.
std::uint64_t cgroupMemoryLimit(const TcgroupRoots& roots, const TreadSmallFile& read);

// The same for this process's own groups.
unsigned processQuotaCpus();
std::uint64_t processMemoryLimit();
