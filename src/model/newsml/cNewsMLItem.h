#pragma once

#include <QDateTime>
#include <QString>
#include <QVarLengthArray>
#include <QtGlobal>

// One news item read from a NewsML document: what the document says about it, the fields of the
// custom field block, and the references of its linked audio and image files. The item only stores
// values; it never fetches or opens what its references name.
class cNewsMLItem
{
public:
    cNewsMLItem();

    QString Title;
    QString Author;
    QDateTime CreateDate; // local time; day 0 (30 December 1899, midnight) when the document gives none
    QString XMLDate;
    QString ExternalRef;
    qint16 Priority = 0;
    QString OutWords;
    QString Category;
    QString Body;
    QString Guid;
    QString SourceReference;
    QString StoryType;
    QString HasHighlightWords;
    qint16 Flags = 0;
    QString Hyperlink;
    QString BodySoundEx;
    QString BodyShort;
    QString WebTitle;
    QString WebSubTitle;
    QString WebBody;
    QString WebBodyShort;
    QString DABBody;
    QString OutCue;
    QString Cut;
    QString OriginalAudioFile;
    QString ExternalReference;
    QString Notes;
    QString StartDate;
    QString EndDate;
    QString KillDate;
    QString EditHistory;
    bool HasCorvaneCustomFields = false;
    QString confirmURL;
    qint32 AudioFileCount = 0;
    qint32 ImageFileCount = 0;
    QString BasePath;

    // Append one reference, lower-cased and without one leading "./", "/" or "file:///". A reference
    // that is empty or only blanks is refused (logged) and changes nothing.
    void AddAudioFile(const QString& href);
    void AddImageFile(const QString& href);

    // The reference at a 1-based position; the empty text outside the list.
    QString AudioFile(qint32 index) const;
    QString ImageFile(qint32 index) const;
    // The same reference in the letter case the document wrote it (only the leading marker removed),
    // for fetching it from a server that tells letter case apart.
    QString AudioFileAsWritten(qint32 index) const;
    QString ImageFileAsWritten(qint32 index) const;

    // A reference lower-cased, and as the document wrote it (only the leading marker removed).
    struct Reference
    {
        QString lower;
        QString asWritten;
    };

    // The references of one kind: an item mostly has one of each, held in the item itself.
    using References = QVarLengthArray<Reference, 1>;

private:
    References audioFiles_;
    References imageFiles_;
};
