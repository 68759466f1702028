#include "capture/source/NewsMLIntake.h"

#include "base/common/DebugLog.h"
#include "base/common/OutsideAddress.h"
#include "base/core/DateTimeServices.h"
#include "base/core/TimeStamp.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/WebAddress.h"
#include "model/cSourceText.h"
#include "model/newsml/NewsMLText.h"
#include "model/newsml/cNewsML.h"
#include "services/newsdb/NewsStory.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

// The number a text begins with, as a whole 32-bit number (halves to the even one); 0 when the text
// does not begin with a number or the number does not fit.
qint32 leadingWholeNumber(const QString& text)
{
    const double value = std::nearbyint(orvana::newsml::leadingNumber(text));
    if (!std::isfinite(value) || value < double(std::numeric_limits<qint32>::min()) ||
        value > double(std::numeric_limits<qint32>::max()))
        return 0;
    return static_cast<qint32>(value);
}

// Leading and trailing spaces removed (only spaces).
QString trimSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QDateTime NewsMLCustomDate(const QString& text)
{
    const double serial = orvana::newsml::leadingNumber(text);
    // The dates a story can hold: the years 100 to 9999.
    if (serial == 0.0 || !std::isfinite(serial) || serial < -657434.0 || serial > 2958465.0)
        return {};
    const QDateTime date = fromOleDate(serial);
    return date.isValid() ? date : QDateTime();
}

bool RunNewsMLRoute(NewsStory& story, orvana::pipeline::StoryRecord& record, const cSourceText& textConfig,
                    const QString& text, const QString& newsMLPath, NewsMLRoute& route)
{
    cNewsML reader;
    // Only the first item becomes a story: the items after it are not read.
    reader.ItemLimit = 1;
    const auto unreadable = [&reader] {
        return cNewsML::IsPackageRoot(reader.DocumentRoot())
                   ? QStringLiteral("it is a NewsML-G2 package (packageItem), and package roots are not read")
                   : QStringLiteral("it is no NewsML document that can be read");
    };
    bool loaded = false;
    const auto load = [&] {
        loaded = newsMLPath.isEmpty() ? reader.LoadFromXML(text) : reader.LoadFromFile(newsMLPath);
    };
    const qint64 size = newsMLPath.isEmpty() ? qint64(text.size()) : QFileInfo(newsMLPath).size();
    CaptureSource::RunTextWork(size, load);
    if (!loaded) {
        WriteDebugLog(newsMLPath.isEmpty() ? QStringLiteral("Exit: couldn't load NewsML string data")
                                           : QStringLiteral("Exit: couldn't load NewsML File"),
                      dbmNormal, cvOutdent);
        route.stopReason = unreadable();
        return false;
    }
    if (reader.NewsItemCount == 0) {
        WriteDebugLog(QStringLiteral("Exit: No News Item's in XML file"), dbmNormal, cvOutdent);
        route.stopReason = QStringLiteral("the NewsML document holds no news item");
        return false;
    }
    // Only the first item becomes a story.
    const std::shared_ptr<cNewsMLItem> item = reader.newsItem(1);

    if (!item->Category.isEmpty()) {
        record.Category = textConfig.FindMatchingCategoryCatchWords(item->Category, 1);
        if (record.Category > 0)
            WriteDebugLog(QStringLiteral("Found Story Category by Code Match - ") +
                          QString::number(record.Category));
    }
    record.Priority = textConfig.FindPriorityCode(QString::number(item->Priority), false);
    if (record.Priority > 0)
        WriteDebugLog(QStringLiteral("Found Story Priority by Code Match - ") +
                      QString::number(record.Priority));

    record.Title = trimSpaces(item->Title);
    record.Author = trimSpaces(item->Author);
    record.OutCue = trimSpaces(item->OutWords);

    if (item->HasCorvaneCustomFields) {
        story.Guid_let(item->Guid);
        record.SourceReference = leadingWholeNumber(item->SourceReference);
        story.StoryType_let(leadingWholeNumber(item->StoryType));
        record.Priority = item->Priority;
        story.HasHighlightWords_let(leadingWholeNumber(item->HasHighlightWords) != 0);
        record.Flags = item->Flags;
        story.Hyperlink_let(item->Hyperlink);
        story.BodyShort_let(item->BodyShort);
        story.WebTitle_let(item->WebTitle);
        story.WebSubTitle_let(item->WebSubTitle);
        story.WebBody_let(item->WebBody);
        story.WebBodyShort_let(item->WebBodyShort);
        story.DABBody_let(item->DABBody);
        record.Cut = item->Cut;
        record.OriginalAudioFile = item->OriginalAudioFile;
        story.Notes_let(item->Notes);
        story.StartDate_let(NewsMLCustomDate(item->StartDate));
        story.EndDate_let(NewsMLCustomDate(item->EndDate));
        story.KillDate_let(NewsMLCustomDate(item->KillDate));
        // Confirmed once the story is saved (the pipeline sends it).
        route.confirm = true;
        route.confirmURL = item->confirmURL;
    }

    // The tests look at the item's own (lower-case) reference; what is fetched is the reference as the
    // document wrote it, since servers tell letter case apart.
    record.AudioLinks.clear();
    for (qint32 i = 1; i <= item->AudioFileCount; ++i) {
        if (textConfig.IsAllowedAudioExtension(lastNameExtension(item->AudioFile(i))))
            record.AudioLinks.append(item->AudioFileAsWritten(i));
    }
    static const QStringList imageExtensions = {QStringLiteral("bmp"), QStringLiteral("jpg"),
                                                QStringLiteral("jpeg"), QStringLiteral("gif"),
                                                QStringLiteral("png")};
    for (qint32 i = 1; i <= item->ImageFileCount; ++i) {
        if (imageExtensions.contains(lastNameExtension(item->ImageFile(i))))
            route.imageLinks.append(item->ImageFileAsWritten(i));
    }

    record.Created = item->CreateDate;
    WriteDebugLog(QStringLiteral("Story.Created:") + DateTimeServices::FormatGeneralDate(record.Created));
    record.Body = item->Body;
    return true;
}

void SendNewsMLConfirmation(CaptureSource& source, const QString& confirmURL)
{
    if (!isWebAddress(confirmURL)) {
        source.WriteSourceLog(QStringLiteral("Not confirming the NewsML item as its confirmation address '") +
                              confirmURL + QStringLiteral("' is not an http:// or https:// address"));
        return;
    }
    // The address comes from the document: a link-local host is never asked (where the document came
    // from is not known here, so this computer stays allowed; the download helper checks where it connects).
    if (const QString refusal = OutsideAddressRefusal(confirmURL, true); !refusal.isEmpty()) {
        source.WriteSourceLog(QStringLiteral("Not confirming the NewsML item as its confirmation address '") +
                              confirmURL + QStringLiteral("' is not fetched: ") + refusal);
        return;
    }
    const QString destination = source.DownloadDestination(QString());
    if (destination.isEmpty()) {
        source.WriteSourceLog(QStringLiteral("No download file could be made to confirm ") + confirmURL);
        return;
    }
    DownloadRequest request(QStringLiteral("NEWSMLCONFIRM"), QStringLiteral("HTTP"));
    request.add(QStringLiteral("SourceFileName"), confirmURL)
        .add(QStringLiteral("DestinationFileName"), destination);
    source.SendRequest(request, QStringLiteral("Confirming the NewsML item via HTTP from Fetchwell "),
                       cvGeneral::dbmMax);
}

} // namespace orvana::capture
