/*
 * Shows the notification through the freedesktop Notifications interface on the session bus, in
 * two asynchronous steps. notifyExpanded asks GetCapabilities to learn whether the body must be
 * escaped, and send() then calls Notify. With an action, the returned id is kept, and the
 * ActionInvoked or NotificationClosed signal, or the give-up timer, ends the wait. finish() is the
 * one way out and emits done() at most once, whichever path reaches it first.
 */
#include "Notifier.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace pkunzip {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenAction = QStringLiteral("open-folder");

} // namespace

Notifier::Notifier(QObject *parent)
    : QObject(parent)
{
    // A single shot, so reaching kWaitMs calls finish() once.
    m_giveUp.setSingleShot(true);
    m_giveUp.setInterval(kWaitMs);
    connect(&m_giveUp, &QTimer::timeout, this, &Notifier::finish);
}

void Notifier::notifyExpanded(unsigned files, const QString &folder, const QString &details, bool withAction)
{
    m_requested = true;
    m_folder = folder;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, so that done() is emitted only after notifyExpanded has returned, as on every
        // other path.
        QMetaObject::invokeMethod(this, &Notifier::finish, Qt::QueuedConnection);
        return;
    }
    // The signals are connected before Notify is sent, so an action used at once is not missed;
    // they arrive for every notification, and the slots filter them by id.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(actionInvoked(uint, QString)));
    bus.connect(
        kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));

    // A folder such as "/" has no file name; the whole native path is shown then.
    const QString name = QFileInfo(folder).fileName().isEmpty() ? QDir::toNativeSeparators(folder)
                                                                : QFileInfo(folder).fileName();
    // In the plural, arg(files) fills %1 and the outer arg(name) fills %2: 3 files into "Photos"
    // give "3 files expanded into Photos". In the singular, %1 is the name.
    const QString summary
        = (files == 1 ? tr("1 file expanded into %1") : tr("%1 files expanded into %2").arg(files)).arg(name);
    const QString body = details.isEmpty() ? QDir::toNativeSeparators(folder)
                                           : QDir::toNativeSeparators(folder) + QLatin1Char('\n') + details;
    // A service that reads markup in the body would take a folder named "<b>x" or "R&D" for markup: it
    // is asked first, and the body escaped for it.
    const QDBusMessage ask
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *asked = new QDBusPendingCallWatcher(bus.asyncCall(ask, 5000), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this,
        [this, summary, body, withAction](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<QStringList> reply = *w;
            // An error reply, such as no service or no answer within 5000 ms, counts as no markup;
            // send() is still tried.
            const bool markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
            send(summary, markup ? body.toHtmlEscaped() : body, withAction);
        });
}

void Notifier::send(const QString &summary, const QString &body, bool withAction)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.kestrola.Kestrola"));
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The Notify arguments are, in order: app name, replaces-id 0 (a new notification), icon,
    // summary, body, the actions as key and label pairs, the hints, and timeout -1 (the service's
    // default). The "default" key is the action for a click on the notification itself.
    call << QStringLiteral("Kestrola") << uint(0) << QStringLiteral("folder") << summary << body
         << (withAction ? QStringList { QStringLiteral("default"), tr("Open Folder"), kOpenAction,
                 tr("Open Folder") }
                        : QStringList())
         << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, withAction](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            // without a notification service nothing is shown, and that is all
            if (reply.isError() || reply.value() == 0 || !withAction) {
                finish();
                return;
            }
            m_id = reply.value();
            m_giveUp.start();
        });
}

void Notifier::actionInvoked(uint id, const QString &action)
{
    // Signals for other notifications carry other ids; m_id 0 means that none is being waited for.
    if (id != m_id || m_id == 0)
        return;
    if (action == kOpenAction || action == QLatin1String("default"))
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_folder));
    finish();
}

void Notifier::closed(uint id, uint)
{
    if (id == m_id && m_id != 0)
        finish();
}

void Notifier::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // Zeroing the id makes later signals for this notification ignored.
    m_id = 0;
    m_giveUp.stop();
    emit done();
}

} // namespace pkunzip
