/*
 * Pulls mail from a POP3 mailbox into a capture source: RunPass copies the server, user and
 * password from the source's text configuration into the uPop3 control and starts a check, and the
 * control's signals come back to the ctlPop3_ handlers. Each new message becomes a story through
 * the source's ProcessStory, and its attachments are saved to temporary files, then imported as
 * audio carts or attached to the story. A message is deleted from the server only when every
 * attachment was kept. Handled messages are recorded by a key built from user, host and unique id
 * in a processed list shared per list file; the control asks about known ids through
 * IsKnownMessage, which checks that list and the source's own story records.
 */
#include "source/capture/Pop3MailboxInput.h"

#include "model/ProcessedList.h"
#include "model/cSourceConfiguration.h"
#include "platform/core/Clock.h"
#include "platform/core/FileSystemServices.h"
#include "platform/newsdb/CartStore.h"
#include "platform/newsdb/NewsDatabase.h"
#include "platform/newsdb/NewsStory.h"
#include "platform/pop3/Pop3Session.h"
#include "platform/pop3/uPop3.h"
#include "shared/DebugLog.h"
#include "shared/FileHelpers.h"
#include "shell/api/News4_API.h"
#include "source/capture/CaptureSource.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

using namespace cvGeneral;
using orvana::pop3::MailBodyPart;
using orvana::pop3::MailMessage;
using orvana::pop3::MailMessagePtr;
using orvana::pop3::uPop3;

namespace orvana::capture {

namespace {

// The mail list of a source configuration, one object per file for as long as any input holds it: an
// input replaced by a reload while it handles a message still records into the list the new input reads.
std::shared_ptr<model::ProcessedList> mailList(const QString& fileName, bool& readable)
{
    // Holds weak pointers only, so an entry never keeps a list alive; once the last input drops
    // it, lock fails and the next call loads the file again.
    static QHash<QString, std::weak_ptr<model::ProcessedList>> lists;
    // Keyed by absolute path, so two spellings of the same file share one list.
    const QString key = QFileInfo(fileName).absoluteFilePath();
    if (auto live = lists.value(key).lock()) {
        readable = true;
        return live;
    }
    auto list = std::make_shared<model::ProcessedList>();
    list->setDescription(QStringLiteral("Saving the processed e-mail list"));
    // A list that failed to load is returned but not registered, so a later input tries the file
    // again; readable false makes RunPass refuse to check the mailbox.
    readable = list->load(fileName);
    if (readable)
        lists.insert(key, list);
    return list;
}

// The extension a temporary copy of an attachment gets: 1 to 16 ASCII letters and digits after the
// last dot of its name, or none.
QString attachmentExtension(const QString& name)
{
    // Example: "report.final.mp3" gives "mp3"; "notes." gives none because nothing follows the
    // dot; "a.tar-gz" gives none because '-' is neither a letter nor a digit.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString extension = name.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 16)
        return {};
    for (const QChar c : extension) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')))
            return {};
    }
    return extension;
}

} // namespace

Pop3MailboxInput::Pop3MailboxInput(CaptureSource& source)
    : CaptureInput(source), ctlPop3_(std::make_unique<uPop3>())
{
    ctlPop3_->setObjectName(QStringLiteral("ctlPop3"));
    const QString listFile = ProcessedMessageListFileName();
    // With no configuration file name there is no list, processed_ stays null, and RunPass reports
    // the list as unreadable.
    if (!listFile.isEmpty())
        processed_ = mailList(listFile, processedReadable_);
    ctlPop3_->IsKnownMessage = [this](const QString& uidl) { return AlreadyProcessedMessage(uidl); };

    uPop3* control = ctlPop3_.get();
    // Each connection uses the control itself as context, so the connections end when ctlPop3_,
    // owned by this input, is destroyed; the lambdas capture this.
    QObject::connect(control, &uPop3::NewEmail, control,
                     [this](const MailMessagePtr& message, const QString& fileName, bool& handled) {
                         ctlPop3_NewEmail(message, fileName, handled);
                     });
    QObject::connect(control, &uPop3::StatusChanged, control,
                     [this](qint32 state) { ctlPop3_StatusChanged(state); });
    QObject::connect(control, &uPop3::LoginFailed, control,
                     [this](const QString& text) { ctlPop3_LoginFailed(text); });
    QObject::connect(
        control, &uPop3::ServerMessage, control,
        [this](const QString& status, const QString& text) { ctlPop3_ServerMessage(status, text); });
    QObject::connect(control, &uPop3::CheckFailed, control,
                     [this](const QString& reason) { ctlPop3_CheckFailed(reason); });
}

