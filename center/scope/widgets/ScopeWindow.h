// The Scope window: a live strip chart of chosen A/D channels and encoder
// counters of one board. Its controls set the session (board, signals, rate,
// time base, pause, scale); a 30 Hz timer takes the new samples over and repaints.
// Close, Esc and Ctrl+W close it; closing it ends its sampling thread.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "EventSource.h"
#include "SampleSource.h"
#include "ScopeChart.h"
#include "ScopeSession.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace ktmox::center::scope {

constexpr int kFramePeriodMs = 33;

class ScopeWindow : public QWidget {
    Q_OBJECT
public:
    // events: the board's interrupt events to mark on the chart (none without).
    ScopeWindow(std::unique_ptr<SampleSource> source, QWidget* owner, const ScopeSettings& settings = {},
                const ScaleSettings& scale = {}, std::unique_ptr<EventSource> events = {});
    ~ScopeWindow() override;

    ScopeSession& Session() { return *session_; }
    ScopeChart& Chart() { return *chart_; }
    // The scale the controls set.
    ScaleSettings Scale() const;
    // What the window shows is kept (QSettings) when it goes, however it goes.
    void KeepForNextOpening() { keep_ = true; }
    // Sized for the screen it opens on: its size hint, or less where the screen is smaller.
    void FitScreen();

    // Writes the visible data (CSV) or the chart's picture (PNG); false with a
    // reason in *error when the file cannot be written.
    bool ExportCsv(const QString& path, QString* error);
    bool ExportPng(const QString& path, QString* error);
    // The exported picture: the chart without its banner, and below it the caption.
    QImage ExportPicture();
    // "board 0, 100 Hz, last sample 2027-01-02 16:53:32.125 (12.345 s after opening)".
    QString ExportCaption() const;

private:
    void BuildControls(const ScaleSettings& scale);
    QWidget* BuildSignalPanel();
    void OnFrame();
    void ShowBoards(uint32_t present);
    void ChooseSignals(SignalMask chosen);
    void ApplyScale();
    void ShowScaleUsed();
    void AskExportCsv();
    void AskExportPng();
    void Warn(const QString& text);

    QDateTime opened_;  // the wall-clock time of the session's time 0
    std::unique_ptr<ScopeSession> session_;
    ScopeChart* chart_ = nullptr;
    QComboBox* board_ = nullptr;
    QComboBox* rate_ = nullptr;
    QSpinBox* timeBase_ = nullptr;
    QPushButton* pause_ = nullptr;
    QCheckBox* autoScale_ = nullptr;
    QDoubleSpinBox* voltsMin_ = nullptr;
    QDoubleSpinBox* voltsMax_ = nullptr;
    QSpinBox* countsMin_ = nullptr;
    QSpinBox* countsMax_ = nullptr;
    QCheckBox* signalBoxes_[kSignals] = {};
    QLabel* status_ = nullptr;
    QTimer frame_;
    uint32_t shownBoards_ = 0;
    bool boardsKnown_ = false;
    QString shownStatus_;
    bool keep_ = false;
};

}  // namespace ktmox::center::scope
