// Child programs started the way ThreadSanitizer can follow them; linked into every program of the
// ThreadSanitizer build (ORVANA_SANITIZE_THREAD) and nowhere else.
//
// Qt starts a child program (QProcess) with clone(CLONE_VM | CLONE_VFORK): the child runs on the
// parent's memory until it execs. ThreadSanitizer's clone handles every clone as a fork, so the child
// does the sanitizer's after-fork bookkeeping on the parent's own state: with other threads running it
// marks the starting thread as ignoring locks, accesses and reports and the whole process as "after a
// multi-threaded fork". From then on the parent's locks go unseen (accesses under one mutex come out as
// races), real races after the start are missed, and the next thread it starts ends the process.
//
// This clone, found before the sanitizer's, drops CLONE_VM from such a start: the child gets a copy of
// the memory, as with fork, and CLONE_VFORK still holds the parent until the child has exec'd or ended.
// Qt's child only execs or writes its failure to a pipe and ends, so a copy serves it as well. Every
// other clone (threads above all) passes through unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

typedef int (*CloneFunction)(int (*)(void*), void*, int, void*, ...);

static CloneFunction nextClone;
static pthread_once_t found = PTHREAD_ONCE_INIT;

static void findNextClone(void)
{
    void* symbol = dlsym(RTLD_NEXT, "clone");
    memcpy(&nextClone, &symbol, sizeof nextClone);
}

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    // The optional arguments are passed on as given; the system reads only those its flags name.
    va_list optional;
    va_start(optional, arg);
    pid_t* parentTid = va_arg(optional, pid_t*);
    void* tls = va_arg(optional, void*);
    pid_t* childTid = va_arg(optional, pid_t*);
    va_end(optional);
    pthread_once(&found, findNextClone);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~CLONE_VM;
    return nextClone(fn, stack, flags, arg, parentTid, tls, childTid);
}
