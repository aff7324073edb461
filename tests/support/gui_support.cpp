/*
 * Lets tests drive widgets in-process and look at real windows from outside. In-process, WaitUntil
 * pumps Qt events by hand in place of a running event loop, and MessageAnswerer builds on it to
 * count the boxes its timer has closed. XDisplay instead starts Xvfb and a tray as child processes
 * and learns about windows by parsing the output of X command-line tools. Its start() must succeed
 * first, because the tray and each tool get their DISPLAY from the name found there.
 */
#include "support/gui_support.h"

#include "host/paths.h"
#include "host/protect.h"

#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <thread>

namespace zldr::test {

QApplication& GuiApplication() {
    // The platform is chosen while QApplication is constructed, so the variable has to be set
    // before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for its whole life, hence the static
    // storage.
    static int argc = 1;
    static char arg0[] = "gui_test";
    static char* argv[] = {arg0, nullptr};
    // Never destroyed: after main() Qt's own globals are gone, and a widget application
    // torn down then crashes.
    static QApplication* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    return *app;
}

void GuiHomeTest::SetUp() {
    GuiApplication();
    ASSERT_TRUE(dir_.isValid());
    InitPaths(dir_.path(), "zldrserver");
    SetMachineKeyFile(dir_.path() + "/INI/machine.key");
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // done() is checked before the deadline on each pass, so a condition already true succeeds
    // even with a zero timeout, and one met during the last sleep still counts.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() alone leaves deleteLater() objects alive when no event loop is running,
        // so their deletion is forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

MessageAnswerer::MessageAnswerer() {
    // A box runs its own event loop; the timer fires inside it.
    connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
    timer_.start(10);
}

void MessageAnswerer::answer() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // A closed box may stay in the widget list until it is deleted; skipping hidden ones keeps
        // it from being recorded again on a later tick.
        if (!box || !box->isVisible()) continue;
        messages_.push_back({box->windowTitle(), box->text(), box->icon()});
        box->done(QMessageBox::Ok);
    }
}

bool MessageAnswerer::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    // Counts from construction or the last clear(), so boxes answered before this call are
    // included.
    return WaitUntil([&] { return messages_.size() >= count; }, timeout);
}

// --- XDisplay ----------------------------------------------------------------------------

XDisplay::~XDisplay() {
    // The tray is a client of the X server, so it goes first. Waiting after the kill means no
    // QProcess is destroyed with its program still running.
    for (auto* p : {tray_.get(), xvfb_.get()}) {
        if (!p || p->state() == QProcess::NotRunning) continue;
        p->kill();
        p->waitForFinished(10000);
    }
}

bool XDisplay::start() {
    xvfb_ = std::make_unique<QProcess>();
    // The server picks a free display number and writes it to its standard output.
    xvfb_->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!xvfb_->waitForStarted(10000)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QByteArray out;
    // The number may arrive in pieces, so output is gathered until the line break. If Xvfb exits
    // early the loop ends without waiting for the deadline.
    while (!out.contains('\n') && std::chrono::steady_clock::now() < deadline &&
           xvfb_->state() == QProcess::Running) {
        xvfb_->waitForReadyRead(100);
        out += xvfb_->readAllStandardOutput();
    }
    if (!out.contains('\n')) return false;
    // Output of "99\n" becomes ":99".
    name_ = ":" + QString::fromLatin1(out.trimmed());
    return true;
}

bool XDisplay::startTray() {
    tray_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name_);
    tray_->setProcessEnvironment(env);
    tray_->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                            "--height", "32", "--SetDockType", "true", "--transparent", "false",
                            "--tint", "0x404040"});
    if (!tray_->waitForStarted(10000)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A started process does not yet have a window, so the window tree is polled until the panel
    // shows up.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!trayPanel().isEmpty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<QString> XDisplay::run(const QString& program, const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name_);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A program that cannot start, runs past 30 seconds, crashes or exits non-zero gives nothing;
    // success without output gives an empty string, which callers can tell apart.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool XDisplay::screenshot(const QString& path) const {
    // ImageMagick's own program, not whatever else may be called that on the path.
    return run("/usr/bin/import", {"-window", "root", path}).has_value();
}

namespace {

// One line of "xwininfo -root -tree": id, name, ("instance" "class"), WxH+x+y, +X+Y.
struct TreeWindow {
    // Empty when the line carries no class pair.
    QString instance;
    QRect rect;  // on the screen
};

QList<TreeWindow> windowTree(const XDisplay& display) {
    // In '0x1200003 "tray": ("panel" "trayer")  120x32+0+0  +1160+0' the captures are panel, 120,
    // 32, 1160 and 0, giving QRect(1160, 0, 120, 32). The first offset pair is relative to the
    // parent window and is matched but not captured.
    static const QRegularExpression line(
        R"rx(0x[0-9a-f]+ .*?(?:\("([^"]*)" "[^"]*"\))?\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+))rx");
    QList<TreeWindow> windows;
    const auto out = display.run("xwininfo", {"-root", "-tree"});
    if (!out) return windows;
    for (const QString& text : out->split('\n')) {
        const auto m = line.match(text);
        if (!m.hasMatch()) continue;
        windows.push_back({m.captured(1), QRect(m.captured(4).toInt(), m.captured(5).toInt(),
                                                m.captured(2).toInt(), m.captured(3).toInt())});
    }
    return windows;
}

}  // namespace

QList<QRect> XDisplay::windowsOf(const QString& instance) const {
    QList<QRect> rects;
    for (const TreeWindow& w : windowTree(*this))
        if (w.instance == instance) rects << w.rect;
    return rects;
}

QRect XDisplay::trayPanel() const {
    const QList<QRect> panels = windowsOf("panel");
    return panels.isEmpty() ? QRect() : panels.first();
}

bool XDisplay::windowVisible(const QString& title) const {
    // The anchors turn xdotool's substring search into a match of the whole title. A failed run
    // and blank output both count as not visible.
    const auto out = run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    return out && !out->trimmed().isEmpty();
}

}  // namespace zldr::test
