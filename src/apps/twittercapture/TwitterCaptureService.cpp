#include "apps/twittercapture/TwitterCaptureService.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/common/OutsideAddress.h"
#include "base/common/Parameters.h"
#include "base/core/CommandLine.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "base/core/TerminationSignal.h"
#include "base/secrets/Secrets.h"
#include "net/messages/Messages.h"
#include "services/playout/PlayoutProfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <utility>

using cvGeneral::dbmMax;
using cvGeneral::dbmNormal;
using cvGeneral::WriteDebugLog;

namespace orvana::twittercapture {

namespace {

void logLine(const QString& text, qint32 level = dbmNormal, cvGeneral::LogIndent indent = cvGeneral::cvNone)
{
    WriteDebugLog(text, level, indent);
}

QString keyOf(const QString& screenName)
{
    return screenName.toLower();
}

QString value(const QString& text, const char* key)
{
    return cvGeneral::GetParameterValueEx(text, QString::fromLatin1(key), QStringLiteral("="), false,
                                          QStringLiteral(" "), true);
}

// Sends a message text to a window of another program and waits until it was handled; true when the
// window took it (answered with a result other than 0).
bool sendText(HWND to, HWND from, const QString& text, int timeoutMs)
{
    qint32 result = 0;
    return cvGeneral::SendCopyDataAnsiTimeout(to, text, from, timeoutMs, &result) && result != 0;
}

// The value of a "/NAME=value" argument (letter case of the name ignored); each argument is read on its
// own, so that no value can pose as another switch.
QString argumentValue(const QStringList& arguments, const QString& name, bool* present = nullptr)
{
    if (present)
        *present = false;
    for (const QString& argument : arguments) {
        if (argument.compare(name, Qt::CaseInsensitive) == 0) {
            if (present)
                *present = true;
            return {};
        }
        if (argument.startsWith(name + QLatin1Char('='), Qt::CaseInsensitive)) {
            if (present)
                *present = true;
            return argument.mid(name.size() + 1).remove(QLatin1Char('"'));
        }
    }
    return {};
}

QString addFeedText(const QString& screenName, const QString& notify, const QString& lastId)
{
    GeneralServices& gs = GeneralServices::instance();
    QString text;
    gs.AppendParameterEx(text, QStringLiteral("Action"), QStringLiteral("AddFeed"));
    gs.AppendParameterEx(text, QStringLiteral("NotifyHWND"), notify);
    gs.AppendParameterEx(text, QStringLiteral("ScreenName"), screenName);
    gs.AppendParameterEx(text, QStringLiteral("LastTweetID"), lastId);
    return text;
}

} // namespace

struct TwitterCaptureService::Fetch
{
    QString key;
    QString screenName;
    quint64 generation = 0;
    QString userId;
    QString sinceId;
    bool latestOnly = false;
    QString imageFolder;
    int pages = 0;
    QList<Post> posts;
    qsizetype next = 0;
    QString heldImage; // the picture of the post at `next`, kept since it was not taken
};

CaptureSettings CaptureSettings::fromRegistry()
{
    const RegistryServices& reg = RegistryServices::instance();
    const QString key = QString::fromLatin1(kSettingsKey);
    CaptureSettings settings;
    settings.baseAddress = reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("ApiBaseAddress"),
                                                  settings.baseAddress);
    settings.token =
        secrets::reveal(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("BearerToken")))
            .trimmed();
    settings.pollIntervalS =
        std::max(1, reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, key, QStringLiteral("PollIntervalSeconds"),
                                         settings.pollIntervalS));
    settings.failuresBeforeNotice =
        std::max(1, reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, key, QStringLiteral("FailuresBeforeNotice"),
                                         settings.failuresBeforeNotice));
    settings.imageFolder = reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("ImageFolder"));
    if (settings.imageFolder.isEmpty())
        settings.imageFolder = DefaultImageFolder();
    return settings;
}

