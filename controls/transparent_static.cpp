#include "controls/transparent_static.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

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
    // A frame is not a background: a sunken label keeps its edge, drawn by
    // the style (a skin's border) or as the frame.
    if (frameShape() != QFrame::NoFrame) {
        QStyleOption opt;
        opt.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
        drawFrame(&painter);
    }
    painter.setFont(font());
    // The painter starts with the label's text colour; no background is filled
    // and the label's own alignment is not consulted.
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text());
}
