/*
 * Finds where a widget draws its text by rendering it onto a paint device whose engine draws
 * nothing and only collects the boxes of text items. TextBoxDevice reports the widget's own size,
 * resolution and pixel ratio, so the fonts are laid out as on screen. TextBoxEngine follows the
 * painter's transform and adds each text item's box, mapped through it, into one union.
 * DrawnTextBox renders the widget and turns that union from device pixels into logical ones.
 * TextArea asks the style for a push button's contents rectangle, or takes a frame's contents
 * rectangle.
 */
#include "platform/qt/drawn_text.h"

#include <QFrame>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextItem>
#include <QWidget>

namespace {

// Draws nothing; keeps the box of every text item in device coordinates.
class TextBoxEngine : public QPaintEngine {
public:
    // AllFeatures tells the painter that this engine handles everything itself, so text reaches
    // drawTextItem as text items.
    TextBoxEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    QRectF box;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // The transform is kept so that each text item's local box can be mapped into device
    // coordinates; without it, text drawn with an offset or inside a child would be placed wrong.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    // p is the baseline origin, so the box runs from ascent above it to descent below it. Example:
    // p (10,20), ascent 12, descent 3, width 40 gives (10,8) sized 40 by 15.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QRectF itemBox(p.x(), p.y() - item.ascent(), item.width(),
                             item.ascent() + item.descent());
        box |= m_transform.mapRect(itemBox);
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}

private:
    QTransform m_transform;
};

// A device with the widget's size, resolution and pixel ratio, so that fonts
// are laid out exactly as on the widget's screen.
class TextBoxDevice : public QPaintDevice {
public:
    explicit TextBoxDevice(const QWidget* widget) : m_widget(widget) {}

    QPaintEngine* paintEngine() const override { return &m_engine; }
    QRectF Box() const { return m_engine.box; }

protected:
    // Every metric comes from the widget, so layout matches its screen; any metric not listed
    // reads as 0.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return m_widget->width();
        case PdmHeight:
            return m_widget->height();
        case PdmWidthMM:
            return m_widget->widthMM();
        case PdmHeightMM:
            return m_widget->heightMM();
        case PdmNumColors:
            return m_widget->colorCount();
        case PdmDepth:
            return m_widget->depth();
        case PdmDpiX:
            return m_widget->logicalDpiX();
        case PdmDpiY:
            return m_widget->logicalDpiY();
        case PdmPhysicalDpiX:
            return m_widget->physicalDpiX();
        case PdmPhysicalDpiY:
            return m_widget->physicalDpiY();
        case PdmDevicePixelRatio:
            return static_cast<int>(m_widget->devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            // Scaling by the fixed factor lets a fractional ratio such as 1.5 survive the int,
            // which the unscaled metric above truncates to 1.
            return static_cast<int>(m_widget->devicePixelRatio() *
                                    QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    const QWidget* m_widget;
    // Mutable because paintEngine() is const yet must hand out the engine that gathers boxes.
    mutable TextBoxEngine m_engine;
};

} // namespace

QRectF DrawnTextBox(QWidget* widget) {
    if (!widget)
        return {};
    // Polishing first applies the style and font before render lays out any text.
    widget->ensurePolished();
    TextBoxDevice device(widget);
    // An empty region renders the whole widget, and DrawChildren without the background flag adds
    // the text of child widgets.
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    // The painter scales to device pixels; the box is wanted in the widget's.
    const qreal ratio = widget->devicePixelRatio();
    const QRectF box = device.Box();
    // Example: ratio 2 and device box (20,10) sized 80 by 30 give (10,5) sized 40 by 15.
    return ratio > 0 ? QRectF(box.topLeft() / ratio, box.size() / ratio) : box;
}

QRect TextArea(QWidget* widget, QStyle::State extra) {
    if (!widget)
        return {};
    widget->ensurePolished();
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        // The option mirrors the button's checked and pressed state, so the style returns the
        // rectangle for how the button looks now.
        opt.state |= button->isChecked() ? QStyle::State_On : QStyle::State_Off;
        if (button->isDown())
            opt.state |= QStyle::State_Sunken;
        opt.state |= extra;
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    }
    if (auto* frame = qobject_cast<QFrame*>(widget))
        return frame->contentsRect();
    return widget->rect();
}
