/*
 * Draws the program's icons with QPainter on transparent square pixmaps at run time, adding one
 * pixmap per size to a QIcon so Qt can pick the closest size for each use. A private helper makes
 * the blank canvas. Another paints a ringed circle with one bold white centred letter at 16 and 32
 * px. The public functions either draw the key shape at four sizes or call that badge helper with
 * their own fill, ring and letter.
 */
#include "console/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap canvas(int size)
{
    // A new QPixmap's pixels are undefined, so the fill is needed for the corners the shapes leave
    // uncovered to stay see-through.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A round badge with one letter: readable at 16 px.
QIcon badge(QColor fill, QColor ring, QChar letter)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap = canvas(size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The ring width scales with the size: 1.6 px at 16 and 3.2 px at 32.
        p.setPen(QPen(ring, size / 10.0));
        p.setBrush(fill);
        // The one-pixel inset keeps the antialiased ring inside the pixmap instead of clipped at
        // its edge.
        p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        QFont font;
        font.setBold(true);
        font.setPixelSize(int(size * 0.62));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(letter));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

namespace Icons {

QIcon tray()
{
    QIcon icon;
    for (int size : {16, 22, 32, 64}) {
        QPixmap pixmap = canvas(size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Every coordinate is a fraction of the side, so one drawing serves all four sizes; at 32
        // px the ring spans x 1.28 to 16.64.
        const qreal s = size;
        // A key: ring on the left, shaft with two teeth to the right.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF2, 0xB1, 0x34));
        p.drawEllipse(QRectF(s * 0.04, s * 0.26, s * 0.48, s * 0.48));
        p.drawRect(QRectF(s * 0.45, s * 0.42, s * 0.52, s * 0.16));
        p.drawRect(QRectF(s * 0.72, s * 0.55, s * 0.10, s * 0.20));
        p.drawRect(QRectF(s * 0.86, s * 0.55, s * 0.10, s * 0.14));
        p.setBrush(QColor(0x33, 0x33, 0x33));
        // The dark disc is drawn last, over the filled ring, to make its hole.
        p.drawEllipse(QRectF(s * 0.16, s * 0.38, s * 0.24, s * 0.24));
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon diablo() { return badge(QColor(0xA3, 0x1F, 0x1F), QColor(0x5A, 0x0E, 0x0E), QLatin1Char('D')); }
QIcon diabloExpansion() { return badge(QColor(0x7A, 0x2E, 0x8E), QColor(0x3F, 0x13, 0x4A), QLatin1Char('D')); }
QIcon warcraft() { return badge(QColor(0x1F, 0x5F, 0xA8), QColor(0x0E, 0x2E, 0x55), QLatin1Char('W')); }

} // namespace Icons
