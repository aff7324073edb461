// The status page of the real server: the figures as JSON at /status, in the Prometheus
// text format at /metrics (checked by promtool), the page itself in a real headless
// browser, and no secret anywhere on it.

#include "support/document_fixture.h"
#include "support/server_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace zldr::test;
using namespace std::chrono_literals;

namespace {

// A reply that was not received whole up to its blank line keeps status 0 and empty texts, so a
// test that expects 200, 404 or 503 fails on its comparison and needs no separate check for a
// broken connection.
struct HttpReply {
    int status = 0;
    QString headers;
    QByteArray body;
};

// One request over a plain socket, read until the server closes.
HttpReply Http(int port, const QByteArray& method, const QByteArray& path, const QByteArray& headers = {}) {
    // Returned untouched when the connection is refused or the header never ends; callers see that
    // as status 0.
    HttpReply r;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Bounds each recv to 30 seconds. When it runs out recv returns -1, the read loop ends, and
    // what arrived so far is still parsed, so a silent server cannot hang the test.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return r;
    }
    // The caller's extra headers must each end in CRLF themselves, as in "X-Status-Token:
    // abc\r\n"; the last "\r\n" here is the blank line that ends the request. With no extra
    // headers it follows directly after Connection.
    const QByteArray request =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program. The result is not looked at, because a request that did
    // not go out shows as a missing reply.
    [[maybe_unused]] auto sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    // Read up to the end of the body that Content-Length announces: the server may keep
    // the connection open for the next request.
    QByteArray all;
    char buf[8192];
    // The total size of header and body, -1 while unknown. A reply without Content-Length leaves
    // it at -1 and is read until the server closes or the timeout strikes.
    qsizetype want = -1;
    // The size is tested before recv is called, so no further recv blocks once the body is
    // complete. A header of 100 bytes with Content-Length 20 gives split 100 and want 124, and the
    // loop ends when 124 bytes are in.
    for (ssize_t n; (want < 0 || all.size() < want) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        all.append(buf, n);
        const qsizetype split = all.indexOf("\r\n\r\n");
        if (want < 0 && split >= 0) {
            // The option i accepts any letter case of the header name, and m lets ^ match at the
            // start of each header line instead of only at the status line.
            static const QRegularExpression length(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
            const auto m = length.match(QString::fromLatin1(all.left(split)));
            // The 4 is the length of the "\r\n\r\n" between header and body, which belongs to
            // neither.
            if (m.hasMatch()) want = split + 4 + m.captured(1).toLongLong();
        }
    }
    ::close(fd);
    // Searched again over everything received, since the position found in the loop is local to
    // one pass.
    const qsizetype split = all.indexOf("\r\n\r\n");
    if (split < 0) return r;
    r.headers = QString::fromUtf8(all.left(split));
    r.body = all.mid(split + 4);
    // The second field between spaces of the status line: "HTTP/1.1 404 Not Found" gives 404. Text
    // that is no number gives 0.
    r.status = r.headers.section(u' ', 1, 1).toInt();
    return r;
}

// A failed request or a body that is not a JSON object gives an empty object, in which each lookup
// yields its default. A caller that must tell a missing figure from a real 0 has to pass its own
// default, as SetUp does with toInt(-1).
QJsonObject StatusJson(int port) { return QJsonDocument::fromJson(Http(port, "GET", "/status").body).object(); }

// The value of one sample line of the metrics text, or -1.
double Sample(const QString& metrics, const QString& nameAndLabels) {
    // The space after the name makes the match exact: "zldr_terminals" finds "zldr_terminals 1"
    // but not "zldr_terminals_logged_in 1". Labels have to be spelled just as the server prints
    // them, and the number starts one character past the name.
    for (const QString& line : metrics.split(u'\n'))
        if (line.startsWith(nameAndLabels + u' ')) return line.mid(nameAndLabels.size() + 1).toDouble();
    // Differs from 0 on purpose: a test that expects 0 also proves that the sample is there.
    return -1;
}

// SetUp puts these three values into the settings and the database, and the browser test then
// searches the served pages for them. They have to stay distinctive enough not to turn up in
// ordinary figures.
const QString kDbPassword = QStringLiteral("Db-Pa55-secret");
const QString kPin = QStringLiteral("7319");
const QString kFtpPassword = QStringLiteral("Ftp-Pa55-secret");

// A server with its status page, a registered terminal whose staff member logged in, a
// command that failed, and secrets in its settings and its database.
class StatusPageTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, with a new server each time, so the counters start
    // afresh. The tests expect exact totals from the exchanges made here; one more exchange in
    // this method changes their numbers.
    void SetUp() override {
        statusPort = FreePort();
        ServerProcess::Options options;
        options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort), "PASSWORD=" + kDbPassword};
        server = std::make_unique<DocumentServer>(options);
        // A failed ASSERT in SetUp also keeps the test body from running, so the tests may use the
        // server without checking it.
        ASSERT_TRUE(server->start()) << server->log().toStdString();
        // Has to come before the GETNEWDOC poll below, or the poll would carry other values than
        // the ones searched for later.
        server->db().exec(QStringLiteral("update SETTING set PIN = ?, FTPPASSWD = ? where IDN = 1"), {kPin, kFtpPassword});
        // Registers terminal 357, and the reply carries the prefix ТДАА that the tests look for.
        // value(1) yields an empty string when the reply is too short, so a broken exchange fails
        // the comparison instead of reading past the end.
        EXPECT_EQ(server->exchange(QStringLiteral("TESTCONNECTION_DEVPRF_357")).value(1), QStringLiteral("TESTCONNECTION_ТДАА"));
        server->exchange(QStringLiteral("<LOGIN_PERSONAL><IMEMI>357</IMEMI><INOUT>1</INOUT><PERSONAL_CODE>101"
                                        "</PERSONAL_CODE><PERSONAL_NAME>Иванова Анна</PERSONAL_NAME></LOGIN_PERSONAL>"));
        // The poll sends the settings record with the PIN and the terminals' FTP password.
        server->exchange(QStringLiteral("GETNEWDOC_357"), {QStringLiteral("<STATUSNULL>")});
        // The date "bad" makes this command fail, which supplies the error that the tests find in
        // the list of last errors. It still counts as one SETDOCSTATUS.
        server->exchange(QStringLiteral("SETDOCSTATUS_357"),
                         {QStringLiteral("<STATUS>ВРАБОТЕ</STATUS><TYPE>ПРИХОД</TYPE><DATE>bad</DATE><NUMBER>1</NUMBER>")});
        // The terminal sees the close a moment before the exchange's thread has ended.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The default -1 keeps the loop going while the page does not answer; with a default of 0
        // an unreachable page would look like a server at rest. After 30 seconds the loop gives up
        // and the tests' own figures decide.
        while (StatusJson(statusPort)["listener"].toObject()["running_exchanges"].toInt(-1) != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    }

    // Chosen before the server starts, because it goes into the settings file.
    int statusPort = 0;
    // A pointer, since the server can be built only after SetUp has put its options together. It
    // goes away with the fixture object, of which each test has its own.
    std::unique_ptr<DocumentServer> server;
};

}  // namespace

