#pragma once

// A read-and-write property as the library's callers name it: Name_get() and Name_let(value) over the
// member m_Name.
#define ORVANA_PROPERTY(Type, Name, Initial)                                                                 \
public:                                                                                                      \
    Type Name##_get() const                                                                                  \
    {                                                                                                        \
        return m_##Name;                                                                                     \
    }                                                                                                        \
    void Name##_let(const Type& value)                                                                       \
    {                                                                                                        \
        m_##Name = value;                                                                                    \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    Type m_##Name = Initial;                                                                                 \
                                                                                                             \
public:
