#pragma once
// The Qt window's real seams: QMessageBox, modal to the shown main window
// when the form asks for an owner, and the platform's shell.

#include "form/seams.h"

namespace quorvin {

WindowSeams qtSeams();

}  // namespace quorvin
