/* The floor of the benchmarks: a program that does only the I/O of cmdprint
 * (built with -DPRINT) or of cmdmigr (built without it), none of the work.
 *   floor IN OUT      (the same arguments as the program it stands for)
 * It reads the command file as the programs do (the 110-byte header, then
 * the bytes the header announces), writes a buffer of OUTBYTES bytes into
 * OUT and CONBYTES bytes to standard output, each in one write. OUTBYTES
 * and CONBYTES (given with -D when it is built) are what the program writes
 * for bench's big.cmd, BIGSIZE bytes; for a file of another size the output
 * file, and cmdmigr's closing messages, are taken in proportion to it.
 * cmdprint's variant empties OUT and writes it in place; cmdmigr's writes a
 * new file beside OUT and renames it over OUT. Exit status 0, or 1 when a
 * step fails. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if !defined(OUTBYTES) || !defined(CONBYTES) || !defined(BIGSIZE)
#error "build with -DOUTBYTES=N -DCONBYTES=N -DBIGSIZE=N"
#endif

static long readall(int fd, unsigned char *buf, long len) {
  long got = 0;
  while (got < len) {
    ssize_t n = read(fd, buf + got, (size_t)(len - got));
    if (n <= 0) return -1;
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

/* Reads the command file whole; its size, or -1. */
static long readcmd(const char *name) {
  static unsigned char image[110 + 1000 + 1000 * 10];
  int fd = open(name, O_RDONLY);
  if (fd < 0 || readall(fd, image, 110) != 110) return -1;
  long rest = s16(image + 28) + 10L * s16(image + 16);
  if (rest < 0 || rest > (long)sizeof image - 110) return -1;
  if (rest > 0 && readall(fd, image + 110, rest) != rest) return -1;
  close(fd);
  return 110 + rest;
}

static long scaled(long bytes, long size) { return bytes * size / BIGSIZE; }

static char *filled(long n, int c) {
  char *buf = malloc((size_t)n + 1);
  if (buf != NULL) memset(buf, c, (size_t)n);
  return buf;
}

#ifdef PRINT
/* cmdprint: its banner, the report file opened and emptied, the command
 * file read, the report written. */
int main(int argc, char **argv) {
  if (argc != 3) return 2;
  char *banner = filled(CONBYTES, '\n');
  if (banner == NULL || writeall(1, banner, CONBYTES) != 0) return 1;
  int out = open(argv[2], O_WRONLY | O_CREAT, 0666);
  if (out < 0 || ftruncate(out, 0) != 0) return 1;
  long size = readcmd(argv[1]);
  if (size < 0) return 1;
  long n = scaled(OUTBYTES, size);
  char *text = filled(n, 'x');
  if (text == NULL || writeall(out, text, n) != 0 || close(out) != 0) return 1;
  return 0;
}
#else
/* cmdmigr: the command file read, the text written to a new file beside
 * the target and renamed over it, the closing messages. */
int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long size = readcmd(argv[1]);
  if (size < 0) return 1;
  long n = scaled(OUTBYTES, size);
  char *text = filled(n, 'x');
  if (text == NULL) return 1;
  char temp[4096];
  const char *slash = strrchr(argv[2], '/');
  int dir = slash ? (int)(slash - argv[2]) : 1;
  snprintf(temp, sizeof temp, "%.*s/.floor-%d", dir, slash ? argv[2] : ".", (int)getpid());
  int out = open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) return 1;
  if (writeall(out, text, n) != 0 || close(out) != 0 || rename(temp, argv[2]) != 0) return 1;
  long c = scaled(CONBYTES, size);
  char *done = filled(c, '\n');
  return done == NULL || writeall(1, done, c) != 0;
}
#endif
