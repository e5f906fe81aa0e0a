// Draws the application's icon at each size the platforms ask for and writes it as PNG files
// and one Windows .ico file (24-bit images, each with its transparency mask).
// Usage: orla-make-icon OUTPUT_DIR   (writes orla-<size>.png and orla.ico)

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

namespace {

constexpr std::array kSizes{16, 32, 48, 64, 96, 128, 256};
// The picture is drawn on a 256-unit square and scaled to each size.
constexpr double kCanvas = 256.0;
// Below this size the radio waves would blur into the arrow.
constexpr int kSmallestWithWaves = 48;
constexpr int kOpaqueAlpha = 128;

QImage Draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kCanvas, size / kCanvas);

    QLinearGradient background(0, 8, 0, 248);
    background.setColorAt(0, QColor(0x2E, 0x86, 0xDE));
    background.setColorAt(1, QColor(0x0B, 0x3C, 0x8C));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);

    // An arrow going down into a tray: firmware going into the device.
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(106, 70, 44, 66));
    QPainterPath head;
    head.moveTo(66, 126);
    head.lineTo(190, 126);
    head.lineTo(128, 190);
    head.closeSubpath();
    painter.drawPath(head);
    QPen tray(Qt::white, 22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(tray);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({{54, 168}, {54, 208}, {202, 208}, {202, 168}}));

    if (size >= kSmallestWithWaves) {
        // Radio waves off the arrow's tail: the update goes over the air.
        QPen wave(QColor(0xFF, 0xD5, 0x4F), 12, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(wave);
        for (const double radius : {34.0, 62.0}) {
            painter.drawArc(QRectF(160 - radius, 80 - radius, 2 * radius, 2 * radius), 10 * 16,
                            70 * 16);
        }
    }
    return image;
}

void Put16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

int RowBytes(int bits) {
    return (bits + 31) / 32 * 4;
}

// A device-independent bitmap of the image at 24 bits, followed by its 1-bit AND mask, both
// bottom-up; a masked pixel is black in the colour part so that it leaves the screen as it is.
std::vector<std::uint8_t> IconBitmap(const QImage& image) {
    const int size = image.width();
    const int colourRow = RowBytes(size * 24);
    const int maskRow = RowBytes(size);
    std::vector<std::uint8_t> out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    Put32(out, static_cast<std::uint32_t>(2 * size));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>((colourRow + maskRow) * size));
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(colourRow), 0);
        for (int x = 0; x < size; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < kOpaqueAlpha) continue;
            const auto at = static_cast<std::size_t>(3 * x);
            row[at] = static_cast<std::uint8_t>(pixel.blue());
            row[at + 1] = static_cast<std::uint8_t>(pixel.green());
            row[at + 2] = static_cast<std::uint8_t>(pixel.red());
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskRow), 0);
        for (int x = 0; x < size; ++x) {
            if (image.pixelColor(x, y).alpha() >= kOpaqueAlpha) continue;
            row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<std::uint8_t> IcoFile(const std::vector<QImage>& images) {
    constexpr int kHeaderBytes = 6;
    constexpr int kEntryBytes = 16;
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<int>(images.size()));
    std::vector<std::vector<std::uint8_t>> bitmaps;
    auto offset = static_cast<std::uint32_t>(kHeaderBytes + kEntryBytes * images.size());
    for (const QImage& image : images) {
        bitmaps.push_back(IconBitmap(image));
        // A width or height of 256 is written as 0.
        out.push_back(static_cast<std::uint8_t>(image.width() & 0xFF));
        out.push_back(static_cast<std::uint8_t>(image.height() & 0xFF));
        out.push_back(0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 24);
        Put32(out, static_cast<std::uint32_t>(bitmaps.back().size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(bitmaps.back().size());
    }
    for (const auto& bitmap : bitmaps)
        out.insert(out.end(), bitmap.begin(), bitmap.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orla-make-icon OUTPUT_DIR\n");
        return 64;
    }
    const QString dir = QFile::decodeName(argv[1]);
    std::vector<QImage> images;
    for (const int size : kSizes) {
        images.push_back(Draw(size));
        const QString path = QStringLiteral("%1/orla-%2.png").arg(dir).arg(size);
        if (!images.back().save(path, "PNG")) {
            std::fprintf(stderr, "orla-make-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const std::vector<std::uint8_t> ico = IcoFile(images);
    QFile file(dir + QStringLiteral("/orla.ico"));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(ico.data()), static_cast<qint64>(ico.size())) !=
            static_cast<qint64>(ico.size())) {
        std::fprintf(stderr, "orla-make-icon: cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    }
    return 0;
}
