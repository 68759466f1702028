#include "capture/source/IndexFileInput.h"

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"
#include "base/common/OutsideAddress.h"
#include "base/common/Parameters.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "base/core/TextCodec.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/DownloadReplies.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/SourcePolling.h"
#include "capture/source/WebAddress.h"
#include "model/cSourceConfiguration.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

const QString kWebIndex = QStringLiteral("WEBINDEX");

// The length of the front of `bytes` that ends on a whole UTF-8 sequence: an incomplete sequence at the
// end waits for the next read, so that a character is never split between two reads.
qsizetype wholeSequences(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const auto c = static_cast<unsigned char>(bytes.at(i));
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        if (c < 0xC0)
            return size;
        const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return size - i < need ? i : size;
    }
    return size;
}

// The login a request for a file of a web server carries, as the download helper reads it.
void addLogin(DownloadRequest& request, const AddressLogin& login)
{
    if (!login.found)
        return;
    request.add(QStringLiteral("Username"), login.user).add(QStringLiteral("Password"), login.password);
}

// The forms the address may have had with the login written inside it, as an earlier release resolved a
// link against an index address that held one: the login as written, and as the web's rules write it.
QStringList withLogin(const QString& address, const AddressLogin& login)
{
    QStringList forms;
    if (const qsizetype scheme = address.indexOf(QLatin1String("://")); scheme > 0)
        forms << address.left(scheme + 3) + login.written + QLatin1Char('@') + address.mid(scheme + 3);
    QUrl url(address, QUrl::TolerantMode);
    url.setUserName(login.user);
    if (login.hasPassword)
        url.setPassword(login.password);
    forms << url.toString(QUrl::FullyEncoded);
    forms.removeDuplicates();
    return forms;
}

} // namespace

QString ResolveIndexLink(const QString& indexAddress, const QString& link)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (!isWebAddress(indexAddress) || link.isEmpty() || scheme.match(link).hasMatch())
        return link;
    const QUrl resolved = QUrl(indexAddress, QUrl::TolerantMode).resolved(QUrl(link, QUrl::TolerantMode));
    return resolved.isValid() ? resolved.toString(QUrl::FullyEncoded) : link;
}

// ---- the link scan ----

IndexLinkScanner::IndexLinkScanner(QString prefix, QString suffix, AddressOf addressOf,
                                   IsProcessed isProcessed)
    : prefix_(std::move(prefix)), suffix_(std::move(suffix)), addressOf_(std::move(addressOf)),
      isProcessed_(std::move(isProcessed))
{
}

bool IndexLinkScanner::Feed(const QString& read, const std::function<bool()>& yield)
{
    // Without a prefix no link begins, without a suffix none ends; a full scan takes nothing more. None
    // of them keeps any text.
    if (prefix_.isEmpty() || suffix_.isEmpty() || Full())
        return true;
    buffer_ += read;
    for (;;) {
        if (yield && !yield())
            return false;
        const qsizetype prefixAt = buffer_.indexOf(prefix_, 0, Qt::CaseInsensitive);
        if (prefixAt < 0) {
            // Only the tail that may hold the start of a prefix waits for the next read.
            const qsizetype keep = prefix_.size() + 1;
            if (buffer_.size() > keep)
                buffer_ = buffer_.right(keep);
            return true;
        }
        const qsizetype linkAt = prefixAt + prefix_.size();
        const qsizetype suffixAt = buffer_.indexOf(suffix_, linkAt, Qt::CaseInsensitive);
        if (suffixAt < 0) {
            // The link may end in the next read. A link can hardly be this long: past that, the prefix
            // found is taken for no link and the search goes on after its first character.
            if (buffer_.size() - linkAt > kMaxLinkLength) {
                // No link can begin before the last kMaxLinkLength characters either.
                buffer_.remove(0, std::max(prefixAt + 1, buffer_.size() - kMaxLinkLength - prefix_.size()));
                continue;
            }
            return true;
        }
        QString link = buffer_.mid(linkAt, suffixAt - linkAt);
        if (!link.isEmpty()) {
            link.replace(QLatin1Char(' '), QStringLiteral("%20"));
            const QString address = addressOf_ ? addressOf_(link) : link;
            const QString key = address.toLower();
            if (key != lastKey_ && !keys_.contains(key) && !(isProcessed_ && isProcessed_(address))) {
                addresses_.append(address);
                keys_.insert(key);
                lastKey_ = key;
            }
        }
        if (Full()) {
            // The rest of the index is not looked at.
            buffer_.clear();
            return true;
        }
        buffer_.remove(0, suffixAt + 1);
    }
}

