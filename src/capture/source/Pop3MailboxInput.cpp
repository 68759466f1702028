#include "capture/source/Pop3MailboxInput.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "base/core/Fd.h"
#include "base/core/FileSystemServices.h"
#include "base/core/FileWrites.h"
#include "capture/context/News4_API.h"
#include "capture/source/CaptureSource.h"
#include "model/HtmlText.h"
#include "model/ProcessedList.h"
#include "model/cSourceConfiguration.h"
#include "net/pop3/Pop3Session.h"
#include "net/pop3/uPop3.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsStory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>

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
    static QHash<QString, std::weak_ptr<model::ProcessedList>> lists;
    const QString key = QFileInfo(fileName).absoluteFilePath();
    if (auto live = lists.value(key).lock()) {
        readable = true;
        return live;
    }
    auto list = std::make_shared<model::ProcessedList>();
    list->setDescription(QStringLiteral("Saving the processed e-mail list"));
    readable = list->load(fileName);
    if (readable)
        lists.insert(key, list);
    return list;
}

// The extension a temporary copy of an attachment gets: 1 to 16 ASCII letters and digits after the
// last dot of its name, or none.
QString attachmentExtension(const QString& name)
{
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

// The key under which a message all of whose parts were kept is noted in the mail list.
QString wholeKey(const QString& key)
{
    return key + QStringLiteral("#whole");
}

// The key under which an audio part of a message goes into its cart.
QString partKey(const QString& key, qsizetype part)
{
    return key + QStringLiteral("#part") + QString::number(part);
}

// The journals of the emails in hand (from the start of their handling to its end) of every input: an
// input that a reload made meanwhile checks its mailbox once the input it replaced is done.
QSet<QString>& journalsInHand()
{
    static QSet<QString> journals;
    return journals;
}

} // namespace

// The journal of the message in hand: its key, then the story saved for it and each part kept, one line
// each, appended as they happen so that a kill loses none that was written.
class Pop3MailboxInput::Journal
{
public:
    explicit Journal(QString fileName) : fileName_(std::move(fileName)) { read(); }

    const QString& key() const { return key_; }
    qint32 story() const { return story_; }
    bool kept(qsizetype part) const { return parts_.contains(part); }

    // Starts the journal of a new message (forgetting any other).
    bool begin(const QString& key)
    {
        key_ = key;
        story_ = 0;
        parts_.clear();
        carts_.clear();
        return write(QStringLiteral("mail ") + key, false);
    }
    bool noteStory(qint32 number)
    {
        story_ = number;
        return write(QStringLiteral("story ") + QString::number(number), true);
    }
    // The cart an audio part went into, noted before the story is saved with it.
    qint32 cart(qsizetype part) const { return carts_.value(part, 0); }
    bool noteCart(qsizetype part, qint32 number)
    {
        carts_.insert(part, number);
        return write(QStringLiteral("cart ") + QString::number(part) + QLatin1Char(' ') +
                         QString::number(number),
                     true);
    }
    bool notePart(qsizetype part)
    {
        parts_.insert(part);
        return write(QStringLiteral("part ") + QString::number(part), true);
    }
    // The message is finished: the journal is emptied.
    void clear()
    {
        key_.clear();
        story_ = 0;
        parts_.clear();
        carts_.clear();
        if (!fileName_.isEmpty())
            QFile::remove(fileName_);
    }

private:
    void read()
    {
        QFile file(fileName_);
        if (fileName_.isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(QLatin1String("mail "))) {
                key_ = line.mid(5);
                story_ = 0;
                parts_.clear();
                carts_.clear();
            } else if (line.startsWith(QLatin1String("story "))) {
                story_ = line.mid(6).toInt();
            } else if (line.startsWith(QLatin1String("cart "))) {
                const QStringList fields = line.mid(5).split(QLatin1Char(' '));
                bool partOk = false;
                bool cartOk = false;
                const qsizetype part = fields.value(0).toLongLong(&partOk);
                const qint32 number = fields.value(1).toInt(&cartOk);
                if (partOk && cartOk && number > 0)
                    carts_.insert(part, number);
            } else if (line.startsWith(QLatin1String("part "))) {
                bool ok = false;
                const qsizetype part = line.mid(5).toLongLong(&ok);
                if (ok)
                    parts_.insert(part);
            }
        }
    }
    // Appends the line, or (not `append`) makes it the file's only one. False, with a log line, when the
    // file does not take it (a full disk, a link at its name).
    bool write(const QString& line, bool append)
    {
        if (fileName_.isEmpty())
            return false;
        const QByteArray bytes = line.toUtf8() + '\n';
        int error = 0;
        if (append) {
            error = orvana::appendWhole(fileName_, bytes, false);
        } else {
            const orvana::Fd fd(orvana::openNoLink(fileName_, O_WRONLY | O_CREAT | O_TRUNC));
            error = fd.get() < 0 ? errno : orvana::writeAll(fd.get(), bytes.constData(), bytes.size());
        }
        if (error != 0)
            cvGeneral::WriteDebugLog(QStringLiteral("The journal of the email in hand '") + fileName_ +
                                     QStringLiteral("' cannot be written: ") + orvana::fileErrorText(error));
        return error == 0;
    }

    QString fileName_;
    QString key_;
    qint32 story_ = 0;
    QSet<qsizetype> parts_;
    QHash<qsizetype, qint32> carts_;
};

