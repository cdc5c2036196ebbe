#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

namespace textio
{

// What a path names, found the way the kernel finds it: symbolic links are
// followed by the kernel, under its rules (a link another user planted in a
// world-writable sticky folder is refused where fs.protected_symlinks is on),
// never by reading link text here. A save then replaces the very file that
// was found, through its folder and name, so nothing a link or a folder
// swapped in later can redirect it. Outside sticky folders the kernel
// follows any link; a link another user made that leads to a file of this
// user's is refused here, as the kernel refuses it in sticky folders.
class FileTarget
{
public:
    enum class Kind {
        Missing, // nothing at all stands at the path: a new file may take the name
        File,    // a regular file
        Refused, // something else (a refused or dangling link, a pipe, a folder...)
    };

    static FileTarget find(const QString &path);
    ~FileTarget();
    FileTarget(FileTarget &&other) noexcept;
    FileTarget &operator=(FileTarget &&) = delete;
    FileTarget(const FileTarget &) = delete;
    FileTarget &operator=(const FileTarget &) = delete;

    Kind kind() const { return m_kind; }
    // Refused: what stands there and why it is not used, for a person to read.
    const QString &reason() const { return m_reason; }
    // File: the file as found. Missing: nothing.
    const struct stat &status() const { return m_status; }
    // The folder the file's name is in (File and Missing), opened as a path.
    int folder() const { return m_folder; }
    // The file's name in that folder, and its whole path (links resolved for
    // a File): as the system has it, and for a person to read.
    const QByteArray &name() const { return m_name; }
    const QByteArray &rawPath() const { return m_rawPath; }
    const QString &path() const { return m_path; }

    // Opens the file found, with these flags (O_CLOEXEC is added); -1 and errno when it cannot.
    int open(int flags) const;
    // Whether this user may write the file found.
    bool mayWrite() const;
    // Why a save may not put a new file in place of what was found: what
    // stands there (Refused), or the system's text when this user may not
    // write the file. Nothing when a save may.
    std::optional<QString> whyNotReplaceable() const;
    // Whether the folder's entry is still the file found (no rename took its place).
    bool stillThere() const;
    // Whether the file found was replaced: another file has its name (or, for
    // Missing, anything at all), or the file system no longer knows it (a
    // FUSE mount forgets a replaced file at once; its inode number may then
    // already be the new file's).
    bool isGone() const;

private:
    FileTarget() = default;
    static FileTarget findOnce(const QString &path);
    Kind m_kind = Kind::Missing;
    bool m_moved = false; // refused because the file was replaced while it was found
    int m_fd = -1;
    int m_folder = -1;
    struct stat m_status {
    };
    QByteArray m_name;
    QByteArray m_rawPath;
    QString m_path;
    QString m_reason;
};

// What stands at a path that could not be used as a file, for a message:
// the system's text for the error, then what is there ("Permission denied:
// a symbolic link to ... made by another user in a shared folder").
QString describeEntry(const QString &path, int error);

// Whether anything at all stands at the path, a dangling link too.
bool entryExists(const QString &path);

} // namespace textio
