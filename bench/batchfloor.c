/* The floor of the folder benchmark: the per-file I/O of a folder run of
 * cmdmigr -r or cmdprint -r, none of its work, in one process.
 *   batchfloor [-s] THREADS LIST
 * THREADS is a number N, for runs with 1, 2, 4 ... threads up to N (N
 * itself included), or the counts to run with, separated by commas
 * ("1,2,4,8,15").
 * LIST holds one line per command file (in any order; the run's log order
 * is what bench/run.sh gives it):
 *   BYTES<TAB>COMMAND-FILE<TAB>OUTPUT
 * BYTES is the size of the output that the program wrote for the file, or
 * -1 when it wrote none (a damaged file).
 *
 * For each file it makes only these calls, relative to a descriptor of the
 * file's folder opened once beforehand:
 *   openat, read (one, into a buffer larger than any command file), close
 * of the command file, and when BYTES is not -1
 *   openat (O_CREAT | O_EXCL) of a temporary beside OUTPUT, one write of
 *   BYTES bytes, close, renameat of the temporary onto OUTPUT.
 * It lists no folder and examines no file: the list names the files.
 *
 * The files are taken in the order that keeps the threads apart: the list
 * is split by folder, each thread starts in a folder of its own and takes
 * its folder's files in blocks; a thread whose folder is done moves to the
 * folder with files left that the fewest threads work in. It makes one run
 * per count of THREADS, each from the bare tree (the outputs removed before
 * it, untimed; with -s followed by a sync, for a disk), and prints one line
 * per run and then the best:
 *   threads=T seconds=S files_per_s=R user=U system=S
 *   best files_per_s=R threads=T
 * The time of a run is from the start of its first thread to the end of
 * its last; the list is read and the folders opened before. U and S are
 * the processor seconds the process spent over the same span, in itself
 * and in the kernel (getrusage). The outputs of
 * the last run are removed too, so that the tree is left as it was found.
 * Exit status 0, or 1 when a step fails. */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

enum { block = 8, maxjobs = 1024, maxcounts = 64, readroom = 64 * 1024 };

struct entry {
  long bytes;
  int cdir, odir; /* folder indices */
  char *cname, *oname, *temp; /* names within the folders */
};

struct folder {
  char *path;
  int fd;
  long *files; /* entry indices, in the list's order */
  long n, room;
  atomic_long next; /* the next file to hand out */
  atomic_int busy; /* threads working in it */
};

static struct entry *entries;
static long nentries;
static struct folder *folders;
static int nfolders;
static char *fill; /* the bytes written, as many as the largest output */
static atomic_int failed;

static void fail(const char *what, const char *name) {
  fprintf(stderr, "batchfloor: %s %s: %s\n", what, name, strerror(errno));
  atomic_store(&failed, 1);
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

/* One file: its command file read, its output written through a temporary. */
static void onefile(const struct entry *e, char *buf) {
  int fd = openat(folders[e->cdir].fd, e->cname, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail("cannot open", e->cname);
    return;
  }
  if (read(fd, buf, readroom) < 0) fail("cannot read", e->cname);
  close(fd);
  if (e->bytes < 0) return;
  int dir = folders[e->odir].fd;
  fd = openat(dir, e->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail("cannot create", e->temp);
    return;
  }
  int bad = writeall(fd, fill, e->bytes);
  bad |= close(fd) != 0;
  if (bad) fail("cannot write", e->temp);
  else if (renameat(dir, e->temp, dir, e->oname) != 0) fail("cannot rename", e->temp);
}

/* The folder with files left that the fewest threads work in, the first
 * such from `from` on; -1 when every folder is done. */
static int pick(int from) {
  int best = -1, fewest = 0;
  for (int i = 0; i < nfolders; i++) {
    int f = (from + i) % nfolders;
    if (atomic_load(&folders[f].next) >= folders[f].n) continue;
    int b = atomic_load(&folders[f].busy);
    if (best < 0 || b < fewest) {
      best = f;
      fewest = b;
      if (b == 0) break;
    }
  }
  return best;
}

struct start {
  int thread, threads;
};

static void *work(void *arg) {
  const struct start *s = arg;
  char *buf = malloc(readroom);
  if (buf == NULL) {
    atomic_store(&failed, 1);
    return NULL;
  }
  /* Thread t starts in folder t * F / T: every thread in a folder of its
   * own while there are folders enough. */
  int f = (int)((long)s->thread * nfolders / s->threads);
  if (f >= nfolders) f = nfolders - 1;
  atomic_fetch_add(&folders[f].busy, 1);
  for (;;) {
    struct folder *d = &folders[f];
    long k = atomic_fetch_add(&d->next, block);
    if (k >= d->n) {
      atomic_fetch_sub(&d->busy, 1);
      f = pick(f + 1);
      if (f < 0) break;
      atomic_fetch_add(&folders[f].busy, 1);
      continue;
    }
    long end = k + block < d->n ? k + block : d->n;
    for (; k < end; k++) onefile(&entries[d->files[k]], buf);
  }
  free(buf);
  return NULL;
}

/* The index of the folder of `path` (which is cut at its last slash), its
 * name within it in *name. */
static int folderof(char *path, char **name) {
  char *slash = strrchr(path, '/');
  const char *dir = ".";
  *name = path;
  if (slash != NULL) {
    *slash = '\0';
    dir = slash == path ? "/" : path;
    *name = slash + 1;
  }
  /* The list comes folder by folder: the last folders are the likely ones. */
  for (int i = nfolders - 1; i >= 0 && i >= nfolders - 4; i--)
    if (strcmp(folders[i].path, dir) == 0) return i;
  for (int i = 0; i < nfolders; i++)
    if (strcmp(folders[i].path, dir) == 0) return i;
  static int room;
  if (nfolders == room) {
    room = room ? room * 2 : 64;
    folders = realloc(folders, (size_t)room * sizeof *folders);
    if (folders == NULL) return -1;
  }
  struct folder *d = &folders[nfolders];
  memset(d, 0, sizeof *d);
  d->path = strdup(dir);
  if (d->path == NULL) return -1;
  d->fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d->fd < 0) {
    fail("cannot open the folder", dir);
    return -1;
  }
  return nfolders++;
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
    struct entry *e = &entries[nentries];
    e->bytes = atol(line);
    char *cmd = strdup(tab1 + 1), *out = strdup(tab2 + 1);
    if (cmd == NULL || out == NULL) return 1;
    e->cdir = folderof(cmd, &e->cname);
    e->odir = folderof(out, &e->oname);
    if (e->cdir < 0 || e->odir < 0) return 1;
    /* A name that says what it is and whose output it is, as the programs'
     * temporaries do. */
    if (asprintf(&e->temp, ".%s.floor-%06ld", e->oname, nentries) < 0) return 1;
    struct folder *d = &folders[e->odir];
    if (d->n == d->room) {
      d->room = d->room ? d->room * 2 : 256;
      d->files = realloc(d->files, (size_t)d->room * sizeof *d->files);
      if (d->files == NULL) return 1;
    }
    d->files[d->n++] = nentries++;
  }
  free(line);
  fclose(f);
  return 0;
}