// An email from the start of its handling to its end (its story's outcome and what follows it), noted
// as in hand for as long.
struct Pop3MailboxInput::Mail
{
    Mail(QString mailKey, const QString& journalFileName)
        : key(std::move(mailKey)), journalFile(journalFileName), journal(journalFileName)
    {
        journalsInHand().insert(journalFile);
    }
    ~Mail() { journalsInHand().remove(journalFile); }
    Mail(const Mail&) = delete;
    Mail& operator=(const Mail&) = delete;

    const QString key;
    const QString journalFile;
    orvana::pop3::MailMessagePtr message;
    QString subject;
    QList<MailBodyPart> parts; // its attachments, then the forwarded messages kept whole
    Journal journal;
};

Pop3MailboxInput::Pop3MailboxInput(CaptureSource& source)
    : CaptureInput(source), ctlPop3_(std::make_unique<uPop3>())
{
    ctlPop3_->setObjectName(QStringLiteral("ctlPop3"));
    const QString listFile = ProcessedMessageListFileName();
    if (!listFile.isEmpty())
        processed_ = mailList(listFile, processedReadable_);
    ctlPop3_->IsKnownMessage = [this](const QString& uidl) { return AlreadyProcessedMessage(uidl); };
    ctlPop3_->MayDeleteKnownMessage = [this](const QString& uidl) {
        if (!MayDeleteMessage(uidl))
            return false;
        source_.WriteSourceLog(QStringLiteral("The email ") + uidl +
                                   QStringLiteral(" was filed whole at an earlier check and is still on the "
                                                  "server; it is deleted now"),
                               dbmNormal);
        return true;
    };

    uPop3* control = ctlPop3_.get();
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
    QObject::connect(control, &uPop3::TooLarge, control,
                     [this](const QString& fileName, qint64 listedBytes, bool fetched) {
                         ctlPop3_TooLarge(fileName, listedBytes, fetched);
                     });
}

Pop3MailboxInput::~Pop3MailboxInput() = default;

QString Pop3MailboxInput::ProcessedMessageListFileName() const
{
    if (source_.ConfigurationFileName.isEmpty())
        return {};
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
    const QString host =
        pop3::ParsePop3Server(ctlPop3_->Server, address, error) ? address.host : ctlPop3_->Server.trimmed();
    return QStringLiteral("pop3:") + ctlPop3_->UserName.trimmed().toLower() + QLatin1Char('@') +
           host.toLower() + QLatin1Char('/') + QString::fromLatin1(uidl.toUtf8().toHex());
}

QString Pop3MailboxInput::JournalFileName() const
{
    if (source_.ConfigurationFileName.isEmpty())
        return {};
    return FileSystemServices::instance().RemoveExtension(source_.ConfigurationFileName) +
           QStringLiteral(".DMJ");
}

