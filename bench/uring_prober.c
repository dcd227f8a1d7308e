/* A batched TCP handshake prober, the least a fleet prober can do: N
 * targets, each probed once per interval on its own schedule (target i due
 * at t0 + i * interval / N + k * interval), the process woken on a grid.
 * At each wake it reaps what completed, closes what finished and starts
 * every probe due before the wake plus the slack, then sleeps until the
 * grid's next tick on which work is due.
 *
 *   uring   socket + connect + link time-out as one chain per probe, the
 *           closes queued behind them: one io_uring_enter a wake. The ring
 *           defers its task work to that enter, so completions do not wake
 *           the process between ticks. Without IORING_OP_SOCKET (kernel
 *           before 5.19) or with --no-op-socket: socket() by system call,
 *           then connect + link time-out in the ring.
 *   epoll   socket, connect, EPOLL_CTL_ADD, SO_ERROR and close by system
 *           call, epoll_wait(0) once a wake; time-outs checked on the grid.
 *
 * Prints "t0 EPOCH" (the schedule's start, wall clock) first, then at the
 * end one JSON line with the counts of the probes due in the window
 * [t0 + warm, t0 + warm + span). Usage: see usage() below. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define LATE_NS 10000000LL /* started more than 10 ms after due */
#define NONE -1

enum { OP_SOCKET = 1, OP_CONNECT, OP_TIMEOUT, OP_CLOSE };
enum { FREE, OPEN, CLOSING };

struct slot {
  int32_t target;
  int32_t fd;
  int32_t prev, next; /* in-flight list, oldest first (epoll time-outs) */
  int64_t start;
  int connect_res;
  int timeout_res;
  int socket_res;
  uint8_t pending; /* completions still to come (uring) */
  uint8_t state;
  uint8_t counted; /* due inside the window */
};

struct counts {
  long probes, replies, timeouts, refused, errors, late, skipped_busy,
      skipped_slots, skipped_behind;
  int64_t max_late;
  int last_errno;
};

static struct sockaddr_in *targets;
static uint8_t *busy;
static int ntargets;
static struct slot *slots;
static int32_t *free_list;
static int nfree, nslots;
static int32_t head = NONE, tail = NONE;
static struct counts win;
static long wakes;
static volatile sig_atomic_t stop;

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void usage(void) {
  fprintf(stderr,
          "usage: bench_uring_prober uring|epoll [--interval MS] "
          "[--timeout MS]\n"
          "       [--grid MS] [--slack MS] [--warm S] [--span S] "
          "[--slots N] [--no-op-socket]\n"
          "       SPEC...\n"
          "SPEC: ADDR:PORT, ADDR:PORT-PORT (ports of one address) or\n"
          "      ADDR+COUNT:PORT (COUNT addresses from ADDR, one port)\n");
  exit(2);
}

static long number(const char *s, long lo, long hi) {
  char *end;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) {
    fprintf(stderr, "bench_uring_prober: bad number '%s'\n", s);
    exit(2);
  }
  return v;
}

static void add_target(uint32_t addr, int port) {
  static int cap;
  if (ntargets == cap) {
    cap = cap ? cap * 2 : 1024;
    targets = realloc(targets, (size_t)cap * sizeof *targets);
    if (!targets) {
      perror("realloc");
      exit(1);
    }
  }
  struct sockaddr_in *t = &targets[ntargets++];
  memset(t, 0, sizeof *t);
  t->sin_family = AF_INET;
  t->sin_addr.s_addr = htonl(addr);
  t->sin_port = htons((uint16_t)port);
}

static void parse_spec(const char *spec) {
  char buf[128];
  if (strlen(spec) >= sizeof buf) usage();
  strcpy(buf, spec);
  char *colon = strrchr(buf, ':');
  if (!colon) usage();
  *colon = 0;
  char *ports = colon + 1;
  long count = 1;
  char *plus = strchr(buf, '+');
  if (plus) {
    *plus = 0;
    count = number(plus + 1, 1, 1 << 24);
  }
  struct in_addr a;
  if (inet_pton(AF_INET, buf, &a) != 1) {
    fprintf(stderr, "bench_uring_prober: bad address '%s'\n", buf);
    exit(2);
  }
  long p1, p2;
  char *dash = strchr(ports, '-');
  if (dash) {
    *dash = 0;
    p1 = number(ports, 1, 65535);
    p2 = number(dash + 1, p1, 65535);
  } else {
    p1 = p2 = number(ports, 1, 65535);
  }
  if (count > 1 && p1 != p2) usage();
  uint32_t base = ntohl(a.s_addr);
  for (long i = 0; i < count; i++)
    for (long p = p1; p <= p2; p++) add_target(base + (uint32_t)i, (int)p);
}

