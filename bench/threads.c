/* Spawn plus N threads, each started and handed a value back over a
 * semaphore: the cost of the tasks a design with a background prober and a
 * signal-delivery thread pays on every run. */
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>

static sem_t done;

static void *task(void *arg) {
  (void)arg;
  sem_post(&done);
  return NULL;
}

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 0;
  sem_init(&done, 0, 0);
  for (int i = 0; i < n; ++i) {
    pthread_t t;
    if (pthread_create(&t, NULL, task, NULL) != 0) return 1;
    pthread_detach(t);
  }
  for (int i = 0; i < n; ++i) sem_wait(&done);
  return 0;
}