// The held exchange changes two figures against the state SetUp leaves: one running exchange
// instead of none, and two SETDOCSTATUS commands instead of one. The client must stay alive until
// /status has been read.
TEST_F(StatusPageTest, StatusJsonCarriesTheFigures) {
    // An exchange held open: the command waits for its request line.
    TerminalClient busy(server->port());
    ASSERT_EQ(busy.readLine().value_or(QString()), QStringLiteral("ZELDAR"));
    busy.sendLine(QStringLiteral("SETDOCSTATUS_357"));
    // This reply shows that the server has taken up the command. Asking for /status before it
    // arrives would be a race with the counters.
    ASSERT_EQ(busy.readLine().value_or(QString()), QStringLiteral("<READY_SETDOCSTATUS>"));

    const HttpReply reply = Http(statusPort, "GET", "/status");
    ASSERT_EQ(reply.status, 200) << reply.headers.toStdString();
    EXPECT_TRUE(reply.headers.contains(QStringLiteral("application/json"))) << reply.headers.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
    EXPECT_EQ(o["version"].toString(), QStringLiteral("1.0.0.0"));
    EXPECT_FALSE(o["started"].toString().isEmpty());

    const QJsonObject database = o["database"].toObject();
    EXPECT_TRUE(database["reachable"].toBool());
    EXPECT_EQ(database["state"].toString(), QStringLiteral("Сервер БД localhost ДОСТУПЕН"));
    EXPECT_EQ(database["engine"].toString(), QStringLiteral("SQLite"));
    const QJsonObject cycle = database["last_schema_cycle"].toObject();
    EXPECT_TRUE(cycle["reachable"].toBool());
    EXPECT_GE(cycle["cycles"].toInt(), 1);

    const QJsonObject listener = o["listener"].toObject();
    EXPECT_TRUE(listener["listening"].toBool());
    EXPECT_EQ(listener["port"].toInt(), server->port());
    // Counts the held exchange alone, because SetUp waited until its own exchanges had ended.
    EXPECT_EQ(listener["running_exchanges"].toInt(), 1);

    QMap<QString, QJsonObject> families;
    // Keyed by name, so a family listed twice would take one place and the size below would come
    // out short.
    for (const QJsonValue& v : o["commands"].toArray()) families[v.toObject()["family"].toString()] = v.toObject();
    // Has to be checked before the lookups that follow: operator[] of a QMap that is not const
    // inserts an empty object for an unknown key and would change the size. Families without a
    // command are part of the 24.
    EXPECT_EQ(families.size(), 24);
    EXPECT_EQ(families["TESTCONNECTION"]["total"].toInt(), 1);
    // Holds as long as the registration in SetUp is less than a minute old.
    EXPECT_EQ(families["TESTCONNECTION"]["last_minute"].toInt(), 1);
    // One failed command from SetUp and one still waiting for its request line, so a command
    // counts once it is received, not once it succeeds.
    EXPECT_EQ(families["SETDOCSTATUS"]["total"].toInt(), 2);
    EXPECT_EQ(families["GETNEWDOC"]["total"].toInt(), 1);
    EXPECT_EQ(families["DOWNLOAD"]["total"].toInt(), 0);

    const QJsonArray terminals = o["terminals"].toArray();
    // Fatal when it fails, because the next line takes the first element.
    ASSERT_EQ(terminals.size(), 1);
    const QJsonObject t = terminals[0].toObject();
    EXPECT_EQ(t["id"].toString(), QStringLiteral("357"));
    EXPECT_EQ(t["prefix"].toString(), QStringLiteral("ТДАА"));
    EXPECT_EQ(t["staff_code"].toString(), QStringLiteral("101"));
    EXPECT_EQ(t["staff_name"].toString(), QStringLiteral("Иванова Анна"));
    EXPECT_FALSE(t["last_login"].toString().isEmpty());
    EXPECT_TRUE(t["logged_in"].toBool());
    EXPECT_EQ(o["terminal_count"].toInt(), 1);

    const QJsonArray errors = o["recent_errors"].toArray();
    ASSERT_FALSE(errors.isEmpty());
    // The failed SETDOCSTATUS was the last command of SetUp, so its error is expected at the end
    // of the list.
    EXPECT_EQ(errors.last().toObject()["text"].toString(),
              QStringLiteral("<ROLLBACK_SETDOCSTATUS>'bad' is not a valid date and time</ROLLBACK_SETDOCSTATUS>"));
    // The count may exceed the list, which need not hold each error since the start.
    EXPECT_GE(o["error_count"].toInt(), errors.size());
}