/* The outputs removed: the tree as bare as the program found it. */
static int bare(int dosync) {
  for (long k = 0; k < nentries; k++) {
    const struct entry *e = &entries[k];
    if (e->bytes >= 0 && unlinkat(folders[e->odir].fd, e->oname, 0) != 0 && errno != ENOENT) {
      fail("cannot remove", e->oname);
      return 1;
    }
  }
  if (dosync) sync();
  return 0;
}

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double cpu(const struct timeval *t) { return (double)t->tv_sec + (double)t->tv_usec / 1e6; }

/* One run with `threads` threads; its time in seconds, or -1; the
 * processor seconds it took in *user and *sys. */
static double run(int threads, double *user, double *sys) {
  static pthread_t pool[maxjobs];
  static struct start starts[maxjobs];
  for (int i = 0; i < nfolders; i++) {
    atomic_store(&folders[i].next, 0);
    atomic_store(&folders[i].busy, 0);
  }
  struct rusage r0, r1;
  getrusage(RUSAGE_SELF, &r0);
  double t0 = seconds();
  for (int t = 0; t < threads; t++) {
    starts[t] = (struct start){t, threads};
    if (pthread_create(&pool[t], NULL, work, &starts[t]) != 0) return -1;
  }
  for (int t = 0; t < threads; t++) pthread_join(pool[t], NULL);
  double t1 = seconds();
  getrusage(RUSAGE_SELF, &r1);
  *user = cpu(&r1.ru_utime) - cpu(&r0.ru_utime);
  *sys = cpu(&r1.ru_stime) - cpu(&r0.ru_stime);
  return atomic_load(&failed) ? -1 : t1 - t0;
}

/* The thread counts of the runs from `arg` (see the top) into `counts`;
 * how many, or 0 when `arg` is not such a list. */
static int threadcounts(const char *arg, int *counts) {
  int n = 0;
  if (strchr(arg, ',') == NULL) {
    char *end;
    long most = strtol(arg, &end, 10);
    if (*end != '\0' || most < 1 || most > maxjobs) return 0;
    for (long t = 1;; t = t * 2 < most ? t * 2 : most) {
      counts[n++] = (int)t;
      if (t == most) break;
    }
    return n;
  }
  for (const char *p = arg; *p != '\0';) {
    char *end;
    long t = strtol(p, &end, 10);
    if (end == p || t < 1 || t > maxjobs || n == maxcounts || (*end != ',' && *end != '\0')) return 0;
    counts[n++] = (int)t;
    p = *end == ',' ? end + 1 : end;
  }
  return n;
}

int main(int argc, char **argv) {
  int dosync = argc == 4 && strcmp(argv[1], "-s") == 0;
  if (argc != 3 + dosync) {
    fputs("usage: batchfloor [-s] THREADS LIST\n", stderr);
    return 2;
  }
  int counts[maxcounts];
  int ncounts = threadcounts(argv[1 + dosync], counts);
  if (ncounts == 0) {
    fputs("batchfloor: THREADS is a number of 1 to 1024 or such numbers separated by commas\n", stderr);
    return 2;
  }
  /* A descriptor for each folder of the list. */
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (readlist(argv[2 + dosync]) != 0 || nentries == 0) {
    fprintf(stderr, "batchfloor: cannot read the list %s\n", argv[2 + dosync]);
    return 1;
  }
  long most = 0;
  for (long k = 0; k < nentries; k++)
    if (entries[k].bytes > most) most = entries[k].bytes;
  fill = malloc((size_t)most + 1);
  if (fill == NULL) return 1;
  memset(fill, 'x', (size_t)most);

  double best = 0;
  int bestthreads = 0;
  for (int i = 0; i < ncounts; i++) {
    int threads = counts[i];
    if (bare(dosync) != 0) return 1;
    double user, sys;
    double s = run(threads, &user, &sys);
    if (s < 0) return 1;
    double rate = (double)nentries / s;
    printf("threads=%d seconds=%.4f files_per_s=%.0f user=%.3f system=%.3f\n", threads, s, rate, user, sys);
    fflush(stdout);
    if (rate > best) {
      best = rate;
      bestthreads = threads;
    }
  }
  if (bare(0) != 0) return 1;
  printf("best files_per_s=%.0f threads=%d\n", best, bestthreads);
  return 0;
}
