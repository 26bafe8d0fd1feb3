// The "Sequences..." panel: a sequence file opened, edited, saved and run, each step's verdict
// live.
#pragma once

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Sequence.h"
#include "net/Socket.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

// What a run has come to, written by the run's thread and read by the panel's
// timer: the widgets are the UI thread's alone.
struct SequenceLive {
    enum class State { Waiting, Running, Passed, Failed, NotRun };
    struct Step {
        QString name;
        State state = State::Waiting;
        std::chrono::milliseconds time{0};
        QString reason;
    };
    SequenceLive();
    std::mutex mutex;
    std::vector<Step> steps;
    bool done = false;
    int passed = 0;
    // Readable once Stop was pressed: ends the run and a send under way.
    net::Socket stop;
};

// Holds the file's text and shows the run's steps; the window starts the run
// (StartRun) and is told when it is over (RunEnded).
class SequencesPanel : public QDialog {
    Q_OBJECT

  public:
    explicit SequencesPanel(QWidget* parent);

    // Replaceable so that tests never block on a modal dialog: where to open
    // from or save to ("" when cancelled), and the error message.
    std::function<QString()> ChooseOpenPath;
    std::function<QString()> ChooseSavePath;
    std::function<void(const QString& message)> ShowError;
    // Starts the run of the sequence, named name in the log; what it comes to
    // goes into live. False (having said why) when it could not start.
    std::function<bool(engine::Sequence sequence, const QString& name,
                       std::shared_ptr<SequenceLive> live)>
        StartRun;
    // Once the run is over and the table shows its end.
    std::function<void()> RunEnded;

    // Reads the file into the editor; false (said) when it cannot be read.
    bool OpenFile(const QString& path);
    void OpenClick();
    void SaveClick();
    // Runs the editor's text, refused with its line when it has a fault.
    void RunClick();
    void StopClick();
    bool Running() const { return live_ != nullptr; }
    // The file's name the log calls the sequence by; "untitled.seq" before a save.
    QString SequenceName() const;
    QString Text() const;
    void SetText(const QString& text);
    // Shows what the run has come to now; the timer calls it while one runs.
    void Refresh();
    // The line below the table (and its accessible name).
    void ShowStatus(const QString& text);

  private:
    void UpdateButtons();

    QPlainTextEdit* const editor_;
    QTableWidget* const table_;
    QLabel* const status_;
    QPushButton* const open_;
    QPushButton* const save_;
    QPushButton* const run_;
    QPushButton* const stop_;
    QTimer* const timer_;
    QString path_;
    QString runName_;  // as the log names the run under way
    std::shared_ptr<SequenceLive> live_;
};