static int32_t take_slot(void) { return nfree ? free_list[--nfree] : NONE; }

static void give_slot(int32_t s) {
  slots[s].state = FREE;
  free_list[nfree++] = s;
}

static void list_add(int32_t s) {
  slots[s].prev = tail;
  slots[s].next = NONE;
  if (tail != NONE)
    slots[tail].next = s;
  else
    head = s;
  tail = s;
}

static void list_del(int32_t s) {
  struct slot *x = &slots[s];
  if (x->prev != NONE)
    slots[x->prev].next = x->next;
  else
    head = x->next;
  if (x->next != NONE)
    slots[x->next].prev = x->prev;
  else
    tail = x->prev;
}

/* One probe's outcome, into the window's counts when it was due there. */
static void outcome(struct slot *x, int res, int timed_out) {
  busy[x->target] = 0;
  if (!x->counted) return;
  if (res == 0)
    win.replies++;
  else if (timed_out)
    win.timeouts++;
  else if (res == -ECONNREFUSED)
    win.refused++;
  else {
    win.errors++;
    win.last_errno = -res;
  }
}

/* A due probe: whether it may start, and its lateness counted. */
static int admit(int target, int64_t due, int64_t now, int counted,
                 int64_t interval) {
  int64_t late = now - due;
  /* A whole interval behind: the target's next probe is due already, and
   * a prober that cannot keep up skips rather than piling up a backlog. */
  if (late > interval) {
    if (counted) {
      win.late++;
      win.skipped_behind++;
    }
    return 0;
  }
  if (busy[target] || !nfree) {
    if (counted) {
      win.late++;
      if (busy[target])
        win.skipped_busy++;
      else
        win.skipped_slots++;
    }
    return 0;
  }
  if (counted) {
    win.probes++;
    if (late > LATE_NS) win.late++;
    if (late > win.max_late) win.max_late = late;
  }
  return 1;
}

/* ---------------------------------------------------------------- uring */

static struct io_uring ring;
static int op_socket;
static struct __kernel_timespec probe_timeout;

static struct io_uring_sqe *sqe_get(void) {
  struct io_uring_sqe *sqe = io_uring_get_sqe(&ring);
  if (!sqe) {
    int r = io_uring_submit(&ring);
    if (r < 0) {
      fprintf(stderr, "io_uring_submit: %s\n", strerror(-r));
      exit(1);
    }
    sqe = io_uring_get_sqe(&ring);
    if (!sqe) {
      fprintf(stderr, "io_uring: no submission entry\n");
      exit(1);
    }
  }
  return sqe;
}

static void uring_start(int32_t s) {
  struct slot *x = &slots[s];
  struct io_uring_sqe *sqe;
  uint64_t ud = (uint64_t)s << 3;
  x->connect_res = x->timeout_res = x->socket_res = 0;
  if (op_socket) {
    sqe = sqe_get();
    io_uring_prep_socket_direct(sqe, AF_INET, SOCK_STREAM, 0, (unsigned)s, 0);
    sqe->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(sqe, ud | OP_SOCKET);
    x->pending = 3;
  } else {
    x->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (x->fd < 0) {
      x->socket_res = -errno;
      outcome(x, x->socket_res, 0);
      give_slot(s);
      return;
    }
    x->pending = 2;
  }
  sqe = sqe_get();
  io_uring_prep_connect(sqe, op_socket ? s : x->fd,
                        (struct sockaddr *)&targets[x->target],
                        sizeof targets[0]);
  sqe->flags |= IOSQE_IO_LINK | (op_socket ? IOSQE_FIXED_FILE : 0);
  io_uring_sqe_set_data64(sqe, ud | OP_CONNECT);
  sqe = sqe_get();
  io_uring_prep_link_timeout(sqe, &probe_timeout, 0);
  io_uring_sqe_set_data64(sqe, ud | OP_TIMEOUT);
  x->state = OPEN;
}

