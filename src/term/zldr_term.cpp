// zldr-term: speaks the terminal protocol as a barcode terminal does, for trying the
// server out and for checking it from scripts. One exchange per TCP connection: the
// server greets, the terminal sends its command line and the lines the command asks for,
// the server closes when the reply is complete.
//
//   zldr-term HOST:PORT COMMAND [REQUEST-LINE...]   one exchange, every line printed
//   zldr-term HOST:PORT                             interactive: one exchange per command typed
//   zldr-term HOST:PORT --script FILE...            plays dialogue files and checks the replies
//
// Only the C++ library and POSIX sockets: it runs anywhere the server's terminals can reach.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Exit status for a wrong command line, an unreadable or malformed script and a connection that
// cannot be opened. A dialogue that goes wrong after connecting gives 1 instead, so a calling
// script can tell the two apart.
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: zldr-term [--timeout SECONDS] HOST:PORT COMMAND [REQUEST-LINE...]\n"
    "       zldr-term [--timeout SECONDS] HOST:PORT\n"
    "       zldr-term [--timeout SECONDS] HOST:PORT --script FILE...\n"
    "\n"
    "Speaks the terminal protocol with the server. Lines sent are printed with \"> \", lines\n"
    "received with \"< \". With a command it runs that one exchange: the request lines are\n"
    "sent after the command line, then every reply line is printed until the server closes.\n"
    "Without one it is interactive: each line typed starts an exchange as its command line;\n"
    "further lines typed go to the same exchange until the server closes it.\n"
    "\n"
    "A script plays dialogues and checks the replies, line by line:\n"
    "  > TEXT     send TEXT (the first one after the greeting is the command line)\n"
    "  < TEXT     the next reply line is exactly TEXT\n"
    "  <~ TEXT    the next reply line contains TEXT\n"
    "  <...       skip reply lines up to the one the next \"<\" or \"<~\" line expects\n"
    "  ---        the end of an exchange: the server must close; the next \">\" connects anew\n"
    "  # ...      a comment; blank lines are ignored\n"
    "Each exchange connects when its first line is reached; the server's greeting is checked\n"
    "like any other line. The exit status is 0 when every line matched, 1 when one did not\n"
    "(it names the file and line), 2 for a usage or connection error.\n"
    "\n"
    "  --timeout SECONDS  how long to wait for a reply line (default 30)\n";

// Set at most once, in main() before the first connection. It limits a single wait for more bytes,
// not a whole exchange: a long reply may take far longer in total as long as data keeps coming.
int g_timeoutMs = 30000;
constexpr int kPaceMs = 500;    // how long one exchange waits for an answer before its next line
constexpr int kSettleMs = 50;   // the pause that ends a burst of reply lines

// One connection with a line reader: lines end in LF, a CR before it is dropped.
class Connection {
public:
    // The run functions return from many places; the destructor releases the socket on those
    // paths.
    ~Connection() { close(); }

    // Tries the resolved addresses in order until one accepts, so a name with both an IPv6 and an
    // IPv4 address works when the server listens on just one of them. fd_ is overwritten without
    // being closed, so a connection that was open must be closed before this is called again.
    bool open(const std::string& host, const std::string& port, std::string& error) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
            error = host + ": " + ::gai_strerror(rc);
            return false;
        }
        // Stays in place when no connect() was attempted, for example when socket() failed for the
        // address family. Otherwise the reason of the last failed connect() replaces it.
        error = "no address";
        for (addrinfo* a = found; a; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd_ < 0) continue;
            if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) break;
            // Read before the close below, which may change errno.
            error = std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
        }
        ::freeaddrinfo(found);
        if (fd_ < 0) error = host + ":" + port + ": " + error;
        return fd_ >= 0;
    }

    // send() may take just a part of the data, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the program before the rest of the reply could be printed.
    bool sendLine(const std::string& line) {
        const std::string data = line + "\r\n";
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }

    // No more lines from this side; the server sees the end when it asks for one.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Closed is returned once the buffer is used up as well, so lines that arrived just before the
    // server closed are still delivered first.
    enum class Read { Line, Closed, TimedOut };
    // Serves buffered text before touching the socket. If "AB\r\nCD" arrives and the server then
    // closes, the first call gives "AB", the second gives "CD" although it has no line end, and
    // the third gives Closed.
    Read readLine(std::string& line, int timeoutMs) {
        for (;;) {
            if (const size_t lf = buffer_.find('\n'); lf != std::string::npos) {
                line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Read::Line;
            }
            // Checked after the search for LF: with several complete lines left at the end of the
            // stream, they must come out one by one and not as a single block.
            if (eof_) {
                if (buffer_.empty()) return Read::Closed;
                line.swap(buffer_);  // the last line had no end
                buffer_.clear();
                return Read::Line;
            }
            if (!waitReadable(timeoutMs)) return Read::TimedOut;
            fill();
        }
    }

    // Whatever is already there or arrives within the time, without blocking longer.
    bool waitReadable(int timeoutMs) const {
        // poll() reports a hang-up or an error even though just POLLIN is asked for, so a closed
        // connection counts as readable. The recv() in fill() then finds the end and sets eof_.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }
    // Follows the same rule as readLine(): an unfinished tail counts as a line once the stream has
    // ended. When this is true, readLine() returns a line without waiting, which is why callers
    // may pass it a timeout of 0.
    bool hasBufferedLine() const { return buffer_.find('\n') != std::string::npos || (eof_ && !buffer_.empty()); }
    bool closed() const { return eof_ && buffer_.empty(); }
    // Reads what the socket has now; false at the end.
    bool fill() {
        // recv() blocks when nothing has arrived, so a wait for readability belongs before this
        // call. A chunk may hold several lines or a part of one; readLine() does the splitting.
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // An orderly close (0) and a failed connection (-1) are treated alike: both end the
        // stream, and what was received before stays readable.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, size_t(n));
        return true;
    }
    int fd() const { return fd_; }

    // Also clears the buffer and the end mark, so the same object can serve the next exchange
    // without seeing remains of the last one. Calling it twice does no harm.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
        eof_ = false;
    }

