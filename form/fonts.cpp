#include "form/fonts.h"

#include <array>
#include <cstring>

#include "form/form1.h"

namespace quorvin::form {
namespace {

// What a path, a folder name or a mask holds: letters, digits, the
// punctuation names take, and Chinese names.
constexpr const char* kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    "\\/:._-~()[]{},;'!@#$%&+=*?\"<>|^` 中文资料网页目录新建文件夹";
// Label23: the totals, "after/before (percent%)".
constexpr const char* kTotalsCharacters = "0123456789/ ()%-";

// The designed sans faces give way to sans faces; the serif and brush faces
// to their own kind first.
constexpr std::array<const char*, 5> kSans{"Microsoft Sans Serif", "Microsoft YaHei", "SimHei",
                                           "Tahoma", "SimSun"};
constexpr std::array<const char*, 6> kHei{
    "黑体", "SimHei", "Microsoft YaHei", "Microsoft Sans Serif", "Tahoma", "SimSun"};
constexpr std::array<const char*, 6> kSong{
    "宋体", "SimSun", "NSimSun", "Microsoft YaHei", "Microsoft Sans Serif", "Tahoma"};
constexpr std::array<const char*, 7> kKai{
    "楷体_GB2312", "KaiTi", "楷体", "SimSun", "Microsoft YaHei", "Microsoft Sans Serif", "Tahoma"};

}  // namespace

std::string shownCharacters(Ctl id) {
  const Control& c = control(id);
  std::string text = c.caption;
  switch (id) {
    case Ctl::PageControl1:
      for (Ctl page : pages()) text += control(page).caption;
      break;
    case Ctl::Label9:
      text += kCredits;
      break;
    case Ctl::Label18:
      text += "-0123456789";
      break;
    case Ctl::Label23:
      text += kTotalsCharacters;
      break;
    case Ctl::ComboBox1:
      for (const char* mask : masks()) text += mask;
      text += kNameCharacters;
      break;
    case Ctl::RichEdit1:
    case Ctl::DirectoryListBox1:
    case Ctl::DriveComboBox1:
      text += kNameCharacters;
      break;
    default:
      break;
  }
  return text;
}

std::span<const char* const> facesFor(const Font& design) {
  if (std::strcmp(design.face, "黑体") == 0) return kHei;
  if (std::strcmp(design.face, "宋体") == 0) return kSong;
  if (std::strcmp(design.face, "楷体_GB2312") == 0) return kKai;
  return kSans;
}

}  // namespace quorvin::form
