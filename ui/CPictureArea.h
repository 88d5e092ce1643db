#pragma once

#include <QFrame>
#include <QImage>

// A picture area of the window (Preview, New). It draws its image stretched to the whole
// area, and nothing at all until it has been given a valid image.
class CPictureArea : public QFrame {
    Q_OBJECT
public:
    explicit CPictureArea(QWidget* parent = nullptr);

    void SetImage(const QImage& image);
    void Clear();
    bool HasImage() const { return !image.isNull(); }
    const QImage& Image() const { return image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image;
};
