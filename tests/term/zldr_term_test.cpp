// zldr-term against the real server: the README walk-through on the demo shop from its
// own script files, one exchange with every line printed, the interactive mode, and
// scripts whose replies do not match, that cannot be read or that meet a silent server.

#include "support/document_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zldr::test;

namespace {

// The code stays -1 when the program did not start, ran past the time limit or crashed, so a check
// for 0, 1 or 2 fails in all three cases. After a failed start or a timeout both texts are empty
// too.
struct TermRun {
    int code = -1;
    QString out, err;
};

// Runs the program once to its end, with input as the whole of its standard input.
TermRun Term(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral(ZLDR_TERM_BINARY), args);
    TermRun r;
    if (!p.waitForStarted()) return r;
    if (!input.isEmpty()) p.write(input);
    // The child sees the end of its input only once this is closed. Without it, a run that reads
    // requests from standard input could wait until the time limit.
    p.closeWriteChannel();
    // The limit is two minutes, in milliseconds. A --timeout given to the program has to stay well
    // below it, or the run is killed before its own error is printed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // After a crash exitCode() means nothing, so the crash is mapped to -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString Address(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// The QFile destructor flushes and closes the file on return, so the program can read it at once.
// An existing file of the same name is overwritten.
QString WriteScript(const QTemporaryDir& dir, const QString& name, const QString& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
    return path;
}

}  // namespace

TEST(ZldrTerm, ReadmeWalkThroughOnTheDemoShop) {
    DocumentServer server(DemoShop());
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const QDir walk(QStringLiteral(ZLDR_SOURCE_DIR "/docs/walkthrough"));
    QStringList args{Address(server.port()), QStringLiteral("--script")};
    // Sorting by name sets the order in which the scripts are played, and the rows checked below
    // are the state after the last one.
    for (const QString& f : walk.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) args << walk.filePath(f);
    // The address, --script and four script files make 6. Adding or removing a .txt file in the
    // walk-through folder means changing this number.
    ASSERT_EQ(args.size(), 6);

    const TermRun r = Term(args);
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("< TESTCONNECTION_ТДАА\n"))) << r.out.toStdString();

    TestDatabase& db = server.db();
    EXPECT_EQ(db.rows(QStringLiteral("select PRF, PERSONAL_CODE, PERSONAL_NAME from DEV where IDN = '357'")),
              QList<QStringList>({{"ТДАА", "101", "Иванова Анна"}}));
    EXPECT_EQ(db.rows(QStringLiteral("select STATUS, NAME_OKWORK from DOC_HEADER where NUMBER = 'ПР-0001'")),
              QList<QStringList>({{"ЗАВЕРШЕН", "Иванова Анна"}}));
    EXPECT_EQ(db.rows(QStringLiteral("select LINENUM, COUNT_PLAN, COUNT_FACT, CMT from DOC_LINE where NUMBER = 'ПР-0001' "
                                     "order by LINENUM")),
              QList<QStringList>({{"1", "24", "24", ""}, {"2", "12", "11", "одна бутылка разбита"}, {"3", "10", "0", "<null>"}}));

    // Played again, the receipt is no longer new: the script says where the replies part.
    const TermRun again = Term({Address(server.port()), QStringLiteral("--script"), walk.filePath("2-poll.txt")});
    // Replies that differ from the script give 1; code 2 is for bad arguments, unreadable scripts
    // and a refused connection.
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("2-poll.txt:5: expected a line with \"<COUNT_DOC_IN>1</COUNT_DOC_IN>")))
        << again.err.toStdString();
}