static void uring_done(struct io_uring_cqe *cqe) {
  int32_t s = (int32_t)(cqe->user_data >> 3);
  struct slot *x = &slots[s];
  switch (cqe->user_data & 7) {
    case OP_SOCKET:
      x->socket_res = cqe->res < 0 ? cqe->res : 0;
      break;
    case OP_CONNECT:
      x->connect_res = cqe->res;
      break;
    case OP_TIMEOUT:
      x->timeout_res = cqe->res;
      break;
    case OP_CLOSE:
      give_slot(s);
      return;
  }
  if (--x->pending) return;
  if (x->socket_res) {
    outcome(x, x->socket_res, 0);
    give_slot(s);
    return;
  }
  outcome(x, x->connect_res,
          x->connect_res == -ECANCELED && x->timeout_res == -ETIME);
  struct io_uring_sqe *sqe = sqe_get();
  if (op_socket)
    io_uring_prep_close_direct(sqe, (unsigned)s);
  else
    io_uring_prep_close(sqe, x->fd);
  io_uring_sqe_set_data64(sqe, ((uint64_t)s << 3) | OP_CLOSE);
  x->state = CLOSING;
}

static void uring_reap(void) {
  struct io_uring_cqe *cqes[256];
  unsigned n;
  do {
    n = io_uring_peek_batch_cqe(&ring, cqes, 256);
    for (unsigned i = 0; i < n; i++) uring_done(cqes[i]);
    io_uring_cq_advance(&ring, n);
  } while (n == 256);
}

/* Submits what is queued and sleeps until WAKE (monotonic ns), running the
 * deferred completions then. */
static void uring_wait(int64_t wake) {
  int64_t left = wake - now_ns();
  if (left < 0) left = 0;
  struct __kernel_timespec ts = {left / 1000000000LL, left % 1000000000LL};
  struct io_uring_cqe *cqe;
  int r = io_uring_submit_and_wait_timeout(&ring, &cqe, (unsigned)nslots * 4,
                                           &ts, NULL);
  if (r < 0 && r != -ETIME && r != -EINTR && r != -EAGAIN && r != -EBUSY) {
    fprintf(stderr, "io_uring_submit_and_wait_timeout: %s\n", strerror(-r));
    exit(1);
  }
}

/* ---------------------------------------------------------------- epoll */

static int ep;
static int64_t timeout_ns;

static void epoll_start(int32_t s) {
  struct slot *x = &slots[s];
  x->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (x->fd < 0) {
    outcome(x, -errno, 0);
    give_slot(s);
    return;
  }
  int r =
      connect(x->fd, (struct sockaddr *)&targets[x->target], sizeof targets[0]);
  if (r < 0 && errno != EINPROGRESS) {
    outcome(x, -errno, 0);
    close(x->fd);
    give_slot(s);
    return;
  }
  struct epoll_event ev = {.events = EPOLLOUT, .data.u32 = (uint32_t)s};
  if (epoll_ctl(ep, EPOLL_CTL_ADD, x->fd, &ev) < 0) {
    outcome(x, -errno, 0);
    close(x->fd);
    give_slot(s);
    return;
  }
  x->state = OPEN;
  list_add(s);
}

static void epoll_finish(int32_t s, int res, int timed_out) {
  struct slot *x = &slots[s];
  outcome(x, res, timed_out);
  close(x->fd); /* leaves the epoll set with it */
  list_del(s);
  give_slot(s);
}

