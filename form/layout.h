#pragma once
// TForm1's layout as data: every control of the window once, with its kind,
// parent, rectangle, caption, font, colour, hint, visibility at start and
// tab order. Both views build their controls from this table alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvin::form {

// Every control, in the table's order: a parent always comes before its
// children, and the children of one parent in their tab order.
enum class Ctl : uint8_t {
  TForm1,
  Panel1,
  Label1,
  Label2,
  Label3,
  Label4,
  Label19,
  PageControl1,
  TabSheet1,
  BitBtn1,
  DirectoryListBox1,
  DriveComboBox1,
  ComboBox1,
  Label14,
  Label15,
  TabSheet2,
  BitBtn2,
  ProgressBar1,
  BitBtn3,
  BitBtn4,
  Button2,
  RichEdit1,
  Label5,
  Label6,
  Label16,
  Label22,
  Label23,
  TabSheet3,
  CheckBox1,
  CheckBox2,
  CheckBox3,
  CheckBox4,
  CheckBox5,
  Button1,
  CheckBox6,
  Label7,
  Label8,
  Label24,
  TabSheet4,
  Panel3,
  Image1,
  Label11,
  Label9,
  Label17,
  Label18,
  Label20,
  Label13,
  TabSheet6,
};
inline constexpr size_t kControlCount = static_cast<size_t>(Ctl::TabSheet6) + 1;

enum class Kind : uint8_t {
  Window,
  Panel,        // a lowered inner bevel around its children
  Label,        // sizes itself to its text
  PageControl,  // the tabs; its children are the pages, in tab order
  Page,
  BitBtn,  // a push button with a picture
  Button,
  CheckBox,
  FolderList,
  DriveBox,
  ComboBox,  // editable
  ProgressBar,
  RichEdit,  // the read-only log
  Image,
};

enum class Picture : uint8_t { None, Tick, CircularArrows, DoubleTick, StudioLogo };

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;  // 0 with height 0: a label, sized by its text
  int height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
};

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Colour&) const = default;
};

inline constexpr Colour kTeal{0, 128, 128};
inline constexpr Colour kMaroon{128, 0, 0};
inline constexpr Colour kOlive{128, 128, 0};
inline constexpr Colour kFuchsia{255, 0, 255};
inline constexpr Colour kBlue{0, 0, 255};
inline constexpr Colour kNavy{0, 0, 128};
inline constexpr Colour kRed{255, 0, 0};
inline constexpr Colour kBlack{0, 0, 0};

// A font as designed: the face (a Windows face name, UTF-8), the character
// height in pixels, and whether the GB2312 character set is asked for.
struct Font {
  const char* face = nullptr;
  int pixels = 0;
  bool bold = false;
  bool underline = false;
  bool gb2312 = false;
  bool operator==(const Font& o) const;
};

struct Control {
  Ctl id;
  const char* name;  // the designer's name, also the view's object name
  Kind kind;
  Ctl parent;                         // TForm1's own is TForm1
  Rect rect;                          // relative to the parent, at 96 dots per inch
  const char* caption = "";           // UTF-8
  std::optional<Font> font = {};      // none: the parent's font
  std::optional<Colour> colour = {};  // none: the window-text colour
  const char* hint = "";              // a tool tip when not empty
  bool visible = true;
  int tabOrder = -1;  // among the parent's children; -1: not a tab stop
  Picture picture = Picture::None;
  bool isDefault = false;   // pressed by Enter from a control that is no button
  bool handCursor = false;  // the pointer over it is a pointing hand
  int itemHeight = 0;       // the rows of a list, when designed
};

// Where a label's first baseline lies below its top, for a character height:
// where the designed Chinese faces had it, whose line was their character
// height. A face standing in for one may have a taller line; drawn from its
// own top, its text would sink onto what the table puts below the label.
inline int labelBaseline(int characterHeight) {
  return (characterHeight * 88 + 50) / 100;
}

// A length of the table at a resolution: designed at 96 dots per inch.
inline int scaled(int length, int dpi) {
  const long long product = static_cast<long long>(length) * dpi;
  return static_cast<int>((product + (product >= 0 ? 48 : -48)) / 96);
}

// The whole table, in Ctl order.
std::span<const Control> controls();
const Control& control(Ctl id);
// The control of that designer's name.
std::optional<Ctl> controlNamed(std::string_view name);
// The font in force for a control: its own, else its parent's, up to TForm1's.
Font fontOf(Ctl id);
// The pages of PageControl1, in tab order.
std::span<const Ctl> pages();
// A push button, with a picture or without.
bool isButton(Ctl id);

// The window itself: caption, outer size and position on the screen.
inline constexpr const char* kWindowCaption = "QUORVIN v1.80";
// The file masks ComboBox1 offers; the first is its text at start.
std::span<const char* const> masks();

// The room a page needs so that every control of it shows whole: the largest
// right and bottom edge among its controls at dpi, labels measured by
// labelSize (their text in their font, as the view draws it).
struct Size {
  int width = 0;
  int height = 0;
};
template <class LabelSize>
Size pageExtent(Ctl page, LabelSize labelSize, int dpi = 96);

// The control ids a view gives its native controls: the table's index plus
// this, so that a program driving the window by id can find each control.
// Clear of the ids the system gives controls inside controls (a combo box
// numbers its edit field 1001 and its list 1000).
inline constexpr int kFirstControlId = 100;
inline int nativeId(Ctl id) {
  return kFirstControlId + static_cast<int>(id);
}

template <class LabelSize>
Size pageExtent(Ctl page, LabelSize labelSize, int dpi) {
  Size extent;
  for (const Control& c : controls()) {
    if (c.parent != page || c.id == page) continue;
    Rect r{scaled(c.rect.left, dpi), scaled(c.rect.top, dpi), scaled(c.rect.width, dpi),
           scaled(c.rect.height, dpi)};
    if (c.kind == Kind::Label) {
      const Size text = labelSize(c.id);
      r.width = text.width;
      r.height = text.height;
    }
    if (r.right() > extent.width) extent.width = r.right();
    if (r.bottom() > extent.height) extent.height = r.bottom();
  }
  return extent;
}

}  // namespace quorvin::form