QList<IndexRequestSlot> IndexRequestOrder(qsizetype count, bool latestAtTop, bool linkedAudio)
{
    QList<IndexRequestSlot> order;
    if (count <= 0)
        return order;
    if (latestAtTop) {
        const qsizetype last = linkedAudio && count > 10 ? count - 10 : 1;
        const qsizetype requested = count - last + 1;
        for (qsizetype i = count; i >= last; --i)
            order.append({i, count - i + 1, linkedAudio ? requested : count});
    } else {
        const qsizetype last = linkedAudio && count > 10 ? 10 : count;
        for (qsizetype i = 1; i <= last; ++i)
            order.append({i, i, linkedAudio ? last : count});
    }
    return order;
}

// ---- the input ----

IndexFileInput::IndexFileInput(CaptureSource& source) : CaptureInput(source)
{
    // The handler may outlive this input (a reload makes a new one): it works through the source only.
    CaptureSource* owner = &source;
    source.SetReplyHandler(kWebIndex, [owner](const DownloadReply& reply) { indexReply(*owner, reply); });
}

std::shared_ptr<IndexFileInput> IndexFileInput::Of(CaptureSource& source)
{
    return std::dynamic_pointer_cast<IndexFileInput>(source.TextInput());
}

bool IndexFileInput::RunPass()
{
    const auto config = source_.clsSourceConfig;
    if (!config)
        return true;
    const QString index = config->TextConfiguration().StoryIndexFilename;
    if (namesWebPage(index)) {
        source_.WriteSourceLog(QStringLiteral("Downloading Story Index File"), dbmMax);
        DownloadStoryIndexFile();
    } else {
        source_.WriteSourceLog(QStringLiteral("Process Local Index File"), dbmMax);
        ProcessIndexFile(index, false);
    }
    return source_.StillRunning();
}

bool IndexFileInput::DownloadStoryIndexFile()
{
    source_.WriteSourceLog(QStringLiteral("Starting DownloadStoryIndexFile"), dbmNormal, cvIndent);
    const auto config = source_.clsSourceConfig;
    const QString index = config ? config->TextConfiguration().StoryIndexFilename : QString();
    if (index.isEmpty()) {
        source_.WriteSourceLog(QStringLiteral("Exit as no StoryIndexFile"), dbmNormal, cvOutdent);
        return false;
    }
    if (!isWebAddress(index)) {
        source_.WriteSourceLog(QStringLiteral("Exit as the index '") + index +
                                   QStringLiteral("' is not an http:// or https:// address"),
                               dbmNormal, cvOutdent);
        return false;
    }
    if (!source_.CheckFetchwellResponding()) {
        source_.display().SetTextCaptureCaption(QStringLiteral("(Waiting for Corvane Fetchwell..)"));
        source_.WriteSourceLog(QStringLiteral("Exit as Waiting for Fetchwell"), dbmNormal, cvOutdent);
        return false;
    }
    static const QRegularExpression scheme(QStringLiteral("http://"),
                                           QRegularExpression::CaseInsensitiveOption);
    source_.display().SetTextCaptureCaption(QString(index).remove(scheme));

    const QString destination = source_.DownloadDestination(index);
    if (destination.isEmpty()) {
        source_.WriteSourceLog(QStringLiteral("Exit as no download file could be made"), dbmNormal,
                               cvOutdent);
        return false;
    }
    DownloadRequest request(kWebIndex, QStringLiteral("HTTP"));
    request.add(QStringLiteral("SourceFileName"), index)
        .add(QStringLiteral("DestinationFileName"), destination);
    addLogin(request, source_.IndexLogin());
    source_.SendRequest(request, QStringLiteral("Requesting Index file via HTTP from Fetchwell "));
    source_.LastStoryCheck = toTimeStamp(clock().now());
    source_.WriteSourceLog(QStringLiteral("Finished DownloadStoryIndexFile"), dbmNormal, cvOutdent);
    return true;
}

