/*
 * Draws the program icon with QPainter at several pixel sizes and stores every size in one QIcon,
 * so Qt can pick a drawn size instead of scaling a single bitmap. Every coordinate in DrawIcon is
 * a fraction of the side length, so each size shows the same picture. Only the pen widths have
 * lower limits, and the screen grid is drawn only from 32 pixels up.
 */
#include "KormakIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kormak {

namespace {

QPixmap DrawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;

    // Module body.
    const QRectF body(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    // The pen width grows with the size but never drops below 1 pixel: at 16 px, s/32 is 0.5, so
    // 1.0 is used.
    p.setPen(QPen(QColor(20, 40, 70), std::max(1.0, s / 32)));
    p.setBrush(QColor(36, 78, 130));
    p.drawRoundedRect(body, s * 0.14, s * 0.14);

    // Screen with a faint grid.
    const QRectF screen(s * 0.16, s * 0.16, s * 0.68, s * 0.50);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(12, 24, 20));
    p.drawRect(screen);
    // The 16 and 24 pixel icons get no grid. Larger ones get three vertical lines at the quarter
    // widths and one horizontal line through the centre.
    if (size >= 32) {
        p.setPen(QPen(QColor(40, 90, 60), 1));
        for (int i = 1; i < 4; ++i) {
            const double x = screen.left() + screen.width() * i / 4;
            p.drawLine(QPointF(x, screen.top()), QPointF(x, screen.bottom()));
        }
        p.drawLine(QPointF(screen.left(), screen.center().y()), QPointF(screen.right(), screen.center().y()));
    }

    // One period of a sine across the screen.
    QPainterPath trace;
    // With 48 segments, each covers about 1.8 pixels of width at 128 px (0.68 × 128 / 48).
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const QPointF pt(screen.left() + screen.width() * t,
                         screen.center().y() - std::sin(2 * std::numbers::pi * t) * screen.height() * 0.38);
        if (i == 0) trace.moveTo(pt);
        else trace.lineTo(pt);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(120, 255, 140), std::max(1.2, s / 18), Qt::SolidLine, Qt::RoundCap));
    p.drawPath(trace);

    // Two connector pins and a status lamp under the screen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 210, 215));
    const double pin = s * 0.10;
    p.drawEllipse(QRectF(s * 0.20, s * 0.74, pin, pin));
    p.drawEllipse(QRectF(s * 0.36, s * 0.74, pin, pin));
    p.setBrush(QColor(255, 70, 50));
    p.drawEllipse(QRectF(s * 0.68, s * 0.74, pin, pin));
    return pixmap;
}

}  // namespace

QIcon KormakIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace kormak
