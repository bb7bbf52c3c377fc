#include "windows/Pictures.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// Draws a picture designed on a square grid of `grid` units into a square image of `side` pixels.
QImage Render(int side, double grid, const std::function<void(QPainter&)>& draw) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / grid, side / grid);
    draw(painter);
    painter.end();
    return image;
}

// ---- The program icon, on a 64-unit grid

void DrawIcon(QPainter& painter) {
    // The tile.
    QLinearGradient tile(0, 2, 0, 62);
    tile.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
    tile.setColorAt(1, QColor(0x1c, 0x4c, 0x8c));
    QPainterPath outline;
    outline.addRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setPen(QPen(QColor(0x16, 0x3d, 0x70), 1.5));
    painter.setBrush(tile);
    painter.drawPath(outline);

    // The film strip across the lower half, with its sprocket holes.
    painter.save();
    painter.setClipPath(outline);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x12, 0x2a, 0x4a));
    painter.drawRect(QRectF(0, 38, 64, 18));
    painter.setBrush(QColor(0xe8, 0xee, 0xf5));
    for (double x = 5; x < 62; x += 9.5) {
        painter.drawRect(QRectF(x, 40, 4.5, 3));
        painter.drawRect(QRectF(x, 51, 4.5, 3));
    }
    painter.restore();

    // Two beamed notes standing on the strip.
    const QColor note(0xff, 0xd2, 0x4a);
    painter.setPen(QPen(QColor(0x5a, 0x3a, 0x00), 1.2));
    painter.setBrush(note);
    QPainterPath notes;
    notes.addRect(QRectF(24, 14, 4, 30)); // first stem
    notes.addRect(QRectF(44, 10, 4, 30)); // second stem
    QPolygonF beam({QPointF(24, 12), QPointF(48, 6), QPointF(48, 14), QPointF(24, 20)});
    notes.addPolygon(beam);
    notes.closeSubpath();
    for (const QPointF& centre : {QPointF(20, 44), QPointF(40, 40)}) {
        QPainterPath head;
        head.addEllipse(QPointF(0, 0), 8.5, 6);
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        turn.rotate(-20);
        notes.addPath(turn.map(head));
    }
    painter.drawPath(notes.simplified());
}

// ---- The button pictures, on a 16-unit grid

const QColor kOutline(0x33, 0x33, 0x33);
const QColor kBlue(0x1f, 0x5f, 0xc0);
const QColor kGreen(0x1c, 0x9a, 0x2e);
const QColor kRed(0xd0, 0x24, 0x24);

// A sheet with three lines of text: the list.
void DrawList(QPainter& painter) {
    painter.setPen(QPen(kOutline, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(1.5, 1.5, 8, 13));
    painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    for (double y = 4.5; y <= 11.5; y += 2.5)
        painter.drawLine(QPointF(3.5, y), QPointF(7.5, y));
}

// A filled arrow along a horizontal line at height y from x0 to x1 (the head at x1).
void DrawSideArrow(QPainter& painter, double y, double x0, double x1, const QColor& colour) {
    const double direction = x1 > x0 ? 1 : -1;
    const double neck = x1 - direction * 3;
    QPainterPath arrow;
    arrow.moveTo(x0, y - 1);
    arrow.lineTo(neck, y - 1);
    arrow.lineTo(neck, y - 3);
    arrow.lineTo(x1, y);
    arrow.lineTo(neck, y + 3);
    arrow.lineTo(neck, y + 1);
    arrow.lineTo(x0, y + 1);
    arrow.closeSubpath();
    painter.setPen(QPen(colour.darker(150), 0.8));
    painter.setBrush(colour);
    painter.drawPath(arrow);
}

// A round sign with a white plus or minus.
void DrawBadge(QPainter& painter, const QColor& colour, bool plus) {
    painter.setPen(QPen(colour.darker(140), 0.8));
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(11.5, 11.5), 4.1, 4.1);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(9.2, 11.5), QPointF(13.8, 11.5));
    if (plus)
        painter.drawLine(QPointF(11.5, 9.2), QPointF(11.5, 13.8));
}