Pop3MailboxInput::~Pop3MailboxInput() = default;

QString Pop3MailboxInput::ProcessedMessageListFileName() const
{
    if (source_.ConfigurationFileName.isEmpty())
        return {};
    // The list file is the configuration file name without its extension, followed by .DML.
    return FileSystemServices::instance().RemoveExtension(source_.ConfigurationFileName) +
           QStringLiteral(".DML");
}

QString Pop3MailboxInput::MessageKey(const QString& uidl) const
{
    // The mailbox is named by its user and host alone, so that a change to the way the server is
    // reached (TLS, port) does not make its mail new again. Unique ids tell letters apart by case and
    // the lists do not: the id is kept as hexadecimal.
    pop3::Pop3Address address;
    QString error;
    // When the server string does not parse, the trimmed raw string is used as the host, so a key
    // is still formed.
    const QString host =
        pop3::ParsePop3Server(ctlPop3_->Server, address, error) ? address.host : ctlPop3_->Server.trimmed();
    return QStringLiteral("pop3:") + ctlPop3_->UserName.trimmed().toLower() + QLatin1Char('@') +
           host.toLower() + QLatin1Char('/') + QString::fromLatin1(uidl.toUtf8().toHex());
}

bool Pop3MailboxInput::AlreadyProcessedMessage(const QString& uidl) const
{
    const QString key = MessageKey(uidl);
    // A message counts as done when either record has its key; processed_ can be null when no list
    // file name exists.
    return (processed_ && processed_->contains(key)) || source_.AlreadyProcessedStory(key);
}

bool Pop3MailboxInput::RunPass()
{
    // Any state other than idle leaves the control and its server settings untouched.
    if (ctlPop3_->State() != uPop3::stIdle)
        return true; // the running check goes on by itself
    const auto config = source_.clsSourceConfig;
    if (!config)
        return true;
    const cSourceText& text = config->TextConfiguration();
    // While the list cannot be read the mailbox is not checked at all, and the reason goes to both
    // the log and the status line on every pass.
    if (!processed_ || !processedReadable_) {
        const QString reason = QStringLiteral("The processed e-mail list ") + ProcessedMessageListFileName() +
                               QStringLiteral(" cannot be read; the mailbox is not checked");
        source_.WriteSourceLog(reason, dbmNormal);
        source_.display().SetStatusText(reason);
        return true;
    }
    source_.WriteSourceLog(QStringLiteral("Checking Email Server ") + text.EMailServer, dbmMax);
    source_.display().SetStatusText(QStringLiteral("Checking email..."));
    // The settings are copied on every pass, so configuration changes reach the next check;
    // MessageKey reads these same fields, so keys follow the current server and user.
    ctlPop3_->Server = text.EMailServer;
    ctlPop3_->UserName = text.EMailUsername;
    ctlPop3_->Password = text.EMailPassword;
    ctlPop3_->CheckMail();
    return true;
}

