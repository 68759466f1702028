// A name server that answers slowly, for the tests of the program's name look-ups. Loaded with
// LD_PRELOAD into a test process, it makes every getaddrinfo of the name in ORVANA_SLOW_NAME wait
// ORVANA_SLOW_NAME_MS milliseconds (1500 when not set) and answer 127.0.0.1, and appends a line per
// look-up of that name to the file ORVANA_SLOW_NAME_LOG: the id of the thread that asked. Every other
// look-up goes to the system's as it stands.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef int (*GetAddrInfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static GetAddrInfo systemGetAddrInfo;
static pthread_once_t found = PTHREAD_ONCE_INIT;

static void findSystemGetAddrInfo(void)
{
    void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
    memcpy(&systemGetAddrInfo, &symbol, sizeof systemGetAddrInfo);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    pthread_once(&found, findSystemGetAddrInfo);
    const char* slow = getenv("ORVANA_SLOW_NAME");
    if (!node || !slow || strcmp(node, slow) != 0)
        return systemGetAddrInfo(node, service, hints, res);

    const char* log = getenv("ORVANA_SLOW_NAME_LOG");
    if (log) {
        FILE* file = fopen(log, "a");
        if (file) {
            fprintf(file, "%ld\n", (long)syscall(SYS_gettid));
            fclose(file);
        }
    }
    const char* waitText = getenv("ORVANA_SLOW_NAME_MS");
    const long waitMs = waitText ? atol(waitText) : 1500;
    struct timespec wait = {waitMs / 1000, (waitMs % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    struct addrinfo numeric;
    memset(&numeric, 0, sizeof numeric);
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return systemGetAddrInfo("127.0.0.1", service, &numeric, res);
}
