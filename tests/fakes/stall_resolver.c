// Preloaded into a test (LD_PRELOAD): getaddrinfo for the armed host name blocks until the test releases it,
// like a resolver that does not answer. Every other lookup goes to the system's own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <string.h>

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
static char armed[256];
static int entered;
static int waiting;
static unsigned long generation;

void tv_stall_arm(const char* host) {
  pthread_mutex_lock(&mu);
  strncpy(armed, host ? host : "", sizeof armed - 1);
  pthread_mutex_unlock(&mu);
}

// Lookups of the armed name that have begun, and those still held.
int tv_stall_entered(void) {
  pthread_mutex_lock(&mu);
  int n = entered;
  pthread_mutex_unlock(&mu);
  return n;
}

int tv_stall_waiting(void) {
  pthread_mutex_lock(&mu);
  int n = waiting;
  pthread_mutex_unlock(&mu);
  return n;
}

// Lets every held lookup go on and disarms.
void tv_stall_release(void) {
  pthread_mutex_lock(&mu);
  armed[0] = 0;
  ++generation;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  typedef int (*real_t)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static real_t real;
  if (!real) real = (real_t)dlsym(RTLD_NEXT, "getaddrinfo");
  pthread_mutex_lock(&mu);
  if (node && armed[0] && strcmp(node, armed) == 0) {
    unsigned long mine = generation;
    ++entered;
    ++waiting;
    pthread_cond_broadcast(&cv);
    while (generation == mine) pthread_cond_wait(&cv, &mu);
    --waiting;
  }
  pthread_mutex_unlock(&mu);
  return real(node, service, hints, res);
}
