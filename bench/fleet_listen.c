/* The fleet's listener: accepts and closes as fast as connections come,
 * counting them. Several run side by side on one wildcard address and port
 * with SO_REUSEPORT, the kernel spreading the handshakes over them, so that
 * no process nears its descriptor limit or a core of its own. With
 * "transparent" it takes IP_TRANSPARENT, for an nftables tproxy rule.
 *
 *   bench_fleet_listen ADDR PORT SECONDS PIDFILE [transparent]
 *
 * Writes its pid to PIDFILE once listening; on SIGTERM or after SECONDS
 * prints "accepted N" and exits. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr,
            "usage: bench_fleet_listen ADDR PORT SECONDS PIDFILE "
            "[transparent]\n");
    return 2;
  }
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((unsigned short)atoi(argv[2]))};
  if (inet_pton(AF_INET, argv[1], &a.sin_addr) != 1) {
    fprintf(stderr, "bench_fleet_listen: bad address %s\n", argv[1]);
    return 2;
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) ||
      setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) ||
      (argc > 5 && !strcmp(argv[5], "transparent") &&
       setsockopt(s, SOL_IP, IP_TRANSPARENT, &one, sizeof one)) ||
      bind(s, (struct sockaddr *)&a, sizeof a) || listen(s, 65535)) {
    perror("bench_fleet_listen");
    return 1;
  }
  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event ev = {.events = EPOLLIN};
  if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev)) {
    perror("bench_fleet_listen: epoll");
    return 1;
  }
  struct sigaction sa = {.sa_handler = on_signal};
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  FILE *f = fopen(argv[4], "w");
  if (!f || fprintf(f, "%d\n", getpid()) < 0 || fclose(f)) {
    perror(argv[4]);
    return 1;
  }
  time_t end = time(NULL) + atol(argv[3]);
  unsigned long long accepted = 0;
  while (!stop && time(NULL) < end) {
    if (epoll_wait(ep, &ev, 1, 1000) <= 0) continue;
    for (int i = 0; i < 4096; i++) {
      int c = accept4(s, NULL, NULL, SOCK_CLOEXEC);
      if (c < 0) break;
      close(c);
      accepted++;
    }
  }
  printf("accepted %llu\n", accepted);
  return 0;
}
