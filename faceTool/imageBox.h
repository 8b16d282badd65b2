#pragma once

#include <QImage>
#include <QLabel>

namespace faceTool {

// A picture box. `Fit` scales the picture to the box keeping its proportions (centred);
// `ShrinkOnly` shows it at its natural size and scales it down only when it is larger.
class ImageBox : public QLabel {
    Q_OBJECT
public:
    enum class Mode { Fit, ShrinkOnly };
    ImageBox(const QString& objectName, QSize size, Mode mode, QWidget* parent = nullptr);
    void setPicture(const QImage& image); // a null image empties the box
    const QImage& picture() const { return m_image; }
    bool hasPicture() const { return !m_image.isNull(); }

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    QImage m_image;
    Mode m_mode;
};

} // namespace faceTool
