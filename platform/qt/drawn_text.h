// Where a widget draws its text: the widget is painted onto a device that
// draws nothing and records the box of every text item, in the font, size and
// place the widget's style and paint code chose.
#pragma once

#include <QRectF>
#include <QStyle>

class QWidget;

// The union of the boxes (advance width by ascent plus descent) of the text
// the widget draws when painted as it is now, in the widget's own logical
// coordinates; an empty rectangle when it draws no text.
QRectF DrawnTextBox(QWidget* widget);

// The part of the widget meant for its text: a push button's contents less
// border and padding (in its present state plus `extra`, such as focus), a
// frame's contents rectangle; the whole widget otherwise.
QRect TextArea(QWidget* widget, QStyle::State extra = QStyle::State_None);