bool IndexFileInput::ProcessIndexFile(const QString& file, bool downloaded)
{
    CaptureSource& source = source_;
    const std::shared_ptr<CaptureSource> keepSource = source.shared_from_this();
    source.WriteSourceLog(QStringLiteral("Starting ProcessIndexFile ") + file, dbmNormal, cvIndent);
    source.LastStoryCheck = toTimeStamp(clock().now());
    if (file.isEmpty()) {
        source.WriteSourceLog(QStringLiteral("Exit - No filename"), dbmNormal, cvOutdent);
        return false;
    }
    const double length = FileSystemServices::instance().GetFileLength(file);
    if (length < 0) {
        source.WriteSourceLog(QStringLiteral("Exit - File empty"), dbmNormal, cvOutdent);
        return false;
    }
    if (downloaded && length == 0) {
        // An empty download holds no story; a local index of no length is simply read and gives none.
        if (!QFile::remove(file))
            source.display().AddRecentItem(CaptureSource::nitStory, 0, clock().now(),
                                           QStringLiteral("Can't delete ") + QFileInfo(file).fileName(),
                                           QString(), QStringLiteral("<Fail!>"));
        source.WriteSourceLog(QStringLiteral("Exit - Index File Length =0 "), dbmNormal, cvOutdent);
        return false;
    }

    const auto config = source.clsSourceConfig; // held across the scan's waits
    if (!config) {
        source.WriteSourceLog(QStringLiteral("Exit - no configuration"), dbmNormal, cvOutdent);
        return false;
    }
    CaptureSource::ProcessingMark processing(source);
    const cSourceText& text = config->TextConfiguration();
    const cTextFieldModifier modifier = text.ModStoryFileFilename;
    // Links of a web index are read against the page's own address (relative and root-relative links
    // alike). An index that came from this computer (a local file, or a page of this computer) may link
    // to this computer; a page from anywhere else may not.
    const QString indexAddress = downloaded ? text.StoryIndexFilename : QString();
    const bool fromLoopback = !downloaded || IsLoopbackAddress(indexAddress);
    // A link is requested, keyed and logged without a login written inside it; the login goes with its
    // request, and a link of the index's own server goes with the index's login.
    const AddressLogin indexLogin = downloaded ? source.IndexLogin() : AddressLogin();
    QHash<QString, AddressLogin> linkLogins;
    const auto loginFor = [&](const QString& address) {
        if (const auto own = linkLogins.constFind(address); own != linkLogins.cend())
            return *own;
        return indexLogin.found && SameServer(address, indexAddress) ? indexLogin : AddressLogin();
    };
    IndexLinkScanner scanner(
        text.StoryIndexStoryFilename.Prefix(), text.StoryIndexStoryFilename.Suffix(),
        [&modifier, &indexAddress, &linkLogins](const QString& link) {
            const AddressLogin split =
                SplitAddressLogin(ResolveIndexLink(indexAddress, modifier.ProcessField(link)));
            if (split.found && linkLogins.size() < IndexLinkScanner::kMaxAddresses)
                linkLogins.insert(split.address, split);
            return split.address;
        },
        [this, &source, fromLoopback, &indexLogin, &indexAddress](const QString& address) {
            if (source.AlreadyProcessedStory(address))
                return true;
            // An earlier release kept the key of a story linked relative to an index page with a login
            // with that login in it: the story is on record, from now on under its address alone.
            if (indexLogin.found && SameServer(address, indexAddress)) {
                const QStringList earlier = withLogin(address, indexLogin);
                if (std::any_of(earlier.cbegin(), earlier.cend(), [&source](const QString& key) {
                        return source.AlreadyProcessedStory(key);
                    })) {
                    source.RecordStoryKey(address);
                    return true;
                }
            }
            // The helper fetches web addresses only: anything else is never requested.
            QString reason = isWebAddress(address)
                                 ? OutsideAddressRefusal(address, fromLoopback)
                                 : QStringLiteral("it is not an http:// or https:// address");
            if (reason.isEmpty())
                return false;
            // Said once, not at every pass.
            const QString key = address.toLower();
            if (!skippedLinks_.contains(key)) {
                if (skippedLinks_.size() >= kMaxSkippedLinks)
                    skippedLinks_.clear();
                skippedLinks_.insert(key);
                source.WriteSourceLog(QStringLiteral("Skipping the link '") + address +
                                      QStringLiteral("' as ") + reason);
            }
            return true;
        });
    if (text.StoryIndexStoryFilename.Prefix().isEmpty())
        source.WriteSourceLog(
            QStringLiteral("No link can be found in the index as its link prefix is not set"));
    else if (text.StoryIndexStoryFilename.Suffix().isEmpty())
        source.WriteSourceLog(
            QStringLiteral("No link can be found in the index as its link suffix is not set"));

    source.display().SetStatusText(QStringLiteral("Opening Index File..."));
    QFile index(file);
    if (!index.open(QIODevice::ReadOnly)) {
        source.WriteSourceLog(QStringLiteral("The index could not be opened: ") + index.errorString());
    } else {
        source.display().SetStatusText(QStringLiteral("Scanning Index File..."));
        const auto goOn = [&source] { return source.Yield(); };
        QByteArray pending; // the start of a character that the last read cut
        while (!scanner.Full()) {
            const QByteArray bytes = index.read(IndexLinkScanner::kReadSize - pending.size());
            if (bytes.isEmpty()) {
                if (index.error() != QFileDevice::NoError)
                    source.WriteSourceLog(QStringLiteral("The index could not be read to its end: ") +
                                          index.errorString());
                if (!pending.isEmpty() && !scanner.Feed(decodeExternalText(pending), goOn))
                    break;
                pending.clear();
                break;
            }
            const QByteArray chunk = pending + bytes;
            const qsizetype whole = wholeSequences(chunk);
            pending = chunk.mid(whole);
            if (!scanner.Feed(decodeExternalText(chunk.left(whole)), goOn))
                break;
        }
        index.close();
        if (!source.StillRunning()) {
            source.WriteSourceLog(QStringLiteral("Exit - the scan was stopped"), dbmNormal, cvOutdent);
            return false;
        }
    }

    source.display().SetStatusText(QStringLiteral("Requesting Story Files..."));
    const QStringList addresses = scanner.Addresses();
    const bool linkedAudio = config->AudioConfiguration().SourceType == astStoryLinkedAudio;
    QElapsedTimer sinceYield;
    sinceYield.start();
    for (const IndexRequestSlot& slot :
         IndexRequestOrder(addresses.size(), text.StoryIndexLatestAtTop, linkedAudio)) {
        const QString& address = addresses.at(slot.entry - 1);
        requestStory(address, loginFor(address), slot.x, slot.y);
        // A long index lets the other sources have their turns between requests.
        const bool goOn = sinceYield.elapsed() < kYieldIntervalMs ? source.StillRunning() : source.Yield();
        if (sinceYield.elapsed() >= kYieldIntervalMs)
            sinceYield.restart();
        // The helper's reply may have been handled while the request was taken.
        if (!goOn) {
            source.WriteSourceLog(QStringLiteral("Exit - the requests were stopped"), dbmNormal, cvOutdent);
            return false;
        }
    }
    source.display().SetStatusText(source.StandingStatus());
    source.WriteSourceLog(QStringLiteral("Finished ProcessIndexFile"), dbmNormal, cvOutdent);
    return true;
}

