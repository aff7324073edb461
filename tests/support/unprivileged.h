#pragma once
// File access as an account without privileges, for tests of a file or folder the server
// may not write.
//
// CI runs the tests as root, and root's file access ignores file modes. A read-only bind
// mount would need mount rights, an immutable attribute (chattr +i) an ext-like file system
// and CAP_LINUX_IMMUTABLE; neither is given in every container. Instead the test takes the
// identity of "nobody" for its file access: UnprivilegedFileAccess switches the calling
// thread's file-system user (setfsuid, that thread only; the kernel drops the thread's
// file-access capabilities with it), and a server process started for such a test runs as
// nobody. File modes then hold as for any service account, on any file system, without
// mount rights. Run without root, the modes apply anyway and nothing is switched.

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zldr::test {

// The account a test acts as when it runs as root; null otherwise.
inline const passwd* UnprivilegedAccount() {
    if (::geteuid() != 0) return nullptr;
    return ::getpwnam("nobody");
}

// Gives path and everything below it to the unprivileged account (when there is one).
inline bool GiveToUnprivileged(const QString& path) {
    const passwd* nobody = UnprivilegedAccount();
    if (!nobody) return true;
    bool ok = ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), nobody->pw_uid, nobody->pw_gid) == 0 && ok;
    return ok;
}

// While it lives, the calling thread reads and writes files as the unprivileged account.
class UnprivilegedFileAccess {
public:
    UnprivilegedFileAccess() {
        if (const passwd* nobody = UnprivilegedAccount()) {
            previousGroup_ = ::setfsgid(nobody->pw_gid);
            previousUser_ = ::setfsuid(nobody->pw_uid);
            switched_ = true;
        }
    }
    ~UnprivilegedFileAccess() {
        if (!switched_) return;
        ::setfsuid(uid_t(previousUser_));
        ::setfsgid(gid_t(previousGroup_));
    }
    UnprivilegedFileAccess(const UnprivilegedFileAccess&) = delete;
    UnprivilegedFileAccess& operator=(const UnprivilegedFileAccess&) = delete;

private:
    bool switched_ = false;
    int previousUser_ = 0;
    int previousGroup_ = 0;
};

}  // namespace zldr::test
