// The real binary in desktop mode on a real X server (Xvfb): without a tray it serves and
// says so once; a tray host (trayer) that comes up later gets the icon; a double click on
// the icon shows the window; "Закрыть сервер" from the tray menu ends the process cleanly.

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

const QString kNoTray = QString::fromUtf8("Область уведомлений недоступна: значок сервера не показан, сервер работает");

}  // namespace

TEST(DesktopTray, TrayIconShowsTheWindowAndClosesTheServer) {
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

    ASSERT_TRUE(display.startTray()) << "trayer (package trayer) must be installed";
    const QRect panel = display.trayPanel();
    QRect icon;
    ASSERT_TRUE(Eventually([&] {
        for (const QRect& r : display.windowsOf("zldrserver"))
            if (panel.contains(r) && r.width() > 4) icon = r;
        return !icon.isEmpty();
    })) << "the icon never came into the tray";
    // The embedded database is there: once the worker says so, the icon turns green.
    ASSERT_TRUE(server.waitForLogLine("YES"));
    const QString trayShot = shots.filePath("tray.png");
    EXPECT_TRUE(Eventually([&] {
        return display.screenshot(trayShot) && pixelsNear(QImage(trayShot), icon, QColor(0x2f, 0x9e, 0x44)) > 50;
    })) << "no green icon in the tray at " << icon.x() << "," << icon.y();
    EXPECT_FALSE(display.windowVisible("ZELDAR service"));  // hidden at start

    const QString x = QString::number(icon.center().x()), y = QString::number(icon.center().y());
    ASSERT_TRUE(display.run("xdotool", {"mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(Eventually([&] { return display.windowVisible("ZELDAR service"); }));
    const QString windowShot = shots.filePath("window.png");
    // The window paints its light face where the bare screen is black (mapped is not yet painted).
    EXPECT_TRUE(Eventually([&] {
        return display.screenshot(windowShot) &&
               pixelsNear(QImage(windowShot), QRect(0, 0, 400, 300), QColor(Qt::white)) +
                       pixelsNear(QImage(windowShot), QRect(0, 0, 400, 300), QColor(0xef, 0xef, 0xef)) >
                   40000;
    })) << "the window never painted its face";

    // Right button: the menu; its first line is "Закрыть сервер".
    ASSERT_TRUE(display.run("xdotool", {"mousemove", x, y, "click", "3"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(display.run("xdotool", {"key", "Down", "Return"}));
    EXPECT_EQ(server.waitForExit(std::chrono::seconds(60)), 0);
    const QStringList log = server.logLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), QString::fromUtf8("ZELDAR service ЗАКРЫТ"));
    EXPECT_EQ(log.count(kNoTray), 1);
}
