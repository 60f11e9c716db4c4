#include "ui/win32/pictures.h"

namespace quorvin::win32 {
namespace {

constexpr COLORREF kGreen = RGB(0, 128, 0);
constexpr COLORREF kLightGreen = RGB(0, 255, 0);
constexpr COLORREF kTeal = RGB(0, 128, 128);
constexpr COLORREF kFuchsia = RGB(255, 0, 255);

// A device context over a fresh bitmap filled with ground, of a size
// designed at 96 dots per inch and made for dpi; what is drawn on it in the
// designed coordinates comes out at that size, lines as wide as they scale.
// The bitmap outlives it.
class Canvas {
 public:
  Canvas(int width, int height, COLORREF ground, int dpi) : dc_(CreateCompatibleDC(nullptr)) {
    const int w = form::scaled(width, dpi), h = form::scaled(height, dpi);
    HDC screen = GetDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    const RECT all{0, 0, w, h};
    HBRUSH brush = CreateSolidBrush(ground);
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
    SetGraphicsMode(dc_, GM_ADVANCED);
    const float scale = static_cast<float>(dpi) / 96.0f;
    const XFORM transform{scale, 0, 0, scale, 0, 0};
    SetWorldTransform(dc_, &transform);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

void polyline(HDC dc, const POINT* points, int count, int width, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, width, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  Polyline(dc, points, count);
  SelectObject(dc, old);
  DeleteObject(pen);
}

void polygon(HDC dc, const POINT* points, int count, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Polygon(dc, points, count);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

void tick(HDC dc, int dx, int dy, COLORREF colour) {
  const POINT points[] = {{2 + dx, 9 + dy}, {6 + dx, 13 + dy}, {15 + dx, 4 + dy}};
  polyline(dc, points, 3, 3, colour);
}

HBITMAP drawGlyph(form::Picture picture, int height, int dpi) {
  Canvas canvas(18, height, kGlyphGround, dpi);
  HDC dc = canvas.dc();
  switch (picture) {
    case form::Picture::Tick:
      tick(dc, 0, 0, kGreen);
      break;
    case form::Picture::DoubleTick:
      tick(dc, -1, -2, kLightGreen);
      tick(dc, 1, 3, kGreen);
      break;
    case form::Picture::CircularArrows: {
      HPEN pen = CreatePen(PS_SOLID, 2, kGreen);
      HGDIOBJ old = SelectObject(dc, pen);
      Arc(dc, 3, 3, 15, 15, 15, 7, 4, 5);
      Arc(dc, 3, 3, 15, 15, 3, 11, 14, 13);
      SelectObject(dc, old);
      DeleteObject(pen);
      const POINT right[] = {{16, 11}, {12, 6}, {18, 6}};
      const POINT left[] = {{2, 7}, {0, 12}, {6, 12}};
      polygon(dc, right, 3, kGreen);
      polygon(dc, left, 3, kGreen);
      break;
    }
    case form::Picture::StudioLogo:
    case form::Picture::None:
      break;
  }
  return canvas.bitmap();
}

}  // namespace

HIMAGELIST glyphList(form::Picture picture, int dpi) {
  if (picture == form::Picture::None || picture == form::Picture::StudioLogo) return nullptr;
  const int height = picture == form::Picture::DoubleTick ? 19 : 18;
  HBITMAP bitmap = drawGlyph(picture, height, dpi);
  HIMAGELIST list = ImageList_Create(form::scaled(18, dpi), form::scaled(height, dpi),
                                     ILC_COLOR24 | ILC_MASK, 1, 0);
  ImageList_AddMasked(list, bitmap, kGlyphGround);
  DeleteObject(bitmap);
  return list;
}

HBITMAP studioLogo(COLORREF ground, int dpi) {
  Canvas canvas(50, 50, ground, dpi);
  HDC dc = canvas.dc();
  // A teal ring with a fuchsia spark: the "O" of Ostrevel.
  HPEN pen = CreatePen(PS_SOLID, 7, kTeal);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Ellipse(dc, 6, 4, 40, 38);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  const POINT spark[] = {{38, 2},  {41, 9},  {48, 12}, {41, 15},
                         {38, 22}, {35, 15}, {28, 12}, {35, 9}};
  polygon(dc, spark, 8, kFuchsia);
  return canvas.bitmap();
}

}  // namespace quorvin::win32
