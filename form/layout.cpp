/*
 * Holds the window's controls as one compile-time table and answers lookups from it. Lookups by id
 * index straight into the table, so each row must stand at the position its id has as a number,
 * which a static_assert enforces during compilation. Name lookups scan the rows, and font lookups
 * climb from row to parent row until one has a font. Two smaller arrays, for pages and file masks,
 * repeat facts from the table and are kept in step by hand. Everything is constant, so the
 * functions share no changing state and can be called in any order.
 */
#include "form/layout.h"

#include <array>
#include <cstring>

namespace quorvin::form {
namespace {

constexpr const char* kSans = "MS Sans Serif";

// The Font fields are filled by position, so reordering them in the struct would silently swap the
// flags here. The last one, gb2312, stays false; RichEdit1 writes its Font out in full because it
// wants this face with that flag set, which neither helper gives.
constexpr Font sans(int pixels, bool bold = false, bool underline = false) {
  return Font{kSans, pixels, bold, underline, false};
}
// Sets gb2312 and leaves underline false, whatever the face.
constexpr Font chinese(const char* face, int pixels, bool bold = false) {
  return Font{face, pixels, bold, false, true};
}

using K = Kind;

// clang-format off
constexpr std::array<Control, kControlCount> kControls{{
  // The window: its rectangle is its place on the screen and its outer size.
  {.id = Ctl::TForm1, .name = "TForm1", .kind = K::Window, .parent = Ctl::TForm1,
   .rect = {182, 109, 490, 348}, .caption = kWindowCaption, .font = sans(11)},

  {.id = Ctl::Panel1, .name = "Panel1", .kind = K::Panel, .parent = Ctl::TForm1,
   .rect = {8, 8, 465, 89}, .tabOrder = 0},
  {.id = Ctl::Label1, .name = "Label1", .kind = K::Label, .parent = Ctl::Panel1,
   .rect = {8, 8}, .caption = "QUORVIN", .font = chinese("黑体", 56, true), .colour = kTeal,
   .hint = "^_^"},
  {.id = Ctl::Label2, .name = "Label2", .kind = K::Label, .parent = Ctl::Panel1,
   .rect = {97, 64}, .caption = "版本 1.80", .font = chinese("宋体", 13), .colour = kMaroon},
  {.id = Ctl::Label3, .name = "Label3", .kind = K::Label, .parent = Ctl::Panel1,
   .rect = {320, 16}, .caption = "（超）文本工具", .font = chinese("宋体", 13), .colour = kOlive,
   .hint = "^-^"},
  {.id = Ctl::Label4, .name = "Label4", .kind = K::Label, .parent = Ctl::Panel1,
   .rect = {288, 32}, .caption = "免费软件 Freeware !", .font = sans(19, false, true),
   .colour = kFuchsia, .hint = "^O^"},
  {.id = Ctl::Label19, .name = "Label19", .kind = K::Label, .parent = Ctl::Panel1,
   .rect = {320, 56}, .caption = "发行部的主页", .font = sans(16), .colour = kBlue,
   .hint = "^_^  ^_^", .handCursor = true},

  {.id = Ctl::PageControl1, .name = "PageControl1", .kind = K::PageControl,
   .parent = Ctl::TForm1, .rect = {8, 104, 465, 209}, .font = sans(13), .tabOrder = 1},

  {.id = Ctl::TabSheet1, .name = "TabSheet1", .kind = K::Page, .parent = Ctl::PageControl1, .rect = {},
   .caption = "打开目录", .tabOrder = 0},
  {.id = Ctl::BitBtn1, .name = "BitBtn1", .kind = K::BitBtn, .parent = Ctl::TabSheet1,
   .rect = {16, 24, 75, 25}, .caption = "确定", .tabOrder = 0, .picture = Picture::Tick,
   .isDefault = true},
  {.id = Ctl::DirectoryListBox1, .name = "DirectoryListBox1", .kind = K::FolderList,
   .parent = Ctl::TabSheet1, .rect = {168, 8, 281, 169}, .tabOrder = 1, .itemHeight = 16},
  {.id = Ctl::DriveComboBox1, .name = "DriveComboBox1", .kind = K::DriveBox,
   .parent = Ctl::TabSheet1, .rect = {16, 88, 145, 22}, .tabOrder = 2},
  {.id = Ctl::ComboBox1, .name = "ComboBox1", .kind = K::ComboBox, .parent = Ctl::TabSheet1,
   .rect = {16, 144, 145, 24}, .caption = "*.HTM", .tabOrder = 3, .itemHeight = 16},
  {.id = Ctl::Label14, .name = "Label14", .kind = K::Label, .parent = Ctl::TabSheet1,
   .rect = {16, 64}, .caption = "驱动器"},
  {.id = Ctl::Label15, .name = "Label15", .kind = K::Label, .parent = Ctl::TabSheet1,
   .rect = {16, 120}, .caption = "文件名"},

  {.id = Ctl::TabSheet2, .name = "TabSheet2", .kind = K::Page, .parent = Ctl::PageControl1, .rect = {},
   .caption = "处理", .tabOrder = 1},
  {.id = Ctl::BitBtn2, .name = "BitBtn2", .kind = K::BitBtn, .parent = Ctl::TabSheet2,
   .rect = {16, 16, 89, 25}, .caption = "开始", .tabOrder = 0, .picture = Picture::Tick,
   .isDefault = true},
  {.id = Ctl::ProgressBar1, .name = "ProgressBar1", .kind = K::ProgressBar,
   .parent = Ctl::TabSheet2, .rect = {128, 16, 313, 18}, .tabOrder = 1},
  {.id = Ctl::BitBtn3, .name = "BitBtn3", .kind = K::BitBtn, .parent = Ctl::TabSheet2,
   .rect = {16, 72, 89, 25}, .caption = "检测", .visible = false, .tabOrder = 2,
   .picture = Picture::CircularArrows},
  {.id = Ctl::BitBtn4, .name = "BitBtn4", .kind = K::BitBtn, .parent = Ctl::TabSheet2,
   .rect = {16, 128, 89, 25}, .caption = "清除.BAK", .visible = false, .tabOrder = 3,
   .picture = Picture::DoubleTick},
  {.id = Ctl::Button2, .name = "Button2", .kind = K::Button, .parent = Ctl::TabSheet2,
   .rect = {216, 40, 57, 17}, .caption = "清空", .font = sans(11), .hint = "清空这个窗口",
   .tabOrder = 4},
  {.id = Ctl::RichEdit1, .name = "RichEdit1", .kind = K::RichEdit, .parent = Ctl::TabSheet2,
   .rect = {128, 64, 329, 89}, .font = Font{kSans, 13, false, false, true}, .tabOrder = 5},
  {.id = Ctl::Label5, .name = "Label5", .kind = K::Label, .parent = Ctl::TabSheet2,
   .rect = {128, 0}, .caption = "处理进程"},
  {.id = Ctl::Label6, .name = "Label6", .kind = K::Label, .parent = Ctl::TabSheet2,
   .rect = {128, 40}, .caption = "文件信息"},
  {.id = Ctl::Label16, .name = "Label16", .kind = K::Label, .parent = Ctl::TabSheet2,
   .rect = {296, 40}, .caption = "有文件未处理...", .font = sans(13), .colour = kRed,
   .hint = "!", .visible = false},
  {.id = Ctl::Label22, .name = "Label22", .kind = K::Label, .parent = Ctl::TabSheet2,
   .rect = {128, 160}, .caption = "处理前后字节累计 : "},
  {.id = Ctl::Label23, .name = "Label23", .kind = K::Label, .parent = Ctl::TabSheet2,
   .rect = {248, 160}},

  {.id = Ctl::TabSheet3, .name = "TabSheet3", .kind = K::Page, .parent = Ctl::PageControl1, .rect = {},
   .caption = "设置", .tabOrder = 2},
  {.id = Ctl::CheckBox1, .name = "CheckBox1", .kind = K::CheckBox, .parent = Ctl::TabSheet3,
   .rect = {48, 32, 97, 17}, .caption = "处理子目录", .tabOrder = 0},
  {.id = Ctl::CheckBox2, .name = "CheckBox2", .kind = K::CheckBox, .parent = Ctl::TabSheet3,
   .rect = {288, 32, 97, 17}, .caption = "安全退出", .tabOrder = 1},
  {.id = Ctl::CheckBox3, .name = "CheckBox3", .kind = K::CheckBox, .parent = Ctl::TabSheet3,
   .rect = {48, 72, 153, 17}, .caption = "处理写保护和隐藏文件", .tabOrder = 2},
  {.id = Ctl::CheckBox4, .name = "CheckBox4", .kind = K::CheckBox, .parent = Ctl::TabSheet3,
   .rect = {288, 72, 97, 17}, .caption = "记录次数", .hint = "看一看关于...^ ^", .tabOrder = 3},
  {.id = Ctl::CheckBox5, .name = "CheckBox5", .kind = K::CheckBox, .parent = Ctl::TabSheet3,
   .rect = {48, 112, 97, 17}, .caption = "备份文件BAK", .tabOrder = 4},
  {.id = Ctl::Button1, .name = "Button1", .kind = K::Button, .parent = Ctl::TabSheet3,
   .rect = {160, 144, 89, 25}, .caption = "恢复默认值", .tabOrder = 5},
  {.id = Ctl::CheckBox6, .name = "CheckBox6", .kind = K::CheckBox, .parent = Ctl::TabSheet3,
   .rect = {288, 112, 153, 17}, .caption = "HTM(L)专业格式处理", .tabOrder = 6},
  {.id = Ctl::Label7, .name = "Label7", .kind = K::Label, .parent = Ctl::TabSheet3,
   .rect = {8, 16}, .caption = "关于文件", .font = sans(13), .colour = kBlack},
  {.id = Ctl::Label8, .name = "Label8", .kind = K::Label, .parent = Ctl::TabSheet3,
   .rect = {208, 16}, .caption = "关于本软件", .font = sans(13), .colour = kBlack},
  {.id = Ctl::Label24, .name = "Label24", .kind = K::Label, .parent = Ctl::TabSheet3,
   .rect = {288, 128}, .caption = "注意：不可用于普通文本文件", .font = sans(13),
   .colour = kMaroon},

  {.id = Ctl::TabSheet4, .name = "TabSheet4", .kind = K::Page, .parent = Ctl::PageControl1, .rect = {},
   .caption = "关于", .tabOrder = 3},
  {.id = Ctl::Panel3, .name = "Panel3", .kind = K::Panel, .parent = Ctl::TabSheet4,
   .rect = {0, 0, 457, 177}},
  {.id = Ctl::Image1, .name = "Image1", .kind = K::Image, .parent = Ctl::Panel3,
   .rect = {24, 16, 49, 41}, .hint = "Ostrevel制作室", .picture = Picture::StudioLogo},
  {.id = Ctl::Label11, .name = "Label11", .kind = K::Label, .parent = Ctl::Panel3,
   .rect = {120, 24}, .caption = "将一些冗余的空格从(超)文本文件中剔除.", .font = sans(16)},
  {.id = Ctl::Label9, .name = "Label9", .kind = K::Label, .parent = Ctl::Panel3,
   .rect = {115, 56}, .font = chinese("楷体_GB2312", 20)},
  {.id = Ctl::Label17, .name = "Label17", .kind = K::Label, .parent = Ctl::Panel3,
   .rect = {8, 88}, .caption = "使用次数："},
  {.id = Ctl::Label18, .name = "Label18", .kind = K::Label, .parent = Ctl::Panel3,
   .rect = {72, 88}},
  {.id = Ctl::Label20, .name = "Label20", .kind = K::Label, .parent = Ctl::Panel3,
   .rect = {32, 144}, .caption = "如果您有建议,请点击上面的主页告诉Tessaly,谢谢.",
   .font = sans(13, true), .colour = kTeal, .hint = "OK?"},
  {.id = Ctl::Label13, .name = "Label13", .kind = K::Label, .parent = Ctl::Panel3,
   .rect = {344, 144}, .caption = "公元 2000.9.3", .font = sans(13), .colour = kTeal},

  {.id = Ctl::TabSheet6, .name = "TabSheet6", .kind = K::Page, .parent = Ctl::PageControl1, .rect = {},
   .caption = "退出", .tabOrder = 4},
}};
// clang-format on

constexpr bool inOrder() {
  // Runs at compile time over all 48 rows. A forgotten row is caught as well: the array's length
  // is fixed by kControlCount, so the gap leaves a zero-filled last row whose id is 0, not 47.
  for (size_t i = 0; i < kControls.size(); ++i) {
    // The rule control() depends on. DirectoryListBox1 has the value 10, for instance, so its row
    // must be at index 10; two swapped rows stop the build here.
    if (static_cast<size_t>(kControls[i].id) != i) return false;
    // Equality is let through because TForm1, at index 0, is its own parent. No other row should
    // name itself: fontOf would circle on it for ever if it had no font. For the rest, a smaller
    // parent index means a view can create controls in table order and find each parent already
    // made.
    if (static_cast<size_t>(kControls[i].parent) > i) return false;
  }
  return true;
}
static_assert(inOrder(), "the table lists each control at its Ctl, after its parent");

// Position here must equal the page's tabOrder in the table, which the assertion above does not
// check: TabSheet6 is at index 4 and has tabOrder 4, there being no TabSheet5. A new page needs a
// row in the table, an entry here and a larger array size.
constexpr std::array<Ctl, 5> kPages{Ctl::TabSheet1, Ctl::TabSheet2, Ctl::TabSheet3, Ctl::TabSheet4,
                                    Ctl::TabSheet6};

// The first entry has to match ComboBox1's caption in the table, "*.HTM"; the two are separate
// literals, so change them together.
constexpr std::array<const char*, 6> kMasks{"*.HTM", "*.HTML", "*.TXT", "*.PAS", "*.CPP", "*.*"};

}  // namespace

// Compares the face by its characters, since equal literals need not share an address. Both faces
// must be set: a default-made Font has a null face, which strcmp must not be given.
bool Font::operator==(const Font& o) const {
  return std::strcmp(face, o.face) == 0 && pixels == o.pixels && bold == o.bold &&
         underline == o.underline && gb2312 == o.gb2312;
}

// The span and the rows it shows live as long as the program, so callers may keep pointers to
// them.
std::span<const Control> controls() {
  return kControls;
}

// A plain index without a range check: id must be one of the enumerators, not a number cast from
// elsewhere, such as a native control id that still has kFirstControlId added.
const Control& control(Ctl id) {
  return kControls[static_cast<size_t>(id)];
}

// A linear scan for an exact, case-sensitive match: "Label1" is found, "label1" is not.
std::optional<Ctl> controlNamed(std::string_view name) {
  for (const Control& c : kControls)
    if (name == c.name) return c.id;
  // Reached for an empty name too, as no row has one.
  return std::nullopt;
}

// Climbs the parent links. Label17 has no font, nor have Panel3 and TabSheet4 above it, so it gets
// the 13-pixel font of PageControl1; Panel1 goes up to TForm1 and gets 11 pixels.
Font fontOf(Ctl id) {
  for (;;) {
    const Control& c = control(id);
    // The loop has no other way out, so TForm1's row must keep its font: it is its own parent, and
    // without one the climb would never end.
    if (c.font) return *c.font;
    id = c.parent;
  }
}

std::span<const Ctl> pages() {
  return kPages;
}

// Check boxes do not count, though they too are clicked.
bool isButton(Ctl id) {
  const Kind k = control(id).kind;
  return k == Kind::BitBtn || k == Kind::Button;
}

std::span<const char* const> masks() {
  return kMasks;
}

}  // namespace quorvin::form
