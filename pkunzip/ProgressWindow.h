// The window shown while expanding with a display: progress over the bytes to expand, the current file,
// Cancel; afterwards what happened, the problems one per row, and the folder to open.
#pragma once

#include "Expander.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace pkunzip {

class Notifier;

/**
 * Runs one expansion on a worker thread and shows it. When everything was expanded it closes itself and
 * asks the desktop to show a notification; otherwise it stays open with the summary, the problems and an
 * Open Folder button until the user closes it. Emits finished() with the exit status once the user is
 * done with it.
 */
class ProgressWindow : public QWidget, private ExpandObserver {
    Q_OBJECT

public:
    explicit ProgressWindow(const ExpandRequest &request, QWidget *parent = nullptr);
    ~ProgressWindow() override;

    /** Shows the window and starts expanding. */
    void start();
    /** The exit status, valid once the run has ended. */
    int status() const { return m_status; }
    /** The problems listed so far, one line each (for tests). */
    QStringList problems() const;
    /** The notification sent after success. */
    Notifier *notifier() const { return m_notifier; }
    /** The run, once started. */
    Expander *expander() const { return m_expander.get(); }
    /** What the run did, in one sentence or two, once it has ended. */
    QString summary() const;
    /** Whether the notification's action stays usable after the window closed (the program waits for it). */
    void setNotificationAction(bool on) { m_notificationAction = on; }
    /** Copies every problem, one per line with tabs between file, problem and advice. */
    void copyProblems() const;

signals:
    void finished(int status);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void expanded(const std::string &path) override;
    void problem(const Problem &problem) override;
    ReplaceChoice askReplace(const std::string &path, const std::string &destination) override;
    std::optional<std::string> askPassword(const std::string &path, bool again) override;

    void copyRowsOfProblems(const QList<int> &rows) const;
    void cancelClicked();
    void openFolder();
    void refresh();
    void growToFit();
    void done(int status);
    QString archiveName() const;

    ExpandRequest m_request;
    std::unique_ptr<Expander> m_expander;
    std::thread m_thread;
    bool m_running = false;
    bool m_closeWhenDone = false;
    bool m_notificationAction = true;
    int m_status = -1;

    std::mutex m_mutex;
    std::vector<Problem> m_pendingProblems; // filled by worker threads, drained by refresh()
    std::vector<Problem> m_problemList;

    QLabel *m_heading = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_current = nullptr;
    QLabel *m_summary = nullptr;
    QTableWidget *m_problems = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_openFolder = nullptr;
    QPushButton *m_button = nullptr;
    QTimer *m_timer = nullptr;
    Notifier *m_notifier = nullptr;
};

} // namespace pkunzip
