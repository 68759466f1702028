#include "capture/source/CaptureSource.h"

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/common/FileHelpers.h"
#include "base/common/Parameters.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "base/core/RunLater.h"
#include "base/core/SystemInformation.h"
#include "base/core/TerminationSignal.h"
#include "base/core/WorkerWait.h"
#include "capture/context/News4_API.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/source/AudioFolderInput.h"
#include "capture/source/DownloadReplies.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/FtpFolders.h"
#include "capture/source/FtpStoryFolderInput.h"
#include "capture/source/IndexFileInput.h"
#include "capture/source/LinkedMedia.h"
#include "capture/source/Pop3MailboxInput.h"
#include "capture/source/SourcePolling.h"
#include "capture/source/StoryFolderInput.h"
#include "capture/source/StoryPipeline.h"
#include "capture/source/WebAddress.h"
#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "net/clients/cFTP.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/NewsStory.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/SoundCards.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

// Lets waiting events run, unless a yield of capture work ran them less than kYieldGapMs ago: a pass that
// files many small stories reaches a yield every few hundred microseconds, and running the event loop
// each time would cost more than the filing itself. Timers, replies and windows still run at least every
// few milliseconds.
constexpr qint64 kYieldGapMs = 5;

void runWaitingEvents()
{
    static QElapsedTimer sinceLastRun;
    if (sinceLastRun.isValid() && sinceLastRun.elapsed() < kYieldGapMs)
        return;
    {
        const ShortWait wait;
        QCoreApplication::processEvents();
    }
    sinceLastRun.start();
}

const QString kConfigurationFile = QStringLiteral("ConfigurationFile");
const QString kSerial = QStringLiteral("Serial");
const QString kAudio = QStringLiteral("Audio");

// The login written inside an FTP folder's address goes to that side's FTP user and password, as if it
// had been written there (the user where the address names one, the password where it gives one), and
// the address goes on without it. True when the user came from the address.
bool takeFtpLogin(QString& folder, QString& user, QString& password)
{
    if (!isFtpAddress(folder))
        return false;
    const AddressLogin login = SplitAddressLogin(folder);
    if (!login.found)
        return false;
    folder = login.address;
    if (login.hasPassword)
        password = login.password;
    if (login.user.isEmpty())
        return false;
    user = login.user;
    return true;
}

// True while the News Database or the cart store is open but cannot be reached (a server that
// restarts or stopped, a share that went). The passes then wait, so that stories and audio stay where
// they are and are filed once it is back (each database's owner reopens its session by itself).
bool storesUnreachable(News4Context& ctx)
{
    if (ctx.NewsDB && ctx.NewsDB->IsOpen() && !ctx.NewsDB->CheckConnection())
        return true;
    return ctx.PlaySysAudio && ctx.PlaySysAudio->IsOpen() && !ctx.PlaySysAudio->Reachable_get();
}

// True when this tick came inside another's wait that it must not hold up: a pass of `input`, which
// waits on a server, inside another pass's short wait (a pause, a yield), would hold that pass for as long
// as the server takes. The pass runs once that wait is over (see SourcePolling).
bool waitsBelow(const std::shared_ptr<CaptureInput>& input)
{
    return input && input->WaitsOnServer() && insideShortWait();
}

double secondsSince(const TimeStamp& stamp)
{
    return fromTimeStamp(stamp).msecsTo(clock().now()) / 1000.0;
}

ICaptureDisplay& nullDisplay()
{
    static ICaptureDisplay none;
    return none;
}

} // namespace

