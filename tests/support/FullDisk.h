#pragma once

#include <QString>

namespace orvana::test {

// A folder on a file system that the test fills up, for the saves that must survive a full disk.
//
// Where the test may mount (it runs as root or holds the right), a small tmpfs is mounted on the folder
// in a mount namespace of the test's own thread (nothing outside the test sees it), and fill() takes
// its last free byte: every later write there fails with "No space left on device". Elsewhere the
// process's file size limit stands in: fill() makes every write past the first `limitBytes` bytes of
// any file fail ("File too large"). Either way files written before fill() stay readable.
class FullDisk
{
public:
    // Prepares `folder` (created when missing; on a tmpfs it starts empty).
    explicit FullDisk(const QString& folder, qint64 limitBytes = 16);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // True when a real tmpfs was mounted.
    bool mounted() const { return mounted_; }
    // No write can add a byte from now on (see above); on a tmpfs, `leaveBytes` (rounded to its pages)
    // are left free first, for writes that fill the rest.
    void fill(qint64 leaveBytes = 0);
    // Gives the space back.
    void release();

private:
    QString folder_;
    qint64 limitBytes_;
    bool mounted_ = false;
    bool limited_ = false;
    unsigned long long savedLimit_ = 0;
};

// A folder (or a file) that cannot be written while the object lives: bound read-only onto itself in a
// mount namespace of the test's own thread where the test may mount, else (for a user whose rights the
// file modes bind) with its write rights taken away. available() is false when neither works.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool available() const { return mounted_ || chmodded_; }

private:
    QString folder_;
    bool mounted_ = false;
    bool chmodded_ = false;
};

} // namespace orvana::test