QString DefaultImageFolder()
{
    const QString profile = RegistryServices::instance().ReadRegistryString(
        HKEY_CURRENT_USER, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture"),
        QStringLiteral("LastProfile"), QStringLiteral("Profile1"));
    if (!folders::isSafeName(profile))
        return {};
    // Location 11 of the profile as the playout profile reads it, without opening its cart store.
    const IniFile ini(PlayoutProfile::locationsFile(profile));
    QString data = ini.readString(QStringLiteral("Locations"),
                                  QStringLiteral("Location%1").arg(PlayoutProfile::kNewsDataLocation));
    if (data.isEmpty())
        data = PlayoutProfile::profileFolder(profile) + QStringLiteral("/NewsData");
    return data + QStringLiteral("/Temp");
}

TwitterCaptureService::TwitterCaptureService(const CaptureSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), baseAddress_(CheckBaseAddress(settings.baseAddress)),
      window_(QString::fromLatin1(kWindowTitle))
{
    window_.onCopyData = [this](qintptr, const COPYDATASTRUCT& data) -> qint32 {
        try {
            return takeCommand(cvGeneral::ReadCopyDataAnsi(data));
        } catch (...) {
            logLine(QStringLiteral("Error handling a command"));
            return 0;
        }
    };
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    pollTimer_.setInterval(settings_.pollIntervalS * 1000);
    connect(&pollTimer_, &QTimer::timeout, this, &TwitterCaptureService::pollAll);
    pollTimer_.start();
    if (settings_.token.isEmpty()) {
        logLine(QStringLiteral("No bearer token is configured (\"BearerToken\" of ") +
                QString::fromLatin1(kSettingsKey) + QStringLiteral(") - nothing will be fetched"));
        tokenNoticeLogged_ = true;
    }
}

TwitterCaptureService::~TwitterCaptureService() = default;

const CaptureSubscription* TwitterCaptureService::subscription(const QString& screenName) const
{
    const auto it = subscriptions_.constFind(keyOf(CleanScreenName(screenName)));
    return it == subscriptions_.constEnd() ? nullptr : &it.value();
}

qint32 TwitterCaptureService::takeCommand(const QString& text)
{
    const QString action = value(text, "Action");
    logLine(QStringLiteral("Command ") + text, dbmMax);
    if (action.compare(QLatin1String("AddFeed"), Qt::CaseInsensitive) == 0)
        return addFeed(value(text, "ScreenName"), HWND(value(text, "NotifyHWND").toInt()),
                       value(text, "LastTweetID"), value(text, "FailureEmailAddress"),
                       cvGeneral::GetParameterValueEx(text, QStringLiteral("ImageFolder"),
                                                      QStringLiteral("="), true, QStringLiteral(" "), true))
                   ? 1
                   : 0;
    if (action.compare(QLatin1String("RemoveFeed"), Qt::CaseInsensitive) == 0)
        return removeFeed(value(text, "ScreenName")) ? 1 : 0;
    if (action.compare(QLatin1String("ClearAll"), Qt::CaseInsensitive) == 0) {
        clearAll();
        return 1;
    }
    logLine(QStringLiteral("Unknown command '") + action + QStringLiteral("' ignored"));
    return 0;
}

bool TwitterCaptureService::addFeed(const QString& screenName, HWND notify, const QString& lastTweetId,
                                    const QString& failureAddress, const QString& imageFolderGiven)
{
    QString imageFolder;
    if (!imageFolderGiven.isEmpty()) {
        const QFileInfo folder(imageFolderGiven);
        if (folder.isAbsolute() && folder.isDir())
            imageFolder = folder.absoluteFilePath();
        else
            logLine(QStringLiteral("The picture folder '") + imageFolderGiven +
                    QStringLiteral("' is no existing folder - pictures go to '") + settings_.imageFolder +
                    QLatin1Char('\''));
    }
    const QString name = CleanScreenName(screenName);
    if (name.isEmpty() || notify == 0) {
        logLine(QStringLiteral("AddFeed refused for '") + screenName + QStringLiteral("' (window ") +
                QString::number(notify) + QStringLiteral(")"));
        return false;
    }
    const QString key = keyOf(name);
    const QString lastId = IsId(lastTweetId) ? lastTweetId : QString();
    auto it = subscriptions_.find(key);
    if (it != subscriptions_.end()) {
        it->notify = notify;
        it->failureAddress = failureAddress;
        it->imageFolder = imageFolder;
        // The capture program's last filed post is where the next fetch starts (it asks again from an
        // earlier one when it could not file a later one).
        if (!lastId.isEmpty())
            it->sinceId = lastId;
        return true;
    }
    CaptureSubscription added;
    added.screenName = name;
    added.notify = notify;
    added.sinceId = lastId;
    added.failureAddress = failureAddress;
    added.imageFolder = imageFolder;
    subscriptions_.insert(key, added);
    subscriptionGeneration_.insert(key, ++generation_);
    logLine(QStringLiteral("Subscribed to @") + name + QStringLiteral(" for window ") +
            QString::number(notify) +
            (lastId.isEmpty() ? QStringLiteral(", newest post first") : QStringLiteral(" after ") + lastId));
    QTimer::singleShot(0, this, [this, key] { fetch(key); });
    return true;
}