// The busy mark of the source's passes: set for the life of the mark and cleared on every way out, so
// that no failure can stop the polling for good. `ended` is what ends the pass (its stamp, its status):
// run as the mark goes, or, while work the pass handed on holds it (CaptureSource::HoldPass), with the
// last hold; not once the source was closed, stopped or held by then.
class BusyMark
{
public:
    explicit BusyMark(CaptureSource& source) : source_(source.shared_from_this())
    {
        source_->stopLogged_ = false;
        ++source_->passes_;
        ++source_->busyMarks_;
        source_->SetBusyMark(true);
    }
    ~BusyMark()
    {
        --source_->busyMarks_;
        if (source_->passHolds_ > 0)
            source_->passEnd_ = std::move(ended);
        else
            source_->endPass(ended);
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

    std::function<void()> ended;

private:
    std::shared_ptr<CaptureSource> source_;
};

std::shared_ptr<CaptureSource> CaptureSource::create(News4Context& context)
{
    return std::shared_ptr<CaptureSource>(new CaptureSource(context));
}

CaptureSource::CaptureSource(News4Context& context)
    : range_(CartRangeHost{
          [this] { return ctx_.PlaySysAudio.get(); }, [this] { return ctx_.NewsDB.get(); },
          [this]() -> std::optional<QString> {
              if (const auto config = clsSourceConfig)
                  return config->Name;
              return std::nullopt;
          },
          [this] { return INIFile; },
          [this](const QString& text, qint32 level, qint32 indent) { WriteSourceLog(text, level, indent); }}),
      AudioStartCart(range_.AudioStartCart), AudioEndCart(range_.AudioEndCart),
      AudioIndexCart(range_.AudioIndexCart), AudioClearCartCount(range_.AudioClearCartCount),
      LastRecordedCart(range_.LastRecordedCart), ctx_(context),
      pipelineContext_(std::make_shared<orvana::pipeline::PipelineContext>()),
      replyWindow_(std::make_unique<MessageWindow>()), replies_(std::make_unique<DownloadReplies>(*this)),
      linkedMedia_(std::make_unique<LinkedMediaRequests>(*this, *replies_)),
      polling_(std::make_unique<SourcePolling>(*this))
{
    // No range until the per-source settings are read.
    AudioStartCart = AudioEndCart = AudioIndexCart = AudioClearCartCount = LastRecordedCart = 0;
    replyWindow_->setObjectName(QStringLiteral("uHWndGrab1"));
    replyWindow_->onCopyData = [this](qintptr, const COPYDATASTRUCT& data) -> qint32 {
        return HandleReply(ReadCopyDataText(data));
    };

    News4Context* shared = &ctx_;
    pipelineContext_->DoEvents = [] { runWaitingEvents(); };
    pipelineContext_->Unloading = [shared] { return shared->Host && shared->Host->bUnloading_get(); };
    pipelineContext_->ReportStatus = [this](const QString& text) {
        WriteSourceLog(text);
        display().SetStatusText(text);
        display().SetDisplayStatus(ledYellow, text);
    };
    // The News Database keeps the font it read until its settings change (see StoryFont_get): a story
    // asks for it without a round trip.
    pipelineContext_->ReadStoryFont = [shared] {
        orvana::pipeline::StoryFontSpec fontSpec;
        if (!shared->NewsDB)
            return fontSpec;
        const auto font = shared->NewsDB->Settings_get()->StoryFont_get();
        if (!font)
            return fontSpec;
        fontSpec.Name = font->Name_get();
        fontSpec.Size = font->Size_get();
        fontSpec.Bold = font->StyleFlag1_get() != 0;
        fontSpec.Italic = font->StyleFlag2_get() != 0;
        fontSpec.Underline = font->StyleFlag3_get() != 0;
        fontSpec.Strikethrough = font->StyleFlag4_get() != 0;
        fontSpec.Colour = font->Colour_get();
        return fontSpec;
    };
}

qint32 CaptureSource::HighestCartNumber()
{
    if (busy_ && passes_ > 0 && passHighestCart_.first == passes_)
        return passHighestCart_.second;
    const auto store = ctx_.PlaySysAudio;
    const qint32 highest =
        store ? store->GetSetting(QLatin1String(CartStore::kHighestCartNumber), QStringLiteral("99999"))
                    .trimmed()
                    .toInt()
              : 0;
    if (busy_)
        passHighestCart_ = {passes_, highest};
    return highest;
}

CaptureSource::~CaptureSource()
{
    if (replyWindow_)
        replyWindow_->onCopyData = nullptr;
}

ICaptureDisplay& CaptureSource::display()
{
    return display_ && !closed_ ? *display_ : nullDisplay();
}

void CaptureSource::Close()
{
    closed_ = true;
    WritePendingKeys();
    polling_->Stop();
    linkedMedia_->Stop();
    display_ = nullptr;
    if (replyWindow_)
        replyWindow_->onCopyData = nullptr;
    clsFTP.reset();
}

void CaptureSource::WriteSourceLog(const QString& text, qint32 level, qint32 indentAction) const
{
    if (!DebugLogOn(level))
        return;
    WriteDebugLog(QStringLiteral("S%1-").arg(SourceNumber, 2, 10, QLatin1Char('0')) + text, level,
                  static_cast<LogIndent>(indentAction));
}

// ---- settings ----

qint32 CaptureSource::PriorityCount() const
{
    if (!ctx_.NewsDB)
        return 0;
    const auto priorities = ctx_.NewsDB->Priorities_get();
    return priorities ? priorities->Count_get() : 0;
}

bool CaptureSource::LoadConfiguration()
{
    WritePendingKeys(); // the new configuration reads the list's file
    forgetRowAsk();     // the row asked for belongs to the configuration going
    const std::shared_ptr<cSourceConfiguration> previous = std::exchange(clsSourceConfig, nullptr);
    const QString previousFile = ConfigurationFileName;
    textInput_.reset();
    audioInput_.reset();
    INIFile = ctx_.clsSettings ? ctx_.clsSettings->SourceIniFile(SourceNumber) : QString();
    ConfigurationFileName =
        INIFile.isEmpty()
            ? QString()
            : GetPrivateProfileString(kConfigurationFile, QStringLiteral("Filename"), {}, INIFile);
    auto config = std::make_shared<cSourceConfiguration>();
    config->DefaultStoryCategory = 1;
    config->DefaultStoryPriority = PriorityCount();
    WriteSourceLog(QStringLiteral("LoadFromINI"));
    config->LoadFromINI(ConfigurationFileName); // a missing or refused file leaves the defaults
    WriteSourceLog(QStringLiteral("Done LoadFromINI"));
    // A login written inside an address is used to log in and kept out of everything else: logs, keys,
    // references, status texts and requests carry the address without it.
    cSourceText& text = config->TextConfiguration();
    cSourceAudio& audio = config->AudioConfiguration();
    ftpUserFromAddress_[0] = takeFtpLogin(text.StoryPath, text.FTPUsername, text.FTPPassword);
    ftpUserFromAddress_[1] = takeFtpLogin(audio.AudioPath, audio.FTPUsername, audio.FTPPassword);
    indexLogin_ = AddressLogin();
    if (isWebAddress(text.StoryIndexFilename)) {
        indexLogin_ = SplitAddressLogin(text.StoryIndexFilename);
        text.StoryIndexFilename = indexLogin_.address;
    }
    // The row is the computer's, the file's and the name's: a reload of the same keeps its number while
    // the News Database is asked for it again, so that filing goes on meanwhile.
    if (previous && previous->SourceDBReference != 0 && previousFile == ConfigurationFileName &&
        previous->Name == config->Name)
        config->SourceDBReference = previous->SourceDBReference;
    clsSourceConfig = config;
    // The refusals of the source's audio files outlive a restart; a reload of the same file keeps them.
    if (const QString refused = RefusedAudioFileName(); refused != refusedAudio_.fileName())
        refusedAudio_.load(refused);
    // So do the requests for the files its stories link to.
    if (const QString kept = LinkedMediaFileName(); kept != linkedMedia_->FileName())
        linkedMedia_->Load(kept);
    // A new configuration may mend a default that could not be stored: report it again if not.
    pipelineContext_->DefaultCategoryReported = false;
    pipelineContext_->DefaultPriorityReported = false;
    pipelineContext_->SourceNumber = SourceNumber; // the "Snn-" prefix of the pipeline's log lines

    RecordCartNumber = 0;
    LastStoryCheck = {};
    LastAudioScan = {};
    if (ConfigurationFileName.isEmpty())
        return false;
    makeInputs();
    return true;
}

void CaptureSource::makeInputs()
{
    const cSourceText& text = clsSourceConfig->TextConfiguration();
    switch (text.SourceType) {
    case tstIndexFile:
        textInput_ = std::make_shared<IndexFileInput>(*this);
        break;
    case tstStoryFolder:
        if (isFtpAddress(text.StoryPath))
            textInput_ = std::make_shared<FtpStoryFolderInput>(*this);
        else
            textInput_ = std::make_shared<StoryFolderInput>(*this);
        break;
    case tstEmail:
        textInput_ = std::make_shared<Pop3MailboxInput>(*this);
        break;
    default: // none, and serial data (which arrives by itself)
        break;
    }
    const cSourceAudio& audio = clsSourceConfig->AudioConfiguration();
    if (audio.SourceType == astAudioFolder) {
        if (isFtpAddress(audio.AudioPath))
            audioInput_ = std::make_shared<FtpAudioFolderInput>(*this);
        else
            audioInput_ = std::make_shared<AudioFolderInput>(*this);
    }
}

void CaptureSource::UpdateSourceRow(std::function<void()> then)
{
    if (then)
        rowWaiters_.append(std::move(then));
    if (rowAsked_)
        return; // the ask under way answers for this one too
    WriteSourceLog(QStringLiteral("Updating Source Table in Database"));
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    const auto config = clsSourceConfig;
    if (!db || !config || !db->IsOpen()) {
        rowAskEnded();
        return;
    }
    rowAsked_ = true;
    const quint64 ask = ++rowAsk_;
    const std::weak_ptr<CaptureSource> weak = weak_from_this();
    db->RegisterSource(SystemInformation::instance().ComputerName_get(), ConfigurationFileName, config->Name,
                       nullptr, [weak, ask](qint32 reference) {
                           if (const std::shared_ptr<CaptureSource> source = weak.lock())
                               source->rowRegistered(ask, reference);
                       });
}

void CaptureSource::rowRegistered(quint64 ask, qint32 reference)
{
    if (ask != rowAsk_ || closed_)
        return; // void: the database or the configuration changed meanwhile
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (reference == 0 || !db) {
        // Said once while it goes on failing: passes try again before they file.
        if (!rowFailureLogged_)
            WriteSourceLog(QStringLiteral("The source's row in the Sources table could not be written; it "
                                          "is written once the News Database can be reached"));
        rowFailureLogged_ = true;
        rowAskEnded();
        return;
    }
    if (rowFailureLogged_)
        WriteSourceLog(QStringLiteral("The source's row in the Sources table is written"));
    rowFailureLogged_ = false;
    const std::weak_ptr<CaptureSource> weak = weak_from_this();
    db->CapturedKeys(reference, nullptr, [weak, ask, reference](const QStringList& keys, bool) {
        if (const std::shared_ptr<CaptureSource> source = weak.lock())
            source->settleCapturedKeys(ask, reference, keys);
    });
}

bool CaptureSource::UpdateSourceRowIfMissing(std::function<void()> then)
{
    const auto config = clsSourceConfig;
    if (!config || ConfigurationFileName.isEmpty())
        return false;
    if (config->SourceDBReference != 0)
        return true;
    if (rowAsked_) {
        if (then)
            rowWaiters_.append(std::move(then));
        return false;
    }
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    if (!db || !db->IsOpen() || !db->CheckConnection())
        return false;
    UpdateSourceRow(std::move(then));
    return config->SourceDBReference != 0;
}

void CaptureSource::forgetRowAsk()
{
    ++rowAsk_;
    rowAsked_ = false;
    if (rowWaiters_.isEmpty())
        return;
    const std::weak_ptr<CaptureSource> weak = weak_from_this();
    QTimer::singleShot(0, [weak, waiters = std::exchange(rowWaiters_, {})] {
        const std::shared_ptr<CaptureSource> source = weak.lock();
        if (!source)
            return;
        for (const std::function<void()>& waiter : waiters) {
            try {
                waiter();
            } catch (...) {
                source->WriteSourceLog(QStringLiteral("Work waiting for the source's row failed"));
            }
        }
    });
}

void CaptureSource::rowAskEnded()
{
    rowAsked_ = false;
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    for (const std::function<void()>& waiter : std::exchange(rowWaiters_, {}))
        waiter();
}

void CaptureSource::NewsDatabaseClosed()
{
    forgetRowAsk();
    if (const auto config = clsSourceConfig)
        config->SourceDBReference = 0;
}

void CaptureSource::NewsDatabaseChanged()
{
    NewsDatabaseClosed();
    UpdateSourceRowIfMissing();
}

void CaptureSource::settleCapturedKeys(quint64 ask, qint32 sourceReference, const QStringList& keys)
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    const auto config = clsSourceConfig;
    if (ask != rowAsk_ || closed_ || !config || !db)
        return;
    // The keys the list lacks are recorded together, with one write of the list's file.
    QStringList missing;
    for (const QString& key : keys) {
        if (key.isEmpty() || AlreadyProcessedStory(key))
            continue;
        missing.append(key);
        const QString dayKey = sourcescan::FtpDayKey(key);
        if (!dayKey.isEmpty())
            missing.append(dayKey);
        WriteSourceLog(QStringLiteral("Recorded ") + key +
                       QStringLiteral(" as processed: its story was saved before the program last stopped"));
    }
    if (!missing.isEmpty())
        config->TextConfiguration().AddStoriesToProcessedList(missing);
    config->SourceDBReference = sourceReference;
    // The processed list holds them now; a week's notes are kept in case its file did not reach the disk.
    db->ForgetCapturedKeys(sourceReference, clock().now().addDays(-7), nullptr, {});
    rowAskEnded();
}

