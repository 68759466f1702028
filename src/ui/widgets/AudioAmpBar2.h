#pragma once

#include <QWidget>
#include <QtGlobal>

namespace orvana {

// The level meter: a vertical bar that fills from the bottom to its value on a scale of 0 (empty) to
// 100 (full), green up to 70, yellow to 90 and red above, with the level's peak held for a moment.
class AudioAmpBar2 : public QWidget
{
    Q_OBJECT
public:
    explicit AudioAmpBar2(QWidget* parent = nullptr);

    // The level, kept within 0..100.
    qint32 Value() const { return value_; }
    void setValue(qint32 value);
    // The held peak; it falls back to the level after kPeakHoldUpdates values below it.
    qint32 Peak() const { return peak_; }
    static constexpr int kPeakHoldUpdates = 10;

    QSize sizeHint() const override { return {12, 80}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint32 value_ = 0;
    qint32 peak_ = 0;
    int peakAge_ = 0;
};

} // namespace orvana
