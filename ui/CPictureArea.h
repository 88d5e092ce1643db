#pragma once

#include <QFrame>
#include <QImage>

// A picture area of the window (Preview, New). It shows its image whole and centred, in
// the image's own aspect ratio, so that a circle on the mask stays a circle; the rest of
// the area stays the window's background. What it draws is a copy scaled once to the
// area, so a repaint (a click in the list, a window passing over) never touches a
// full-size mask. Nothing is drawn until it has been given a valid image.
class CPictureArea : public QFrame {
    Q_OBJECT
public:
    explicit CPictureArea(QWidget* parent = nullptr);

    // Fits image into the area as it is now; the area keeps no reference to image, so
    // its owner can go on changing it in place.
    void SetImage(const QImage& image);
    // The same with the copy made already by Fitted(image, Area()), on any thread; a copy
    // made for another size is fitted again.
    void SetFitted(const QImage& image, const QImage& fitted);
    QSize Area() const { return contentsRect().size(); }
    void Clear();
    bool HasImage() const { return !shown.isNull(); }
    // What the area draws, and where in the widget.
    const QImage& Image() const { return shown; }
    QRect ShownRect() const;

    // image scaled to the largest size within area that keeps its aspect ratio. A mask of
    // one bit a pixel stays so, and each pixel of the copy shows the colour that covers
    // the fewer pixels of the whole mask wherever its patch of the mask holds any: lines
    // one pixel wide, light on dark or dark on light, never vanish from a small picture,
    // and an edge moves by at most one pixel of the copy. Other pictures are smoothed when
    // they shrink and keep sharp pixels when they grow.
    static QImage Fitted(const QImage& image, const QSize& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage shown;
};