qint32 CaptureSource::readCart(const QString& key, qint32 defaultValue)
{
    bool ok = false;
    const qint32 value = GetPrivateProfileString(kAudio, key, QStringLiteral("-1"), INIFile).toInt(&ok);
    if (!ok || value == -1) {
        WritePrivateProfileString(kAudio, key, QString::number(defaultValue), INIFile);
        return defaultValue;
    }
    return value;
}

void CaptureSource::ReadSourceSettings()
{
    CapturePort = GetPrivateProfileString(kSerial, QStringLiteral("CapturePort"), {}, INIFile);
    BouncePort = GetPrivateProfileString(kSerial, QStringLiteral("BouncePort"), {}, INIFile);
    SoundCard = static_cast<qint16>(
        GetPrivateProfileString(kAudio, QStringLiteral("SoundCard"), QStringLiteral("0"), INIFile).toInt());
    SoundCardId = SoundCards::idFromText(GetPrivateProfileString(kAudio, SoundCards::kIdKey, {}, INIFile));
    AudioStartCart = readCart(QStringLiteral("CaptureCartStart"), 9001);
    AudioEndCart = readCart(QStringLiteral("CaptureCartEnd"), 9099);
    AudioIndexCart = readCart(QStringLiteral("CaptureCartIndex"), 9000);
    AudioClearCartCount = readCart(QStringLiteral("CaptureCartClearCount"), 10);
    LastRecordedCart =
        GetPrivateProfileString(kAudio, QStringLiteral("LastCapturedCart"), QStringLiteral("0"), INIFile)
            .toInt();
    if (LastRecordedCart < 1)
        LastRecordedCart = AudioStartCart;
}

