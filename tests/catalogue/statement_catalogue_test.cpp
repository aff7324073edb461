// The statement catalogue: every statement of every family, in both dialects. Each SQLite
// text is prepared against a database built by the real schema schedule, each SQL Server
// text is parsed by sqlfluff's T-SQL grammar, the two texts of a pair take the same
// number of '?' values (or, written with named ":NAME" parameters, the same names and no
// '?'), and no two statements of a family share a name. Every problem of the whole
// catalogue is collected and reported at once.

#include "app/check_database.h"
#include "app/demo_data.h"
#include "app/status_page.h"
#include "db/named_params.h"
#include "db/sqlite_support.h"
#include "handlers/install.h"
#include "protocol/warehouse_mode.h"
#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "support/schema_support.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

using namespace zldr;

namespace {

// ---- what sqlfluff 1.4.5 cannot parse
//
// SQL Server texts matching one of these patterns are not given to sqlfluff. Each is a
// form SQL Server accepts and the program really uses; its example is the smallest text
// showing that sqlfluff 1.4.5 cannot parse the form. The catalogue test runs the examples
// too, so an entry whose form sqlfluff has learnt, or that no statement uses any more, is
// reported for removal.
struct TsqlGap {
    QRegularExpression pattern;
    const char* example;
    const char* why;
};
const std::vector<TsqlGap>& TsqlGaps() {
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    static const std::vector<TsqlGap> gaps = {
        {QRegularExpression(QStringLiteral(R"(\bCREATE\s+OR\s+ALTER\s+TRIGGER\b)"), ci),
         "CREATE OR ALTER TRIGGER tr ON t AFTER UPDATE AS SET NOCOUNT ON;",
         "CREATE OR ALTER is known for procedures, not for triggers (CREATE TRIGGER parses)"},
        {QRegularExpression(QStringLiteral(R"(\[[^\]\[\r\n]*\[)")), "SELECT [a[b] FROM t;",
         "a bracketed name holding '[' (a key named FK_[...) fails in the lexer"},
        {QRegularExpression(QStringLiteral(R"((?:^|;)\s*ALTER\s+TABLE\s+\S+\s+ADD\s+(?:[^(),;]|\([^()]*\))*,)"), ci),
         "ALTER TABLE t ADD a int, b int;", "ALTER TABLE ... ADD with several column definitions"},
        {QRegularExpression(QStringLiteral(R"(\bSET\s+LOCK_TIMEOUT\b)"), ci), "SET LOCK_TIMEOUT 5000;",
         "LOCK_TIMEOUT is not among the SET options it knows (SET NOEXEC, SET PARSEONLY parse)"},
    };
    return gaps;
}

QString gapName(const TsqlGap& g) {
    return QStringLiteral("T-SQL gap \"%1\" (%2)").arg(QString::fromUtf8(g.example), QString::fromUtf8(g.why));
}

QString describe(const db::CatalogueEntry& e) { return e.family + QStringLiteral(" / ") + e.name; }

QString problem(const db::CatalogueEntry& e, const QString& what, const QString& text) {
    return describe(e) + QStringLiteral(": ") + what + QStringLiteral("\n    ") +
           QString(text).replace(u'\r', u'\n').replace(QStringLiteral("\n"), QStringLiteral("\n    "));
}

// ---- names

QStringList checkNames(const db::StatementList& all) {
    QHash<QString, int> seen;
    for (const db::CatalogueEntry& e : all) ++seen[e.family + u'\n' + e.name];
    QStringList problems;
    QSet<QString> reported;
    for (const db::CatalogueEntry& e : all) {
        const QString key = e.family + u'\n' + e.name;
        if (seen.value(key) > 1 && !reported.contains(key)) {
            reported.insert(key);
            problems << describe(e) + QStringLiteral(": %1 statements of the family have this name").arg(seen.value(key));
        }
    }
    return problems;
}

// ---- placeholders

// The text with its ODBC '?' placeholders written @p1, @p2, ... and its named ones :NAME
// written @NAME, for a T-SQL parser; the same scan as the program's, so literals, quoted
// names and comments keep theirs.
QString tsqlParameters(const QString& s) {
    const db::PositionalText positional = db::ToPositional(s);
    const QString& text = positional.text;
    QString out;
    int n = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (const qsizetype after = db::SkipQuoted(text, i); after != i) {
            out += QStringView(text).mid(i, after - i);
            i = after;
            continue;
        }
        if (text[i] == u'?') {
            // A text that mixes both forms is reported by the placeholder check.
            out += u'@' + (n < positional.names.size() ? positional.names[n] : QStringLiteral("p") + QString::number(n + 1));
            ++n;
        } else {
            out += text[i];
        }
        ++i;
    }
    return out;
}

