#pragma once

#include "model/ProcessedList.h"
#include "model/cTextField.h"
#include "model/cTextFieldModifier.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <array>

namespace orvana {

enum TextSourceType : qint32 {
    tstNone = 0,
    tstIndexFile = 1,
    tstStoryFolder = 2,
    tstEmail = 3,
    tstSerial = 4
};
enum TextFormatType : qint32 { tftPlainOrHTML = 0, tftNewsML = 1 };
enum ComPortHandshake : qint16 { hsNone = 0, hsXonXoff = 1, hsRts = 2, hsRtsXonXoff = 3 };
enum PriorityFieldSearch : qint32 {
    pfsDefaultOnly = 0,
    pfsTitleStart = 1,
    pfsTitleStartThenCut = 2,
    pfsWholeTitle = 3,
    pfsWholeTitleThenCut = 4,
    pfsCutNumber = 5,
};
enum CatchWordField : qint32 { cwfCategory = 1, cwfTitle = 2, cwfBody = 4, cwfCut = 8 };
enum CatchWordMatch : qint32 { cwmWholeField = 0, cwmStartOfField = 1, cwmAnywhere = 2 };

// One catch-word rule: the text looked for, the fields it is looked for in, how it must match, and the
// category it selects.
struct CategoryCodeEntry
{
    QString CatchWords;
    qint32 FieldMask = 0;
    qint32 MatchMode = 0;
    qint16 CategoryCode = 0;

    bool operator==(const CategoryCodeEntry&) const = default;
};

struct IndexedCategoryCode
{
    qint16 Index = 0;
    CategoryCodeEntry Entry;
};

// The text half of a source's configuration: how text arrives, how a story is cut into fields, how
// category and priority are found, what is removed from every story, which folders a scan may enter,
// which linked audio is taken; and the processed-story list.
class cSourceText
{
public:
    cSourceText();

    qint32 SourceType = tstNone;
    QString ComPortSettings;
    qint16 ComPortHandShake = hsNone;
    QString StoryIndexFilename;
    bool StoryIndexLatestAtTop = false;
    cTextField StoryIndexStoryFilename;
    QString StoryPath;
    cTextFieldModifier ModStoryFileFilename;
    QString FTPUsername;
    QString FTPPassword;
    bool FTPPassiveMode = false;
    // The story folder's server is logged in to over TLS only (key "FTPRequireTLS", set by hand).
    bool FTPRequireTLS = false;
    QString ScanPathIncludeFolders;
    QString ScanPathExcludeFolders;
    QString StoryLinkedAudioExtensions;
    qint16 StoryLinkedAudioNormalisePerc = 0;
    qint32 StoryCheckInterval = 0;
    bool DeleteAfterImport = false;
    QString EMailServer;
    QString EMailUsername;
    QString EMailPassword;
    qint32 TextFormat = tftPlainOrHTML;
    cTextField story;
    cTextField Header;
    qint32 MinimumStorySize = 0;
    cTextField Title, Author, Category, Priority, Cut, CartNo, AudioFile, Copytime, AudioTime, TotalTime,
        OutCue, Body, PublishDate, PublishTime;
    cTextFieldModifier modStoryTitle;
    cTextFieldModifier modAuthor;
    QString DefaultCut;
    bool ForceNormalFont = false;
    qint32 PriorityFieldSearchOrder = pfsDefaultOnly;

    qint16 NumberCategoryCodes() const { return static_cast<qint16>(categoryCodes_.size()); }
    // Priority codes 1 to 9; any other index reads empty and is not stored.
    QString PriorityCode(qint16 index) const;
    void PriorityCode(qint16 index, const QString& code);
    // Removed characters 1 to 5 (character codes, 0 none); any other index reads 0 and is not stored.
    qint16 RemoveChar(qint16 index) const;
    void RemoveChar(qint16 index, qint16 code);
    // The removed-section rule 1 to 5 itself; nullptr for any other index.
    cTextField* RemoveSection(qint16 index);
    const cTextField* RemoveSection(qint16 index) const;

    // Number (1 to 9) of the first priority code found at the start of the text, or anywhere in it; 0 for
    // none.
    qint16 FindPriorityCode(const QString& source, bool AnywhereInSource) const;
    // Category of the first catch-word rule for this field that matches the text; 0 for none.
    qint16 FindMatchingCategoryCatchWords(const QString& source, qint32 CatFieldType) const;
    // Whether any catch-word rule looks at this field (FindMatchingCategoryCatchWords can find
    // something in it).
    bool HasCategoryCatchWords(qint32 CatFieldType) const;
    // Whether a folder scan may enter a sub-folder of this name.
    bool CanScanFolder(const QString& TestPath) const;
    // Whether a file extension (without its dot) is one of StoryLinkedAudioExtensions.
    bool IsAllowedAudioExtension(const QString& FileExtension) const;

    bool AddStoryToProcessedList(const QString& Reference) { return processed_.add(Reference); }
    // The key of a story that was saved with it: held at once, written to the list's file with the next
    // write (see model::ProcessedList::addLater).
    bool AddFiledStoryToProcessedList(const QString& Reference) { return processed_.addLater(Reference); }
    void WritePendingProcessedStories() { processed_.writePending(); }
    // Adds many keys with one write of the list's file; returns how many were not held yet.
    qsizetype AddStoriesToProcessedList(const QStringList& References)
    {
        return processed_.addAll(References);
    }
    bool AlreadyProcessedStory(const QString& Reference) const { return processed_.contains(Reference); }
    // The identity of the file taken under the key (see model::ProcessedList); "" when none.
    QString ProcessedStoryIdentity(const QString& Reference) const { return processed_.identity(Reference); }
    void AlreadyProcessedStories(const QString* References, qsizetype Count, bool* Held) const
    {
        processed_.containsEach(References, Count, Held);
    }
    void ClearProcessedStory() { processed_.clear(); }
    QString ProcessedStoryListFileName() const { return processed_.fileName(); }

    // For the configuration classes.
    qint16 AddCategoryCode(const CategoryCodeEntry& entry);
    bool RemoveCategoryCode(qint16 index);
    CategoryCodeEntry GetCategoryCode(qint16 index) const;
    void SetCategoryCode(qint16 index, const CategoryCodeEntry& entry);
    // Rules of one category with their places; empty when there are none.
    QVector<IndexedCategoryCode> GetCategoryCodesForCategory(qint16 code) const;
    bool LoadProcessedStoryList(const QString& FileName) { return processed_.load(FileName); }
    // The bound of the processed list (see model::ProcessedList::setMaxKeys).
    void SetProcessedListLimit(qsizetype Limit) { processed_.setMaxKeys(Limit); }
    qsizetype ProcessedListLimit() const { return processed_.maxKeys(); }

private:
    QVector<CategoryCodeEntry> categoryCodes_;
    std::array<QString, 9> priorityCodes_;
    std::array<qint16, 5> removeChars_{};
    std::array<cTextField, 5> removeSections_;
    model::ProcessedList processed_;
};

// Shared by the text and audio halves: whether a folder of this name may be entered, given lists of names
// separated by "|" (whole names, letter case ignored, exclusion first, an empty include list allows all).
bool canScanFolder(const QString& testPath, const QString& includeFolders, const QString& excludeFolders);

} // namespace orvana
