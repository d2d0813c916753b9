// measureRun: runs one program and reports its wall time, peak RSS and exit status. The
// benchmark script starts programs through it because a child forked straight from the script
// would count the script's own resident pages in its peak RSS. With --cpus it pins the program
// to those CPUs, as taskset -c does, but without a program of its own in between.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void onAlarm(int) {}  // only interrupts wait4

// A CPU list as taskset -c takes it: numbers and ranges, comma-separated ("0", "0-7", "1,4-5").
bool parseCpus(const char* text, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::string list = text;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(at, end - at);
    char* rest = nullptr;
    unsigned long first = std::strtoul(item.c_str(), &rest, 10), last = first;
    if (rest == item.c_str()) return false;
    if (*rest == '-') {
      const char* from = rest + 1;
      last = std::strtoul(from, &rest, 10);
      if (rest == from) return false;
    }
    if (*rest != '\0' || last < first || last >= CPU_SETSIZE) return false;
    for (unsigned long cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    at = end + 1;
  }
  return CPU_COUNT(&set) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  cpu_set_t cpus;
  bool pinned = argc > 2 && std::strcmp(argv[1], "--cpus") == 0;
  if (pinned) {
    if (!parseCpus(argv[2], cpus)) {
      std::fprintf(stderr, "measureRun: bad CPU list %s\n", argv[2]);
      return 2;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::fputs("usage: measureRun [--cpus LIST] REPORT_FILE TIMEOUT_SECONDS PROGRAM [ARGS...]\n",
               stderr);
    return 2;
  }
  const char* reportPath = argv[1];
  unsigned timeout = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  struct sigaction action {};
  action.sa_handler = onAlarm;  // no SA_RESTART: the alarm must break the wait
  sigaction(SIGALRM, &action, nullptr);

  double start = now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("measureRun: fork");
    return 2;
  }
  if (child == 0) {
    if (pinned && sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
      std::perror("measureRun: sched_setaffinity");
      _exit(127);
    }
    execv(argv[3], argv + 3);
    std::fprintf(stderr, "measureRun: %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  if (timeout > 0) alarm(timeout);
  int status = 0;
  rusage usage{};
  bool timedOut = false;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measureRun: wait4");
      return 2;
    }
    timedOut = true;
    kill(child, SIGKILL);
  }
  double wall = now() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);

  FILE* report = std::fopen(reportPath, "w");
  if (!report) {
    std::perror("measureRun: report file");
    return 2;
  }
  std::fprintf(report, "%.6f %ld %d %d\n", wall, usage.ru_maxrss, code, timedOut ? 1 : 0);
  return std::fclose(report) == 0 ? 0 : 2;
}