// The names of a text's named parameters, each once, sorted.
QStringList parameterNames(const QString& text) {
    QStringList names = db::ToPositional(text).names;
    names.removeDuplicates();
    names.sort();
    return names;
}

QStringList checkPlaceholders(const db::StatementList& all) {
    QStringList problems;
    for (const db::CatalogueEntry& e : all) {
        const QString both = e.sql.mssql + QStringLiteral("\n-- SQLite:\n") + e.sql.sqlite.value_or(QString());
        QStringList texts;
        if (!e.sql.mssql.isEmpty()) texts << e.sql.mssql;
        if (e.sql.sqlite) texts << *e.sql.sqlite;
        bool named = false, mixed = false;
        for (const QString& t : texts) {
            if (parameterNames(t).isEmpty()) continue;
            named = true;
            mixed = mixed || db::CountPlaceholders(t) > 0;
        }
        if (mixed) {
            problems << problem(e, QStringLiteral("named and '?' parameters in one text"), both);
            continue;
        }
        if (texts.size() < 2) continue;
        if (named) {
            const QStringList ms = parameterNames(e.sql.mssql), lite = parameterNames(*e.sql.sqlite);
            if (ms != lite)
                problems << problem(e, QStringLiteral("parameters %1 on SQL Server, %2 on SQLite")
                                           .arg(ms.join(u' '), lite.join(u' ')), both);
            continue;
        }
        const int ms = db::CountPlaceholders(e.sql.mssql);
        const int lite = db::CountPlaceholders(*e.sql.sqlite);
        if (ms != lite)
            problems << problem(e, QStringLiteral("%1 placeholders on SQL Server, %2 on SQLite").arg(ms).arg(lite), both);
    }
    return problems;
}

// ---- SQLite: a database built by the real schedule

// Runs the main schedule on a new file until a cycle leaves the schema as it found it.
// Returns what went wrong, or nothing.
QString BuildSchema(const QString& file) {
    const db::ConnectionInfo info = zldr::test::sqliteFileInfo(file);
    QStringList log, states;
    schema::SchemaWorker worker(std::make_unique<schema::DbStatementExecutor>(info), schema::MainSchedule(),
                                schema::WorkerNotices{[&](const QString& l) { log << l; },
                                                      [&](const QString& s) { states << s; }});
    worker.setSleeper([](std::chrono::milliseconds) {});
    auto snapshot = [&] {
        QStringList objects;
        for (const auto& row : worker.executor().lookup(QStringLiteral(
                 "select type, name, ifnull(sql, '') from sqlite_master order by type, name")).rows)
            objects << row.at(0).toString() + u' ' + row.at(1).toString() + u' ' + row.at(2).toString();
        return objects;
    };
    QStringList before;
    for (int cycle = 1; cycle <= 5; ++cycle) {
        worker.runCycle();
        if (states.value(states.size() - 1) != QLatin1String("YES"))
            return QStringLiteral("the schema worker could not reach the database:\n") + log.join(u'\n');
        QStringList after = snapshot();
        if (after == before) return {};
        before = std::move(after);
    }
    return QStringLiteral("the schema still changes after 5 cycles:\n") + log.join(u'\n');
}

