#pragma once
// The program's own pictures, drawn in code: the button glyphs, the window
// icon and the studio's logo.

#include <QIcon>
#include <QPixmap>

namespace quorvin::pictures {

// A green tick, 18 x 18 (BitBtn1, BitBtn2).
QPixmap tick();
// Two green arrows chasing each other round a circle, 18 x 18 (BitBtn3).
QPixmap circularArrows();
// Two green ticks, one behind the other, 18 x 19 (BitBtn4).
QPixmap doubleTick();
// The program's icon: a page whose lines close up, at 16, 32 and 48 pixels.
QIcon programIcon();
// The studio's logo, 50 x 50.
QPixmap studioLogo();

}  // namespace quorvin::pictures