void IndexFileInput::requestStory(const QString& address, const AddressLogin& login, qsizetype x, qsizetype y)
{
    source_.display().SetStatusText(QStringLiteral("Requesting Story Files...(") + QString::number(x) +
                                    QStringLiteral(" of ") + QString::number(y) + QLatin1Char(')'));
    // A story asked for at an earlier pass whose reply has not come yet is not asked for again.
    if (source_.RequestOutstanding(QStringLiteral("WEBSTORY"), address)) {
        source_.WriteSourceLog(QStringLiteral("Not asking again for ") + address +
                                   QStringLiteral(": its request is still outstanding"),
                               dbmMax);
        return;
    }
    const QString destination = source_.DownloadDestination(address);
    if (destination.isEmpty()) {
        source_.WriteSourceLog(QStringLiteral("No download file could be made for ") + address, dbmNormal);
        return;
    }
    DownloadRequest request(QStringLiteral("WEBSTORY"), QStringLiteral("HTTP"));
    request.add(QStringLiteral("SourceFileName"), address)
        .add(QStringLiteral("DestinationFileName"), destination);
    addLogin(request, login);
    source_.SendRequest(request, QStringLiteral("Requesting file via HTTP from Fetchwell "));
}

bool IndexFileInput::DownloadedIndexTick(CaptureSource& source, const QString& file)
{
    const std::shared_ptr<CaptureSource> keepSource = source.shared_from_this();
    source.WriteSourceLog(QStringLiteral("Starting tmrProcessDownloadedStoryIndex_Timer ") + file, dbmNormal,
                          cvIndent);
    if (file.isEmpty()) {
        source.WriteSourceLog(QStringLiteral("Exit - no file"), dbmNormal, cvOutdent);
        return false;
    }
    if (!source.IsDownloadFile(file)) {
        // Only copies the helper put in the download folder are read or deleted.
        source.WriteSourceLog(QStringLiteral("Exit - not a file of the download folder"), dbmNormal,
                              cvOutdent);
        return true;
    }
    if (const std::shared_ptr<IndexFileInput> input = Of(source))
        input->ProcessIndexFile(file, true);
    else
        source.WriteSourceLog(
            QStringLiteral("Not reading the downloaded index as the source reads no index now"));
    QFile::remove(file); // gone already is no error
    source.WriteSourceLog(QStringLiteral("Finished tmrProcessDownloadedStoryIndex_Timer"), dbmNormal,
                          cvOutdent);
    return true;
}

void IndexFileInput::indexReply(CaptureSource& source, const DownloadReply& reply)
{
    if (reply.DestinationFileName.isEmpty()) {
        // The helper could not fetch the page; the next story check asks again.
        const QString error = reply.Error;
        source.WriteSourceLog(QStringLiteral("The index page ") + reply.SourceFileName +
                              QStringLiteral(" was not downloaded") +
                              (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
        return;
    }
    source.LastStoryCheck = toTimeStamp(clock().now());
    source.Polling().IndexFileDownloaded(reply.DestinationFileName);
}

} // namespace orvana::capture
