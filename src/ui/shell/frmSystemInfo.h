#pragma once

#include "capture/statistics/ComputerInformation.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTreeWidget;

// The About box's "System Info...": what this computer is and has (system, kernel, Qt, processors,
// memory, the free space of the station's folders) in a list the person can read and copy. The work is
// statistics::computerInformation's; the window only shows it.
class frmSystemInfo : public QDialog
{
    Q_OBJECT
public:
    explicit frmSystemInfo(const QList<orvana::statistics::InformationRow>& rows, QWidget* owner = nullptr);

    // Puts the rows on the clipboard as text, one "item: value" a line.
    void cmdCopy_Click();

    QLabel* lblInformation = nullptr;
    QTreeWidget* lvwInformation = nullptr;
    QPushButton* cmdCopy = nullptr;
    QPushButton* cmdClose = nullptr;

    // Shows the information of this computer, running `program` ("Orvana News Capture 4.0.25"), and the
    // free space of `folders` modally over `owner`.
    static void Display(const QString& program, const QList<orvana::statistics::StationFolder>& folders,
                        QWidget* owner);

private:
    QList<orvana::statistics::InformationRow> rows_;
};
