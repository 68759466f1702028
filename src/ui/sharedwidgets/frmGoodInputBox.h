#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Positions of the input box in twips (1/1440 inch) for a prompt of the given height: the prompt at top
// 120, the field 120 below it, the buttons 120 below the field and the client area ending 120 below
// them.
struct GoodInputBoxLayout
{
    int fieldTop = 0;
    int buttonTop = 0;
    int clientHeight = 0;
};
GoodInputBoxLayout goodInputBoxLayout(int promptHeightTwips);

// The input box window: a prompt, one text field and "Cancel" and "OK". Hiding it ends the question;
// CancelL tells whether it was cancelled ("1", as designed) or confirmed ("0"), Tag holds the answer.
class frmGoodInputBox : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kClientWidth = 5055;
    static constexpr int kClientHeight = 2070;
    static constexpr int kLeft = 180;
    static constexpr int kPromptTop = 120;
    static constexpr int kFieldWidth = 4695;
    static constexpr int kFieldHeight = 360;
    static constexpr int kButtonWidth = 1215;
    static constexpr int kButtonHeight = 375;
    static constexpr int kOkLeft = 3660;

    explicit frmGoodInputBox(QWidget* owner = nullptr);

    // Sets the length limit as text (0 or no number: no limit) and applies it to the field. The limit
    // applies to what the user types: a longer text that the field already holds stays whole, and typing
    // that would not shorten it is refused until it is within the limit.
    void setTLength(const QString& text);
    // The length limit in force; 0 for none.
    int lengthLimit() const;
    // Shows `mask` in place of every typed character; a null character shows the text plainly.
    void setPasswordChar(QChar mask);
    // Places the field and the buttons below the prompt and sizes the window to fit.
    void arrangeControls();

    QLabel* lblCaption = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdOk = nullptr;
    QLabel* CancelL = nullptr;
    QLabel* TLength = nullptr;
    QComboBox* comboCombo = nullptr;
    QListWidget* listMultiNonSel = nullptr;
    QString Tag;

    int twipsToPixels(int twips) const;
    int pixelsToTwips(int pixels) const;

signals:
    void hidden();

public slots:
    void cmdOk_Click();
    void cmdCancel_Click();
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLengthLimit();
    class LengthLimit;
    LengthLimit* limit_ = nullptr;
};