bool TwitterCaptureService::removeFeed(const QString& screenName)
{
    const QString key = keyOf(CleanScreenName(screenName));
    dropHeld(key);
    subscriptionGeneration_.remove(key);
    const bool removed = subscriptions_.remove(key) > 0;
    if (removed)
        logLine(QStringLiteral("Unsubscribed from @") + screenName);
    return removed;
}

void TwitterCaptureService::clearAll()
{
    logLine(QStringLiteral("Every subscription cleared (") + QString::number(subscriptions_.size()) +
            QStringLiteral(")"));
    for (const QString& key : held_.keys())
        dropHeld(key);
    subscriptions_.clear();
    subscriptionGeneration_.clear();
    ++generation_;
}

int TwitterCaptureService::heldPosts(const QString& screenName) const
{
    const std::shared_ptr<Fetch> job = held_.value(keyOf(CleanScreenName(screenName)));
    return job ? int(job->posts.size() - job->next) : 0;
}

void TwitterCaptureService::dropHeld(const QString& key)
{
    const std::shared_ptr<Fetch> job = held_.take(key);
    if (job && !job->heldImage.isEmpty())
        QFile::remove(job->heldImage);
}

void TwitterCaptureService::pollAll()
{
    for (const QString& key : subscriptions_.keys())
        fetch(key);
}

CaptureSubscription* TwitterCaptureService::current(const Fetch& job)
{
    if (subscriptionGeneration_.value(job.key) != job.generation)
        return nullptr;
    auto it = subscriptions_.find(job.key);
    return it == subscriptions_.end() ? nullptr : &it.value();
}

void TwitterCaptureService::fetch(const QString& key)
{
    auto it = subscriptions_.find(key);
    if (it == subscriptions_.end() || it->fetching)
        return;
    if (settings_.token.isEmpty())
        return; // said once at the start
    if (baseAddress_.isEmpty()) {
        if (!baseNoticeLogged_)
            logLine(QStringLiteral("The API base address '") + settings_.baseAddress +
                    QStringLiteral("' is not an http or https address - nothing will be fetched"));
        baseNoticeLogged_ = true;
        return;
    }
    it->fetching = true;
    if (const std::shared_ptr<Fetch> held = held_.take(key)) {
        if (current(*held)) {
            logLine(QStringLiteral("Offering ") + QString::number(held->posts.size() - held->next) +
                    QStringLiteral(" held post(s) of @") + held->screenName + QStringLiteral(" again"));
            return deliverNext(held);
        }
        if (!held->heldImage.isEmpty())
            QFile::remove(held->heldImage);
    }
    auto job = std::make_shared<Fetch>();
    job->key = key;
    job->screenName = it->screenName;
    job->generation = subscriptionGeneration_.value(key);
    job->userId = it->userId;
    job->sinceId = it->sinceId;
    job->latestOnly = it->sinceId.isEmpty();
    job->imageFolder = it->imageFolder;
    logLine(QStringLiteral("Fetching @") + job->screenName +
            (job->latestOnly ? QStringLiteral(" (newest post)") : QStringLiteral(" after ") + job->sinceId));
    if (job->userId.isEmpty())
        lookUpUser(job);
    else
        readPosts(job, QString());
}