void CaptureSource::RemovePlaceholderCarts()
{
    if (AudioStartCart <= 0 || !ctx_.PlaySysAudio)
        return;
    WriteSourceLog(QStringLiteral("Removing old half recorded files"));
    const std::shared_ptr<CartStore> store = ctx_.PlaySysAudio;
    // The range's carts in one read; numbers above the store's highest hold no cart it knows. The load goes
    // on meanwhile: the store does its work in the order handed, and a recording's placeholder is written
    // only after a later answer of the store, so the placeholders found here are those of a recording
    // interrupted before.
    const qint32 highest = store->HighestCartNumber();
    store->CartsInRange(AudioStartCart, std::min(AudioEndCart, highest), nullptr,
                        [store, highest](bool read, const QList<CartStore::RangeCart>& carts) {
                            if (!read)
                                return;
                            QList<qint32> placeholders;
                            for (const CartStore::RangeCart& cart : carts)
                                if (CartStore::IsCartNumber(cart.number, highest) &&
                                    cart.title.trimmed() == QLatin1String("The next cut from") &&
                                    cart.length == 0.0f)
                                    placeholders.append(cart.number);
                            if (!placeholders.isEmpty())
                                store->DeleteCarts(placeholders, CartStore::cdmReuse, nullptr, {});
                        });
}

bool CaptureSource::SaveSettings()
{
    WriteSourceLog(QStringLiteral("Starting SaveSettings"), dbmNormal, cvIndent);
    if (ConfigurationFileName.isEmpty() || SourceNumber == 0) {
        WriteSourceLog(QStringLiteral("Exit SaveSettings as no config"), dbmNormal, cvOutdent);
        return false;
    }
    IniFile ini(INIFile);
    // Both ports are written every time; no port is an empty value.
    ini.writeString(kSerial, QStringLiteral("CapturePort"), CapturePort);
    ini.writeString(kSerial, QStringLiteral("BouncePort"), BouncePort);
    SoundCards::writeChoice(ini, SoundCard, SoundCardId);
    const struct
    {
        qint32* value;
        const char* key;
        qint32 defaultValue;
    } carts[] = {{&AudioStartCart, "CaptureCartStart", 9001},
                 {&AudioEndCart, "CaptureCartEnd", 9099},
                 {&AudioIndexCart, "CaptureCartIndex", 9000},
                 {&AudioClearCartCount, "CaptureCartClearCount", 10}};
    for (const auto& c : carts) {
        if (*c.value == -1)
            *c.value = c.defaultValue;
        ini.writeString(kAudio, QLatin1String(c.key), QString::number(*c.value));
    }
    const bool saved = ini.save();
    if (!saved)
        WriteSourceLog(QStringLiteral("The settings file could not be written: ") + INIFile +
                       QStringLiteral(" (") + ini.saveError() + QStringLiteral(")"));
    if (!FileSystemServices::instance().FileExists(ConfigurationFileName)) {
        auto config = std::make_shared<cSourceConfiguration>();
        config->DefaultStoryCategory = 1;
        config->DefaultStoryPriority = PriorityCount();
        clsSourceConfig = config;
        WriteSourceLog(QStringLiteral("SaveToINI"));
        clsSourceConfig->SaveToIni(ConfigurationFileName);
        WriteSourceLog(QStringLiteral("Done SaveToINI"));
    }
    WriteSourceLog(QStringLiteral("Finished SaveSettings"), dbmNormal, cvOutdent);
    return saved;
}

bool CaptureSource::FetchwellCheck()
{
    WriteSourceLog(QStringLiteral("Looking for Corvane Fetchwell"));
    if (FindWindow(kFetchwellTitle) != 0)
        return true;
    return ctx_.Host && ctx_.Host->LaunchFetchwell();
}

InputReadiness CaptureSource::CheckTextInput()
{
    const auto config = clsSourceConfig;
    if (!config)
        return {};
    const InputReadiness ready = TextInputReadiness(config->TextConfiguration(), SourceNumber, probes());
    if (ready.StartPolling)
        polling_->ArmStoryCheck(ready.FirstTickMs);
    return ready;
}

InputReadiness CaptureSource::CheckAudioInput()
{
    const auto config = clsSourceConfig;
    if (!config)
        return {};
    const InputReadiness ready =
        AudioInputReadiness(config->AudioConfiguration(), config->TextConfiguration().SourceType,
                            SourceNumber, SoundCard, probes());
    if (ready.StartPolling)
        polling_->ArmAudioScan(ready.FirstTickMs);
    return ready;
}

ReadinessProbes CaptureSource::probes()
{
    return {[](const QString& folder) { return QFileInfo(folder).isDir(); },
            [this] { return FetchwellCheck(); }};
}

// ---- polling ----

void CaptureSource::SetBusyMark(bool busy)
{
    busy_ = busy;
    display().SetBusyMark(busy);
}

bool CaptureSource::ShuttingDown() const
{
    // A stop signal counts from the moment it came, before the close it asks for runs: no pass starts
    // and no further story of a backlog is filed meanwhile.
    return (ctx_.Host && ctx_.Host->bUnloading_get()) || TerminationSignal::stopRequested();
}

bool CaptureSource::RunTextWork(qint64 size, const std::function<void()>& work)
{
    if (size <= kWorkerTextBytes) {
        work();
        return false;
    }
    runOnWorker(work, {});
    return true;
}

bool CaptureSource::StillRunning()
{
    if (closed_)
        return false;
    const bool unloading = ShuttingDown();
    if (!unloading && !pollingHeld_)
        return true;
    if (!stopLogged_) {
        stopLogged_ = true;
        WriteSourceLog(unloading ? QStringLiteral("Stop requested: the pass ends as the program is closing")
                                 : QStringLiteral("Stop requested: the pass ends as the polling is held"));
    }
    return false;
}

bool CaptureSource::Yield()
{
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    runWaitingEvents();
    return StillRunning();
}