void Pop3MailboxInput::ctlPop3_NewEmail(const MailMessagePtr& message, const QString& fileName, bool& handled)
{
    // Held for the whole message: the pipeline lets other events run, and a reload may replace this input.
    const std::shared_ptr<Pop3MailboxInput> self = weak_from_this().lock();
    // shared_from_this requires the source to be owned by a shared_ptr.
    const std::shared_ptr<CaptureSource> keepSource = source_.shared_from_this();
    source_.WriteSourceLog(QStringLiteral("Started ctlPop3_NewEmail - Filename: ") + fileName, dbmNormal,
                           cvIndent);
    // None of the early exits sets handled or adds the key to the processed list.
    if (!message) {
        source_.WriteSourceLog(QStringLiteral("Exit as no Message Object"), dbmNormal, cvOutdent);
        return;
    }
    if (!source_.StillRunning()) {
        // Shut-down, a hold of the polling or a closed window: the message comes again with a later check.
        source_.WriteSourceLog(QStringLiteral("Exit as the source is not capturing now"), dbmNormal,
                               cvOutdent);
        return;
    }
    News4Context& ctx = source_.context();
    const auto config = source_.clsSourceConfig;
    const std::shared_ptr<NewsDatabase> db = ctx.NewsDB;
    if (!config || !db) {
        source_.WriteSourceLog(QStringLiteral("Exit as the source has no configuration or News Database"),
                               dbmNormal, cvOutdent);
        return;
    }

    const QString subject = message->Subject;
    source_.WriteSourceLog(QStringLiteral("Subject: ") + subject, dbmNormal);
    source_.display().SetStatusText(QStringLiteral("Processing email - '") + subject + QLatin1Char('\''));

    source_.WriteSourceLog(QStringLiteral("Get new story object"), dbmNormal);
    NewsStoryPtr story = db->NewStory();
    story->StoryType_let(1);
    // Category and priority come from the source configuration, narrowed to 16 bits.
    story->Category_let(static_cast<qint16>(config->DefaultStoryCategory));
    story->Priority_let(static_cast<qint16>(config->DefaultStoryPriority));
    story->Title_let(subject);
    story->Author_let(message->From);

    source_.WriteSourceLog(QStringLiteral("Looking for Timezone"), dbmNormal);
    // SentOn is preferred and ReceivedTime used when it is invalid; when both are invalid, Created
    // is left as NewStory set it.
    const QDateTime sent = message->SentOn.isValid() ? message->SentOn : message->ReceivedTime;
    if (sent.isValid()) {
        // Zone 0 is UTC: the time is given in local time. Any other zone means the time stands as it is.
        const qint32 zone = message->Fields.value(pop3::kTimeZoneIdField).trimmed().toInt();
        story->Created_let(zone == 0 ? sent.toLocalTime() : QDateTime(sent.date(), sent.time()));
    }

    source_.WriteSourceLog(QStringLiteral("Reading HTML Body"), dbmNormal);
    QString body = message->HTMLBody;
    // A whitespace-only HTML body counts as empty, so the plain text body is used.
    if (body.trimmed().isEmpty()) {
        source_.WriteSourceLog(QStringLiteral("Reading Plain Text Body"), dbmNormal);
        body = message->TextBody;
    }

    // Without a unique id, the file name goes into the key instead.
    const QString key = MessageKey(message->UIDL.isEmpty() ? fileName : message->UIDL);
    // The same key goes to ProcessStory and to the processed list, so both records agree on the
    // message.
    const StoryResult result = source_.ProcessStory(story, body, QString(), QString(), key);
    // If the source closed while the story was processed, nothing further touches it: handled
    // stays false and no key is recorded.
    if (source_.IsClosed()) {
        source_.WriteSourceLog(QStringLiteral("Exit as the source was closed"), dbmNormal, cvOutdent);
        return;
    }
    // Saved and Refused both set handled and record the key; Failed does neither, so the message
    // comes again at the next check.
    switch (result.outcome) {
    case StoryOutcome::Saved: {
        source_.WriteSourceLog(QStringLiteral("ProcessedStory OK"), dbmNormal);
        source_.WriteSourceLog(QStringLiteral("Looking for attachments"), dbmNormal);
        const bool allKept = takeAttachments(*message, result.story);
        if (source_.IsClosed()) {
            source_.WriteSourceLog(QStringLiteral("Exit as the source was closed"), dbmNormal, cvOutdent);
            return;
        }
        source_.AddStoryToRecentList(result.story);
        // The server copy is deleted only when every attachment was kept, but the key is recorded
        // either way, so the message is not made into a story twice.
        message->DeleteFromServer = allKept;
        if (!allKept)
            source_.WriteSourceLog(
                QStringLiteral("The email stays on the server as an attachment of it was not kept"),
                dbmNormal);
        handled = true;
        break;
    }
    case StoryOutcome::Refused:
        // Never a story: remembered, and kept on the server.
        source_.WriteSourceLog(QStringLiteral("No story from this email (") + result.reason +
                                   QStringLiteral("); it stays on the server"),
                               dbmNormal);
        handled = true;
        break;
    case StoryOutcome::Failed:
        source_.WriteSourceLog(QStringLiteral("No story saved from this email (") + result.reason +
                                   QStringLiteral("); it is taken again at the next check"),
                               dbmNormal);
        break;
    }
    if (handled && processed_)
        processed_->add(key);

    source_.display().SetStatusText(QStringLiteral("Last processed email - '") + subject + QLatin1Char('\''));
    // Stamped for every message that gets this far, whatever its outcome.
    source_.LastStoryCheck = toTimeStamp(clock().now());
    source_.WriteSourceLog(QStringLiteral("Finished ctlPop3_NewEmail"), dbmNormal, cvOutdent);
}

