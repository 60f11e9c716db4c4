#pragma once
// What the rewriter's tests share: the fixture, the names they use, and a
// small dirty text with its plain-mode cleaning.

#include <gtest/gtest.h>

#include "engine/rewriter.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvin::rewriter_tests {

using test::asListed;
using test::attributesOf;
using test::exists;
using test::Fault;
using test::FaultyFileSystem;
using test::FsOp;
using test::modeOf;
using test::readFile;
using test::RunEnv;
using test::RunFixture;
using Status = FileReport::Status;

inline constexpr const char* kDirty = "a  b   \r\n  c  \r\n";
inline constexpr const char* kPlainCleaned = "a  b\r\n  c\r\n";

class Rewriter : public RunFixture {};

}  // namespace quorvin::rewriter_tests