CaptureSource::Tick CaptureSource::StoryCheckTick()
{
    if (closed_ || ShuttingDown() || pollingHeld_ || storesUnreachable(ctx_))
        return Tick::NotDue;
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    const auto config = clsSourceConfig;
    // Nothing is filed before the source has its row (asked for now; a later tick finds it).
    if (!config || !UpdateSourceRowIfMissing())
        return Tick::NotDue;
    if (waitsBelow(textInput_))
        return Tick::PutOff;
    const cSourceText& text = config->TextConfiguration();
    // (An interval of 0 never waits: the stamp's seconds are rounded, so the time since it can read as a
    // hair below 0.)
    if (text.StoryCheckInterval > 0 && LastStoryCheck.Day > 0 &&
        secondsSince(LastStoryCheck) < text.StoryCheckInterval)
        return Tick::NotDue;
    WriteSourceLog(QStringLiteral("Starting CheckStoryIndex_Timer"), dbmMax, cvIndent);
    if (busy_ || ImportRunning()) {
        WriteSourceLog(QStringLiteral("Finished - already running"), dbmMax, cvOutdent);
        return Tick::Busy;
    }
    {
        BusyMark busy(*this);
        const std::shared_ptr<CaptureInput> input = textInput_; // held: a reload may replace it
        const bool goOn = input ? input->RunPass() : true;
        if (closed_ || !goOn)
            return Tick::Stopped;
        LastStoryCheck = toTimeStamp(clock().now());
    }
    if (config->AudioConfiguration().SourceType == astAudioFolder && text.SourceType == tstStoryFolder)
        AudioScanTick();
    if (closed_)
        return Tick::Stopped;
    WriteSourceLog(QStringLiteral("Finished CheckStoryIndex_Timer"), dbmMax, cvOutdent);
    return Tick::Ran;
}

CaptureSource::Tick CaptureSource::ContinueTextPass()
{
    if (closed_ || ShuttingDown() || pollingHeld_ || storesUnreachable(ctx_))
        return Tick::NotDue;
    if (busy_ || ImportRunning())
        return Tick::Busy;
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    if (!UpdateSourceRowIfMissing())
        return Tick::NotDue;
    BusyMark busy(*this);
    const std::shared_ptr<CaptureInput> input = textInput_; // held: a reload may replace it
    const bool goOn = input ? input->ContinuePass() : true;
    return closed_ || !goOn ? Tick::Stopped : Tick::Ran;
}

CaptureSource::Tick CaptureSource::AudioScanTick()
{
    if (closed_ || ShuttingDown() || pollingHeld_ || storesUnreachable(ctx_))
        return Tick::NotDue;
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    UpdateSourceRowIfMissing();
    const auto config = clsSourceConfig;
    if (!config)
        return Tick::NotDue;
    if (waitsBelow(audioInput_))
        return Tick::PutOff;
    WriteSourceLog(QStringLiteral("Starting ScanAudioFiles_Timer"), dbmNormal, cvIndent);
    if (busy_ || ImportRunning()) {
        WriteSourceLog(QStringLiteral("Exit ScanAudioFiles_Timer as already running"), dbmNormal, cvOutdent);
        return Tick::Busy;
    }
    const cSourceAudio& audio = config->AudioConfiguration();
    if (LastAudioScan.Day > 0 && secondsSince(LastAudioScan) < audio.AudioCheckInterval) {
        WriteSourceLog(QStringLiteral("Exit ScanAudioFiles_Timer as not waited long enough"), dbmNormal,
                       cvOutdent);
        return Tick::NotDue;
    }
    // The pass ends when its mark goes: here, or once the work it handed on (HoldPass) is done.
    BusyMark busy(*this);
    if (audio.SourceType == astAudioFolder) {
        const std::shared_ptr<CaptureInput> input = audioInput_; // held: a reload may replace it
        const bool goOn = input ? input->RunPass() : true;
        if (closed_ || !goOn)
            return Tick::Stopped;
    }
    busy.ended = [this] {
        LastAudioScan = toTimeStamp(clock().now());
        display().SetAudioStatus(QString());
        display().SetStatusText(StandingStatus());
        WriteSourceLog(QStringLiteral("Finished ScanAudioFiles_Timer"), dbmNormal, cvOutdent);
    };
    return Tick::Ran;
}

std::shared_ptr<void> CaptureSource::HoldPass()
{
    ++passHolds_;
    if (!busy_)
        SetBusyMark(true);
    // The hold does not keep the source: work that outlives it finds it gone and ends.
    const std::weak_ptr<CaptureSource> weak = weak_from_this();
    return std::shared_ptr<void>(nullptr, [weak](void*) {
        const std::shared_ptr<CaptureSource> source = weak.lock();
        if (!source || --source->passHolds_ > 0 || source->busyMarks_ > 0)
            return;
        source->endPass(std::exchange(source->passEnd_, {}));
    });
}

void CaptureSource::endPass(const std::function<void()>& ended)
{
    if (ended && StillRunning())
        ended();
    WritePendingKeys();
    SetBusyMark(false);
}

// ---- story pipeline ----

void CaptureSource::FileStory(const QString& text, const QString& reference, const QString& newsMLPath,
                              const QString& captureKey, qint64 captureSize,
                              std::function<void(StoryResult)> done)
{
    FileStory(nullptr, text, reference, newsMLPath, captureKey, captureSize, std::move(done));
}

void CaptureSource::FileStory(NewsStoryPtr story, const QString& text, const QString& reference,
                              const QString& newsMLPath, const QString& captureKey, qint64 captureSize,
                              std::function<void(StoryResult)> done)
{
    StoryPipeline pipeline(*this);
    pipeline.File(std::move(story), text, reference, newsMLPath, captureKey, captureSize, std::move(done));
}

CaptureSource::ProcessingMark::ProcessingMark(CaptureSource& source) : source_(source.shared_from_this())
{
    ++source_->processingDepth_;
    source_->bProcessing = true;
}

CaptureSource::ProcessingMark::~ProcessingMark()
{
    source_->processingDepth_ = source_->processingDepth_ > 0 ? source_->processingDepth_ - 1 : 0;
    source_->bProcessing = source_->processingDepth_ > 0;
}

// ---- processed items ----

namespace {

// Records `key` in the processed list `add` writes to and, for the key of a file on an FTP server, its
// day key too, which keeps the file known once the server's listing gives only the day of its time.
// `config` is held for the length of the call: the live one, also after a reload during the caller's
// waits.
template <typename Add>
void recordWithDayKey(const std::shared_ptr<cSourceConfiguration> config, const QString& key, Add add)
{
    if (!config || key.isEmpty())
        return;
    add(*config, key);
    const QString dayKey = sourcescan::FtpDayKey(key);
    if (!dayKey.isEmpty())
        add(*config, dayKey);
}

} // namespace

void CaptureSource::RecordStoryKey(const QString& key)
{
    recordWithDayKey(clsSourceConfig, key, [](cSourceConfiguration& config, const QString& k) {
        config.TextConfiguration().AddStoryToProcessedList(k);
    });
}

void CaptureSource::RecordFiledStoryKey(const QString& key)
{
    recordWithDayKey(clsSourceConfig, key, [](cSourceConfiguration& config, const QString& k) {
        config.TextConfiguration().AddFiledStoryToProcessedList(k);
    });
}

