/* The least a C program does for "ferrow -c 1 HOST PORT" against a closed
 * port: one timed connect attempt, the failure line and the summary, each in
 * one write. The start-up and memory yardstick. Built with PROBE_THREAD, the
 * attempt and its line run in a thread that the main flow waits for, as in
 * ferrow's design: what that design costs, apart from how it is coded. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static char **args;
static int ok;
static int written = 1;
static sem_t done;

static void *probe(void *arg) {
  (void)arg;
  char **argv = args;
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)atoi(argv[2]));
  inet_pton(AF_INET, argv[1], &sa.sin_addr);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
    struct pollfd pfd = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = poll(&pfd, 1, 2000) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && !err;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  char line[256];
  int n = ok ? snprintf(line, sizeof line, "[1] Reply from %s:%s: time=%.3fms\n", argv[1], argv[2],
                        ((t1.tv_sec - t0.tv_sec) * 1e9 + (t1.tv_nsec - t0.tv_nsec)) / 1e6)
             : snprintf(line, sizeof line, "[1] Connection to %s:%s failed: timeout\n", argv[1], argv[2]);
  written = write(1, line, (size_t)n) >= 0;
  if (fd >= 0) close(fd);
  sem_post(&done);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  struct in_addr a;
  if (inet_pton(AF_INET, argv[1], &a) != 1) return 2;
  args = argv;
  sem_init(&done, 0, 0);
#ifdef PROBE_THREAD
  pthread_t t;
  if (pthread_create(&t, NULL, probe, NULL) != 0) return 1;
  pthread_detach(t);
#else
  probe(NULL);
#endif
  while (sem_wait(&done) != 0) {
  }
  if (!written) return 1;
  char line[256];
  int n = snprintf(line, sizeof line,
               "\nTest finished, success %d/1 (%.2f%%)\nmin = %.3fms, max = %.3fms, avg = %.3fms\n",
               ok, ok * 100.0, 0.0, 0.0, 0.0);
  if (write(1, line, (size_t)n) < 0) return 1;
  return 0;
}