bool Pop3MailboxInput::AlreadyProcessedMessage(const QString& uidl) const
{
    const QString key = MessageKey(uidl);
    if (processed_ && processed_->contains(key))
        return true;
    // Its story was saved; unless it is the message in hand, whose rest is still to be taken.
    return source_.AlreadyProcessedStory(key) && Journal(JournalFileName()).key() != key;
}

bool Pop3MailboxInput::MayDeleteMessage(const QString& uidl) const
{
    return processed_ && processed_->contains(wholeKey(MessageKey(uidl)));
}

QString Pop3MailboxInput::storyText(const MailMessage& message, QList<MailBodyPart>& whole)
{
    // An HTML body is turned into text as the story pipeline turns HTML into text, so that it is stored
    // as every other body is; one that cannot be read gives way to the plain-text body.
    const auto asText = [this](const QString& html, const QString& plain, QString& text) {
        if (html.trimmed().isEmpty()) {
            text = plain;
            return !plain.trimmed().isEmpty();
        }
        QString reason;
        if (model::htmlInnerText(html, text, &reason))
            return true;
        source_.WriteSourceLog(QStringLiteral("The HTML body cannot be turned into text (") + reason +
                                   QStringLiteral("); the plain-text body is taken"),
                               dbmNormal);
        text = plain;
        return !plain.trimmed().isEmpty();
    };
    source_.WriteSourceLog(QStringLiteral("Reading HTML Body"), dbmNormal);
    QString body;
    if (message.HTMLBody.trimmed().isEmpty())
        source_.WriteSourceLog(QStringLiteral("Reading Plain Text Body"), dbmNormal);
    asText(message.HTMLBody, message.TextBody, body);

    QStringList texts;
    if (!body.trimmed().isEmpty())
        texts << body;
    for (qsizetype i = 0; i < message.Forwarded.size(); ++i) {
        const pop3::ForwardedMessage& forwarded = message.Forwarded.at(i);
        QString text;
        if (!asText(forwarded.HTMLBody, forwarded.TextBody, text)) {
            MailBodyPart part;
            part.ContentType = QStringLiteral("message/rfc822");
            part.FileName = QStringLiteral("forwarded-message-%1.eml").arg(i + 1);
            part.Content = forwarded.Whole;
            whole.append(part);
            continue;
        }
        source_.WriteSourceLog(QStringLiteral("Adding the text of the forwarded email '") +
                                   forwarded.Subject + QLatin1Char('\''),
                               dbmNormal);
        QString header = QStringLiteral("---------- Forwarded message ----------\r\n");
        if (!forwarded.From.isEmpty())
            header += QStringLiteral("From: ") + forwarded.From + QStringLiteral("\r\n");
        if (forwarded.SentOn.isValid())
            header += QStringLiteral("Date: ") +
                      DateTimeServices::FormatGeneralDate(forwarded.SentOn.toLocalTime()) +
                      QStringLiteral("\r\n");
        if (!forwarded.Subject.isEmpty())
            header += QStringLiteral("Subject: ") + forwarded.Subject + QStringLiteral("\r\n");
        texts << header + QStringLiteral("\r\n") + text.trimmed();
    }
    return texts.join(QStringLiteral("\r\n\r\n"));
}

bool Pop3MailboxInput::RunPass()
{
    if (ctlPop3_->State() != uPop3::stIdle)
        return true; // the running check goes on by itself
    // The journal holds one email: an input that a reload replaced finishes the one it has in hand first.
    if (journalsInHand().contains(JournalFileName()))
        return true;
    const auto config = source_.clsSourceConfig;
    if (!config)
        return true;
    const cSourceText& text = config->TextConfiguration();
    if (!processed_ || !processedReadable_) {
        const QString reason = QStringLiteral("The processed e-mail list ") + ProcessedMessageListFileName() +
                               QStringLiteral(" cannot be read; the mailbox is not checked");
        source_.WriteSourceLog(reason, dbmNormal);
        source_.display().SetStatusText(reason);
        return true;
    }
    source_.WriteSourceLog(QStringLiteral("Checking Email Server ") + text.EMailServer, dbmMax);
    source_.display().SetStatusText(QStringLiteral("Checking email..."));
    mailShown_ = false;
    ctlPop3_->Server = text.EMailServer;
    ctlPop3_->UserName = text.EMailUsername;
    ctlPop3_->Password = text.EMailPassword;
    ctlPop3_->CheckMail();
    return true;
}

