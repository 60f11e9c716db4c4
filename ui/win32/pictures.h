#pragma once
// The program's own pictures, drawn with GDI: the button glyphs (on an
// olive ground that the image list makes transparent) and the studio's logo.

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include "form/layout.h"

namespace quorvin::win32 {

// The ground of the glyphs, drawn transparent.
inline constexpr COLORREF kGlyphGround = RGB(128, 128, 0);

// An image list holding one button glyph (18 x 18, the double tick 18 x 19,
// at 96 dots per inch), drawn at the size dpi gives; nullptr for
// Picture::None.
HIMAGELIST glyphList(form::Picture picture, int dpi);
// The studio's logo, 50 x 50 at 96 dots per inch, on the given ground.
HBITMAP studioLogo(COLORREF ground, int dpi);

}  // namespace quorvin::win32
