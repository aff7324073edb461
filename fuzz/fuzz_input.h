#pragma once
// What a fuzz input stands for: the bytes a terminal sends, read the way the listener
// reads them (lines up to LF, one CR before it dropped, UTF-8 with bad bytes replaced).

#include "host/listener.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zldr::fuzz {

inline QString Text(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The lines a terminal's bytes make. A line over the listener's limit ends the
// connection there, as the listener does; so does a last line without its LF.
inline QStringList Lines(const std::uint8_t* data, std::size_t size) {
    QStringList lines;
    const char* p = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] != '\n') continue;
        std::size_t length = i - start;
        if (length > 0 && p[i - 1] == '\r') --length;
        if (length > std::size_t(TCPServer::kMaxLine)) break;
        lines << QString::fromUtf8(p + start, qsizetype(length));
        start = i + 1;
    }
    return lines;
}

// A broken promise of the code under test: report it and stop, so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

}  // namespace zldr::fuzz