void Pop3MailboxInput::ctlPop3_NewEmail(const MailMessagePtr& message, const QString& fileName, bool& handled)
{
    // Held for the whole message, until its story's outcome is handled: a reload may replace this input
    // meanwhile.
    const std::shared_ptr<Pop3MailboxInput> self = weak_from_this().lock();
    const std::shared_ptr<CaptureSource> keepSource = source_.shared_from_this();
    // A message taken in hand is told handled or not through MessageDone, once its story's outcome and
    // the News Database's answers for its parts are back.
    (void)handled;
    source_.WriteSourceLog(QStringLiteral("Started ctlPop3_NewEmail - Filename: ") + fileName, dbmNormal,
                           cvIndent);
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

    auto mail = std::make_shared<Mail>(MessageKey(message->UIDL.isEmpty() ? fileName : message->UIDL),
                                       JournalFileName());
    mail->message = message;
    mail->subject = subject;
    const QString& key = mail->key;
    Journal& journal = mail->journal;
    mail->parts = message->Attachments;
    if (journal.key() == key && (journal.story() > 0 || source_.AlreadyProcessedStory(key))) {
        // The handling of this message was cut short after its story was saved: it is finished now, once
        // the News Database has said which story that is. The check waits on this message meanwhile.
        ctlPop3_->HoldMessage();
        const auto found = [this, self, keepSource, mail](qint32 number, const NewsStoryPtr& saved) {
            resumeMail(mail, number, saved, [this](bool done) { ctlPop3_->MessageDone(done); });
        };
        if (journal.story() > 0) {
            const qint32 number = journal.story();
            db->GetStory(number, nullptr,
                         [found, number](const NewsStoryPtr& saved) { found(number, saved); });
        } else {
            db->CapturedStoryNumber(
                config->SourceDBReference, key, nullptr, [db, found](qint32 number, qint64) {
                    if (number <= 0)
                        found(number, nullptr);
                    else
                        db->GetStory(number, nullptr,
                                     [found, number](const NewsStoryPtr& saved) { found(number, saved); });
                });
        }
        return;
    }

    source_.WriteSourceLog(QStringLiteral("Get new story object"), dbmNormal);
    NewsStoryPtr story = db->NewStory();
    story->StoryType_let(1);
    story->Category_let(static_cast<qint16>(config->DefaultStoryCategory));
    story->Priority_let(static_cast<qint16>(config->DefaultStoryPriority));
    story->Title_let(subject);
    story->Author_let(message->From);

    source_.WriteSourceLog(QStringLiteral("Looking for Timezone"), dbmNormal);
    const QDateTime sent = message->SentOn.isValid() ? message->SentOn : message->ReceivedTime;
    if (sent.isValid()) {
        // Zone 0 is UTC: the time is given in local time. Any other zone means the time stands as it is.
        const qint32 zone = message->Fields.value(pop3::kTimeZoneIdField).trimmed().toInt();
        story->Created_let(zone == 0 ? sent.toLocalTime() : QDateTime(sent.date(), sent.time()));
    }

    QList<MailBodyPart> whole;
    const QString body = storyText(*message, whole);
    mail->parts.append(whole);
    journal.begin(key);
    // The story goes to the filing queue, and the check waits on this email until its outcome is known:
    // nothing of it is deleted, and no other email is taken, before its story's commit is confirmed. The
    // key filed in that commit keeps a story that a kill cut off from its outcome from being filed twice.
    ctlPop3_->HoldMessage();
    source_.FileStory(story, body, QString(), QString(), key, -1,
                      [this, self, keepSource, mail](const StoryResult& result) {
                          if (result.outcome == StoryOutcome::Saved && result.story)
                              mail->journal.noteStory(result.story->ID_get());
                          mailFiled(mail, result, [this, self](bool done) { ctlPop3_->MessageDone(done); });
                      });
}