TEST_F(StatusPageTest, MetricsAreValidPrometheusTextWithTheSameFigures) {
    const HttpReply reply = Http(statusPort, "GET", "/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.headers.contains(QStringLiteral("text/plain; version=0.0.4"))) << reply.headers.toStdString();
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    // A missing promtool fails the test, unlike a missing browser, which skips the one below.
    ASSERT_TRUE(promtool.waitForStarted()) << "promtool (Debian package prometheus) is needed";
    promtool.write(reply.body);
    // promtool reads the metrics from standard input up to its end; with the channel left open it
    // would wait for more until the timeout.
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(60000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardOutput().toStdString()
                                      << promtool.readAllStandardError().toStdString();

    const QString m = QString::fromUtf8(reply.body);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_info{version=\"1.0.0.0\"}")), 1);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_database_reachable")), 1);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_listener_open")), 1);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_running_exchanges")), 0);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_commands_total{family=\"TESTCONNECTION\"}")), 1);
    // One, not the two of the JSON test, since no exchange is held open here.
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_commands_total{family=\"SETDOCSTATUS\"}")), 1);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_commands_last_minute{family=\"GETNEWDOC\"}")), 1);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_terminals")), 1);
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_terminals_logged_in")), 1);
    EXPECT_GE(Sample(m, QStringLiteral("zldr_schema_cycles_total")), 1);
    EXPECT_GE(Sample(m, QStringLiteral("zldr_log_errors_total")), 1);
    // A second request is good enough for this comparison, because the start time does not change
    // between the two.
    const QJsonObject o = StatusJson(statusPort);
    // The JSON gives the start as ISO text and the metrics as seconds since 1970. Both are brought
    // to whole seconds, which a double holds exactly, so an exact comparison works.
    EXPECT_EQ(Sample(m, QStringLiteral("zldr_start_time_seconds")),
              double(QDateTime::fromString(o["started"].toString(), Qt::ISODate).toSecsSinceEpoch()));
}

