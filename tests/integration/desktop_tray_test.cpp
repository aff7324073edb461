// The real binary in desktop mode on a real X server (Xvfb), with no window manager.
// Without a tray at start the window is there from the start, its close box leaves it
// reachable, and the log says once that there is no tray; a tray host (trayer) that comes
// up later gets the icon, and from then on the close box hides the window in the tray. With
// a tray at start the window waits hidden for a double click on the icon. "Закрыть сервер"
// from the tray menu ends the process cleanly.

#include "support/gui_support.h"
#include "support/server_fixture.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zldr;
using zldr::test::ServerProcess;
using zldr::test::TerminalClient;
using zldr::test::XDisplay;

namespace {

// Waits until done() holds; false on time-out.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Pixels of the rectangle close to the colour.
int pixelsNear(const QImage& image, const QRect& rect, QColor colour) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

const QString kTitle = QStringLiteral("ZELDAR service");
const QString kNoTray = QString::fromUtf8("Область уведомлений недоступна: значок сервера не показан, сервер работает");

// What a window manager sends for a click on the close box: WM_DELETE_WINDOW. There is no
// window manager here, so the test sends it itself (libX11 through ctypes).
const char* const kCloseBoxScript = R"py(
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
)py";

bool pressCloseBox(const XDisplay& display) {
    const auto ids = display.run("xdotool", {"search", "--onlyvisible", "--name", "^" + kTitle + "$"});
    if (!ids || ids->trimmed().isEmpty()) return false;
    const QString window = ids->trimmed().split('\n').first().trimmed();
    return display.run("python3", {"-c", QString::fromLatin1(kCloseBoxScript), window}).has_value();
}

// The icon of zldrserver in the tray host's panel.
QRect trayIcon(const XDisplay& display) {
    const QRect panel = display.trayPanel();
    QRect icon;
    Eventually([&] {
        for (const QRect& r : display.windowsOf("zldrserver"))
            if (panel.contains(r) && r.width() > 4) icon = r;
        return !icon.isEmpty();
    });
    return icon;
}

bool doubleClick(const XDisplay& display, const QRect& icon) {
    const QString x = QString::number(icon.center().x()), y = QString::number(icon.center().y());
    return display.run("xdotool", {"mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1"}).has_value();
}

}  // namespace

TEST(DesktopTray, WithoutATrayTheWindowIsThereUntilATrayComesUp) {
    XDisplay display;
    ASSERT_TRUE(display.start()) << "Xvfb (package xvfb) must be installed";
    QTemporaryDir shots;

    ServerProcess server;
    server.setDisplay(display.name());
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.waitForLogLine(kNoTray));
    {
        TerminalClient client(server.port());
        EXPECT_EQ(client.exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    }
    // Nothing else could show it.
    ASSERT_TRUE(Eventually([&] { return display.windowVisible(kTitle); })) << "no window at start";
    const QString windowShot = shots.filePath("window.png");
    // The window paints its light face where the bare screen is black (mapped is not yet painted).
    EXPECT_TRUE(Eventually([&] {
        return display.screenshot(windowShot) &&
               pixelsNear(QImage(windowShot), QRect(0, 0, 400, 300), QColor(Qt::white)) +
                       pixelsNear(QImage(windowShot), QRect(0, 0, 400, 300), QColor(0xef, 0xef, 0xef)) >
                   40000;
    })) << "the window never painted its face";

    // The close box keeps it where a person can get at it again.
    ASSERT_TRUE(pressCloseBox(display));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(display.windowVisible(kTitle)) << "the close box hid the only way back";
    EXPECT_TRUE(server.running());

    ASSERT_TRUE(display.startTray()) << "trayer (package trayer) must be installed";
    const QRect icon = trayIcon(display);
    ASSERT_FALSE(icon.isEmpty()) << "the icon never came into the tray";
    // The embedded database is there: once the worker says so, the icon turns green.
    ASSERT_TRUE(server.waitForLogLine("YES"));
    const QString trayShot = shots.filePath("tray.png");
    EXPECT_TRUE(Eventually([&] {
        return display.screenshot(trayShot) && pixelsNear(QImage(trayShot), icon, QColor(0x2f, 0x9e, 0x44)) > 50;
    })) << "no green icon in the tray at " << icon.x() << "," << icon.y();

    // Now there is a tray: the close box hides the window there, a double click brings it back.
    ASSERT_TRUE(pressCloseBox(display));
    EXPECT_TRUE(Eventually([&] { return !display.windowVisible(kTitle); })) << "the close box did not hide";
    ASSERT_TRUE(doubleClick(display, icon));
    ASSERT_TRUE(Eventually([&] { return display.windowVisible(kTitle); }));

    // Right button: the menu; its first line is "Закрыть сервер".
    const QString x = QString::number(icon.center().x()), y = QString::number(icon.center().y());
    ASSERT_TRUE(display.run("xdotool", {"mousemove", x, y, "click", "3"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(display.run("xdotool", {"key", "Down", "Return"}));
    EXPECT_EQ(server.waitForExit(std::chrono::seconds(60)), 0);
    const QStringList log = server.logLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), QString::fromUtf8("ZELDAR service ЗАКРЫТ"));
    EXPECT_EQ(log.count(kNoTray), 1);
}

TEST(DesktopTray, WithATrayTheWindowWaitsHiddenForADoubleClick) {
    XDisplay display;
    ASSERT_TRUE(display.start()) << "Xvfb (package xvfb) must be installed";
    ASSERT_TRUE(display.startTray()) << "trayer (package trayer) must be installed";

    ServerProcess server;
    server.setDisplay(display.name());
    ASSERT_TRUE(server.start());
    const QRect icon = trayIcon(display);
    ASSERT_FALSE(icon.isEmpty()) << "the icon never came into the tray";
    EXPECT_FALSE(display.windowVisible(kTitle));
    ASSERT_TRUE(doubleClick(display, icon));
    ASSERT_TRUE(Eventually([&] { return display.windowVisible(kTitle); }));

    EXPECT_EQ(server.terminate(std::chrono::seconds(60)), 0);
    EXPECT_FALSE(server.logLines().contains(kNoTray));
}
