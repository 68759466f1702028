// What the ThreadSanitizer build needs to follow a Qt program; linked into every program of that build
// (ORVANA_SANITIZE_THREAD) and nowhere else. Three things Qt does that the sanitizer cannot follow:
//
// Child programs. Qt starts a child program (QProcess) with clone(CLONE_VM | CLONE_VFORK): the child
// runs on the parent's memory until it execs. The sanitizer's clone handles every clone as a fork, so
// the child does the sanitizer's after-fork bookkeeping on the parent's own state: with other threads
// running it marks the starting thread as ignoring locks, accesses and reports and the whole process as
// "after a multi-threaded fork" (the next thread start ends the process); started alone it makes the
// parent's later locks unseen, so accesses under one mutex come out as races. This clone, found before
// the sanitizer's, drops CLONE_VM from such a start: the child gets a copy of the memory, as with fork,
// and CLONE_VFORK still holds the parent until the child has exec'd or ended. Qt's child only execs or
// writes its failure to a pipe and ends, so a copy serves it as well. Every other clone (threads above
// all) passes through unchanged.
//
// Calls handed to another thread (QMetaObject::invokeMethod with a function). Qt queues the call under
// its own futex-based QMutex, which is not instrumented, so what the caller wrote before the call looks
// unordered with what the call reads on the receiving thread, and the call object's last release (by
// whichever thread lets go last) with the call itself. Our invokeMethod calls go through the function
// below, which wraps the call object: the hand-over happens before the call, and the call before the
// object's end, as Qt orders them.
//
// Qt's thread pools. QtGui converts and scales images on Qt's global thread pool while painting; the
// pool's queue, its list of idle threads, its tasks and the image buffers pass between the window
// thread and the pool's threads under that QMutex, and most of the code involved has no symbol a
// suppression could name. The accesses of a thread of a pool without a name ("Thread (pooled)", the
// name Qt gives it when it starts) are therefore not judged; its locks and waits are still followed.
// That is Qt's global pool and Qt's own; our code never runs on those. A pool of ours carries a name
// (its threads are named after it), so they stay watched.
#include <QObject>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstring>

// The sanitizer's own annotations.
extern "C" {
void AnnotateHappensBefore(const char* file, int line, const volatile void* address);
void AnnotateHappensAfter(const char* file, int line, const volatile void* address);
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);
using PrctlFunction = int (*)(int, ...);
using InvokeFunction = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);

template <typename Function> Function nextDefinition(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// At the end of a pool thread: the sanitizer refuses a thread that ends while it ignores accesses. Its
// own end comes after every other key's (it puts itself back until the last round).
void endPoolThread(void*)
{
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
}

pthread_key_t poolThreadKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, endPoolThread);
        return made;
    }();
    return key;
}

// A call object handed to Qt in place of the caller's, ordering the hand-over for the sanitizer.
class Handover : public QtPrivate::QSlotObjectBase
{
public:
    explicit Handover(QtPrivate::QSlotObjectBase* call) : QSlotObjectBase(&impl), call_(call)
    {
        AnnotateHappensBefore(__FILE__, __LINE__, this);
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** arguments, bool* result)
    {
        auto* const handover = static_cast<Handover*>(self);
        switch (which) {
        case Call:
            AnnotateHappensAfter(__FILE__, __LINE__, handover);
            handover->call_->call(receiver, arguments);
            AnnotateHappensBefore(__FILE__, __LINE__, handover);
            break;
        case Destroy:
            AnnotateHappensAfter(__FILE__, __LINE__, handover);
            handover->call_->destroyIfLastRef();
            delete handover;
            break;
        case Compare:
            *result = handover->call_->compare(arguments);
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* const call_;
};

} // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    static const auto qtInvoke = nextDefinition<InvokeFunction>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    return qtInvoke(object, new Handover(slot), type, ret);
}

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    static const auto systemClone = nextDefinition<CloneFunction>("clone");
    // The optional arguments are passed on as given; the system reads only those its flags name.
    va_list optional;
    va_start(optional, arg);
    auto* const parentTid = va_arg(optional, pid_t*);
    void* const tls = va_arg(optional, void*);
    auto* const childTid = va_arg(optional, pid_t*);
    va_end(optional);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~CLONE_VM;
    return systemClone(fn, stack, flags, arg, parentTid, tls, childTid);
}

extern "C" int prctl(int option, ...)
{
    static const auto systemPrctl = nextDefinition<PrctlFunction>("prctl");
    va_list optional;
    va_start(optional, option);
    const auto arg2 = va_arg(optional, unsigned long);
    const auto arg3 = va_arg(optional, unsigned long);
    const auto arg4 = va_arg(optional, unsigned long);
    const auto arg5 = va_arg(optional, unsigned long);
    va_end(optional);
    if (option == PR_SET_NAME && arg2 &&
        std::strcmp(reinterpret_cast<const char*>(arg2), "Thread (pooled)") == 0 &&
        !pthread_getspecific(poolThreadKey())) {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        pthread_setspecific(poolThreadKey(), reinterpret_cast<void*>(1));
    }
    return systemPrctl(option, arg2, arg3, arg4, arg5);
}