bool Pop3MailboxInput::takeAttachments(const MailMessage& message, const NewsStoryPtr& story)
{
    News4Context& ctx = source_.context();
    const auto config = source_.clsSourceConfig;
    bool allKept = true;
    // Set when any audio attachment became a cart; the story is then saved once more after the
    // loop.
    bool cartsAdded = false;
    const qsizetype count = message.Attachments.size();
    for (qsizetype i = 0; i < count; ++i) {
        const MailBodyPart& part = message.Attachments.at(i);
        source_.WriteSourceLog(QStringLiteral("Checking attachment (") + QString::number(i + 1) +
                                   QStringLiteral("): ") + part.FileName,
                               dbmNormal);
        // A nameless part is skipped, and it blocks deletion only when it has content.
        if (part.FileName.isEmpty()) {
            if (!part.Content.isEmpty())
                allKept = false; // a part without a name is not taken, so the mail is not deleted
            continue;
        }
        const QString savePath = attachmentPath(part.FileName);
        source_.WriteSourceLog(QStringLiteral("Saving to : ") + savePath, dbmNormal);
        if (savePath.isEmpty()) {
            allKept = false;
            continue;
        }
        QString error;
        // A failed save is logged only for parts with content; the length check below decides what
        // follows in either case.
        if (!part.SaveToFile(savePath, &error) && !part.Content.isEmpty())
            source_.WriteSourceLog(QStringLiteral("The attachment could not be saved: ") + error, dbmNormal);

        // A missing or empty file goes to the else branch.
        if (FileSystemServices::instance().GetFileLength(savePath) > 0) {
            const QString extension = QFileInfo(part.FileName).suffix();
            const std::shared_ptr<NewsDatabase> db = ctx.NewsDB;
            bool attach = true;
            // Extensions the configuration allows as audio are offered to ProcessAudio; a positive
            // cart number means the import succeeded and the file is not attached.
            if (config && config->TextConfiguration().IsAllowedAudioExtension(extension)) {
                const qint32 cart = source_.ProcessAudio(savePath, part.FileName, false, 0);
                // If the source closed during the import, the temporary file is removed and the
                // rest of the attachments are not looked at; the caller then returns without using
                // the result.
                if (source_.IsClosed()) {
                    QFile::remove(savePath);
                    return false;
                }
                if (cart > 0) {
                    attach = false;
                    if (ctx.PlaySysAudio) {
                        bool ok = false;
                        // The cart is fetched by its number and added to the story's cart list.
                        story->Carts_get().Add(ctx.PlaySysAudio->GetCart(QString::number(cart), 3), 1, 0,
                                               QString(), 0, ok);
                    }
                    cartsAdded = true;
                } else {
                    // Nothing of the mail is lost: audio that did not go into a cart is attached as a file.
                    source_.WriteSourceLog(QStringLiteral("The audio attachment ") + part.FileName +
                                               QStringLiteral(" was not imported into a cart; it is attached "
                                                              "to the story as a file"),
                                           dbmNormal);
                }
            }
            // Attaching fails when there is no database or AttachFile refuses the file, and the
            // mail then stays on the server.
            if (attach && !(db && db->AttachFile(story, savePath, part.FileName))) {
                source_.WriteSourceLog(QStringLiteral("The attachment ") + part.FileName +
                                           QStringLiteral(" could not be attached to the story"),
                                       dbmNormal);
                allKept = false;
            }
        } else {
            source_.WriteSourceLog(
                QStringLiteral("Couldn't find (or was zero length) saved attachment in : ") + savePath,
                dbmNormal);
            if (!part.Content.isEmpty())
                allKept = false;
        }
        // Every named part's temporary file is removed, whether it was kept or not.
        QFile::remove(savePath);
    }
    if (cartsAdded) {
        const std::shared_ptr<NewsDatabase> db = ctx.NewsDB;
        // Saving the carts can fail; that counts as not kept, so the mail stays on the server.
        if (!(db && db->SaveStory(story))) {
            source_.WriteSourceLog(QStringLiteral("The story could not be saved with its carts"), dbmNormal);
            allKept = false;
        }
    }
    return allKept;
}

