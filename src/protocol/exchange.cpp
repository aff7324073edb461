/*
 * Carries one exchange with a terminal from the greeting through a single command to the
 * disconnect. TCPServerExecuteCommand normalises the line and finds its row, and RunDispatchRow
 * passes it to the function for the row's frame. ExchangeContext holds what they share: command
 * line, tag, device id, request line, last statement and the database. The frames that open the
 * database commit and close it on success; on an error they answer the terminal first and clean up
 * afterwards. A handler that runs alone gets none of this and must do it itself.
 */
#include "protocol/exchange.h"

#include "protocol/command_line.h"
#include "protocol/command_stats.h"
#include "protocol/exchange_context.h"
#include "protocol/handlers.h"

namespace zldr {

// The statement follows a bare CR and 21 blanks, the same layout assemblLogText uses.
QString FailureLogText(const QString& text, const QString& sqlText) {
    return text + u'\r' + QString(21, u' ') + sqlText;
}

QString TaggedLine(const QString& name, const QString& text) {
    return u'<' + name + u'>' + text + QStringLiteral("</") + name + u'>';
}

// Meant for failure paths, where a second exception would skip the logging and the rollback that
// follow.
void WriteIgnoringErrors(ExchangeContext& ctx, const QString& line) {
    try {
        ctx.write(line);
    } catch (...) {
        // The terminal is gone; the log still gets the line.
    }
}

// The frames call this before they open the database, so there is nothing to roll back or close.
void AnswerUnavailable(ExchangeContext& ctx, const QString& x) {
    const QString line = TaggedLine(QStringLiteral("END_") + x, QStringLiteral("SQL Server недоступен"));
    WriteIgnoringErrors(ctx, line);
    ctx.log(line);
}

namespace {

// Inside a catch block: the text of the exception being handled.
QString currentErrorText() {
    // A bare throw raises the current exception again to sort it by type; with none being handled
    // it would end the program.
    try {
        throw;
    } catch (const std::exception& e) {
        return db::ErrorMessage(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Inside a catch block: the statement the failure names, else the last one run.
QString currentErrorSql(const ExchangeContext& ctx) {
    try {
        throw;
    } catch (const db::DbError& e) {
        // A database error without a statement drops through to the last one run, as do errors of
        // other types.
        if (!e.sql().isEmpty()) return e.sql();
    } catch (...) {
    }
    return ctx.sqlText;
}

// After a failure has been answered: the open transaction rolled back, the handler's
// after-rollback hook, then the connection closed.
void rollBackForFailure(ExchangeContext& ctx, const QString& text) {
    // A failing rollback is swallowed so that the hook and the close still take place.
    if (ctx.hasDatabase()) {
        try {
            ctx.database().rollback();
        } catch (...) {
        }
    }
    // Called between rollback and close: what the hook does is not undone by that rollback, and a
    // connection that was open has not been closed here yet.
    if (const auto& after = ctx.failureHook().afterRollback) {
        try {
            after(text);
        } catch (...) {
            // The reply stands; the hook reports its own failures.
        }
    }
    ctx.closeDatabase();
}

// Error line to the terminal, the same text with the statement to the log, the open
// transaction rolled back, then what the handler's failure hook asks for.
void reportFailure(ExchangeContext& ctx, const QString& kind, const QString& x, const QString& text,
                   const QString& sqlText, bool withoutBreaks) {
    // Only the copy for the terminal loses its line breaks; the log and the hook get the text as
    // it was.
    QString sent = text;
    if (withoutBreaks) {
        sent.remove(u'\r');
        sent.remove(u'\n');
    }
    const QString name = kind + u'_' + x;
    const ExchangeContext::FailureHook& hook = ctx.failureHook();
    // Failures answered with "END" get no detail, even when the handler has set a hook for it.
    const QString detail = hook.replyDetail && kind == QLatin1String("ROLLBACK") ? hook.replyDetail(text) : QString();
    WriteIgnoringErrors(ctx, TaggedLine(name, sent) + detail);
    ctx.log(FailureLogText(TaggedLine(name, text) + detail, sqlText));
    rollBackForFailure(ctx, text);
}

void commitIfOpen(ExchangeContext& ctx) {
    // Does nothing when the handler has already ended its transaction.
    if (ctx.hasDatabase() && ctx.database().inTransaction()) ctx.database().commit();
}

void testConnection(ExchangeContext& ctx) {
    static const QString kPrefixForm = QStringLiteral("TESTCONNECTION_DEVPRF_");
    static const QString kIdForm = QStringLiteral("TESTCONNECTION_");
    const QString& line = ctx.commandLine;
    // Tested first because the longer word begins with the shorter: "TESTCONNECTION_DEVPRF_7" must
    // give the id "7", not "DEVPRF_7".
    const bool prefixForm = line.startsWith(kPrefixForm);
    if (prefixForm) ctx.deviceId = line.mid(kPrefixForm.size());
    else if (line.startsWith(kIdForm)) ctx.deviceId = line.mid(kIdForm.size());
    else ctx.deviceId.clear();

    QString suffix;
    // The test is answered even without a database; then only the suffix is missing.
    if (prefixForm && !ctx.deviceId.isEmpty() && ctx.databaseAvailable()) {
        try {
            if (const DevicePrefixSource prefix = FindDevicePrefixSource()) suffix = prefix(ctx, ctx.deviceId);
        } catch (...) {
            suffix.clear();  // a failing prefix only leaves the answer bare
        }
    }
    ctx.writeAndLog(QStringLiteral("TESTCONNECTION") + suffix);
}

void databaseFrame(ExchangeContext& ctx, const DispatchRow& row, const Handler& handler,
                   const QString& x, const QString& readyLine, bool echo) {
    ctx.tag = x;
    if (echo) ctx.write(ctx.commandLine);
    ctx.log(ctx.commandLine);
    ctx.deviceId = DeviceIdFromSuffix(ctx.commandLine);
    if (!ctx.databaseAvailable()) return AnswerUnavailable(ctx, x);

    try {
        // Opened in a try block of its own: a failure here is answered with "END_", one after it
        // with "ROLLBACK_".
        ctx.openDatabase(FindConnectionOptions(row.handlerKey));
    } catch (...) {
        return reportFailure(ctx, QStringLiteral("END"), x, currentErrorText(), currentErrorSql(ctx),
                             row.errorWithoutBreaks);
    }
    try {
        // A check that says no ends the exchange before the ready line, but what it changed in an
        // open transaction is still committed.
        if (const ReadyCheck check = FindReadyCheck(row.handlerKey); check && !check(ctx)) {
            commitIfOpen(ctx);
            ctx.closeDatabase();
            return;
        }
        ctx.log(readyLine);
        ctx.write(readyLine);
        ctx.requestLine = ctx.read();
        if (row.logRequest) ctx.log(ctx.requestLine);
        if (handler) handler(ctx);
        // Inside the try block, so a commit that fails is reported to the terminal like a failing
        // handler.
        commitIfOpen(ctx);
    } catch (...) {
        return reportFailure(ctx, QStringLiteral("ROLLBACK"), x, currentErrorText(), currentErrorSql(ctx),
                             row.errorWithoutBreaks);
    }
    ctx.closeDatabase();
}

// Adds two statements to the line: the text of query 0, left empty if it cannot be had, and the
// last one run.
QString assemblLogText(ExchangeContext& ctx, const QString& line) {
    const QString indent = QString(21, u' ');
    QString first;
    if (ctx.hasDatabase()) {
        try {
            first = ctx.query(0).text();
        } catch (...) {
        }
    }
    return line + u'\r' + indent + QStringLiteral("adoQuerySQLText:") + first + u'\r' + indent +
           QStringLiteral("adoQuery.SQL.Text:") + ctx.sqlText;
}

void assemblFrame(ExchangeContext& ctx, const Handler& handler) {
    const QString c = ctx.commandLine;
    ctx.tag = c;
    ctx.write(c);
    ctx.log(c);
    if (!ctx.databaseAvailable()) return AnswerUnavailable(ctx, c);
    // Sent before the database is opened, unlike in databaseFrame, so an error on opening reaches
    // the terminal after the ready line.
    ctx.writeAndLog(QStringLiteral("READY_") + c);

    try {
        ctx.openDatabase();
    } catch (...) {
        // The tag is fixed and does not follow the command, and neither does "ERR_COUNT" below.
        const QString line = TaggedLine(QStringLiteral("END_GETNEWDOC"), currentErrorText());
        WriteIgnoringErrors(ctx, line);
        ctx.log(assemblLogText(ctx, line));
        ctx.closeDatabase();
        return;
    }
    try {
        if (ctx.connection.connected()) {
            ctx.requestLine = ctx.read();
            ctx.log(ctx.requestLine);
            // "<STATUSNULL>" and anything else are taken without action.
            if (ctx.requestLine.startsWith(QLatin1String("<STATUS>")) && handler) handler(ctx);
        }
        commitIfOpen(ctx);
    } catch (...) {
        const QString text = currentErrorText();
        const QString line = TaggedLine(QStringLiteral("ERR_COUNT"), text);
        WriteIgnoringErrors(ctx, line);
        ctx.log(assemblLogText(ctx, line));
        // The hook's after-rollback part runs here too, but its reply detail is not asked for.
        return rollBackForFailure(ctx, text);
    }
    ctx.closeDatabase();
}

void downloadFrame(ExchangeContext& ctx, const DispatchRow& row, const Handler& handler) {
    const QString c = ctx.commandLine;
    ctx.tag = c;
    ctx.log(c);
    ctx.deviceId = DeviceIdFromSuffix(c);
    if (!ctx.databaseAvailable()) return AnswerUnavailable(ctx, c);
    try {
        // The download engine opens the connection itself, after its trade point question.
        if (handler) handler(ctx);
        else ctx.openDatabase();
        commitIfOpen(ctx);
    } catch (...) {
        // Opening and handler share one try block here, so any failure in it is answered with
        // "END_" and never "ROLLBACK_".
        return reportFailure(ctx, QStringLiteral("END"), c, currentErrorText(), currentErrorSql(ctx),
                             row.errorWithoutBreaks);
    }
    ctx.closeDatabase();
}

}  // namespace

void RunDispatchRow(ExchangeContext& ctx, const DispatchRow& row) {
    // Counted before it runs, so failed commands and those met by an unavailable database are
    // included.
    CountCommand(row.number);
    const Handler handler = FindHandler(row.handlerKey);
    const QString x = row.tag.isEmpty() ? ctx.commandLine : row.tag;
    switch (row.frame) {
    case Frame::TestConnection:
        testConnection(ctx);
        break;
    case Frame::HandlerAlone:
        if (handler) handler(ctx);
        break;
    case Frame::Database:
        databaseFrame(ctx, row, handler, x, QStringLiteral("<READY_") + x + u'>', false);
        break;
    case Frame::Wardef:
        // This frame differs from the plain database one by the echoed command line and a ready
        // line without brackets.
        databaseFrame(ctx, row, handler, x, QStringLiteral("READY_WARDEF"), true);
        break;
    case Frame::Assembl:
        assemblFrame(ctx, handler);
        break;
    case Frame::Download:
        downloadFrame(ctx, row, handler);
        break;
    }
}

bool TCPServerGreet(TerminalConnection& connection, const ServerState& state) {
    // A listener or stop flag that is not set is passed over. On false nothing has been written
    // and TCPServerExecute reads no command.
    if ((state.listener && !state.listener->active()) || (state.stopFlag && state.stopFlag->load())) return false;
    connection.writeLine(QStringLiteral("ZELDAR"));
    return true;
}

void TCPServerExecuteCommand(TerminalConnection& connection, const ServerState& state) {
    // Declared ahead of the context and so destroyed after it: the connection is closed last, on
    // every way out. The catch is needed because an exception leaving a destructor would end the
    // program.
    struct Disconnect {
        TerminalConnection& c;
        ~Disconnect() {
            try {
                c.disconnect();
            } catch (...) {
            }
        }
    } disconnect{connection};
    ExchangeContext ctx(connection, state);
    if (ctx.stopped()) return;

    // Capitals first, since the header words are compared in capitals. A failed read leaves this
    // function as an exception, after the disconnect.
    const NormalisedCommand command = NormaliseCommandLine(AsciiUpper(ctx.read()));
    ctx.commandLine = command.line;
    ctx.documentExtras = command.documentExtras;

    const DispatchRow* row = FindDispatchRow(ctx.commandLine, [&ctx] { return ctx.stopped(); });
    if (row) RunDispatchRow(ctx, *row);
}

void TCPServerExecute(TerminalConnection& connection, const ServerState& state) {
    if (TCPServerGreet(connection, state)) TCPServerExecuteCommand(connection, state);
}

}  // namespace zldr