// Skips blanks and comments from pos on.
qsizetype skipBlank(const QString& s, qsizetype pos) {
    while (pos < s.size()) {
        if (s[pos].isSpace()) {
            ++pos;
        } else if (s.mid(pos, 2) == QLatin1String("--")) {
            const qsizetype end = s.indexOf(u'\n', pos);
            pos = end < 0 ? s.size() : end + 1;
        } else if (s.mid(pos, 2) == QLatin1String("/*")) {
            const qsizetype end = s.indexOf(QLatin1String("*/"), pos + 2);
            pos = end < 0 ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

// How schema texts are judged, since they run against a database that already holds the
// schema they make:
// - Every piece is prepared in the order of its text, inside a savepoint that is rolled
//   back after the text; a CREATE, DROP or ALTER piece is also run there, so a later piece
//   sees what an earlier one made or removed (DROP TRIGGER IF EXISTS x; CREATE TRIGGER x).
// - A CREATE of an object the database already has (with or without IF NOT EXISTS) is
//   prepared after that object is dropped, so its body, columns and keys are checked in
//   full rather than stopped at "already exists". A new trigger is then compiled by
//   preparing an insert, an update of every column and a delete of its table, because
//   SQLite resolves the names in a trigger body only there.
// - "ALTER TABLE t ADD c ..." may fail with exactly "duplicate column name: c": the
//   statement has been parsed whole and t resolved by then, and the create already
//   holds c.
// - Everything else, queries and data changes in particular, must prepare as it is.
class SqlitePreparer {
public:
    explicit SqlitePreparer(const QString& file) {
        if (sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            error_ = QString::fromUtf8(sqlite3_errmsg(db_));
            return;
        }
        // The same session set-up as the program's connections: its functions, foreign keys.
        error_ = db::sqlite::configure(db_).message();
    }
    ~SqlitePreparer() { sqlite3_close_v2(db_); }
    SqlitePreparer(const SqlitePreparer&) = delete;
    SqlitePreparer& operator=(const SqlitePreparer&) = delete;

    const QString& error() const { return error_; }

    // Empty when every piece of text prepares, else what failed.
    QString check(const QString& text) {
        if (text.trimmed().isEmpty()) return QStringLiteral("empty text");
        exec("SAVEPOINT catalogue");
        QString failure = checkPieces(text);
        exec("ROLLBACK TO catalogue");
        exec("RELEASE catalogue");
        return failure;
    }

private:
    QString checkPieces(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        int offset = 0;
        while (offset < utf8.size()) {
            const QString rest = QString::fromUtf8(utf8.constData() + offset, utf8.size() - offset);
            const QString piece = rest.mid(skipBlank(rest, 0));
            if (piece.isEmpty()) break;
            static const QRegularExpression createRe(
                QStringLiteral(R"re(^CREATE\s+(?:UNIQUE\s+)?(?:TEMP\s+|TEMPORARY\s+)?(TABLE|INDEX|TRIGGER|VIEW)\s+)re"
                               R"re((?:IF\s+NOT\s+EXISTS\s+)?(?:"([^"]+)"|\[([^\]]+)\]|`([^`]+)`|(\w+)))re"),
                QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch create = createRe.match(piece);
            QString created;
            if (create.hasMatch()) {
                for (int g = 2; g <= 5 && created.isEmpty(); ++g) created = create.captured(g);
                if (QString e = dropExisting(created); !e.isEmpty()) return e;
            }

            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            const int rc = sqlite3_prepare_v3(db_, utf8.constData() + offset, int(utf8.size() - offset), 0, &stmt, &tail);
            if (rc != SQLITE_OK) {
                const QString message = QString::fromUtf8(sqlite3_errmsg(db_));
                sqlite3_finalize(stmt);
                if (!duplicateColumnOfAdd(piece, message)) return message + QStringLiteral(" (in: ") + firstLine(piece) + u')';
                // Accepted: go on after the end of this piece.
                const int end = pieceEnd(utf8, offset);
                if (end < 0) return {};
                offset = end;
                continue;
            }
            offset = tail ? int(tail - utf8.constData()) : int(utf8.size());
            if (!stmt) break;  // blanks or a comment only
            static const QRegularExpression ddlRe(QStringLiteral(R"(^(CREATE|DROP|ALTER)\b)"),
                                                  QRegularExpression::CaseInsensitiveOption);
            QString failure;
            if (ddlRe.match(piece).hasMatch()) {
                const int step = sqlite3_step(stmt);
                if (step != SQLITE_DONE && step != SQLITE_ROW)
                    failure = QString::fromUtf8(sqlite3_errmsg(db_)) + QStringLiteral(" (running: ") + firstLine(piece) + u')';
            }
            sqlite3_finalize(stmt);
            if (!failure.isEmpty()) return failure;
            if (create.hasMatch() && create.captured(1).compare(QLatin1String("TRIGGER"), Qt::CaseInsensitive) == 0)
                if (QString e = compileTrigger(created); !e.isEmpty()) return e;
        }
        return {};
    }

    // Drops the object of that name if the database has one.
    QString dropExisting(const QString& name) {
        const QString type = scalar(QStringLiteral("select type from sqlite_master where lower(name) = lower('%1')")
                                        .arg(QString(name).replace(u'\'', QLatin1String("''"))));
        if (type.isEmpty()) return {};
        const QString drop = QStringLiteral("DROP %1 \"%2\"").arg(type, QString(name).replace(u'"', QLatin1String("\"\"")));
        const QString e = db::sqlite::execSimple(db_, drop.toUtf8().constData()).message();
        return e.isEmpty() ? QString() : e + QStringLiteral(" (making room: ") + drop + u')';
    }

    // Prepares statements that fire every trigger of the trigger's table.
    QString compileTrigger(const QString& trigger) {
        const QString table =
            scalar(QStringLiteral("select tbl_name from sqlite_master where type = 'trigger' and lower(name) = lower('%1')")
                       .arg(QString(trigger).replace(u'\'', QLatin1String("''"))));
        if (table.isEmpty()) return QStringLiteral("trigger %1 was not created").arg(trigger);
        QStringList sets;
        sqlite3_stmt* cols = nullptr;
        const QByteArray q = QStringLiteral("select name from pragma_table_info('%1')").arg(table).toUtf8();
        if (sqlite3_prepare_v2(db_, q.constData(), -1, &cols, nullptr) == SQLITE_OK) {
            while (sqlite3_step(cols) == SQLITE_ROW) {
                const QString c = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(cols, 0)));
                sets << QStringLiteral("\"%1\" = \"%1\"").arg(c);
            }
        }
        sqlite3_finalize(cols);
        const std::pair<const char*, QString> firings[] = {
            {"insert", QStringLiteral("INSERT INTO \"%1\" DEFAULT VALUES").arg(table)},
            {"update", QStringLiteral("UPDATE \"%1\" SET %2").arg(table, sets.join(QStringLiteral(", ")))},
            {"delete", QStringLiteral("DELETE FROM \"%1\"").arg(table)}};
        for (const auto& [event, fire] : firings) {
            sqlite3_stmt* stmt = nullptr;
            const QByteArray utf8 = fire.toUtf8();
            const int rc = sqlite3_prepare_v2(db_, utf8.constData(), -1, &stmt, nullptr);
            const QString message = QString::fromUtf8(sqlite3_errmsg(db_));
            sqlite3_finalize(stmt);
            if (rc != SQLITE_OK)
                return QStringLiteral("trigger %1 does not compile: %2 (on %3 of %4)")
                    .arg(trigger, message, QLatin1String(event), table);
        }
        return {};
    }

    static bool duplicateColumnOfAdd(const QString& piece, const QString& message) {
        static const QRegularExpression addRe(
            QStringLiteral(R"re(^ALTER\s+TABLE\s+\S+\s+ADD\s+(?:COLUMN\s+)?["\[`]?(\w+))re"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = addRe.match(piece);
        return m.hasMatch() &&
               message.compare(QStringLiteral("duplicate column name: ") + m.captured(1), Qt::CaseInsensitive) == 0;
    }

    // The byte offset just past the statement that starts at offset, or -1 when the text
    // holds no complete statement there.
    static int pieceEnd(const QByteArray& utf8, int offset) {
        for (int i = offset; i < utf8.size(); ++i) {
            if (utf8[i] != ';') continue;
            const QByteArray candidate = utf8.mid(offset, i + 1 - offset);
            if (sqlite3_complete(candidate.constData())) return i + 1;
        }
        return -1;
    }

    static QString firstLine(const QString& piece) {
        const QString line = piece.section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0).trimmed();
        return line.size() > 100 ? line.left(100) + QStringLiteral("...") : line;
    }

    QString scalar(const QString& sql) {
        sqlite3_stmt* stmt = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        QString value;
        if (sqlite3_prepare_v2(db_, utf8.constData(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return value;
    }

    void exec(const char* sql) {
        if (const QString e = db::sqlite::execSimple(db_, sql).message(); !e.isEmpty() && error_.isEmpty()) error_ = e;
    }

    sqlite3* db_ = nullptr;
    QString error_;
};

QStringList checkSqlite(const db::StatementList& all, const QString& file) {
    SqlitePreparer preparer(file);
    if (!preparer.error().isEmpty()) return {QStringLiteral("the built SQLite database cannot be opened: ") + preparer.error()};
    QStringList problems;
    for (const db::CatalogueEntry& e : all) {
        if (!e.sql.sqlite) continue;
        // Prepared as it runs: named parameters written '?'.
        if (const QString failure = preparer.check(db::ToPositional(*e.sql.sqlite).text); !failure.isEmpty())
            problems << problem(e, QStringLiteral("SQLite: ") + failure, *e.sql.sqlite);
        if (!preparer.error().isEmpty()) return problems << QStringLiteral("SQLite savepoint failed: ") + preparer.error();
    }
    return problems;
}

// ---- SQL Server: sqlfluff's T-SQL grammar

// The text of every "unparsable" segment under v, its pieces joined.
void collectText(const QJsonValue& v, QString& out) {
    if (v.isString()) {
        out += v.toString();
    } else if (v.isArray()) {
        for (const QJsonValue& x : v.toArray()) collectText(x, out);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) collectText(it.value(), out);
    }
}
void collectUnparsable(const QJsonValue& v, QStringList& out) {
    if (v.isArray()) {
        for (const QJsonValue& x : v.toArray()) collectUnparsable(x, out);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == QLatin1String("unparsable")) {
                QString text;
                collectText(it.value(), text);
                out << text.simplified().left(120);
            } else {
                collectUnparsable(it.value(), out);
            }
        }
    }
}

QString sqlfluffProgram() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("sqlfluff"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/sqlfluff") : found;
}

// Writes each text to a file of its own and has sqlfluff parse them. One sqlfluff run
// takes about 20 s for the whole catalogue (its T-SQL parser works on one core), so the
// files go into one folder per core and all the runs are started together.
// With auditGaps, the examples of TsqlGaps() are parsed too and every gap must still be
// used by a statement and still fail on its example.
QStringList checkTsql(const db::StatementList& all, bool auditGaps) {
    QTemporaryDir dir;
    if (!dir.isValid()) return {QStringLiteral("no temporary folder for the T-SQL texts")};
    // The raw templater and a fixed encoding, no configuration of the machine: the texts
    // are parsed exactly as written.
    const QString config = dir.filePath(QStringLiteral("sqlfluff.cfg"));
    {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) return {QStringLiteral("cannot write ") + config};
        f.write("[sqlfluff]\ndialect = tsql\ntemplater = raw\nencoding = utf-8\nlarge_file_skip_byte_limit = 0\n");
    }

    struct Text {
        QString file;
        QString sql;                             // as given to sqlfluff
        const db::CatalogueEntry* entry;         // null: a gap's example
        const TsqlGap* gap;
        int shard = 0;
    };
    std::vector<Text> texts;
    QStringList problems;
    std::vector<int> gapUses(TsqlGaps().size(), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const db::CatalogueEntry& e = all[i];
        if (e.sql.mssql.trimmed().isEmpty()) continue;  // runs on SQLite only
        bool skipped = false;
        for (std::size_t g = 0; g < TsqlGaps().size(); ++g) {
            if (TsqlGaps()[g].pattern.match(e.sql.mssql).hasMatch()) {
                ++gapUses[g];
                skipped = true;
            }
        }
        if (!skipped) texts.push_back({QStringLiteral("s%1.sql").arg(i), tsqlParameters(e.sql.mssql), &e, nullptr});
    }
    if (auditGaps) {
        for (std::size_t g = 0; g < TsqlGaps().size(); ++g) {
            const TsqlGap& gap = TsqlGaps()[g];
            if (!gapUses[g]) problems << gapName(gap) + QStringLiteral(": no statement uses the form any more; remove the gap");
            if (!gap.pattern.match(QString::fromUtf8(gap.example)).hasMatch())
                problems << gapName(gap) + QStringLiteral(": the pattern does not match its own example");
            texts.push_back({QStringLiteral("g%1.sql").arg(g), QString::fromUtf8(gap.example), nullptr, &gap});
        }
    }
    if (texts.empty()) return problems;

    // One run per core, balanced by length (the parse time grows with it); a run spends
    // about a second starting, so each gets a few texts at least.
    const int shards = std::clamp(int(texts.size() / 8), 1, std::max(1, QThread::idealThreadCount()));
    std::vector<qsizetype> load(std::size_t(shards), 0);
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a].sql.size() > texts[b].sql.size(); });
    QHash<QString, const Text*> byFile;
    for (std::size_t i : order) {
        const auto shard = std::size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[shard] += texts[i].sql.size() + 200;
        texts[i].shard = int(shard);
        const QString folder = dir.filePath(QStringLiteral("shard%1").arg(shard));
        QDir().mkpath(folder);
        QFile f(folder + u'/' + texts[i].file);
        if (!f.open(QIODevice::WriteOnly)) return problems << QStringLiteral("cannot write ") + f.fileName();
        f.write(texts[i].sql.toUtf8());
        f.write("\n");
        byFile.insert(texts[i].file, &texts[i]);
    }

    const QString program = sqlfluffProgram();
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int shard = 0; shard < shards; ++shard) {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(dir.filePath(QStringLiteral("shard%1.json").arg(shard)));
        p->start(program, {QStringLiteral("parse"), QStringLiteral("--dialect"), QStringLiteral("tsql"), QStringLiteral("--format"),
                           QStringLiteral("json"), QStringLiteral("--ignore-local-config"), QStringLiteral("--config"), config,
                           dir.filePath(QStringLiteral("shard%1").arg(shard))});
        if (!p->waitForStarted(10000))
            return problems << QStringLiteral("sqlfluff cannot be started (%1: %2); install the Debian package sqlfluff "
                                              "(tools/install-deps.sh does)")
                                   .arg(program, p->errorString());
        runs.push_back(std::move(p));
    }

    QSet<QString> answered;
    QSet<int> failed;
    for (int shard = 0; shard < shards; ++shard) {
        QProcess& p = *runs[std::size_t(shard)];
        // Only a guard against a hung parser: a loaded two-core machine takes minutes.
        if (!p.waitForFinished(600000)) {
            p.kill();
            p.waitForFinished();
            problems << QStringLiteral("sqlfluff did not finish within ten minutes");
            failed.insert(shard);
            continue;
        }
        QFile out(dir.filePath(QStringLiteral("shard%1.json").arg(shard)));
        const QByteArray json = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
        const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() > 1 || !doc.isArray()) {
            problems << QStringLiteral("sqlfluff failed (exit code %1, %2): %3")
                            .arg(p.exitCode())
                            .arg(parseError.errorString(), err);
            failed.insert(shard);
            continue;
        }
        for (const QJsonValue& v : doc.array()) {
            const QJsonObject file = v.toObject();
            const Text* t = byFile.value(QFileInfo(file.value(QStringLiteral("filepath")).toString()).fileName());
            if (!t) continue;
            answered.insert(t->file);
            const QJsonValue segments = file.value(QStringLiteral("segments"));
            QStringList unparsable;
            if (segments.isNull() || segments.isUndefined())
                unparsable << QStringLiteral("(the lexer gave up)");
            else
                collectUnparsable(segments, unparsable);
            if (t->gap) {
                if (unparsable.isEmpty())
                    problems << gapName(*t->gap) + QStringLiteral(": sqlfluff parses it now; remove the gap");
            } else if (!unparsable.isEmpty()) {
                problems << problem(*t->entry,
                                    QStringLiteral("T-SQL: sqlfluff finds it unparsable near: ") +
                                        unparsable.join(QStringLiteral(" | ")),
                                    t->entry->sql.mssql);
            }
        }
    }
    for (const Text& t : texts)
        if (!answered.contains(t.file) && !failed.contains(t.shard))
            problems << (t.entry ? problem(*t.entry, QStringLiteral("T-SQL: sqlfluff gave no parse of the text"),
                                           t.entry->sql.mssql)
                                 : gapName(*t.gap) + QStringLiteral(": sqlfluff gave no parse"));
    return problems;
}