void CaptureSource::WritePendingKeys()
{
    if (const auto config = clsSourceConfig)
        config->TextConfiguration().WritePendingProcessedStories();
}

bool CaptureSource::AlreadyProcessedStory(const QString& key) const
{
    return clsSourceConfig && clsSourceConfig->TextConfiguration().AlreadyProcessedStory(key);
}

void CaptureSource::RecordAudioKey(const QString& key)
{
    recordWithDayKey(clsSourceConfig, key, [](cSourceConfiguration& config, const QString& k) {
        config.AudioConfiguration().AddAudioToProcessedList(k);
    });
}

bool CaptureSource::AlreadyProcessedAudio(const QString& key) const
{
    return clsSourceConfig && clsSourceConfig->AudioConfiguration().AlreadyProcessedAudio(key);
}

void CaptureSource::AlreadyProcessed(bool stories, const QString* keys, qsizetype count, bool* held) const
{
    if (!clsSourceConfig)
        std::fill_n(held, count, false);
    else if (stories)
        clsSourceConfig->TextConfiguration().AlreadyProcessedStories(keys, count, held);
    else
        clsSourceConfig->AudioConfiguration().AlreadyProcessedAudios(keys, count, held);
}

void CaptureSource::CapturedStory(const QString& key, std::function<void(NewsStoryPtr)> reply)
{
    const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
    const auto config = clsSourceConfig;
    if (!db || !config) {
        reply(nullptr);
        return;
    }
    db->CapturedStoryNumber(config->SourceDBReference, key, nullptr,
                            [db, reply = std::move(reply)](qint32 number, qint64) {
                                if (number <= 0) {
                                    reply(nullptr);
                                    return;
                                }
                                db->GetStory(number, nullptr, reply);
                            });
}

void CaptureSource::FiledFromOriginal(bool stories, const QString& key, OnRecordReply reply)
{
    const auto config = clsSourceConfig;
    if (!config) {
        reply(false, -1);
        return;
    }
    if (stories) {
        const std::shared_ptr<NewsDatabase> db = ctx_.NewsDB;
        if (!db) {
            reply(false, -1);
            return;
        }
        db->CapturedStoryNumber(config->SourceDBReference, key, nullptr,
                                [reply = std::move(reply)](qint32 number, qint64 takenSize) {
                                    reply(number > 0, number > 0 ? takenSize : -1);
                                });
        return;
    }
    const std::shared_ptr<CartStore> store = ctx_.PlaySysAudio;
    if (!store) {
        reply(false, -1);
        return;
    }
    store->CapturedCart(key, AudioStartCart, AudioEndCart, nullptr,
                        [reply = std::move(reply)](const CartStore::CapturedCartFound& found) {
                            const bool filled = found.number > 0 && found.audioPresent;
                            reply(filled, filled ? found.captureSize : -1);
                        });
}

void CaptureSource::CartMayHoldOriginal(const QString& key, std::function<void(bool mayHold)> reply)
{
    const std::shared_ptr<CartStore> store = ctx_.PlaySysAudio;
    if (!store) {
        reply(false);
        return;
    }
    store->CapturedCart(
        key, AudioStartCart, AudioEndCart, nullptr,
        [reply = std::move(reply)](const CartStore::CapturedCartFound& found) { reply(found.number != 0); });
}

void CaptureSource::NoteLoginRefusal(qint32 kind, const QString& text)
{
    if (kind == 1 || kind == 2)
        loginRefusals_[kind - 1] = text;
}

QString CaptureSource::LoggedFtpUser(qint32 kind, const QString& user) const
{
    return (kind == 1 || kind == 2) && ftpUserFromAddress_[kind - 1] ? QStringLiteral("(user in the address)")
                                                                     : user;
}

QString CaptureSource::StandingStatus() const
{
    return loginRefusals_[0].isEmpty() ? loginRefusals_[1] : loginRefusals_[0];
}

QString CaptureSource::RefusedAudioFileName() const
{
    if (ConfigurationFileName.isEmpty())
        return {};
    return FileSystemServices::instance().RemoveExtension(ConfigurationFileName) + QStringLiteral(".DRA");
}

void CaptureSource::NoteRefusedAudio(const QString& key, qint64 size)
{
    QString reason;
    if (!refusedAudio_.note(key, size, &reason))
        WriteSourceLog(
            QStringLiteral("The list of audio files that cannot be imported could not be written to ") +
            refusedAudio_.fileName() + QStringLiteral(" (") + reason +
            QStringLiteral("); this run keeps it in memory"));
}

bool CaptureSource::RefusedAudio(const QString& key, qint64 size) const
{
    return refusedAudio_.contains(key, size);
}

// ---- recent items ----

QString CaptureSource::CategoryName(qint16 category) const
{
    QString name = QStringLiteral("Category ") + QString::number(category);
    if (ctx_.NewsDB)
        if (const auto tree = ctx_.NewsDB->StoryCategories_get())
            if (const auto node = tree->Find(category))
                name = node->Description_get();
    return name;
}

void CaptureSource::AddStoryToRecentList(const NewsStoryPtr& story)
{
    if (!story)
        return;
    QStringList carts;
    const CartList& list = story->Carts_get();
    for (qint32 i = 1; i <= list.Count_get(); ++i)
        if (const CartPtr cart = list.Item(i))
            carts << cart->Number_get();
    display().AddRecentItem(nitStory, story->ID_get(), clock().now(), story->Title_get(),
                            carts.join(QLatin1Char(',')), CategoryName(story->Category_get()));
}

// ---- download helper ----

bool CaptureSource::CheckFetchwellResponding()
{
    WriteSourceLog(QStringLiteral("Starting CheckFetchwellResponding"), dbmNormal, cvIndent);
    const HWND helper = FindWindow(kFetchwellTitle);
    if (helper == 0) {
        WriteSourceLog(QStringLiteral("Exit as can't find Fetchwell 2 Window"), dbmNormal, cvOutdent);
        return false;
    }
    qint32 result = 0;
    const bool answered = SendMessageTimeout(helper, WM_NULL, 0, nullptr, 500, &result);
    WriteSourceLog(QStringLiteral("Finished CheckFetchwellResponding"), dbmNormal, cvOutdent);
    return answered;
}

QString CaptureSource::CaptureTempFolder() const
{
    return ctx_.DownloadFolder();
}

