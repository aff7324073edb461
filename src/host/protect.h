#pragma once
// Stored secrets in a protected form: a libsodium secret box under a machine key file
// that is created once with mode 0600.
//
// The key is refused while users other than its owner could read it, or anyone but its
// owner could change it: only the owner may write it, and only its owner (0600) or its
// group (0640, a group shared by the service account and the desktop user) may read it.
// A refusal is logged once per key file and mode.

#include "base/status.h"

#include <QString>

namespace zldr {

// The key file; by default ProgramFolder() + "INI/machine.key".
void SetMachineKeyFile(const QString& path);
QString MachineKeyFile();

bool IsProtected(const QString& stored);

// "ZPROT1:" + base64(nonce + box). Fails when the key cannot be made or read, or is refused.
[[nodiscard]] Result<QString> ProtectedForm(const QString& plain);
// The secret of a stored value. A value without the protected prefix is the secret itself;
// a protected value fails when it does not open (another machine's key, damaged) or the
// key is refused.
[[nodiscard]] Result<QString> OpenStoredSecret(const QString& stored);

// The same for callers that keep the older shapes: ProtectSecret throws zldr::Error;
// UnprotectSecret yields empty text and *ok = false.
QString ProtectSecret(const QString& plain);
[[nodiscard]] QString UnprotectSecret(const QString& stored, bool* ok = nullptr);

}  // namespace zldr
