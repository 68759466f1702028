/*
 * Records audio into carts for one capture source, driven by the input level. An arming picks the
 * next empty cart, writes a placeholder there and makes the recorder listen into the cart's audio
 * file. Level events then start the recording once the level has stayed up long enough, and end it
 * once the level has stayed down long enough or the length limit is passed. The end copies the
 * file into the cart, saves the finished cart, can post-process it, then notes it and writes the
 * index cart. Recorder events and every cart store answer reach this object only through a weak
 * pointer, and holdWhileAnswered_ keeps it alive through an arming or an end. The flags arming_,
 * armingCalledOff_ and ending_ keep an arming and an end from overlapping: a call that arrives
 * during one is refused, sets the listen timer for later, or calls the arming off.
 */
#include "capture/recording/LevelRecording.h"

#include "base/common/DebugLog.h"
#include "base/core/AtomicFile.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileSystemServices.h"
#include "capture/context/News4_API.h"
#include "capture/source/CaptureSource.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/recorder/IRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

using namespace cvGeneral;

namespace orvana::recording {

namespace {

// Start of the audio status shown while recording; the cart number and "..." follow it.
const QString kRecordingInto = QStringLiteral("Recording into cart ");

// Returned by panel() when no panel was given, so callers never test for null; this one static
// instance serves every recording.
IRecordingPanel& noPanel()
{
    static IRecordingPanel none;
    return none;
}

// Every timing here reads the shared clock, so all moments compared come from the same source.
QDateTime now()
{
    return clock().now();
}

// Fractional seconds from the moment to now: 1500 ms gives 1.5, and a moment still ahead gives a
// negative value.
double secondsSince(const QDateTime& moment)
{
    return moment.msecsTo(now()) / 1000.0;
}

// The default audio category clamped to fit the cart's 16-bit field: 40000 gives 32767, -5 gives
// 0, and no configuration gives 0.
qint16 categoryOf(const cSourceConfiguration* config)
{
    const qint32 category = config ? config->DefaultAudioCategory : 0;
    return qint16(std::clamp<qint32>(category, 0, 32767));
}

} // namespace

// The object is owned by a shared_ptr before connectRecorder runs, because weak_from_this is still
// empty inside the constructor.
std::shared_ptr<LevelRecording> LevelRecording::create(std::shared_ptr<capture::CaptureSource> source,
                                                       std::shared_ptr<IRecorder> recorder,
                                                       IRecordingPanel* panel)
{
    std::shared_ptr<LevelRecording> recording(
        new LevelRecording(std::move(source), std::move(recorder), panel));
    recording->connectRecorder();
    return recording;
}

LevelRecording::LevelRecording(std::shared_ptr<capture::CaptureSource> source,
                               std::shared_ptr<IRecorder> recorder, IRecordingPanel* panel)
    : source_(std::move(source)), recorder_(std::move(recorder)), panel_(panel)
{
}

// Cuts each recorder connection, so no event is delivered to handlers once this object is
// destroyed.
LevelRecording::~LevelRecording()
{
    for (const QMetaObject::Connection& connection : connections_)
        QObject::disconnect(connection);
}

void LevelRecording::connectRecorder()
{
    // The events reach this object while it lives; a handler holds it for its own length.
    const std::weak_ptr<LevelRecording> weak = weak_from_this();
    // Turns a member into a slot that locks the weak pointer, drops the event when the object is
    // gone, and runs the member inside guarded, so an exception is logged rather than thrown into
    // the recorder's signal.
    const auto handle = [weak](auto member) {
        return [weak, member](auto... arguments) {
            if (const std::shared_ptr<LevelRecording> self = weak.lock())
                self->guarded(QStringLiteral("Recorder event failed"),
                              [&self, member, arguments...] { ((*self).*member)(arguments...); });
        };
    };
    // The recorder is also the context object of each connection, so the slots run in its thread
    // and stop with it.
    IRecorder* r = recorder_.get();
    connections_.push_back(QObject::connect(r, &IRecorder::AudioLevelChanged, r,
                                            handle(&LevelRecording::drRecorder_AudioLevelChanged)));
    connections_.push_back(QObject::connect(r, &IRecorder::AudioPositionChanged, r,
                                            handle(&LevelRecording::drRecorder_AudioPositionChanged)));
    connections_.push_back(QObject::connect(r, &IRecorder::RecorderStopped, r,
                                            handle(&LevelRecording::drRecorder_RecorderStopped)));
    connections_.push_back(
        QObject::connect(r, &IRecorder::ListenStarted, r, handle(&LevelRecording::drRecorder_ListenStarted)));
    connections_.push_back(
        QObject::connect(r, &IRecorder::ListenStopped, r, handle(&LevelRecording::drRecorder_ListenStopped)));
}

void LevelRecording::log(const QString& text, qint32 indent) const
{
    source_->WriteSourceLog(text, dbmNormal, indent);
}

// Runs the work and returns true; if it throws, logs what failed, adding the exception's text when
// there is one, and returns false.
bool LevelRecording::guarded(const QString& what, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        log(what + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        log(what);
    }
    return false;
}

// Builds the callback for a cart store answer. It holds only a weak pointer, so a pending answer
// does not keep the recording alive. If the step throws, failed runs instead, so the arming or end
// the answer belongs to still finishes and lets go of holdWhileAnswered_. type_identity_t keeps A
// to the explicit template arguments, so plain lambdas convert to the step type.
template <class... A>
std::function<void(A...)>
LevelRecording::answered(std::type_identity_t<std::function<void(LevelRecording&, A...)>> step,
                         std::function<void(LevelRecording&)> failed)
{
    return [weak = weak_from_this(), step = std::move(step), failed = std::move(failed)](A... answer) {
        const std::shared_ptr<LevelRecording> self = weak.lock();
        if (!self)
            return;
        const QString what = QStringLiteral("Handling the cart store's answer failed");
        if (!self->guarded(what, [&] { step(*self, answer...); }))
            self->guarded(what, [&] { failed(*self); });
    };
}

IRecordingPanel& LevelRecording::panel() const
{
    return panel_ ? *panel_ : noPanel();
}

// The last status text is kept so the level handler can skip rewriting an unchanged countdown.
void LevelRecording::setAudioStatus(const QString& text)
{
    audioStatus_ = text;
    source_->display().SetAudioStatus(text);
}

// Time, a blank, then the short local date, passed through the configured cart-title rule when a
// configuration exists.
QString LevelRecording::TitleText(const QDateTime& moment) const
{
    const QString time = moment.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') +
                         QLocale().toString(moment.date(), QLocale::ShortFormat);
    const auto config = source_->clsSourceConfig;
    return config ? config->AudioConfiguration().ModCartTitle.ProcessField(time) : time;
}

// ---- the carts written ----

void LevelRecording::writePlaceholder(qint32 cart)
{
    // Without a cart store nothing is written, and the arming goes on with an empty path.
    CartStore* store = source_->context().PlaySysAudio.get();
    if (!store)
        return;
    CartPtr placeholder = Cart::create();
    placeholder->Title_let(QStringLiteral("The next cut from"));
    const auto config = source_->clsSourceConfig;
    placeholder->Line2_let(1, config ? config->Name : QString());
    placeholder->Line3_let(1, QStringLiteral("will be stored here"));
    placeholder->BackColour_let(kYellow);
    placeholder->Length_let(0.0f);
    // Handed over without waiting: what is handed after it (the cart's file name, the recording's cart)
    // finds it written.
    store->SaveCart(QString::number(cart), placeholder, nullptr, [weak = weak_from_this(), cart](bool saved) {
        if (const auto self = weak.lock(); self && !saved)
            self->log(QStringLiteral("The placeholder could not be written into cart ") +
                      QString::number(cart));
    });
}

// The cart as it shows while the recording runs: red with white text, length and cues at 0;
// storeFinishedRecording replaces it with the full record.
void LevelRecording::writeRecordingCart(qint32 cart)
{
    CartStore* store = source_->context().PlaySysAudio.get();
    if (!store)
        return;
    CartPtr recording = Cart::create();
    recording->Number_let(QString::number(cart));
    recording->Title_let(TitleText(now()));
    recording->Line2_let(1, QStringLiteral("Recording by Orvana News Capture"));
    recording->Line3_let(1, QString());
    recording->BackColour_let(kRed);
    recording->ForeColour_let(kWhite);
    recording->Length_let(0.0f);
    recording->StartCue_let(1, 0.0f);
    recording->EndCue_let(1, 0.0f);
    recording->Kind_let(kCapturedKind);
    recording->Category_let(categoryOf(source_->clsSourceConfig.get()));
    store->SaveCart(QString::number(cart), recording, nullptr, [weak = weak_from_this(), cart](bool saved) {
        if (const auto self = weak.lock(); self && !saved)
            self->log(QStringLiteral("The recording cart could not be written into cart ") +
                      QString::number(cart));
    });
}

// Deletes in placeholder mode without waiting for the answer; nothing happens without a cart
// store.
void LevelRecording::dropPlaceholder(qint32 cart)
{
    if (CartStore* store = source_->context().PlaySysAudio.get())
        store->DeleteCart(QString::number(cart), CartStore::cdmPlaceholder, nullptr, {});
}

// An empty target fails with a reason. A target equal to the recorded file succeeds without
// copying. Otherwise the file is copied in 1 MiB blocks through an AtomicFile, and a read error
// stops the copy with the file's error text.
bool LevelRecording::putIntoCartFile(const QString& target, const QString& file, QString& reason) const
{
    if (target.isEmpty()) {
        reason = QStringLiteral("the cart has no audio file");
        return false;
    }
    if (target == file)
        return true;
    QFile recorded(file);
    if (!recorded.open(QIODevice::ReadOnly)) {
        reason = recorded.errorString();
        return false;
    }
    // The directory is created when missing; its result is not checked here, so a failure shows up
    // when the copy is opened.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Whole or not at all: a copy cut short by a full disk never becomes the cart's audio.
    AtomicFile copy(target);
    if (!copy.open()) {
        reason = copy.errorString();
        return false;
    }
    while (!recorded.atEnd()) {
        const QByteArray block = recorded.read(1 << 20);
        if (block.isEmpty() && recorded.error() != QFileDevice::NoError) {
            reason = recorded.errorString();
            return false;
        }
        if (!copy.write(block))
            break;
    }
    if (!copy.commit()) {
        reason = copy.errorString();
        return false;
    }
    return true;
}

// A finished recording on its way into its cart.
struct LevelRecording::Finished
{
    // Number of the cart that receives the recording.
    qint32 cart = 0;
    // Path of the file the recorder wrote.
    QString file;
    // The cart fields to save once the audio is in place.
    CartPtr record;
    // Passed on to endDone, which sets the listen timer when it is true.
    bool listenAtEnd = false;
};

// Starts the asynchronous end chain: GetCartFileName, putIntoCart, SaveCart, savedFinished,
// optional post-processing, noteRecorded, the index cart, then endDone. Every failing or throwing
// stage ends in endDone. The shared Finished carries the state from one callback to the next.
void LevelRecording::storeFinishedRecording(qint32 cart, const QString& file, float length, bool listenAtEnd)
{
    const QString number = QString::number(cart);
    const QDateTime ended = now();
    setAudioStatus(QStringLiteral("Updating Cart..."));
    source_->display().AddRecentItem(capture::CaptureSource::nitAudio, 0, ended,
                                     QStringLiteral("Finished Recording"), number, QString());
    auto finished = std::make_shared<Finished>();
    finished->cart = cart;
    finished->file = file;
    finished->listenAtEnd = listenAtEnd;
    finished->record = Cart::create();
    CartPtr& record = finished->record;
    const auto config = source_->clsSourceConfig;
    // Without a configuration the title stays as Cart::create leaves it.
    if (config)
        record->Title_let(TitleText(ended));
    record->Line2_let(1, QStringLiteral("Recorded by Orvana News Capture"));
    record->Line3_let(1, QString());
    record->Length_let(length);
    record->StartCue_let(1, 0.0f);
    record->IntroCue_let(1, 0.0f);
    record->FadeCue_let(1, 0.0f);
    // Segue and end cues sit at the full length: a 42.5 s recording gets both at 42.5.
    record->SegueCue_let(1, record->Length_get());
    record->EndCue_let(1, record->Length_get());
    record->Kind_let(kCapturedKind);
    record->Category_let(categoryOf(config.get()));

    CartStore* store = source_->context().PlaySysAudio.get();
    // With no store the target is empty, so putIntoCart fails with "the cart has no audio file",
    // drops the placeholder and ends.
    if (!store) {
        putIntoCart(finished, QString());
        return;
    }
    store->GetCartFileName(
        number, nullptr,
        answered<QString>(
            [finished](LevelRecording& self, const QString& target) { self.putIntoCart(finished, target); },
            [listenAtEnd](LevelRecording& self) { self.endDone(listenAtEnd); }));
}

void LevelRecording::putIntoCart(const std::shared_ptr<Finished>& finished, const QString& target)
{
    const QString number = QString::number(finished->cart);
    QString reason;
    if (!putIntoCartFile(target, finished->file, reason)) {
        // The cart would claim audio it does not have: it goes, and the recording stays where it is.
        log(QStringLiteral("The recording could not be copied into cart ") + number + QStringLiteral(" (") +
            reason + QStringLiteral("); it stays in ") + finished->file);
        dropPlaceholder(finished->cart);
        endDone(finished->listenAtEnd);
        return;
    }
    CartStore* store = source_->context().PlaySysAudio.get();
    if (!store) {
        endDone(finished->listenAtEnd);
        return;
    }
    store->SaveCart(
        number, finished->record, nullptr,
        answered<bool>([finished](LevelRecording& self, bool saved) { self.savedFinished(finished, saved); },
                       [finished](LevelRecording& self) { self.endDone(finished->listenAtEnd); }));
}

// A failed save ends here. Post-processing runs only when the store allows it and either the News
// Database settings or the store's own info ask for it. Either way, noteRecorded follows.
void LevelRecording::savedFinished(const std::shared_ptr<Finished>& finished, bool saved)
{
    const qint32 cart = finished->cart;
    const bool listenAtEnd = finished->listenAtEnd;
    if (!saved) {
        log(QStringLiteral("The finished recording could not be written into cart ") + QString::number(cart));
        endDone(listenAtEnd);
        return;
    }
    News4Context& ctx = source_->context();
    CartStore* store = ctx.PlaySysAudio.get();
    if (const std::shared_ptr<CartStoreInfo> info = store ? store->Info_get() : nullptr;
        info && info->PostProcessAllowed_get()) {
        const bool databaseSays = ctx.NewsDB && ctx.NewsDB->Settings_get()->PostProcessRecordings_get();
        if (databaseSays || info->PostProcessRecordings_get()) {
            // Measured before it is noted; what the measuring gives changes nothing that follows.
            RecordingPostProcessor(store).Process(
                finished->record->Reference_get(), nullptr,
                answered<qint32>([cart, listenAtEnd](LevelRecording& self,
                                                     qint32) { self.noteRecorded(cart, listenAtEnd); },
                                 [listenAtEnd](LevelRecording& self) { self.endDone(listenAtEnd); }));
            return;
        }
    }
    noteRecorded(cart, listenAtEnd);
}

// Clearing clearedAheadOf_ lets the next arming erase carts ahead again, even on the same cart
// number.
void LevelRecording::noteRecorded(qint32 cart, bool listenAtEnd)
{
    source_->Audio_UpdateLastRecordedCart(cart);
    source_->RecordCartNumber = 0;
    clearedAheadOf_ = 0;
    // The end is done once the index cart is written.
    source_->Audio_UpdateIndexCart(
        nullptr, answered<>([listenAtEnd](LevelRecording& self) { self.endDone(listenAtEnd); },
                            [listenAtEnd](LevelRecording& self) { self.endDone(listenAtEnd); }));
}

// Closes an end on each of its paths: lets go of the hold, shows the record picture again, sets
// the listen timer when asked, clears the status and clears ending_.
void LevelRecording::endDone(bool listenAtEnd)
{
    // Let go last: the caller holds this object for its own length.
    const std::shared_ptr<LevelRecording> held = std::move(holdWhileAnswered_);
    panel().SetRecordPicture(QStringLiteral("enrecord"));
    if (listenAtEnd) {
        panel().EnableListenTimer();
        panel().SetRecordEnabled(false);
    }
    setAudioStatus(QString());
    log(QStringLiteral("Finished Audio_EndRecording"), cvOutdent);
    ending_ = false;
}

// ---- the routines ----

bool LevelRecording::Audio_StartRecording()
{
    // Refused while an end is running, for a cart outside 1..highest, or when the recorder will
    // not record.
    log(QStringLiteral("Starting Audio_StartRecording"), cvIndent);
    if (ending_) {
        log(QStringLiteral("Exit as the recording is ending"), cvOutdent);
        return false;
    }
    // The highest cart comes from the store info's text: "  999 " gives 999, so cart 1000 is
    // refused. With no store or info it stays 0, and every cart is refused.
    qint32 highest = 0;
    if (CartStore* store = source_->context().PlaySysAudio.get())
        if (const std::shared_ptr<CartStoreInfo> info = store->Info_get())
            highest = info->HighestCartNumber_get().trimmed().toInt();
    const qint32 cart = source_->RecordCartNumber;
    if (cart <= 0 || cart > highest) {
        log(QStringLiteral("Exit as invalid cart number "), cvOutdent);
        return false;
    }
    // bRecording stays false on failure, so the level handler tries again on a later level event.
    if (!recorder_->Record()) {
        log(QStringLiteral("The recorder did not start: ") + recorder_->LastError());
        log(QStringLiteral("Finished Audio_StartRecording"), cvOutdent);
        return false;
    }
    bRecording = true;
    source_->display().AddRecentItem(capture::CaptureSource::nitAudio, 0, now(),
                                     QStringLiteral("Started Recording"), QString::number(cart), QString());
    // Handed to the store without waiting for its answer.
    writeRecordingCart(cart);
    panel().SetRecordPicture(QStringLiteral("enstop"));
    log(QStringLiteral("Finished Audio_StartRecording"), cvOutdent);
    return true;
}

bool LevelRecording::Audio_EndRecording(bool ListenAtEnd)
{
    log(QStringLiteral("Starting Audio_EndRecording"), cvIndent);
    if (ending_) {
        log(QStringLiteral("Exit as already ending"), cvOutdent);
        return false;
    }
    // The arming cannot be stopped here; listenOn or armOn sees the flag and arms nothing.
    if (arming_) {
        // Nothing listens yet: the arming stops where it is, and its placeholder goes once the store
        // answered it.
        armingCalledOff_ = true;
        if (ListenAtEnd) {
            panel().EnableListenTimer();
            panel().SetRecordEnabled(false);
        }
        log(QStringLiteral("Exit as the recorder is being armed"), cvOutdent);
        return true;
    }
    // An idle recorder has nothing to end; the call returns false and changes nothing.
    if (recorder_->State() == IRecorder::rsIdle) {
        log(QStringLiteral("Exit as not recording"), cvOutdent);
        return false;
    }
    // Held because panel().DoEvents() below may run events that release the window's own
    // reference.
    const std::shared_ptr<LevelRecording> self = shared_from_this(); // the window may go while events run
    // The end is marked until it is done; a failure before its cart was handed to the store ends it here.
    struct EndingMark
    {
        // Sets ending_ on entry. Its destructor clears it again unless handedOn is set, so an
        // early return or an exception here never leaves ending_ set.
        LevelRecording& recording;
        bool handedOn = false;
        explicit EndingMark(LevelRecording& r) : recording(r) { recording.ending_ = true; }
        ~EndingMark()
        {
            if (!handedOn)
                recording.ending_ = false;
        }
    } mark(*this);

    setAudioStatus(QStringLiteral("Pausing..."));
    recorder_->Pause();
    panel().ShowLevels(0, 0);
    const QString file = recorder_->FileName();
    // Length and file are read after the pause and before the file is closed.
    const float length = recorder_->Position();
    const qint32 cart = source_->RecordCartNumber;
    // Without a cart number nothing is stored; the file is closed with false and the listen timer
    // is set if asked.
    if (cart == 0) {
        recorder_->CloseFile(false);
        if (ListenAtEnd) {
            panel().EnableListenTimer();
            panel().SetRecordEnabled(false);
        }
        log(QStringLiteral("Exit as invalid cart number"), cvOutdent);
        return true;
    }
    // True is passed only when something was recorded, that is when the position is above 0.
    recorder_->CloseFile(recorder_->Position() > 0);
    setAudioStatus(QStringLiteral("File Closed..."));
    panel().DoEvents();
    bRecording = false;

    // A non-empty file goes on to the store: ending_ stays set and the object stays held until
    // endDone. An empty file drops the placeholder and ends here.
    if (FileSystemServices::instance().GetFileLength(file) > 0) {
        mark.handedOn = true;
        holdWhileAnswered_ = self;
        storeFinishedRecording(cart, file, length, ListenAtEnd);
        return true;
    }
    dropPlaceholder(cart);
    endDone(ListenAtEnd);
    return true;
}

// Ends a running recording first, then returns true while an end or an arming is still under way,
// so closing must wait and ask again.
bool LevelRecording::EndForClose()
{
    if (bRecording && !ending_)
        Audio_EndRecording(false);
    return ending_ || arming_;
}

void LevelRecording::Audio_BeginLevelListen()
{
    // Nothing is armed once shut-down has begun.
    if (source_->ShuttingDown())
        return;
    panel().DisableListenTimer();
    panel().SetRecordEnabled(true);
    log(QStringLiteral("Starting tmrStartListening_Timer"), cvIndent);
    // A second arming while one is under way would pick a second cart.
    if (arming_) {
        // The arming under way goes on; one called off is followed by this one once it stopped.
        if (armingCalledOff_)
            panel().EnableListenTimer();
        log(QStringLiteral("Exit as the recorder is being armed"), cvOutdent);
        return;
    }
    // A running recording is ended first, so its cart is stored before the next cart is chosen.
    if (!ending_ && recorder_->State() != IRecorder::rsIdle)
        Audio_EndRecording(false);
    if (ending_) {
        // An end is still running (its cart is being stored): arming follows it.
        panel().EnableListenTimer();
        log(QStringLiteral("Exit as the recording is ending"), cvOutdent);
        return;
    }
    // From here the object is held until armingEnded or listenOn lets it go.
    arming_ = true;
    holdWhileAnswered_ = shared_from_this();
    source_->Audio_GetNextRecordCartNumber(
        nullptr, answered<qint32>([](LevelRecording& self, qint32 cart) { self.armOn(cart); },
                                  [](LevelRecording& self) { self.armingEnded(); }));
}

// Ends an arming that arms nothing: both flags are cleared, and the hold is let go.
void LevelRecording::armingEnded()
{
    arming_ = false;
    armingCalledOff_ = false;
    // Let go last: the caller holds this object for its own length.
    const std::shared_ptr<LevelRecording> held = std::move(holdWhileAnswered_);
}

void LevelRecording::armOn(qint32 cart)
{
    // A result of 0 means no empty cart; it is stored too, so later handlers see 0 and show no
    // duration.
    source_->RecordCartNumber = cart;
    if (cart == 0) {
        armingEnded();
        log(QStringLiteral("Exit - no Empty Cart"), cvOutdent);
        return;
    }
    // Checked before the placeholder is written, so a called-off arming leaves nothing behind.
    if (armingCalledOff_ || source_->IsClosed() || source_->ShuttingDown()) {
        // Ended or closed while the cart was chosen: nothing is written and nothing armed.
        armingEnded();
        log(QStringLiteral("Finished Audio_BeginLevelListen"), cvOutdent);
        return;
    }
    bRecording = false;
    writePlaceholder(cart);
    CartStore* store = source_->context().PlaySysAudio.get();
    if (!store) {
        listenOn(cart, QString());
        return;
    }
    // Asked after the placeholder was handed: the store answers it with the placeholder written.
    store->GetCartFileName(
        QString::number(cart), nullptr,
        answered<QString>([cart](LevelRecording& self, const QString& path) { self.listenOn(cart, path); },
                          // Nothing more is armed; the next tick tries again.
                          [](LevelRecording& self) { self.armingEnded(); }));
}

// Finishes an arming: on each path arming_ and armingCalledOff_ end up cleared and the hold is let
// go.
void LevelRecording::listenOn(qint32 cart, const QString& path)
{
    // Let go last: the caller holds this object for its own length.
    const std::shared_ptr<LevelRecording> held = std::move(holdWhileAnswered_);
    const bool calledOff =
        std::exchange(armingCalledOff_, false) || source_->IsClosed() || source_->ShuttingDown();
    arming_ = false;
    if (calledOff) {
        // The recording was ended or its source closed meanwhile: nothing is armed and nothing is left.
        dropPlaceholder(cart);
        log(QStringLiteral("Finished Audio_BeginLevelListen"), cvOutdent);
        return;
    }
    QString armed = path;
    const auto config = source_->clsSourceConfig;
    const AudioFormat format = config ? config->AudioConfiguration().AudioFormatClass() : AudioFormat();
    // A non-zero result means the recorder did not arm: the placeholder goes, recording is
    // disabled and the listen timer retries later.
    if (recorder_->Listen(armed, format, -1, 0, 7) != 0) {
        dropPlaceholder(cart);
        panel().SetRecordEnabled(false);
        log(QStringLiteral("The recorder could not arm: ") + recorder_->LastError());
        log(QStringLiteral("Failed to start listening - retrying listen (delayed)"));
        panel().EnableListenTimer();
    } else {
        panel().SetRecordPicture(QStringLiteral("enrecord"));
        // Once per armed cart: arming the same cart again (the device stopped before anything was
        // recorded) clears nothing more.
        if (clearedAheadOf_ != cart) {
            // Erases AudioClearCartCount carts starting with the one after the armed cart, without
            // waiting for the answer.
            source_->Audio_AutoErase(cart + 1, source_->AudioClearCartCount, nullptr, {});
            clearedAheadOf_ = cart;
        }
    }
    log(QStringLiteral("Finished Audio_BeginLevelListen"), cvOutdent);
}

// Only the left level is compared with the activation level. While not recording, a level that
// stays above it for AudioStartDuration starts a recording. A dip resets the wait only once no
// level has been above it for half that time: with 4 s, a 1 s dip keeps the wait, while a 2 s dip
// restarts it. While recording, AudioEndDuration below the level ends it, and a return above it
// resets the end wait after 1 s.
void LevelRecording::drRecorder_AudioLevelChanged(qint16 left, qint16 right)
{
    panel().ShowLevels(left, right);
    // Once an end has started, the start and end rules pause until the next cart is armed.
    if (ending_)
        return; // the recording is being ended: the rules wait for the next armed cart
    const auto config = source_->clsSourceConfig;
    if (!config)
        return;
    const cSourceAudio& audio = config->AudioConfiguration();
    const QString recordingText =
        kRecordingInto + QString::number(source_->RecordCartNumber) + QStringLiteral("...");
    // The below-level marks belong to a recording, so they are cleared while none runs.
    if (!bRecording) {
        BelowLevelSince = {};
        LastBelowLevel = {};
        if (left > audio.AudioActivationLevel) {
            if (!AboveLevelSince.isValid())
                AboveLevelSince = now();
            if (secondsSince(AboveLevelSince) >= audio.AudioStartDuration) {
                Audio_StartRecording();
                setAudioStatus(recordingText);
            }
            LastAboveLevel = now();
        } else if (LastAboveLevel.isValid() &&
                   secondsSince(LastAboveLevel) >= audio.AudioStartDuration / 2.0) {
            AboveLevelSince = {};
            LastAboveLevel = {};
            setAudioStatus(QString());
        }
    } else {
        if (left < audio.AudioActivationLevel) {
            if (!BelowLevelSince.isValid())
                BelowLevelSince = now();
            if (secondsSince(BelowLevelSince) >= audio.AudioEndDuration) {
                Audio_EndRecording(true);
                setAudioStatus(QString());
            }
            LastBelowLevel = now();
        } else if (LastBelowLevel.isValid() && secondsSince(LastBelowLevel) >= 1.0) {
            BelowLevelSince = {};
            LastBelowLevel = {};
            setAudioStatus(recordingText);
        }
    }

    QString countdown;
    const DateTimeServices& times = DateTimeServices::instance();
    // A countdown shows only after more than 1 s of waiting, counting down what is left of the
    // start or end duration.
    if (bRecording && BelowLevelSince.isValid() && secondsSince(BelowLevelSince) > 1.0)
        countdown = QStringLiteral("No audio - waiting to finish..") +
                    times.FormatSeconds(audio.AudioEndDuration - secondsSince(BelowLevelSince), 223);
    else if (!bRecording && AboveLevelSince.isValid() && secondsSince(AboveLevelSince) > 1.0)
        countdown = QStringLiteral("Waiting to start..") +
                    times.FormatSeconds(audio.AudioStartDuration - secondsSince(AboveLevelSince), 223);
    // Written only when the text changed, so each level event does not redraw the same status.
    if (!countdown.isEmpty() && countdown != audioStatus_)
        setAudioStatus(countdown);
}

void LevelRecording::drRecorder_AudioPositionChanged()
{
    log(QStringLiteral("Starting drRecorder_AudioPositionChanged"), cvIndent);
    // With no armed cart there is no duration to show, and no limit is checked.
    if (source_->RecordCartNumber == 0) {
        panel().SetRecordingDuration(QStringLiteral("--:--"));
        log(QStringLiteral("Exit as no cart number"), cvOutdent);
        return;
    }
    const float position = recorder_->Position();
    panel().SetRecordingDuration(DateTimeServices::instance().FormatSeconds(position, 3));
    const auto config = source_->clsSourceConfig;
    // A position past MaxRecordingLength ends the recording: with a limit of 600, a position of
    // 600.2 ends it and sets the listen timer.
    if (config && position > config->AudioConfiguration().MaxRecordingLength) {
        Audio_EndRecording(true);
        log(QStringLiteral("Exit as cart too large"), cvOutdent);
        return;
    }
    log(QStringLiteral("Finished drRecorder_AudioPositionChanged"), cvOutdent);
}

void LevelRecording::drRecorder_RecorderStopped()
{
    // Whatever the reason, an end is tried; it returns at once when the recorder is idle or an end
    // is already running.
    log(QStringLiteral("The recorder stopped: ") + recorder_->LastError());
    Audio_EndRecording(true);
}

void LevelRecording::drRecorder_ListenStarted()
{
    panel().SetRecordPicture(QStringLiteral("enstop"));
    const auto config = source_->clsSourceConfig;
    // The trigger line sits at the activation level, or at 0 without a configuration.
    panel().PlaceTriggerLine(config ? config->AudioConfiguration().AudioActivationLevel : 0);
}

void LevelRecording::drRecorder_ListenStopped()
{
    panel().SetRecordPicture(QStringLiteral("enrecord"));
}

void LevelRecording::cmdRecord_Click()
{
    // While recording, the button ends the recording. While listening, paused or idle, it starts
    // one, and Audio_StartRecording checks the cart first. Other states do nothing.
    switch (recorder_->State()) {
    case IRecorder::rsRecording:
        Audio_EndRecording(true);
        break;
    case IRecorder::rsListening:
    case IRecorder::rsPaused:
        log(QStringLiteral("Starting Manual Record"));
        Audio_StartRecording();
        log(QStringLiteral("Finished Manual Record"));
        break;
    case IRecorder::rsIdle:
        Audio_StartRecording();
        break;
    default:
        break;
    }
}

} // namespace orvana::recording
