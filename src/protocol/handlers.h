#pragma once
// Handlers of the dispatch table's rows, by key. A command family plugs in its handlers
// from handlers/install.cpp, which the program runs once at start; the dispatch table
// itself stays as it is.
//
// Keys: the rows' handler keys in dispatch.cpp ("LOGIN_PERSONAL", "GETNEWPACK", "WARDEF",
// "GETNEWDOC", "ASSEMBL", "GOODS_LOAD", "DOWNLOAD", ...). What a handler is called for
// depends on its row's frame:
// - database frame rows: the body; the connection is open and requestLine holds the
//   request line. An exception becomes the frame's rollback reply.
// - "ASSEMBL": the body, called only for a request line starting "<STATUS>".
// - "DOWNLOAD": everything after the unavailable check, including openDatabase();
//   an exception that escapes becomes "<END_" + command line + ">" + text.
// - handler-alone rows: the whole command.
//
// The device prefix of the DEVPRF forms comes from the terminal registration family the
// same way, so the exchange never depends on the families.

#include "db/database.h"

#include <QString>

#include <functional>

namespace zldr {

class ExchangeContext;

using Handler = std::function<void(ExchangeContext&)>;

// Replaces any handler registered under the key before.
void RegisterHandler(const QString& key, Handler handler);
void UnregisterHandler(const QString& key);
// The handler of a key, or an empty function when none is built yet.
Handler FindHandler(const QString& key);

// A database frame row whose command decides before its ready line whether it goes on
// (the goods lookup's software version gate): called once the connection is open, before
// "<READY_X>" is written. False ends the command there with the check's own reply; an
// exception becomes the frame's rollback reply.
using ReadyCheck = std::function<bool(ExchangeContext&)>;
void RegisterReadyCheck(const QString& key, ReadyCheck check);
ReadyCheck FindReadyCheck(const QString& key);

// A database frame row whose command needs other connection options than the defaults
// (the shelf-life list's long command time-out): the frame opens the connection with them.
void RegisterConnectionOptions(const QString& key, const db::ConnectionOptions& options);
db::ConnectionOptions FindConnectionOptions(const QString& key);

// "_" + the device prefix of a terminal, or empty text when it cannot be had.
using DevicePrefixSource = std::function<QString(ExchangeContext&, const QString& deviceId)>;
void RegisterDevicePrefixSource(DevicePrefixSource source);
DevicePrefixSource FindDevicePrefixSource();

}  // namespace zldr