namespace {

// The extension of the last name of a path, cut before a "?"; empty unless it is letters and digits.
QString safeExtension(const QString& path)
{
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    QString extension = name.mid(dot + 1);
    const qsizetype query = extension.indexOf(QLatin1Char('?'));
    if (query >= 0)
        extension = extension.left(query);
    for (const QChar c : extension) {
        if (!c.isLetterOrNumber())
            return {};
    }
    return extension;
}

} // namespace

QString CaptureSource::DownloadDestination(const QString& remotePath) const
{
    const QString folder = CaptureTempFolder();
    if (folder.isEmpty())
        return {};
    // The download goes under this computer's name.
    return ComputerTempFileName(folder, safeExtension(remotePath));
}

bool CaptureSource::IsDownloadFile(const QString& path) const
{
    return ctx_.IsDownloadFile(path);
}

namespace {
QString requestKey(const QString& reference, const QString& address)
{
    return reference.toUpper() + QLatin1Char(' ') + address;
}
} // namespace

bool CaptureSource::SendRequest(const DownloadRequest& request, const QString& logPrefix, qint32 logLevel,
                                LoggedPassword password)
{
    WriteSourceLog(logPrefix + MaskPassword(request.text(), password), logLevel);
    HWND helper = FindWindow(kFetchwellTitle);
    if (helper == 0 && (!helperLaunched_.isValid() || helperLaunched_.hasExpired(kHelperLaunchGapMs))) {
        helperLaunched_.start();
        WriteSourceLog(QStringLiteral("The download helper is not running: starting it"));
        if (FetchwellCheck() && !closed_)
            helper = FindWindow(kFetchwellTitle);
    }
    if (helper == 0 || closed_) {
        WriteSourceLog(QStringLiteral("The request was not sent as the download helper is not running; it is "
                                      "asked again later"));
        return false;
    }
    // Outstanding before it goes: the reply may come while the helper takes the request.
    const QString key = requestKey(request.reference(), request.source());
    requests_.asked(key, clock().now(), request.listedFiles().values());
    if (SendCopyDataText(helper, QString(), request.text(), replyWindow_ ? replyWindow_->hWnd() : 0) == 0) {
        requests_.remove(key);
        WriteSourceLog(
            QStringLiteral("The download helper did not take the request; it is asked again later"));
        return false;
    }
    return true;
}

bool CaptureSource::RequestOutstanding(const QString& reference, const QString& address) const
{
    return requests_.waiting(requestKey(reference, address), clock().now());
}

std::shared_ptr<void> CaptureSource::MarkStoryInFiling(const QString& address)
{
    ++storiesInFiling_[address];
    const std::weak_ptr<CaptureSource> weak = weak_from_this();
    return std::shared_ptr<void>(nullptr, [weak, address](void*) {
        const std::shared_ptr<CaptureSource> source = weak.lock();
        if (!source)
            return;
        const auto it = source->storiesInFiling_.find(address);
        if (it != source->storiesInFiling_.end() && --it.value() <= 0)
            source->storiesInFiling_.erase(it);
        // Settled during a pass: the pass's listing is older than its outcome.
        if (source->watchingReplies_)
            source->answeredDuringWatch_.insert(address);
    });
}

void CaptureSource::WatchReplies(bool on)
{
    watchingReplies_ = on;
    answeredDuringWatch_.clear();
}

bool CaptureSource::AnsweredDuringWatch(const QString& address) const
{
    return answeredDuringWatch_.contains(address);
}

ListedFiles CaptureSource::RequestAnswered(const QString& reference, const QString& address)
{
    const QString key = requestKey(reference, address);
    if (watchingReplies_)
        answeredDuringWatch_.insert(address);
    const OutstandingRequests::Entry* entry = requests_.find(key);
    const ListedFiles listed = entry ? ListedFiles::fromValues(entry->values) : ListedFiles();
    requests_.remove(key);
    return listed;
}

QString CaptureSource::LinkedMediaFileName() const
{
    return INIFile.isEmpty() ? QString()
                             : QFileInfo(INIFile).absolutePath() + QStringLiteral("/LinkedMedia.DLM");
}

CaptureSource::Tick CaptureSource::LinkedMediaTick()
{
    if (closed_ || ShuttingDown() || pollingHeld_ || !linkedMedia_->Due())
        return Tick::NotDue;
    if (busy_ || ImportRunning())
        return Tick::Busy;
    if (storesUnreachable(ctx_))
        return Tick::NotDue;
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    BusyMark busy(*this);
    linkedMedia_->Tick();
    return closed_ ? Tick::Stopped : Tick::Ran;
}

qint32 CaptureSource::HandleReply(const QString& text)
{
    if (closed_)
        return 1;
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    // A reply may itself import audio: it is handled once a running import has ended.
    if (ImportRunning())
        WriteSourceLog(QStringLiteral("Keeping a reply of the download helper until the audio import ends"),
                       dbmMax);
    WhenNoImport([this, text] { replies_->Handle(text); });
    return 1;
}

void CaptureSource::WhenNoImport(std::function<void()> work)
{
    if (closed_ || !work)
        return;
    if (ImportRunning() || !keptWork_.isEmpty()) {
        keptWork_.append(std::move(work));
        return;
    }
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    work();
}

void CaptureSource::WriteReplyNotes()
{
    replyNotes_.flush([this](const QString& line) { WriteSourceLog(line); });
}

void CaptureSource::runKeptWork()
{
    const std::shared_ptr<CaptureSource> self = shared_from_this();
    while (!keptWork_.isEmpty() && !closed_ && !ImportRunning())
        keptWork_.takeFirst()();
}

void CaptureSource::SetReplyHandler(const QString& reference, ReplyHandler handler)
{
    replyHandlers_.insert(reference.toUpper(), std::move(handler));
}

namespace {

// True when two FTP time texts name the same time, also when one of them is only its day (the form a
// LIST line gives once a file is older than six months).
bool sameFtpTime(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString path = QStringLiteral(":/f");
    const QString dayA = sourcescan::FtpDayKey(a + path);
    const QString dayB = sourcescan::FtpDayKey(b + path);
    return (!dayA.isEmpty() && dayA == b + path) || (!dayB.isEmpty() && dayB == a + path);
}

} // namespace

