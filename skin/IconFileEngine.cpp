/*
 * Reads the icon file's directory when constructed, keeping the index and size of each picture
 * whose size is valid and non-empty, and decodes a picture only when pixmap() first needs it,
 * caching it in that entry. bestEntry() picks the entry for a requested size; pixmap() scales it
 * down and hands modes other than Normal/Off to a plain QIcon; paint() goes through PaintPixmap(),
 * which asks pixmap() at the device's pixel size. Copies made by clone() share one Shared block,
 * so a picture decoded through any copy serves them all and is counted once.
 */
#include "skin/IconFileEngine.h"

#include "skin/Pictures.h"

#include <QIcon>
#include <QImageReader>
#include <QPainter>

struct CIconFileEngine::Shared
{
    QString path;
    QList<Entry> entries;
    int decoded = 0;
};

CIconFileEngine::CIconFileEngine(const QString& path) : m_shared(std::make_shared<Shared>())
{
    m_shared->path = path;
    // The directory of the file: each picture's size without decoding it.
    QImageReader reader(path);
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty())
            m_shared->entries.append({i, size, {}});
    }
    // Index -1 marks an entry that pixmap() reads without jumping to an image.
    if (m_shared->entries.isEmpty() && reader.canRead()) {
        // A file of one picture, or a format without a directory.
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty())
            m_shared->entries.append({-1, size, {}});
    }
}

// QIcon's own rule: the smallest picture at least as large as asked for in
// both directions, else the largest one.
CIconFileEngine::Entry* CIconFileEngine::bestEntry(const QSize& size)
{
    Entry* best = nullptr;
    Entry* largest = nullptr;
    auto area = [](const QSize& s) { return qint64(s.width()) * s.height(); };
    for (Entry& entry : m_shared->entries) {
        if (!largest || area(entry.size) > area(largest->size))
            largest = &entry;
        // Example: with entries of 16, 32, 48 and 256 pixels, a request for 22x22 skips 16 and
        // keeps 32 as the smallest fit; a request for 300x300 fits none and falls back to 256.
        if (entry.size.width() >= size.width() && entry.size.height() >= size.height() &&
            (!best || area(entry.size) < area(best->size)))
            best = &entry;
    }
    return best ? best : largest;
}

QPixmap CIconFileEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    // An empty request returns before bestEntry(), so nothing is decoded for it.
    if (size.isEmpty())
        return {};
    Entry* entry = bestEntry(size);
    if (!entry)
        return {};
    if (entry->pixmap.isNull()) {
        QImageReader reader(m_shared->path);
        if (entry->index >= 0)
            reader.jumpToImage(entry->index);
        const QImage image = reader.read();
        // A failed read leaves the entry's pixmap null and the count unchanged, so the next
        // request reads the file again.
        if (image.isNull())
            return {};
        entry->pixmap = QPixmap::fromImage(image);
        ++m_shared->decoded;
    }
    QPixmap picture = entry->pixmap;
    // Only ever scaled down, and the cached entry keeps its full size for later requests: a 32x32
    // picture asked for at 40x20 comes back 20x20.
    if (picture.width() > size.width() || picture.height() > size.height())
        picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (mode == QIcon::Normal && state == QIcon::Off)
        return picture;
    // Disabled, active and selected looks are the style's, as for any icon.
    return QIcon(picture).pixmap(picture.size(), mode, state);
}

void CIconFileEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                            QIcon::State state)
{
    PaintPixmap(*this, painter, rect, mode, state);
}

void CIconFileEngine::PaintPixmap(QIconEngine& engine, QPainter* painter, const QRect& rect,
                                  QIcon::Mode mode, QIcon::State state)
{
    // Example: a 22x22 rect at ratio 2 asks pixmap() for 44x44; the 48-pixel entry is scaled to
    // 44x44 and then drawn as 22x22.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap picture = engine.pixmap(rect.size() * ratio, mode, state);
    if (picture.isNull())
        return;
    QSize shown = picture.size() / ratio;
    shown = shown.boundedTo(rect.size());
    // Centred by halving the spare room: a 32x32 picture in a 40x40 rect at ratio 1 starts 4
    // pixels in from each edge.
    const QRect target(rect.x() + (rect.width() - shown.width()) / 2,
                       rect.y() + (rect.height() - shown.height()) / 2, shown.width(),
                       shown.height());
    painter->drawPixmap(target, picture);
}

QSize CIconFileEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    const Entry* entry = bestEntry(size);
    if (!entry)
        return {};
    QSize actual = entry->size;
    // Applies the same downscaling rule as pixmap(), but from the directory size, so no picture is
    // decoded to answer.
    if (actual.width() > size.width() || actual.height() > size.height())
        actual.scale(size, Qt::KeepAspectRatio);
    return actual;
}

QList<QSize> CIconFileEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    QList<QSize> sizes;
    for (const Entry& entry : std::as_const(m_shared->entries)) {
        if (!sizes.contains(entry.size))
            sizes.append(entry.size);
    }
    return sizes;
}

bool CIconFileEngine::isNull()
{
    return m_shared->entries.isEmpty();
}

QIconEngine* CIconFileEngine::clone() const
{
    return new CIconFileEngine(*this);
}

QString CIconFileEngine::key() const
{
    return QStringLiteral("CIconFileEngine");
}

int CIconFileEngine::DecodedCount() const
{
    return m_shared->decoded;
}

QIcon Pictures::Icon(const QString& relative)
{
    return QIcon(new CIconFileEngine(Pictures::Path(relative)));
}
