/* The floor reference: the least a connect timer can do for the span that
 * ferrow reports (clock, socket, connect, wait for the outcome, clock; the
 * close falls outside). A yardstick for the benchmarks, not part of the
 * product.
 *
 *   floor MODE HOST PORT COUNT PAUSE_MS
 *
 * MODE is "poll" (sleep in poll()), "block" (a blocking connect()) or
 * "busy" (poll() with a zero time-out in a loop: no wake-up cost, one core
 * burnt). Prints "time=MS" or "fail" per probe. IPv4 only. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Returns the connected descriptor, or -1. */
static int attempt(const char *mode, const struct sockaddr_in *sa) {
  int blocking = strcmp(mode, "block") == 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  if (connect(fd, (const struct sockaddr *)sa, sizeof *sa) == 0) return fd;
  if (blocking || errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  struct pollfd pfd = {fd, POLLOUT, 0};
  int busy = strcmp(mode, "busy") == 0;
  int n;
  do {
    n = poll(&pfd, 1, busy ? 0 : 2000);
  } while (n == 0 && busy);
  int err = 0;
  socklen_t len = sizeof err;
  if (n <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
    close(fd);
    return -1;
  }
  return fd;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: floor poll|block|busy HOST PORT COUNT PAUSE_MS\n");
    return 2;
  }
  const char *mode = argv[1];
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)atoi(argv[3]));
  if (inet_pton(AF_INET, argv[2], &sa.sin_addr) != 1) return 2;
  int count = atoi(argv[4]);
  struct timespec pause = {atoi(argv[5]) / 1000, (atoi(argv[5]) % 1000) * 1000000L};
  char line[64];
  for (int i = 0; i < count; ++i) {
    long long start = now_ns();
    int fd = attempt(mode, &sa);
    long long elapsed = now_ns() - start;
    int n = fd >= 0 ? snprintf(line, sizeof line, "time=%.3f\n", (double)elapsed / 1e6)
                    : snprintf(line, sizeof line, "fail\n");
    if (write(1, line, (size_t)n) < 0) return 1;
    if (fd >= 0) close(fd);
    if (i + 1 < count) nanosleep(&pause, NULL);
  }
  return 0;
}