void Pop3MailboxInput::resumeMail(const std::shared_ptr<Mail>& mail, qint32 number, const NewsStoryPtr& saved,
                                  std::function<void(bool handled)> done)
{
    if (number < 0) {
        // Whether its story was saved cannot be told now: the email waits for the next check.
        source_.WriteSourceLog(QStringLiteral("Whether the story of this email was saved cannot be told "
                                              "now; the email is taken again at the next check"),
                               dbmNormal, cvOutdent);
        done(false);
        return;
    }
    if (!saved) {
        source_.WriteSourceLog(QStringLiteral("The story of this email was saved before the program "
                                              "stopped and cannot be found now; the email is not filed "
                                              "again and stays on the server"),
                               dbmNormal);
        if (processed_)
            processed_->add(mail->key);
        mail->journal.clear();
        source_.WriteSourceLog(QStringLiteral("Finished ctlPop3_NewEmail"), dbmNormal, cvOutdent);
        done(true);
        return;
    }
    source_.WriteSourceLog(QStringLiteral("The story of this email (") + QString::number(number) +
                               QStringLiteral(") was saved before the program stopped; the rest of the "
                                              "email is taken now"),
                           dbmNormal);
    QList<MailBodyPart> whole;
    storyText(*mail->message, whole); // (the forwarded messages kept whole are among the parts again)
    mail->parts.append(whole);
    StoryResult result;
    result.outcome = StoryOutcome::Saved;
    result.story = saved;
    mailFiled(mail, result, std::move(done));
}

