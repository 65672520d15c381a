#pragma once

#include <QIconEngine>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <memory>

// An icon read from a multi-size icon file (.ico) one size at a time, when a
// size is first asked for. Reading the file into a plain QIcon decodes every
// picture in it, the 256-pixel one included, where a tray start shows one
// 22-pixel picture: most of the cost of loading the program's icon. Sizes are
// chosen and scaled as QIcon chooses them.
class CIconFileEngine : public QIconEngine
{
public:
    explicit CIconFileEngine(const QString& path);

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override;
    QIconEngine* clone() const override;
    QString key() const override;

    // How many of the file's pictures were decoded so far (shared by copies).
    int DecodedCount() const;

    // paint() of an engine whose pixmap() gives each size: the picture for
    // the device's pixel ratio, centred in rect and never larger than it.
    static void PaintPixmap(QIconEngine& engine, QPainter* painter, const QRect& rect,
                            QIcon::Mode mode, QIcon::State state);

private:
    struct Entry
    {
        int index = 0;
        QSize size;
        QPixmap pixmap; // null until first asked for
    };
    struct Shared;

    Entry* bestEntry(const QSize& size);

    // Copies of the icon (QIcon copies the engine on write) share what was
    // decoded. Like every QPixmap, used on the user-interface thread only.
    std::shared_ptr<Shared> m_shared;
};

namespace Pictures {
// The icon file at Pictures::Path(relative), decoded one size at a time.
QIcon Icon(const QString& relative);
} // namespace Pictures
