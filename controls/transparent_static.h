// A label that draws only its text, left and top in its own font, and its
// frame if it has one, with no background; a text change hides it, stores the text and shows it
// again, so the parent repaints under it before the new text is drawn.
#pragma once

#include <QLabel>

class CTransparentStatic : public QLabel {
    Q_OBJECT
public:
    explicit CTransparentStatic(QWidget* parent = nullptr);

public slots:
    // Every text change of the dialog's data exchange comes through here.
    void setWindowText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};