void Pop3MailboxInput::mailFiled(const std::shared_ptr<Mail>& mail, const StoryResult& result,
                                 std::function<void(bool handled)> done)
{
    if (source_.IsClosed()) {
        source_.WriteSourceLog(QStringLiteral("Exit as the source was closed"), dbmNormal, cvOutdent);
        done(false);
        return;
    }
    bool handled = false;
    switch (result.outcome) {
    case StoryOutcome::Saved: {
        source_.WriteSourceLog(QStringLiteral("ProcessedStory OK"), dbmNormal);
        source_.WriteSourceLog(QStringLiteral("Looking for attachments"), dbmNormal);
        const std::shared_ptr<Pop3MailboxInput> self = shared_from_this();
        takeAttachments(mail, result.story, [this, self, mail, story = result.story, done](Kept kept) {
            if (kept == Kept::Unfinished || source_.IsClosed()) {
                // Its story is saved and what was kept is in the journal: the next check finishes it.
                source_.WriteSourceLog(QStringLiteral("The email is finished at the next check"), dbmNormal,
                                       cvOutdent);
                done(false);
                return;
            }
            if (kept == Kept::Later) {
                // The journal holds one message: the others wait behind it, on the server.
                ctlPop3_->LeaveRestForNextCheck();
                source_.WriteSourceLog(QStringLiteral("The email is finished at the next check, and the "
                                                      "emails after it wait"),
                                       dbmNormal, cvOutdent);
                done(false);
                return;
            }
            source_.AddStoryToRecentList(story);
            mail->message->DeleteFromServer = kept == Kept::All;
            if (kept != Kept::All)
                source_.WriteSourceLog(QStringLiteral("The email stays on the server as an attachment of it "
                                                      "was not kept (see above)"),
                                       dbmNormal);
            else if (processed_)
                processed_->add(wholeKey(mail->key));
            mailEnded(*mail, true, done);
        });
        return;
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
    mailEnded(*mail, handled, done);
}

void Pop3MailboxInput::mailEnded(Mail& mail, bool handled, const std::function<void(bool handled)>& done)
{
    if (handled && processed_)
        processed_->add(mail.key);
    mail.journal.clear();

    source_.display().SetStatusText(QStringLiteral("Last processed email - '") + mail.subject +
                                    QLatin1Char('\''));
    mailShown_ = true;
    source_.LastStoryCheck = toTimeStamp(clock().now());
    source_.WriteSourceLog(QStringLiteral("Finished ctlPop3_NewEmail"), dbmNormal, cvOutdent);
    done(handled);
}

// The parts of a message, taken one after another (each answer of the News Database between two).
struct Pop3MailboxInput::Attachments
{
    std::shared_ptr<Mail> mail;
    NewsStoryPtr story;
    qsizetype next = 0;
    bool allKept = true;
    QElapsedTimer slice;
    std::function<void(Kept)> done;
};

void Pop3MailboxInput::takeAttachments(const std::shared_ptr<Mail>& mail, const NewsStoryPtr& story,
                                       std::function<void(Kept)> done)
{
    auto work = std::make_shared<Attachments>();
    work->mail = mail;
    work->story = story;
    work->done = std::move(done);
    work->slice.start();
    takeNextPart(work);
}

void Pop3MailboxInput::takeNextPart(const std::shared_ptr<Attachments>& work)
{
    const auto config = source_.clsSourceConfig;
    const QString& key = work->mail->key;
    const QList<MailBodyPart>& parts = work->mail->parts;
    Journal& journal = work->mail->journal;
    const std::shared_ptr<Pop3MailboxInput> self = shared_from_this();
    const qsizetype count = parts.size();
    while (work->next < count) {
        const qsizetype i = work->next++;
        // A mail of thousands of parts lets the other sources have their turn.
        if (work->slice.elapsed() >= kAttachmentSliceMs) {
            if (!source_.Yield()) {
                work->done(Kept::Unfinished);
                return;
            }
            work->slice.restart();
        }
        if (source_.IsClosed()) {
            work->done(Kept::Unfinished);
            return;
        }
        const MailBodyPart& part = parts.at(i);
        source_.WriteSourceLog(QStringLiteral("Checking attachment (") + QString::number(i + 1) +
                                   QStringLiteral("): ") + part.FileName,
                               dbmNormal);
        if (journal.kept(i)) {
            source_.WriteSourceLog(QStringLiteral("Kept before the program stopped"), dbmNormal);
            continue;
        }
        if (part.FileName.isEmpty()) {
            if (!part.Content.isEmpty())
                partNotKept(*work, i, QStringLiteral("(no name)"), QStringLiteral("it has no name"));
            continue;
        }
        const QString savePath = attachmentPath(part.FileName);
        source_.WriteSourceLog(QStringLiteral("Saving to : ") + savePath, dbmNormal);
        if (savePath.isEmpty()) {
            partNotKept(*work, i, part.FileName,
                        QStringLiteral("no file for it can be made in the capture data folder's Temp"));
            continue;
        }
        QString error;
        if (!part.SaveToFile(savePath, &error) && !part.Content.isEmpty())
            source_.WriteSourceLog(QStringLiteral("The attachment could not be saved: ") + error, dbmNormal);

        if (FileSystemServices::instance().GetFileLength(savePath) <= 0) {
            source_.WriteSourceLog(
                QStringLiteral("Couldn't find (or was zero length) saved attachment in : ") + savePath,
                dbmNormal);
            if (!part.Content.isEmpty())
                partNotKept(
                    *work, i, part.FileName,
                    QStringLiteral("it could not be saved to a file") +
                        (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
            QFile::remove(savePath);
            continue;
        }
        const QString extension = QFileInfo(part.FileName).suffix();
        if (config && config->TextConfiguration().IsAllowedAudioExtension(extension)) {
            // A part imported before the program stopped is not imported again: its cart is
            // linked, unless the story has it already. The cart carries the part's key, so that an
            // import whose cart was committed just before a kill, and not yet noted here, is found
            // again by the import rather than filling a second cart.
            if (const qint32 cart = journal.cart(i); cart > 0) {
                source_.WriteSourceLog(QStringLiteral("Imported into cart ") + QString::number(cart) +
                                           QStringLiteral(" before the program stopped"),
                                       dbmNormal);
                if (!linkPartCart(work, i, savePath, cart))
                    continue;
                return;
            }
            AudioCapture capture;
            capture.key = partKey(key, i);
            // Neither the input nor the source is kept for the answer: one that comes after them finds
            // them gone, and the mail comes again with the next check.
            const std::weak_ptr<Pop3MailboxInput> input = self;
            const std::weak_ptr<CaptureSource> source = source_.shared_from_this();
            source_.ProcessAudio(
                savePath, part.FileName, false, 0, std::move(capture),
                [this, input, source, work, i, savePath](qint32 cart, const AudioCapture& taken) {
                    const std::shared_ptr<Pop3MailboxInput> held = input.lock();
                    const std::shared_ptr<CaptureSource> open = source.lock();
                    // An import that a close or the program's stop ended is not a file for the story: the
                    // mail stays and its audio becomes a cart when it comes again.
                    if (!held || !open || open->IsClosed() || (cart <= 0 && open->ShuttingDown())) {
                        QFile::remove(savePath);
                        if (held && open)
                            work->done(Kept::Unfinished);
                        return;
                    }
                    if (cart <= 0 && taken.unreachable) {
                        // Not a file for the story: a cart, once the cart store is back.
                        QFile::remove(savePath);
                        source_.WriteSourceLog(QStringLiteral("The cart store cannot be reached"), dbmNormal);
                        work->done(Kept::Later);
                        return;
                    }
                    if (cart > 0)
                        work->mail->journal.noteCart(i, cart);
                    if (!(cart > 0 ? linkPartCart(work, i, savePath, cart)
                                   : attachPart(work, i, savePath, true)))
                        takeNextPart(work);
                });
            return;
        }
        if (attachPart(work, i, savePath, false))
            return;
    }
    work->done(work->allKept ? Kept::All : Kept::NotAll);
}

void Pop3MailboxInput::partNotKept(Attachments& work, qsizetype part, const QString& name,
                                   const QString& reason)
{
    work.allKept = false;
    source_.WriteSourceLog(QStringLiteral("The email stays on the server: its attachment (") +
                               QString::number(part + 1) + QStringLiteral(") ") + name +
                               QStringLiteral(" was not kept - ") + reason,
                           dbmNormal);
}

void Pop3MailboxInput::partLater(Attachments& work, const QString& savePath, const QString& what)
{
    QFile::remove(savePath);
    source_.WriteSourceLog(what + QStringLiteral(" now: the News Database cannot take it"), dbmNormal);
    work.done(Kept::Later);
}

void Pop3MailboxInput::partDone(const std::shared_ptr<Attachments>& work, qsizetype part,
                                const QString& savePath, bool keptHere)
{
    if (keptHere)
        work->mail->journal.notePart(part);
    QFile::remove(savePath);
    takeNextPart(work);
}

bool Pop3MailboxInput::linkPartCart(const std::shared_ptr<Attachments>& work, qsizetype i,
                                    const QString& savePath, qint32 cart)
{
    News4Context& ctx = source_.context();
    const NewsStoryPtr& story = work->story;
    const QString fileName = work->mail->parts.at(i).FileName;
    const std::shared_ptr<NewsDatabase> db = ctx.NewsDB;
    const std::shared_ptr<Pop3MailboxInput> self = shared_from_this();
    const bool linked = story->Carts_get().Holds(QString::number(cart));
    // Saved with each cart: a cart that was imported is never lost from its story. False when the part
    // is done with at once (the next part follows), else its save was handed.
    const auto saveWithCart = [this, self, work, i, fileName, savePath, cart, db] {
        if (!db) {
            partNotKept(*work, i, fileName,
                        QStringLiteral("the story could not be saved with its cart ") +
                            QString::number(cart));
            QFile::remove(savePath);
            return false;
        }
        db->SaveStory(work->story, nullptr,
                      [this, self, work, i, fileName, savePath, cart](bool saved, newsdb::SqlFault fault) {
                          if (saved) {
                              partDone(work, i, savePath, true);
                          } else if (newsdb::faultPasses(fault)) {
                              // The cart is in the journal: the next check links it to the story.
                              partLater(*work, savePath,
                                        QStringLiteral("The story could not be saved with its cart ") +
                                            QString::number(cart));
                          } else {
                              partNotKept(*work, i, fileName,
                                          QStringLiteral("the story could not be saved with its cart ") +
                                              QString::number(cart));
                              partDone(work, i, savePath, false);
                          }
                      });
        return true;
    };
    if (const std::shared_ptr<CartStore> store = ctx.PlaySysAudio; store && !linked) {
        // The cart as the store answers goes to the story before its save.
        store->GetCart(QString::number(cart), nullptr,
                       [this, self, work, savePath, saveWithCart](const CartPtr& held) {
                           if (source_.IsClosed()) {
                               QFile::remove(savePath);
                               work->done(Kept::Unfinished);
                               return;
                           }
                           bool ok = false;
                           work->story->Carts_get().Add(held, 1, 0, QString(), 0, ok);
                           if (!saveWithCart())
                               takeNextPart(work);
                       });
        return true;
    }
    return saveWithCart();
}

bool Pop3MailboxInput::attachPart(const std::shared_ptr<Attachments>& work, qsizetype i,
                                  const QString& savePath, bool audioNotImported)
{
    const MailBodyPart& part = work->mail->parts.at(i);
    if (audioNotImported)
        // Nothing of the mail is lost: audio that did not go into a cart is attached as a file.
        source_.WriteSourceLog(QStringLiteral("The audio attachment ") + part.FileName +
                                   QStringLiteral(" was not imported into a cart; it is attached "
                                                  "to the story as a file"),
                               dbmNormal);
    const std::shared_ptr<NewsDatabase> db = source_.context().NewsDB;
    if (!db) {
        partNotKept(*work, i, part.FileName,
                    QStringLiteral("it could not be attached to the story in the News Database"));
        QFile::remove(savePath);
        return false;
    }
    const std::shared_ptr<Pop3MailboxInput> self = shared_from_this();
    // The file is read by the News Database's owner: it stays until the answer.
    db->AttachFile(
        work->story->ID_get(), savePath, part.FileName, nullptr,
        [this, self, work, i, fileName = part.FileName, savePath](bool stored, newsdb::SqlFault fault) {
            if (stored) {
                partDone(work, i, savePath, true);
            } else if (newsdb::faultPasses(fault)) {
                partLater(*work, savePath,
                          QStringLiteral("The attachment ") + fileName +
                              QStringLiteral(" could not be attached to the story"));
            } else {
                partNotKept(*work, i, fileName,
                            QStringLiteral("it could not be attached to the story in the News "
                                           "Database"));
                partDone(work, i, savePath, false);
            }
        });
    return true;
}

QString Pop3MailboxInput::attachmentPath(const QString& name) const
{
    const QString folder = source_.CaptureTempFolder();
    if (folder.isEmpty())
        return {};
    const QString extension = attachmentExtension(name);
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
    if (StatusCaption(state, caption))
        source_.display().SetCurrentStatusCaption(caption);
    // A check that ended without a failure (one is said right after this) clears the mailbox's fault,
    // and its status says what it found: the last email it processed, or else, as at the end of a pass
    // of a story folder, the standing status (none, when nothing else holds).
    if (state == uPop3::stIdle)
        QTimer::singleShot(0, ctlPop3_.get(), [this] {
            if (std::exchange(checkFailed_, false))
                return;
            source_.display().ClearInputFault(kMailFault);
            if (!std::exchange(mailShown_, false))
                source_.display().SetStatusText(source_.StandingStatus());
        });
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
    const QString status = QStringLiteral("Email Login failed: ") + text;
    source_.WriteSourceLog(status, dbmNormal);
    checkFailed_ = true;
    source_.display().SetInputFault(kMailFault, status);
}

void Pop3MailboxInput::ctlPop3_ServerMessage(const QString& status, const QString& text)
{
    (void)status;
    (void)text;
}

void Pop3MailboxInput::ctlPop3_TooLarge(const QString& fileName, qint64 listedBytes, bool fetched)
{
    // Refused as a message that gives no story is: remembered by its unique id, and kept on the server.
    if (!processed_ || !processed_->add(MessageKey(fileName)))
        return;
    source_.WriteSourceLog(
        QStringLiteral("The email ") + fileName +
            (fetched ? QStringLiteral(" was listed as ") + QString::number(listedBytes) +
                           QStringLiteral(" bytes and is larger than the ")
                     : QStringLiteral(" of ") + QString::number(listedBytes) +
                           QStringLiteral(" bytes is larger than the ")) +
            QString::number(ctlPop3_->MaxMessageBytes) +
            QStringLiteral(" bytes taken; it stays on the server and is not fetched again"),
        dbmNormal);
}

void Pop3MailboxInput::ctlPop3_CheckFailed(const QString& reason)
{
    const QString status = QStringLiteral("Email check failed: ") + reason;
    source_.WriteSourceLog(status, dbmNormal);
    checkFailed_ = true;
    source_.display().SetInputFault(kMailFault, status);
}

} // namespace orvana::capture
