// The caption flight: a caption-high bar in the highlight colour, with the
// window's title, drawn above every window while it moves across the screen.
#pragma once

#include <QRect>
#include <QString>

#include <functional>

// Shows the bar at frameAt(t) for t from 0 to 1 over durationMs, a frame every
// frameMs, and returns when it has arrived. User input waits meanwhile; false
// without a widget application.
bool FlyCaption(const QString& title, const std::function<QRect(double t)>& frameAt,
                int durationMs = 200, int frameMs = 15);