QString Pop3MailboxInput::attachmentPath(const QString& name) const
{
    const QString folder = source_.CaptureTempFolder();
    // With no capture temp folder the path is empty, and the caller counts the part as not kept.
    if (folder.isEmpty())
        return {};
    const QString extension = attachmentExtension(name);
    // Up to eight names are tried; a name is taken only when no file exists there and the source
    // accepts it as a download file, otherwise the result is empty.
    for (int round = 0; round < 8; ++round) {
        const QString path = ComputerTempFileName(folder, extension);
        if (path.isEmpty())
            return {};
        if (!QFileInfo::exists(path) && source_.IsDownloadFile(path))
            return path;
    }
    return {};
}

void Pop3MailboxInput::ctlPop3_StatusChanged(qint32 state)
{
    QString caption;
    // States without a caption return false and leave the displayed caption as it was.
    if (StatusCaption(state, caption))
        source_.display().SetCurrentStatusCaption(caption);
}

bool Pop3MailboxInput::StatusCaption(qint32 state, QString& caption)
{
    switch (state) {
    case 0:
        caption = QString();
        return true;
    case 11:
        caption = QStringLiteral("Connecting to mail server..");
        return true;
    case 12:
        caption = QStringLiteral("Connected to mail server..");
        return true;
    case 21:
    // Both states share one caption.
    case 22:
        caption = QStringLiteral("Logging on to mail server..");
        return true;
    case 29:
        caption = QStringLiteral("Logged on to mail server..");
        return true;
    case 31:
        caption = QStringLiteral("Checking for new email..");
        return true;
    case 41:
        caption = QStringLiteral("Downloading Email..");
        return true;
    case 251:
        caption = QStringLiteral("Disconnecting..");
        return true;
    default:
        return false;
    }
}

void Pop3MailboxInput::ctlPop3_LoginFailed(const QString& text)
{
    const QString status = QStringLiteral("Email Login failed:") + text;
    source_.WriteSourceLog(status, dbmNormal);
    // A login failure also turns the source's indicator red, which a failed check does not.
    source_.display().SetDisplayStatus(CaptureSource::ledRed, status);
    source_.display().SetStatusText(status);
}

// Server messages are received and discarded.
void Pop3MailboxInput::ctlPop3_ServerMessage(const QString& status, const QString& text)
{
    (void)status;
    (void)text;
}

void Pop3MailboxInput::ctlPop3_CheckFailed(const QString& reason)
{
    const QString status = QStringLiteral("Email check failed: ") + reason;
    source_.WriteSourceLog(status, dbmNormal);
    source_.display().SetStatusText(status);
}

} // namespace orvana::capture
