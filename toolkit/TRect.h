#pragma once

// A rectangle as the drawing calls take it: left and top inclusive, right and bottom exclusive.
struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;   // one past the last column
    int Bottom = 0;  // one past the last row

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect &) const = default;
};