bool CaptureSource::ftpFileIsAsTaken(cFTP& ftp, const QString& remotePath, qint64 takenSize,
                                     const QString& takenTime, QString& why)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : remotePath.left(slash);
    const QString name = remotePath.mid(slash + 1);
    if (!ftp.List(folder)) {
        why = QStringLiteral("its folder could not be listed");
        return false;
    }
    for (qint32 i = 0; i < ftp.ListCount(); ++i) {
        const WIN32_FIND_DATA item = ftp.Item(i);
        QString listedName = item.cFileName.trimmed(); // as the scan reads it
        if (const qsizetype nul = listedName.indexOf(QChar(0)); nul >= 0)
            listedName.truncate(nul);
        if (listedName != name || (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const qint64 size = qint64((quint64(item.nFileSizeHigh) << 32) | item.nFileSizeLow);
        if (size != takenSize) {
            why = QStringLiteral("it now holds %1 bytes and %2 were taken").arg(size).arg(takenSize);
            return false;
        }
        if (!takenTime.isEmpty() && !sameFtpTime(sourcescan::FtpTimeText(item.ftLastWriteTime), takenTime)) {
            why = QStringLiteral("it was written again after it was taken");
            return false;
        }
        return true;
    }
    why = QStringLiteral("it is no longer listed");
    return false;
}

void CaptureSource::DeleteFTPSourceFile(const QString& path, qint64 takenSize, const QString& takenTime)
{
    if (path.isEmpty())
        return;
    const auto config = clsSourceConfig;
    if (!config)
        return;
    const std::shared_ptr<CaptureSource> self = shared_from_this();

    // The helper names a file "server/remote path"; the file is deleted by that path, from the configured
    // FTP folder it lies under, with the login of that side of the source.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString host = slash > 0 ? path.left(slash) : QString();
    const QString remotePath = slash > 0 ? path.mid(slash) : QString();
    struct Side
    {
        qint32 kind;
        QString folder;
        QString user;
        QString password;
        bool passive;
        bool requireTls;
    };
    const cSourceText& text = config->TextConfiguration();
    const cSourceAudio& audio = config->AudioConfiguration();
    const Side sides[] = {
        {1, text.StoryPath, text.FTPUsername, text.FTPPassword, text.FTPPassiveMode, text.FTPRequireTLS},
        {2, audio.AudioPath, audio.FTPUsername, audio.FTPPassword, audio.FTPPassiveMode,
         audio.FTPRequireTLS}};
    const Side* side = nullptr;
    FtpFolder where;
    for (const Side& candidate : sides) {
        if (!isFtpAddress(candidate.folder))
            continue;
        const FtpFolder f = parseFtpFolder(candidate.folder);
        if (f.valid() && f.host.compare(host, Qt::CaseInsensitive) == 0 &&
            insideRemoteFolder(remotePath, f.folder)) {
            side = &candidate;
            where = f;
            break;
        }
    }
    if (!side) {
        WriteSourceLog(QStringLiteral("Not deleting '") + path +
                       QStringLiteral("' as it is not inside the source's FTP folders"));
        return;
    }

    display().SetStatusText(QStringLiteral("Deleting source file - '") +
                            FileSystemServices::instance().GetBaseName(path) + QLatin1Char('\''));
    WriteSourceLog(QStringLiteral("Connecting to FTP site: ") + where.host + QLatin1Char(',') +
                       LoggedFtpUser(side->kind, side->user),
                   dbmNormal);
    if (ShuttingDown())
        return;
    WriteSourceLog(QStringLiteral("FTP Logging in"), dbmMax);
    // A connection of its own: FTP calls let events run while they wait, so a reply can bring a deletion
    // while the source's own connection is in the middle of a scan.
    cFTP ftp;
    if (clsFTP)
        ftp.TimeoutSeconds = clsFTP->TimeoutSeconds;
    ftp.RequireTLS = side->requireTls;
    if (!ftp.Connect(where.server, where.port, side->user, side->password, side->passive)) {
        if (!NoteFtpConnectFailure(*this, &ftp).isEmpty())
            return; // the status says why
    } else {
        QString why;
        if (takenSize >= 0 && !ftpFileIsAsTaken(ftp, remotePath, takenSize, takenTime, why))
            WriteSourceLog(QStringLiteral("Not deleting the original ") + path + QStringLiteral(" as ") +
                           why + QStringLiteral(": what was taken may not be the whole file"));
        else if (ftp.DeleteFile(remotePath))
            WriteSourceLog(QStringLiteral("Deleted the original ") + path +
                           QStringLiteral(" from the FTP server"));
        else
            WriteSourceLog(QStringLiteral("Couldn't delete from FTP Server ") + FtpFailureReason(ftp),
                           dbmMax);
        WriteSourceLog(QStringLiteral("FTP Logging out"), dbmMax);
        ftp.Disconnect();
        if (closed_ || ShuttingDown())
            return;
    }
    display().SetStatusText(StandingStatus());
}

// ---- audio and attachments ----

void CaptureSource::ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                                 qint32 StoryID, AudioCapture capture, AudioImported reply)
{
    if (const std::shared_ptr<IMediaImport> media = media_) {
        media->ProcessAudio(FileName, OriginalName, LinkToStory, StoryID, std::move(capture),
                            std::move(reply));
        return;
    }
    WriteSourceLog(QStringLiteral("No audio import is installed on this source: ") + FileName, dbmNormal);
    runLater([reply = std::move(reply), capture] {
        if (reply)
            reply(0, capture);
    });
}

void CaptureSource::ProcessAttachment(const QString& FileName, const QString& OriginalName,
                                      bool AttachToStory, qint32 StoryID, AttachmentDone reply)
{
    if (const std::shared_ptr<IMediaImport> media = media_) {
        media->ProcessAttachment(FileName, OriginalName, AttachToStory, StoryID, std::move(reply));
        return;
    }
    WriteSourceLog(QStringLiteral("No story attachment is installed on this source: ") + FileName, dbmNormal);
    runLater([reply = std::move(reply)] {
        if (reply)
            reply(0);
    });
}

CaptureSource::ImportMark::ImportMark(CaptureSource& source) : source_(source.shared_from_this())
{
    ++source_->importDepth_;
}

CaptureSource::ImportMark::~ImportMark()
{
    source_->importDepth_ = source_->importDepth_ > 0 ? source_->importDepth_ - 1 : 0;
    if (source_->importDepth_ > 0 || source_->keptWork_.isEmpty())
        return;
    // Run from the message loop, after the caller of the import has finished with its file.
    if (!QCoreApplication::instance()) {
        source_->runKeptWork();
        return;
    }
    const std::weak_ptr<CaptureSource> weak = source_;
    QTimer::singleShot(0, QCoreApplication::instance(), [weak] {
        if (const auto source = weak.lock())
            source->runKeptWork();
    });
}

} // namespace orvana::capture
