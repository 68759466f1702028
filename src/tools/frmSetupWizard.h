#pragma once

#include <QString>

struct News4Context;

// The first-run setup wizard of a station profile.
//
// Least form until the setup wizard lands: one page that tells the user the profile is set up with
// the defaults and, when the user goes on, marks the profile as set up (SetupWizardVersion "4.01").
namespace frmSetupWizard {

// Runs the wizard for the context's profile. False with an empty profile name or when the user
// cancelled; True when the user finished it. The caller hides the splash window around it.
bool DisplaySetupWizard(News4Context& context, bool SplashVisible);

// The version the wizard writes when it applies its settings.
inline const QString kSetupWizardVersion = QStringLiteral("4.01");

} // namespace frmSetupWizard
