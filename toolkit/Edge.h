#pragma once

class QColor;
class QPainter;
class QRect;

// A 1-pixel edge: `topLeft` along the top and left, `bottomRight` along the bottom and right, the
// bottom-right lines taking the two far corners. Raised or sunken is the order of the two colours.
void DrawEdge(QPainter &p, const QRect &r, const QColor &topLeft, const QColor &bottomRight);
