/*
 * Keeps the source image at full size and redraws the label's pixmap from it on each new picture
 * or resize, so repeated scaling does not pile up loss.
 */
#include "faceTool/imageBox.h"

#include <QMouseEvent>
#include <QPixmap>

namespace faceTool {

ImageBox::ImageBox(const QString& objectName, QSize size, Mode mode, QWidget* parent)
    : QLabel(parent), m_mode(mode)
{
    setObjectName(objectName);
    setFixedSize(size);
    setAlignment(Qt::AlignCenter);
}

void ImageBox::setPicture(const QImage& image)
{
    m_image = image;
    render();
}

void ImageBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void ImageBox::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    render();
}

void ImageBox::render()
{
    if (m_image.isNull()) {
        clear();
        return;
    }
    const QSize box = size();
    QImage shown = m_image;
    const bool larger = m_image.width() > box.width() || m_image.height() > box.height();
    // A 100x50 image in a 200x200 box: Fit enlarges it to 200x100, ShrinkOnly leaves it at 100x50.
    // A 400x200 image becomes 200x100 in both modes.
    if (m_mode == Mode::Fit || larger)
        shown = m_image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    setPixmap(QPixmap::fromImage(shown));
}

} // namespace faceTool
