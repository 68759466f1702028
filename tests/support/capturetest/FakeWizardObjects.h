/*
 * Three test doubles for the wizard's profile, audio and directory access hold their state in
 * public fields that a test sets before the wizard runs and reads afterwards. Each object holds a
 * Journal pointer, so giving all three the same pointer yields one ordered record of the saving,
 * preparing, opening and closing calls across them. The getters record nothing. The saveWorks,
 * prepareWorks and openWorks switches decide whether those calls report failure.
 */
#pragma once

// Stand-ins of the setup wizard's objects that keep their state in plain members and write down, in
// one shared journal, what the wizard asked of them.
#include "capture/setup/SetupWizardRules.h"
#include "services/playout/SqlConnectionSettings.h"

#include <QHash>
#include <QStringList>

#include <memory>

namespace wizardtest {

// Lines are appended in the order the calls arrive, so a test can check the order across all
// objects sharing this journal.
struct Journal
{
    QStringList calls;
};

class FakeProfile : public orvana::wizard::ProfileAccess
{
public:
    // The default argument gives each object its own journal; pass one shared pointer to several
    // objects to record into one list.
    explicit FakeProfile(std::shared_ptr<Journal> shared = std::make_shared<Journal>())
        : journal(std::move(shared))
    {
    }

    QString storedLocation(qint32 index) const override { return locations.value(index); }
    void setLocation(qint32 index, const QString& value) override
    {
        locations.insert(index, value);
        // Slot 8 also refreshes sql, so sqlSettings() matches the text just stored;
        // storeConnection keeps the same pairing.
        if (index == 8)
            sql.setFromLocationText(value);
    }
    bool findExistingLocation(qint32 section) override
    {
        if (!existing.contains(section))
            return false;
        // Section 1 fills slot 1 and any other section fills slot 2. For example, existing {256:
        // "/c"} sets locations[2] and cart to "/c" and returns true; an absent section changes
        // nothing.
        locations.insert(section == 1 ? 1 : 2, existing.value(section));
        if (section == 256)
            cart = existing.value(section);
        return true;
    }
    orvana::SqlConnectionSettings& sqlSettings() override { return sql; }
    QString cartLocation() const override { return cart; }
    // An empty cartList falls back to the single cart folder.
    QString cartLocationList() const override { return cartList.isEmpty() ? cart : cartList; }
    bool cartSingleFolder() const override { return singleFolder; }
    qint32 cartLocationFlags() const override { return cartFlags; }
    void setCartLocation(const QString& folder) override { cart = folder; }
    bool showCartLocations() override { return false; }
    bool saveProfile() override
    {
        journal->calls << QStringLiteral("save profile");
        return saveWorks;
    }
    bool prepareLocations(QString& reason) override
    {
        journal->calls << QStringLiteral("prepare locations");
        // The reason is written only on failure; on success the caller's string is left untouched.
        if (!prepareWorks)
            reason = QStringLiteral("The folder '/x' could not be created");
        return prepareWorks;
    }

    // Sets the stored database connection as a loaded profile would have it.
    void storeConnection(const QString& text)
    {
        locations.insert(8, text);
        sql.setFromLocationText(text);
    }

    std::shared_ptr<Journal> journal;
    QHash<qint32, QString> locations;
    QHash<qint32, QString> existing; // by section: what findExistingLocation finds
    orvana::SqlConnectionSettings sql;
    QString cart;
    QString cartList;
    bool singleFolder = true;
    qint32 cartFlags = 0x8000;
    bool saveWorks = true;
    bool prepareWorks = true;
};

class FakeAudio : public orvana::wizard::AudioAccess
{
public:
    explicit FakeAudio(std::shared_ptr<Journal> shared = std::make_shared<Journal>())
        : journal(std::move(shared))
    {
    }

    qint16 playerCount() const override { return players; }
    QString playerDeviceName(qint16 player) const override
    {
        return QStringLiteral("Speaker %1").arg(player);
    }
    QString editDeviceName() const override { return QStringLiteral("Headphones"); }
    QString recordDeviceName() const override { return QStringLiteral("Line In"); }
    qint16 hookPlayer() const override { return hook; }
    qint16 previewPlayer() const override { return preview; }
    bool save() override
    {
        journal->calls << QStringLiteral("save audio");
        return saveWorks;
    }

    std::shared_ptr<Journal> journal;
    qint16 players = 2;
    qint16 hook = 0;
    qint16 preview = 99;
    bool saveWorks = true;
};

class FakeDirectory : public orvana::wizard::DirectoryAccess
{
public:
    explicit FakeDirectory(std::shared_ptr<Journal> shared = std::make_shared<Journal>())
        : journal(std::move(shared))
    {
    }

    // configuredLocation and location fall back on each other. With configured "" and folder "/f",
    // both return "/f". With folder "" and configured "/k", both return "/k".
    QString configuredLocation() const override { return configured.isEmpty() ? folder : configured; }
    QString findExistingLocation() override { return existing; }
    QString location() const override { return folder.isEmpty() ? configured : folder; }
    void setLocation(const QString& f) override { folder = f; }
    QString databaseConnection() const override { return connection; }
    QString locationDescription() const override { return QStringLiteral("folder ") + location(); }
    bool showLocationSettings() override { return false; }
    bool open(const QString& f, const QString& c, QString& reason) override
    {
        // The journal line quotes folder and connection, e.g. open directory '/d' 'db', so a test
        // can check which values the wizard passed.
        journal->calls << QStringLiteral("open directory '%1' '%2'").arg(f, c);
        if (!openWorks)
            reason = QStringLiteral("refused");
        return openWorks;
    }
    bool saveLocation() override
    {
        journal->calls << QStringLiteral("save directory location");
        // Unlike save and open, this call has no failure switch and always reports success.
        return true;
    }
    void close() override { journal->calls << QStringLiteral("close directory"); }

    std::shared_ptr<Journal> journal;
    QString configured;
    QString existing;
    QString folder;
    QString connection;
    bool openWorks = true;
};

} // namespace wizardtest