// ---- the whole check

// Every problem of the list, each naming its family, statement and text.
QStringList CheckCatalogue(const db::StatementList& all, const QString& sqliteFile, bool auditGaps) {
    QStringList problems;
    for (const db::CatalogueEntry& e : all)
        if (e.sql.mssql.trimmed().isEmpty() && !e.sql.sqlite) problems << describe(e) + QStringLiteral(": no text at all");
    problems << checkNames(all) << checkPlaceholders(all) << checkSqlite(all, sqliteFile) << checkTsql(all, auditGaps);
    return problems;
}

class StatementCatalogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        buildError_ = BuildSchema(file());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString file() { return dir_->filePath(QStringLiteral("catalogue.sqlite")); }

    static QTemporaryDir* dir_;
    static QString buildError_;
};
QTemporaryDir* StatementCatalogue::dir_ = nullptr;
QString StatementCatalogue::buildError_;


TEST_F(StatementCatalogue, EveryStatementOfEveryFamily) {
    ASSERT_TRUE(buildError_.isEmpty()) << buildError_.toStdString();
    db::StatementList all = schema::SchemaStatements();
    for (const db::StatementList& family : {WarehouseModeStatements(), HandlerStatements(), StatusPageStatements(),
                                                DemoDataStatements(), CheckDatabaseStatements()})
        all.insert(all.end(), family.begin(), family.end());
    const QStringList problems = CheckCatalogue(all, file(), true);
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problems:\n\n" << problems.join(QStringLiteral("\n\n")).toStdString();
}