void TwitterCaptureService::lookUpUser(const std::shared_ptr<Fetch>& job)
{
    get(UserLookupUrl(baseAddress_, job->screenName), settings_.maxAnswerBytes, true,
        [this, job](bool ok, const QByteArray& body, const QString& error) {
            if (!current(*job))
                return finish(job, false);
            if (!ok)
                return fail(job, QStringLiteral("looking up the user: ") + error);
            QString userId;
            QString reason;
            if (!ParseUserLookup(body, userId, reason))
                return fail(job, QStringLiteral("looking up the user: ") + reason);
            job->userId = userId;
            current(*job)->userId = userId;
            readPosts(job, QString());
        });
}

void TwitterCaptureService::readPosts(const std::shared_ptr<Fetch>& job, const QString& pageToken)
{
    const QUrl url =
        UserPostsUrl(baseAddress_, job->userId, job->sinceId, job->latestOnly ? 5 : 100, pageToken);
    get(url, settings_.maxAnswerBytes, true,
        [this, job](bool ok, const QByteArray& body, const QString& error) {
            if (!current(*job))
                return finish(job, false);
            if (!ok)
                return fail(job, QStringLiteral("reading the posts: ") + error);
            QList<Post> page;
            QString nextToken;
            QString reason;
            if (!ParsePosts(body, page, nextToken, reason))
                return fail(job, QStringLiteral("reading the posts: ") + reason);
            job->posts += page;
            ++job->pages;
            if (!job->latestOnly && !nextToken.isEmpty() && job->pages < settings_.maxPages)
                return readPosts(job, nextToken);
            // Oldest first, each post once, none at or before the id asked from.
            std::sort(job->posts.begin(), job->posts.end(),
                      [](const Post& a, const Post& b) { return IsLaterId(b.id, a.id); });
            QList<Post> posts;
            for (const Post& post : std::as_const(job->posts))
                if (IsLaterId(post.id, posts.isEmpty() ? job->sinceId : posts.last().id))
                    posts.append(post);
            if (job->latestOnly && posts.size() > 1)
                posts = {posts.last()};
            job->posts = posts;
            job->next = 0;
            deliverNext(job);
        });
}

void TwitterCaptureService::deliverNext(const std::shared_ptr<Fetch>& job)
{
    if (!current(*job))
        return finish(job, false);
    if (job->next >= job->posts.size())
        return finish(job, true);
    const Post post = job->posts.at(job->next);
    if (const QString held = std::exchange(job->heldImage, QString()); !held.isEmpty()) {
        if (QFileInfo(held).isFile())
            return sendPost(job, post, held);
        logLine(QStringLiteral("The held picture '") + held + QStringLiteral("' is gone - fetched again"));
    }
    const QUrl image(post.imageUrl);
    const QString scheme = image.scheme().toLower();
    if (post.imageUrl.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        if (!post.imageUrl.isEmpty())
            logLine(QStringLiteral("Image address ") + post.imageUrl + QStringLiteral(" not fetched"));
        return sendPost(job, post, QString());
    }
    // A picture address in a post is outside content: never a link-local host, and this computer only
    // when the posts themselves come from it.
    const QString refusal =
        cvGeneral::OutsideAddressRefusal(post.imageUrl, cvGeneral::IsLoopbackAddress(baseAddress_));
    if (!refusal.isEmpty()) {
        logLine(QStringLiteral("Image address ") + post.imageUrl + QStringLiteral(" not fetched as ") +
                refusal);
        return sendPost(job, post, QString());
    }
    const QString file = imageFileFor(post.imageUrl, job->imageFolder);
    if (file.isEmpty()) {
        logLine(QStringLiteral("No image file could be made in '") +
                (job->imageFolder.isEmpty() ? settings_.imageFolder : job->imageFolder) + QLatin1Char('\''));
        return sendPost(job, post, QString());
    }
    get(image, settings_.maxImageBytes, false,
        [this, job, post, file](bool ok, const QByteArray& body, const QString& error) {
            QFile out(file);
            bool written = false;
            if (ok && out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                written = out.write(body) == body.size();
                written = out.flush() && written;
                out.close();
            }
            if (!written) {
                logLine(QStringLiteral("Image ") + post.imageUrl + QStringLiteral(" not saved: ") +
                        (ok ? out.errorString() : error));
                QFile::remove(file);
            }
            sendPost(job, post, written ? file : QString());
        });
}