TEST_F(StatusPageTest, BrowserShowsTheFiguresAndNoSecretIsAnywhere) {
    // A profile of its own keeps the run apart from the user's browser data and is deleted with
    // the object.
    QTemporaryDir profile;
    QStringList args = {QStringLiteral("--headless"),
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"),
                        QStringLiteral("--disable-sync"),
                        QStringLiteral("--user-data-dir=") + profile.path(),
                        QStringLiteral("--dump-dom"),
                        QStringLiteral("http://127.0.0.1:%1/").arg(statusPort)};
    // Chromium refuses to run as root with its sandbox on, which is the usual case in a container.
    if (::geteuid() == 0) args.prepend(QStringLiteral("--no-sandbox"));
    QProcess chromium;
    chromium.start(QStringLiteral("chromium"), args);
    if (!chromium.waitForStarted()) GTEST_SKIP() << "chromium cannot start (tools/install-deps.sh installs it)";
    ASSERT_TRUE(chromium.waitForFinished(120000));
    const QString dom = QString::fromUtf8(chromium.readAllStandardOutput());
    // A browser that launches but gives up at once, with no page and an error status, counts as
    // not available. An empty page with status 0 is not excused and fails at the heading below.
    if (dom.isEmpty() && chromium.exitCode() != 0)
        GTEST_SKIP() << "chromium cannot start: " << chromium.readAllStandardError().toStdString();
    ASSERT_TRUE(dom.contains(QStringLiteral("<h1>Zeldar terminal server 1.0.0.0</h1>")))
        << dom.toStdString() << chromium.readAllStandardError().toStdString();
    // These are pieces of the document as the browser writes it out after parsing. The error text
    // must appear with &lt; and &gt;: had the page put it in unescaped, the browser would have
    // read <ROLLBACK_SETDOCSTATUS> as an element.
    const QStringList shown = {
        QStringLiteral("<td id=\"database\" class=\"ok\">reachable</td>"),
        QStringLiteral("<td id=\"listener\">open on port %1</td>").arg(server->port()),
        QStringLiteral("<td id=\"running-exchanges\">0 of 512</td>"),
        QStringLiteral("<td>TESTCONNECTION</td><td class=\"num\">1</td><td class=\"num\">1</td>"),
        QStringLiteral("<td>357</td><td>ТДАА</td><td>101 Иванова Анна</td>"),
        QStringLiteral("&lt;ROLLBACK_SETDOCSTATUS&gt;'bad' is not a valid date and time&lt;/ROLLBACK_SETDOCSTATUS&gt;"),
    };
    for (const QString& s : shown) EXPECT_TRUE(dom.contains(s)) << s.toStdString() << "\n" << dom.toStdString();

    // Searches the bodies as sent, not the browser's document, so a secret in any part of the
    // source would be found, whether displayed or not.
    for (const QByteArray& path : {QByteArray("/"), QByteArray("/status"), QByteArray("/metrics")}) {
        const QString body = QString::fromUtf8(Http(statusPort, "GET", path).body);
        for (const QString& secret : {kDbPassword, kPin, kFtpPassword})
            EXPECT_FALSE(body.contains(secret)) << path.toStdString() << " shows " << secret.toStdString();
    }
}

