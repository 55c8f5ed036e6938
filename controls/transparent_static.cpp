#include "controls/transparent_static.h"

#include <QPainter>

CTransparentStatic::CTransparentStatic(QWidget* parent) : QLabel(parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CTransparentStatic::setWindowText(const QString& text) {
    hide();
    setText(text);
    show();
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    // The painter starts with the label's text colour; no background is filled
    // and the label's own alignment is not consulted.
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text());
}
