// The application layer's counted string of 8-bit characters (system ANSI
// code page), with the few operations the dialogs use.
#pragma once

#include <string>

// Wraps a std::string and converts implicitly to const char *, so it can be passed straight to
// Win32 calls. That pointer lasts only until the string changes or is destroyed.
class CString {
public:
    CString() = default;
    CString(const char *text) : m_s(text ? text : "") {}
    // Takes exactly length bytes, zero bytes included. The length must not be negative: the cast
    // to size_t would make it huge.
    CString(const char *text, int length) : m_s(text, static_cast<size_t>(length)) {}
    CString(const std::string &s) : m_s(s) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    char operator[](int i) const { return m_s[static_cast<size_t>(i)]; }
    operator const char *() const { return m_s.c_str(); }
    const char *GetString() const { return m_s.c_str(); }
    // A negative count gives an empty string and one past the end the whole text: Left(5) of "abc"
    // is "abc".
    CString Left(int count) const { return CString(m_s.substr(0, static_cast<size_t>(count < 0 ? 0 : count))); }

    CString &operator=(const char *text)
    {
        m_s = text ? text : "";
        return *this;
    }
    CString &operator+=(const char *text)
    {
        m_s += text;
        return *this;
    }
    CString &operator+=(char c)
    {
        m_s += c;
        return *this;
    }
    friend CString operator+(const CString &a, const char *b) { return CString(a.m_s + b); }
    friend bool operator==(const CString &a, const char *b) { return a.m_s == b; }
    friend bool operator==(const CString &a, const CString &b) { return a.m_s == b.m_s; }
    const std::string &str() const { return m_s; }

private:
    std::string m_s;
};