// A bold arrow pointing up, or down when turned.
void DrawUpArrow(QPainter& painter, bool down) {
    if (down) {
        painter.translate(0, 16);
        painter.scale(1, -1);
    }
    QPainterPath arrow;
    arrow.moveTo(8, 1.2);
    arrow.lineTo(14.8, 8.2);
    arrow.lineTo(10.6, 8.2);
    arrow.lineTo(10.6, 14.8);
    arrow.lineTo(5.4, 14.8);
    arrow.lineTo(5.4, 8.2);
    arrow.lineTo(1.2, 8.2);
    arrow.closeSubpath();
    painter.setPen(QPen(kBlue.darker(150), 0.9, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(kBlue);
    painter.drawPath(arrow);
}

// A hand pointing to the right, out of a blue cuff.
void DrawHand(QPainter& painter) {
    painter.setPen(QPen(kBlue.darker(150), 0.8));
    painter.setBrush(kBlue);
    painter.drawRect(QRectF(0.6, 5.6, 2.8, 8.2));

    QPainterPath hand;
    hand.addRoundedRect(QRectF(3.2, 5.2, 6.6, 8.8), 1.8, 1.8); // palm
    hand.addRoundedRect(QRectF(7.5, 5.2, 8, 2.9), 1.4, 1.4);   // the pointing finger
    hand.addRoundedRect(QRectF(8.2, 8.1, 3.6, 2.0), 0.9, 0.9); // three bent fingers
    hand.addRoundedRect(QRectF(8.0, 10.1, 3.4, 2.0), 0.9, 0.9);
    hand.addRoundedRect(QRectF(7.6, 12.0, 3.0, 1.9), 0.9, 0.9);
    hand.addRoundedRect(QRectF(4.6, 2.6, 2.6, 4.2), 1.2, 1.2); // thumb
    painter.setPen(QPen(QColor(0x8a, 0x4b, 0x12), 0.8));
    painter.setBrush(QColor(0xf7, 0xc5, 0x8c));
    painter.drawPath(hand.simplified());
    // The bent fingers' lines stay visible inside the shape.
    painter.drawLine(QPointF(8.4, 10.1), QPointF(11.2, 10.1));
    painter.drawLine(QPointF(8.2, 12.0), QPointF(10.6, 12.0));
}

// An open door in its frame, light coming through.
void DrawDoor(QPainter& painter) {
    painter.setPen(QPen(kOutline, 1));
    painter.setBrush(QColor(0xff, 0xf0, 0xa8));
    painter.drawRect(QRectF(3.5, 1.5, 10, 13.5)); // the doorway
    QPainterPath leaf;
    leaf.moveTo(3.5, 1.5);
    leaf.lineTo(9.5, 3.2);
    leaf.lineTo(9.5, 15.5);
    leaf.lineTo(3.5, 15);
    leaf.closeSubpath();
    painter.setPen(QPen(QColor(0x5a, 0x30, 0x0c), 0.9));
    painter.setBrush(QColor(0xa8, 0x62, 0x24));
    painter.drawPath(leaf);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd2, 0x4a));
    painter.drawEllipse(QPointF(8.2, 9.2), 0.9, 0.9); // the knob
}

void DrawTool(QPainter& painter, TToolPicture kind) {
    switch (kind) {
    case TToolPicture::Add:
        DrawList(painter);
        DrawSideArrow(painter, 4.5, 15.5, 8, kBlue);
        DrawBadge(painter, kGreen, true);
        break;
    case TToolPicture::Remove:
        DrawList(painter);
        DrawSideArrow(painter, 4.5, 7, 15.5, kBlue);
        DrawBadge(painter, kRed, false);
        break;
    case TToolPicture::Up:
        DrawUpArrow(painter, false);
        break;
    case TToolPicture::Down:
        DrawUpArrow(painter, true);
        break;
    case TToolPicture::Join:
        DrawHand(painter);
        break;
    case TToolPicture::Close:
        DrawDoor(painter);
        break;
    }
}

} // namespace

QImage Greyed(const QImage& picture) {
    QImage grey = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb pixel = line[x];
            // Dark tones come out mid grey, light ones near white: the shape stays, the colour goes.
            const int tone = 110 + qGray(pixel) * 120 / 255;
            line[x] = qRgba(tone, tone, tone, qAlpha(pixel) * 3 / 4);
        }
    }
    return grey;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(Render(side, 64, DrawIcon)));
    return icon;
}

QPixmap LogoPicture(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Designed on 135 x 74: the icon at the left, three waves of sound spreading to the right.
    painter.scale(size.width() / 135.0, size.height() / 74.0);
    painter.save();
    painter.translate(2, 2);
    painter.scale(70 / 64.0, 70 / 64.0);
    DrawIcon(painter);
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(62, 37);
    for (int i = 0; i < 3; ++i) {
        const double radius = 28 + i * 14;
        QColor wave(0x2a, 0x6c, 0xc0);
        wave.setAlphaF(1.0 - i * 0.25);
        painter.setPen(QPen(wave, 5, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -40 * 16,
                        80 * 16);
    }
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon ToolPicture(TToolPicture kind) {
    QIcon icon;
    for (const int side : {16, 20, 24, 32, 48}) {
        const QImage picture = Render(side, 16, [kind](QPainter& painter) { DrawTool(painter, kind); });
        icon.addPixmap(QPixmap::fromImage(picture), QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(Greyed(picture)), QIcon::Disabled);
    }
    return icon;
}
