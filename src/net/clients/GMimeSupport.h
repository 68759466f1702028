#pragma once

// What the code that reads or writes mail messages through GMime shares. Include this before any Qt
// header, in a file built with QT_NO_KEYWORDS: GLib names a field `signals`, which Qt otherwise defines
// as a keyword.
#include <gmime/gmime.h>

#include <QString>

#include <mutex>

namespace orvana::gmime {

// Starts GMime once in the process.
inline void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <typename T> struct GRef
{
    T* ptr = nullptr;
    explicit GRef(T* p = nullptr) : ptr(p) {}
    ~GRef()
    {
        if (ptr)
            g_object_unref(ptr);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

// A GMime text as a QString; empty for none.
inline QString fromUtf8(const char* text)
{
    return QString::fromUtf8(text ? text : "");
}

// A text GMime handed over, as a QString; GMime's copy is freed.
inline QString takeString(char* text)
{
    const QString result = fromUtf8(text);
    g_free(text);
    return result;
}

} // namespace orvana::gmime
