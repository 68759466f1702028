/*
 * Moves the database settings the settings dialog edits between NewsDatabaseSettings and this
 * form: read copies their current values in, refusal checks the entries and write hands them back.
 * Write does not check the entries itself, so refusal is the check to run between editing and
 * writing.
 */
#include "services/newsdb/NewsDatabaseSettingsForm.h"

#include "services/newsdb/NewsDatabase.h"

namespace orvana {

NewsDatabaseSettingsForm NewsDatabaseSettingsForm::read(const NewsDatabaseSettings& settings)
{
    NewsDatabaseSettingsForm form;
    form.EmailEnabled = settings.EmailEnabled_get();
    form.SmtpServer = settings.SmtpServer_get();
    // Any non-zero stored mode shows as a login; write stores it back as 1, anonymous as 0.
    form.SmtpAuthentication = settings.SmtpAuthentication_get() != 0;
    form.SmtpUserName = settings.SmtpUserName_get();
    // Only whether a password is stored reaches the form, never its text.
    form.HasSmtpPassword = !settings.SmtpPassword_get().isEmpty();
    form.MaxImageWidth = settings.MaxImageWidth_get();
    form.MaxImageHeight = settings.MaxImageHeight_get();
    form.HousekeepingLogDays = settings.HousekeepingLogDays_get();
    form.CaptureRangeStart = settings.CaptureRangeStart_get();
    form.CaptureRangeEnd = settings.CaptureRangeEnd_get();
    return form;
}

QString NewsDatabaseSettingsForm::refusal() const
{
    if (EmailEnabled && SmtpServer.trimmed().isEmpty())
        return QStringLiteral("You must enter the SMTP e-mail server that e-mails are sent through");
    if (EmailEnabled && SmtpAuthentication && SmtpUserName.trimmed().isEmpty())
        return QStringLiteral("You must enter the user name that logs on to the SMTP e-mail server");
    if (MaxImageWidth < 0 || MaxImageHeight < 0)
        return QStringLiteral("The largest image width and height must be 0 (no limit) or more");
    if (HousekeepingLogDays < 0)
        return QStringLiteral("The number of days the logs are kept must be 0 (kept for ever) or more");
    return {};
}

bool NewsDatabaseSettingsForm::write(NewsDatabaseSettings& settings) const
{
    // Each setting is written even after one fails: the call stands left of `&& ok`, so an earlier
    // False does not skip it, and the result is False when any write failed.
    bool ok = settings.EmailEnabled_let(EmailEnabled);
    ok = settings.SmtpServer_let(SmtpServer.trimmed()) && ok;
    ok = settings.SmtpAuthentication_let(SmtpAuthentication ? 1 : 0) && ok;
    ok = settings.SmtpUserName_let(SmtpUserName.trimmed()) && ok;
    // Only a typed password is written; an empty one is written too, removing the stored password.
    if (NewSmtpPassword)
        ok = settings.SmtpPassword_let(*NewSmtpPassword) && ok;
    ok = settings.MaxImageWidth_let(MaxImageWidth) && ok;
    ok = settings.MaxImageHeight_let(MaxImageHeight) && ok;
    ok = settings.HousekeepingLogDays_let(HousekeepingLogDays) && ok;
    return ok;
}

} // namespace orvana
