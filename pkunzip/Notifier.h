// The desktop notification after a successful expansion, with an action that opens the folder.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace pkunzip {

/**
 * Sends "N files expanded into FOLDER" to the desktop's notification service (freedesktop.org
 * Notifications over the session bus). Its "Open Folder" action opens the folder with the desktop's
 * default handler. Without a bus or a service nothing is shown and nothing fails.
 */
class Notifier : public QObject {
    Q_OBJECT

public:
    explicit Notifier(QObject *parent = nullptr);

    /**
     * Asks for the notification and returns at once; done() follows. With an action, done() waits until
     * the action was used or the notification closed (at most kWaitMs), so the program must stay to
     * answer it; without one, done() follows as soon as the service has answered.
     */
    void notifyExpanded(unsigned files, const QString &folder, const QString &details, bool withAction);
    /** A notification was asked for and done() has not followed yet. */
    bool pending() const { return m_requested && !m_finished; }

    /** How long to wait for the action before done() at the latest. */
    static constexpr int kWaitMs = 5 * 60 * 1000;

signals:
    /** The notification is gone (closed, its action used, not shown at all, or waited for long enough). */
    void done();

private slots:
    // slots by name: the bus connects its signals to them by signature
    void actionInvoked(uint id, const QString &action);
    void closed(uint id, uint reason);

private:
    void send(const QString &summary, const QString &body, bool withAction);
    void finish();

    uint m_id = 0;
    bool m_requested = false;
    bool m_finished = false;
    QString m_folder;
    QTimer m_giveUp;
};

} // namespace pkunzip
