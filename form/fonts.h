#pragma once
// What a view needs to give each control a face that can show its text:
// the characters the control shows, and the faces to try for a designed
// font, best first. The table's faces are those of a Chinese Windows of its
// day; a system without one of them, or whose face lacks some of the
// characters, gets the next face that has them.

#include <span>
#include <string>

#include "form/layout.h"

namespace quorvin::form {

// Every character the control may show, UTF-8: its caption or tab captions,
// the texts the form gives it, and for the controls that show names (the
// log, the folder list, the drive box, the mask box) Latin letters, digits,
// the punctuation of paths and Chinese.
std::string shownCharacters(Ctl id);

// The faces to try for a designed font, in order. The designed Chinese faces
// come first under their own names, then sans stand-ins; "MS Sans Serif", a
// bitmap face that does not scale and has no Chinese, stands for its
// TrueType successor "Microsoft Sans Serif", then for sans Chinese faces.
std::span<const char* const> facesFor(const Font& design);

}  // namespace quorvin::form
