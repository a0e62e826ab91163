/*
 * Returns an UpdateNotice callable that, on each call, shows a new self-deleting non-modal box and
 * runs the caller's `closed` callback exactly once, whether the box is answered, times out or is
 * destroyed.
 */
#include "console/UpdateNoticeBox.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

UpdateNotice MakeUpdateNoticeBox(QWidget* owner, int timeoutMs)
{
    // The guard turns null if the owner dies before a notice is shown, and the box is then made
    // without a parent.
    QPointer<QWidget> ownerGuard(owner);
    return [ownerGuard, timeoutMs](const QString& text, const QString& caption, std::function<void()> closed) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, ownerGuard.data());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        // Both finished and destroyed reach fire; exchange empties the shared function on the
        // first, so the second call finds nothing.
        auto once = std::make_shared<std::function<void()>>(std::move(closed));
        auto fire = [once] {
            if (auto f = std::exchange(*once, nullptr))
                f();
        };
        QObject::connect(box, &QMessageBox::finished, box, fire);
        QObject::connect(box, &QObject::destroyed, fire);
        // The box is the timer's context, so the timeout is dropped if the box was closed and
        // deleted earlier.
        QTimer::singleShot(timeoutMs, box, [box] { box->done(QMessageBox::Ok); box->close(); });
        box->show();
    };
}