void TwitterCaptureService::sendPost(const std::shared_ptr<Fetch>& job, const Post& post,
                                     const QString& imageFile)
{
    CaptureSubscription* subscription = current(*job);
    if (!subscription) {
        if (!imageFile.isEmpty())
            QFile::remove(imageFile);
        return finish(job, false);
    }
    const HWND notify = subscription->notify;
    logLine(QStringLiteral("Sending post ") + post.id + QStringLiteral(" of @") + job->screenName +
            QStringLiteral(" to window ") + QString::number(notify));
    // The capture program files the post while this waits; commands it sends meanwhile are taken.
    const bool taken =
        sendText(notify, hWnd(), TweetMessage(job->screenName, post, imageFile), settings_.replyTimeoutMs);
    subscription = current(*job);
    if (!subscription) {
        if (!imageFile.isEmpty() && !taken)
            QFile::remove(imageFile);
        return finish(job, false);
    }
    if (!taken) {
        // Held with its picture and the posts behind it, in order, and offered again at the next poll.
        logLine(QStringLiteral("Post ") + post.id + QStringLiteral(" not taken by window ") +
                QString::number(notify) + QStringLiteral(" - held and offered again at the next poll"));
        job->heldImage = imageFile;
        held_.insert(job->key, job);
        return finish(job, true);
    }
    subscription->sinceId = post.id;
    job->sinceId = post.id;
    ++job->next;
    QTimer::singleShot(0, this, [this, job] { deliverNext(job); });
}

void TwitterCaptureService::fail(const std::shared_ptr<Fetch>& job, const QString& reason)
{
    CaptureSubscription* subscription = current(*job);
    if (!subscription)
        return finish(job, false);
    ++subscription->failures;
    logLine(QStringLiteral("Fetching @") + job->screenName + QStringLiteral(" failed (") +
            QString::number(subscription->failures) + QStringLiteral(" in a row): ") + reason);
    if (subscription->failures >= settings_.failuresBeforeNotice && !subscription->noticeSent &&
        subscription->failureAddress.isEmpty()) {
        // Said once for the run of failures.
        subscription->noticeSent = true;
        logLine(QStringLiteral("No failure notice sent for @") + job->screenName +
                QStringLiteral(" as the capture program names no address for notices (e-mail notifications "
                               "are off)"));
    } else if (subscription->failures >= settings_.failuresBeforeNotice && !subscription->noticeSent) {
        subscription->noticeSent = true;
        const HWND notify = subscription->notify;
        const QString body = QStringLiteral("Twitter Capture could not fetch the posts of @") +
                             job->screenName + QStringLiteral(" ") + QString::number(subscription->failures) +
                             QStringLiteral(" times in a row. The last failure was: ") + reason;
        logLine(QStringLiteral("Sending failure notice to window ") + QString::number(notify));
        if (!sendText(notify, hWnd(), ErrorEmailMessage(body), settings_.replyTimeoutMs))
            logLine(QStringLiteral("Failure notice not taken by window ") + QString::number(notify));
    }
    finish(job, false);
}

void TwitterCaptureService::finish(const std::shared_ptr<Fetch>& job, bool ok)
{
    if (CaptureSubscription* subscription = current(*job)) {
        subscription->fetching = false;
        if (ok) {
            subscription->failures = 0;
            subscription->noticeSent = false;
        }
    }
    emit fetchFinished(job->screenName, ok);
}