private:
    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

// Filled by parseAddress(): the host is never empty and has lost its IPv6 brackets, the port
// consists of digits.
struct Address {
    std::string host, port;
};

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:9000" gives "::1"
// and "9000". ":9000" means the local machine, while "host:" and "host:http" are refused.
std::optional<Address> parseAddress(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
    Address a{text.substr(0, colon), text.substr(colon + 1)};
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
    if (a.host.empty()) a.host = "127.0.0.1";
    for (const char c : a.port)
        if (c < '0' || c > '9') return std::nullopt;
    return a;
}

// Flushed line by line, so that the dialogue can be followed through a pipe and keeps its order
// relative to the messages on stderr.
void printSent(const std::string& line) { std::cout << "> " << line << '\n' << std::flush; }
void printReceived(const std::string& line) { std::cout << "< " << line << '\n' << std::flush; }

// ---- one exchange

int runOne(const Address& address, const std::vector<std::string>& lines) {
    Connection c;
    std::string error;
    if (!c.open(address.host, address.port, error)) {
        std::cerr << "zldr-term: " << error << '\n';
        return kUsageError;
    }
    std::string line;
    // The greeting has to arrive before the command line is sent. A server that accepts the
    // connection but stays silent gives status 1, not the status of a failed connection.
    if (c.readLine(line, g_timeoutMs) != Connection::Read::Line) {
        std::cerr << "zldr-term: no greeting from " << address.host << ':' << address.port << '\n';
        return 1;
    }
    printReceived(line);
    // A terminal sends its next line once the server has answered the last one; a
    // command that answers only after several lines gets them after a short pause.
    for (const std::string& l : lines) {
        // A failed send does not end the run with an error: the server may have replied and closed
        // early, and the loop at the end still prints what it sent.
        if (!c.sendLine(l)) break;
        printSent(l);
        // Up to 500 ms are allowed for an answer to begin; after that, 50 ms of silence end it. If
        // the answer comes after 120 ms in one piece, the next line goes out at about 170 ms, not
        // after the full half second.
        for (int wait = kPaceMs; c.waitReadable(wait) || c.hasBufferedLine(); wait = kSettleMs) {
            c.fill();
            while (c.hasBufferedLine() && c.readLine(line, 0) == Connection::Read::Line) printReceived(line);
            // The server may finish before the request lines are used up; the rest is then not
            // sent and the run still counts as a success.
            if (c.closed()) return 0;
        }
    }
    // Shuts down the sending half alone. Without it a server that waits for one more line would
    // keep the exchange open, and the loop below would run into its timeout.
    c.finishSending();
    for (;;) {
        // The text of the reply does not affect the exit status here: a reply that runs to the
        // close gives 0, whatever it says. Checking replies is the business of script mode.
        switch (c.readLine(line, g_timeoutMs)) {
        case Connection::Read::Line: printReceived(line); break;
        case Connection::Read::Closed: return 0;
        case Connection::Read::TimedOut:
            std::cerr << "zldr-term: no reply line for " << g_timeoutMs / 1000 << " s; giving up\n";
            return 1;
        }
    }
}

// ---- interactive