// A known path with another method gets the same 404 as an unknown path, and /health follows that
// rule too.
TEST_F(StatusPageTest, OnlyTheReadOnlyPagesExist) {
    EXPECT_EQ(Http(statusPort, "GET", "/").status, 200);
    EXPECT_EQ(Http(statusPort, "GET", "/health").status, 200);
    EXPECT_EQ(Http(statusPort, "POST", "/health").status, 404);
    EXPECT_EQ(Http(statusPort, "GET", "/nothing").status, 404);
    EXPECT_EQ(Http(statusPort, "POST", "/status").status, 404);
    EXPECT_EQ(Http(statusPort, "DELETE", "/").status, 404);
    // The terminals are served all the same.
    EXPECT_EQ(server->exchange(QStringLiteral("TESTCONNECTION")).value(1), QStringLiteral("TESTCONNECTION"));
}

TEST(StatusPageSettings, APageThatCannotOpenIsLoggedAndTheServerRunsOn) {
    // A port some other program holds.
    const int taken = FreePort();
    // Stays bound and listening until after the loop, so the port is taken for the whole of the
    // third case.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(taken));
    // Loopback, the address the page uses when STATUS_ADDRESS is not set, as the third expected
    // line shows. A holder on another address might not collide with it.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    // One case for each stage: the port is no number, the address is no IP address, and both are
    // valid but the port cannot be opened.
    const struct {
        QStringList settings;
        QString logLine;
    } cases[] = {
        {{QStringLiteral("STATUS_PORT=abc")}, QStringLiteral("Страница состояния не открыта: STATUS_PORT=abc is not a port number")},
        {{QStringLiteral("STATUS_PORT=8080"), QStringLiteral("STATUS_ADDRESS=shop-server")},
         QStringLiteral("Страница состояния не открыта: STATUS_ADDRESS=shop-server is not an IP address")},
        {{QStringLiteral("STATUS_PORT=%1").arg(taken)},
         QStringLiteral("Страница состояния не открыта: 127.0.0.1:%1: The bound address is already in use").arg(taken)},
    };
    for (const auto& c : cases) {
        ServerProcess::Options options;
        options.extraSettings = c.settings;
        ServerProcess server(options);
        ASSERT_TRUE(server.start());
        // The list is searched for a whole line, so the text must match to the last character.
        EXPECT_TRUE(server.logLines().contains(c.logLine)) << server.logText().toStdString();
        TerminalClient client(server.port());
        EXPECT_EQ(client.exchange(QStringLiteral("TESTCONNECTION")).value(1), QStringLiteral("TESTCONNECTION"));
    }
    ::close(fd);

    // Without STATUS_PORT there is no page and no line about it.
    ServerProcess plain;
    ASSERT_TRUE(plain.start());
    EXPECT_FALSE(plain.logText().contains(QStringLiteral("Страница состояния")));
}