void TwitterCaptureService::get(const QUrl& url, qint64 maxBytes, bool withToken,
                                std::function<void(bool, const QByteArray&, const QString&)> done)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(settings_.timeoutMs);
    if (withToken)
        request.setRawHeader("Authorization", "Bearer " + settings_.token.toUtf8());
    // A redirection is followed only where the address itself could be asked: not from https to http,
    // never to a link-local host, to this computer only from it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    const bool fromLoopback = cvGeneral::IsLoopbackAddress(url.toString());
    const bool fromSecure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    connect(reply, &QNetworkReply::redirected, reply, [reply, fromLoopback, fromSecure](const QUrl& target) {
        const QString scheme = target.scheme().toLower();
        const bool schemeOk =
            scheme == QLatin1String("https") || (scheme == QLatin1String("http") && !fromSecure);
        const QString refusal = cvGeneral::OutsideAddressRefusal(target.toString(), fromLoopback);
        if (schemeOk && refusal.isEmpty()) {
            emit reply->redirectAllowed();
            return;
        }
        logLine(QStringLiteral("Redirection to ") + target.toString() + QStringLiteral(" refused") +
                (refusal.isEmpty() ? QString() : QStringLiteral(" as ") + refusal));
        reply->abort();
    });
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, maxBytes, tooLarge](qint64 received, qint64) {
                if (received > maxBytes && !*tooLarge) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done), tooLarge] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge)
            return done(false, {}, QStringLiteral("the answer is larger than allowed"));
        const QByteArray body = reply->readAll();
        if (status >= 400)
            return done(false, {}, QStringLiteral("HTTP ") + QString::number(status));
        if (reply->error() != QNetworkReply::NoError)
            return done(false, {}, reply->errorString());
        done(true, body, QString());
    });
}

QString TwitterCaptureService::imageFileFor(const QString& address, const QString& given) const
{
    const QString folder = given.isEmpty() ? settings_.imageFolder : given;
    if (folder.isEmpty() || !FileSystemServices::instance().CreateFolder(folder))
        return {};
    return cvGeneral::ComputerTempFileName(folder, cvGeneral::AddressFileExtension(address));
}

// ---------------------------------------------------------------------------------------------------
// The program

int RunProgram()
{
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    const QString commandLine = windowsCommandLine(arguments);
    GeneralServices::instance().CommandLine_let(commandLine);
    cvGeneral::InitialiseDebugMode(commandLine);
    logLine(QStringLiteral("Starting twittercapture ") + commandLine, dbmNormal, cvGeneral::cvIndent);

    const QString screenName = argumentValue(arguments, QStringLiteral("/SCREENNAME"));
    const QString notify = argumentValue(arguments, QStringLiteral("/NOTIFYHWND"));
    bool latest = false;
    argumentValue(arguments, QStringLiteral("/LATEST"), &latest);
    const QString afterId = latest ? QString() : argumentValue(arguments, QStringLiteral("/AFTERID"));

    if (GeneralServices::instance().IsAlreadyRunning()) {
        // One helper serves the user: a screen name given here goes to the one that runs.
        const HWND running = FindWindow(QString::fromLatin1(kWindowTitle));
        if (!screenName.isEmpty() && running != 0)
            cvGeneral::SendCopyDataAnsi(running, QString(), addFeedText(screenName, notify, afterId), 0);
        logLine(QStringLiteral("Finish twittercapture - it runs already"), dbmNormal, cvGeneral::cvOutdent);
        return 0;
    }

    // A token written in clear (by hand) is stored protected from now on.
    const RegistryServices& reg = RegistryServices::instance();
    const QString key = QString::fromLatin1(kSettingsKey);
    const QString stored = reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("BearerToken"));
    if (!stored.isEmpty() && !secrets::isProtected(stored)) {
        const QString protectedToken = secrets::protect(stored);
        if (!protectedToken.isEmpty() &&
            reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("BearerToken"), protectedToken))
            logLine(QStringLiteral("The bearer token is now stored protected"));
    }

    TwitterCaptureService service(CaptureSettings::fromRegistry());
    if (service.hWnd() == 0) {
        logLine(QStringLiteral("Finish twittercapture - the window could not be opened"), dbmNormal,
                cvGeneral::cvOutdent);
        return 1;
    }
    if (!screenName.isEmpty())
        service.addFeed(screenName, HWND(notify.toInt()), afterId, QString());

    // SIGTERM and SIGINT end the event loop, so that the window's endpoint is removed on the way out.
    TerminationSignal stop({SIGTERM, SIGINT});
    QObject::connect(&stop, &TerminationSignal::terminationRequested, qApp, &QCoreApplication::quit);
    logLine(QStringLiteral("Window ") + QString::number(service.hWnd()) + QStringLiteral(" open as '") +
            QString::fromLatin1(kWindowTitle) + QLatin1Char('\''));
    const int code = QCoreApplication::exec();
    logLine(QStringLiteral("Finish twittercapture"), dbmNormal, cvGeneral::cvOutdent);
    return code;
}

} // namespace orvana::twittercapture
