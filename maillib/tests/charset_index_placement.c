/* The table file is found beside the shared object that holds the loader,
 * wherever that object lies: in its build folder, and copied with the file
 * to a new folder; not beside this program, which has none. Usage:
 * charset_index_placement <probe object> */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int copy(const char *from, const char *to) {
  FILE *in = fopen(from, "rb"), *out = fopen(to, "wb");
  char buffer[4096];
  size_t n;
  int ok = in && out;
  while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0)
    ok = fwrite(buffer, 1, n, out) == n;
  if (in)
    fclose(in);
  if (out && fclose(out) != 0)
    ok = 0;
  return ok;
}

static unsigned probe(const char *object) {
  void *h = dlopen(object, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "dlopen %s: %s\n", object, dlerror());
    exit(1);
  }
  unsigned (*f)(void) = (unsigned (*)(void))dlsym(h, "charset_index_probe");
  unsigned found = f ? f() : 0;
  return found;
}

int main(int argc, char **argv) {
  char dir[] = "/tmp/charset_index_XXXXXX", object[600], from[600], to[600];
  unsigned expected = 2u * 126 * 190;
  if (argc != 2 || !mkdtemp(dir))
    return 2;
  snprintf(object, sizeof object, "%s/probe.so", dir);
  snprintf(to, sizeof to, "%s/maillib", dir);
  snprintf(from, sizeof from, "mkdir %s", to);
  if (system(from) != 0 || !copy(argv[1], object))
    return 2;
  /* The copy without its file: nothing. */
  if (probe(object) != 0) {
    fprintf(stderr, "tables found where there are none\n");
    return 1;
  }
  /* A second copy, with the file beside it. */
  snprintf(object, sizeof object, "%s/probe2.so", dir);
  snprintf(to, sizeof to, "%s/maillib/charset_indexes.bin", dir);
  const char *slash = strrchr(argv[1], '/');
  snprintf(from, sizeof from, "%.*s/maillib/charset_indexes.bin", (int)(slash ? slash - argv[1] : 1),
           slash ? argv[1] : ".");
  if (!copy(argv[1], object) || !copy(from, to))
    return 2;
  unsigned found = probe(object);
  snprintf(from, sizeof from, "rm -rf %s", dir);
  if (system(from) != 0)
    return 2;
  if (found != expected) {
    fprintf(stderr, "moved object found %u entries, not %u\n", found, expected);
    return 1;
  }
  printf("tables found beside the moved object only\n");
  return 0;
}
