// A large story folder: the scan looks its files up in the processed list many at a time, and must
// still give exactly the new files, in the order of the folder, a subfolder's files where the
// subfolder stands.
#include "capturetest/CaptureTestSupport.h"

#include "base/core/FileSearch.h"
#include "capture/scanning/ProcessedKeys.h"

#include <gtest/gtest.h>

using namespace orvana;
using namespace capturetest;

namespace {

// The story files below `folder` in the order a depth-first walk of the folder meets them.
void walk(const QString& folder, QStringList& files)
{
    WIN32_FIND_DATA entry;
    const qint32 search = FindFirstFile(folder + QStringLiteral("/*"), entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString path = folder + QLatin1Char('/') + entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            walk(path, files);
        else
            files << path;
    } while (FindNextFile(search, entry));
    FindClose(search);
}

} // namespace

TEST(LocalCapture, LargeFolderGivesTheNewFilesInTheFoldersOrder)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/stories");
    for (int i = 0; i < 300; ++i) {
        // Names of every length, some not ASCII; two subfolders amid the files.
        const QString name = (i % 3 == 0   ? QStringLiteral("one/")
                              : i % 3 == 1 ? QString()
                                           : QStringLiteral("two/")) +
                             QStringLiteral("story-%1").arg(i) + QString(i % 17, QLatin1Char('x')) +
                             (i % 5 == 0 ? QStringLiteral("-\u00e9t\u00e9") : QString()) +
                             QStringLiteral(".txt");
        ASSERT_TRUE(writeAt(root + QLatin1Char('/') + name, "x"));
    }
    QStringList all;
    walk(root, all);
    ASSERT_EQ(all.size(), 300);

    auto w = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
    // Every other file is known; some of the keys are held in other capitals.
    QStringList expected;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (i % 2 == 0) {
            const QString key = sourcescan::GetProcessedFileKey(all[i]);
            ASSERT_TRUE(w->Capture()->clsSourceConfig->TextConfiguration().AddStoryToProcessedList(
                i % 4 == 0 ? key.toUpper() : key));
        } else {
            expected << all[i];
        }
    }
    QStringList found;
    CaptureTestAccess::scanStories(*w, root, found);
    EXPECT_EQ(found, expected);
}
