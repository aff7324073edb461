// The FTP settings reader on any INI/updateFTP.ini, and the hex text decoder on its values.

#include "fuzz_input.h"

#include "host/paths.h"
#include "update/ftp_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zldr;

// The folder is created once and shared by all inputs; truncating the settings file keeps bytes of
// a longer earlier input out of the next one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir home;
    static const bool ready = [] {
        InitPaths(home.path(), QStringLiteral("zldrserver"));
        return QDir().mkpath(home.filePath(QStringLiteral("INI")));
    }();
    if (!ready) fuzz::Fail("no home folder");
    {
        // The inner block closes the file, which flushes the bytes to disk before ReadFtpSettings
        // opens it.
        QFile f(FtpSettingsFile());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fuzz::Fail("cannot write the FTP settings file");
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const update::FtpSettings s = update::ReadFtpSettings();
    // The result is dropped, as with DecodeHexText below: these calls only have to return without
    // crashing.
    s.complete();
    const int port = s.portNumber();
    if (port < 0 || port > 65535) fuzz::Fail("port out of range", s.port);
    update::DecodeHexText(fuzz::Text(data, size));
    return 0;
}
