#pragma once
// A terminal connection without a socket: reads come from a script, writes are recorded.
// Writes may come from several threads (keep-alive lines).

#include "host/listener.h"

#include <QStringList>

#include <mutex>

namespace zldr::test {

class ScriptedTerminal : public TerminalConnection {
public:
    explicit ScriptedTerminal(QStringList reads = {}) : reads_(std::move(reads)) {}

    void writeLine(const QString& text) override { record(text, false); }
    void writeLineUtf8(std::string_view line) override {
        record(QString::fromUtf8(line.data(), qsizetype(line.size())), false);
    }
    void writeLineNow(const QString& text) override { record(text, true); }
    void flush() override {}
    // The next scripted line; once the script is used up the terminal has closed.
    QString readLine() override {
        std::lock_guard lock(mutex_);
        if (reads_.isEmpty()) throw LineError("Connection Closed Gracefully.");
        return reads_.takeFirst();
    }
    void disconnect() override {}
    bool connected() override { return !closed_; }

    QStringList written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int unread() const {
        std::lock_guard lock(mutex_);
        return int(reads_.size());
    }
    // From now on every write fails as on a closed connection.
    void breakWrites() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    void record(const QString& text, bool) {
        std::lock_guard lock(mutex_);
        if (closed_) throw LineError("Not Connected");
        written_ << text;
    }

    mutable std::mutex mutex_;
    QStringList reads_;
    QStringList written_;
    bool closed_ = false;
};

}  // namespace zldr::test
