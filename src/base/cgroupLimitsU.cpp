#include "cgroupLimitsU.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "platformU.h"
#include "textFilesU.h"

namespace {

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(text.find(separator, at), text.size());
    parts.push_back(text.substr(at, end - at));
    if (end == text.size()) return parts;
    at = end + 1;
  }
}

bool listHas(std::string_view list, std::string_view item) {
  for (std::string_view part : splitAt(list, ',')) {
    if (part == item) return true;
  }
  return false;
}

// Mount info writes a space, tab, newline or backslash of a path as "\" and three octal digits.
std::string unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

std::optional<std::int64_t> numberIn(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

unsigned wholeCpus(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::min<std::int64_t>((quota + period - 1) / period, 1 << 20));
}

// A group's own quota: v2 "cpu.max" ("max 100000" or "150000 100000"), v1 "cpu.cfs_quota_us"
// ("-1" for none) over "cpu.cfs_period_us".
unsigned groupQuota(const std::string& folder, bool v2, const TreadSmallFile& read) {
  if (v2) {
    const std::optional<std::string> text = read(folder + "/cpu.max");
    if (!text) return 0;
    const std::vector<std::string_view> words = splitAt(*text, ' ');
    if (words.size() != 2 || words[0] == "max") return 0;
    const auto quota = numberIn(words[0]), period = numberIn(words[1]);
    return quota && period ? wholeCpus(*quota, *period) : 0;
  }
  const std::optional<std::string> quota = read(folder + "/cpu.cfs_quota_us"),
                                   period = read(folder + "/cpu.cfs_period_us");
  if (!quota || !period) return 0;
  const auto q = numberIn(*quota), p = numberIn(*period);
  return q && p ? wholeCpus(*q, *p) : 0;
}

// A mount of the groups that hold a controller: where it is, and which group its root is.
struct Tmount {
  bool v2;
  std::string root, point;
};

std::vector<Tmount> mountsOf(std::string_view mounts, std::string_view controller) {
  std::vector<Tmount> found;
  TlfLines lines(mounts);
  for (std::string_view line; lines.next(line);) {
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string_view> fields = splitAt(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1], options = dash[3];
    if (type == "cgroup2" || (type == "cgroup" && listHas(options, controller)))
      found.push_back({type == "cgroup2", unescaped(fields[3]), unescaped(fields[4])});
  }
  return found;
}

// The path of the group below the mount's root; the mount's own root where the group lies
// outside it, as it does seen from inside a namespace.
std::string_view pathBelow(std::string_view group, std::string_view root) {
  if (root == "/") return group == "/" ? "" : group;
  if (group.starts_with(root) && (group.size() == root.size() || group[root.size()] == '/'))
    return group.substr(root.size());
  return "";
}

// The smallest non-zero `limitOf(folder, v2)` over every folder from each of the process's groups
// that hold `controller` up to its mount's root; 0 for none.
template <class Limit>
std::uint64_t smallestLimit(const TcgroupRoots& roots, std::string_view controller,
                            Limit&& limitOf) {
  const std::vector<Tmount> mounts = mountsOf(roots.mounts, controller);
  std::uint64_t smallest = 0;
  TlfLines lines(roots.groups);
  for (std::string_view line; lines.next(line);) {
    // ID:CONTROLLERS:PATH, with ID 0 and no controllers for v2.
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1),
                           group = line.substr(second + 1);
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    if (!v2 && !listHas(controllers, controller)) continue;
    for (const Tmount& mount : mounts) {
      if (mount.v2 != v2) continue;
      const std::string top = roots.root + mount.point;
      std::string folder = top + std::string(pathBelow(group, mount.root));
      for (;;) {  // up to the mount's root, the group's own first
        if (const std::uint64_t limit = limitOf(folder, v2); limit > 0)
          smallest = smallest == 0 ? limit : std::min(smallest, limit);
        if (folder.size() <= top.size()) break;
        folder.resize(folder.find_last_of('/'));
      }
    }
  }
  return smallest;
}

// A group's own memory limit; v1 writes "none" as a number near 2^63.
std::uint64_t groupMemoryLimit(const std::string& folder, bool v2, const TreadSmallFile& read) {
  const std::optional<std::string> text =
      read(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
  if (!text) return 0;
  const std::optional<std::int64_t> bytes = numberIn(*text);
  constexpr std::int64_t none = std::int64_t{1} << 62;
  return bytes && *bytes > 0 && *bytes < none ? static_cast<std::uint64_t>(*bytes) : 0;
}

}  // namespace

unsigned cgroupQuotaCpus(const TcgroupRoots& roots, const TreadSmallFile& read) {
  return static_cast<unsigned>(smallestLimit(roots, "cpu", [&](const std::string& folder, bool v2) {
    return std::uint64_t{groupQuota(folder, v2, read)};
  }));
}

std::uint64_t cgroupMemoryLimit(const TcgroupRoots& roots, const TreadSmallFile& read) {
  return smallestLimit(roots, "memory", [&](const std::string& folder, bool v2) {
    return groupMemoryLimit(folder, v2, read);
  });
}

unsigned processQuotaCpus() {
  const std::optional<std::string> groups = readSmallFile("/proc/self/cgroup"),
                                   mounts = readSmallFile("/proc/self/mountinfo");
  if (!groups || !mounts) return 0;
  return cgroupQuotaCpus({*groups, *mounts, ""}, readSmallFile);
}

std::uint64_t processMemoryLimit() {
  const std::optional<std::string> groups = readSmallFile("/proc/self/cgroup"),
                                   mounts = readSmallFile("/proc/self/mountinfo");
  if (!groups || !mounts) return 0;
  return cgroupMemoryLimit({*groups, *mounts, ""}, readSmallFile);
}
