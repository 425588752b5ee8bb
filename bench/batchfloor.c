/* The floor of the folder benchmark: the I/O of a folder run of cmdmigr -r
 * or cmdprint -r, none of its work, in one process.
 *   batchfloor [-p] JOBS LIST
 * LIST holds one line per command file, in the order of the run's log:
 *   BYTES<TAB>COMMAND-FILE<TAB>OUTPUT
 * BYTES is the size of the output that the program wrote for the file, or
 * -1 when it wrote none (a damaged file). JOBS threads take the files in
 * turn; for each, the command file is read as the programs read it (the
 * 110-byte header, then the bytes it announces), and when BYTES is not -1
 * a new file beside OUTPUT gets BYTES bytes and is renamed over OUTPUT, as
 * cmdmigr writes; with -p, OUTPUT is opened, emptied and written in place,
 * as cmdprint writes.
 * One line per file goes to standard output, in parts of about 16 KB, as
 * the programs' log does. Exit status 0, or 1 when a step that the
 * program did fails. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct entry {
  long bytes;
  char *cmd;
  char *out;
};

static struct entry *entries;
static long nentries;
static char *fill; /* the bytes written, as many as the largest output */
static int inplace; /* -p */
static atomic_long next;
static atomic_int failed;
static pthread_mutex_t loglock = PTHREAD_MUTEX_INITIALIZER;
static char logbuf[16384 + 8192];
static size_t loglen;

static long readall(int fd, unsigned char *buf, long len) {
  long got = 0;
  while (got < len) {
    ssize_t n = read(fd, buf + got, (size_t)(len - got));
    if (n <= 0) return got;
    got += n;
  }
  return got;
}

static int writeall(int fd, const char *buf, long len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, (size_t)len);
    if (n <= 0) return 1;
    buf += n;
    len -= n;
  }
  return 0;
}

static int s16(const unsigned char *b) { return (short)(b[0] | b[1] << 8); }

/* Reads the command file as the programs do; 0 when it is whole. */
static int readcmd(const char *name) {
  unsigned char image[110 + 1000 + 1000 * 10];
  int fd = open(name, O_RDONLY);
  if (fd < 0) return 1;
  int bad = readall(fd, image, 110) != 110;
  if (!bad) {
    long rest = s16(image + 28) + 10L * s16(image + 16);
    bad = rest < 0 || rest > (long)sizeof image - 110 || readall(fd, image + 110, rest) != rest;
  }
  close(fd);
  return bad;
}

/* BYTES bytes into OUT, opened, emptied and written in place (-p). */
static int writeinplace(const char *out, long bytes) {
  int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  int bad = writeall(fd, fill, bytes);
  return close(fd) != 0 || bad;
}

/* BYTES bytes into a new file beside OUT, renamed over it. */
static int writeout(const char *out, long bytes, int thread, long k) {
  char temp[4096];
  const char *slash = strrchr(out, '/');
  int dir = slash ? (int)(slash - out) : 1;
  snprintf(temp, sizeof temp, "%.*s/.floor-%d-%ld", dir, slash ? out : ".", thread, k);
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return 1;
  int bad = writeall(fd, fill, bytes);
  bad |= close(fd) != 0;
  return bad || rename(temp, out) != 0;
}

static void logline(const struct entry *e, int ok) {
  pthread_mutex_lock(&loglock);
  int n = snprintf(logbuf + loglen, sizeof logbuf - loglen, "%s\t%s\t%s\t%s\n", ok ? "ok" : "failed", e->cmd,
                   e->out, ok ? "Command file converted" : "Error reading command file");
  if (n > 0 && (size_t)n < sizeof logbuf - loglen) loglen += (size_t)n;
  if (loglen >= 16384) {
    if (writeall(1, logbuf, (long)loglen) != 0) atomic_store(&failed, 1);
    loglen = 0;
  }
  pthread_mutex_unlock(&loglock);
}

static void *work(void *arg) {
  int thread = (int)(long)arg;
  for (;;) {
    long k = atomic_fetch_add(&next, 1);
    if (k >= nentries) break;
    const struct entry *e = &entries[k];
    int bad = readcmd(e->cmd);
    /* A damaged file is a failure of the run, not of the floor. */
    if (!bad && e->bytes >= 0 &&
        (inplace ? writeinplace(e->out, e->bytes) : writeout(e->out, e->bytes, thread, k)) != 0)
      atomic_store(&failed, 1);
    logline(e, !bad);
  }
  return NULL;
}

/* The list, read whole; 0 when every line has its three fields. */
static int readlist(const char *name) {
  FILE *f = fopen(name, "r");
  if (f == NULL) return 1;
  long room = 0;
  char *line = NULL;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, f)) > 0) {
    if (line[len - 1] == '\n') line[len - 1] = '\0';
    char *tab1 = strchr(line, '\t');
    char *tab2 = tab1 ? strchr(tab1 + 1, '\t') : NULL;
    if (tab2 == NULL) return 1;
    *tab1 = *tab2 = '\0';
    if (nentries == room) {
      room = room ? room * 2 : 1024;
      entries = realloc(entries, (size_t)room * sizeof *entries);
      if (entries == NULL) return 1;
    }
    struct entry *e = &entries[nentries++];
    e->bytes = atol(line);
    e->cmd = strdup(tab1 + 1);
    e->out = strdup(tab2 + 1);
    if (e->cmd == NULL || e->out == NULL) return 1;
  }
  free(line);
  fclose(f);
  return 0;
}

int main(int argc, char **argv) {
  inplace = argc == 4 && strcmp(argv[1], "-p") == 0;
  if (argc != 3 + inplace) {
    fputs("usage: batchfloor [-p] JOBS LIST\n", stderr);
    return 2;
  }
  int jobs = atoi(argv[1 + inplace]);
  if (jobs < 1 || jobs > 256 || readlist(argv[2 + inplace]) != 0) return 1;
  long most = 0;
  for (long k = 0; k < nentries; k++)
    if (entries[k].bytes > most) most = entries[k].bytes;
  fill = malloc((size_t)most + 1);
  if (fill == NULL) return 1;
  memset(fill, 'x', (size_t)most);
  pthread_t pool[256];
  for (int t = 0; t < jobs; t++)
    if (pthread_create(&pool[t], NULL, work, (void *)(long)t) != 0) return 1;
  for (int t = 0; t < jobs; t++) pthread_join(pool[t], NULL);
  if (writeall(1, logbuf, (long)loglen) != 0) return 1;
  return atomic_load(&failed);
}
