#pragma once
// Stored secrets in a protected form: a libsodium secret box under a machine key file
// that is created once with mode 0600.

#include <QString>

namespace zldr {

// The key file; by default ProgramFolder() + "INI/machine.key".
void SetMachineKeyFile(const QString& path);
QString MachineKeyFile();

// "ZPROT1:" + base64(nonce + box). Throws std::runtime_error when the key is unusable.
QString ProtectSecret(const QString& plain);
// A value without the protected prefix is taken as the secret itself. A protected value
// that does not open (other machine, damaged) yields empty text and *ok = false.
QString UnprotectSecret(const QString& stored, bool* ok = nullptr);
bool IsProtected(const QString& stored);

}  // namespace zldr