int runInteractive(const Address& address) {
    // Goes to stderr, so that redirected standard output holds the dialogue without this hint.
    std::cerr << "Type a command line (TESTCONNECTION, GETNEWDOC_357, ...); further lines go to the same\n"
                 "exchange until the server closes it. Ctrl+D ends.\n";
    Connection c;
    bool connected = false;
    std::string pending;  // typed text not yet ended by a newline
    for (;;) {
        // Rebuilt on each pass, because the socket comes and goes with the exchanges. Entry 0 is
        // the keyboard; entry 1 exists only while connected, so connected must be tested before
        // fds[1] is touched.
        std::vector<pollfd> fds{{0, POLLIN, 0}};
        if (connected) fds.push_back({c.fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        // Handled before the typed input: if the server has closed in the meantime, connected is
        // already false when a typed line is looked at, and that line opens a new exchange instead
        // of going to a dead socket.
        if (connected && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            c.fill();
            std::string line;
            while (c.hasBufferedLine() && c.readLine(line, 0) == Connection::Read::Line) printReceived(line);
            if (c.closed()) {
                std::cout << "[closed]\n" << std::flush;
                c.close();
                connected = false;
            }
        }
        // A pipe whose writer has gone may report just POLLHUP; read() then returns 0 and the end
        // of the input is noticed.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char chunk[4096];
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0) {
                // The end of the input ends the exchange that is open: its reply still comes.
                if (!connected) return 0;
                c.finishSending();
                std::string line;
                while (c.readLine(line, g_timeoutMs) == Connection::Read::Line) printReceived(line);
                return 0;
            }
            // One read may bring several lines or a part of one. From "A\nB" the line "A" is
            // handled now and "B" waits in pending for its newline.
            pending.append(chunk, size_t(n));
            for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!connected) {
                    // A blank line does not start an exchange, but within an open one it is sent,
                    // since a command may ask for a line that can be empty.
                    if (line.empty()) continue;
                    std::string error;
                    if (!c.open(address.host, address.port, error)) {
                        std::cerr << "zldr-term: " << error << '\n';
                        continue;
                    }
                    connected = true;
                    std::string greeting;
                    if (c.readLine(greeting, g_timeoutMs) != Connection::Read::Line) {
                        std::cerr << "zldr-term: no greeting\n";
                        c.close();
                        connected = false;
                        continue;
                    }
                    printReceived(greeting);
                }
                if (c.sendLine(line)) printSent(line);
            }
        }
    }
}

// ---- script

struct ScriptLine {
    // Skip and End carry no text. The number counts from 1 and includes blank lines and comments,
    // so messages point at the line an editor shows.
    enum Kind { Send, Expect, Contains, Skip, End } kind;
    std::string text;
    int number;
};

// rfind() with position 0 can match nowhere but at the start, so the rest of the string is not
// searched.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The text after a marker: one blank after it is part of the marker.
std::string afterMarker(const std::string& line, size_t markerSize) {
    // Further blanks belong to the text: "<  A" expects a reply line that begins with one blank.
    std::string t = line.substr(markerSize);
    if (!t.empty() && t.front() == ' ') t.erase(0, 1);
    return t;
}

// The script is read completely before runScript() connects, so a malformed line near its end is
// reported without anything having been sent to the server.
bool parseScript(const std::string& file, std::vector<ScriptLine>& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "zldr-term: cannot read " << file << ": " << std::strerror(errno) << '\n';
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // The longer markers are tested first, since "<..." and "<~" also begin with "<". A reply
        // that itself starts with "~" or "..." is therefore expected with the blank in between, as
        // in "< ...".
        if (startsWith(line, "<...")) out.push_back({ScriptLine::Skip, {}, number});
        else if (startsWith(line, "<~")) out.push_back({ScriptLine::Contains, afterMarker(line, 2), number});
        else if (startsWith(line, "<")) out.push_back({ScriptLine::Expect, afterMarker(line, 1), number});
        else if (startsWith(line, ">")) out.push_back({ScriptLine::Send, afterMarker(line, 1), number});
        else if (line == "---") out.push_back({ScriptLine::End, {}, number});
        else {
            std::cerr << file << ':' << number << ": not a script line (\">\", \"<\", \"<~\", \"<...\", \"---\" or \"#\"): "
                      << line << '\n';
            return false;
        }
    }
    // Makes the last exchange subject to the same check as the others, that the server closes. For
    // a file without dialogue lines this leaves a single End, which does nothing when not
    // connected.
    if (out.empty() || out.back().kind != ScriptLine::End) out.push_back({ScriptLine::End, {}, number});
    return true;
}

