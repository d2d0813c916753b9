// measureRun: runs one program and reports its wall time, peak RSS and exit status. The
// benchmark script starts programs through it because a child forked straight from the script
// would count the script's own resident pages in its peak RSS.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void onAlarm(int) {}  // only interrupts wait4

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: measureRun REPORT_FILE TIMEOUT_SECONDS PROGRAM [ARGS...]\n", stderr);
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