TEST(ZldrTerm, OneExchangeAndInteractivePrintEveryLine) {
    DocumentServer server(DemoShop());
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const QString at = Address(server.port());

    TermRun r = Term({at, QStringLiteral("TESTCONNECTION")});
    EXPECT_EQ(r.code, 0);
    // The whole output is compared, so an extra line fails too: "<" marks a line received and ">"
    // a line sent, starting with the greeting.
    EXPECT_EQ(r.out, QStringLiteral("< ZELDAR\n> TESTCONNECTION\n< TESTCONNECTION\n"));

    // Request lines follow the answers; the poll's last question is answered by the end of input.
    r = Term({at, QStringLiteral("SETDOCSTATUS_357"), QStringLiteral("<STATUS>ВРАБОТЕ</STATUS><TYPE>ПРИХОД</TYPE>"
                                                                      "<DATE>bad</DATE><NUMBER>ПР-0001</NUMBER>")});
    // A rollback answer still ends with 0: without a script there is no expected reply to compare
    // with.
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("< <READY_SETDOCSTATUS>\n> <STATUS>"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("< <ROLLBACK_SETDOCSTATUS>"))) << r.out.toStdString();
    r = Term({at, QStringLiteral("GETNEWDOC_DEVPRF_357")});
    EXPECT_EQ(r.code, 0);
    // The rolled-back status change above has left one document for this poll to count.
    EXPECT_TRUE(r.out.contains(QStringLiteral("<COUNT_DOC_IN>1</COUNT_DOC_IN>"))) << r.out.toStdString();

    // With only an address given, the requests come from standard input.
    r = Term({at}, "PERSONAL\n");
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("< ZELDAR\n> PERSONAL\n< <COUNT>3</COUNT>\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("<NAME>Иванова Анна</NAME>"))) << r.out.toStdString();
}

TEST(ZldrTerm, ClearErrorsForBadArgumentsScriptsAndSilentServers) {
    QTemporaryDir dir;
    // A port that listens but never greets.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one; getsockname then writes
    // it back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections on a listening socket even though accept is never called,
    // so the client connects and then waits for a greeting. Connections left unaccepted take up
    // the backlog of 4, which matters when adding cases that use this port.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const QString silent = Address(ntohs(addr.sin_port));
    const QString closedPort = Address(FreePort());

    const struct {
        QStringList args;
        int code;
        const char* err;
    } cases[] = {
        {{}, 2, "Usage: zldr-term"},
        {{"localhost"}, 2, "\"localhost\" is not HOST:PORT"},
        {{"--timeout", "soon", silent}, 2, "--timeout wants a number of seconds"},
        {{closedPort, "TESTCONNECTION"}, 2, "Connection refused"},
        {{silent, "--script"}, 2, "--script wants at least one file"},
        {{silent, "--script", dir.filePath("missing.txt")}, 2, "cannot read"},
        {{silent, "--script", WriteScript(dir, "bad.txt", "< ZELDAR\nTESTCONNECTION\n")}, 2,
         "bad.txt:2: not a script line"},
        {{"--timeout", "1", silent, "TESTCONNECTION"}, 1, "no greeting"},
        {{"--timeout", "1", silent, "--script", WriteScript(dir, "wait.txt", "# silent\n< ZELDAR\n")}, 1,
         "wait.txt:2: expected \"ZELDAR\", no reply line in time"},
    };
    for (const auto& c : cases) {
        const TermRun r = Term(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        // Only a part of the error text is compared, because the script paths lie in a temporary
        // folder whose name changes from run to run.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
    }
    ::close(fd);

    // Against the real server: a wrong line, an exchange that goes on where the script
    // expects the end, and a close where it expects more.
    ServerProcess server;
    ASSERT_TRUE(server.start());
    const QString at = Address(server.port());
    const struct {
        const char* script;
        const char* err;
    } mismatches[] = {
        {"< ZELDAR\n> TESTCONNECTION\n< TESTCONNECTION_X\n", "s.txt:3: expected \"TESTCONNECTION_X\"\n  got \"TESTCONNECTION\""},
        {"< ZELDAR\n> PERSONAL\n---\n", "s.txt:3: expected the server to close, got \"<"},
        {"< ZELDAR\n> TESTCONNECTION\n< TESTCONNECTION\n< MORE\n", "s.txt:4: expected \"MORE\", the server closed"},
        {"< ZELDAR\n> TESTCONNECTION\n<...\n< NEVER\n", "s.txt:4: expected \"NEVER\", the server closed"},
    };
    for (const auto& m : mismatches) {
        // Each turn overwrites the same s.txt, which is why every expected error starts with that
        // name.
        const TermRun r = Term({at, QStringLiteral("--script"), WriteScript(dir, QStringLiteral("s.txt"), QString::fromUtf8(m.script))});
        EXPECT_EQ(r.code, 1) << m.script;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(m.err))) << m.script << "\n" << r.err.toStdString();
    }
}
