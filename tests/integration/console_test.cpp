// What the real server tells the person who started it: one line on standard output once
// it listens, and on standard error what keeps it from listening or cannot reach the log.

#include "support/server_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace zldr::test;

namespace {

// The server in the foreground, as an administrator starts it first. "%1" in the settings
// stands for a free port.
class Foreground {
public:
    explicit Foreground(const QString& settings) : settings_(settings) { home_ = dir_.path(); }
    ~Foreground() { kill(); }
    const QString& home() const { return home_; }
    int port() const { return port_; }
    // Starts afresh on another port when a parallel test took this one meanwhile.
    void start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreePort();
            QDir().mkpath(home_ + "/INI");
            QFile ini(home_ + "/INI/zldrserver.ini");
            if (ini.open(QIODevice::WriteOnly)) ini.write(("[fmMain]\r\n" + QString(settings_).replace("%1", QString::number(port_))).toUtf8());
            ini.close();
            out_.clear();
            err_.clear();
            p_.start(ZLDR_SERVER_BINARY, {"--home", home_, "--headless"});
            if (!settings_.contains("chAutoOpenPort=1") || !waitFor("listen")) return;
            if (!err_.contains("cannot listen")) return;
            kill();
        }
    }
    // Waits until both streams together hold text; false when the process ended first.
    bool waitFor(const QString& text) {
        QElapsedTimer t;
        t.start();
        while (!(out_ + err_).contains(text) && t.elapsed() < 60000 && p_.state() != QProcess::NotRunning) {
            p_.waitForReadyRead(100);
            read();
        }
        read();
        return (out_ + err_).contains(text);
    }
    int stop() {
        p_.terminate();
        p_.waitForFinished(60000);
        read();
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    void kill() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.kill();
        p_.waitForFinished();
    }
    const QString& out() const { return out_; }
    const QString& err() const { return err_; }

private:
    void read() {
        out_ += QString::fromLocal8Bit(p_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(p_.readAllStandardError());
    }
    QString settings_;
    QTemporaryDir dir_;
    QString home_;
    int port_ = 0;
    QProcess p_;
    QString out_, err_;
};

TEST(Console, OneLineOnceItListens) {
    Foreground server("PORT=%1\r\nchAutoOpenPort=1\r\n");
    server.start();
    ASSERT_TRUE(server.waitFor("listening")) << server.err().toStdString();
    const QStringList logs = QDir(server.home() + "/LOG").entryList({"*.log"});
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(server.out(), QString("zldrserver: listening on port %1; SQLite %2/DB/TSD_DEPOT.sqlite; log %2/LOG/%3\n")
                                .arg(server.port())
                                .arg(server.home(), logs.first()));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err(), "");
}

TEST(Console, SaysWhyNothingListens) {
    struct Case {
        QString settings, says;
    };
    const Case cases[] = {
        {"PORT=%1\r\n", "not listening for terminals: chAutoOpenPort=0"},
        {"PORT=abc\r\nchAutoOpenPort=1\r\n", "not listening for terminals: PORT=abc"},
    };
    for (const Case& c : cases) {
        Foreground server(c.settings);
        server.start();
        EXPECT_TRUE(server.waitFor(c.says)) << server.err().toStdString();
        EXPECT_EQ(server.stop(), 0);
        EXPECT_FALSE(server.out().contains("listening on port"));
    }
}

// A program folder the server cannot write (a plain file where LOG and DB belong): no log
// and no database, but what would have been logged, with the reason, is on standard error.
TEST(Console, WhatCannotReachTheLogGoesToStandardError) {
    Foreground server("PORT=%1\r\nchAutoOpenPort=1\r\n");
    for (const char* blocked : {"/LOG", "/DB"}) {
        QFile f(server.home() + blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    server.start();
    ASSERT_TRUE(server.waitFor(server.home() + "/DB is not a folder")) << server.err().toStdString();
    EXPECT_TRUE(server.err().startsWith("cannot write the log file " + server.home() + "/LOG/")) << server.err().toStdString();
    EXPECT_TRUE(server.err().contains(": ZELDAR service СОЗДАН\r\n"));
    ASSERT_TRUE(server.waitFor("listening on port"));
    // It still answers terminals.
    TerminalClient terminal(server.port());
    EXPECT_EQ(terminal.exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(server.err().contains(": ZELDAR service ЗАКРЫТ\r\n"));
}

}  // namespace
