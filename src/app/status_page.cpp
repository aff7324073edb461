/*
 * Collects the server's live figures and serves them over HTTP as a web page, JSON, Prometheus
 * text and a health answer. OpenStatusPageFromSettings reads the settings, builds the StatusPage
 * and opens it. The HTTP server lives on the page's own thread; a request for figures fills a new
 * StatusFigures there, and one of three renderers turns it into bytes. The renderers and
 * HealthCheck work on plain values alone. The database state text is pushed in from the main
 * thread under a mutex, so that thread and the request handlers never touch it together.
 */
#include "app/status_page.h"

#include "app/service.h"
#include "base/thread_annotations.h"
#include "db/database.h"
#include "host/connection_params.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "protocol/command_stats.h"
#include "schema/worker.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>

#include <cstdio>

namespace zldr {

namespace {

// The same query twice, for SQL Server and for SQLite. readTerminals takes the columns by
// position, so both texts must keep the same column order. The rows are capped at
// kStatusTerminalRows; the full number of terminals comes from the count query below.
const db::Sql kTerminals{
    QStringLiteral("select top (%1) IDN, PRF, PERSONAL_CODE, PERSONAL_NAME, DT_IN, DT_OUT from dbo.DEV order by PRF, IDN")
        .arg(kStatusTerminalRows),
    QStringLiteral("select IDN, PRF, PERSONAL_CODE, PERSONAL_NAME, DT_IN, DT_OUT from DEV order by PRF, IDN limit %1")
        .arg(kStatusTerminalRows)};
const db::Sql kTerminalCount{QStringLiteral("select count(*) from dbo.DEV"), QStringLiteral("select count(*) from DEV")};

// The page answers within seconds even when the database hangs.
constexpr int kDatabaseTimeoutSeconds = 5;

// An invalid time gives an empty text, so in the JSON a terminal that never logged out has "" as
// its last_logout, not null.
QString isoTime(const QDateTime& t) { return t.isValid() ? t.toString(Qt::ISODate) : QString(); }
QString shownTime(const QDateTime& t) { return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QString(); }

// Compares the two latest times. In at 09:00 and out at 08:30 means logged in, since that log-out
// ended an earlier session; out at 09:00 or later means logged out. A terminal without any log-in
// counts as logged out.
bool loggedIn(const TerminalRow& t) { return t.lastIn.isValid() && (!t.lastOut.isValid() || t.lastOut < t.lastIn); }

// Fills terminalCount and terminals over a connection of its own, opened and closed within the
// call. Without connection settings it leaves the figures as they are. A database error doesn't
// leave the function: it becomes terminalsError, and the rest of the page is still shown.
void readTerminals(StatusFigures& f) {
    const auto info = CurrentConnection();
    if (!info) return;
    try {
        db::ConnectionOptions options;
        // Both waits need the limit: the login timeout covers a server that does not answer, the
        // command timeout one that accepts the connection and then stalls on a query.
        options.commandTimeout = kDatabaseTimeoutSeconds;
        options.loginTimeout = kDatabaseTimeoutSeconds;
        db::Connection c(*info, options);
        c.open();
        {
            // The inner scope destroys the count statement before the row query starts on the same
            // connection.
            db::Statement count(c);
            count.setText(kTerminalCount);
            count.open();
            f.terminalCount = count.atEnd() ? 0 : count.field(0).asInt();
        }
        db::Statement q(c);
        q.setText(kTerminals);
        // Fields 0 to 5 are IDN, PRF, PERSONAL_CODE, PERSONAL_NAME, DT_IN and DT_OUT. They fill
        // TerminalRow in member order, so a column added to the queries has to be added here at
        // the same place.
        for (q.open(); !q.atEnd(); q.next())
            f.terminals.push_back({q.field(0).asText(), q.field(1).asText(), q.field(2).asText(), q.field(3).asText(),
                                   q.field(4).asDateTime(), q.field(5).asDateTime()});
        q.close();
        c.close();
    } catch (const std::exception& e) {
        // The error may come halfway through the rows; a partial list would look like a complete
        // one, so what was read so far is dropped.
        f.terminals.clear();
        f.terminalsError = db::ErrorMessage(e);
    }
}

// ---- Prometheus text format

QByteArray labelValue(const QString& v) {
    // Escapes the three characters that would end or break a quoted label: a"b becomes a\"b, and a
    // line feed becomes the two characters \n. Going byte by byte works on UTF-8, because the
    // bytes of a non-ASCII character are never equal to an ASCII one.
    QByteArray out;
    for (const char c : v.toUtf8()) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Appends to one text in the order of the calls. A family's HELP and TYPE lines have to come
// before its samples, and its samples have to stay together, so call family() first and then
// sample() for that name until it is done.
class Metrics {
public:
    void family(const char* name, const char* type, const char* help) {
        text_ += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    // The labels go between the braces as they are, so their values must have passed labelValue()
    // already. Fifteen significant digits keep epoch seconds whole: 1700000000 is written in full,
    // where the default six would give 1.7e+09.
    void sample(const char* name, double value, const QByteArray& labels = {}) {
        text_ += name;
        if (!labels.isEmpty()) text_ += '{' + labels + '}';
        text_ += ' ' + QByteArray::number(value, 'g', 15) + '\n';
    }
    // For a family with one sample and no labels; labelled ones call family() and sample()
    // themselves.
    void gauge(const char* name, const char* help, double value) {
        family(name, "gauge", help);
        sample(name, value);
    }
    QByteArray text() const { return text_; }

private:
    QByteArray text_;
};

}  // namespace

// Hands out the very objects that readTerminals runs, so the list cannot differ from the
// statements in use. A query added to this page belongs here as well.
db::StatementList StatusPageStatements() {
    const QString f = QStringLiteral("status page");
    return {{f, QStringLiteral("terminals"), kTerminals}, {f, QStringLiteral("terminal count"), kTerminalCount}};
}

// The order of the tests picks the one reason that is told. A stopping server whose listener is
// closed too answers "stopping". The database problem comes before the plain flag because it
// carries a text, and it fails the check even while databaseReachable is still true.
HealthReply HealthCheck(const HealthInputs& in) {
    auto unhealthy = [](const QString& why) { return HealthReply{503, (why + u'\n').toUtf8()}; };
    if (in.stopping) return unhealthy(QStringLiteral("stopping: the server takes no new terminals"));
    if (!in.listening) return unhealthy(QStringLiteral("not listening for terminals"));
    if (!in.databaseProblem.isEmpty()) return unhealthy(QStringLiteral("database not reachable: ") + in.databaseProblem);
    if (!in.databaseReachable) return unhealthy(QStringLiteral("database not reachable"));
    return {200, QStringLiteral("ok: listening on port %1, database reachable\n").arg(in.port).toUtf8()};
}

// The first source that holds something wins: the bearer header, then X-Status-Token, then the
// query. A wrong bearer token is therefore not made good by a right one in the query.
QString OfferedStatusToken(const QByteArray& authorization, const QByteArray& tokenHeader, const QString& queryToken) {
    const QByteArray auth = authorization.trimmed();
    static const QByteArray bearer("bearer ");
    // "BEARER  abc" matches, since its first seven bytes are compared in lower case, and gives
    // "abc". A bare "Bearer" is six bytes after trimming, so it fails the length test and the next
    // source is tried, as it is for another scheme such as Basic.
    if (auth.size() > bearer.size() && auth.left(bearer.size()).toLower() == bearer)
        return QString::fromUtf8(auth.mid(bearer.size()).trimmed());
    if (!tokenHeader.trimmed().isEmpty()) return QString::fromUtf8(tokenHeader.trimmed());
    return queryToken;
}

// An empty expected token matches nothing, not even an empty offer. That a page without a token is
// open to all is decided in Impl::admitted() before this is called.
bool StatusTokenMatches(const QString& expected, const QString& offered) {
    if (expected.isEmpty()) return false;
    // Equal-length digests: the compare below takes the same time whatever was offered.
    const QByteArray a = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(offered.toUtf8(), QCryptographicHash::Sha256);
    unsigned char diff = 0;
    // Collects the differing bits of all 32 bytes instead of stopping at the first difference:
    // 0x41 against 0x43 adds 0x02, and no later byte can clear it. Both digests are SHA-256, so
    // the size of a fits b as well.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Figures that are not known or do not apply, such as a problem text or a schema cycle, come out
// as null, so a reader can tell them from an empty value. The qint64 casts name the QJsonValue
// constructor to use, which other integer types could leave ambiguous.
QByteArray StatusJson(const StatusFigures& f) {
    // Stays empty until a schema cycle has been seen; the database part below then puts null in
    // its place.
    QJsonObject schema;
    if (f.schemaCycleSeen)
        schema = {{"finished", isoTime(f.schemaCycleAt)},
                  {"reachable", f.schemaCycleReachable},
                  {"duration_ms", qint64(f.schemaCycleMs)},
                  {"cycles", qint64(f.schemaCycles)}};
    QJsonArray commands;
    for (const auto& c : f.commands)
        commands.append(QJsonObject{{"family", c.name}, {"last_minute", qint64(c.lastMinute)}, {"total", qint64(c.total)}});
    QJsonArray terminals;
    for (const TerminalRow& t : f.terminals)
        terminals.append(QJsonObject{{"id", t.id},
                                     {"prefix", t.prefix},
                                     {"staff_code", t.staffCode},
                                     {"staff_name", t.staffName},
                                     {"last_login", isoTime(t.lastIn)},
                                     {"last_logout", isoTime(t.lastOut)},
                                     {"logged_in", loggedIn(t)}});
    QJsonArray errors;
    for (const auto& e : f.errors) errors.append(QJsonObject{{"time", isoTime(e.time)}, {"text", e.text}});
    // QJsonObject keeps its keys sorted, so the order written here is for the reader of the code
    // and not the order of the output.
    QJsonObject o{
        {"version", f.version},
        {"started", isoTime(f.startedAt)},
        {"now", isoTime(f.now)},
        {"uptime_seconds", qint64(f.startedAt.secsTo(f.now))},
        {"database",
         QJsonObject{{"reachable", f.databaseReachable},
                     {"state", f.databaseState},
                     {"engine", f.engine},
                     {"database", f.database},
                     {"problem", f.databaseProblem.isEmpty() ? QJsonValue() : QJsonValue(f.databaseProblem)},
                     {"last_schema_cycle", f.schemaCycleSeen ? QJsonValue(schema) : QJsonValue()}}},
        {"listener",
         QJsonObject{{"listening", f.listening},
                     {"port", f.port},
                     {"running_exchanges", f.runningExchanges},
                     {"open_connections", f.openConnections},
                     {"max_exchanges", f.maxExchanges},
                     {"max_connections", f.maxConnections}}},
        {"commands", commands},
        {"terminals", terminals},
        {"terminal_count", qint64(f.terminalCount)},
        {"terminals_error", f.terminalsError.isEmpty() ? QJsonValue() : QJsonValue(f.terminalsError)},
        {"recent_errors", errors},
        {"error_count", qint64(f.errorCount)},
        {"schema_probe_misses", qint64(f.probeMissCount)},
        {"log_terminal_lines_stopped", f.logLinesStopped.isEmpty() ? QJsonValue() : QJsonValue(f.logLinesStopped)},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Figures that are not known are left out instead of being sent as 0, so a graph shows a gap and
// not a false value. This holds for the last schema cycle before one has finished and for the
// terminals when the database could not be read.
QByteArray StatusMetrics(const StatusFigures& f) {
    Metrics m;
    m.family("zldr_info", "gauge", "The server's version.");
    // The value is a constant 1; the version travels in the label, as a sample's value can only be
    // a number.
    m.sample("zldr_info", 1, "version=\"" + labelValue(f.version) + '"');
    m.gauge("zldr_start_time_seconds", "When the server started, in seconds since the epoch.",
            double(f.startedAt.toSecsSinceEpoch()));
    m.gauge("zldr_database_reachable", "1 while the last schema cycle reached the database.", f.databaseReachable);
    m.family("zldr_schema_cycles_total", "counter", "Schema cycles finished since start.");
    m.sample("zldr_schema_cycles_total", double(f.schemaCycles));
    if (f.schemaCycleSeen) {
        m.gauge("zldr_schema_last_cycle_timestamp_seconds", "When the last schema cycle finished.",
                double(f.schemaCycleAt.toSecsSinceEpoch()));
        // Prometheus durations are in seconds: a cycle of 1500 ms is sent as 1.5.
        m.gauge("zldr_schema_last_cycle_duration_seconds", "How long the last schema cycle took.",
                double(f.schemaCycleMs) / 1000.0);
    }
    m.gauge("zldr_listener_open", "1 while the terminal listener is open.", f.listening);
    m.gauge("zldr_running_exchanges", "Terminal commands running now.", f.runningExchanges);
    m.gauge("zldr_open_connections", "Terminal connections open now.", f.openConnections);
    m.gauge("zldr_max_exchanges", "Terminal commands that may run at once.", f.maxExchanges);
    m.gauge("zldr_max_connections", "Terminal connections that may be open at once.", f.maxConnections);
    m.family("zldr_commands_total", "counter", "Terminal commands since start, by command family.");
    // Families with no commands yet are sent too, as 0, so their counters exist before the first
    // command and its increase can be seen. The HTML table leaves them out.
    for (const auto& c : f.commands)
        m.sample("zldr_commands_total", double(c.total), "family=\"" + labelValue(c.name) + '"');
    m.family("zldr_commands_last_minute", "gauge", "Terminal commands in the last 60 seconds, by command family.");
    for (const auto& c : f.commands)
        m.sample("zldr_commands_last_minute", double(c.lastMinute), "family=\"" + labelValue(c.name) + '"');
    // An empty terminal list can also mean that nobody asked or that the query failed. Both tests
    // are needed before a zero may be reported as a count.
    if (f.terminalsError.isEmpty() && f.databaseReachable) {
        int in = 0;
        for (const TerminalRow& t : f.terminals) in += loggedIn(t) ? 1 : 0;
        m.gauge("zldr_terminals", "Terminals known in DEV.", double(f.terminalCount));
        m.gauge("zldr_terminals_logged_in", "Terminals whose last staff log-in has no log-out after it.", in);
    }
    m.family("zldr_log_errors_total", "counter", "Error lines written to the log since start.");
    m.sample("zldr_log_errors_total", double(f.errorCount));
    m.family("zldr_schema_probe_misses_total", "counter",
             "Schema probes that found their table or column not there yet, since start; logged like errors but "
             "counted apart: a new database is built that way.");
    m.sample("zldr_schema_probe_misses_total", double(f.probeMissCount));
    m.gauge("zldr_log_terminal_lines_stopped", "1 while terminal lines are left out of the log (low disk space).",
            !f.logLinesStopped.isEmpty());
    return m.text();
}

// Builds the page as one string. The texts taken from the figures pass through h(), directly or in
// row(), because staff names, error texts and log lines can hold < or &. A new text value has to
// do the same.
QByteArray StatusHtml(const StatusFigures& f) {
    auto h = [](const QString& s) { return s.toHtmlEscaped(); };
    // The three values go in with one arg() call, which replaces all markers in a single pass.
    // Chained calls would search the inserted text again, and a value that holds "%3" would be
    // filled in by mistake. The id goes in unescaped and has to be a literal.
    auto row = [&](const QString& id, const QString& label, const QString& value) {
        return QStringLiteral("<tr><th>%1</th><td id=\"%2\">%3</td></tr>\n").arg(h(label), id, h(value));
    };
    QString s;
    // The styles stand inside the page because the Content-Security-Policy sent by open() allows
    // inline styles and nothing else. A script, an image or an external style sheet added here
    // would be blocked by the browser until that header is changed.
    s += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"10\">\n"
        "<title>Zeldar terminal server</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1.5em;color:#222}h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.5em}\n"
        "table{border-collapse:collapse}th,td{border:1px solid #ccc;padding:.25em .6em;text-align:left}\n"
        "th{background:#f3f3f3}.ok{color:#176b2c;font-weight:bold}.bad{color:#a31515;font-weight:bold}\n"
        "td.num{text-align:right}\n</style></head><body>\n");
    s += QStringLiteral("<h1>Zeldar terminal server %1</h1>\n").arg(h(f.version));
    s += QStringLiteral("<p>Updated %1; the page refreshes every 10 seconds. The same figures: "
                        "<a href=\"/status\">/status</a> (JSON), <a href=\"/metrics\">/metrics</a> (Prometheus).</p>\n")
             .arg(h(shownTime(f.now)));

    s += QStringLiteral("<h2>Server</h2>\n<table>\n");
    s += row("started", "Started", shownTime(f.startedAt));
    s += QStringLiteral("<tr><th>Database</th><td id=\"database\" class=\"%1\">%2</td></tr>\n")
             .arg(f.databaseReachable ? "ok" : "bad", h(f.databaseReachable ? "reachable" : "not reachable"));
    if (!f.databaseProblem.isEmpty())
        s += QStringLiteral("<tr><th>Problem</th><td id=\"database-problem\" class=\"bad\">%1</td></tr>\n")
                 .arg(h(f.databaseProblem));
    s += row("database-state", "State line", f.databaseState);
    // With SQLite the database is the file, with SQL Server its name. When no connection is set up
    // both are empty, and so is the cell.
    s += row("database-engine", "Engine", f.engine + (f.database.isEmpty() ? QString() : ", " + f.database));
    // Reads like "<time>, YES, 120 ms (42 cycles)". The numbers are put in by later arg() calls,
    // which is fine here as neither the time nor YES or NO can hold a % marker.
    s += row("schema-cycle", "Last schema cycle",
             f.schemaCycleSeen ? QStringLiteral("%1, %2, %3 ms (%4 cycles)")
                                     .arg(shownTime(f.schemaCycleAt),
                                          f.schemaCycleReachable ? QStringLiteral("YES") : QStringLiteral("NO"))
                                     .arg(f.schemaCycleMs)
                                     .arg(f.schemaCycles)
                               : QStringLiteral("none yet"));
    s += row("listener", "Terminal listener",
             f.listening ? QStringLiteral("open on port %1").arg(f.port) : QStringLiteral("closed"));
    s += row("running-exchanges", "Running exchanges", QStringLiteral("%1 of %2").arg(f.runningExchanges).arg(f.maxExchanges));
    s += row("open-connections", "Open connections",
             QStringLiteral("%1 of %2").arg(f.openConnections).arg(f.maxConnections));
    if (!f.logLinesStopped.isEmpty())
        s += QStringLiteral("<tr><th>Log</th><td id=\"log-stopped\" class=\"bad\">%1</td></tr>\n").arg(h(f.logLinesStopped));
    s += QStringLiteral("</table>\n");

    s += QStringLiteral("<h2>Commands</h2>\n<table id=\"commands\">\n<tr><th>Family</th><th>Last minute</th><th>Since start</th></tr>\n");
    for (const auto& c : f.commands) {
        // Keeps the table short; the JSON and the metrics list the unused families as well.
        if (c.total == 0) continue;
        s += QStringLiteral("<tr><td>%1</td><td class=\"num\">%2</td><td class=\"num\">%3</td></tr>\n")
                 .arg(h(c.name))
                 .arg(c.lastMinute)
                 .arg(c.total);
    }
    s += QStringLiteral("</table>\n");

    s += QStringLiteral("<h2>Terminals (%1)</h2>\n").arg(f.terminalCount);
    // An error text wins over the general line. Without either, an empty table means that no
    // terminal was found; figures() does not query at all while the database is marked
    // unreachable, so that case has to be told apart here.
    if (!f.terminalsError.isEmpty())
        s += QStringLiteral("<p class=\"bad\" id=\"terminals-error\">%1</p>\n").arg(h(f.terminalsError));
    else if (!f.databaseReachable)
        s += QStringLiteral("<p id=\"terminals-error\">The database is not reachable.</p>\n");
    s += QStringLiteral("<table id=\"terminals\">\n<tr><th>Device</th><th>Prefix</th><th>Staff</th>"
                        "<th>Last log-in</th><th>Last log-out</th></tr>\n");
    for (const TerminalRow& t : f.terminals) {
        // A code without a name leaves a space at the end, which trimmed() removes below.
        const QString staff = t.staffCode.isEmpty() ? t.staffName : t.staffCode + " " + t.staffName;
        s += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n")
                 .arg(h(t.id), h(t.prefix), h(staff.trimmed()), h(shownTime(t.lastIn)), h(shownTime(t.lastOut)));
    }
    s += QStringLiteral("</table>\n");

    s += QStringLiteral("<h2>Last errors in the log (%1 since start)</h2>\n").arg(f.errorCount);
    if (f.probeMissCount > 0)
        s += QStringLiteral("<p id=\"probe-misses\">Not counted: %1 schema probes of tables and columns that were "
                            "not there yet (logged as “Ошибка обновления”: a new database is built that way).</p>\n")
                 .arg(f.probeMissCount);
    s += QStringLiteral("<table id=\"errors\">\n<tr><th>Time</th><th>Line</th></tr>\n");
    // Walks the list backwards, so the entry that the log returned last stands at the top; the
    // JSON keeps the log's own order.
    for (auto it = f.errors.rbegin(); it != f.errors.rend(); ++it)
        s += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>\n").arg(h(shownTime(it->time)), h(it->text));
    s += QStringLiteral("</table>\n</body></html>\n");
    return s.toUtf8();
}

// What the two threads share. The sources, start time, version and token are set before the thread
// starts and not changed afterwards, so they are read without a lock. databaseState is written and
// read under stateMutex. The server pointer is touched on the page's thread alone. The service is
// referred to and not owned, so it has to outlive the page.
struct StatusPage::Impl {
    StatusSources sources;
    QDateTime startedAt;
    QString version;
    QString token;  // never logged, never shown
    Mutex stateMutex;
    QString databaseState GUARDED_BY(stateMutex);  // set from the main thread
    QThread thread;
    QObject* anchor = nullptr;      // lives on the page's thread
    QHttpServer* server = nullptr;  // created and destroyed there

    Impl(StatusSources s, QDateTime start, QString v, QString t)
        : sources(std::move(s)), startedAt(std::move(start)), version(std::move(v)), token(std::move(t)) {}

    // Without a configured token any request passes. The query value is fully decoded first, so a
    // token typed as a%2Bb in the address is compared as a+b.
    bool admitted(const QHttpServerRequest& request) const {
        if (token.isEmpty()) return true;
        return StatusTokenMatches(token, OfferedStatusToken(request.value("Authorization"), request.value("X-Status-Token"),
                                                            request.query().queryItemValue(QStringLiteral("token"),
                                                                                           QUrl::FullyDecoded)));
    }
};

// Starts the thread but opens no port; that is left to open(). QThread's default run() is an event
// loop, and it carries out what is later sent to the anchor.
StatusPage::StatusPage(StatusSources sources, QDateTime startedAt, QString version, QString token)
    : impl_(std::make_unique<Impl>(std::move(sources), std::move(startedAt), std::move(version), std::move(token))) {
    impl_->thread.setObjectName(QStringLiteral("status page"));
    impl_->thread.start();
    // The anchor gives invokeMethod an object on the page's thread to aim at. It is made without a
    // parent, since moveToThread() refuses an object that has one.
    impl_->anchor = new QObject;
    impl_->anchor->moveToThread(&impl_->thread);
}

StatusPage::~StatusPage() {
    // The order matters. The server has to be deleted on the thread it lives on, and the blocking
    // call needs a running event loop, so it comes before quit(); the other way round it would
    // wait forever. No handler can be running once the call returns, as handlers use the same
    // thread. If open() failed or was not called, the pointer is null and the delete does nothing.
    // Destroying the page from its own thread would deadlock.
    QMetaObject::invokeMethod(
        impl_->anchor,
        [this] {
            delete impl_->server;
            impl_->server = nullptr;
            impl_->anchor->deleteLater();
        },
        Qt::BlockingQueuedConnection);
    impl_->thread.quit();
    impl_->thread.wait();
}

// Called while requests may be reading the text; the lock is held for the assignment alone. The
// new text appears with the next request.
void StatusPage::setDatabaseState(const QString& text) {
    MutexLock lock(impl_->stateMutex);
    impl_->databaseState = text;
}

// Runs anew for a request, on the page's thread. The values are read one after the other while the
// server works on, so they are no single snapshot: the running exchanges and the open connections
// can belong to slightly different moments.
StatusFigures StatusPage::figures() {
    StatusFigures f;
    f.version = impl_->version;
    f.startedAt = impl_->startedAt;
    f.now = QDateTime::currentDateTime();
    const TServiceZLDRServer& s = impl_->sources.service;
    f.databaseReachable = s.databaseAvailable.load();
    {
        MutexLock lock(impl_->stateMutex);
        f.databaseState = impl_->databaseState;
    }
    // Without a connection the engine and database names stay empty. A problem text can come from
    // the SQLite branch alone, which looks at the database file; for SQL Server it stays empty and
    // the reachable flag has to do.
    if (const auto info = CurrentConnection()) {
        if (info->engine == db::Engine::Sqlite) {
            f.engine = QStringLiteral("SQLite");
            f.database = info->sqliteFile;
            f.databaseProblem = db::DatabaseFileProblem(info->sqliteFile);
        } else {
            f.engine = QStringLiteral("SQL Server");
            f.database = info->databaseName.trimmed();
        }
    }
    // There may be no worker, or a worker without a finished cycle. Either way schemaCycleSeen
    // stays false and the renderers show null, "none yet" or no sample.
    if (const auto cycle = impl_->sources.worker ? impl_->sources.worker->lastCycle() : std::nullopt) {
        f.schemaCycleSeen = true;
        f.schemaCycleAt = cycle->finishedAt;
        f.schemaCycleReachable = cycle->reachable;
        f.schemaCycleMs = cycle->durationMs;
        f.schemaCycles = cycle->cycles;
    }
    f.listening = s.TCPServer.active();
    f.port = s.TCPServer.boundPort();
    f.runningExchanges = s.TCPServer.runningExchanges();
    f.openConnections = s.TCPServer.openConnections();
    f.maxExchanges = s.TCPServer.maxExchanges();
    f.maxConnections = s.TCPServer.maxConnections();
    for (const FamilyCount& c : CommandCounts()) f.commands.push_back({c.family, c.total, c.lastMinute});
    // Asked only while the database is marked available, so that a page for a database known to be
    // down comes at once and not after the connection timeout.
    if (f.databaseReachable) readTerminals(f);
    const LogRecord& log = impl_->sources.log;
    for (const LoggedError& e : log.recentErrors()) f.errors.push_back({e.time, e.text});
    f.errorCount = log.errorCount();
    f.probeMissCount = log.probeMissCount();
    f.logLinesStopped = log.exchangeLinesStopped();
    return f;
}

// Cheap enough for frequent probes: it reads flags and, for SQLite, checks the file, but opens no
// connection and runs no query.
HealthReply StatusPage::health() const {
    const TServiceZLDRServer& s = impl_->sources.service;
    HealthInputs in;
    // Either flag alone makes the check fail. stopRequested, which may be null, can be raised
    // while stopFlag is still down, so a balancer turns away while terminals are still being
    // served.
    in.stopping = s.stopFlag.load() || (impl_->sources.stopRequested && impl_->sources.stopRequested->load());
    in.listening = s.TCPServer.active();
    in.port = s.TCPServer.boundPort();
    in.databaseReachable = s.databaseAvailable.load();
    if (const auto info = CurrentConnection(); info && info->engine == db::Engine::Sqlite)
        in.databaseProblem = db::DatabaseFileProblem(info->sqliteFile);
    return HealthCheck(in);
}

// Returns the port in use, which for port 0 is the one the system picked. The work is done on the
// page's thread while the caller waits, so the lambda can fill bound and error by reference. It
// must not be called from the page's own thread, where the wait would never end.
Result<int> StatusPage::open(const QHostAddress& address, int port) {
    int bound = 0;
    QString error;
    QMetaObject::invokeMethod(
        impl_->anchor,
        [&] {
            // Made here and not in the constructor, because a QObject belongs to the thread that
            // creates it, and the requests are to be handled by this thread's loop.
            auto* server = new QHttpServer;
            // The figures are out of date at once, hence no-store. The lambda holds no state, so
            // the handlers below can keep copies of it after open() has returned.
            auto respond = [](const QByteArray& type, QByteArray body) {
                QHttpServerResponse r(type, std::move(body));
                r.setHeader("Cache-Control", "no-store");
                r.setHeader("X-Content-Type-Options", "nosniff");
                r.setHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
                return r;
            };
            auto refused = [respond] {
                QHttpServerResponse r = respond("text/plain; charset=utf-8",
                                                "the status page needs its token: \"Authorization: Bearer <token>\", "
                                                "\"X-Status-Token: <token>\" or \"?token=<token>\"\n");
                // The status of a response is fixed when it is made, so the type and body move
                // into a second one made with 401, whose headers are set here. WWW-Authenticate
                // names the scheme the client should use.
                QHttpServerResponse out(r.mimeType(), r.data(), QHttpServerResponse::StatusCode::Unauthorized);
                out.setHeaders({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"WWW-Authenticate", "Bearer realm=\"zldrserver status\""}});
                return out;
            };
            // Every page but the health check: the figures only for a request with the token.
            auto page = [this, respond, refused](const QByteArray& type, auto render) {
                // Wraps a renderer as a route handler. The token is tested before render() runs,
                // so a refused request costs no database query. The captures are copies because
                // the handler outlives this call; this stays valid as the destructor deletes the
                // server before Impl goes.
                return [this, respond, refused, type, render](const QHttpServerRequest& request) {
                    if (!impl_->admitted(request)) return refused();
                    return respond(type, render());
                };
            };
            // Requests are handled one at a time on this thread, so the short database timeouts
            // also keep /health from waiting long behind a page.
            server->route(QStringLiteral("/"), QHttpServerRequest::Method::Get,
                          page("text/html; charset=utf-8", [this] { return StatusHtml(figures()); }));
            server->route(QStringLiteral("/status"), QHttpServerRequest::Method::Get,
                          page("application/json", [this] { return StatusJson(figures()); }));
            server->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
                          page("text/plain; version=0.0.4; charset=utf-8", [this] { return StatusMetrics(figures()); }));
            // Takes no token, and HEAD as well as GET, so that a balancer can probe it without
            // being given the secret.
            server->route(QStringLiteral("/health"), QHttpServerRequest::Method::Get | QHttpServerRequest::Method::Head,
                          [this, respond] {
                              const HealthReply h = health();
                              const QHttpServerResponse r = respond("text/plain; charset=utf-8", h.body);
                              // HealthCheck returns 200 or 503, so whatever is not 200 can be sent
                              // as ServiceUnavailable. As with the refusal above, the status needs
                              // a second response.
                              QHttpServerResponse out(r.mimeType(), r.data(),
                                                      h.status == 200 ? QHttpServerResponse::StatusCode::Ok
                                                                      : QHttpServerResponse::StatusCode::ServiceUnavailable);
                              out.setHeaders({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
                              return out;
                          });
            // Not even whether a path exists is told without the token.
            server->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                // Requests that match no route land here, also a known path with another method,
                // such as a POST to "/". The answer goes through the responder, as this handler
                // returns nothing.
                if (impl_->admitted(request)) {
                    responder.write("not found\n",
                                    {{"Content-Type", "text/plain; charset=utf-8"},
                                     {"Cache-Control", "no-store"},
                                     {"X-Content-Type-Options", "nosniff"}},
                                    QHttpServerResponder::StatusCode::NotFound);
                    return;
                }
                responder.write("the status page needs its token\n",
                                {{"Content-Type", "text/plain; charset=utf-8"},
                                 {"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"WWW-Authenticate", "Bearer realm=\"zldrserver status\""}},
                                QHttpServerResponder::StatusCode::Unauthorized);
            });
            // A child of the server, so deleting the server after a failed listen frees both. It
            // has to listen before bind(), and the error text has to be copied before the delete
            // takes the socket away.
            auto* tcp = new QTcpServer(server);
            if (!tcp->listen(address, quint16(port))) {
                error = tcp->errorString();
                delete server;
                return;
            }
            server->bind(tcp);
            bound = tcp->serverPort();
            // Stored as the last step: after a failure the pointer stays null and the destructor
            // has nothing to delete.
            impl_->server = server;
        },
        Qt::BlockingQueuedConnection);
    // A listening socket never has port 0, so 0 can stand for "not opened".
    if (bound == 0) return Status::io(error);
    return bound;
}

namespace {

// STATUS_TOKEN as the page compares it. A value typed in clear is stored back protected,
// as the database password is; the token itself is never written to the log.
Result<QString> StatusTokenFromSettings() {
    // Has three outcomes: an empty text when no token is set, the token in clear, or an error. The
    // caller opens the page in the first two cases and not in the third.
    const QString stored = ReadMainSetting(kStatusTokenKey).trimmed();
    if (stored.isEmpty()) return QString();
    Result<QString> token = OpenStoredSecret(stored);
    if (!token) return Status::refused(QStringLiteral("the stored token cannot be read on this machine (%1)")
                                           .arg(token.message()));
    // A blank token is an error and not the unset case above. Taken as unset, it would open the
    // page to everyone although a token had been configured.
    if (token->trimmed().isEmpty()) return Status::refused(QStringLiteral("the stored token is empty"));
    if (token->size() < kStatusTokenAdvisedLength)
        TheLog().write(QStringLiteral("%1 короче %2 знаков: его легче подобрать")
                           .arg(kStatusTokenKey)
                           .arg(kStatusTokenAdvisedLength));
    if (!IsProtected(stored)) {
        // Status comes from whichever step failed, the protecting or the writing. A failure is
        // logged and goes no further: the token is still used for this start.
        const Result<QString> protectedForm = ProtectedForm(*token);
        const Status written = protectedForm ? WriteMainSetting(kStatusTokenKey, *protectedForm) : protectedForm.status();
        TheLog().write(written ? QStringLiteral("%1 в настройках сохранён в защищённом виде").arg(kStatusTokenKey)
                               : QStringLiteral("%1 в настройках не удалось сохранить в защищённом виде: %2")
                                     .arg(kStatusTokenKey, written.message()));
    }
    return token;
}

}  // namespace

// Null means no page, for two reasons: an empty port setting, which is passed over in silence, or
// a failure, which is reported. The settings are checked before the page is made, so a bad value
// starts no thread and takes no port.
std::unique_ptr<StatusPage> OpenStatusPageFromSettings(StatusSources sources, QDateTime startedAt, QString version,
                                                       const QString& databaseState) {
    const QString portText = ReadMainSetting(kStatusPortKey).trimmed();
    if (portText.isEmpty()) return nullptr;
    const QString addressText = ReadMainSetting(kStatusAddressKey, kDefaultStatusAddress).trimmed();
    // Reports to the log and to standard error, then gives the null that the caller returns.
    auto fail = [](const QString& why) {
        TheLog().write("Страница состояния не открыта: " + why);
        std::fprintf(stderr, "%s\n", (BaseName() + ": no status page: " + why).toLocal8Bit().constData());
        return nullptr;
    };
    bool ok = false;
    const int port = portText.toInt(&ok);
    // The range has to be tested here because open() narrows the port to 16 bits: 70000 would
    // quietly become 4464.
    if (!ok || port < 1 || port > 65535) return fail(QStringLiteral("%1=%2 is not a port number").arg(kStatusPortKey, portText));
    // QHostAddress reads numeric addresses and looks up no names. "localhost" is turned into the
    // IPv4 loopback address by hand; any other name gives a null address and is refused below.
    const QHostAddress address = addressText.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                     ? QHostAddress(QHostAddress::LocalHost)
                                     : QHostAddress(addressText);
    if (address.isNull())
        return fail(QStringLiteral("%1=%2 is not an IP address").arg(kStatusAddressKey, addressText));
    const Result<QString> token = StatusTokenFromSettings();
    // Without the token it was given, the page would show its figures to anyone.
    if (!token) return fail(QStringLiteral("%1: %2").arg(kStatusTokenKey, token.message()));
    if (token->isEmpty() && !address.isLoopback())
        TheLog().write(QStringLiteral("Страница состояния без %1 открыта не только на loopback (%2): её данные видны "
                                      "всем, кто достигает этот порт")
                           .arg(kStatusTokenKey, address.toString()));
    auto page = std::make_unique<StatusPage>(std::move(sources), std::move(startedAt), std::move(version), *token);
    // Set before the port opens, so the first request already finds a state text.
    page->setDatabaseState(databaseState);
    const Result<int> opened = page->open(address, port);
    // Leaving here destroys the page, which ends its thread.
    if (!opened) return fail(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(opened.message()));
    // An IPv6 address goes in brackets, since its own colons would otherwise run into the one
    // before the port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                               : address.toString();
    const QString url = QStringLiteral("http://%1:%2/").arg(host).arg(*opened);
    TheLog().write("Страница состояния открыта: " + url);
    std::printf("%s\n", (BaseName() + ": status page on " + url).toLocal8Bit().constData());
    // Standard output to a pipe or the journal is buffered in blocks; without the flush the line
    // could stay unseen while the server runs.
    std::fflush(stdout);
    return page;
}

}  // namespace zldr
