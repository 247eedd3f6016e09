#include "StablePaletteStyle.h"

#include <QStyleOption>

namespace {
// The palettes of the program's few controls and states; past that, palettes pass as they are.
constexpr std::size_t MaxPalettes = 32;
} // namespace

const QPalette &StablePaletteStyle::Known(const QPalette &palette) const
{
    for (const QPalette &known : palettes) {
        // The group brush() reads from is not part of a palette's equality.
        if (known.cacheKey() == palette.cacheKey()
            || (known == palette && known.currentColorGroup() == palette.currentColorGroup()))
            return known;
    }
    if (palettes.size() >= MaxPalettes)
        return palette;
    palettes.push_back(palette);
    return palettes.back();
}

void StablePaletteStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                       QPainter *painter, const QWidget *widget) const
{
    // Only a plain option can be copied whole here; the arrows the style sheet asks for are plain.
    if (option && option->type == QStyleOption::SO_Default) {
        const QPalette &known = Known(option->palette);
        if (known.cacheKey() != option->palette.cacheKey()) {
            QStyleOption copy(*option);
            copy.palette = known;
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
