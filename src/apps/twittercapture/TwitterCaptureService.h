#pragma once

#include "apps/twittercapture/TwitterApi.h"
#include "net/windowmessages/WindowMessages.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QNetworkReply;

// The Twitter capture helper: a resident program whose window, titled "Corvane Twitter Capture", keeps
// the subscriptions the capture program gives it and sends each subscribed account's new posts back to
// that program's window.
namespace orvana::twittercapture {

inline constexpr char kWindowTitle[] = "Corvane Twitter Capture";
// HKEY_LOCAL_MACHINE key of the helper's settings: "ApiBaseAddress" (text, default
// "https://api.twitter.com/2"), "BearerToken" (text, stored protected; a token in clear is read too),
// "PollIntervalSeconds" (number, default 60), "FailuresBeforeNotice" (number, default 3) and
// "ImageFolder" (text; default the "Temp" folder of the News data of the station profile the capture
// program last started with). A capture program that names its own picture folder in its subscription
// command (the profile it runs) has its pictures saved there.
inline constexpr char kSettingsKey[] = "Software\\Corvane\\Utils\\TwitterCapture v2";

struct CaptureSettings
{
    QString baseAddress = QStringLiteral("https://api.twitter.com/2");
    QString token;
    int pollIntervalS = 60;
    int failuresBeforeNotice = 3;
    QString imageFolder;
    int timeoutMs = 30000;
    qint64 maxAnswerBytes = 4 * 1024 * 1024;
    qint64 maxImageBytes = 20 * 1024 * 1024;
    int maxPages = 5;
    int replyTimeoutMs = 120000;

    // The settings as the registry holds them.
    static CaptureSettings fromRegistry();
};

// One subscription, known by its screen name (letter case ignored).
struct CaptureSubscription
{
    QString screenName;
    HWND notify = 0;
    QString sinceId;        // the last post sent; empty: only the newest post is sent first
    QString failureAddress; // notices are sent only while the capture program names one
    QString imageFolder;    // where this subscriber's pictures go; empty: the settings' folder
    QString userId;
    int failures = 0;        // failed fetches in a row
    bool noticeSent = false; // for the current run of failures
    bool fetching = false;
};

// The helper's window and work. Everything runs on the event loop: the API is asked asynchronously,
// one fetch per subscription at a time; the posts of a fetch are sent oldest first, each once the
// capture program has taken the one before. A post the capture program does not take (it could not put
// it on disk) is held, with its picture and the posts behind it, and offered again at each poll until it
// is taken; meanwhile the subscription fetches nothing new, so what is held never exceeds one fetch.
class TwitterCaptureService : public QObject
{
    Q_OBJECT
public:
    explicit TwitterCaptureService(const CaptureSettings& settings, QObject* parent = nullptr);
    ~TwitterCaptureService() override;

    HWND hWnd() const { return window_.hWnd(); }

    // Handles one command text ("Action" AddFeed, RemoveFeed or ClearAll); 1 when it was understood,
    // 0 otherwise.
    qint32 takeCommand(const QString& text);
    // Adds or updates a subscription and, for a new one, fetches at once. `imageFolder` is the folder
    // the capture program takes pictures from (the download folder of the profile it runs); one that
    // is not an existing folder given by its absolute path is logged and the settings' folder used.
    // False for a name the API cannot be asked about or a missing window handle.
    bool addFeed(const QString& screenName, HWND notify, const QString& lastTweetId,
                 const QString& failureAddress, const QString& imageFolder = {});
    bool removeFeed(const QString& screenName);
    void clearAll();
    // Fetches every subscription that is not being fetched (the poll timer's tick).
    void pollAll();

    int subscriptionCount() const { return int(subscriptions_.size()); }
    // Posts of the subscription held because the capture program did not take them.
    int heldPosts(const QString& screenName) const;
    const CaptureSubscription* subscription(const QString& screenName) const;

signals:
    // A fetch of the account ended: posts sent, or a failure.
    void fetchFinished(const QString& screenName, bool ok);

private:
    struct Fetch;
    void fetch(const QString& key);
    void lookUpUser(const std::shared_ptr<Fetch>& job);
    void readPosts(const std::shared_ptr<Fetch>& job, const QString& pageToken);
    void deliverNext(const std::shared_ptr<Fetch>& job);
    void sendPost(const std::shared_ptr<Fetch>& job, const Post& post, const QString& imageFile);
    void fail(const std::shared_ptr<Fetch>& job, const QString& reason);
    void finish(const std::shared_ptr<Fetch>& job, bool ok);
    // Drops the posts a subscription holds, and the picture held with them.
    void dropHeld(const QString& key);
    // The subscription a fetch works for, when it is still the same one.
    CaptureSubscription* current(const Fetch& job);
    // GETs an address with the bearer token; `done` gets the body, or an empty optional and the reason.
    void get(const QUrl& url, qint64 maxBytes, bool withToken,
             std::function<void(bool ok, const QByteArray& body, const QString& error)> done);
    // A new file for the picture at `address` in `folder` (the settings' folder when empty); empty when
    // none can be made.
    QString imageFileFor(const QString& address, const QString& folder) const;

    CaptureSettings settings_;
    QString baseAddress_;
    MessageWindow window_;
    QNetworkAccessManager network_;
    QTimer pollTimer_;
    QHash<QString, CaptureSubscription> subscriptions_;
    quint64 generation_ = 1; // raised by ClearAll and RemoveFeed: fetches of earlier ones are dropped
    QHash<QString, quint64> subscriptionGeneration_;
    QHash<QString, std::shared_ptr<Fetch>> held_; // fetches whose next post was not taken
    bool tokenNoticeLogged_ = false;
    bool baseNoticeLogged_ = false;
};

// The default image folder: "Temp" in the News data of the station profile named by HKEY_CURRENT_USER
// "Software\Corvane\Orvana News v4\Capture" "LastProfile" ("Profile1" when unset).
QString DefaultImageFolder();

// The program: reads "/DEBUG", "/SCREENNAME", "/NOTIFYHWND", "/LATEST" and "/AFTERID"; when the helper
// runs already, hands a screen name given on the command line to it and ends; otherwise opens the
// window and runs until the process is ended. Returns the process's exit code.
int RunProgram();

} // namespace orvana::twittercapture
