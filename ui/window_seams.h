#pragma once
// The Qt window's real seams: QMessageBox and the platform's shell.

#include "form/seams.h"

namespace quorvin {

WindowSeams qtSeams();

}  // namespace quorvin
