// Completion upload: a terminal completes a receipt and uploads N document lines over TCP
// to the real server on its embedded database, each line acknowledged; timed from the
// command line to the close. The reference: the sqlite3 tool inserting the same rows into
// the same database file in one transaction. Prints one table; never fails on the figures.
//
//   completion_upload [--lines N] [--runs K] [--server BIN]

#include "db/database.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using zldr::db::Connection;
using zldr::db::Statement;

// The same moment as the terminal sends it and as the database keeps it. The header is inserted
// under the stored form and completed under the wire form, so the two must be changed together.
const char* const kDate = "05.03.2024 14:07:09";
const char* const kStoredDate = "2024-03-05 14:07:09";

// A port nobody listens on right now.
int freePort() {
    // The port is left at 0, which makes the kernel choose a free one, and getsockname then
    // reports which. The socket is closed again so that the server can bind the port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One document line as the terminal sends it, and the same row as the insert the reference runs.
std::string terminalLine(int n) {
    return "<LINENUM>" + std::to_string(n) + "</LINENUM><IDN>G" + std::to_string(n % 100) +
           "</IDN><COUNT_PLAN>5</COUNT_PLAN><COUNT_FACT>" + std::to_string(n % 7) +
           "</COUNT_FACT><PRICE_RETAIL>12.5</PRICE_RETAIL><BARCODE>48200000" + std::to_string(10000 + n % 100) +
           "</BARCODE><ENTER_NAME>товар " + std::to_string(n) + "</ENTER_NAME><NEW_GOODS>1</NEW_GOODS>\r\n";
}

// Must give the same key, count, price, barcode and name as terminalLine for the same n, or the
// two times stop measuring the same work. The columns that line does not carry are written out as
// null, 0 or empty text. Values are pasted in without escaping, which holds because number is only
// a letter and a run index.
std::string referenceInsert(const std::string& number, int n) {
    return "insert into DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN, CODE_PERSONAL_INS, SCAN_GOODS, "
           "GOODS_SHOWCASE, HGOODS_SHOWCASE, PRICE_SHOWCASE, HPRICE_SHOWCASE, COUNT_FACT, COUNT_SALE, PRICE_RETAIL, "
           "PRICE_SUPPLIER, BARCODE, PRINTPRICE, NEW_GOODS, CMT, ENTER_IDN, ENTER_ARTICUL, ENTER_BARCODE, ENTER_NAME, "
           "AUTOASSEMBL, DSCRN_PARAM, SN_STOR, PRINTPRICE_RETAIL, SUMPAY, DSCN) values ('ПРИХОД', '" +
           std::string(kStoredDate) + "', '" + number + "', " + std::to_string(n) + ", 'G" + std::to_string(n % 100) +
           "', 5, null, null, null, null, null, null, " + std::to_string(n % 7) + ", 0, 12.5, 0, '48200000" +
           std::to_string(10000 + n % 100) + "', 0, '1', '', '', '', '', 'товар " + std::to_string(n) +
           "', 0, null, 0, 0, 0, 0);\n";
}

// Owns a server process and its temporary home. start() is meant to be called once, and the port
// and database file mean something only after it. The destructor waits for the process to end
// before the members go, so the folder is removed when nobody writes to it any more.
class Server {
public:
    explicit Server(const QString& binary) : binary_(binary) {
        if (!home_.isValid()) throw std::runtime_error("no temporary folder");
    }
    ~Server() {
        // pid_ is -1 until a fork succeeds, and kill(-1, ...) would signal every process the user
        // may signal, so the test must stay.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void start() {
        port_ = freePort();
        QDir(home_.path()).mkpath("INI");
        QFile ini(home_.filePath("INI/zldrserver.ini"));
        if (!ini.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the settings");
        ini.write(QStringLiteral("[fmMain]\r\nPORT=%1\r\nchAutoOpenPort=1\r\nDRIVER=SQLITE\r\nDATABASE=TSD_DEPOT\r\n")
                      .arg(port_)
                      .toUtf8());
        // Closing writes out what is buffered, so the server finds the complete settings when it
        // starts.
        ini.close();
        // The texts are made before the fork and kept in variables, so the pointers passed to
        // execl are valid and the child has little left to do.
        const std::string bin = binary_.toStdString(), home = home_.path().toStdString();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::unsetenv("INVOCATION_ID");
            ::execl(bin.c_str(), bin.c_str(), "--home", home.c_str(), "--headless", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once the listener is open and the schema worker has made the schema.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        // Both marks are needed: an open port alone does not mean that the tables exist, and
        // main() inserts into them straight after this.
        while (!(log().contains("service ОТКРЫТ") && log().contains(": YES\r\n"))) {
            // With WNOHANG, waitpid returns at once and gives pid_ only if the process has already
            // ended, for example with 127 after a failed exec. That reports the failure now and
            // not after the full 60 seconds.
            if (Clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_)
                throw std::runtime_error("the server did not start:\n" + log().toStdString());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Reads all the log files again on each call, in name order. Without a log folder the list is
    // empty and so is the text, so it can be polled from the first moment.
    QString log() const {
        QString all;
        for (const QString& f : QDir(home_.filePath("LOG")).entryList({"*.log"}, QDir::Files, QDir::Name)) {
            QFile file(home_.filePath("LOG/" + f));
            if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
        }
        return all;
    }
    // The file name follows the DATABASE setting that start() writes; change one and the other
    // must follow.
    QString databaseFile() const { return home_.filePath("DB/TSD_DEPOT.sqlite"); }
    int port() const { return port_; }

private:
    QString binary_;
    QTemporaryDir home_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A blocking client. One thread may send while another reads lines, as upload() does: send() uses
// only the descriptor, while the buffer and its position belong to line().
class Socket {
public:
    explicit Socket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~Socket() { ::close(fd_); }
    void send(const std::string& data) {
        for (std::size_t sent = 0; sent < data.size();) {
            // The kernel may take only part of the data, so the loop goes on from where it
            // stopped. MSG_NOSIGNAL turns a connection closed by the server into an error here;
            // otherwise SIGPIPE would end the program.
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += std::size_t(n);
        }
    }
    // The next line, or nothing at the close.
    bool line(std::string& out) {
        for (;;) {
            // The search starts behind the lines already handed out. With "a\r\nb\r\n" in the
            // buffer, the first call gives "a" and sets start_ to 3, and the second gives "b"
            // without another recv.
            const std::size_t lf = buffer_.find('\n', start_);
            if (lf != std::string::npos) {
                out.assign(buffer_, start_, lf - start_);
                if (!out.empty() && out.back() == '\r') out.pop_back();
                start_ = lf + 1;
                return true;
            }
            // Used bytes are dropped only when no whole line is left. Erasing after each line
            // would move the rest of the buffer once per acknowledgement.
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // A close and a read error both end the lines, and an unfinished last line is not
            // returned.
            if (n <= 0) return false;
            buffer_.append(chunk, std::size_t(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
    std::size_t start_ = 0;
};

void exec(Connection& c, const QString& sql) {
    Statement q(c);
    q.setText(sql);
    q.execute();
}

// The upload of one document: the terminal sends its lines as fast as the link takes them
// and reads the acknowledgements as they come.
double upload(const Server& server, const std::string& number, int lines, int& acks) {
    // The clock starts before the connect, so the greeting and the status exchange are part of the
    // time.
    const auto begin = Clock::now();
    Socket s(server.port());
    std::string l;
    // The server's first line, which must be taken off before the reply to the command can be
    // read. Only the answer to the status line is checked further down.
    s.line(l);
    s.send("SETDOCSTATUS_357\r\n");
    s.line(l);
    s.send("<STATUS>ЗАВЕРШЕН</STATUS><TYPE>ПРИХОД</TYPE><DATE>" + std::string(kDate) + "</DATE><NUMBER>" + number +
           "</NUMBER><IDDEV>357</IDDEV>\r\n");
    s.line(l);
    if (l != "<COMMIT_SETDOCSTATUS>") throw std::runtime_error("the status was not taken: " + l);
    // Sending needs its own thread because the server answers while lines are still arriving. If
    // one thread sent everything first, unread acknowledgements could fill the socket buffers
    // until both sides waited for each other.
    std::thread sender([&] {
        std::string block = "<COUNT>" + std::to_string(lines) + "</COUNT>\r\n";
        for (int i = 1; i <= lines; ++i) block += terminalLine(i);
        s.send(block);
    });
    acks = 0;
    // Runs until the server closes. Other lines are passed over, and the caller compares the
    // number of acknowledgements with the lines sent.
    while (s.line(l))
        if (l == "<ExecSQLOK></ExecSQLOK>") ++acks;
    // The thread uses s and lines by reference, so it must finish before this function returns.
    sender.join();
    return ms(Clock::now() - begin);
}

// Only the sqlite3 process is timed; building and writing the script happen before the clock
// starts. If the run fails, the script stays beside the database and goes when the server's
// temporary folder is removed.
double referenceRun(const QString& file, const std::string& number, int lines) {
    const QString script = file + ".reference.sql";
    {
        std::string sql = "pragma foreign_keys = on;\nbegin immediate;\n";
        for (int i = 1; i <= lines; ++i) sql += referenceInsert(number, i);
        sql += "commit;\n";
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the reference script");
        f.write(sql.data(), qint64(sql.size()));
    }
    QProcess p;
    p.setStandardInputFile(script);
    const auto begin = Clock::now();
    p.start("sqlite3", {file});
    // Waits up to 600 000 ms, ten minutes, in place of Qt's 30-second default, which a large
    // upload could exceed.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw std::runtime_error("sqlite3 failed: " + p.readAllStandardError().toStdString());
    const double t = ms(Clock::now() - begin);
    QFile::remove(script);
    return t;
}

// Works on its own copy, so the caller's order is kept. Five values give the third smallest; four
// give the upper of the middle two. There must be at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int lines = 10000, runs = 5;
    QString binary = ZLDR_SERVER_BINARY;
    // Options are read in pairs of name and value; an unknown name is passed over with its value,
    // and so is a last word standing alone.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--lines")) lines = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--server")) binary = argv[i + 1];
    }
    try {
        Server server(binary);
        server.start();
        zldr::db::ConnectionInfo info;
        info.engine = zldr::db::Engine::Sqlite;
        info.sqliteFile = server.databaseFile();
        // A second connection to the file the running server uses, for the test rows and for
        // counting the result. It can only be opened usefully after start(), which waits for the
        // schema.
        Connection c(info);
        c.open();
        // The device number must match the suffix of SETDOCSTATUS_357 and the IDDEV sent in
        // upload().
        exec(c, "insert into DEV (IDN, PRF) values ('357', 'ТДАА')");
        for (int g = 0; g < 100; ++g)
            exec(c, QStringLiteral("insert into GOODS (IDN, NAME) values ('G%1', 'товар %1')").arg(g));

        std::vector<double> uploads, references;
        for (int run = 0; run < runs; ++run) {
            // Each run gets its own documents, U0 and R0, then U1 and R1, so the count below sees
            // only the lines of this upload and the reference rows do not mix with them.
            const std::string number = "U" + std::to_string(run), reference = "R" + std::to_string(run);
            // The header is stored as taken into work by device 357, the state from which upload()
            // completes it.
            exec(c, QStringLiteral("insert into DOC_HEADER (TYPE, DATE, NUMBER, STATUS, IDDEV) values "
                                   "('ПРИХОД', '%1', '%2', 'ВРАБОТЕ', '357')")
                        .arg(kStoredDate, QString::fromStdString(number)));
            int acks = 0;
            uploads.push_back(upload(server, number, lines, acks));
            Statement q(c);
            q.setText(QStringLiteral("select count(*) from DOC_LINE where NUMBER = '%1'").arg(QString::fromStdString(number)));
            q.open();
            const qint64 stored = q.field(0).asInt();
            // Closed before the reference run, so that this connection has no read open on the
            // file while sqlite3 writes to it.
            q.close();
            // A time counts only if each line was both acknowledged and stored; otherwise a
            // partial upload would look fast.
            if (acks != lines || stored != lines)
                throw std::runtime_error("run " + std::to_string(run) + ": " + std::to_string(acks) +
                                         " acknowledgements, " + std::to_string(stored) + " lines stored");
            references.push_back(referenceRun(server.databaseFile(), reference, lines));
        }
        const double u = median(uploads), r = median(references);
        std::printf("\n%-52s %10s\n", "completion upload (median of runs)", "ms");
        std::printf("%-52s %10.1f\n", ("zldrserver: " + std::to_string(lines) + " lines over TCP, acknowledged").c_str(), u);
        std::printf("%-52s %10.1f\n", "sqlite3: the same rows in one transaction", r);
        std::printf("%-52s %10.2f\n", "ratio", u / r);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "completion_upload: %s\n", e.what());
        return 1;
    }
}