int runScript(const Address& address, const std::string& file) {
    std::vector<ScriptLine> script;
    if (!parseScript(file, script)) return kUsageError;
    Connection c;
    bool connected = false;
    // Returns the exit status, so a failing step can report and leave in one statement.
    auto fail = [&](const ScriptLine& at, const std::string& what) {
        std::cerr << file << ':' << at.number << ": " << what << '\n';
        return 1;
    };
    // Called for Expect and Contains lines only. A "<~" without text accepts whatever line comes,
    // because the empty string is found in any line.
    auto matches = [](const ScriptLine& s, const std::string& line) {
        return s.kind == ScriptLine::Expect ? line == s.text : line.find(s.text) != std::string::npos;
    };
    for (size_t i = 0; i < script.size(); ++i) {
        const ScriptLine& s = script[i];
        // End is left out so that a second "---" in a row does not open a connection. When an
        // exchange starts with ">", the greeting has not been read yet and is what the next "<"
        // line gets.
        if (!connected && s.kind != ScriptLine::End) {
            std::string error;
            if (!c.open(address.host, address.port, error)) {
                std::cerr << file << ':' << s.number << ": " << error << '\n';
                return kUsageError;
            }
            connected = true;
        }
        std::string line;
        switch (s.kind) {
        case ScriptLine::Send:
            if (!c.sendLine(s.text)) return fail(s, "the server closed before this line could be sent");
            printSent(s.text);
            break;
        case ScriptLine::Expect:
        case ScriptLine::Contains: {
            const auto r = c.readLine(line, g_timeoutMs);
            if (r == Connection::Read::Closed) return fail(s, "expected \"" + s.text + "\", the server closed");
            if (r == Connection::Read::TimedOut) return fail(s, "expected \"" + s.text + "\", no reply line in time");
            printReceived(line);
            if (!matches(s, line))
                return fail(s, std::string(s.kind == ScriptLine::Expect ? "expected \"" : "expected a line with \"") +
                                   s.text + "\"\n  got \"" + line + "\"");
            break;
        }
        case ScriptLine::Skip: {
            // The line after "<..." decides how the skipping ends: with an expectation it stops at
            // the first match, with anything else it runs until the server closes.
            const ScriptLine* next = i + 1 < script.size() ? &script[i + 1] : nullptr;
            const bool toLine = next && (next->kind == ScriptLine::Expect || next->kind == ScriptLine::Contains);
            for (;;) {
                const auto r = c.readLine(line, g_timeoutMs);
                if (r == Connection::Read::TimedOut) return fail(s, "no reply line in time");
                if (r == Connection::Read::Closed) {
                    if (toLine) return fail(*next, "expected \"" + next->text + "\", the server closed");
                    // The exchange is over here, so a "---" that follows finds no connection and
                    // passes, and a ">" connects anew.
                    connected = false;
                    c.close();
                    break;
                }
                printReceived(line);
                if (toLine && matches(*next, line)) {
                    // The loop's own increment then steps past it: with "<..." at index 4 and the
                    // match at 5, i becomes 5 here and the next step is 6. Without this the
                    // expectation would be checked against a further reply line.
                    ++i;  // that line is met
                    break;
                }
            }
            break;
        }
        case ScriptLine::End: {
            if (!connected) break;
            // Comes before the read, so that a server still waiting for input sees the end and can
            // close. A reply line that the script did not ask for fails it.
            c.finishSending();
            const auto r = c.readLine(line, g_timeoutMs);
            if (r == Connection::Read::Line) {
                printReceived(line);
                return fail(s, "expected the server to close, got \"" + line + "\"");
            }
            if (r == Connection::Read::TimedOut) return fail(s, "expected the server to close, it kept the connection open");
            c.close();
            connected = false;
            std::cout << "---\n" << std::flush;
            break;
        }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    // Accepted as the first argument only. It is removed together with its value, so that args[0]
    // is the address in what follows.
    if (args.size() >= 2 && args[0] == "--timeout") {
        char* end = nullptr;
        const long seconds = std::strtol(args[1].c_str(), &end, 10);
        // The whole argument must be a number: "30s" leaves *end at the "s", and an empty one
        // gives 0. The upper limit of one day makes 86,400,000 ms, which fits in an int.
        if (!end || *end || seconds < 1 || seconds > 86400) {
            std::cerr << "zldr-term: --timeout wants a number of seconds, not \"" << args[1] << "\"\n";
            return kUsageError;
        }
        g_timeoutMs = int(seconds * 1000);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::cerr << kUsage;
        return kUsageError;
    }
    const auto address = parseAddress(args[0]);
    if (!address) {
        std::cerr << "zldr-term: \"" << args[0] << "\" is not HOST:PORT\n";
        return kUsageError;
    }
    if (args.size() == 1) return runInteractive(*address);
    if (args[1] == "--script") {
        if (args.size() == 2) {
            std::cerr << "zldr-term: --script wants at least one file\n";
            return kUsageError;
        }
        // Stops at the first file that fails, and its status becomes the exit status; later files
        // are not played.
        for (size_t i = 2; i < args.size(); ++i) {
            std::cout << "# " << args[i] << '\n';
            if (const int rc = runScript(*address, args[i]); rc != 0) return rc;
        }
        return 0;
    }
    // The command line is simply the first line sent, followed by the request lines.
    return runOne(*address, std::vector<std::string>(args.begin() + 1, args.end()));
}