// Each check on a deliberately wrong statement, next to statements that only look
// suspicious, in one list: exactly the wrong ones are reported, each for its fault.
TEST_F(StatementCatalogue, EachCheckReportsItsFault) {
    ASSERT_TRUE(buildError_.isEmpty()) << buildError_.toStdString();
    struct Case {
        const char* name;
        db::Sql sql;
        const char* fault;  // nullptr: must pass
    };
    const QString selectIdn = QStringLiteral("select IDN from dbo.SETTING where IDN = ?");
    const QString trigger = QStringLiteral(
        "DROP TRIGGER IF EXISTS TR_GOODS_SHELF_LIFE_u;\n"
        "CREATE TRIGGER TR_GOODS_SHELF_LIFE_u AFTER UPDATE ON GOODS_SHELF_LIFE FOR EACH ROW\n"
        "BEGIN INSERT INTO GOODS_SHELF_LIFE_ARCH (IDN_GOODS_SHELF_LIFE) VALUES (OLD.%1); END;");
    const QString selectNamed = QStringLiteral("select IDN from dbo.SETTING where IDN = :IDN and PRFX <> :PRFX");
    const std::vector<Case> cases = {
        {"twice", db::Sql{"select 1", "select 1"}, "2 statements of the family have this name"},
        {"twice", db::Sql{"select 1", "select 1"}, nullptr},
        {"placeholders", db::Sql{selectIdn, "select IDN from SETTING where IDN = ? or IDN = ?"},
         "1 placeholders on SQL Server, 2 on SQLite"},
        {"quoted marks",
         db::Sql{selectIdn + " and PRFX <> '?' -- ?", "select IDN from SETTING where IDN = ? and PRFX <> '?'"}, nullptr},
        // Named parameters: the same names on both engines, in any order and number.
        {"named", db::Sql{selectNamed, "select IDN from SETTING where PRFX <> :PRFX and IDN = :IDN or IDN = :IDN"},
         nullptr},
        {"named names", db::Sql{selectNamed, "select IDN from SETTING where IDN = :IDN and PRFX <> :PRFIX"},
         "parameters IDN PRFX on SQL Server, IDN PRFIX on SQLite"},
        {"named and marks", db::Sql{selectNamed + " and PRFX <> ?", "select IDN from SETTING where IDN = :IDN or IDN = ?"},
         "named and '?' parameters in one text"},
        {"named column", db::Sql{selectNamed, "select IDNN from SETTING where IDN = :IDN and PRFX <> :PRFX"},
         "SQLite: no such column: IDNN"},
        {"named t-sql", db::Sql{"selec IDN frm dbo.SETTING where IDN = :IDN", "select IDN from SETTING where IDN = :IDN"},
         "T-SQL: sqlfluff finds it unparsable"},
        {"column", db::Sql{selectIdn, "select IDNN from SETTING where IDN = ?"}, "SQLite: no such column: IDNN"},
        {"later piece", db::Sql{selectIdn, "select 1; select IDN from SETTINGS where IDN = ?"},
         "SQLite: no such table: SETTINGS"},
        {"index again", db::Sql{"CREATE INDEX IFK_SETTING_ENT ON dbo.SETTING(IDN_ENT);",
                                "CREATE INDEX IF NOT EXISTS IFK_SETTING_ENT ON SETTING(IDN_ENTT);"},
         "SQLite: no such column: IDN_ENTT"},
        {"table again",
         db::Sql{"CREATE TABLE dbo.UNITS (IDN varchar(36) NOT NULL);", "CREATE TABLE UNITS (IDN varchar(36) NOT NULL);"},
         nullptr},
        {"trigger body", db::Sql{"", trigger.arg("IDNN")}, "does not compile: no such column: OLD.IDNN"},
        {"trigger", db::Sql{"", trigger.arg("IDN")}, nullptr},
        {"column again", db::Sql{"ALTER TABLE dbo.DEV ADD WARDEF int default 0;", "ALTER TABLE DEV ADD WARDEF INTEGER DEFAULT 0;"},
         nullptr},
        {"add to no table", db::Sql{"ALTER TABLE dbo.DEV ADD WARDEF int;", "ALTER TABLE DEVS ADD WARDEF INTEGER;"},
         "SQLite: no such table: DEVS"},
        {"t-sql", db::Sql{"selec IDN frm dbo.SETTING where IDN = ?", "select IDN from SETTING where IDN = ?"},
         "T-SQL: sqlfluff finds it unparsable"},
        {"t-sql gap", db::Sql{"ALTER TABLE t ADD a int, b int;"}, nullptr},
        {"nothing", db::Sql{}, "no text at all"},
    };
    db::StatementList list;
    for (const Case& c : cases) list.push_back({QStringLiteral("bad"), QString::fromUtf8(c.name), c.sql});

    const QStringList problems = CheckCatalogue(list, file(), false);
    const std::string all = problems.join(QStringLiteral("\n\n")).toStdString();
    int faults = 0;
    for (const Case& c : cases) {
        if (!c.fault) continue;
        ++faults;
        const QString prefix = QStringLiteral("bad / %1: ").arg(QString::fromUtf8(c.name));
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const QString& p) {
            return p.startsWith(prefix) && p.contains(QString::fromUtf8(c.fault));
        })) << c.name << " not reported as: " << c.fault << "\n" << all;
    }
    EXPECT_EQ(problems.size(), faults) << all;
}

}  // namespace
