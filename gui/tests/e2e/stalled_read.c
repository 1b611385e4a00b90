/* Loaded into the program under test (LD_PRELOAD) by the end-to-end endings: a read of the one
 * file named by NOCTAVEL_E2E_STALLED_FILE never returns, as a read from a network mount that
 * stopped answering would not; every other read is the system's own. The file is recognised by
 * its device and inode, looked up at the first read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*read_function)(int, void *, size_t);

static read_function system_read;
static bool stalled_known;
static struct stat stalled;

static void look_up(void) {
    /* dlsym gives an object pointer; copied, not cast, into the function pointer (ISO C has no
     * conversion between the two). */
    void *found = dlsym(RTLD_NEXT, "read");
    memcpy(&system_read, &found, sizeof system_read);
    const char *path = getenv("NOCTAVEL_E2E_STALLED_FILE");
    stalled_known = path != NULL && stat(path, &stalled) == 0;
}

ssize_t read(int fd, void *buffer, size_t size) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, look_up);
    struct stat opened;
    if (stalled_known && fstat(fd, &opened) == 0 && opened.st_dev == stalled.st_dev &&
        opened.st_ino == stalled.st_ino) {
        for (;;) pause();
    }
    return system_read(fd, buffer, size);
}