static void epoll_reap(int64_t now) {
  struct epoll_event evs[256];
  int n;
  do {
    n = epoll_wait(ep, evs, 256, 0);
    if (n < 0) {
      if (errno == EINTR) break;
      perror("epoll_wait");
      exit(1);
    }
    for (int i = 0; i < n; i++) {
      int32_t s = (int32_t)evs[i].data.u32;
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(slots[s].fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = errno;
      epoll_finish(s, -err, 0);
    }
  } while (n == 256);
  while (head != NONE && slots[head].start + timeout_ns <= now)
    epoll_finish(head, -ETIMEDOUT, 1);
}

/* ---------------------------------------------------------------- main */

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

int main(int argc, char **argv) {
  if (argc < 3) usage();
  int uring = !strcmp(argv[1], "uring");
  if (!uring && strcmp(argv[1], "epoll")) usage();
  long interval_ms = 1000, tmo_ms = 900, grid_us = 2000, slack_us = 1000;
  long warm_s = 5, span_s = 30, want_slots = 0;
  int no_op_socket = 0;
  for (int i = 2; i < argc; i++) {
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : NULL;
    if (!strcmp(a, "--no-op-socket")) {
      no_op_socket = 1;
      continue;
    }
    if (a[0] == '-' && a[1] == '-' && !v) usage();
    if (!strcmp(a, "--interval"))
      interval_ms = number(v, 1, 60000), i++;
    else if (!strcmp(a, "--timeout"))
      tmo_ms = number(v, 1, 3600000), i++;
    else if (!strcmp(a, "--grid"))
      grid_us = number(v, 1, 1000) * 1000, i++;
    else if (!strcmp(a, "--slack"))
      slack_us = number(v, 0, 1000) * 1000, i++;
    else if (!strcmp(a, "--warm"))
      warm_s = number(v, 0, 3600), i++;
    else if (!strcmp(a, "--span"))
      span_s = number(v, 1, 86400), i++;
    else if (!strcmp(a, "--slots"))
      want_slots = number(v, 1, 1 << 20), i++;
    else if (a[0] == '-')
      usage();
    else
      parse_spec(a);
  }
  if (!ntargets) usage();
  if (slack_us > grid_us) slack_us = grid_us;

  /* Every slot a descriptor (and, for uring, an entry of the fixed file
   * table, which the kernel bounds by the same limit). */
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  nslots = rl.rlim_cur > 64 ? (int)(rl.rlim_cur - 64) : 1;
  if (want_slots && want_slots < nslots) nslots = (int)want_slots;
  if (nslots > ntargets + 64) nslots = ntargets + 64;
  slots = calloc((size_t)nslots, sizeof *slots);
  free_list = malloc((size_t)nslots * sizeof *free_list);
  busy = calloc((size_t)ntargets, 1);
  if (!slots || !free_list || !busy) {
    perror("calloc");
    return 1;
  }
  for (int s = nslots - 1; s >= 0; s--) free_list[nfree++] = s;

  const char *ring_setup = "-";
  if (uring) {
    struct io_uring_params p;
    memset(&p, 0, sizeof p);
    p.flags = IORING_SETUP_CQSIZE | IORING_SETUP_SINGLE_ISSUER |
              IORING_SETUP_DEFER_TASKRUN;
    p.cq_entries = 65536;
    int r = io_uring_queue_init_params(4096, &ring, &p);
    ring_setup = "defer_taskrun";
    if (r == -EINVAL) { /* before 6.1 */
      memset(&p, 0, sizeof p);
      p.flags = IORING_SETUP_CQSIZE;
      p.cq_entries = 65536;
      r = io_uring_queue_init_params(4096, &ring, &p);
      ring_setup = "plain";
    }
    if (r < 0) {
      fprintf(stderr, "io_uring_queue_init: %s\n", strerror(-r));
      return 1;
    }
    struct io_uring_probe *probe = io_uring_get_probe_ring(&ring);
    op_socket = !no_op_socket && probe &&
                io_uring_opcode_supported(probe, IORING_OP_SOCKET);
    io_uring_free_probe(probe);
    if (op_socket) {
      r = io_uring_register_files_sparse(&ring, (unsigned)nslots);
      if (r < 0) {
        fprintf(stderr, "io_uring_register_files_sparse(%d): %s\n", nslots,
                strerror(-r));
        return 1;
      }
    }
    probe_timeout.tv_sec = tmo_ms / 1000;
    probe_timeout.tv_nsec = (tmo_ms % 1000) * 1000000L;
  } else {
    ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
      perror("epoll_create1");
      return 1;
    }
    timeout_ns = tmo_ms * 1000000LL;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);

  const int64_t interval = interval_ms * 1000000LL;
  const int64_t grid = grid_us * 1000LL, slack = slack_us * 1000LL;
  /* Start on the next whole grid tick a little ahead. */
  int64_t t0 = now_ns() + 200000000LL;
  t0 -= t0 % grid;
  struct timespec rt;
  clock_gettime(CLOCK_REALTIME, &rt);
  double wall_t0 = rt.tv_sec + rt.tv_nsec / 1e9 + (double)(t0 - now_ns()) / 1e9;
  printf("t0 %.6f\n", wall_t0);
  fflush(stdout);
  const int64_t win_from = t0 + warm_s * 1000000000LL;
  const int64_t win_to = win_from + span_s * 1000000000LL;
  /* Probe k (global: round k / N, target k % N) is due at t0 + k * I / N. */
  int64_t next = 0;
  /* Whole rounds apart from the rest: no overflow for the bounds taken. */
#define DUE(k) \
  (t0 + ((k) / ntargets) * interval + ((k) % ntargets) * interval / ntargets)
  const int64_t drain_until = win_to + tmo_ms * 1000000LL + 2000000000LL;
  int64_t flushed = 0;
  for (;;) {
    int64_t now = now_ns();
    wakes += now >= win_from && now < win_to;
    if (uring)
      uring_reap();
    else
      epoll_reap(now);
    while (!stop && DUE(next) < win_to && DUE(next) <= now + slack) {
      int64_t due = DUE(next);
      int target = (int)(next % ntargets);
      int counted = due >= win_from;
      /* Behind, or out of slots: hand in what is queued and take what
       * completed before going on, so that a slow batch frees its slots;
       * at most once per 64 probes, so that one without any stays cheap. */
      if (next - flushed >= (nfree ? 512 : 64)) {
        flushed = next;
        if (uring) {
          uring_wait(0);
          uring_reap();
        } else {
          epoll_reap(now_ns());
        }
        now = now_ns();
      }
      next++;
      if (!admit(target, due, now, counted, interval)) continue;
      int32_t s = take_slot();
      struct slot *x = &slots[s];
      x->target = target;
      x->start = now;
      x->counted = (uint8_t)counted;
      busy[target] = 1;
      if (uring)
        uring_start(s);
      else
        epoll_start(s);
    }
    int starting = !stop && DUE(next) < win_to;
    if (!starting && nfree == nslots) break;
    if (now > drain_until) {
      fprintf(stderr, "bench_uring_prober: %d probes still open at the end\n",
              nslots - nfree);
      break;
    }
    /* The next tick on which a probe is due; while probes are open, no
     * later than 100 ms (to close them) or, for epoll, their time-out. */
    int64_t wake = starting ? DUE(next) - slack : now + 100000000LL;
    if (nfree < nslots) {
      if (wake > now + 100000000LL) wake = now + 100000000LL;
      if (!uring && head != NONE && slots[head].start + timeout_ns < wake)
        wake = slots[head].start + timeout_ns;
    }
    wake = t0 + ((wake - t0 + grid - 1) / grid) * grid;
    if (wake <= now) wake = t0 + ((now - t0) / grid + 1) * grid;
    if (uring) {
      uring_wait(wake);
    } else {
      struct timespec ts = {wake / 1000000000LL, wake % 1000000000LL};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) ==
                 EINTR &&
             !stop) {
      }
    }
  }
  if (uring && op_socket) io_uring_unregister_files(&ring);

  printf(
      "{\"mode\": \"%s\", \"socket\": \"%s\", \"ring\": \"%s\", "
      "\"targets\": %d, \"interval_ms\": %ld, \"timeout_ms\": %ld, "
      "\"grid_ms\": %.3f, \"slack_ms\": %.3f, \"warm_s\": %ld, "
      "\"span_s\": %ld, \"slots\": %d, \"probes\": %ld, "
      "\"replies\": %ld, \"timeouts\": %ld, \"refused\": %ld, "
      "\"errors\": %ld, \"last_errno\": %d, \"late\": %ld, "
      "\"skipped_busy\": %ld, \"skipped_slots\": %ld, "
      "\"skipped_behind\": %ld, \"open_at_end\": %d, "
      "\"max_late_ms\": %.3f, \"wakes\": %ld, \"stopped\": %d}\n",
      uring ? "uring" : "epoll",
      uring ? (op_socket ? "io_uring" : "syscall") : "syscall", ring_setup,
      ntargets, interval_ms, tmo_ms, grid_us / 1000.0, slack_us / 1000.0,
      warm_s, span_s, nslots, win.probes, win.replies, win.timeouts,
      win.refused, win.errors, win.last_errno, win.late, win.skipped_busy,
      win.skipped_slots, win.skipped_behind, nslots - nfree, win.max_late / 1e6,
      wakes, (int)stop);
  return stop ? 1 : 0;
}