// A first start on an empty database: the probes of the tables still to be made stay in
// the log as they always were, but the page and /metrics count them apart, so an alert on
// errors does not fire on every new install.
TEST(StatusPageFirstStart, ProbesOfANewDatabaseAreNoErrors) {
    const int statusPort = FreePort();
    ServerProcess::Options options;
    options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort)};
    ServerProcess server(options);
    ASSERT_TRUE(server.start());
    // Marks the end of the first schema cycle. Reading the log earlier could count only part of
    // the probes and disagree with the counters read later.
    ASSERT_TRUE(server.waitForLogLine(QStringLiteral("END_Test_Connect"))) << server.logText().toStdString();

    // One snapshot serves the count and the positions below, so they refer to the same lines.
    const QStringList log = server.logLines();
    const qsizetype probes = std::count_if(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Ошибка обновления "));
    });
    // Without at least one probe the equalities below would compare 0 with 0 and prove nothing.
    EXPECT_GT(probes, 0) << server.logText().toStdString();
    // One line says what they are, before the first of them.
    const QString creating = QStringLiteral("Создание схемы базы данных … (новая база: проверки ещё не созданных таблиц "
                                            "пишутся как «Ошибка обновления»)");
    EXPECT_EQ(log.count(creating), 1);
    const auto first = std::find_if(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Ошибка обновления "));
    });
    // The explaining line stands directly before the first probe: at index 4 the probe has to be
    // at 5.
    EXPECT_EQ(log.indexOf(creating) + 1, first - log.begin());

    const QString metrics = QString::fromUtf8(Http(statusPort, "GET", "/metrics").body);
    // Sample gives -1 for a missing line, so 0 means the counter is printed and has counted none
    // of the probes.
    EXPECT_EQ(Sample(metrics, QStringLiteral("zldr_log_errors_total")), 0) << metrics.toStdString();
    EXPECT_EQ(Sample(metrics, QStringLiteral("zldr_schema_probe_misses_total")), double(probes));
    const QJsonObject o = StatusJson(statusPort);
    EXPECT_EQ(o["error_count"].toInt(), 0);
    EXPECT_EQ(o["schema_probe_misses"].toInt(), probes);
    EXPECT_TRUE(o["recent_errors"].toArray().isEmpty());
    const QString page = QString::fromUtf8(Http(statusPort, "GET", "/").body);
    EXPECT_TRUE(page.contains(QStringLiteral("Last errors in the log (0 since start)"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Not counted: %1 schema probes").arg(probes))) << page.toStdString();

    // A second start on the database built: nothing is missing, nothing is said.
    ASSERT_TRUE(server.terminate().has_value());
    // The log survives the restart, so it already holds END lines of the first start. The loop
    // below waits for their number to change; waiting for the text alone would be satisfied at
    // once.
    const qsizetype cycles = server.logLines().count(QStringLiteral("END_Test_Connect"));
    ASSERT_TRUE(server.killAndRestart());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (server.logLines().count(QStringLiteral("END_Test_Connect")) == cycles && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const QString again = QString::fromUtf8(Http(statusPort, "GET", "/metrics").body);
    // The counter belongs to the running process and starts at 0 again, so this figure covers the
    // second start alone.
    EXPECT_EQ(Sample(again, QStringLiteral("zldr_schema_probe_misses_total")), 0) << again.toStdString();
    EXPECT_EQ(server.logLines().count(creating), 1);  // the first start's line only
}

// What a balancer's check reads: 200 only while terminals are taken, else 503 with why.
TEST(StatusPageHealth, AnswersWhetherTheServerTakesTerminals) {
    // In the second case the port setting is on and the database is down, and the reason must name
    // the database. In the third the database is up and the port setting is off.
    const struct {
        bool databaseUnavailable, autoOpenPort;
        int status;
        QString reason;  // the start of the one line
    } cases[] = {
        {false, true, 200, QStringLiteral("ok: listening on port ")},
        {true, true, 503, QStringLiteral("database not reachable")},
        {false, false, 503, QStringLiteral("not listening for terminals")},
    };
    for (const auto& c : cases) {
        const int statusPort = FreePort();
        ServerProcess::Options options;
        options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort)};
        options.databaseUnavailable = c.databaseUnavailable;
        options.autoOpenPort = c.autoOpenPort;
        ServerProcess server(options);
        ASSERT_TRUE(server.start());
        // The first schema cycle decides whether the database answers.
        ASSERT_TRUE(server.waitForLogLine(QStringLiteral("END_Test_Connect"))) << server.logText().toStdString();
        const HttpReply r = Http(statusPort, "GET", "/health");
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        const QString body = QString::fromUtf8(r.body);
        EXPECT_TRUE(body.startsWith(c.reason)) << body.toStdString();
        // Ends in a line break and contains just one, so the answer is exactly one line.
        EXPECT_TRUE(body.endsWith(u'\n') && body.count(u'\n') == 1) << body.toStdString();
        // The port is known only after the start, so the table holds the beginning of the text and
        // the full line is built here.
        if (c.status == 200) {
            EXPECT_EQ(body, QStringLiteral("ok: listening on port %1, database reachable\n").arg(server.port()));
        }
    }
}

// With STATUS_TOKEN every path but the health check asks for the token; it is kept in the
// settings in the protected form and never appears in the log or on the page.
TEST(StatusPageToken, EveryPathButHealthAsksForTheToken) {
    const QByteArray token = "Tk-93fQ2-zL08-aa7P-vW51";
    const int statusPort = FreePort();
    ServerProcess::Options options;
    options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort), "STATUS_TOKEN=" + QString::fromLatin1(token)};
    DocumentServer server(options);
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    EXPECT_EQ(server.exchange(QStringLiteral("TESTCONNECTION_DEVPRF_357")).value(1), QStringLiteral("TESTCONNECTION_ТДАА"));

    // Same length and equal up to the last character, "...vW5Q" for "...vW51", so a check that
    // compares only a beginning would let it through and fail the test.
    const QByteArray wrong = token.left(token.size() - 1) + 'Q';
    // The token may come as a Bearer header, as X-Status-Token or as the query value token; each
    // way is tried right and wrong. /nothing answers 401 without the token and 404 with it, so the
    // token is checked before the path is looked up.
    const struct {
        QByteArray path, headers;
        int status;
    } cases[] = {
        {"/", "", 401},
        {"/status", "", 401},
        {"/metrics", "", 401},
        {"/nothing", "", 401},
        {"/status", "Authorization: Bearer " + wrong + "\r\n", 401},
        {"/status", "X-Status-Token: " + wrong + "\r\n", 401},
        {"/status?token=" + wrong, "", 401},
        {"/status", "Authorization: Basic dXNlcjpwYXNz\r\n", 401},
        {"/", "Authorization: Bearer " + token + "\r\n", 200},
        {"/status", "X-Status-Token: " + token + "\r\n", 200},
        {"/metrics?token=" + token, "", 200},
        {"/nothing?token=" + token, "", 404},
        {"/health", "", 200},
    };
    // Gathers headers and bodies of all the replies in the table, to be searched for the token at
    // the end.
    QByteArray everything;
    for (const auto& c : cases) {
        const HttpReply r = Http(statusPort, "GET", c.path, c.headers);
        EXPECT_EQ(r.status, c.status) << c.path.toStdString() << " " << c.headers.toStdString();
        if (c.status == 401) {
            // Letter case is ignored because HTTP header names do not depend on it.
            EXPECT_TRUE(r.headers.contains(QStringLiteral("WWW-Authenticate: Bearer"), Qt::CaseInsensitive))
                << r.headers.toStdString();
            // No figures without the token.
            for (const char* figure : {"357", "ТДАА", "1.0.0.0", "zldr_", "listening"})
                EXPECT_FALSE(r.body.contains(figure)) << c.path.toStdString() << " shows " << figure;
        }
        everything += r.headers.toUtf8() + r.body;
    }
    // The counterpart of the search above: the prefix does appear once the token is given, so its
    // absence from the 401 replies means something.
    EXPECT_TRUE(QString::fromUtf8(Http(statusPort, "GET", "/status", "X-Status-Token: " + token + "\r\n").body)
                    .contains(QStringLiteral("ТДАА")));

    QFile ini(server.process().home() + QStringLiteral("/INI/zldrserver.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray settings = ini.readAll();
    // The test handed over the token in plain text, so this prefix shows that the server rewrote
    // the setting in the file.
    EXPECT_TRUE(settings.contains("STATUS_TOKEN=ZPROT1:")) << settings.toStdString();
    QFile out(server.process().home() + QStringLiteral("/server.out"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The settings file is searched as well, which shows that the plain token was replaced and not
    // kept beside the protected form.
    for (const QByteArray& where : {settings, server.log().toUtf8(), out.readAll(), everything})
        EXPECT_FALSE(where.contains(token)) << where.toStdString();
    EXPECT_TRUE(server.log().contains(QStringLiteral("STATUS_TOKEN в настройках сохранён в защищённом виде")));
}
