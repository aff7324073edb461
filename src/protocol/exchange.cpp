/*
 * Carries one terminal connection from greeting to close: greet, read and normalise the command
 * line, find its row, run it inside the row's frame. The frames share an ExchangeContext, whose
 * stage moves on as the command proceeds; when something throws, RunCommand() turns that stage
 * into a reply tag, or lets the exception through if the guarded part was not reached. Commit,
 * failure reply, rollback and closing the database are handled here, so a handler that returns
 * normally has its open transaction committed.
 */
#include "protocol/exchange.h"

#include "protocol/command_line.h"
#include "protocol/command_stats.h"
#include "protocol/exchange_context.h"

namespace zldr {

QString LogContinuation(const QString& text) { return u'\r' + QString(21, u' ') + text; }

QString FailureLogText(const QString& text, const QString& sqlText) { return text + LogContinuation(sqlText); }

QString TaggedLine(const QString& name, const QString& text) {
    return u'<' + name + u'>' + text + QStringLiteral("</") + name + u'>';
}

void WriteIgnoringErrors(ExchangeContext& ctx, const QString& line) {
    try {
        ctx.write(line);
    } catch (const LineError&) {
        // The terminal is gone; the log still gets the line.
    }
}

void AnswerUnavailable(ExchangeContext& ctx, const QString& x) {
    const QString line = TaggedLine(QStringLiteral("END_") + x, QStringLiteral("SQL Server недоступен"));
    WriteIgnoringErrors(ctx, line);
    ctx.log(line);
}

FailureText DescribeFailure(const ExchangeContext& ctx, const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    return {ErrorMessage(e), error && !error->sql().isEmpty() ? error->sql() : ctx.sqlText};
}

QString AnswerFailure(ExchangeContext& ctx, const QString& name, const std::exception& e, const QString& logDetail) {
    const FailureText failure = DescribeFailure(ctx, e);
    const QString line = TaggedLine(name, failure.text);
    WriteIgnoringErrors(ctx, line);
    QString logged = FailureLogText(line, failure.sql);
    if (!logDetail.isEmpty()) logged += LogContinuation(logDetail);
    ctx.log(logged);
    return failure.text;
}

void TestConnection(ExchangeContext& ctx, const DevicePrefixSource& prefix) {
    static const QString kPrefixForm = QStringLiteral("TESTCONNECTION_DEVPRF_");
    static const QString kIdForm = QStringLiteral("TESTCONNECTION_");
    const QString& line = ctx.commandLine;
    // The longer form is tested first because it also begins with the shorter one:
    // TESTCONNECTION_DEVPRF_12 must give the id 12, not DEVPRF_12.
    const bool prefixForm = line.startsWith(kPrefixForm);
    if (prefixForm) ctx.deviceId = line.mid(kPrefixForm.size());
    else if (line.startsWith(kIdForm)) ctx.deviceId = line.mid(kIdForm.size());
    else ctx.deviceId.clear();

    // A prefix that cannot be had only leaves the answer bare.
    QString suffix;
    if (prefixForm && !ctx.deviceId.isEmpty() && ctx.databaseAvailable() && prefix) suffix = prefix(ctx, ctx.deviceId);
    ctx.writeAndLog(QStringLiteral("TESTCONNECTION") + suffix);
}

namespace {

// The reply tag of a failure at the stage the command reached; nothing before its guarded
// part.
std::optional<QString> failureTag(const ExchangeContext& ctx, const CommandRow& row, const QString& x) {
    using Stage = ExchangeContext::Stage;
    // With no tags set in the row and x = SETNEWLIFE, a failure while connecting gives
    // END_SETNEWLIFE and a later one ROLLBACK_SETNEWLIFE; a download says END_ in both cases and
    // does not look at connectTag.
    switch (ctx.stage()) {
    case Stage::Outside: return std::nullopt;
    case Stage::Started:
    case Stage::Connecting:
        if (row.frame == Frame::Download) return QStringLiteral("END_") + x;
        return row.failure.connectTag.isEmpty() ? QStringLiteral("END_") + x : row.failure.connectTag;
    case Stage::Connected:
        if (!row.failure.tag.isEmpty()) return row.failure.tag;
        return (row.frame == Frame::Download ? QStringLiteral("END_") : QStringLiteral("ROLLBACK_")) + x;
    }
    return std::nullopt;
}

// The one answer of a failed command: the failure line to the terminal, the log entry, the
// open transaction rolled back, then what the handler's failure hook asks for.
void answerCommandFailure(ExchangeContext& ctx, const CommandRow& row, const QString& tag, const std::exception& e) {
    // Taken before any hook runs, since a hook that runs a statement through the context changes
    // ctx.sqlText.
    const FailureText failure = DescribeFailure(ctx, e);
    const ExchangeContext::FailureHook& hook = ctx.failureHook();
    const bool connected = ctx.stage() == ExchangeContext::Stage::Connected;
    const QString detail = connected && hook.replyDetail ? hook.replyDetail(failure.text) : QString();
    QString sent = failure.text;
    // Only the text sent loses its breaks; the log keeps them unless statementInReply makes it
    // repeat the sent line.
    if (row.errorWithoutBreaks) sent.remove(u'\r').remove(u'\n');
    QString line = TaggedLine(tag, sent) + detail;
    QString logged;
    // statementInReply outranks taggedLog, and the logText hook is asked only when neither flag
    // changes the log's form.
    if (row.failure.statementInReply) {
        if (!failure.sql.isEmpty()) line = FailureLogText(line, failure.sql);
        logged = line;
    } else if (!row.failure.taggedLog) {
        logged = FailureLogText(failure.text, failure.sql);
    } else {
        const QString full = TaggedLine(tag, failure.text) + detail;
        logged = hook.logText ? hook.logText(full) : FailureLogText(full, failure.sql);
    }
    if (row.failure.reply) WriteIgnoringErrors(ctx, line);
    ctx.log(logged);
    ctx.rollBackIfOpen();
    // Runs after the rollback so that its own changes are not undone with the command's. If it
    // opens a transaction it must commit it, because closeDatabase() follows and rolls back what
    // is still open.
    if (hook.afterRollback) {
        try {
            hook.afterRollback(failure.text);
        } catch (const std::exception&) {
            // The reply stands; the hook logs what it has to say itself.
        }
    }
}

void commitIfOpen(ExchangeContext& ctx) {
    if (ctx.hasDatabase() && ctx.database().inTransaction()) ctx.database().commit();
}

// Echo (Wardef), log, device id, unavailable reply, connection, ready line, request line,
// body.
void databaseFrame(ExchangeContext& ctx, const CommandRow& row, const QString& x, const QString& readyLine, bool echo) {
    if (echo) ctx.write(ctx.commandLine);
    ctx.log(ctx.commandLine);
    ctx.deviceId = DeviceIdFromSuffix(ctx.commandLine);
    if (!ctx.databaseAvailable()) return AnswerUnavailable(ctx, x);
    // Up to here the stage is still Outside, so a failed echo ends the exchange without a reply;
    // from here on a failure is answered.
    ctx.openDatabase(row.connection);
    // False is a normal return, so RunCommand() still commits a transaction the check left open.
    if (row.ready && !row.ready(ctx)) return;
    ctx.log(readyLine);
    ctx.write(readyLine);
    ctx.requestLine = ctx.read();
    // Only the log sees the masked text; the handler gets the line as read.
    if (row.logRequest) ctx.log(row.requestLogText ? row.requestLogText(ctx.requestLine) : ctx.requestLine);
    row.handler(ctx);
}

void assemblFrame(ExchangeContext& ctx, const CommandRow& row) {
    const QString c = ctx.commandLine;
    ctx.write(c);
    ctx.log(c);
    if (!ctx.databaseAvailable()) return AnswerUnavailable(ctx, c);
    // Unlike in the database frame, the ready line is written before the connection is opened, so
    // a terminal may get READY_ and then a failure line.
    ctx.writeAndLog(QStringLiteral("READY_") + c);
    // Both failure lines are logged with the statement texts of the status handler.
    ctx.failureHook().logText = [&ctx](const QString& line) {
        // sqlText is read when the failure is logged, not when the hook is set, so it names the
        // last statement run.
        return line + LogContinuation(QStringLiteral("adoQuerySQLText:")) +
               LogContinuation(QStringLiteral("adoQuery.SQL.Text:") + ctx.sqlText);
    };
    ctx.openDatabase(row.connection);
    // This is the terminal, not the database: if it left while the database was opening, the
    // command ends quietly.
    if (!ctx.connection.connected()) return;
    ctx.requestLine = ctx.read();
    ctx.log(ctx.requestLine);
    // "<STATUSNULL>" and anything else are taken without action.
    if (ctx.requestLine.startsWith(QLatin1String("<STATUS>"))) row.handler(ctx);
}

void downloadFrame(ExchangeContext& ctx, const CommandRow& row) {
    const QString c = ctx.commandLine;
    ctx.log(c);
    ctx.deviceId = DeviceIdFromSuffix(c);
    if (!ctx.databaseAvailable()) return AnswerUnavailable(ctx, c);
    // The download engine opens the connection itself, after its trade point question.
    ctx.startCommand();
    // The stage is now Started, so a throw before the handler opens the connection is answered
    // with END_.
    row.handler(ctx);
}

void runFrame(ExchangeContext& ctx, const CommandRow& row, const QString& x) {
    switch (row.frame) {
    // No stage is set here: until the handler calls startCommand() or openDatabase(), its
    // exceptions end the exchange without a reply.
    case Frame::Alone: return row.handler(ctx);
    case Frame::Database: return databaseFrame(ctx, row, x, QStringLiteral("<READY_") + x + u'>', false);
    case Frame::Wardef: return databaseFrame(ctx, row, x, QStringLiteral("READY_WARDEF"), true);
    case Frame::Assembl: return assemblFrame(ctx, row);
    case Frame::Download: return downloadFrame(ctx, row);
    }
}

}  // namespace

void RunCommand(ExchangeContext& ctx, const CommandRow& row) {
    CountCommand(row.number);
    const QString x = row.tag.isEmpty() ? ctx.commandLine : row.tag;
    try {
        runFrame(ctx, row, x);
        // Inside the try, so that a failed commit is answered like a failure of the handler.
        commitIfOpen(ctx);
    } catch (const std::exception& e) {
        const std::optional<QString> tag = failureTag(ctx, row, x);
        // closeDatabase() below is skipped then; the context's destructor does that work.
        if (!tag) throw;
        answerCommandFailure(ctx, row, *tag, e);
    }
    ctx.closeDatabase();
}

bool TCPServerGreet(TerminalConnection& connection, const ServerState& state) {
    if ((state.listener && !state.listener->active()) || (state.stopFlag && state.stopFlag->load())) return false;
    connection.writeLine(QStringLiteral("ZELDAR"));
    return true;
}

void TCPServerExecuteCommand(TerminalConnection& connection, const ServerState& state) {
    // The connection closes however the exchange ends; a failure to close is the end too.
    struct Disconnect {
        TerminalConnection& c;
        ~Disconnect() {
            try {
                c.disconnect();
            } catch (const std::exception&) {
            }
        }
    } disconnect{connection};
    // Declared after disconnect and so destroyed before it: the database is closed first, then the
    // terminal.
    ExchangeContext ctx(connection, state);
    if (ctx.stopped()) return;

    const NormalisedCommand command = NormaliseCommandLine(AsciiUpper(ctx.read()));
    ctx.commandLine = command.line;
    ctx.documentExtras = command.documentExtras;

    if (!state.commands) return;
    if (const CommandRow* row = state.commands->find(ctx.commandLine, [&ctx] { return ctx.stopped(); }))
        RunCommand(ctx, *row);
}

void TCPServerExecute(TerminalConnection& connection, const ServerState& state) {
    if (TCPServerGreet(connection, state)) TCPServerExecuteCommand(connection, state);
}

}  // namespace zldr
