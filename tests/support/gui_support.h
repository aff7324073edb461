#pragma once
// Test support for the desktop face: the widget application under Qt's offscreen
// platform, an answerer for message boxes, and a real X server (Xvfb) with a tray host
// (trayer) for the real binary.

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zldr::test {

// The one application object of a GUI test; offscreen unless QT_QPA_PLATFORM says otherwise.
QApplication& GuiApplication();

// Processes events until done() holds or the time is up; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A GUI test in a program folder of its own (paths and machine key set there).
class GuiHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    QTemporaryDir dir_;
};

struct ShownMessage {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// While it lives, answers every message box that comes up (its OK button) and keeps what
// the box said, so no box is ever left waiting for a person.
class MessageAnswerer : public QObject {
public:
    MessageAnswerer();
    const std::vector<ShownMessage>& messages() const { return messages_; }
    // Waits until count boxes have been answered in all.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void clear() { messages_.clear(); }

private:
    void answer();
    QTimer timer_;
    std::vector<ShownMessage> messages_;
};

// A real X server on a display number of its own, with an optional tray host.
class XDisplay {
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool start();  // Xvfb, 1280x800
    QString name() const { return name_; }  // ":N"
    bool startTray();  // trayer at the top right; waits until its panel is there

    // Runs a program against this display; its standard output, or nothing on failure.
    std::optional<QString> run(const QString& program, const QStringList& args) const;
    // The screen as a PNG file.
    bool screenshot(const QString& path) const;
    // Where the windows of an application (its WM_CLASS instance) are, on the screen;
    // mapped or not.
    QList<QRect> windowsOf(const QString& instance) const;
    // The tray host's panel; empty without one.
    QRect trayPanel() const;
    // Mapped top-level windows with this exact title.
    bool windowVisible(const QString& title) const;

private:
    std::unique_ptr<QProcess> xvfb_, tray_;
    QString name_;
};

}  // namespace zldr::test
